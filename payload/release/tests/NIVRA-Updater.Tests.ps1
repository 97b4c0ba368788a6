# The updater data folder: settings, per-profile state and the JSON writers.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $script:Main = Get-NIVRATestMainScript
    . $script:Main

    function Reset-Data {
        $env:LOCALAPPDATA = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:APPDATA = Join-Path $env:LOCALAPPDATA 'Roaming'
        $script:startupSettings = $null
        Initialize-NIVRAUpdaterData
    }

    function Write-Text { param([string]$Path, [string]$Text) [System.IO.File]::WriteAllText($Path, $Text, (New-Object System.Text.UTF8Encoding $false)) }
}

Describe 'Get-PerProfileStatePath' {
    BeforeEach { Reset-Data }

    It 'names <Folder> as the example folder does' -ForEach @(
        @{ Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft' }
        @{ Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft\' }
        @{ Folder = 'c:\users\ana\APPDATA\roaming\.MINECRAFT' }
        @{ Folder = 'C:/Users/Ana/AppData/Roaming/.minecraft' }
        @{ Folder = 'C:\Users\Ana\AppData\Roaming\.\Local\..\.minecraft' }
    ) {
        Split-Path -Leaf (Get-PerProfileStatePath $Folder) | Should -Be 'Instalados_7FDEBDD575FC5240B018B456.json'
    }

    It 'gives one file to one folder written two ways and another to another folder' {
        Get-PerProfileStatePath 'C:\Games\MC' | Should -Be (Get-PerProfileStatePath 'c:\games\mc\')
        Get-PerProfileStatePath 'C:\Games\MC2' | Should -Not -Be (Get-PerProfileStatePath 'C:\Games\MC')
        Split-Path -Parent (Get-PerProfileStatePath 'C:\Games\MC') | Should -Be $script:updaterData
    }

    It 'resolves a relative folder against the process''s current folder' {
        $previous = [Environment]::CurrentDirectory
        [Environment]::CurrentDirectory = $TestDrive
        try { Get-PerProfileStatePath 'juego' | Should -Be (Get-PerProfileStatePath (Join-Path $TestDrive 'juego')) }
        finally { [Environment]::CurrentDirectory = $previous }
    }
}

Describe 'Read-JsonObject and Save-JsonObject' {
    BeforeEach { Reset-Data }

    It 'reads nothing for a missing file, accepts a byte-order mark and fails on bad JSON' {
        $path = Join-Path $script:updaterData 'x.json'
        Read-JsonObject $path | Should -BeNullOrEmpty
        [System.IO.File]::WriteAllText($path, '{"gameDir": "D:\\Juegos\\mc"}', (New-Object System.Text.UTF8Encoding $true))
        (Read-JsonObject $path).gameDir | Should -Be 'D:\Juegos\mc'
        Write-Text $path '{ roto'
        { Read-JsonObject $path } | Should -Throw
    }

    It 'replaces the target, leaves no .tmp and writes UTF-8 without byte-order mark' {
        $path = Join-Path $script:updaterData 'Configuracion.json'
        Save-JsonObject $path ([ordered]@{ gameDir = 'uno' })
        Save-JsonObject $path ([ordered]@{ gameDir = 'dos'; choices = [ordered]@{ sodium = $true } })
        (Read-JsonObject $path).gameDir | Should -Be 'dos'
        [System.IO.File]::ReadAllBytes($path)[0] | Should -Be ([byte][char]'{')
        @(Get-ChildItem -LiteralPath $script:updaterData -Filter '*.tmp') | Should -BeNullOrEmpty
    }
}

Describe 'Load-PerProfileState' {
    BeforeEach { Reset-Data }

    It 'rereads a folder after switching away and back, never while it stays selected' {
        $one = Get-PerProfileStatePath 'C:\Juegos\uno'
        Write-Text $one '{"sodium": {"filename": "sodium.jar", "sha256": "aa", "version": "1"}}'
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state.Keys | Should -Be @('sodium')
        Write-Text $one '{"iris": {"filename": "iris.jar", "sha256": "bb", "version": "1"}}'
        Load-PerProfileState 'c:\juegos\UNO\'
        $script:state.Keys | Should -Be @('sodium')
        Load-PerProfileState 'C:\Juegos\dos'
        $script:state.Count | Should -Be 0
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state.Keys | Should -Be @('iris')
        $script:statePath | Should -Be $one
    }

    It 'answers for a catalogue id in other letter case' {
        Write-Text (Get-PerProfileStatePath 'C:\Juegos\uno') '{"Sodium": {"filename": "sodium.jar", "sha256": "aa", "version": "1"}}'
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state['sodium'].filename | Should -Be 'sodium.jar'
    }

    It 'reads the legacy state only for the folder the settings named' {
        Write-Text (Join-Path $script:updaterData 'Instalados.json') '{"viejo": {"filename": "viejo.jar", "sha256": "cc", "version": "0"}}'
        Write-Text (Join-Path $script:updaterData 'Configuracion.json') '{"gameDir": "C:\\Juegos\\uno"}'
        [void](Read-NIVRAStartupSettings)
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state.Keys | Should -Be @('viejo')
        Load-PerProfileState 'C:\Juegos\dos'
        $script:state.Count | Should -Be 0
        Test-Path -LiteralPath (Join-Path $script:updaterData 'Instalados.json') | Should -BeTrue
    }

    It 'fails on a state file that is not JSON' {
        Write-Text (Get-PerProfileStatePath 'C:\Juegos\uno') '{ roto'
        { Load-PerProfileState 'C:\Juegos\uno' } | Should -Throw
    }
}

Describe 'Read-NIVRAStartupSettings' {
    BeforeEach { Reset-Data }

    It 'takes the defaults without a settings file' {
        $settings = Read-NIVRAStartupSettings
        $settings.Existed | Should -BeFalse
        $settings.gameDir | Should -Be (Join-Path $env:APPDATA '.minecraft')
        $settings.repoInput | Should -Be $script:NIVRADefaultRepository
        $settings.choices.Count | Should -Be 0
    }

    It 'keeps the default repository for an empty one and reads the choices as booleans' {
        Write-Text (Join-Path $script:updaterData 'Configuracion.json') '{"gameDir": "", "repository": "", "choices": {"sodium": true, "iris": 0}, "launcherPath": "L.exe"}'
        $settings = Read-NIVRAStartupSettings
        $settings.Existed | Should -BeTrue
        $settings.repoInput | Should -Be $script:NIVRADefaultRepository
        $settings.gameDir | Should -Be (Join-Path $env:APPDATA '.minecraft')
        $settings.choices['sodium'] | Should -BeTrue
        $settings.choices['iris'] | Should -BeFalse
        $settings.launcherPath | Should -Be 'L.exe'
    }

    It 'sets a settings file that is not JSON aside unchanged and starts with the defaults' {
        $path = Join-Path $script:updaterData 'Configuracion.json'
        Write-Text $path '{ "gameDir": roto'
        $settings = Read-NIVRAStartupSettings
        $settings.Existed | Should -BeFalse
        $settings.Notice | Should -Match '^Archivo no valido apartado sin borrar: Configuracion\.json\.invalido_\d{8}_\d{6}$'
        Test-Path -LiteralPath $path | Should -BeFalse
        $aside = @(Get-ChildItem -LiteralPath $script:updaterData -Filter 'Configuracion.json.invalido_*')
        $aside.Count | Should -Be 1
        [System.IO.File]::ReadAllText($aside[0].FullName) | Should -Be '{ "gameDir": roto'
    }
}

Describe 'The outside services named by the settings' {
    BeforeAll {
        $script:BuiltIn = @{ Modrinth = $script:NIVRAModrinthBase; Meta = $script:NIVRAFabricMetaBase; Maven = $script:NIVRAFabricMavenHost; Contact = $script:NIVRAContact }
    }
    BeforeEach {
        Reset-Data
        $script:NIVRAModrinthBase = $script:BuiltIn.Modrinth
        $script:NIVRAFabricMetaBase = $script:BuiltIn.Meta
        $script:NIVRAFabricMavenHost = $script:BuiltIn.Maven
        $script:NIVRAContact = $script:BuiltIn.Contact
    }
    AfterAll {
        $script:NIVRAModrinthBase = $script:BuiltIn.Modrinth
        $script:NIVRAFabricMetaBase = $script:BuiltIn.Meta
        $script:NIVRAFabricMavenHost = $script:BuiltIn.Maven
        $script:NIVRAContact = $script:BuiltIn.Contact
    }

    # Null: the built-in value stays. Logged: the keys the diagnostic log names.
    It '<Case>' -ForEach @(
        @{ Case = 'keeps the built-in addresses without the keys'; Json = '{"gameDir": "C:\\juego"}'; Logged = @() }
        @{ Case = 'keeps them for empty keys'; Json = '{"modrinthApi": "", "fabricMeta": "", "fabricMaven": "", "contacto": ""}'; Logged = @() }
        @{ Case = 'takes https addresses and a contact'; Json = '{"modrinthApi": "https://127.0.0.1:8443/", "fabricMeta": "https://localhost:9443/meta", "fabricMaven": "https://localhost:9444/", "contacto": "operadores@nivra.example"}'
            Modrinth = 'https://127.0.0.1:8443'; Meta = 'https://localhost:9443/meta'; Maven = 'localhost:9444'; Contact = 'operadores@nivra.example'; Logged = @() }
        @{ Case = 'takes the maven''s host on the default port without a port'; Json = '{"fabricMaven": "HTTPS://maven.espejo.example:443"}'; Maven = 'maven.espejo.example'; Logged = @() }
        @{ Case = 'refuses addresses that are not https and logs each'; Json = '{"modrinthApi": "http://127.0.0.1:8080", "fabricMeta": "ftp://meta.example", "fabricMaven": "maven.example"}'
            Logged = @('modrinthApi', 'fabricMeta', 'fabricMaven') }
        @{ Case = 'refuses a contact that would break the request header'; Json = '{"contacto": "a\r\nX-Otro: 1"}'; Logged = @('contacto') }
    ) {
        Write-Text (Join-Path $script:updaterData 'Configuracion.json') $Json
        [void](Read-NIVRAStartupSettings)
        $expected = @{ Modrinth = $Modrinth; Meta = $Meta; Maven = $Maven; Contact = $Contact }
        foreach ($name in @($script:BuiltIn.Keys)) { if ($null -eq $expected[$name]) { $expected[$name] = $script:BuiltIn[$name] } }
        @($script:NIVRAModrinthBase, $script:NIVRAFabricMetaBase, $script:NIVRAFabricMavenHost, $script:NIVRAContact) |
            Should -Be @($expected.Modrinth, $expected.Meta, $expected.Maven, $expected.Contact)
        Get-NIVRAUserAgent | Should -BeLike ('* (contact: ' + $expected.Contact + ')')
        $log = Join-Path $script:updaterData 'Instalacion-Diagnostico.log'
        $lines = @()
        if (Test-Path -LiteralPath $log) { $lines = @(Get-Content -LiteralPath $log) }
        $lines | Should -HaveCount $Logged.Count
        for ($i = 0; $i -lt $Logged.Count; $i++) { $lines[$i] | Should -Match ('^\[[0-9: -]{19}\] Configuracion\.json: ' + $Logged[$i] + ' ignorado') }
    }

    It 'writes them back as they were read when the settings are saved, and adds none that were absent' {
        $path = Join-Path $script:updaterData 'Configuracion.json'
        Write-Text $path '{"gameDir": "C:\\juego", "modrinthApi": "https://127.0.0.1:8443", "fabricMeta": "http://meta.example", "contacto": "ops@nivra.example"}'
        [void](Read-NIVRAStartupSettings)
        Save-NIVRASettingsFile 'C:\otro' 'https://x.example' @{ sodium = $true } 'L.exe'
        $saved = Read-JsonObject $path
        @($saved.PSObject.Properties.Name) | Should -Be @('gameDir', 'repository', 'choices', 'launcherPath', 'modrinthApi', 'fabricMeta', 'contacto')
        @($saved.gameDir, $saved.modrinthApi, $saved.fabricMeta, $saved.contacto) | Should -Be @('C:\otro', 'https://127.0.0.1:8443', 'http://meta.example', 'ops@nivra.example')
        Write-Text $path '{"gameDir": "C:\\juego"}'
        [void](Read-NIVRAStartupSettings)
        Save-NIVRASettingsFile 'C:\juego' 'https://x.example' @{} ''
        @((Read-JsonObject $path).PSObject.Properties.Name) | Should -Be @('gameDir', 'repository', 'choices', 'launcherPath')
    }
}

Describe 'The release main script' {
    It 'uses the update site of the build as its default repository' {
        $site = (Get-Content -LiteralPath (Join-Path (Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))) 'UPDATE_SITE') -TotalCount 1).Trim()
        $script:NIVRADefaultRepository | Should -Be $site
    }
}

Describe 'The manifest acceptance rules' {
    BeforeAll {
        $script:ValidManifest = @'
{
  "schema": 1, "loader": "Fabric", "minecraft": "26.3", "packVersion": "3", "serverAddress": "play.nivra.example",
  "mods": [
    { "id": "fabric-api", "name": "Fabric API", "filename": "fabric-api-0.1.jar", "relativePath": "versions/3/mods/fabric-api-0.1.jar",
      "sha256": "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", "policy": "Required", "requires": [] },
    { "id": "modmenu", "name": "Mod Menu", "filename": "Mod Menu+1.JAR", "relativePath": "versions/1.2/mods/Mod Menu+1.jar",
      "sha256": "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210", "policy": "optional",
      "url": "https://modrinth.com/mod/modmenu", "description": "", "requires": "fabric-api" }
  ]
}
'@
    }
    BeforeEach { Reset-Data }

    # Each case bends one field of a valid manifest, read from disk as the
    # check reads it.
    It '<Case>' -ForEach @(
        @{ Case = 'a valid manifest passes, with a single requires id and a JAR extension in capitals'; Edit = {}; Message = $null }
        @{ Case = 'schema 2 is refused'; Edit = { param($m) $m.schema = 2 }; Message = 'Formato de manifest no compatible.' }
        @{ Case = 'a missing schema is refused'; Edit = { param($m) $m.PSObject.Properties.Remove('schema') }; Message = 'Formato de manifest no compatible.' }
        @{ Case = 'another loader is refused'; Edit = { param($m) $m.loader = 'forge' }; Message = 'El pack no es Fabric.' }
        @{ Case = 'another game version is refused'; Edit = { param($m) $m.minecraft = '26.2' }; Message = 'Este prototipo esta preparado para Minecraft 26.3; el pack declara 26.2' }
        @{ Case = 'a file name with a folder is refused'; Edit = { param($m) $m.mods[1].filename = '..\mods\x.jar' }; Message = 'Nombre de JAR no seguro: ..\mods\x.jar' }
        @{ Case = 'a file name with a final line feed is refused'; Edit = { param($m) $m.mods[1].filename = "x.jar`n" }; Message = "Nombre de JAR no seguro: x.jar`n" }
        @{ Case = 'a path outside versions/*/mods is refused'; Edit = { param($m) $m.mods[0].relativePath = 'versions/3/config/x.jar' }; Message = 'Ruta de descarga no valida: versions/3/config/x.jar' }
        @{ Case = 'an absolute address as path is refused'; Edit = { param($m) $m.mods[0].relativePath = 'https://otro.example/x.jar' }; Message = 'Ruta de descarga no valida: https://otro.example/x.jar' }
        @{ Case = 'a digest of 63 digits is refused'; Edit = { param($m) $m.mods[0].sha256 = ('a' * 63) }; Message = 'Hash SHA256 no valido: fabric-api-0.1.jar' }
        @{ Case = 'another policy is refused'; Edit = { param($m) $m.mods[0].policy = 'maybe' }; Message = 'Politica invalida: fabric-api-0.1.jar' }
        @{ Case = 'an http link is refused'; Edit = { param($m) $m.mods[1].url = 'http://modrinth.com' }; Message = 'Enlace de mod debe ser HTTPS: Mod Menu+1.JAR' }
        @{ Case = 'a description of 1200 characters passes'; Edit = { param($m) $m.mods[1].description = ('x' * 1200) }; Message = $null }
        @{ Case = 'a description of 1201 characters is refused'; Edit = { param($m) $m.mods[1].description = ('x' * 1201) }; Message = 'Descripcion demasiado larga: Mod Menu+1.JAR' }
        @{ Case = 'ids that differ in letter case are refused'; Edit = { param($m) $m.mods[1].id = 'Fabric-API' }; Message = 'ID duplicado o vacio: Fabric-API' }
        @{ Case = 'a blank id is refused'; Edit = { param($m) $m.mods[0].id = ' ' }; Message = 'ID duplicado o vacio:  ' }
        @{ Case = 'a dangling requires is refused'; Edit = { param($m) $m.mods[1].requires = @('fabric-api', '', 'sodium') }; Message = 'Catalogo inconsistente: modmenu requiere sodium' }
    ) {
        $manifest = $script:ValidManifest | ConvertFrom-Json
        & $Edit $manifest
        foreach ($bom in @($false, $true)) {
            $path = Join-Path $script:updaterData 'manifest-descargado.json'
            [System.IO.File]::WriteAllText($path, (ConvertTo-Json -InputObject $manifest -Depth 10), (New-Object System.Text.UTF8Encoding $bom))
            $read = Read-JsonObject $path
            if ($Message) { { Assert-NIVRAManifest $read } | Should -Throw -ExpectedMessage ([WildcardPattern]::Escape($Message)) }
            else { { Assert-NIVRAManifest $read } | Should -Not -Throw }
        }
    }

    It 'matches keys in other letter case' {
        $text = $script:ValidManifest -replace '"schema"', '"SCHEMA"' -replace '"mods"', '"Mods"' -replace '"filename"', '"FileName"'
        { Assert-NIVRAManifest ($text | ConvertFrom-Json) } | Should -Not -Throw
    }
}

Describe 'Get-Sha and Get-JarModId' {
    BeforeEach { Reset-Data }

    It 'give empty text for what is missing or not a mod' {
        Get-Sha (Join-Path $TestDrive 'no-existe.jar') | Should -Be ''
        $text = Join-Path $TestDrive 'texto.jar'
        Write-Text $text 'no soy un zip'
        Get-Sha $text | Should -Be ((Get-FileHash -LiteralPath $text -Algorithm SHA256).Hash.ToLowerInvariant())
        Get-JarModId $text | Should -Be ''
        Get-JarModId (Join-Path $TestDrive 'no-existe.jar') | Should -Be ''
    }

    It 'reads the id of fabric.mod.json at the root, byte-order mark or not' {
        Add-Type -AssemblyName System.IO.Compression
        foreach ($case in @(@{ Name = 'fabric.mod.json'; Bom = $true; Id = 'sodium' }, @{ Name = 'sub/fabric.mod.json'; Bom = $false; Id = '' })) {
            $jar = Join-Path $TestDrive ([guid]::NewGuid().ToString('N') + '.jar')
            $stream = [System.IO.File]::Create($jar)
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
            $writer = New-Object System.IO.StreamWriter($archive.CreateEntry($case.Name).Open(), (New-Object System.Text.UTF8Encoding $case.Bom))
            $writer.Write('{"schemaVersion": 1, "id": "sodium", "provides": ["otro"]}')
            $writer.Dispose()
            $archive.Dispose()
            $stream.Dispose()
            Get-JarModId $jar | Should -Be $case.Id
        }
    }
}

Describe 'Get-RemoteFile from a folder repository' {
    BeforeEach { Reset-Data }

    It 'reads the path with the host separators and names a missing file exactly' {
        $repo = Join-Path $TestDrive 'pack'
        $folder = Join-Path (Join-Path (Join-Path $repo 'versions') '1.2') 'mods'
        [void][System.IO.Directory]::CreateDirectory($folder)
        Write-Text (Join-Path $folder 'Mod Menu+1.jar') 'jar'
        $target = Join-Path $TestDrive 'bajado.jar'
        Write-Text $target 'anterior y mas largo'
        Get-RemoteFile $repo 'versions/1.2/mods/Mod Menu+1.jar' $target
        [System.IO.File]::ReadAllText($target) | Should -Be 'jar'
        { Get-RemoteFile $repo 'versions/1.2/mods/Otro.jar' $target } |
            Should -Throw -ExpectedMessage ('Falta archivo en el repositorio: ' + [WildcardPattern]::Escape((Join-Path $folder 'Otro.jar')))
    }
}

Describe 'Get-RemoteFile from a web repository' {
    BeforeAll {
        $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
        $script:WebCa = Join-Path $TestDrive 'ca'
        & bash (Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'make_test_ca.sh') $script:WebCa
        $script:WebRoot = Join-Path $TestDrive 'web'
        $mods = Join-Path (Join-Path (Join-Path $script:WebRoot 'versions') '1.2') 'mods'
        [void][System.IO.Directory]::CreateDirectory($mods)
        [System.IO.File]::WriteAllText((Join-Path $mods 'Mod Menu+1.jar'), 'jar remoto')
        [System.IO.File]::WriteAllText((Join-Path $script:WebRoot 'manifest.json'), '{"schema": 1}')
        $lento = Join-Path $script:WebRoot 'lento'
        [void][System.IO.Directory]::CreateDirectory($lento)
        [System.IO.File]::WriteAllText((Join-Path $lento 'manifest.json'), '{}')
        $script:WebLog = Join-Path $TestDrive 'web.jsonl'
        . (Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'TestServer.ps1')
        $web = Start-NIVRATestHttpsServer -Root $script:WebRoot -Ca $script:WebCa -Log $script:WebLog -Stall '/lento/' -StallSeconds 6
        $script:WebServer = $web.Process
        $script:WebBase = $web.Base
        # The child trusts our authority through the platform's own store;
        # .NET reads SSL_CERT_FILE when a process starts, so each web case
        # runs in a PowerShell of its own.
        $script:ChildPwsh = (Get-Process -Id $PID).Path
        $script:ChildPrefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($script:ChildPwsh) -eq 'dotnet') { $script:ChildPrefix = @(Join-Path $PSHOME 'pwsh.dll') }
        function Invoke-InChild {
            param([string]$Code)
            $info = New-Object System.Diagnostics.ProcessStartInfo
            $info.FileName = $script:ChildPwsh
            $wrapped = ". '" + $script:Main.Replace("'", "''") + "'; Initialize-NIVRAUpdaterData; try { " + $Code + "; 'OK' } catch { 'ERROR ' + `$_.Exception.Message }"
            foreach ($argument in $script:ChildPrefix + @('-NoProfile', '-Command', $wrapped)) { $info.ArgumentList.Add($argument) }
            $info.UseShellExecute = $false
            $info.RedirectStandardOutput = $true
            $info.Environment['SSL_CERT_FILE'] = Join-Path $script:WebCa 'ca.pem'
            $info.Environment['LOCALAPPDATA'] = $env:LOCALAPPDATA
            $child = [System.Diagnostics.Process]::Start($info)
            $out = $child.StandardOutput.ReadToEnd()
            $child.WaitForExit()
            return @($out -split "`r?`n" | Where-Object { $_ })
        }
    }
    AfterAll {
        if ($script:WebServer -and -not $script:WebServer.HasExited) {
            $script:WebServer.StandardInput.Close()
            if (-not $script:WebServer.WaitForExit(5000)) { $script:WebServer.Kill() }
        }
    }
    BeforeEach {
        Reset-Data
        $script:startupSplashActive = $false
        $script:NIVRASplashLimitSeconds = 25
    }

    It 'percent-encodes each segment and joins the base with one slash' {
        $target = Join-Path $TestDrive 'remoto.jar'
        $base = 'HTTPS://127.0.0.1:' + $script:WebBase.Split(':')[-1] + '//'
        $out = Invoke-InChild ("Get-RemoteFile '$base' 'versions/1.2/mods/Mod Menu+1.jar' '$target'; (Get-RemoteManifest '" + $script:WebBase + "').schema; " +
            "[System.Net.ServicePointManager]::SecurityProtocol.HasFlag([System.Net.SecurityProtocolType]::Tls12)")
        $out | Should -Be @('1', 'True', 'OK')
        [System.IO.File]::ReadAllText($target) | Should -Be 'jar remoto'
        $paths = @(Get-Content -LiteralPath $script:WebLog | ForEach-Object { ($_ | ConvertFrom-Json).path })
        $paths | Should -Contain '/versions/1.2/mods/Mod%20Menu%2B1.jar'
        $paths | Should -Contain '/manifest.json'
        Test-Path -LiteralPath (Join-Path $script:updaterData 'manifest-descargado.json') | Should -BeTrue
    }

    It 'fails with the transport''s text for a missing file' {
        $out = Invoke-InChild ("Get-RemoteFile '" + $script:WebBase + "' 'versions/1.2/mods/Otro.jar' '" + (Join-Path $TestDrive 'x.jar') + "'")
        ($out -join "`n") | Should -Match '(?s)^ERROR .*404'
    }

    It 'gives up after the splash limit while the splash shows, and waits without it' {
        $target = Join-Path $TestDrive 'lento.json'
        $out = Invoke-InChild ("`$script:startupSplashActive = `$true; `$script:NIVRASplashLimitSeconds = 1; `$w = [Diagnostics.Stopwatch]::StartNew(); " +
            "try { Get-RemoteFile '" + $script:WebBase + "' 'lento/manifest.json' '$target' } catch { `$_.Exception.Message; [int]`$w.Elapsed.TotalSeconds }")
        $out[0] | Should -Be 'La consulta inicial supero 25 segundos. Revisa tu conexion.'
        [int]$out[1] | Should -BeLessThan 5
        $out = Invoke-InChild ("Get-RemoteFile '" + $script:WebBase + "' 'lento/manifest.json' '$target'")
        $out | Should -Be @('OK')
        [System.IO.File]::ReadAllText($target) | Should -Be '{}'
    }

    # The splash's own texts, with the second they were shown at.
    It 'says on the splash that <Case>' -ForEach @(
        @{ Case = 'a silent site is still awaited, once, before it gives up'; Path = 'lento/manifest.json'; Silent = 1; Limit = 3
            Expected = @('1 El sitio no responde; seguimos esperando (hasta 25 s)…', 'ERROR La consulta inicial supero 25 segundos. Revisa tu conexion.') }
        @{ Case = 'nothing is wrong with a site that answers in time'; Path = 'manifest.json'; Silent = 1; Limit = 3; Expected = @('OK') }
        @{ Case = 'nothing is wrong within 5 s by default'; Path = 'lento/manifest.json'; Silent = 5; Limit = 4
            Expected = @('ERROR La consulta inicial supero 25 segundos. Revisa tu conexion.'); Default = $true }
    ) {
        $target = Join-Path $TestDrive 'aviso.json'
        $setting = ''
        if (-not $Default) { $setting = "`$script:NIVRASiteSilentSeconds = $Silent; " }
        $out = Invoke-InChild ("`$script:startupSplashActive = `$true; `$script:NIVRASplashLimitSeconds = $Limit; " + $setting +
            "`$script:splash = [pscustomobject]@{ Status = [pscustomobject]@{ Text = '' }; Step = [pscustomobject]@{ Text = '' } }; " +
            "`$w = [Diagnostics.Stopwatch]::StartNew(); `$shown = New-Object System.Collections.Generic.List[string]; " +
            "function Invoke-NIVRAWindowEvents { if (`$script:splash.Status.Text -and (`$shown.Count -eq 0 -or `$shown[-1] -notlike ('* ' + `$script:splash.Status.Text))) { " +
            "`$shown.Add([string][int][Math]::Floor(`$w.Elapsed.TotalSeconds) + ' ' + `$script:splash.Status.Text) } }; " +
            "try { Get-RemoteFile '" + $script:WebBase + "' '$Path' '$target' } finally { `$shown }")
        $out | Should -Be $Expected
    }
}

