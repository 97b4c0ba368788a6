# End-to-end runs of nivra-setup, the installer built for Linux with the
# stand-in platform: a scratch LOCALAPPDATA, answers typed on standard input,
# and doubles of reg.exe, powershell.exe and wscript.exe on PATH that record
# what the installer started.
BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
    $script:Setup = Join-Path $script:RepoRoot (Join-Path 'dist' 'nivra-setup')
    $script:Archive = Get-ChildItem -LiteralPath (Join-Path $script:RepoRoot 'dist') -Filter 'NIVRA_Minecraft_Updater_*.zip' | Select-Object -First 1
    $script:Selfcheck = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'installer' 'nivra-selfcheck')))
    if (-not (Test-Path -LiteralPath $script:Setup) -or -not $script:Archive) { throw 'Falta dist/: ejecuta ./build.sh antes.' }
    $script:Version = ([System.IO.File]::ReadAllText((Join-Path (Join-Path $script:RepoRoot 'dist') 'bundle.json')) | ConvertFrom-Json).version
    $script:Double = Join-Path (Join-Path $PSScriptRoot 'doubles') 'double.sh'
    $script:Key = 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NIVRAMinecraftUpdater'

    function New-Machine {
        param([string]$Profile = 'jugador')
        $root = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $machine = [pscustomobject]@{
            Root = $root
            Local = Join-Path (Join-Path (Join-Path $root $Profile) 'AppData') 'Local'
            Bin = Join-Path $root 'bin'
            Windows = Join-Path $root 'Windows'
            Records = Join-Path $root 'records'
        }
        $machine | Add-Member -NotePropertyName Home -NotePropertyValue (Join-Path (Join-Path $machine.Local 'NIVRA') 'MinecraftUpdater')
        foreach ($folder in @($machine.Local, $machine.Bin, (Join-Path $machine.Windows 'System32'), $machine.Records)) {
            [void][System.IO.Directory]::CreateDirectory($folder)
        }
        foreach ($program in @((Join-Path $machine.Bin 'reg.exe'), (Join-Path $machine.Bin 'powershell.exe'),
                (Join-Path (Join-Path $machine.Windows 'System32') 'wscript.exe'))) {
            Copy-Item -LiteralPath $script:Double -Destination $program
            & chmod +x $program
        }
        return $machine
    }

    function Invoke-Setup {
        param($Machine, [string[]]$Arguments = @(), [string]$Answers = '', [string]$Fail = '', [string]$Program = $script:Setup)
        $info = New-Object System.Diagnostics.ProcessStartInfo
        $info.FileName = $Program
        foreach ($argument in $Arguments) { $info.ArgumentList.Add($argument) }
        $info.UseShellExecute = $false
        $info.RedirectStandardInput = $true
        $info.RedirectStandardOutput = $true
        $info.RedirectStandardError = $true
        $info.Environment['LOCALAPPDATA'] = $Machine.Local
        $info.Environment['WINDIR'] = $Machine.Windows
        $info.Environment['PATH'] = $Machine.Bin + ':/usr/bin:/bin'
        $info.Environment['NIVRA_DOUBLE_LOG'] = Join-Path $Machine.Records 'calls.log'
        $info.Environment['NIVRA_DOUBLE_FAIL'] = $Fail
        $process = [System.Diagnostics.Process]::Start($info)
        $process.StandardInput.Write($Answers)
        $process.StandardInput.Close()
        $err = $process.StandardError.ReadToEndAsync()
        $out = $process.StandardOutput.ReadToEnd()
        $process.WaitForExit()
        return [pscustomobject]@{ Code = $process.ExitCode; Boxes = $err.Result; Out = $out }
    }

    # The recorded runs: program and argument list, in order.
    function Get-Calls {
        param($Machine)
        $path = Join-Path $Machine.Records 'calls.log'
        if (-not (Test-Path -LiteralPath $path)) { return @() }
        $calls = @()
        $current = $null
        foreach ($line in [System.IO.File]::ReadAllLines($path)) {
            if ($line.StartsWith('call ')) { $current = [pscustomobject]@{ Program = $line.Substring(5); Arguments = @() } }
            elseif ($line.StartsWith('arg ')) { $current.Arguments += $line.Substring(4) }
            elseif ($line -eq 'end') { $calls += $current }
        }
        return $calls
    }

    function Get-Tree {
        param([string]$Folder)
        if (-not (Test-Path -LiteralPath $Folder)) { return @() }
        return @(Get-ChildItem -LiteralPath $Folder -Recurse -Force | ForEach-Object {
                $_.FullName.Substring($Folder.Length + 1) } | Sort-Object)
    }

    function Get-LogLines {
        param($Machine)
        $log = Join-Path $Machine.Home 'Instalador.log'
        if (-not (Test-Path -LiteralPath $log)) { return @() }
        return @([System.IO.File]::ReadAllText($log) -split "`r`n" | Where-Object { $_ } | ForEach-Object { $_.Substring(22) })
    }

    function Get-CleanTree {
        $release = Join-Path 'Releases' $script:Version
        $tree = @('AutoUpdater-NIVRA.ps1', 'Desinstalar-NIVRA-Minecraft.exe', 'Instalador.log', 'NIVRA-Minecraft.cmd',
            'NIVRA-Minecraft.ico', 'NIVRA-Minecraft.vbs', 'Releases', $release, 'current.json')
        foreach ($name in @('.checksums.json', '.complete', 'LEEME_JUGADOR.txt', 'VERSION.txt', 'NIVRA-Updater.ps1',
                'Perfiles-NIVRA.ps1', 'Launcher-NIVRA.ps1', 'Dependencias-NIVRA.ps1', 'Instalacion-NIVRA.ps1',
                'Asistencia-NIVRA.ps1', 'Servidor-NIVRA.ps1')) {
            $tree += Join-Path $release $name
        }
        return @($tree | Sort-Object)
    }

    # nivra-setup with one byte of its embedded release archive changed.
    function New-DamagedSetup {
        $bytes = [System.IO.File]::ReadAllBytes($script:Setup)
        $archive = [System.IO.File]::ReadAllBytes($script:Archive.FullName)
        $text = [System.Text.Encoding]::Latin1.GetString($bytes)
        $at = $text.IndexOf([System.Text.Encoding]::Latin1.GetString($archive), [System.StringComparison]::Ordinal)
        if ($at -lt 0) { throw 'el archivo no esta dentro del ejecutable' }
        $bytes[$at + [int]($archive.Length / 2)] = $bytes[$at + [int]($archive.Length / 2)] -bxor 0x01
        $path = Join-Path $TestDrive ('nivra-setup-' + [guid]::NewGuid().ToString('N'))
        [System.IO.File]::WriteAllBytes($path, $bytes)
        & chmod +x $path
        return $path
    }
}

