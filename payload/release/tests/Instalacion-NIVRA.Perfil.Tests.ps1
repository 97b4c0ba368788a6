# The official launcher's game profile and the Fabric client: launcher files
# shaped like the ones the launcher writes, a loopback HTTPS Fabric service
# and a small installer JAR built here.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    $script:Fixtures = Join-Path (Join-Path $PSScriptRoot 'fixtures') 'launcher'
    $script:Secrets = @('eyJTOKEN-NO-DEBE-VERSE', 'c0ffee00-SECRETO-cliente-1234')
    $script:Clock = New-Object DateTime (2025, 3, 9, 14, 5, 7, 123, [DateTimeKind]::Local)

    # Fresh APPDATA and LOCALAPPDATA with an official game root.
    function Reset-LauncherWorld {
        $root = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:APPDATA = Join-Path $root 'roaming'
        $env:LOCALAPPDATA = Join-Path $root 'local'
        Initialize-NIVRAUpdaterData
        $script:Official = Join-Path $env:APPDATA '.minecraft'
        [void][System.IO.Directory]::CreateDirectory($script:Official)
        $script:Classic = Join-Path $script:Official 'launcher_profiles.json'
        $script:Store = Join-Path $script:Official 'launcher_profiles_microsoft_store.json'
    }

    # A fixture as a launcher file: its line ends made CRLF, a byte-order mark
    # in front, or exactly as stored.
    function Set-LauncherFile {
        param([string]$Path, [string]$Fixture, [string]$Form = 'tal cual')
        $text = [System.IO.File]::ReadAllText((Join-Path $script:Fixtures $Fixture), (New-Object System.Text.UTF8Encoding $false))
        if ($Form -match 'CRLF') { $text = $text.Replace("`r`n", "`n").Replace("`n", "`r`n") }
        [System.IO.File]::WriteAllBytes($Path, (ConvertTo-NIVRAJsonDocumentBytes $text ($Form -match 'BOM')))
    }

    function Get-FileCode { param([string]$Path) if (-not [System.IO.File]::Exists($Path)) { return '<none>' } return [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($Path)) }
    function Get-Leftovers { return @(Get-ChildItem -LiteralPath $script:Official -Recurse -File | Where-Object { $_.Name -like '*.NIVRA.tmp' -or $_.Name -like '*.download' }) }
    function Get-Backups { param([string]$Path) return @(Get-ChildItem -LiteralPath (Split-Path -Parent $Path) -File -Filter ((Split-Path -Leaf $Path) + '.NIVRA.*.bak')) }
    function Get-TestProfiles { param([string]$Path) return (Get-NIVRAProfilesNode (Read-NIVRAJsonDocument $Path).Root) }
    # A launcher file holding one profile of ours with these settings.
    function Write-NivraProfileFile {
        param([string]$Path, [string]$GameDir, [string]$Version, [string]$Id = 'otro-id')
        $text = '{"profiles":{"' + $Id + '":{"name":"nivra minecraft","gameDir":' + (ConvertTo-NIVRAJsonStringLiteral $GameDir) + ',"lastVersionId":"' + $Version + '"}}}'
        [System.IO.File]::WriteAllText($Path, $text)
    }
}

