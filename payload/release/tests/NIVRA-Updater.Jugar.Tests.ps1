# The play button, "Configurar juego", the icon and brand image, and the
# repair of the product's shortcuts, over the assembled main script with the
# install home, the desktop and the Start menu in scratch folders.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $script:AssetIcon = [System.IO.File]::ReadAllBytes((Join-Path (Join-Path (Join-Path $script:RepoRoot 'payload') 'assets') 'NIVRA-Minecraft.ico'))
    # The bootstrap loaded on its own, in a scope that ends here: its starter
    # is the one the application must write.
    $script:BootstrapStarter = & {
        . (Join-Path (Join-Path (Join-Path $script:RepoRoot 'payload') 'bootstrap') 'AutoUpdater-NIVRA.ps1')
        Get-NIVRAVbsText
    }
    $script:NotWindows = -not (Test-NIVRAWindowsHost)
    $script:Variables = @('LOCALAPPDATA', 'APPDATA', 'WINDIR', 'SystemDrive', 'ProgramFiles', 'ProgramFiles(x86)', 'ProgramData')
    $script:SavedVariables = @{}
    foreach ($name in $script:Variables) { $script:SavedVariables[$name] = [Environment]::GetEnvironmentVariable($name) }

    function Reset-World {
        $script:Root = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:LOCALAPPDATA = Join-Path $script:Root 'local'
        $env:APPDATA = Join-Path $script:Root 'roaming'
        $env:WINDIR = Join-Path $script:Root 'windows'
        $env:SystemDrive = Join-Path $script:Root 'c'
        $env:ProgramFiles = Join-Path $script:Root 'programas'
        [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', (Join-Path $script:Root 'programas86'))
        $env:ProgramData = Join-Path $script:Root 'datos'
        $script:startupSettings = $null
        Initialize-NIVRAUpdaterData
        $script:launcherPath = ''
        $script:ui.Status = ''
        $script:ui.GameDir = Join-Path $script:Root 'juego'
        $script:ui.Repository = 'https://nivra.example'
        $script:InstallHome = Join-Path (Join-Path $env:LOCALAPPDATA 'NIVRA') 'MinecraftUpdater'
        $script:Desktop = Join-Path $script:Root 'escritorio'
        $script:StartMenu = Join-Path (Join-Path (Join-Path (Join-Path $env:APPDATA 'Microsoft') 'Windows') 'Start Menu') 'Programs'
        $script:DesktopLink = Join-Path $script:Desktop 'NIVRA Minecraft.lnk'
        $script:StartMenuLink = Join-Path $script:StartMenu 'NIVRA Minecraft.lnk'
        $script:Boxes = New-Object System.Collections.ArrayList
        # The shell's folders of this scratch user; nothing else is known.
        Mock Get-NIVRASpecialFolder { if ($Name -eq 'DesktopDirectory') { return $script:Desktop } return '' }
        Mock Show-NIVRAMessageBox { [void]$script:Boxes.Add([pscustomobject]@{ Text = $Text; Title = $Title }) }
        Mock Get-NIVRAFixedDriveRoots { }
        Mock Get-NIVRAStartMenuApps { }
    }

    function New-TestFile {
        param([string]$Path, [string]$Text = 'x')
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
        [System.IO.File]::WriteAllText($Path, $Text)
        return $Path
    }

    function Get-LogLines {
        param([string]$Name)
        $path = Join-Path $script:updaterData $Name
        if (-not [System.IO.File]::Exists($path)) { return @() }
        return @([System.IO.File]::ReadAllLines($path))
    }

    function Get-SavedSettings { return (Read-JsonObject (Join-Path $script:updaterData 'Configuracion.json')) }

    # A shortcut stands for itself as JSON of its fields; the stand-in of the
    # shell link opens an existing one and changes only the named fields.
    function New-TestLink {
        param([string]$Path)
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
        $fields = [ordered]@{
            TargetPath = 'C:\Windows\System32\cmd.exe'; Arguments = '/c NIVRA-Minecraft.cmd'; WorkingDirectory = 'C:\Viejo'
            Description = 'NIVRA Minecraft - Lanzador y actualizaciones'; IconLocation = 'C:\Viejo\viejo.ico,3'
        }
        [System.IO.File]::WriteAllText($Path, (ConvertTo-Json -InputObject $fields))
    }
    function Get-TestLink { param([string]$Path) return (ConvertFrom-Json -InputObject ([System.IO.File]::ReadAllText($Path))) }
    function Use-TestShellLink {
        Mock Update-NIVRAShellLink {
            if (-not [System.IO.File]::Exists($Path)) { throw 'No existe el acceso directo.' }
            $fields = [ordered]@{}
            foreach ($property in (Get-TestLink $Path).PSObject.Properties) { $fields[$property.Name] = $property.Value }
            foreach ($key in @($Properties.Keys)) { $fields[$key] = $Properties[$key] }
            [System.IO.File]::WriteAllText($Path, (ConvertTo-Json -InputObject $fields))
        }
    }

    function Get-GiveUpText {
        param([string[]]$Attempts)
        $nl = [Environment]::NewLine
        $text = 'No se pudo encontrar o abrir Minecraft Launcher oficial.' + $nl + 'Verifica su instalacion o usa Configurar Jugar...'
        if ($Attempts.Count -gt 0) { $text += $nl + $nl + ($Attempts -join $nl) }
        return $text
    }
}

