# Discovery and start of the official launcher, with every fixed place in a
# scratch folder and the drive list, the Start-menu apps, the shell start and
# the file dialog replaced.
BeforeAll {
    . (Join-Path (Split-Path -Parent $PSScriptRoot) 'Launcher-NIVRA.ps1')
    $ErrorActionPreference = 'Stop'
    $script:Variables = @('SystemDrive', 'ProgramFiles', 'ProgramFiles(x86)', 'LOCALAPPDATA', 'APPDATA', 'ProgramData', 'WINDIR')
    $script:SavedVariables = @{}
    foreach ($name in $script:Variables) { $script:SavedVariables[$name] = [Environment]::GetEnvironmentVariable($name) }

    # A machine of folders: drives C, D and E, the program folders, the
    # user's folders. Nothing is installed until a test puts it there.
    function Reset-Machine {
        $script:Machine = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        foreach ($drive in @('C', 'D', 'E')) { [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Machine $drive)) }
        $env:SystemDrive = Join-Path $script:Machine 'C'
        [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', (Get-Place 'C' @('Program Files (x86)')))
        $env:ProgramFiles = Get-Place 'C' @('Program Files')
        $env:LOCALAPPDATA = Get-Place 'C' @('Users', 'Ana', 'AppData', 'Local')
        $env:APPDATA = Get-Place 'C' @('Users', 'Ana', 'AppData', 'Roaming')
        $env:ProgramData = Get-Place 'C' @('ProgramData')
        $env:WINDIR = Get-Place 'C' @('Windows')
        Mock Get-NIVRAFixedDriveRoots { }
        Mock Get-NIVRAStartMenuApps { }
        Mock Start-NIVRAShellItem { }
    }

    function Get-Place {
        param([string]$Drive, [string[]]$Segments)
        $path = Join-Path $script:Machine $Drive
        foreach ($segment in $Segments) { $path = Join-Path $path $segment }
        return $path
    }

    function Get-Root { param([string]$Drive) return (Join-Path $script:Machine $Drive) + [System.IO.Path]::DirectorySeparatorChar }

    function New-File {
        param([string]$Path)
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
        [System.IO.File]::WriteAllText($Path, 'MZ')
        return $Path
    }

    function New-XboxInstall {
        param([string]$Drive, [string]$Name = 'Minecraft.exe')
        return New-File (Get-Place $Drive @('XboxGames', 'Minecraft Launcher', 'Content', $Name))
    }

    function Get-Found { param([string]$Preferred = '') return @(Get-NIVRALauncherCandidates -PreferredPath $Preferred) }
}

AfterAll {
    foreach ($name in $script:Variables) { [Environment]::SetEnvironmentVariable($name, $script:SavedVariables[$name]) }
}