Describe 'Detect-MinecraftProcess' {
    BeforeEach {
        Reset-Data
        $env:APPDATA = 'C:\Users\Ana\AppData\Roaming'
    }

    It '<Case>' -ForEach @(
        @{ Case = 'a client whose quoted --gameDir names the default folder through APPDATA blocks it'; Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft\'
            Line = '"C:\Program Files\Java\bin\javaw.exe" -Xmx4G net.minecraft.client.main.Main --username Ana --gameDir "%APPDATA%\.minecraft" --assetsDir x'; InUse = $true }
        @{ Case = 'an unquoted --gameDir in other letter case blocks its folder'; Folder = 'D:\Juegos\NIVRA'
            Line = 'javaw.exe -cp a.jar KnotClient --gamedir d:\juegos\nivra\ --version 26.3'; InUse = $true }
        @{ Case = 'a client started with another folder does not block'; Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft'
            Line = 'javaw.exe net.minecraft.client.main.Main --gameDir "D:\Otro perfil"'; InUse = $false }
        @{ Case = 'a client on the default folder without --gameDir blocks it by its main class'; Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft'
            Line = 'javaw.exe -cp libs net.fabricmc.loader.impl.launch.knot.KnotClient --username Ana'; InUse = $true }
        @{ Case = 'the same client does not block another folder'; Folder = 'D:\Juegos\NIVRA'
            Line = 'javaw.exe -cp libs net.minecraft.client.main.Main'; InUse = $false }
        @{ Case = 'a server or another Java program does not block'; Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft'
            Line = 'java.exe -jar server.jar nogui'; InUse = $false }
        @{ Case = 'a process without a command line is skipped'; Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft'; Line = ''; InUse = $false }
    ) {
        Mock Get-NIVRAJavaProcesses { @([pscustomobject]@{ Name = 'javaw.exe'; CommandLine = $Line }) }
        Detect-MinecraftProcess $Folder | Should -Be $InUse
    }

    It 'is never in use for a blank folder, and refuses to guess when the process list cannot be read' {
        Mock Get-NIVRAJavaProcesses { throw 'Acceso denegado' }
        Detect-MinecraftProcess '  ' | Should -BeFalse
        { Detect-MinecraftProcess 'D:\Juegos\NIVRA' } | Should -Throw -ExpectedMessage 'No se pudo comprobar si Minecraft esta abierto: Acceso denegado'
    }
}