AfterAll {
    foreach ($name in $script:Variables) { [Environment]::SetEnvironmentVariable($name, $script:SavedVariables[$name]) }
}

Describe 'Open-OfficialLauncher' {
    BeforeEach {
        Reset-World
        Mock Show-NIVRALauncherFilePicker { '' }
    }

    It 'stops at the first candidate that starts, after one logged failure' {
        $script:launcherPath = 'C:\Juegos\Preferido.exe'
        Mock Get-NIVRALauncherCandidates {
            New-NIVRALauncherCandidate 'File' 'C:\XboxGames\Minecraft Launcher\Content\Minecraft.exe' 'Minecraft Launcher (Xbox Games)'
            New-NIVRALauncherCandidate 'AppsFolder' 'Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft' 'Minecraft Launcher'
            New-NIVRALauncherCandidate 'File' 'C:\Program Files\Minecraft Launcher\MinecraftLauncher.exe' 'Minecraft Launcher clasico'
        }
        Mock Invoke-NIVRALauncherCandidate { if ($Candidate.Kind -eq 'File') { throw 'La ruta del launcher ya no existe.' } }
        Open-OfficialLauncher
        Get-NIVRAStatusText | Should -Be 'Apertura solicitada a Windows: Minecraft Launcher'
        $log = @(Get-LogLines 'Jugar-Diagnostico.log')
        $log | Should -HaveCount 1
        $log[0] | Should -Match '^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] Intento fallido: La ruta del launcher ya no existe\.$'
        Should -Invoke Get-NIVRALauncherCandidates -Times 1 -Exactly -ParameterFilter { $PreferredPath -eq 'C:\Juegos\Preferido.exe' }
        Should -Invoke Invoke-NIVRALauncherCandidate -Times 2 -Exactly
        Should -Invoke Show-NIVRALauncherFilePicker -Times 0
        $script:Boxes | Should -HaveCount 0
    }

    It 'gives up with <Case>' -ForEach @(
        @{ Case = 'nothing found and the picker cancelled'; Found = 'none'; Picked = ''; Attempts = @()
            Logged = @() }
        @{ Case = 'a failed detection'; Found = 'fails'; Picked = ''; Attempts = @('Deteccion: Acceso denegado.')
            Logged = @('Fallo al detectar launcher: Acceso denegado.') }
        @{ Case = 'two candidates that do not start'; Found = 'two'; Picked = ''
            Attempts = @('Minecraft Launcher (Xbox Games): La ruta del launcher ya no existe.', 'Minecraft Launcher: Identificador de aplicacion invalido.')
            Logged = @('Intento fallido: La ruta del launcher ya no existe.', 'Intento fallido: Identificador de aplicacion invalido.') }
        @{ Case = 'a chosen file that does not start'; Found = 'none'; Picked = 'borrado'; Attempts = @('Ruta elegida: La ruta del launcher ya no existe.')
            Logged = @('Intento manual fallido: La ruta del launcher ya no existe.') }
        @{ Case = 'a chosen file that starts but cannot be saved'; Found = 'none'; Picked = 'guardar'; Attempts = @('Ruta elegida: Disco lleno.')
            Logged = @('Intento manual fallido: Disco lleno.') }
    ) {
        if ($Found -eq 'fails') { Mock Get-NIVRALauncherCandidates { throw 'Acceso denegado.' } }
        elseif ($Found -eq 'two') {
            Mock Get-NIVRALauncherCandidates {
                New-NIVRALauncherCandidate 'File' 'C:\XboxGames\Minecraft Launcher\Content\Minecraft.exe' 'Minecraft Launcher (Xbox Games)'
                New-NIVRALauncherCandidate 'AppsFolder' 'Mal id' 'Minecraft Launcher'
            }
        }
        else { Mock Get-NIVRALauncherCandidates { } }
        Mock Invoke-NIVRALauncherCandidate {
            if ($Candidate.Kind -eq 'AppsFolder') { throw 'Identificador de aplicacion invalido.' }
            if ($Candidate.Value -ne 'guardar') { throw 'La ruta del launcher ya no existe.' }
        }
        Mock Save-UpdaterSettings { throw 'Disco lleno.' }
        $script:PickedFile = $Picked
        Mock Show-NIVRALauncherFilePicker { $script:PickedFile }

        Open-OfficialLauncher

        $expected = Get-GiveUpText $Attempts
        $script:Boxes | Should -HaveCount 1
        $script:Boxes[0].Text | Should -BeExactly $expected
        $script:Boxes[0].Title | Should -Be 'NIVRA - Jugar'
        Get-NIVRAStatusText | Should -Be 'No se pudo abrir Minecraft Launcher.'
        $log = [System.IO.File]::ReadAllText((Join-Path $script:updaterData 'Jugar-Diagnostico.log'))
        foreach ($line in $Logged) { $log | Should -Match ('\] ' + [regex]::Escape($line) + '\r?\n') }
        $log | Should -Match ('\] ' + [regex]::Escape($expected))
        Should -Invoke Show-NIVRALauncherFilePicker -Times 1 -Exactly
        if ($Picked) {
            Should -Invoke Invoke-NIVRALauncherCandidate -Times 1 -Exactly -ParameterFilter {
                $Candidate.Kind -eq 'File' -and $Candidate.Value -eq $Picked -and $Candidate.Label -eq 'Manual'
            }
        }
        # Only a start that was saved changes the stored choice on disk.
        Test-Path -LiteralPath (Join-Path $script:updaterData 'Configuracion.json') | Should -BeFalse
    }

    It 'starts and saves a chosen file, and prefers it at the next start of the application' {
        $chosen = New-TestFile (Join-Path (Join-Path $script:Root 'juegos') 'MinecraftLauncher.exe')
        Mock Invoke-NIVRALauncherCandidate { }
        $script:PickedFile = $chosen
        Mock Show-NIVRALauncherFilePicker { $script:PickedFile }

        Open-OfficialLauncher
        Get-NIVRAStatusText | Should -Be 'Apertura solicitada desde la ruta elegida. Ruta guardada.'
        (Get-SavedSettings).launcherPath | Should -Be $chosen
        (Get-SavedSettings).gameDir | Should -Be $script:ui.GameDir
        Should -Invoke Invoke-NIVRALauncherCandidate -Times 1 -Exactly -ParameterFilter { $Candidate.Label -eq 'Manual' -and $Candidate.Value -eq $chosen }

        # The next start reads the settings and finds the file before any other place.
        $script:launcherPath = ''
        [void](Initialize-NIVRAStartupData)
        Open-OfficialLauncher
        Should -Invoke Invoke-NIVRALauncherCandidate -Times 1 -Exactly -ParameterFilter {
            $Candidate.Label -eq 'Configurado manualmente' -and $Candidate.Value -eq $chosen
        }
        Should -Invoke Show-NIVRALauncherFilePicker -Times 1 -Exactly
        Get-NIVRAStatusText | Should -Be 'Apertura solicitada a Windows: Configurado manualmente'
    }
}