Describe 'The official game root and the profile files' {
    BeforeEach { Reset-LauncherWorld }

    It '<Operation> needs APPDATA' -ForEach @(
        @{ Operation = 'Get-NIVRAOfficialMinecraftRoot' }
        @{ Operation = 'Get-NIVRAProfileFiles' }
        @{ Operation = 'Get-NIVRADefaultGameDirectory' }
        @{ Operation = 'Get-NIVRAExistingProfile' }
    ) {
        $env:APPDATA = ''
        { & $Operation } | Should -Throw -ExpectedMessage 'No se encuentra APPDATA de este usuario.'
    }

    It 'lists the files that exist in their fixed order' {
        @(Get-NIVRAProfileFiles) | Should -HaveCount 0
        Set-LauncherFile $script:Store 'perfiles_vacios.json'
        @(Get-NIVRAProfileFiles) | Should -Be @($script:Store)
        Set-LauncherFile $script:Classic 'perfiles_vacios.json'
        @(Get-NIVRAProfileFiles) | Should -Be @($script:Classic, $script:Store)
        Get-NIVRADefaultGameDirectory | Should -Be (Join-Path $env:APPDATA '.minecraft-nivra')
    }

    It 'builds the target version of <Mc> and <Loader>' -ForEach @(
        @{ Mc = '26.3'; Loader = '0.16.10'; Id = 'fabric-loader-0.16.10-26.3' }
        @{ Mc = '1.21.4-pre_1+b'; Loader = '0.17.0-beta.1'; Id = 'fabric-loader-0.17.0-beta.1-1.21.4-pre_1+b' }
    ) {
        Get-NIVRATargetVersion $Mc $Loader | Should -BeExactly $Id
    }

    It 'refuses the versions <Mc> and <Loader>' -ForEach @(
        @{ Mc = '26 3'; Loader = '0.16.10' }
        @{ Mc = '26.3'; Loader = '0.16/10' }
        @{ Mc = '26.3'; Loader = '..\0' }
        @{ Mc = ''; Loader = '0.16.10' }
        @{ Mc = '26.3'; Loader = "0.16`n" }
        @{ Mc = '26.3ñ'; Loader = '0.16.10' }
    ) {
        { Get-NIVRATargetVersion $Mc $Loader } | Should -Throw -ExpectedMessage 'Versiones de Minecraft/Fabric no validas.'
        { Get-NIVRAInstalledFabric $Mc $Loader } | Should -Throw -ExpectedMessage 'Versiones de Minecraft/Fabric no validas.'
    }
}