Describe 'Get-NIVRALauncherCandidates' {
    BeforeEach { Reset-Machine }

    It 'emits nothing on a PC without the official launcher' {
        Get-Found | Should -HaveCount 0
    }

    Context 'Xbox app installs' {
        It 'lists drives in the order Windows gives them, <Case>' -ForEach @(
            @{ Case = 'C: first'; Listed = @('C', 'D'); Expected = @('C', 'D') }
            @{ Case = 'D: first'; Listed = @('D', 'C'); Expected = @('D', 'C') }
            # The system drive is tried last when Windows does not report it as ready.
            @{ Case = 'the system drive added last'; Listed = @('D'); Expected = @('D', 'C') }
            @{ Case = 'the system drive not listed twice'; Listed = @('D', 'E', 'C'); Expected = @('D', 'E', 'C') }
        ) {
            foreach ($drive in @('C', 'D', 'E')) { [void](New-XboxInstall $drive) }
            # Script scope: the function under test has a $roots of its own.
            $script:Roots = @($Listed | ForEach-Object { Get-Root $_ })
            Mock Get-NIVRAFixedDriveRoots { $script:Roots }
            $found = Get-Found
            $expectedPaths = @($Expected | ForEach-Object { Get-Place $_ @('XboxGames', 'Minecraft Launcher', 'Content', 'Minecraft.exe') })
            @($found.Value) | Should -Be $expectedPaths
            @($found.Label | Select-Object -Unique) | Should -Be @('Minecraft Launcher (Xbox Games)')
            @($found.Kind | Select-Object -Unique) | Should -Be @('File')
        }

        It 'takes Minecraft.exe before MinecraftLauncher.exe on one drive' {
            $second = New-XboxInstall 'C' 'MinecraftLauncher.exe'
            $first = New-XboxInstall 'C' 'Minecraft.exe'
            @((Get-Found).Value) | Should -Be @($first, $second)
        }

        It 'still tries the system drive when the drive list fails' {
            $path = New-XboxInstall 'C'
            Mock Get-NIVRAFixedDriveRoots { throw 'Acceso denegado.' }
            @((Get-Found).Value) | Should -Be @($path)
        }
    }

    Context 'the preferred path' {
        It '<Case>' -ForEach @(
            @{ Case = 'accepts an executable'; Name = 'Launcher.exe'; Taken = $true }
            @{ Case = 'accepts a shortcut'; Name = 'Launcher.lnk'; Taken = $true }
            @{ Case = 'accepts an extension in capitals'; Name = 'LAUNCHER.EXE'; Taken = $true }
            @{ Case = 'ignores a batch file'; Name = 'Launcher.bat'; Taken = $false }
            @{ Case = 'ignores a file without extension'; Name = 'Launcher'; Taken = $false }
        ) {
            $path = New-File (Get-Place 'D' @('Juegos', $Name))
            $found = Get-Found $path
            if ($Taken) {
                $found | Should -HaveCount 1
                $found[0].Kind | Should -Be 'File'
                $found[0].Value | Should -Be $path
                $found[0].Label | Should -Be 'Configurado manualmente'
            }
            else {
                $found | Should -HaveCount 0
            }
        }

        It 'ignores <Case>' -ForEach @(
            @{ Case = 'a blank path'; Path = '   ' }
            @{ Case = 'a file that is gone'; Path = 'missing' }
            @{ Case = 'a folder named like an executable'; Path = 'folder' }
        ) {
            if ($Path -eq 'missing') { $Path = Get-Place 'D' @('Juegos', 'Borrado.exe') }
            if ($Path -eq 'folder') {
                $Path = Get-Place 'D' @('Carpeta.exe')
                [void][System.IO.Directory]::CreateDirectory($Path)
            }
            Get-Found $Path | Should -HaveCount 0
        }

        It 'comes first and keeps its label when the classic install is the same file' {
            $classic = New-File (Get-Place 'C' @('Program Files (x86)', 'Minecraft Launcher', 'MinecraftLauncher.exe'))
            $found = Get-Found $classic
            $found | Should -HaveCount 1
            $found[0].Label | Should -Be 'Configurado manualmente'
        }
    }

    It 'drops a repeated kind and value in any letter case and keeps the first in its place' {
        Mock Get-NIVRALauncherSources {
            New-NIVRALauncherCandidate 'File' 'C:\Juegos\Launcher.exe' 'Configurado manualmente'
            New-NIVRALauncherCandidate 'AppsFolder' 'Microsoft.Launcher_1!App' 'Minecraft Launcher'
            New-NIVRALauncherCandidate 'File' 'c:\juegos\LAUNCHER.EXE' 'Minecraft Launcher clasico'
            New-NIVRALauncherCandidate 'appsfolder' 'MICROSOFT.LAUNCHER_1!APP' 'Minecraft Launcher Beta'
            New-NIVRALauncherCandidate 'File' 'Microsoft.Launcher_1!App' 'Acceso directo de Inicio'
        }
        $found = Get-Found
        @($found.Label) | Should -Be @('Configurado manualmente', 'Minecraft Launcher', 'Acceso directo de Inicio')
        $found[0].Value | Should -Be 'C:\Juegos\Launcher.exe'
    }

    Context 'Start-menu apps' {
        It '<Case>' -ForEach @(
            @{ Case = 'the launcher by its own name'; Name = 'Minecraft Launcher'; Id = 'Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft'; Taken = $true }
            @{ Case = 'the name followed by a blank and more'; Name = 'Minecraft Launcher Beta'; Id = 'Microsoft.MinecraftBeta_8wekyb3d8bbwe!Beta'; Taken = $true }
            @{ Case = 'the name in other letter case'; Name = 'minecraft launcher'; Id = 'Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft'; Taken = $true }
            @{ Case = 'not a name that goes on without a blank'; Name = 'Minecraft LauncherX'; Id = 'Otro.Launcher_1!App'; Taken = $false }
            @{ Case = 'not the game alone'; Name = 'Minecraft'; Id = 'Microsoft.MinecraftUWP_8wekyb3d8bbwe!App'; Taken = $false }
            @{ Case = 'not a name with something before it'; Name = 'El Minecraft Launcher'; Id = 'Otro.Launcher_2!App'; Taken = $false }
            @{ Case = 'not an app without identifier'; Name = 'Minecraft Launcher'; Id = ''; Taken = $false }
        ) {
            $app = [pscustomobject]@{ Name = $Name; AppID = $Id }
            Mock Get-NIVRAStartMenuApps { $app }
            $found = Get-Found
            if ($Taken) {
                $found | Should -HaveCount 1
                $found[0].Kind | Should -Be 'AppsFolder'
                $found[0].Value | Should -Be $Id
                $found[0].Label | Should -Be $Name
            }
            else {
                $found | Should -HaveCount 0
            }
        }

        It 'swallows a failing app list and goes on with the classic install' {
            $classic = New-File (Get-Place 'C' @('Program Files', 'Minecraft Launcher', 'MinecraftLauncher.exe'))
            Mock Get-NIVRAStartMenuApps { throw 'El servicio no responde.' }
            @((Get-Found).Value) | Should -Be @($classic)
        }

        It 'lists one packaged app once even when its identifier comes twice in other letter case' {
            Mock Get-NIVRAStartMenuApps {
                [pscustomobject]@{ Name = 'Minecraft Launcher'; AppID = 'Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft' }
                [pscustomobject]@{ Name = 'Minecraft Launcher'; AppID = 'MICROSOFT.4297127D64EC6_8WEKYB3D8BBWE!MINECRAFT' }
            }
            Get-Found | Should -HaveCount 1
        }

        It 'reads the apps from Get-StartApps only where the command exists' {
            # The seam itself: without the command there is nothing, with it its apps.
            @(& (Get-Command Get-NIVRAStartMenuApps -CommandType Function).ScriptBlock) | Should -HaveCount 0
            function Get-StartApps { [pscustomobject]@{ Name = 'Minecraft Launcher'; AppID = 'A.B_c!App' } }
            @(& (Get-Command Get-NIVRAStartMenuApps -CommandType Function).ScriptBlock).AppID | Should -Be 'A.B_c!App'
        }
    }

    Context 'the classic launcher and the Start-menu shortcuts' {
        It 'finds the classic launcher under <Variable>' -ForEach @(
            @{ Variable = 'ProgramFiles(x86)'; Segments = @('Program Files (x86)', 'Minecraft Launcher', 'MinecraftLauncher.exe') }
            @{ Variable = 'ProgramFiles'; Segments = @('Program Files', 'Minecraft Launcher', 'MinecraftLauncher.exe') }
            @{ Variable = 'LOCALAPPDATA'; Segments = @('Users', 'Ana', 'AppData', 'Local', 'Programs', 'Minecraft Launcher', 'MinecraftLauncher.exe') }
        ) {
            $path = New-File (Get-Place 'C' $Segments)
            $found = Get-Found
            @($found.Value) | Should -Be @($path)
            $found[0].Label | Should -Be 'Minecraft Launcher clasico'
            # The same file is not looked for when its variable is not set.
            [Environment]::SetEnvironmentVariable($Variable, $null)
            Get-Found | Should -HaveCount 0
        }

        It 'finds Minecraft Launcher.lnk at any depth of both Start menus and nothing named otherwise' {
            $user = New-File (Get-Place 'C' @('Users', 'Ana', 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Minecraft Launcher.lnk'))
            $common = New-File (Get-Place 'C' @('ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Juegos', 'Mojang', 'Minecraft Launcher.lnk'))
            [void](New-File (Get-Place 'C' @('ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Minecraft Launcher.url')))
            [void](New-File (Get-Place 'C' @('ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Minecraft Launcher Viejo.lnk')))
            $found = Get-Found
            @($found.Value) | Should -Be @($user, $common)
            @($found.Label | Select-Object -Unique) | Should -Be @('Acceso directo de Inicio')
        }

        It 'skips a Start menu whose folder is missing and one whose variable is empty' {
            $common = New-File (Get-Place 'C' @('ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Minecraft Launcher.lnk'))
            $env:APPDATA = ''
            @((Get-Found).Value) | Should -Be @($common)
        }

        It 'emits a shortcut found through both variables once' {
            $env:ProgramData = $env:APPDATA
            $user = New-File (Get-Place 'C' @('Users', 'Ana', 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Minecraft Launcher.lnk'))
            @((Get-Found).Value) | Should -Be @($user)
        }
    }

    It 'orders the sources: preferred, Xbox, Store, classic, Start menu' {
        $preferred = New-File (Get-Place 'E' @('Mio', 'Launcher.lnk'))
        [void](New-XboxInstall 'D')
        Mock Get-NIVRAFixedDriveRoots { Get-Root 'D' }
        Mock Get-NIVRAStartMenuApps { [pscustomobject]@{ Name = 'Minecraft Launcher'; AppID = 'Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft' } }
        [void](New-File (Get-Place 'C' @('Program Files', 'Minecraft Launcher', 'MinecraftLauncher.exe')))
        [void](New-File (Get-Place 'C' @('ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Minecraft Launcher.lnk')))
        $found = Get-Found $preferred
        @($found.Label) | Should -Be @('Configurado manualmente', 'Minecraft Launcher (Xbox Games)', 'Minecraft Launcher', 'Minecraft Launcher clasico', 'Acceso directo de Inicio')
        @($found.Kind) | Should -Be @('File', 'File', 'AppsFolder', 'File', 'File')
    }

    It 'hands out a single candidate as the record itself, not inside a list' {
        $path = New-File (Get-Place 'D' @('Launcher.exe'))
        $result = Get-NIVRALauncherCandidates -PreferredPath $path
        $result.GetType().FullName | Should -Be 'System.Management.Automation.PSCustomObject'
        @($result.PSObject.Properties.Name) | Should -Be @('Kind', 'Value', 'Label')
    }
}

Describe 'Invoke-NIVRALauncherCandidate' {
    BeforeEach { Reset-Machine }

    It 'opens an existing file through the shell, whatever the letter case of its kind' -ForEach @(
        @{ Kind = 'File' }
        @{ Kind = 'file' }
    ) {
        $path = New-XboxInstall 'C'
        Invoke-NIVRALauncherCandidate -Candidate ([pscustomobject]@{ Kind = $Kind; Value = $path; Label = 'x' })
        Should -Invoke Start-NIVRAShellItem -Times 1 -Exactly -ParameterFilter { $FilePath -eq $path -and -not $Argument }
    }

    It 'starts a packaged app through explorer.exe with one shell:AppsFolder argument' -ForEach @(
        @{ Kind = 'AppsFolder' }
        @{ Kind = 'APPSFOLDER' }
    ) {
        $id = 'Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft-1'
        Invoke-NIVRALauncherCandidate -Candidate ([pscustomobject]@{ Kind = $Kind; Value = $id; Label = 'Minecraft Launcher' })
        Should -Invoke Start-NIVRAShellItem -Times 1 -Exactly -ParameterFilter {
            $FilePath -eq (Join-Path $env:WINDIR 'explorer.exe') -and $Argument -eq ('shell:AppsFolder\' + $id)
        }
    }

    It 'refuses <Case> with "<Message>" and starts nothing' -ForEach @(
        @{ Case = 'no candidate'; Kind = $null; Value = ''; Message = 'Candidato de launcher vacio.' }
        @{ Case = 'a removed file'; Kind = 'File'; Value = 'removed'; Message = 'La ruta del launcher ya no existe.' }
        @{ Case = 'a file without path'; Kind = 'File'; Value = ''; Message = 'La ruta del launcher ya no existe.' }
        @{ Case = 'a folder'; Kind = 'File'; Value = 'folder'; Message = 'La ruta del launcher ya no existe.' }
        @{ Case = 'an identifier with a blank'; Kind = 'AppsFolder'; Value = 'Microsoft.Minecraft App'; Message = 'Identificador de aplicacion invalido.' }
        @{ Case = 'an identifier with a backslash'; Kind = 'AppsFolder'; Value = 'Microsoft.Minecraft\..\calc'; Message = 'Identificador de aplicacion invalido.' }
        @{ Case = 'an identifier with a quote'; Kind = 'AppsFolder'; Value = 'A"B'; Message = 'Identificador de aplicacion invalido.' }
        @{ Case = 'an identifier with a line end'; Kind = 'AppsFolder'; Value = "Microsoft.Minecraft!App`n"; Message = 'Identificador de aplicacion invalido.' }
        @{ Case = 'an empty identifier'; Kind = 'AppsFolder'; Value = ''; Message = 'Identificador de aplicacion invalido.' }
        @{ Case = 'an unknown kind'; Kind = 'Url'; Value = 'https://example.invalid'; Message = 'Tipo de launcher desconocido.' }
    ) {
        $candidate = $null
        if ($null -ne $Kind) {
            if ($Value -eq 'removed') {
                $Value = New-XboxInstall 'C'
                Remove-Item -LiteralPath $Value
            }
            if ($Value -eq 'folder') { $Value = Get-Place 'C' @('Windows') ; [void][System.IO.Directory]::CreateDirectory($Value) }
            $candidate = [pscustomobject]@{ Kind = $Kind; Value = $Value; Label = 'x' }
        }
        { Invoke-NIVRALauncherCandidate -Candidate $candidate } | Should -Throw -ExpectedMessage $Message
        Should -Invoke Start-NIVRAShellItem -Times 0
    }

    It 'passes on the refusal of Windows with its own message' {
        $path = New-XboxInstall 'C'
        Mock Start-NIVRAShellItem { throw 'La aplicacion no se pudo iniciar correctamente.' }
        { Invoke-NIVRALauncherCandidate -Candidate ([pscustomobject]@{ Kind = 'File'; Value = $path; Label = 'x' }) } |
            Should -Throw -ExpectedMessage 'La aplicacion no se pudo iniciar correctamente.'
    }
}

Describe 'Show-NIVRALauncherFilePicker' {
    BeforeEach {
        Reset-Machine
        # A stand-in of the dialog that answers Result and notes its disposal.
        $script:Dialog = [pscustomobject]@{
            Title = ''; Filter = ''; CheckFileExists = $false; DereferenceLinks = $true; InitialDirectory = ''
            FileName = ''; Result = 'Cancel'; Disposed = $false
        }
        $script:Dialog | Add-Member -MemberType ScriptMethod -Name ShowDialog -Value { $this.Result }
        $script:Dialog | Add-Member -MemberType ScriptMethod -Name Dispose -Value { $this.Disposed = $true }
        Mock New-NIVRALauncherFileDialog { $script:Dialog }
    }

    It 'returns the chosen file and disposes of the dialog' {
        $script:Dialog.Result = 'OK'
        $script:Dialog.FileName = Get-Place 'D' @('Launcher.lnk')
        Show-NIVRALauncherFilePicker | Should -Be (Get-Place 'D' @('Launcher.lnk'))
        $script:Dialog.Title | Should -Be 'Elegir Minecraft Launcher (EXE o acceso directo LNK)'
        $script:Dialog.Filter | Should -Be 'Aplicacion o acceso directo (*.exe;*.lnk)|*.exe;*.lnk'
        $script:Dialog.CheckFileExists | Should -BeTrue
        $script:Dialog.DereferenceLinks | Should -BeFalse
        $script:Dialog.Disposed | Should -BeTrue
    }

    It 'returns empty text when cancelled and disposes of the dialog' {
        $script:Dialog.FileName = 'ignorado'
        Show-NIVRALauncherFilePicker | Should -Be ''
        $script:Dialog.Disposed | Should -BeTrue
    }

    It 'disposes of the dialog when showing it fails' {
        $script:Dialog | Add-Member -MemberType ScriptMethod -Name ShowDialog -Value { throw 'Sin ventana.' } -Force
        { Show-NIVRALauncherFilePicker } | Should -Throw
        $script:Dialog.Disposed | Should -BeTrue
    }

    It 'opens at the Xbox folder only when it exists' {
        Show-NIVRALauncherFilePicker | Out-Null
        $script:Dialog.InitialDirectory | Should -Be ''
        $content = Split-Path -Parent (New-XboxInstall 'C')
        Show-NIVRALauncherFilePicker | Out-Null
        $script:Dialog.InitialDirectory | Should -Be $content
    }

    It 'looks on C: when the system drive variable is empty' {
        $env:SystemDrive = ''
        $drive = 'C:' + [System.IO.Path]::DirectorySeparatorChar
        if ([System.IO.Path]::IsPathRooted($drive)) { Set-ItResult -Skipped -Because 'C: is a real drive here' }
        $saved = [Environment]::CurrentDirectory
        try {
            # On a host without drives a relative "C:" folder stands for the drive.
            [Environment]::CurrentDirectory = $script:Machine
            $content = Join-Path (Join-Path (Join-Path $drive 'XboxGames') 'Minecraft Launcher') 'Content'
            Show-NIVRALauncherFilePicker | Out-Null
            $script:Dialog.InitialDirectory | Should -Be ''
            [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Machine $content))
            Show-NIVRALauncherFilePicker | Out-Null
            $script:Dialog.InitialDirectory | Should -Be $content
        }
        finally {
            [Environment]::CurrentDirectory = $saved
        }
    }
}