Describe 'Invoke-NIVRAPlay' {
    BeforeEach { Reset-World }

    It 'turns an error escaping the start into a log line, a status and one box' {
        Mock Open-OfficialLauncher { throw 'Fallo inesperado.' }
        { Invoke-NIVRAPlay } | Should -Not -Throw
        $nl = [Environment]::NewLine
        $logPath = Join-Path $script:updaterData 'Jugar-Diagnostico.log'
        [System.IO.File]::ReadAllText($logPath) | Should -Match '^\[[^\]]+\] Excepcion al pulsar Jugar: .*Fallo inesperado\.'
        Get-NIVRAStatusText | Should -Be 'Error al abrir Minecraft Launcher.'
        $script:Boxes | Should -HaveCount 1
        $script:Boxes[0].Text | Should -BeExactly ('No se pudo abrir el launcher oficial.' + $nl + 'Fallo inesperado.' + $nl + $nl + 'Log: ' + $logPath)
        $script:Boxes[0].Title | Should -Be 'NIVRA - Jugar'
    }

    It 'adds nothing of its own when the start works' {
        Mock Open-OfficialLauncher { Set-NIVRAStatusText 'Apertura solicitada a Windows: Minecraft Launcher' }
        Invoke-NIVRAPlay
        Get-NIVRAStatusText | Should -Be 'Apertura solicitada a Windows: Minecraft Launcher'
        $script:Boxes | Should -HaveCount 0
        Get-LogLines 'Jugar-Diagnostico.log' | Should -HaveCount 0
    }
}