Describe 'nivra-setup installs' {
    It 'into a fresh profile: the whole tree, three log lines, the shortcut script and eight registry values' {
        $machine = New-Machine
        $run = Invoke-Setup $machine -Answers "si`nno`n"
        $run.Code | Should -Be 0
        Get-Tree $machine.Home | Should -Be (Get-CleanTree)
        Get-LogLines $machine | Should -Be @(
            ('Inicio de instalacion offline, version ' + $script:Version),
            'Release restaurado de la copia interna; SHA256 validados',
            ('[OK] Instalacion terminada, version activa: ' + $script:Version))
        $calls = @(Get-Calls $machine)
        $calls.Count | Should -Be 9
        $calls[0].Program | Should -Be 'powershell.exe'
        $calls[0].Arguments | Should -Be @('-NoProfile', '-STA', '-ExecutionPolicy', 'Bypass', '-File', (Join-Path $machine.Home '.create-shortcuts.ps1'))
        (Get-Item -Force -LiteralPath (Join-Path $machine.Records '.create-shortcuts.ps1.1.copy')).Length | Should -Be 764
        $uninstaller = Join-Path $machine.Home 'Desinstalar-NIVRA-Minecraft.exe'
        $expected = @(
            @('DisplayName', 'REG_SZ', 'NIVRA Minecraft'), @('DisplayVersion', 'REG_SZ', $script:Version),
            @('Publisher', 'REG_SZ', 'NIVRA'), @('DisplayIcon', 'REG_SZ', $uninstaller),
            @('InstallLocation', 'REG_SZ', $machine.Home), @('UninstallString', 'REG_SZ', ('"' + $uninstaller + '" -uninstall')),
            @('NoModify', 'REG_DWORD', '1'), @('NoRepair', 'REG_DWORD', '1'))
        for ($i = 0; $i -lt 8; $i++) {
            $calls[$i + 1].Program | Should -Be 'reg.exe'
            $calls[$i + 1].Arguments | Should -Be @('add', $script:Key, '/v', $expected[$i][0], '/t', $expected[$i][1], '/d', $expected[$i][2], '/f')
        }
        [System.IO.File]::ReadAllBytes($uninstaller) | Should -Be ([System.IO.File]::ReadAllBytes($script:Setup))
        (Get-Item -LiteralPath (Join-Path $machine.Home 'NIVRA-Minecraft.cmd')).Length | Should -Be 165
        (Get-Item -LiteralPath (Join-Path $machine.Home 'NIVRA-Minecraft.vbs')).Length | Should -Be 395
        & $script:Selfcheck verify (Join-Path (Join-Path $machine.Home 'Releases') $script:Version) | Out-Null
        $LASTEXITCODE | Should -Be 0
        $run.Boxes | Should -Match '\[NIVRA Minecraft - Instalador [0-9.]+\]'
    }

    It 'again as a repair, keeping the verified release' {
        $machine = New-Machine
        (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
        Remove-Item -LiteralPath (Join-Path $machine.Home 'NIVRA-Minecraft.vbs')
        (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
        (Get-LogLines $machine)[4] | Should -Be 'Release existente verificado; no se sobrescribe'
        Get-Tree $machine.Home | Should -Be (Get-CleanTree)
    }

    It 'keeping a newer verified release active' {
        $machine = New-Machine
        $newer = Join-Path (Join-Path $machine.Home 'Releases') '99.0.0'
        [void][System.IO.Directory]::CreateDirectory($newer)
        & $script:Selfcheck restore $newer | Out-Null
        [System.IO.File]::WriteAllText((Join-Path $machine.Home 'current.json'), '{"version": "99.0.0"}')
        [System.IO.File]::WriteAllText((Join-Path $machine.Home 'AutoUpdater-NIVRA.ps1'), 'iniciador mas nuevo')
        (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
        Get-LogLines $machine | Should -Contain 'Se conserva la version local mas reciente: 99.0.0'
        ([System.IO.File]::ReadAllText((Join-Path $machine.Home 'current.json')) | ConvertFrom-Json).version | Should -Be '99.0.0'
        [System.IO.File]::ReadAllText((Join-Path $machine.Home 'AutoUpdater-NIVRA.ps1')) | Should -Be 'iniciador mas nuevo'
        (Get-Calls $machine)[2].Arguments[7] | Should -Be '99.0.0'
    }

    It 'setting aside <Case>' -ForEach @(
        @{ Case = 'a damaged release folder'; PlainFile = $false }
        @{ Case = 'a plain file in its place'; PlainFile = $true }
    ) {
        $machine = New-Machine
        $target = Join-Path (Join-Path $machine.Home 'Releases') $script:Version
        if ($PlainFile) {
            [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $target))
            [System.IO.File]::WriteAllText($target, 'no es una carpeta')
        }
        else {
            (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
            Add-Content -LiteralPath (Join-Path $target 'Launcher-NIVRA.ps1') -Value '#'
        }
        (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
        $aside = @(Get-ChildItem -LiteralPath (Split-Path -Parent $target) -Force | Where-Object { $_.Name -match ('^' + [regex]::Escape($script:Version) + '\.corrupt_\d{8}_\d{6}$') })
        $aside.Count | Should -Be 1
        & $script:Selfcheck verify $target | Out-Null
        $LASTEXITCODE | Should -Be 0
    }
}

Describe 'nivra-setup reports failures' {
    It 'of the shortcut script in the log and in one box' {
        $machine = New-Machine
        $run = Invoke-Setup $machine -Answers "s`n" -Fail 'powershell.exe:1'
        $run.Code | Should -Be 0
        $cause = 'powershell.exe: Error simulado de powershell.exe.: exit status 1'
        (Get-LogLines $machine)[-2..-1] | Should -Be @(('ADVERTENCIA: no se crearon accesos directos: ' + $cause),
            ('ERROR: no se pudo crear el acceso directo: ' + $cause))
        $run.Boxes | Should -Match ([regex]::Escape("No se pudo instalar NIVRA Minecraft.`n`nno se pudo crear el acceso directo: $cause`n`nRegistro: " + (Join-Path $machine.Home 'Instalador.log')))
        Test-Path -LiteralPath (Join-Path $machine.Home 'Desinstalar-NIVRA-Minecraft.exe') | Should -BeFalse
        Test-Path -LiteralPath (Join-Path $machine.Home '.create-shortcuts.ps1') | Should -BeFalse
    }

    It 'of reg.exe refusing the third value' {
        $machine = New-Machine
        (Invoke-Setup $machine -Answers "s`n" -Fail 'reg.exe:3').Code | Should -Be 0
        @(Get-Calls $machine | Where-Object Program -eq 'reg.exe').Count | Should -Be 3
        (Get-LogLines $machine)[-1] | Should -Be 'ERROR: reg.exe: Error simulado de reg.exe.: exit status 1'
    }

    It 'of a damaged payload in both modes, writing nothing' -ForEach @(@{ Mode = @() }, @{ Mode = @('-uninstall') }) {
        $machine = New-Machine
        $run = Invoke-Setup $machine -Arguments $Mode -Answers "s`n" -Program (New-DamagedSetup)
        $run.Code | Should -Be 0
        $run.Boxes | Should -Match 'El instalador esta danado: el ZIP interno no coincide con SHA256'
        Get-Tree $machine.Local | Should -BeNullOrEmpty
        Get-Calls $machine | Should -BeNullOrEmpty
    }
}

Describe 'nivra-setup asks first' {
    It 'and No at the consent box writes nothing' {
        $machine = New-Machine
        (Invoke-Setup $machine -Answers "n`n").Code | Should -Be 0
        Get-Tree $machine.Local | Should -BeNullOrEmpty
        Get-Calls $machine | Should -BeNullOrEmpty
    }

    It 'and end of input counts as No' {
        $machine = New-Machine
        (Invoke-Setup $machine -Answers '').Code | Should -Be 0
        Get-Tree $machine.Local | Should -BeNullOrEmpty
    }

    It 'and starts the launcher only on Yes at the end' -ForEach @(@{ Answer = 'si'; Starts = $true }, @{ Answer = 'no'; Starts = $false }) {
        $machine = New-Machine
        (Invoke-Setup $machine -Answers "s`n$Answer`n").Code | Should -Be 0
        Start-Sleep -Milliseconds 200
        $started = @(Get-Calls $machine | Where-Object Program -eq 'wscript.exe')
        if ($Starts) {
            $started.Count | Should -Be 1
            $started[0].Arguments | Should -Be @((Join-Path $machine.Home 'NIVRA-Minecraft.vbs'))
        }
        else { $started | Should -BeNullOrEmpty }
    }

    It 'treats <Switch> as an install' -ForEach @(@{ Switch = '-Uninstall' }, @{ Switch = '/uninstall' }, @{ Switch = '--uninstall' }) {
        $machine = New-Machine
        $run = Invoke-Setup $machine -Arguments @($Switch) -Answers "n`n"
        $run.Boxes | Should -Match '\[NIVRA Minecraft - Instalador '
        $run.Boxes | Should -Match 'Instalar NIVRA Minecraft para este usuario'
    }
}

Describe 'nivra-setup -uninstall' {
    It 'leaves only the logs and deletes its copy after it ends' {
        $machine = New-Machine
        (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
        [System.IO.File]::WriteAllText((Join-Path $machine.Home 'AutoUpdater.log'), 'registro del iniciador')
        # The copy is made with 0666 as on Windows, where no bit makes a file runnable.
        $copy = Join-Path $machine.Home 'Desinstalar-NIVRA-Minecraft.exe'
        & chmod +x $copy
        $run = Invoke-Setup $machine -Arguments @('-uninstall') -Answers "s`n" -Program $copy
        $run.Code | Should -Be 0
        Get-Tree $machine.Home | Should -Be @('AutoUpdater.log', 'Desinstalar-NIVRA-Minecraft.exe', 'Instalador.log')
        (Get-LogLines $machine)[-1] | Should -Be 'Desinstalacion solicitada. Carpetas personales de Minecraft conservadas.'
        $run.Boxes | Should -Match 'Se desinstalo NIVRA Minecraft\.'
        Start-Sleep -Milliseconds 200
        $calls = @(Get-Calls $machine)
        $calls[-3].Arguments[-1] | Should -Be (Join-Path $machine.Home '.delete-shortcuts.ps1')
        (Get-ChildItem -Force -LiteralPath $machine.Records -Filter '.delete-shortcuts.ps1.*.copy').Length | Should -Be 312
        $calls[-2].Arguments | Should -Be @('delete', $script:Key, '/f')
        $calls[-1].Arguments[0..3] | Should -Be @('-NoProfile', '-WindowStyle', 'Hidden', '-Command')
    }

    It 'and No at its consent box removes nothing' {
        $machine = New-Machine
        (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
        $before = Get-Tree $machine.Home
        (Invoke-Setup $machine -Arguments @('-uninstall') -Answers "n`n").Code | Should -Be 0
        Get-Tree $machine.Home | Should -Be $before
        (Get-LogLines $machine).Count | Should -Be 3
    }
}

Describe 'A profile path with an apostrophe and a blank' {
    It 'installs, registers the quoted uninstaller and doubles the apostrophe for its self-delete' {
        $machine = New-Machine -Profile "jugador O'Brien uno"
        (Invoke-Setup $machine -Answers "s`nn`n").Code | Should -Be 0
        Get-Tree $machine.Home | Should -Be (Get-CleanTree)
        $uninstaller = Join-Path $machine.Home 'Desinstalar-NIVRA-Minecraft.exe'
        (Get-Calls $machine)[6].Arguments[7] | Should -Be ('"' + $uninstaller + '" -uninstall')
        (Invoke-Setup $machine -Arguments @('-uninstall') -Answers "s`n").Code | Should -Be 0
        Start-Sleep -Milliseconds 200
        (Get-Calls $machine)[-1].Arguments[4] | Should -Be ("Start-Sleep -Seconds 3; Remove-Item -LiteralPath '" + $uninstaller.Replace("'", "''") + "' -Force -ErrorAction SilentlyContinue")
    }
}
