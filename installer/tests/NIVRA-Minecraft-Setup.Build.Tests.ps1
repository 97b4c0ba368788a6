# The Windows executable as built: its imports, subsystem and resources, its
# size beyond the payload, and the same bytes from two clones in two folders.
BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
    $script:Exe = Join-Path (Join-Path $script:RepoRoot 'dist') 'NIVRA-Minecraft-Setup.exe'
    if (-not (Test-Path -LiteralPath $script:Exe)) { throw 'Falta dist/NIVRA-Minecraft-Setup.exe: ejecuta ./build.sh antes.' }
    $script:Headers = (& x86_64-w64-mingw32-objdump -p $script:Exe) -join "`n"
}

Describe 'NIVRA-Minecraft-Setup.exe' {
    It 'imports from no DLL but those of Windows itself' {
        $dlls = @([regex]::Matches($script:Headers, 'DLL Name: (\S+)') | ForEach-Object { $_.Groups[1].Value.ToLowerInvariant() } | Sort-Object -Unique)
        $dlls | Should -Not -BeNullOrEmpty
        foreach ($dll in $dlls) { $dll | Should -BeIn @('kernel32.dll', 'msvcrt.dll', 'bcrypt.dll') }
        # MessageBoxW is looked up at the call: user32 is no import.
        $dlls | Should -Not -Contain 'user32.dll'
    }

    It 'is a GUI program without resources' {
        $script:Headers | Should -Match 'Subsystem\s+00000002\s+\(Windows GUI\)'
        $script:Headers | Should -Match 'Entry 2 0+ 0+ Resource Directory'
        (& x86_64-w64-mingw32-objdump -h $script:Exe) -join "`n" | Should -Not -Match '\.rsrc'
    }

    It 'weighs less than 1 MiB beyond its payload' {
        $dist = Join-Path $script:RepoRoot 'dist'
        $payload = 0
        foreach ($item in @((Join-Path $dist 'bundle.json'), (Get-ChildItem -LiteralPath $dist -Filter 'NIVRA_Minecraft_Updater_*.zip')[0].FullName,
                (Join-Path (Join-Path (Join-Path $dist 'site') 'updater') 'AutoUpdater-NIVRA.ps1'),
                (Join-Path (Join-Path (Join-Path $script:RepoRoot 'payload') 'assets') 'NIVRA-Minecraft.ico'))) {
            $payload += (Get-Item -LiteralPath $item).Length
        }
        $beyond = (Get-Item -LiteralPath $script:Exe).Length - $payload
        Write-Host ('NIVRA-Minecraft-Setup.exe: {0} bytes beyond a payload of {1} bytes' -f $beyond, $payload)
        $beyond | Should -BeLessThan 1048576
    }

    It 'is byte for byte the same when built from another clone in another folder' {
        # dist/ was built from this clone; one more clone, deeper and under
        # other names, must give the same bytes.
        $clone = Join-Path $TestDrive (Join-Path (Join-Path 'otra' 'carpeta mas larga') 'clon')
        & git clone --quiet $script:RepoRoot $clone
        $LASTEXITCODE | Should -Be 0
        Push-Location $clone
        try {
            foreach ($step in @(@('--preset', 'linux-release'), @('--build', '--preset', 'linux-release', '--target', 'nivra-pack'),
                    @('--preset', 'windows-release'), @('--build', '--preset', 'windows-release', '--target', 'NIVRA-Minecraft-Setup'))) {
                & cmake @step *> $null
                $LASTEXITCODE | Should -Be 0 -Because ('cmake ' + ($step -join ' '))
            }
        }
        finally { Pop-Location }
        $built = Join-Path $clone (Join-Path 'build' (Join-Path 'windows-release' (Join-Path 'installer' 'NIVRA-Minecraft-Setup.exe')))
        [System.IO.File]::ReadAllBytes($built) | Should -Be ([System.IO.File]::ReadAllBytes($script:Exe))
    }
}