Describe 'Invoke-NIVRAConfigureLauncher' {
    BeforeEach { Reset-World }

    It 'stores the chosen launcher and says so' {
        Mock Show-NIVRALauncherFilePicker { 'D:\Juegos\Minecraft Launcher.lnk' }
        Invoke-NIVRAConfigureLauncher
        $script:launcherPath | Should -Be 'D:\Juegos\Minecraft Launcher.lnk'
        (Get-SavedSettings).launcherPath | Should -Be 'D:\Juegos\Minecraft Launcher.lnk'
        Get-NIVRAStatusText | Should -Be 'Launcher guardado: D:\Juegos\Minecraft Launcher.lnk'
        $script:Boxes | Should -HaveCount 0
    }

    It 'changes nothing when the picker is cancelled' {
        $script:launcherPath = 'C:\Antes.exe'
        Mock Show-NIVRALauncherFilePicker { '' }
        Invoke-NIVRAConfigureLauncher
        $script:launcherPath | Should -Be 'C:\Antes.exe'
        Test-Path -LiteralPath (Join-Path $script:updaterData 'Configuracion.json') | Should -BeFalse
        Get-NIVRAStatusText | Should -Be ''
    }

    It 'shows a failed save in its own box' {
        Mock Show-NIVRALauncherFilePicker { 'D:\Juegos\Launcher.exe' }
        Mock Save-UpdaterSettings { throw 'Disco lleno.' }
        Invoke-NIVRAConfigureLauncher
        $script:Boxes | Should -HaveCount 1
        $script:Boxes[0].Text | Should -Be 'Disco lleno.'
        $script:Boxes[0].Title | Should -Be 'No se pudo guardar launcher'
    }
}

