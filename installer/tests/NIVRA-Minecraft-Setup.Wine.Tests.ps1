# NIVRA-Minecraft-Setup.exe on a real Windows API implementation: Wine in a
# fresh prefix under Xvfb, its message boxes answered with xdotool, Wine's own
# reg.exe and cscript, and a double of ours named powershell.exe that records
# every command line it gets. The profile's user name holds a blank.
BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
    $script:Dist = Join-Path $script:RepoRoot 'dist'
    $script:Exe = Join-Path $script:Dist 'NIVRA-Minecraft-Setup.exe'
    $script:Double = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'windows-release' (Join-Path 'installer' 'nivra-powershell-double.exe')))
    $script:Version = ([System.IO.File]::ReadAllText((Join-Path $script:Dist 'bundle.json')) | ConvertFrom-Json).version
    $script:Key = 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NIVRAMinecraftUpdater'
    $script:Skip = $null
    foreach ($tool in @('wine', 'wineboot', 'wineserver', 'Xvfb', 'xdotool')) {
        if (-not (Get-Command $tool -CommandType Application -ErrorAction SilentlyContinue)) { $script:Skip = "no esta $tool" }
    }

    function ConvertTo-WinePath { param([string]$Path) 'Z:' + $Path.Replace('/', '\') }

    function Start-Native {
        param([string]$Program, [string[]]$Arguments)
        $info = New-Object System.Diagnostics.ProcessStartInfo
        $info.FileName = $Program
        foreach ($argument in $Arguments) { $info.ArgumentList.Add($argument) }
        $info.UseShellExecute = $false
        $info.RedirectStandardOutput = $true
        $info.RedirectStandardError = $true
        foreach ($name in $script:WineEnvironment.Keys) { $info.Environment[$name] = $script:WineEnvironment[$name] }
        return [System.Diagnostics.Process]::Start($info)
    }

    function Wait-Native {
        param($Process, [int]$Seconds = 90)
        $out = $Process.StandardOutput.ReadToEndAsync()
        $err = $Process.StandardError.ReadToEndAsync()
        if (-not $Process.WaitForExit($Seconds * 1000)) { $Process.Kill(); throw ('no termino: ' + $Process.StartInfo.FileName) }
        return [pscustomobject]@{ Code = $Process.ExitCode; Out = $out.Result; Err = $err.Result }
    }

    function Get-Windows {
        param([string]$Caption)
        $found = & xdotool search --name ('^' + [regex]::Escape($Caption) + '$') 2>$null
        return @($found | Where-Object { $_ })
    }

    # Runs the installer and answers its boxes in order: each answer waits
    # for a box with that caption that was not there before.
    function Invoke-WineSetup {
        param([string]$Program = $script:Exe, [string[]]$Arguments = @(), [object[]]$Answers)
        $seen = @{}
        foreach ($caption in @($Answers | ForEach-Object { $_.Caption } | Sort-Object -Unique)) {
            foreach ($id in Get-Windows $caption) { $seen[$id] = $true }
        }
        $process = Start-Native 'wine' (@($Program) + $Arguments)
        foreach ($answer in $Answers) {
            $window = $null
            for ($i = 0; $i -lt 240 -and -not $window; $i++) {
                $window = Get-Windows $answer.Caption | Where-Object { -not $seen.ContainsKey($_) } | Select-Object -First 1
                if (-not $window) { Start-Sleep -Milliseconds 250 }
            }
            if (-not $window) { $process.Kill(); throw ('no aparecio la ventana ' + $answer.Caption) }
            $seen[$window] = $true
            Start-Sleep -Milliseconds 300
            & xdotool key --window $window $answer.Key 2>$null
        }
        return Wait-Native $process
    }

    function Get-DoubleCalls {
        if (-not (Test-Path -LiteralPath $script:DoubleLog)) { return @() }
        $calls = @()
        $current = $null
        foreach ($line in [System.IO.File]::ReadAllLines($script:DoubleLog)) {
            if ($line.StartsWith('line ')) { $current = [pscustomobject]@{ Line = $line.Substring(5); Arguments = @() } }
            elseif ($line.StartsWith('arg ')) { $current.Arguments += $line.Substring(4) }
            elseif ($line -eq 'end') { $calls += $current }
        }
        return $calls
    }

    function Get-RegistryValues {
        $run = Wait-Native (Start-Native 'wine' @('reg', 'query', $script:Key))
        $values = [ordered]@{}
        foreach ($line in $run.Out -split "`r?`n") {
            if ($line -match '^\s{4}(\S+)\s{4}(REG_\w+)\s{4}(.*)$') { $values[$Matches[1]] = @($Matches[2], $Matches[3]) }
        }
        return [pscustomobject]@{ Code = $run.Code; Values = $values }
    }

    function Get-Tree {
        param([string]$Folder)
        if (-not (Test-Path -LiteralPath $Folder)) { return @() }
        return @(Get-ChildItem -LiteralPath $Folder -Recurse -Force | ForEach-Object { $_.FullName.Substring($Folder.Length + 1) } | Sort-Object)
    }

    if (-not $script:Skip) {
        $script:Display = $null
        for ($n = 90 + (Get-Random -Maximum 100); $n -lt 400 -and -not $script:Display; $n++) {
            if (-not (Test-Path -LiteralPath "/tmp/.X$n-lock") -and -not (Test-Path -LiteralPath "/tmp/.X11-unix/X$n")) { $script:Display = ":$n" }
        }
        $env:DISPLAY = $script:Display  # for xdotool
        $script:Xvfb = Start-Process -FilePath 'Xvfb' -ArgumentList @($script:Display, '-screen', '0', '1024x768x24', '-nolisten', 'tcp') -PassThru
        for ($i = 0; $i -lt 50 -and -not (Test-Path -LiteralPath ('/tmp/.X11-unix/X' + $script:Display.TrimStart(':'))); $i++) { Start-Sleep -Milliseconds 100 }
        # Not under TestDrive: a prefix links its drive Z: to /, and Pester's
        # clean-up of TestDrive would walk into it.
        $script:Prefix = (& mktemp -d).Trim()
        $script:DoubleLog = Join-Path $TestDrive 'powershell-calls.log'
        $script:WineEnvironment = @{
            WINEPREFIX = $script:Prefix; WINEDEBUG = '-all'; DISPLAY = $script:Display
            USER = 'jugador uno'; LOGNAME = 'jugador uno'
            NIVRA_DOUBLE_LOG = (ConvertTo-WinePath $script:DoubleLog)
            # Wine prefers its own stub of powershell.exe; the double must win.
            WINEDLLOVERRIDES = 'powershell.exe=n'
        }
        $boot = Wait-Native (Start-Native 'wineboot' @('-i')) 180
        $system32 = Join-Path (Join-Path (Join-Path $script:Prefix 'drive_c') 'windows') 'system32'
        if ($boot.Code -ne 0 -or -not (Test-Path -LiteralPath $system32)) {
            $script:Skip = 'Wine no pudo crear un prefijo: ' + $boot.Err
        }
        else {
            Copy-Item -LiteralPath $script:Double -Destination (Join-Path $system32 'powershell.exe')
            $v1 = Join-Path (Join-Path $system32 'WindowsPowerShell') 'v1.0'
            [void][System.IO.Directory]::CreateDirectory($v1)
            Copy-Item -LiteralPath $script:Double -Destination (Join-Path $v1 'powershell.exe')
            $script:UserHome = Join-Path (Join-Path (Join-Path $script:Prefix 'drive_c') 'users') 'jugador uno'
            $script:SetupHome = Join-Path (Join-Path (Join-Path (Join-Path $script:UserHome 'AppData') 'Local') 'NIVRA') 'MinecraftUpdater'
            $script:WinHome = 'C:\users\jugador uno\AppData\Local\NIVRA\MinecraftUpdater'
            $script:Title = 'NIVRA Minecraft - Instalador ' + $script:Version
        }
    }
}

AfterAll {
    if ($script:WineEnvironment) { Wait-Native (Start-Native 'wineserver' @('-k')) 30 | Out-Null }
    if ($script:Xvfb -and -not $script:Xvfb.HasExited) { $script:Xvfb.Kill() }
    # rm removes the drive links themselves and never follows them.
    if ($script:Prefix -and $script:Prefix.StartsWith([System.IO.Path]::GetTempPath())) { & rm -rf -- $script:Prefix }
}

Describe 'NIVRA-Minecraft-Setup.exe under Wine' {
    BeforeEach {
        if ($script:Skip) { Set-ItResult -Skipped -Because ('Wine no puede arrancar aqui: ' + $script:Skip) }
    }

    It 'installs: the tree, three log lines, the shortcut script and the eight registry values' {
        $run = Invoke-WineSetup -Answers @(@{ Caption = $script:Title; Key = 'Return' }, @{ Caption = $script:Title; Key = 'n' })
        $run.Code | Should -Be 0
        $release = Join-Path 'Releases' $script:Version
        $expected = @('AutoUpdater-NIVRA.ps1', 'Desinstalar-NIVRA-Minecraft.exe', 'Instalador.log', 'NIVRA-Minecraft.cmd',
            'NIVRA-Minecraft.ico', 'NIVRA-Minecraft.vbs', 'Releases', $release, 'current.json')
        foreach ($name in @('.checksums.json', '.complete', 'LEEME_JUGADOR.txt', 'VERSION.txt', 'NIVRA-Updater.ps1',
                'Perfiles-NIVRA.ps1', 'Launcher-NIVRA.ps1', 'Dependencias-NIVRA.ps1', 'Instalacion-NIVRA.ps1',
                'Asistencia-NIVRA.ps1', 'Servidor-NIVRA.ps1')) { $expected += Join-Path $release $name }
        Get-Tree $script:SetupHome | Should -Be @($expected | Sort-Object)
        $log = [System.IO.File]::ReadAllText((Join-Path $script:SetupHome 'Instalador.log'))
        @($log -split "`r`n" | Where-Object { $_ }).Count | Should -Be 3

        $registry = Get-RegistryValues
        $uninstaller = $script:WinHome + '\Desinstalar-NIVRA-Minecraft.exe'
        @($registry.Values.Keys) | Sort-Object | Should -Be @('DisplayIcon', 'DisplayName', 'DisplayVersion', 'InstallLocation',
            'NoModify', 'NoRepair', 'Publisher', 'UninstallString')
        $registry.Values['DisplayName'] | Should -Be @('REG_SZ', 'NIVRA Minecraft')
        $registry.Values['DisplayVersion'] | Should -Be @('REG_SZ', $script:Version)
        $registry.Values['Publisher'] | Should -Be @('REG_SZ', 'NIVRA')
        $registry.Values['DisplayIcon'] | Should -Be @('REG_SZ', $uninstaller)
        $registry.Values['InstallLocation'] | Should -Be @('REG_SZ', $script:WinHome)
        $registry.Values['UninstallString'] | Should -Be @('REG_SZ', ('"' + $uninstaller + '" -uninstall'))
        $registry.Values['NoModify'] | Should -Be @('REG_DWORD', '0x1')
        $registry.Values['NoRepair'] | Should -Be @('REG_DWORD', '0x1')

        $calls = @(Get-DoubleCalls)
        $calls.Count | Should -Be 1
        $calls[0].Arguments | Should -Be @('-NoProfile', '-STA', '-ExecutionPolicy', 'Bypass', '-File', ($script:WinHome + '\.create-shortcuts.ps1'))
        $copy = @(Get-ChildItem -Force -LiteralPath $TestDrive -Filter 'powershell-calls.log.*.ps1.copy')
        $copy.Count | Should -Be 1
        $copy[0].Length | Should -Be 764
        Test-Path -LiteralPath (Join-Path $script:SetupHome '.create-shortcuts.ps1') | Should -BeFalse
    }

    It 'writes the same bytes as the Linux build' {
        $linux = Join-Path $TestDrive 'linux'
        $bin = Join-Path $linux 'bin'
        [void][System.IO.Directory]::CreateDirectory($bin)
        foreach ($program in @('reg.exe', 'powershell.exe')) {
            [System.IO.File]::WriteAllText((Join-Path $bin $program), "#!/bin/sh`nexit 0`n")
            & chmod +x (Join-Path $bin $program)
        }
        $info = New-Object System.Diagnostics.ProcessStartInfo
        $info.FileName = Join-Path $script:Dist 'nivra-setup'
        $info.UseShellExecute = $false
        $info.RedirectStandardInput = $true
        $info.RedirectStandardError = $true
        $info.Environment['LOCALAPPDATA'] = Join-Path $linux 'Local'
        $info.Environment['PATH'] = $bin + ':/usr/bin:/bin'
        $process = [System.Diagnostics.Process]::Start($info)
        $process.StandardInput.Write("s`nn`n")
        $process.StandardInput.Close()
        [void]$process.StandardError.ReadToEnd()
        $process.WaitForExit()
        $linuxHome = Join-Path (Join-Path (Join-Path $linux 'Local') 'NIVRA') 'MinecraftUpdater'
        foreach ($file in Get-Tree $linuxHome) {
            if ($file -in @('Instalador.log', 'current.json', 'Desinstalar-NIVRA-Minecraft.exe')) { continue }
            $path = Join-Path $linuxHome $file
            if (Test-Path -LiteralPath $path -PathType Container) { continue }
            [System.IO.File]::ReadAllBytes((Join-Path $script:SetupHome $file)) | Should -Be ([System.IO.File]::ReadAllBytes($path)) -Because $file
        }
        [System.IO.File]::ReadAllBytes((Join-Path $script:SetupHome 'Desinstalar-NIVRA-Minecraft.exe')) | Should -Be ([System.IO.File]::ReadAllBytes($script:Exe))
    }

    It 'repairs on a second run' {
        Remove-Item -LiteralPath (Join-Path $script:SetupHome 'NIVRA-Minecraft.cmd')
        $run = Invoke-WineSetup -Answers @(@{ Caption = $script:Title; Key = 'Return' }, @{ Caption = $script:Title; Key = 'n' })
        $run.Code | Should -Be 0
        [System.IO.File]::ReadAllText((Join-Path $script:SetupHome 'Instalador.log')) | Should -Match 'Release existente verificado; no se sobrescribe'
        (Get-Item -LiteralPath (Join-Path $script:SetupHome 'NIVRA-Minecraft.cmd')).Length | Should -Be 165
    }

    It 'has a .vbs launcher whose command line reaches PowerShell with the bootstrap path quoted' {
        $vbs = [System.IO.File]::ReadAllText((Join-Path $script:SetupHome 'NIVRA-Minecraft.vbs'))
        $vbs.Length | Should -Be 395
        # Wine 8's ExpandEnvironmentStrings ends its result with a NUL; a copy
        # that trims it, and nothing else, shows what the launcher starts.
        $trimmed = $vbs.Replace('shell.ExpandEnvironmentStrings("%LOCALAPPDATA%")', 'Replace(shell.ExpandEnvironmentStrings("%LOCALAPPDATA%"), Chr(0), "")').
            Replace('shell.ExpandEnvironmentStrings("%SystemRoot%")', 'Replace(shell.ExpandEnvironmentStrings("%SystemRoot%"), Chr(0), "")')
        $copy = Join-Path $TestDrive 'trimmed.vbs'
        [System.IO.File]::WriteAllText($copy, $trimmed)
        $before = @(Get-DoubleCalls).Count
        (Wait-Native (Start-Native 'wine' @('cscript', '//nologo', (ConvertTo-WinePath $copy)))).Code | Should -Be 0
        for ($i = 0; $i -lt 40 -and @(Get-DoubleCalls).Count -eq $before; $i++) { Start-Sleep -Milliseconds 250 }
        $call = @(Get-DoubleCalls)[-1]
        $call.Arguments | Should -Be @('-NoLogo', '-NoProfile', '-STA', '-ExecutionPolicy', 'Bypass', '-WindowStyle', 'Hidden', '-File',
            ($script:WinHome + '\AutoUpdater-NIVRA.ps1'))
        $call.Line | Should -Match ([regex]::Escape('-File "' + $script:WinHome + '\AutoUpdater-NIVRA.ps1"'))
    }

    It 'uninstalls from its copy: the key and the files go, the logs stay, the self-delete starts' {
        $copy = $script:WinHome + '\Desinstalar-NIVRA-Minecraft.exe'
        $run = Invoke-WineSetup -Program $copy -Arguments @('-uninstall') -Answers @(
            @{ Caption = 'NIVRA Minecraft'; Key = 'Return' }, @{ Caption = 'NIVRA Minecraft'; Key = 'Return' })
        $run.Code | Should -Be 0
        (Get-RegistryValues).Values.Count | Should -Be 0
        Start-Sleep -Seconds 1
        Get-Tree $script:SetupHome | Should -Be @('Desinstalar-NIVRA-Minecraft.exe', 'Instalador.log')
        $calls = @(Get-DoubleCalls)
        $calls[-2].Arguments | Should -Be @('-NoProfile', '-STA', '-ExecutionPolicy', 'Bypass', '-File', ($script:WinHome + '\.delete-shortcuts.ps1'))
        $calls[-1].Arguments | Should -Be @('-NoProfile', '-WindowStyle', 'Hidden', '-Command',
            ("Start-Sleep -Seconds 3; Remove-Item -LiteralPath '" + $copy + "' -Force -ErrorAction SilentlyContinue"))
        @(Get-ChildItem -Force -LiteralPath $TestDrive -Filter 'powershell-calls.log.*.ps1.copy' | Where-Object Length -eq 312).Count | Should -Be 1
    }

    It 'refuses a damaged payload with one box and writes nothing' {
        Remove-Item -LiteralPath (Split-Path -Parent $script:SetupHome) -Recurse -Force
        $bytes = [System.IO.File]::ReadAllBytes($script:Exe)
        $archive = [System.IO.File]::ReadAllBytes((Get-ChildItem -LiteralPath $script:Dist -Filter 'NIVRA_Minecraft_Updater_*.zip')[0].FullName)
        $at = [System.Text.Encoding]::Latin1.GetString($bytes).IndexOf([System.Text.Encoding]::Latin1.GetString($archive), [System.StringComparison]::Ordinal)
        $at | Should -BeGreaterThan 0
        $bytes[$at + 100] = $bytes[$at + 100] -bxor 0x01
        $damaged = Join-Path $TestDrive 'danado.exe'
        [System.IO.File]::WriteAllBytes($damaged, $bytes)
        $run = Invoke-WineSetup -Program (ConvertTo-WinePath $damaged) -Answers @(@{ Caption = 'NIVRA Minecraft'; Key = 'Return' })
        $run.Code | Should -Be 0
        Test-Path -LiteralPath (Split-Path -Parent $script:SetupHome) | Should -BeFalse
    }
}