Describe 'Reading the launcher profiles' {
    BeforeEach {
        Reset-LauncherWorld
        Set-LauncherFile $script:Classic 'launcher_profiles.json' 'CRLF BOM'
    }

    It 'matches <Case>' -ForEach @(
        @{ Case = 'a gameDir with %APPDATA% and backslashes'; Folder = '%APPDATA%\.minecraft-mundos\'; Names = @('Cañada de Señora'); Ids = @('c8a2f0e1b7d94e6a') }
        @{ Case = 'a Windows folder in another letter case'; Folder = ' d:\JUEGOS\modpack ÑANDÚ '; Names = @('Modpack Ñandú ✓'); Ids = @('e1f2a3b4c5d6e7f8') }
        @{ Case = 'a blank gameDir as the official root'; Folder = '%APPDATA%\.minecraft'; Names = @(''); Ids = @('7d1f0b7c3e2a4f5b') }
        @{ Case = 'nothing for a relative folder'; Folder = '.minecraft-mundos'; Names = @(); Ids = @() }
        @{ Case = 'nothing for a blank text'; Folder = '  '; Names = @(); Ids = @() }
    ) {
        $matches = @(Get-NIVRAProfilesForDirectory $Folder)
        @($matches | ForEach-Object { $_.Name }) | Should -Be $Names
        @($matches | ForEach-Object { $_.Id }) | Should -Be $Ids
        foreach ($match in $matches) {
            $match.File | Should -Be $script:Classic
            $match.PSObject.Properties.Name | Should -Be @('Name', 'Version', 'File', 'Id')
        }
    }

    It 'passes over a file it cannot read and reads the other one' -ForEach @(
        @{ Fixture = 'roto.json' }
        @{ Fixture = 'sin_perfiles.json' }
    ) {
        Set-LauncherFile $script:Store $Fixture
        @(Get-NIVRAProfilesForDirectory 'D:\Juegos\Modpack Ñandú').Count | Should -Be 1
        Get-NIVRAExistingProfile | Should -BeNullOrEmpty
    }

    It 'finds the first profile named NIVRA Minecraft in any letter case, whatever its id' {
        Write-NivraProfileFile $script:Store '%APPDATA%\nivra' 'fabric-loader-1-26.3'
        $existing = Get-NIVRAExistingProfile
        $existing.File | Should -Be $script:Store
        $existing.Id | Should -Be 'otro-id'
        $existing.Version | Should -Be 'fabric-loader-1-26.3'
        $existing.Directory | Should -Be ($env:APPDATA + '\nivra')
    }
}

Describe 'Test-NIVRAGameDirectory' {
    BeforeAll {
        Reset-LauncherWorld
        Set-LauncherFile $script:Classic 'launcher_profiles.json'
        Write-NivraProfileFile $script:Store 'D:\Juegos\NIVRA' 'x'
        $env:USERPROFILE = Join-Path $TestDrive 'usuario'
    }

    It 'refuses <Case>' -ForEach @(
        @{ Case = 'a blank text'; Folder = ' '; Message = 'Indica una carpeta para el perfil de juego NIVRA.' }
        @{ Case = 'a relative folder'; Folder = 'juegos\mipack'; Message = 'La carpeta NIVRA tiene que ser una ruta absoluta.' }
        @{ Case = 'a folder relative to a drive'; Folder = 'D:juegos'; Message = 'La carpeta NIVRA tiene que ser una ruta absoluta.' }
        @{ Case = 'a drive root'; Folder = 'D:\'; Message = 'No se puede usar la raiz de un disco como carpeta NIVRA.' }
        @{ Case = 'the official root'; Folder = '%APPDATA%\.MINECRAFT\'; Message = 'Elegí una carpeta separada de .minecraft para no mezclar mods ni mundos.' }
        @{ Case = 'a folder below the official root'; Folder = '%APPDATA%\.minecraft\nivra'; Message = 'La carpeta NIVRA debe estar FUERA de .minecraft, para mantener los datos separados.' }
        @{ Case = 'a folder of another profile'; Folder = '%APPDATA%\.minecraft-mundos'; Message = 'La carpeta seleccionada ya pertenece al perfil del launcher "Cañada de Señora". Elegí otra.' }
    ) {
        { Test-NIVRAGameDirectory $Folder } | Should -Throw -ExpectedMessage ([WildcardPattern]::Escape($Message))
    }

    It 'accepts <Case>' -ForEach @(
        @{ Case = 'the default folder'; Folder = '%APPDATA%\.minecraft-nivra\'; Expected = 'APPDATA:.minecraft-nivra' }
        @{ Case = 'a folder beside the root whose name begins like it'; Folder = '%APPDATA%\.minecraft2'; Expected = 'APPDATA:.minecraft2' }
        @{ Case = 'an expanded %USERPROFILE%'; Folder = '  %USERPROFILE%\MiJuego  '; Expected = 'USERPROFILE:MiJuego' }
        @{ Case = 'a folder used only by the NIVRA profile'; Folder = 'd:\juegos\nivra\'; Expected = 'd:\juegos\nivra' }
    ) {
        $expected = $Expected
        if ($Expected -match '^(APPDATA|USERPROFILE):(.*)$') { $expected = Join-Path ([Environment]::GetEnvironmentVariable($Matches[1])) $Matches[2] }
        Test-NIVRAGameDirectory $Folder | Should -BeExactly $expected
    }
}

Describe 'Add-NIVRAOfficialProfile' {
    BeforeEach {
        Reset-LauncherWorld
        Mock Get-NIVRAProfileTime { return $script:Clock }
        $script:Folder = Join-Path $env:APPDATA '.minecraft-nivra'
    }

    It 'adds the profile to <Fixture> (<Form>) and changes nothing else' -ForEach @(
        @{ Fixture = 'launcher_profiles.json'; Form = 'LF' }
        @{ Fixture = 'launcher_profiles.json'; Form = 'CRLF' }
        @{ Fixture = 'launcher_profiles.json'; Form = 'CRLF BOM' }
        @{ Fixture = 'launcher_profiles_una_linea.json'; Form = 'tal cual' }
        @{ Fixture = 'perfiles_vacios.json'; Form = 'tal cual' }
    ) {
        Set-LauncherFile $script:Classic $Fixture $Form
        $before = [System.IO.File]::ReadAllBytes($script:Classic)
        $original = Read-NIVRAJsonDocument $script:Classic
        $backup = $script:Classic + '.NIVRA.20250309_140507_123.bak'

        $result = Add-NIVRAOfficialProfile '%APPDATA%\.minecraft-nivra' 'fabric-loader-0.16.10-26.3'

        $result | Should -BeExactly ('Perfil NIVRA Minecraft creado. Respaldo: ' + $backup)
        Get-FileCode $backup | Should -Be ([Convert]::ToBase64String($before))
        Get-Leftovers | Should -HaveCount 0
        $after = Read-NIVRAJsonDocument $script:Classic
        $after.Bom | Should -Be $original.Bom
        # The old text is still there, character for character, around one insertion.
        $prefix = 0
        while ($prefix -lt $original.Text.Length -and $original.Text[$prefix] -eq $after.Text[$prefix]) { $prefix++ }
        $inserted = $after.Text.Substring($prefix, $after.Text.Length - $original.Text.Length)
        ($after.Text.Substring(0, $prefix) + $after.Text.Substring($prefix + $inserted.Length)) | Should -BeExactly $original.Text
        if ($Form -match 'CRLF') { $inserted.Replace("`r`n", '').IndexOf([char]"`n") | Should -Be -1 }
        if ($Fixture -match 'una_linea') { $after.Text.IndexOf([char]"`n") | Should -Be -1 }

        $added = (Get-NIVRAProfilesNode $after.Root).Members | Select-Object -Last 1
        $added.Key | Should -BeExactly 'NIVRA-Minecraft'
        @($added.Node.Members | ForEach-Object { $_.Key }) | Should -Be @('name', 'type', 'created', 'lastUsed', 'lastVersionId', 'gameDir', 'icon')
        @($added.Node.Members | ForEach-Object { $_.Node.Value }) | Should -Be @('NIVRA Minecraft', 'custom', $script:Clock.ToUniversalTime().ToString("yyyy-MM-dd'T'HH:mm:ss.fff'Z'"),
            $script:Clock.ToUniversalTime().ToString("yyyy-MM-dd'T'HH:mm:ss.fff'Z'"), 'fabric-loader-0.16.10-26.3', $script:Folder, 'Furnace')
        Compare-NIVRAJsonNode $original.Root $after.Root @($added) | Should -BeTrue
        # The platform's own reader agrees.
        (ConvertFrom-Json ([System.IO.File]::ReadAllText($script:Classic))).profiles.'NIVRA-Minecraft'.gameDir | Should -BeExactly $script:Folder
        foreach ($secret in $script:Secrets) { $result | Should -Not -Match $secret }
    }

    It 'changes only the Store file when both exist, and a second addition changes nothing' {
        Set-LauncherFile $script:Classic 'launcher_profiles.json'
        Set-LauncherFile $script:Store 'launcher_profiles_una_linea.json'
        $classic = Get-FileCode $script:Classic
        $result = Add-NIVRAOfficialProfile $script:Folder 'fabric-loader-0.16.10-26.3'
        $result | Should -BeLike ('Perfil NIVRA Minecraft creado. Respaldo: ' + $script:Store + '.NIVRA.*.bak')
        Get-FileCode $script:Classic | Should -Be $classic
        Get-Backups $script:Classic | Should -HaveCount 0
        $store = Get-FileCode $script:Store

        Add-NIVRAOfficialProfile ($script:Folder.ToUpperInvariant() + '\') 'FABRIC-loader-0.16.10-26.3' |
            Should -BeExactly 'El perfil NIVRA Minecraft ya estaba creado correctamente. Sin cambios en el launcher.'
        Get-FileCode $script:Store | Should -Be $store
        Get-Backups $script:Store | Should -HaveCount 1
        Get-Leftovers | Should -HaveCount 0
    }

    It 'refuses <Case> and leaves the file as it was' -ForEach @(
        @{ Case = 'a file without a profiles object'; Fixture = 'sin_perfiles.json'; Message = 'El archivo de perfiles no tiene un objeto profiles valido: <file>' }
        @{ Case = 'a file that is no JSON'; Fixture = 'roto.json'; Message = 'JSON no valido cerca del caracter *' }
        @{ Case = 'our id taken in another letter case'; Fixture = 'id_en_otra_letra.json'; Message = 'Ya existe un perfil con el ID NIVRA-Minecraft. No se modificara.' }
        @{ Case = 'a NIVRA profile with another folder'; Nivra = @('D:\Otra', 'fabric-loader-0.16.10-26.3'); Message = 'Ya existe un perfil NIVRA Minecraft con otros ajustes en <file>. No se reemplazara. Usa su carpeta o revisalo manualmente.' }
        @{ Case = 'a NIVRA profile with another version'; Nivra = @('%APPDATA%\.minecraft-nivra', 'fabric-loader-0.16.9-26.3'); Message = 'Ya existe un perfil NIVRA Minecraft con otros ajustes en <file>. No se reemplazara. Usa su carpeta o revisalo manualmente.' }
        @{ Case = 'a folder below the official root'; Fixture = 'launcher_profiles.json'; Folder = '%APPDATA%\.minecraft\mods'; Message = 'La carpeta NIVRA debe estar FUERA de .minecraft, para mantener los datos separados.' }
    ) {
        if ($Nivra) { Write-NivraProfileFile $script:Classic $Nivra[0] $Nivra[1] } else { Set-LauncherFile $script:Classic $Fixture 'CRLF' }
        $before = Get-FileCode $script:Classic
        $requested = $script:Folder
        if ($Folder) { $requested = $Folder }
        $pattern = $Message.Replace('<file>', [WildcardPattern]::Escape($script:Classic))
        if ($Message -notmatch '\*') { $pattern = [WildcardPattern]::Escape($Message).Replace('<file>', [WildcardPattern]::Escape($script:Classic)) }
        { Add-NIVRAOfficialProfile $requested 'fabric-loader-0.16.10-26.3' } | Should -Throw -ExpectedMessage $pattern
        Get-FileCode $script:Classic | Should -Be $before
        Get-Backups $script:Classic | Should -HaveCount 0
        Get-Leftovers | Should -HaveCount 0
    }

    It 'refuses when the launcher has written no profile file yet' {
        { Add-NIVRAOfficialProfile $script:Folder 'fabric-loader-0.16.10-26.3' } |
            Should -Throw -ExpectedMessage 'El launcher no creó aún sus perfiles. Abrilo una vez, cerralo y volvé a intentar.'
        @(Get-ChildItem -LiteralPath $script:Official) | Should -HaveCount 0
    }

    It 'leaves the file the launcher changed while the profile was being added' {
        Set-LauncherFile $script:Classic 'launcher_profiles.json'
        Mock Get-NIVRAProfileTime {
            [System.IO.File]::AppendAllText($script:Classic, ' ')
            return $script:Clock
        }
        $changed = [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($script:Classic) + [byte[]](0x20))
        { Add-NIVRAOfficialProfile $script:Folder 'fabric-loader-0.16.10-26.3' } |
            Should -Throw -ExpectedMessage 'El launcher cambio sus perfiles mientras se agregaba el perfil NIVRA. Cierra Minecraft Launcher y volve a intentar.'
        Get-FileCode $script:Classic | Should -Be $changed
        Get-Backups $script:Classic | Should -HaveCount 0
        Get-Leftovers | Should -HaveCount 0
    }

    It 'never writes the launcher secrets where the updater logs' {
        Set-LauncherFile $script:Classic 'launcher_profiles.json'
        [void](Add-NIVRAOfficialProfile $script:Folder 'fabric-loader-0.16.10-26.3')
        { Add-NIVRAOfficialProfile 'D:\Otra' 'fabric-loader-0.16.10-26.3' } | Should -Throw
        foreach ($file in @(Get-ChildItem -LiteralPath $script:updaterData -Recurse -File)) {
            foreach ($secret in $script:Secrets) { [System.IO.File]::ReadAllText($file.FullName) | Should -Not -Match $secret }
        }
    }
}

Describe 'Complete-NIVRAGamePreparation' {
    BeforeEach {
        Reset-LauncherWorld
        Mock Get-NIVRAProfileTime { return $script:Clock }
        Mock Test-NIVRAOfficialLauncherRunning { return $false }
        Mock Detect-MinecraftProcess { return $false }
        Mock Install-NIVRAFabricClient {
            $id = Get-NIVRATargetVersion $MinecraftVersion $LoaderVersion
            $folder = Join-Path (Join-Path $script:Official 'versions') $id
            [void][System.IO.Directory]::CreateDirectory($folder)
            [System.IO.File]::WriteAllText((Join-Path $folder ($id + '.json')), '{}')
        }
        Set-LauncherFile $script:Classic 'launcher_profiles.json' 'CRLF'
        $script:Folder = Join-Path $env:APPDATA '.minecraft-nivra'
    }

    It 'stops before anything when <Case> runs' -ForEach @(
        @{ Case = 'the launcher'; Launcher = $true; Game = $false }
        @{ Case = 'the game'; Launcher = $false; Game = $true }
    ) {
        $launcher = $Launcher; $game = $Game
        Mock Test-NIVRAOfficialLauncherRunning { return $launcher }
        Mock Detect-MinecraftProcess { return $game }
        $before = Get-FileCode $script:Classic
        { Complete-NIVRAGamePreparation $script:Folder '26.3' '0.16.10' '' } |
            Should -Throw -ExpectedMessage 'Cierra primero Minecraft Launcher y Minecraft antes de preparar el perfil. Asi no se pisan los cambios del launcher.'
        Should -Invoke Install-NIVRAFabricClient -Times 0
        Get-FileCode $script:Classic | Should -Be $before
        [System.IO.Directory]::Exists($script:Folder) | Should -BeFalse
    }

    It 'adds no profile after a failed Fabric installation' {
        Mock Install-NIVRAFabricClient { throw 'Fabric Installer devolvio el codigo 1' }
        $before = Get-FileCode $script:Classic
        { Complete-NIVRAGamePreparation $script:Folder '26.3' '0.16.10' '/java' } | Should -Throw -ExpectedMessage 'Fabric Installer devolvio el codigo 1'
        Get-FileCode $script:Classic | Should -Be $before
        Get-Backups $script:Classic | Should -HaveCount 0
    }

    It 'installs Fabric, creates the folder and adds the profile once; a second preparation changes nothing' {
        $result = Complete-NIVRAGamePreparation '%APPDATA%\.minecraft-nivra' '26.3' '0.16.10' '/java'
        $result | Should -BeLike 'Perfil NIVRA Minecraft creado. Respaldo: *'
        Should -Invoke Install-NIVRAFabricClient -Times 1 -ParameterFilter { $MinecraftVersion -eq '26.3' -and $LoaderVersion -eq '0.16.10' -and $JavaPath -eq '/java' }
        [System.IO.Directory]::Exists($script:Folder) | Should -BeTrue
        Get-NIVRAExistingProfile | Should -Not -BeNullOrEmpty
        $after = Get-FileCode $script:Classic

        Complete-NIVRAGamePreparation $script:Folder '26.3' '0.16.10' '' |
            Should -BeExactly 'El perfil NIVRA Minecraft ya estaba creado correctamente. Sin cambios en el launcher.'
        Should -Invoke Install-NIVRAFabricClient -Times 1
        Get-FileCode $script:Classic | Should -Be $after
        Get-Backups $script:Classic | Should -HaveCount 1
    }
}