Describe 'Initialize-NIVRAVisualIdentity' {
    BeforeEach {
        Reset-World
        $script:Icon = Join-Path $script:InstallHome 'NIVRA-Minecraft.ico'
    }

    It 'writes the embedded icon when <Case>' -ForEach @(
        @{ Case = 'there is none'; Existing = $null }
        @{ Case = 'the installed one differs'; Existing = 'icono de otra version' }
        @{ Case = 'the installed one is empty'; Existing = '' }
    ) {
        [void][System.IO.Directory]::CreateDirectory($script:InstallHome)
        if ($null -ne $Existing) { [System.IO.File]::WriteAllText($script:Icon, $Existing) }
        Initialize-NIVRAVisualIdentity | Should -Be $script:Icon
        [System.IO.File]::ReadAllBytes($script:Icon) | Should -Be $script:AssetIcon
        Get-Sha $script:Icon | Should -Be $script:NIVRAIconSha256
        @(Get-ChildItem -LiteralPath $script:InstallHome -Filter '*.tmp') | Should -BeNullOrEmpty
    }

    It 'leaves an identical icon untouched' {
        [void][System.IO.Directory]::CreateDirectory($script:InstallHome)
        [System.IO.File]::WriteAllBytes($script:Icon, $script:AssetIcon)
        $old = New-Object DateTime(2020, 1, 2, 3, 4, 5, [DateTimeKind]::Utc)
        [System.IO.File]::SetLastWriteTimeUtc($script:Icon, $old)
        Initialize-NIVRAVisualIdentity | Should -Be $script:Icon
        [System.IO.File]::GetLastWriteTimeUtc($script:Icon) | Should -Be $old
    }

    It 'returns empty text and creates nothing when <Case>' -ForEach @(
        @{ Case = 'the install home is missing' }
        @{ Case = 'the icon path is a folder' }
        @{ Case = 'no local application folder is known' }
    ) {
        if ($Case -eq 'the icon path is a folder') { [void][System.IO.Directory]::CreateDirectory($script:Icon) }
        if ($Case -eq 'no local application folder is known') { $env:LOCALAPPDATA = '' }
        Initialize-NIVRAVisualIdentity | Should -BeExactly ''
        if ($Case -eq 'the install home is missing') { Test-Path -LiteralPath $script:InstallHome | Should -BeFalse }
        if ($Case -eq 'the icon path is a folder') { @(Get-ChildItem -LiteralPath $script:InstallHome -File) | Should -HaveCount 0 }
    }
}

Describe 'New-NIVRABrandImage' {
    It 'returns nothing, without an error, when the image cannot be made' {
        $saved = $script:NIVRABrandPng
        try {
            $script:NIVRABrandPng = 'esto no es base64 *'
            New-NIVRABrandImage | Should -BeNullOrEmpty
        }
        finally {
            $script:NIVRABrandPng = $saved
        }
    }
}

Describe 'Update-NIVRAShortcutIcons' {
    BeforeEach {
        Reset-World
        Use-TestShellLink
        $script:IconPath = Join-Path $script:InstallHome 'NIVRA-Minecraft.ico'
    }

    It 'points the icon of every existing shortcut at the file and keeps their other fields' {
        New-TestLink $script:DesktopLink
        New-TestLink $script:StartMenuLink
        Update-NIVRAShortcutIcons $script:IconPath
        foreach ($link in @($script:DesktopLink, $script:StartMenuLink)) {
            $fields = Get-TestLink $link
            $fields.IconLocation | Should -Be ($script:IconPath + ',0')
            $fields.TargetPath | Should -Be 'C:\Windows\System32\cmd.exe'
            $fields.Description | Should -Be 'NIVRA Minecraft - Lanzador y actualizaciones'
        }
    }

    It 'creates no shortcut that is not there' {
        New-TestLink $script:StartMenuLink
        Update-NIVRAShortcutIcons $script:IconPath
        Test-Path -LiteralPath $script:DesktopLink | Should -BeFalse
        (Get-TestLink $script:StartMenuLink).IconLocation | Should -Be ($script:IconPath + ',0')
    }

    It 'does nothing without an icon path' {
        New-TestLink $script:DesktopLink
        Update-NIVRAShortcutIcons ''
        Should -Invoke Update-NIVRAShellLink -Times 0
    }

    It 'never fails: a shortcut that cannot be saved leaves the other served' {
        New-TestLink $script:DesktopLink
        New-TestLink $script:StartMenuLink
        Mock Update-NIVRAShellLink { throw 'Acceso denegado.' } -ParameterFilter { $Path -eq $script:DesktopLink }
        { Update-NIVRAShortcutIcons $script:IconPath } | Should -Not -Throw
        (Get-TestLink $script:StartMenuLink).IconLocation | Should -Be ($script:IconPath + ',0')
    }

    It 'never fails when no shortcut folder can be found' {
        $env:APPDATA = ''
        Mock Get-NIVRASpecialFolder { '' }
        { Update-NIVRAShortcutIcons $script:IconPath } | Should -Not -Throw
        Should -Invoke Update-NIVRAShellLink -Times 0
    }
}

