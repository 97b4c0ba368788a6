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

    It 'never matches a profile whose folder is not rooted: <GameDir>' -ForEach @(
        @{ GameDir = 'mundos'; Requested = 'CWD:mundos' }
        @{ GameDir = '.\mundos'; Requested = 'CWD:mundos' }
        @{ GameDir = '%NIVRA_TEST_RELATIVO%\mundos'; Requested = 'CWD:relativo\mundos' }
        @{ GameDir = 'D:mundos'; Requested = 'D:\mundos' }
    ) {
        # Resolved against this process's working folder, each would name
        # the requested one.
        $env:NIVRA_TEST_RELATIVO = 'relativo'
        $requested = $Requested
        if ($Requested -match '^CWD:(.*)$') { $requested = [System.IO.Path]::Combine([System.IO.Directory]::GetCurrentDirectory(), $Matches[1].Replace('\', [string][System.IO.Path]::DirectorySeparatorChar)) }
        [System.IO.File]::WriteAllText($script:Store, ('{"profiles":{"rel":{"name":"Relativo","gameDir":' + (ConvertTo-NIVRAJsonStringLiteral $GameDir) + ',"lastVersionId":"26.3"}}}'))
        @(Get-NIVRAProfilesForDirectory $requested | Where-Object { $_.Id -eq 'rel' }) | Should -HaveCount 0
        Remove-Item -Path 'env:NIVRA_TEST_RELATIVO'
    }

    It 'matches the profiles of a real launcher file by their rooted folders' {
        [System.IO.File]::WriteAllText($script:Classic, [System.IO.File]::ReadAllText((Join-Path (Join-Path (Join-Path (Get-NIVRATestRealFixtures) 'corpus') 'launcher') '01-Andres2204__Rustacean-launcher__launcher_profiles.json')))
        @(Get-NIVRAProfilesForDirectory 'd:\minecraft\MODPACKS\forge\' | ForEach-Object { $_.Name }) | Should -Be @('Forge Modded')
        @(Get-NIVRAProfilesForDirectory 'D:\Minecraft\modpacks' | ForEach-Object { $_.Name }) | Should -HaveCount 0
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

    It 'takes no NIVRA profile with a relative folder for the requested one' {
        $relative = 'nivra-relativo'
        $requested = [System.IO.Path]::Combine([System.IO.Directory]::GetCurrentDirectory(), $relative)
        Write-NivraProfileFile $script:Store $relative 'fabric-loader-0.16.10-26.3'
        $before = Get-FileCode $script:Store
        { Add-NIVRAOfficialProfile $requested 'fabric-loader-0.16.10-26.3' } |
            Should -Throw -ExpectedMessage ('Ya existe un perfil NIVRA Minecraft con otros ajustes en ' + $script:Store + '.*')
        Get-FileCode $script:Store | Should -Be $before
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

Describe 'Get-NIVRAJavaForInstaller' {
    BeforeEach {
        Reset-LauncherWorld
        $script:SavedPath = $env:PATH
        $script:SavedJavaHome = $env:JAVA_HOME
        $env:JAVA_HOME = ''
        $env:ProgramFiles = Join-Path $TestDrive ('pf-' + [guid]::NewGuid().ToString('N'))
        # A PATH without any java.exe, unless a case adds one.
        $env:PATH = '/usr/bin:/bin'
        function New-Java { param([string]$Path) [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path)); [System.IO.File]::WriteAllText($Path, ''); return $Path }
    }
    AfterEach {
        $env:PATH = $script:SavedPath
        $env:JAVA_HOME = $script:SavedJavaHome
    }

    It 'takes <Case>' -ForEach @(
        @{ Case = 'the runtime that sorts last in the classic launcher folder'; Expected = 'APPDATA:.minecraft/runtime/java-runtime-Delta/linux/java-runtime-delta/bin/java.exe'
            Layout = @('APPDATA:.minecraft/runtime/java-runtime-alpha/bin/java.exe', 'APPDATA:.minecraft/runtime/java-runtime-Delta/linux/java-runtime-delta/bin/java.exe',
                'APPDATA:.minecraft/runtime/java-runtime-beta/bin/java.exe', 'APPDATA:.minecraft/runtime/zz/java.exe', 'LOCALAPPDATA:.minecraft/runtime/zzz/bin/java.exe') }
        @{ Case = 'the Store runtime when the classic root has no candidate'; Expected = 'LOCALAPPDATA:Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe/LocalCache/Local/runtime/r/bin/java.exe'
            Layout = @('APPDATA:.minecraft/runtime/vacio/bin/javaw.exe', 'LOCALAPPDATA:Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe/LocalCache/Local/runtime/r/bin/java.exe',
                'ProgramFiles:Minecraft Launcher/runtime/z/bin/java.exe') }
        @{ Case = 'the Xbox app runtime after the others'; Expected = 'ProgramFiles:Minecraft Launcher/runtime/j/bin/java.exe'
            Layout = @('ProgramFiles:Minecraft Launcher/runtime/j/bin/java.exe', 'JAVA_HOME:bin/java.exe') }
        @{ Case = 'JAVA_HOME without a launcher runtime'; Expected = 'JAVA_HOME:bin/java.exe'; Layout = @('JAVA_HOME:bin/java.exe', 'PATH:java.exe') }
        @{ Case = 'the search path last'; Expected = 'PATH:java.exe'; Layout = @('PATH:java.exe') }
        @{ Case = 'nothing at all'; Expected = ''; Layout = @() }
    ) {
        $env:JAVA_HOME = Join-Path $TestDrive ('jdk-' + [guid]::NewGuid().ToString('N'))
        $pathFolder = Join-Path $TestDrive ('path-' + [guid]::NewGuid().ToString('N'))
        $resolve = {
            param([string]$Spec)
            $name, $rest = $Spec.Split(':', 2)
            if ($name -eq 'PATH') { $base = $pathFolder } else { $base = [Environment]::GetEnvironmentVariable($name) }
            return [System.IO.Path]::Combine([string[]](@($base) + $rest.Split('/')))
        }
        foreach ($spec in $Layout) {
            $file = New-Java (& $resolve $spec)
            if ($spec -like 'PATH:*') { & chmod +x $file; $env:PATH = $pathFolder + ':' + $env:PATH }
        }
        $want = ''
        if ($Expected) { $want = & $resolve $Expected }
        Get-NIVRAJavaForInstaller | Should -BeExactly $want
    }
}

Describe 'The installer address and the list entry' {
    It 'reads <Address> as <Accepted>' -ForEach @(
        @{ Address = 'https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'; Accepted = $true }
        @{ Address = 'HTTPS://MAVEN.FABRICMC.NET/net/fabricmc/FABRIC-INSTALLER/1.1.0-beta.2/fabric-installer-1.1.0-beta.2.JAR'; Accepted = $true }
        @{ Address = 'http://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net.example/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net@example.org/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net:8443/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://mavenXfabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://example.org/maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/otro.jar'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar?x=1'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar.exe'; Accepted = $false }
        @{ Address = "https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar`n"; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0/3/fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net/net/fabricmc/fabric-installer//fabric-installer-1.0.3.jar'; Accepted = $false }
        @{ Address = 'https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1_0.jar'; Accepted = $false }
    ) {
        Test-NIVRAFabricInstallerAddress $Address | Should -Be $Accepted
    }

    It 'picks from <Case>' -ForEach @(
        @{ Case = 'a list whose first stable entries are unusable'; Expected = '1.0.1'
            List = '[{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.1.0/fabric-installer-1.1.0.jar","version":"1.1.0","stable":false},' +
                '{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.9/fabric-installer-1.0.9.jar","version":"1.0.9","stable":"true"},' +
                '{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.8/fabric-installer-1.0.8.jar","version":"1.0\\8","stable":true},' +
                '{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.7/fabric-installer-1.0.7.jar","version":"1.0/7","stable":true},' +
                '{"version":"1.0.6","stable":true},' +
                '{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.1/fabric-installer-1.0.1.jar","version":"1.0.1","stable":true},' +
                '{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.0/fabric-installer-1.0.0.jar","version":"1.0.0","stable":true}]' }
        @{ Case = 'a list of one entry'; Expected = '1.0.3'; List = '[{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar","version":"1.0.3","stable":true}]' }
        @{ Case = 'an object instead of a list'; Expected = $null; List = '{"url":"https://maven.fabricmc.net/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar","version":"1.0.3","stable":true}' }
        @{ Case = 'an empty list'; Expected = $null; List = '[]' }
        @{ Case = 'text that is no JSON'; Expected = $null; List = '<html>Mantenimiento</html>' }
    ) {
        $entry = Select-NIVRAFabricInstaller $List
        if ($null -eq $Expected) { $entry | Should -BeNullOrEmpty } else { $entry.Version | Should -Be $Expected }
    }
}

Describe 'Install-NIVRAFabricClient against a loopback Fabric service' {
    BeforeAll {
        $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
        $testing = Join-Path (Join-Path $script:RepoRoot 'tools') 'testing'
        if (-not (Get-Command -Name 'javac' -CommandType Application -ErrorAction SilentlyContinue)) { throw 'Faltan javac y jar (OpenJDK) para construir el instalador de prueba.' }

        # Fabric's installer as far as we use it: its client command line, a
        # version marker under -dir, and the exit code the case asks for.
        $source = Join-Path $TestDrive 'jar-src'
        [void][System.IO.Directory]::CreateDirectory($source)
        [System.IO.File]::WriteAllText((Join-Path $source 'Instalador.java'), @'
import java.nio.file.*;
public class Instalador {
    public static void main(String[] a) throws Exception {
        if (a.length != 8 || !a[0].equals("client") || !a[1].equals("-dir") || !a[3].equals("-mcversion")
                || !a[5].equals("-loader") || !a[7].equals("-noprofile")) {
            System.exit(64);
        }
        Path dir = Paths.get(a[2]);
        Files.write(dir.resolve("nivra-installer-args.txt"), String.join("\n", a).getBytes("UTF-8"));
        if (System.getenv("NIVRA_TEST_INSTALLER_NO_MARKER") == null) {
            String id = "fabric-loader-" + a[6] + "-" + a[4];
            Path version = dir.resolve("versions").resolve(id);
            Files.createDirectories(version);
            Files.write(version.resolve(id + ".json"), ("{\"id\":\"" + id + "\"}").getBytes("UTF-8"));
        }
        System.out.println("Loading Fabric Installer: 1.0.3");
        String noise = System.getenv("NIVRA_TEST_INSTALLER_NOISE");
        for (int i = 1; noise != null && !noise.isEmpty() && i <= Integer.parseInt(noise); i++) System.out.println("Downloading library " + i + " of " + noise);
        String code = System.getenv("NIVRA_TEST_INSTALLER_EXIT");
        if (code != null && !code.isEmpty() && !code.equals("0")) {
            // As a Java program that fails says it: the exception, its frames.
            System.err.println("Exception in thread \"main\" java.io.IOException: No queda espacio en el disco");
            System.err.println("\tat net.fabricmc.installer.client.ClientInstaller.install(ClientInstaller.java:58)");
            System.err.println("\t... 3 more");
        }
        System.exit(code == null || code.isEmpty() ? 0 : Integer.parseInt(code));
    }
}
'@)
        [System.IO.File]::WriteAllText((Join-Path $source 'leeme.txt'), 'instalador de prueba')
        & javac -d $source (Join-Path $source 'Instalador.java')
        if ($LASTEXITCODE -ne 0) { throw 'javac fallo' }
        $script:InstallerJar = Join-Path $TestDrive 'instalador.jar'
        & jar --create --file $script:InstallerJar --main-class Instalador -C $source Instalador.class -C $source leeme.txt
        if ($LASTEXITCODE -ne 0) { throw 'jar fallo' }

        $script:WebCa = Join-Path $TestDrive 'ca'
        & bash (Join-Path $testing 'make_test_ca.sh') $script:WebCa | Out-Null
        $script:WebRoot = Join-Path $TestDrive 'web'
        $script:WebLog = Join-Path $TestDrive 'web.jsonl'
        [void][System.IO.Directory]::CreateDirectory($script:WebRoot)
        . (Join-Path $testing 'TestServer.ps1')
        # Canned answers (the redirects) are read at each request: written
        # once the port is known.
        $answers = Join-Path $TestDrive 'respuestas.json'
        [System.IO.File]::WriteAllText($answers, '{}')
        $started = Start-NIVRATestHttpsServer -Root $script:WebRoot -Ca $script:WebCa -Log $script:WebLog -Answers $answers -Stall '/lento/' -StallSeconds 8
        $script:WebServer = $started.Process
        $port = [string]$started.Port
        $maven = '127.0.0.1:' + $port
        $base = 'https://' + $maven

        function Add-WebFile { param([string]$Relative, [byte[]]$Bytes) $path = [System.IO.Path]::Combine([string[]](@($script:WebRoot) + $Relative.Split('/'))); [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path)); [System.IO.File]::WriteAllBytes($path, $Bytes) }
        function Get-Address { param([string]$Version, [string]$Prefix = $base) return ($Prefix + '/net/fabricmc/fabric-installer/' + $Version + '/fabric-installer-' + $Version + '.jar') }
        function New-Entry { param([string]$Url, [string]$Version, $Stable = $true) return ('{"url":' + (ConvertTo-NIVRAJsonStringLiteral $Url) + ',"version":' + (ConvertTo-NIVRAJsonStringLiteral $Version) + ',"stable":' + ([string]$Stable).ToLowerInvariant() + '}') }
        function Add-List { param([string]$Name, [string]$Text) Add-WebFile ($Name + '/v2/versions/installer') ((New-Object System.Text.UTF8Encoding $false).GetBytes($Text)) }
        function Get-Utf8 { param([string]$Text) return (New-Object System.Text.UTF8Encoding $false).GetBytes($Text) }

        # Fabric's Maven beside each artifact, as Gradle publishes it: the
        # hexadecimal digest alone in the file's name plus .md5, .sha1,
        # .sha256 and .sha512; artifacts published before Gradle 6 have only
        # the first two. Of: the bytes the digests are of, where they are not
        # what is served (an artifact changed after it was published).
        function Add-MavenFile {
            param([string]$Relative, [byte[]]$Bytes, [string[]]$Sums = @('md5', 'sha1', 'sha256', 'sha512'), [byte[]]$Of = $Bytes)
            if ($null -ne $Bytes) { Add-WebFile $Relative $Bytes }
            foreach ($sum in $Sums) {
                $algorithm = switch ($sum) {
                    'md5' { [System.Security.Cryptography.MD5]::Create() }
                    'sha1' { [System.Security.Cryptography.SHA1]::Create() }
                    'sha256' { [System.Security.Cryptography.SHA256]::Create() }
                    'sha512' { [System.Security.Cryptography.SHA512]::Create() }
                }
                Add-WebFile ($Relative + '.' + $sum) (Get-Utf8 ([System.BitConverter]::ToString($algorithm.ComputeHash($Of)) -replace '-', '').ToLowerInvariant())
                $algorithm.Dispose()
            }
        }
        function Get-JarPath { param([string]$Version) return ('net/fabricmc/fabric-installer/' + $Version + '/fabric-installer-' + $Version + '.jar') }

        $installerBytes = [System.IO.File]::ReadAllBytes($script:InstallerJar)
        # The same installer with one entry more: it runs as well, and is not
        # what Fabric published.
        $script:AlteredJar = Join-Path $TestDrive 'alterado.jar'
        Copy-Item -LiteralPath $script:InstallerJar -Destination $script:AlteredJar
        $zip = [System.IO.Compression.ZipFile]::Open($script:AlteredJar, [System.IO.Compression.ZipArchiveMode]::Update)
        $writer = New-Object System.IO.StreamWriter($zip.CreateEntry('otra-cosa.txt').Open()); $writer.Write('no publicado'); $writer.Dispose()
        $zip.Dispose()
        $alteredBytes = [System.IO.File]::ReadAllBytes($script:AlteredJar)

        Add-MavenFile (Get-JarPath '1.0.3') $installerBytes
        Add-MavenFile (Get-JarPath '9.0.0') (Get-Utf8 'esto no es un zip')
        $two = Join-Path $TestDrive 'dos.zip'
        $stream = [System.IO.File]::Create($two)
        $zip = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
        foreach ($name in @('META-INF/MANIFEST.MF', 'Instalador.class')) { $writer = New-Object System.IO.StreamWriter($zip.CreateEntry($name).Open()); $writer.Write('x'); $writer.Dispose() }
        $zip.Dispose(); $stream.Dispose()
        Add-MavenFile (Get-JarPath '8.0.0') ([System.IO.File]::ReadAllBytes($two))
        # Cached in the tools folder, never fetched.
        Add-MavenFile (Get-JarPath '7.0.0') $null -Of $installerBytes
        Add-MavenFile (Get-JarPath '6.0.0') $alteredBytes -Of $installerBytes
        Add-MavenFile (Get-JarPath '5.0.0') $installerBytes
        Add-MavenFile (Get-JarPath '4.0.0') $installerBytes -Sums @('md5', 'sha1')
        Add-WebFile (Get-JarPath '3.0.0') $installerBytes
        Add-MavenFile (Get-JarPath '3.1.0') $installerBytes -Sums @('sha1')
        Add-WebFile ((Get-JarPath '3.1.0') + '.sha256') (Get-Utf8 '<html>Not Found</html>')
        Add-MavenFile (Get-JarPath '2.0.0') $installerBytes
        Add-MavenFile (Get-JarPath '2.1.0') $installerBytes
        Add-WebFile 'otro/fabric-installer-2.1.0.jar' $alteredBytes
        $redirect = @{ status = 302; text = ''; type = 'text/html' }
        [System.IO.File]::WriteAllText($answers, (ConvertTo-Json -Depth 4 -InputObject @{
                    'GET /lista-http/v2/versions/installer' = $redirect + @{ headers = @{ Location = ('http://' + $maven + '/bueno/v2/versions/installer') } }
                    ('GET /' + (Get-JarPath '2.0.0')) = $redirect + @{ headers = @{ Location = ('http://' + $maven + '/' + (Get-JarPath '1.0.3')) } }
                    ('GET /' + (Get-JarPath '2.1.0')) = $redirect + @{ headers = @{ Location = ($base + '/otro/fabric-installer-2.1.0.jar') } } }))

        $good = New-Entry (Get-Address '1.0.3') '1.0.3'
        Add-List 'bueno' ('[' + (New-Entry (Get-Address '1.1.0-beta') '1.1.0-beta' $false) + ',' + $good + ']')
        Add-List 'hostil' ('[' + ((@(
                        (New-Entry (Get-Address '1.0.3' 'https://fuera.example') '1.0.3'),
                        (New-Entry (Get-Address '1.0.3' ('http://' + $maven)) '1.0.3'),
                        (New-Entry (Get-Address '1.0.3') '1.0/3'),
                        (New-Entry ($base + '/net/fabricmc/fabric-installer/1.0.3/instalador.jar') '1.0.3'),
                        $good)) -join ',') + ']')
        Add-List 'ninguno' ('[' + (New-Entry (Get-Address '1.0.3' 'https://fuera.example') '1.0.3') + ',' + (New-Entry (Get-Address '1.0.3') '1.0.3' $false) + ']')
        Add-List 'enorme' ('[' + ((1..16000 | ForEach-Object { New-Entry (Get-Address '0.0.1') '0.0.1' $false }) -join ',') + ',' + $good + ']')
        Add-List 'nojson' '<html>Mantenimiento</html>'
        Add-List 'nozip' ('[' + (New-Entry (Get-Address '9.0.0') '9.0.0') + ']')
        Add-List 'dos' ('[' + (New-Entry (Get-Address '8.0.0') '8.0.0') + ']')
        Add-List 'cache' ('[' + (New-Entry (Get-Address '7.0.0') '7.0.0') + ']')
        Add-List 'lento' ('[' + $good + ']')
        foreach ($pair in @(@('alterado', '6.0.0'), @('cache-alterada', '5.0.0'), @('sha1', '4.0.0'), @('sinsuma', '3.0.0'), @('sumarota', '3.1.0'),
                @('jar-http', '2.0.0'), @('jar-https', '2.1.0'))) { Add-List $pair[0] ('[' + (New-Entry (Get-Address $pair[1]) $pair[1]) + ']') }

        # Each case: a world of its own (APPDATA with the official root and a
        # launcher runtime whose java is this host's, LOCALAPPDATA), the list
        # it is served and how the installer ends.
        $cases = @(
            @{ Name = 'bueno'; List = 'bueno' }
            @{ Name = 'hostil'; List = 'hostil' }
            @{ Name = 'ninguno'; List = 'ninguno' }
            @{ Name = 'enorme'; List = 'enorme' }
            @{ Name = 'nojson'; List = 'nojson' }
            @{ Name = 'nozip'; List = 'nozip' }
            @{ Name = 'dos'; List = 'dos' }
            @{ Name = 'cache'; List = 'cache'; Cached = '7.0.0' }
            @{ Name = 'alterado'; List = 'alterado' }
            @{ Name = 'cache-alterada'; List = 'cache-alterada'; Cached = '5.0.0'; CachedFile = $script:AlteredJar }
            @{ Name = 'sha1'; List = 'sha1' }
            @{ Name = 'sinsuma'; List = 'sinsuma' }
            @{ Name = 'sumarota'; List = 'sumarota' }
            @{ Name = 'lista-http'; List = 'lista-http' }
            @{ Name = 'jar-http'; List = 'jar-http' }
            @{ Name = 'jar-https'; List = 'jar-https' }
            @{ Name = 'lento'; List = 'lento'; Timeout = 2 }
            @{ Name = 'http404'; List = 'no-existe' }
            @{ Name = 'codigo1'; List = 'bueno'; Exit = '1' }
            @{ Name = 'ruidoso'; List = 'bueno'; Exit = '3'; Noise = '500' }
            @{ Name = 'sinmarca'; List = 'bueno'; NoMarker = $true }
            @{ Name = 'preparar-falla'; List = 'bueno'; Exit = '1'; Prepare = $true }
            @{ Name = 'preparar'; List = 'bueno'; Prepare = $true }
        )
        $script:Worlds = @{}
        $wrapper = "#!/bin/sh`nexec " + (Get-Command -Name 'java' -CommandType Application | Select-Object -First 1).Source + ' "$@"' + "`n"
        foreach ($case in $cases) {
            $world = Join-Path $TestDrive ('mundo-' + $case.Name)
            $case.AppData = Join-Path $world 'roaming'
            $case.Local = Join-Path $world 'local'
            $case.Meta = $base + '/' + $case.List
            $case.Maven = $maven
            if (-not $case.Timeout) { $case.Timeout = 30 }
            $official = Join-Path $case.AppData '.minecraft'
            foreach ($runtime in @('java-runtime-alpha', 'java-runtime-delta')) {
                $bin = [System.IO.Path]::Combine($official, 'runtime', $runtime, 'linux', $runtime, 'bin')
                [void][System.IO.Directory]::CreateDirectory($bin)
                $script = $wrapper
                if ($runtime -eq 'java-runtime-alpha') { $script = "#!/bin/sh`nexit 99`n" }
                [System.IO.File]::WriteAllText((Join-Path $bin 'java.exe'), $script)
                & chmod +x (Join-Path $bin 'java.exe')
            }
            if ($case.Prepare) { Set-LauncherFile (Join-Path $official 'launcher_profiles.json') 'launcher_profiles.json' 'CRLF BOM' }
            if ($case.Cached) {
                $tools = [System.IO.Path]::Combine($case.Local, 'MinecraftNivra', 'Updater', 'Herramientas')
                [void][System.IO.Directory]::CreateDirectory($tools)
                $cached = $script:InstallerJar
                if ($case.CachedFile) { $cached = $case.CachedFile }
                Copy-Item -LiteralPath $cached -Destination (Join-Path $tools ('fabric-installer-' + $case.Cached + '.jar'))
            }
            $script:Worlds[$case.Name] = [pscustomobject]@{ Official = $official; Local = $case.Local; Tools = [System.IO.Path]::Combine($case.Local, 'MinecraftNivra', 'Updater', 'Herramientas')
                Profiles = (Join-Path $official 'launcher_profiles.json'); Before = (Get-FileCode (Join-Path $official 'launcher_profiles.json')) }
        }
        $casesFile = Join-Path $TestDrive 'casos.json'
        [System.IO.File]::WriteAllText($casesFile, (ConvertTo-Json -InputObject $cases -Depth 4))
        $resultsFile = Join-Path $TestDrive 'resultados.json'

        # .NET reads SSL_CERT_FILE when a process starts: the cases run in one
        # PowerShell of their own that trusts the test authority.
        $runner = Join-Path $TestDrive 'casos.ps1'
        [System.IO.File]::WriteAllText($runner, @'
param([string]$Main, [string]$Cases, [string]$Results)
. $Main
$collected = @()
foreach ($case in @(Get-Content -Raw -LiteralPath $Cases | ConvertFrom-Json)) {
    $env:APPDATA = $case.AppData
    $env:LOCALAPPDATA = $case.Local
    $env:NIVRA_TEST_INSTALLER_EXIT = [string]$case.Exit
    $env:NIVRA_TEST_INSTALLER_NOISE = [string]$case.Noise
    if ($case.NoMarker) { $env:NIVRA_TEST_INSTALLER_NO_MARKER = '1' } else { Remove-Item -Path 'env:NIVRA_TEST_INSTALLER_NO_MARKER' -ErrorAction Ignore }
    Initialize-NIVRAUpdaterData
    $script:NIVRAFabricMetaBase = $case.Meta
    $script:NIVRAFabricMavenHost = $case.Maven
    $script:NIVRAFabricTimeoutSeconds = $case.Timeout
    $java = ''
    $outcome = [pscustomobject]@{ Name = $case.Name; Result = ''; Error = ''; Java = ''; Seconds = 0 }
    $clock = [System.Diagnostics.Stopwatch]::StartNew()
    try {
        $java = Get-NIVRAJavaForInstaller
        $outcome.Java = $java
        if ($case.Prepare) {
            $outcome.Result = Complete-NIVRAGamePreparation (Join-Path $case.AppData '.minecraft-nivra') '26.3' '0.16.10' $java
        }
        else {
            Install-NIVRAFabricClient '26.3' '0.16.10' $java
            $outcome.Result = 'OK'
        }
    }
    catch {
        $outcome.Error = $_.Exception.Message
    }
    $outcome.Seconds = [int]$clock.Elapsed.TotalSeconds
    $collected += $outcome
}
[System.IO.File]::WriteAllText($Results, (ConvertTo-Json -InputObject $collected -Depth 3))
'@)
        $child = New-Object System.Diagnostics.ProcessStartInfo
        $child.FileName = (Get-Process -Id $PID).Path
        $prefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($child.FileName) -eq 'dotnet') { $prefix = @(Join-Path $PSHOME 'pwsh.dll') }
        foreach ($argument in $prefix + @('-NoProfile', '-File', $runner, (Get-NIVRATestMainScript), $casesFile, $resultsFile)) { $child.ArgumentList.Add($argument) }
        $child.UseShellExecute = $false
        $child.RedirectStandardOutput = $true
        $child.Environment['SSL_CERT_FILE'] = Join-Path $script:WebCa 'ca.pem'
        $process = [System.Diagnostics.Process]::Start($child)
        $script:ChildOutput = $process.StandardOutput.ReadToEnd()
        $process.WaitForExit()
        $script:Outcomes = @{}
        foreach ($outcome in @(Get-Content -Raw -LiteralPath $resultsFile | ConvertFrom-Json)) { $script:Outcomes[$outcome.Name] = $outcome }
        $script:Requests = @(Get-Content -LiteralPath $script:WebLog | ForEach-Object { $_ | ConvertFrom-Json })
        $script:Requested = @($script:Requests | ForEach-Object { $_.path })
    }
    AfterAll {
        if ($script:WebServer -and -not $script:WebServer.HasExited) {
            $script:WebServer.StandardInput.Close()
            if (-not $script:WebServer.WaitForExit(5000)) { $script:WebServer.Kill() }
        }
    }

    It 'installs with the launcher runtime that sorts last and the client command line: <Name>' -ForEach @(
        @{ Name = 'bueno'; Installer = '1.0.3' }
        @{ Name = 'hostil'; Installer = '1.0.3' }
        @{ Name = 'cache'; Installer = '7.0.0' }
        @{ Name = 'sha1'; Installer = '4.0.0' }
        @{ Name = 'cache-alterada'; Installer = '5.0.0' }
    ) {
        $outcome = $script:Outcomes[$Name]
        $world = $script:Worlds[$Name]
        $outcome.Error | Should -BeNullOrEmpty
        $outcome.Result | Should -Be 'OK'
        $outcome.Java | Should -BeLike '*java-runtime-delta*java.exe'
        [System.IO.File]::Exists([System.IO.Path]::Combine($world.Official, 'versions', 'fabric-loader-0.16.10-26.3', 'fabric-loader-0.16.10-26.3.json')) | Should -BeTrue
        [System.IO.File]::ReadAllText((Join-Path $world.Official 'nivra-installer-args.txt')) |
            Should -BeExactly (@('client', '-dir', $world.Official, '-mcversion', '26.3', '-loader', '0.16.10', '-noprofile') -join "`n")
        @(Get-ChildItem -LiteralPath $world.Tools | ForEach-Object { $_.Name }) | Should -Be @('fabric-installer-' + $Installer + '.jar')
    }

    It 'fetched only the acceptable installer and never the cached one' {
        $script:Requested | Should -Contain '/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar'
        $script:Requested | Should -Not -Contain '/net/fabricmc/fabric-installer/1.0.3/instalador.jar'
        $script:Requested | Should -Not -Contain '/net/fabricmc/fabric-installer/1.1.0-beta/fabric-installer-1.1.0-beta.jar'
        $script:Requested | Should -Not -Contain '/net/fabricmc/fabric-installer/7.0.0/fabric-installer-7.0.0.jar'
        @($script:Requested | Where-Object { $_ -eq '/bueno/v2/versions/installer' }).Count | Should -BeGreaterThan 0
    }

    It 'checks each installer against the SHA-256 published beside it, and against the SHA-1 only where there is none' {
        foreach ($version in @('1.0.3', '7.0.0', '5.0.0', '6.0.0')) {
            $script:Requested | Should -Contain ('/' + (Get-JarPath $version) + '.sha256')
            $script:Requested | Should -Not -Contain ('/' + (Get-JarPath $version) + '.sha1')
        }
        $script:Requested | Should -Contain ('/' + (Get-JarPath '4.0.0') + '.sha1')
        $script:Requested | Should -Not -Contain ('/' + (Get-JarPath '3.1.0') + '.sha1') -Because 'an unreadable SHA-256 is no absent one'
    }

    It 'fetches a cached installer that no longer has the published digest again, and runs only that' {
        $script:Requested | Should -Contain ('/' + (Get-JarPath '5.0.0'))
        $cached = Join-Path $script:Worlds['cache-alterada'].Tools 'fabric-installer-5.0.0.jar'
        (Get-FileHash -LiteralPath $cached -Algorithm SHA256).Hash | Should -Be (Get-FileHash -LiteralPath $script:InstallerJar -Algorithm SHA256).Hash
    }

    It 'runs nothing it could not check: <Name>' -ForEach @(
        @{ Name = 'alterado'; Message = 'Fabric Installer descargado no coincide con la suma SHA-256 que publica Fabric: https://127.0.0.1:*/net/fabricmc/fabric-installer/6.0.0/fabric-installer-6.0.0.jar' }
        @{ Name = 'sinsuma'; Message = 'Fabric no publica una suma de verificacion para https://127.0.0.1:*/net/fabricmc/fabric-installer/3.0.0/fabric-installer-3.0.0.jar' }
        @{ Name = 'sumarota'; Message = 'Suma de verificacion ilegible en https://127.0.0.1:*/net/fabricmc/fabric-installer/3.1.0/fabric-installer-3.1.0.jar.sha256' }
        @{ Name = 'lista-http'; Message = 'Fabric redirigio https://127.0.0.1:*/lista-http/v2/versions/installer a http://127.0.0.1:*/bueno/v2/versions/installer; NIVRA no sigue redirecciones.' }
        @{ Name = 'jar-http'; Message = 'Fabric redirigio https://127.0.0.1:*/net/fabricmc/fabric-installer/2.0.0/fabric-installer-2.0.0.jar a http://127.0.0.1:*/net/fabricmc/fabric-installer/1.0.3/fabric-installer-1.0.3.jar; NIVRA no sigue redirecciones.' }
        # .NET follows this one by default, on 5.1 and on 7 alike.
        @{ Name = 'jar-https'; Message = 'Fabric redirigio https://127.0.0.1:*/net/fabricmc/fabric-installer/2.1.0/fabric-installer-2.1.0.jar a https://127.0.0.1:*/otro/fabric-installer-2.1.0.jar; NIVRA no sigue redirecciones.' }
    ) {
        $outcome = $script:Outcomes[$Name]
        $world = $script:Worlds[$Name]
        $outcome.Result | Should -BeNullOrEmpty
        $outcome.Error | Should -BeLike $Message
        [System.IO.File]::Exists((Join-Path $world.Official 'nivra-installer-args.txt')) | Should -BeFalse -Because 'the installer never ran'
        @(Get-ChildItem -LiteralPath $world.Tools -ErrorAction Ignore) | Should -HaveCount 0
        Get-FileCode $world.Profiles | Should -Be $world.Before
        $script:Requested | Should -Not -Contain '/otro/fabric-installer-2.1.0.jar'
    }

    It 'names the release in every request' {
        $script:Requests.Count | Should -BeGreaterThan 0
        foreach ($request in $script:Requests) { $request.headers.'User-Agent' | Should -BeExactly (Get-NIVRATestUserAgent) }
    }

    It 'fails <Name> with <Message>' -ForEach @(
        @{ Name = 'ninguno'; Message = 'Fabric no devolvio un instalador estable valido.' }
        @{ Name = 'nojson'; Message = 'Fabric no devolvio un instalador estable valido.' }
        @{ Name = 'enorme'; Message = 'Fabric no devolvio un instalador estable valido.' }
        @{ Name = 'dos'; Message = 'Fabric Installer descargado parece incompleto.' }
        @{ Name = 'nozip'; Message = '*' }
        @{ Name = 'lento'; Message = '*' }
        @{ Name = 'http404'; Message = '*404*' }
        @{ Name = 'codigo1'; Message = "Fabric Installer devolvio el codigo 1`nÚltimo mensaje del instalador: Exception in thread `"main`" java.io.IOException: No queda espacio en el disco" }
        @{ Name = 'ruidoso'; Message = "Fabric Installer devolvio el codigo 3`nÚltimo mensaje del instalador: Exception in thread `"main`" java.io.IOException: No queda espacio en el disco" }
        @{ Name = 'sinmarca'; Message = 'Fabric Installer finalizo pero no se encontro su version instalada. Revisa el diagnostico.' }
        @{ Name = 'preparar-falla'; Message = "Fabric Installer devolvio el codigo 1`nÚltimo mensaje del instalador: Exception in thread `"main`" java.io.IOException: No queda espacio en el disco" }
    ) {
        $outcome = $script:Outcomes[$Name]
        $world = $script:Worlds[$Name]
        $outcome.Result | Should -BeNullOrEmpty
        $outcome.Error | Should -Not -BeNullOrEmpty
        $outcome.Error | Should -BeLike $Message
        if ($Message -eq '*') { $outcome.Error | Should -Not -BeLike 'Fabric*' -Because 'a transport or archive failure keeps its own words' }
        # Nothing half-done is left, and the launcher's file is as it was.
        @(Get-ChildItem -LiteralPath $world.Official -Recurse -File | Where-Object { $_.Name -like '*.NIVRA.tmp' -or $_.Name -like '*.bak' }) | Should -HaveCount 0
        if ([System.IO.Directory]::Exists($world.Tools)) {
            @(Get-ChildItem -LiteralPath $world.Tools | Where-Object { $_.Name -like '*.download' }) | Should -HaveCount 0
        }
        Get-FileCode $world.Profiles | Should -Be $world.Before
    }

    It 'keeps the end of the installer''s output in the set-up log: <Name>' -ForEach @(
        @{ Name = 'bueno'; Code = '0'; First = 'Loading Fabric Installer: 1.0.3'; Errors = $false }
        @{ Name = 'codigo1'; Code = '1'; First = 'Loading Fabric Installer: 1.0.3'; Errors = $true }
        # 500 lines are more than is kept: only their end is there.
        @{ Name = 'ruidoso'; Code = '3'; First = $null; Errors = $true }
    ) {
        $log = [System.IO.File]::ReadAllText([System.IO.Path]::Combine($script:Worlds[$Name].Local, 'MinecraftNivra', 'Updater', 'Asistente-Diagnostico.log'))
        $log | Should -Match ('Fabric Installer termino con el codigo ' + $Code + '\.')
        if ($First) { $log | Should -Match ([regex]::Escape($First)) }
        else {
            $log | Should -Not -Match 'Loading Fabric Installer'
            $log | Should -Not -Match 'Downloading library 1 of 500'
            $log | Should -Match 'Downloading library 500 of 500'
            $log.Length | Should -BeLessThan 9000
        }
        if ($Errors) { $log | Should -Match ([regex]::Escape('at net.fabricmc.installer.client.ClientInstaller.install')) }
    }

    It 'finds the last line that says something: <Case>' -ForEach @(
        @{ Case = 'the error stream first'; Output = "uno`ndos`n"; Errors = "Error: falta Java`n"; Expected = 'Error: falta Java' }
        @{ Case = 'the output when there are no errors'; Output = "uno`r`ndos  `r`n`r`n"; Errors = ''; Expected = 'dos' }
        @{ Case = 'a cause under its frames'; Output = ''; Errors = "Exception in thread `"main`" java.lang.RuntimeException: x`n`tat a.b(C.java:1)`nCaused by: java.net.UnknownHostException: maven.fabricmc.net`n`tat d.e(F.java:2)`n`t... 4 more`n"; Expected = 'Caused by: java.net.UnknownHostException: maven.fabricmc.net' }
        @{ Case = 'nothing at all'; Output = " `n"; Errors = ''; Expected = '' }
    ) {
        Get-NIVRAFabricLastMessage ([pscustomobject]@{ Output = $Output; Errors = $Errors }) | Should -BeExactly $Expected
    }

    It 'keeps no installer from a download that failed its check' -ForEach @(
        @{ Name = 'nozip' }
        @{ Name = 'dos' }
    ) {
        @(Get-ChildItem -LiteralPath $script:Worlds[$Name].Tools) | Should -HaveCount 0
    }

    It 'gives up on a slow service after its time-out' {
        $script:Outcomes['lento'].Seconds | Should -BeLessThan 7
    }

    It 'prepares with the real installer and adds the profile only then' {
        $outcome = $script:Outcomes['preparar']
        $world = $script:Worlds['preparar']
        $outcome.Error | Should -BeNullOrEmpty
        $outcome.Result | Should -BeLike ('Perfil NIVRA Minecraft creado. Respaldo: ' + $world.Profiles + '.NIVRA.*.bak')
        $profiles = Get-TestProfiles $world.Profiles
        $added = Find-NIVRAJsonMember $profiles 'NIVRA-Minecraft'
        Get-NIVRAProfileField $added.Node 'lastVersionId' | Should -Be 'fabric-loader-0.16.10-26.3'
        (Read-NIVRAJsonDocument $world.Profiles).Bom | Should -BeTrue
    }
}