Describe 'Repair-NIVRALauncherShortcuts' {
    BeforeEach {
        Reset-World
        Use-TestShellLink
        [void](New-TestFile (Join-Path $script:InstallHome 'AutoUpdater-NIVRA.ps1'))
        $script:Wscript = New-TestFile (Join-Path (Join-Path $env:WINDIR 'System32') 'wscript.exe') 'MZ'
        $script:Starter = Join-Path $script:InstallHome 'NIVRA-Minecraft.vbs'
        $script:IconFile = Join-Path $script:InstallHome 'NIVRA-Minecraft.ico'
    }

    It 'writes nothing, not even the starter, <Case>' -ForEach @(
        @{ Case = 'without any of the two shortcuts'; Bootstrap = $true }
        @{ Case = 'without the bootstrap in the install home'; Bootstrap = $false }
    ) {
        if (-not $Bootstrap) {
            Remove-Item -LiteralPath (Join-Path $script:InstallHome 'AutoUpdater-NIVRA.ps1')
            New-TestLink $script:DesktopLink
        }
        Repair-NIVRALauncherShortcuts
        Test-Path -LiteralPath $script:Starter | Should -BeFalse
        Should -Invoke Update-NIVRAShellLink -Times 0
        Get-LogLines 'Launcher-Diagnostico.log' | Should -HaveCount 0
        if (-not $Bootstrap) { (Get-TestLink $script:DesktopLink).TargetPath | Should -Be 'C:\Windows\System32\cmd.exe' }
    }

    It 'repairs only the Start-menu shortcut when it is the only one, and writes the bootstrap''s starter' {
        [void](New-TestFile $script:IconFile)
        New-TestLink $script:StartMenuLink
        Repair-NIVRALauncherShortcuts
        Test-Path -LiteralPath $script:DesktopLink | Should -BeFalse
        $fields = Get-TestLink $script:StartMenuLink
        $fields.TargetPath | Should -Be $script:Wscript
        $fields.Arguments | Should -Be ('"' + $script:Starter + '"')
        $fields.WorkingDirectory | Should -Be $script:InstallHome
        $fields.IconLocation | Should -Be ($script:IconFile + ',0')
        $fields.Description | Should -Be 'NIVRA Minecraft - Lanzador y actualizaciones'
        [System.IO.File]::ReadAllBytes($script:Starter) | Should -Be ([System.Text.Encoding]::ASCII.GetBytes($script:BootstrapStarter))
        Get-LogLines 'Launcher-Diagnostico.log' | Should -HaveCount 0
    }

    It 'repairs both and leaves their icon as it was without the icon file' {
        New-TestLink $script:DesktopLink
        New-TestLink $script:StartMenuLink
        Repair-NIVRALauncherShortcuts
        foreach ($link in @($script:DesktopLink, $script:StartMenuLink)) {
            $fields = Get-TestLink $link
            $fields.TargetPath | Should -Be $script:Wscript
            $fields.IconLocation | Should -Be 'C:\Viejo\viejo.ico,3'
        }
    }

    It 'writes the starter but leaves the shortcuts without wscript.exe' {
        Remove-Item -LiteralPath $script:Wscript
        New-TestLink $script:DesktopLink
        Repair-NIVRALauncherShortcuts
        Test-Path -LiteralPath $script:Starter | Should -BeTrue
        (Get-TestLink $script:DesktopLink).TargetPath | Should -Be 'C:\Windows\System32\cmd.exe'
    }

    It 'logs "<Message>" without time in the system code page when <Case>, and goes on' -ForEach @(
        @{ Case = 'APPDATA is empty and no roaming folder is known'; Message = 'No se encontro la carpeta del menu Inicio.'; Served = 'desktop' }
        @{ Case = 'no desktop folder is known'; Message = 'No se encontro el Escritorio.'; Served = 'start' }
        @{ Case = 'a shortcut cannot be saved'; Message = 'Acceso denegado.'; Served = 'start' }
        @{ Case = 'the Windows folder is unknown'; Message = 'No se encontro la carpeta de Windows.'; Served = 'none' }
        @{ Case = 'the install home cannot be found'; Message = 'No se encontro la carpeta de instalacion de NIVRA Minecraft.'; Served = 'none' }
    ) {
        New-TestLink $script:DesktopLink
        New-TestLink $script:StartMenuLink
        switch ($Case) {
            'APPDATA is empty and no roaming folder is known' { $env:APPDATA = '' }
            'no desktop folder is known' { Mock Get-NIVRASpecialFolder { '' } }
            'a shortcut cannot be saved' { Mock Update-NIVRAShellLink { throw 'Acceso denegado.' } -ParameterFilter { $Path -eq $script:DesktopLink } }
            'the Windows folder is unknown' { $env:WINDIR = '' }
            'the install home cannot be found' { $env:LOCALAPPDATA = '' }
        }
        { Repair-NIVRALauncherShortcuts } | Should -Not -Throw
        [System.IO.File]::ReadAllBytes((Join-Path $script:updaterData 'Launcher-Diagnostico.log')) |
            Should -Be ([System.Text.Encoding]::Default.GetBytes('Acceso directo: ' + $Message + "`r`n"))
        $desktopTarget = (Get-TestLink $script:DesktopLink).TargetPath
        $startTarget = (Get-TestLink $script:StartMenuLink).TargetPath
        if ($Served -eq 'desktop') { $desktopTarget | Should -Be $script:Wscript } else { $desktopTarget | Should -Not -Be $script:Wscript }
        if ($Served -eq 'start') { $startTarget | Should -Be $script:Wscript }
        if ($Served -eq 'none') { $startTarget | Should -Be 'C:\Windows\System32\cmd.exe' }
    }
}

# The real shell-link function: off Windows it only says why not.
Describe 'Update-NIVRAShellLink' -Skip:([System.Environment]::OSVersion.Platform -eq [System.PlatformID]::Win32NT) {
    BeforeEach { Reset-World }

    It 'reports itself unavailable off Windows, and the repair logs it' {
        New-TestLink $script:DesktopLink
        { Update-NIVRAShellLink $script:DesktopLink ([ordered]@{ IconLocation = 'x,0' }) } |
            Should -Throw -ExpectedMessage 'WScript.Shell no esta disponible en este sistema.'
        [void](New-TestFile (Join-Path $script:InstallHome 'AutoUpdater-NIVRA.ps1'))
        [void](New-TestFile (Join-Path (Join-Path $env:WINDIR 'System32') 'wscript.exe') 'MZ')
        { Repair-NIVRALauncherShortcuts } | Should -Not -Throw
        Get-LogLines 'Launcher-Diagnostico.log' | Should -Be @('Acceso directo: WScript.Shell no esta disponible en este sistema.')
        (Get-TestLink $script:DesktopLink).TargetPath | Should -Be 'C:\Windows\System32\cmd.exe'
    }
}
