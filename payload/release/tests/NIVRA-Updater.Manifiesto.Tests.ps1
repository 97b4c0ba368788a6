# Where a manifest may send the updater for a file, and which paths of the
# game folder it may name: the acceptance rules for `downloads`, `size` and
# `files`, on manifests read from disk as the check reads them.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $script:Main = Get-NIVRATestMainScript
    . $script:Main
    $env:LOCALAPPDATA = Join-Path $TestDrive 'local'
    Initialize-NIVRAUpdaterData
    $script:Site = 'https://sitio.example:8443/pack/'
    $script:Digest = 'fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210'

    # A valid manifest of two mods; Edit bends it, and it comes back as the
    # JSON reader of this PowerShell gives it.
    function Read-TestManifest {
        param([scriptblock]$Edit)
        $manifest = [ordered]@{
            schema = 1; loader = 'fabric'; minecraft = '26.3'; packVersion = '3'
            mods = @(
                [ordered]@{ id = 'sodium'; filename = 'sodium.jar'; relativePath = 'versions/3/mods/sodium.jar'; sha256 = $script:Digest; policy = 'required' }
                [ordered]@{ id = 'modmenu'; filename = 'modmenu.jar'; relativePath = 'versions/3/mods/modmenu.jar'; sha256 = $script:Digest; policy = 'optional' }
            )
        }
        if ($Edit) { & $Edit $manifest }
        $path = Join-Path $script:updaterData 'manifest-descargado.json'
        [System.IO.File]::WriteAllText($path, (ConvertTo-Json -InputObject $manifest -Depth 10), (New-Object System.Text.UTF8Encoding $false))
        return (Read-JsonObject $path)
    }

    function Get-AcceptanceError {
        param($Manifest, [string]$Repository = $script:Site)
        try { Assert-NIVRAManifest $Manifest $Repository; return '' } catch { return $_.Exception.Message }
    }

    # The first mod fetched from Address only.
    function Get-AddressError {
        param($Address, [string]$Repository = $script:Site)
        $manifest = Read-TestManifest { param($m) $m.mods[0].Remove('relativePath'); $m.mods[0].downloads = @($Address) }
        return (Get-AcceptanceError $manifest $Repository)
    }

    function New-TestFile {
        param([string]$Path, [string]$Kind, [string]$Policy = 'required')
        return [ordered]@{ path = $Path; kind = $Kind; sha256 = $script:Digest; size = 10; policy = $Policy; relativePath = 'versions/3/files/' + $Path }
    }
}

Describe 'The hosts a manifest may name' {
    # A release that trusted one more host would fetch from it: the list is
    # exactly the modpack format's.
    It 'are the modpack format''s four, without a port' {
        $script:NIVRADownloadHosts | Should -Be @('cdn.modrinth.com', 'github.com', 'raw.githubusercontent.com', 'gitlab.com')
    }

    It 'accept <Address>' -ForEach @(
        @{ Address = 'https://cdn.modrinth.com/data/AANobbMI/versions/OihdIimA/sodium-fabric-0.6.jar' }
        @{ Address = 'HTTPS://CDN.Modrinth.com/data/AANobbMI/sodium.jar' }
        @{ Address = 'https://github.com/CaffeineMC/sodium/releases/download/v1/sodium.jar' }
        @{ Address = 'https://raw.githubusercontent.com/o/r/main/sodium.jar' }
        @{ Address = 'https://gitlab.com/o/r/-/raw/main/sodium.jar?inline=false' }
        # The site's own host and port, anywhere on it.
        @{ Address = 'https://sitio.example:8443/otro/sodium.jar' }
        @{ Address = 'https://SITIO.example:8443/sodium.jar' }
        # Letters beyond ASCII go out percent-encoded; brackets and quotes are
        # plain ASCII.
        @{ Address = 'https://cdn.modrinth.com/data/x/versions/y/模组[1.21]''s.jar' }
    ) {
        Get-AddressError $Address | Should -Be ''
    }

    # Each names a way an address could reach a host the pack's publisher
    # does not control, or be read two ways.
    It 'refuse <Address>: <Reason>' -ForEach @(
        @{ Address = 'http://cdn.modrinth.com/sodium.jar'; Reason = 'debe usar https://'; Text = 'Las descargas deben usar HTTPS: ' }
        @{ Address = 'HTTP://cdn.modrinth.com/sodium.jar'; Reason = 'debe usar https://'; Text = 'Las descargas deben usar HTTPS: ' }
        @{ Address = 'ftp://cdn.modrinth.com/sodium.jar'; Reason = 'no es una direccion https://'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = '//cdn.modrinth.com/sodium.jar'; Reason = 'no es una direccion https://'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'versions/3/mods/sodium.jar'; Reason = 'no es una direccion https://'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'https://user@cdn.modrinth.com/sodium.jar'; Reason = 'no puede llevar usuario ni contrasena'; Text = 'Direccion de descarga con credenciales: ' }
        @{ Address = 'https://user:clave@cdn.modrinth.com/sodium.jar'; Reason = 'no puede llevar usuario ni contrasena'; Text = 'Direccion de descarga con credenciales: ' }
        @{ Address = 'https://cdn.modrinth.com@otro.example/sodium.jar'; Reason = 'no puede llevar usuario ni contrasena'; Text = 'Direccion de descarga con credenciales: ' }
        @{ Address = 'https://otro.example/sodium.jar'; Reason = 'servidor no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://cdn.modrinth.com.otro.example/sodium.jar'; Reason = 'servidor no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://otrocdn.modrinth.com/sodium.jar'; Reason = 'servidor no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://modrinth.com/sodium.jar'; Reason = 'servidor no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://127.0.0.1/sodium.jar'; Reason = 'servidor no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://[::1]:8443/sodium.jar'; Reason = 'servidor no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://cdn.modrinth.com:443/sodium.jar'; Reason = 'puerto no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://github.com:8443/sodium.jar'; Reason = 'puerto no permitido'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://sitio.example/sodium.jar'; Reason = 'puerto distinto del sitio'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://sitio.example:9443/sodium.jar'; Reason = 'puerto distinto del sitio'; Text = 'Servidor de descarga no permitido: ' }
        @{ Address = 'https://cdn.modrinth.com./sodium.jar'; Reason = 'servidor no valido'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'https://cdn..modrinth.com/sodium.jar'; Reason = 'servidor no valido'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'https://%63dn.modrinth.com/sodium.jar'; Reason = 'servidor no valido'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'https:///sodium.jar'; Reason = 'servidor no valido'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'https://cdn.modrinth.com:99999/sodium.jar'; Reason = 'servidor no valido'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'https://otro.example\@cdn.modrinth.com/sodium.jar'; Reason = 'caracteres no permitidos'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 'https://cdn.modrinth.com/mi sodium.jar'; Reason = 'caracteres no permitidos'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = "https://cdn.modrinth.com/sodium.jar`n"; Reason = 'caracteres no permitidos'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = 5; Reason = 'no es una direccion'; Text = 'Direccion de descarga no valida: ' }
        @{ Address = ''; Reason = 'no es una direccion'; Text = 'Direccion de descarga no valida: ' }
    ) {
        Get-NIVRADownloadAddressProblem $Address $script:Site | Should -Be $Reason
        Get-AddressError $Address | Should -Be ($Text + [string]$Address + ' (sodium.jar)')
    }

    # A folder repository has no host of its own; the format's hosts still
    # serve it.
    It 'from a folder repository, are the format''s hosts only' {
        Get-AddressError 'https://cdn.modrinth.com/sodium.jar' 'D:\pack' | Should -Be ''
        Get-AddressError 'https://sitio.example:8443/sodium.jar' 'D:\pack' |
            Should -Be 'Servidor de descarga no permitido: https://sitio.example:8443/sodium.jar (sodium.jar)'
    }

    It 'may be replaced by a test''s own host and port, which then matches only as written' {
        $kept = $script:NIVRADownloadHosts
        try {
            $script:NIVRADownloadHosts = @('127.0.0.1:4443')
            Get-AddressError 'https://127.0.0.1:4443/sodium.jar' | Should -Be ''
            Get-NIVRADownloadAddressProblem 'https://127.0.0.1/sodium.jar' $script:Site | Should -Be 'puerto no permitido'
            Get-NIVRADownloadAddressProblem 'https://cdn.modrinth.com/sodium.jar' $script:Site | Should -Be 'servidor no permitido'
        }
        finally { $script:NIVRADownloadHosts = $kept }
    }
}

Describe 'Where a mod comes from, and its size' {
    It '<Case>' -ForEach @(
        @{ Case = 'downloads alone are enough'; Edit = { param($m) $m.mods[0].Remove('relativePath'); $m.mods[0].downloads = @('https://cdn.modrinth.com/a.jar', 'https://github.com/b.jar') }; Message = '' }
        @{ Case = 'downloads and a site copy are accepted'; Edit = { param($m) $m.mods[0].downloads = @('https://cdn.modrinth.com/a.jar') }; Message = '' }
        @{ Case = 'a single address counts as a list of it'; Edit = { param($m) $m.mods[0].Remove('relativePath'); $m.mods[0].downloads = 'https://cdn.modrinth.com/a.jar' }; Message = '' }
        @{ Case = 'neither is refused'; Edit = { param($m) $m.mods[1].Remove('relativePath') }; Message = 'Ruta de descarga no valida: ' }
        @{ Case = 'an empty list and no path is refused'; Edit = { param($m) $m.mods[1].Remove('relativePath'); $m.mods[1].downloads = @() }; Message = 'Ruta de descarga no valida: ' }
        @{ Case = 'a path beside downloads is still held to the layout'; Edit = { param($m) $m.mods[0].downloads = @('https://cdn.modrinth.com/a.jar'); $m.mods[0].relativePath = 'versions/3/../x.jar' }; Message = 'Ruta de descarga no valida: versions/3/../x.jar' }
        @{ Case = 'a bad second address is named'; Edit = { param($m) $m.mods[1].downloads = @('https://cdn.modrinth.com/a.jar', 'http://github.com/b.jar') }; Message = 'Las descargas deben usar HTTPS: http://github.com/b.jar (modmenu.jar)' }
        @{ Case = 'a size of 0 passes'; Edit = { param($m) $m.mods[0].size = 0 }; Message = '' }
        @{ Case = 'a size past four gigabytes passes'; Edit = { param($m) $m.mods[0].size = 5000000000 }; Message = '' }
        @{ Case = 'a negative size is refused'; Edit = { param($m) $m.mods[0].size = -1 }; Message = 'Tamano no valido: sodium.jar' }
        @{ Case = 'a fractional size is refused'; Edit = { param($m) $m.mods[0].size = 1.5 }; Message = 'Tamano no valido: sodium.jar' }
        @{ Case = 'a size as text is refused'; Edit = { param($m) $m.mods[0].size = '12' }; Message = 'Tamano no valido: sodium.jar' }
        @{ Case = 'a size as a boolean is refused'; Edit = { param($m) $m.mods[0].size = $true }; Message = 'Tamano no valido: sodium.jar' }
        @{ Case = 'unknown keys are ignored'; Edit = { param($m) $m.mods[0].hashes = @{ sha1 = 'x' }; $m.mods[0].env = @{ client = 'required' }; $m.extra = 1 }; Message = '' }
    ) {
        Get-AcceptanceError (Read-TestManifest $Edit) | Should -Be $Message
    }
}

Describe 'The paths of the pack''s files' {
    It 'accept <Path>' -ForEach @(
        @{ Path = 'config/sodium-options.json' }
        @{ Path = 'config/sub/carpeta/a.toml' }
        @{ Path = 'config/.oculto' }
        @{ Path = 'config/con-ajustes.json' }
        @{ Path = 'config/COM10.txt' }
        @{ Path = 'resourcepacks/Faithful 32x - 1.21.zip' }
        @{ Path = 'resourcepacks/Pack/assets/minecraft/textures/a.png' }
        @{ Path = 'shaderpacks/BSL_v8.2.09.zip' }
        @{ Path = 'shaderpacks/Ñandú [v2] (editado).zip' }
    ) {
        Get-NIVRAPackPathProblem $Path | Should -Be ''
    }

    # One row per way a path can escape the pack's folders or name something
    # else than a plain file on Windows.
    It 'refuse <Path>: <Reason>' -ForEach @(
        @{ Path = ''; Reason = 'vacia' }
        @{ Path = '/config/a.json'; Reason = 'absoluta' }
        @{ Path = 'C:/config/a.json'; Reason = 'letra de unidad' }
        @{ Path = 'c:config/a.json'; Reason = 'letra de unidad' }
        @{ Path = '\\servidor\recurso\config\a.json'; Reason = 'prefijo UNC o de dispositivo' }
        @{ Path = '//servidor/recurso/config/a.json'; Reason = 'prefijo UNC o de dispositivo' }
        @{ Path = '\\?\C:\config\a.json'; Reason = 'prefijo UNC o de dispositivo' }
        @{ Path = '//./COM1'; Reason = 'prefijo UNC o de dispositivo' }
        @{ Path = 'config/../mods/a.jar'; Reason = 'segmento . o ..' }
        @{ Path = 'config/./a.json'; Reason = 'segmento . o ..' }
        @{ Path = './config/a.json'; Reason = 'segmento . o ..' }
        @{ Path = 'config/..'; Reason = 'segmento . o ..' }
        @{ Path = 'config\a.json'; Reason = 'barra invertida' }
        @{ Path = 'config/a.json:oculto'; Reason = 'dos puntos' }
        @{ Path = 'config/a.json.'; Reason = 'segmento que termina en punto o blanco' }
        @{ Path = 'config/a.json '; Reason = 'segmento que termina en punto o blanco' }
        @{ Path = 'config /a.json'; Reason = 'segmento que termina en punto o blanco' }
        @{ Path = 'config/sub./a.json'; Reason = 'segmento que termina en punto o blanco' }
        @{ Path = 'config/CON'; Reason = 'nombre reservado de Windows' }
        @{ Path = 'config/con.json'; Reason = 'nombre reservado de Windows' }
        @{ Path = 'config/Nul.tar.gz'; Reason = 'nombre reservado de Windows' }
        @{ Path = 'config/AUX .txt'; Reason = 'nombre reservado de Windows' }
        @{ Path = 'config/prn/a.json'; Reason = 'nombre reservado de Windows' }
        @{ Path = 'resourcepacks/COM1.zip'; Reason = 'nombre reservado de Windows' }
        @{ Path = 'shaderpacks/lpt9'; Reason = 'nombre reservado de Windows' }
        @{ Path = 'config/COM¹.txt'; Reason = 'nombre reservado de Windows' }
        @{ Path = "config/a`tb.json"; Reason = 'caracter de control' }
        @{ Path = "config/a`0b.json"; Reason = 'caracter de control' }
        @{ Path = "config/a$([char]0x7F).json"; Reason = 'caracter de control' }
        @{ Path = 'config/a?.json'; Reason = 'caracter no permitido en Windows' }
        @{ Path = 'config/a<b>.json'; Reason = 'caracter no permitido en Windows' }
        @{ Path = 'config//a.json'; Reason = 'segmento vacio' }
        @{ Path = 'config/'; Reason = 'segmento vacio' }
        @{ Path = 'config'; Reason = 'fuera de config/, resourcepacks/ y shaderpacks/' }
        @{ Path = 'mods/a.jar'; Reason = 'fuera de config/, resourcepacks/ y shaderpacks/' }
        @{ Path = 'options.txt'; Reason = 'fuera de config/, resourcepacks/ y shaderpacks/' }
        @{ Path = 'saves/mundo/level.dat'; Reason = 'fuera de config/, resourcepacks/ y shaderpacks/' }
        @{ Path = 'Config/a.json'; Reason = 'fuera de config/, resourcepacks/ y shaderpacks/' }
    ) {
        Get-NIVRAPackPathProblem $Path | Should -Be $Reason
        $manifest = Read-TestManifest { param($m) $m.files = @(New-TestFile $Path 'config') }
        $text = 'Ruta de archivo no valida: '
        if ($Reason -like 'fuera de *') { $text = 'Ruta fuera de config, resourcepacks y shaderpacks: ' }
        Get-AcceptanceError $manifest | Should -Be ($text + $Path)
    }
}

Describe 'The pack''s files in a manifest' {
    It '<Case>' -ForEach @(
        @{ Case = 'a config, a resource pack and an optional shader pack pass'; Files = {
                @((New-TestFile 'config/a.json' 'config'), (New-TestFile 'resourcepacks/r.zip' 'resourcepack'), (New-TestFile 'shaderpacks/s.zip' 'shaderpack' 'optional')) }
            Message = '' }
        @{ Case = 'a file from the CDN only passes'; Files = { $f = New-TestFile 'resourcepacks/r.zip' 'resourcepack'; $f.Remove('relativePath'); $f.downloads = @('https://cdn.modrinth.com/r.zip'); @($f) }; Message = '' }
        @{ Case = 'two paths that differ in letter case are refused'; Files = { @((New-TestFile 'config/Ajustes.json' 'config'), (New-TestFile 'config/ajustes.JSON' 'config')) }
            Message = 'Ruta repetida (sin distinguir mayusculas): config/ajustes.JSON' }
        @{ Case = 'a kind of another folder is refused'; Files = { @(New-TestFile 'shaderpacks/s.zip' 'resourcepack') }; Message = 'Tipo de archivo no coincide con su carpeta: shaderpacks/s.zip' }
        @{ Case = 'an unknown kind is refused'; Files = { @(New-TestFile 'config/a.json' 'mod') }; Message = 'Tipo de archivo no coincide con su carpeta: config/a.json' }
        @{ Case = 'an optional config is refused'; Files = { @(New-TestFile 'config/a.json' 'config' 'optional') }; Message = 'Un archivo de configuracion siempre es obligatorio: config/a.json' }
        @{ Case = 'a missing size is refused'; Files = { $f = New-TestFile 'config/a.json' 'config'; $f.Remove('size'); @($f) }; Message = 'Tamano no valido: config/a.json' }
        @{ Case = 'a bad digest is refused'; Files = { $f = New-TestFile 'config/a.json' 'config'; $f.sha256 = 'abc'; @($f) }; Message = 'Hash SHA256 no valido: config/a.json' }
        @{ Case = 'a site path outside versions/*/files is refused'; Files = { $f = New-TestFile 'config/a.json' 'config'; $f.relativePath = 'versions/3/mods/a.json'; @($f) }
            Message = 'Ruta de descarga no valida: versions/3/mods/a.json' }
        @{ Case = 'a site path that climbs is refused'; Files = { $f = New-TestFile 'config/a.json' 'config'; $f.relativePath = 'versions/3/files/../../manifest.json'; @($f) }
            Message = 'Ruta de descarga no valida: versions/3/files/../../manifest.json' }
        @{ Case = 'a site path outside the pack''s folders is refused'; Files = { $f = New-TestFile 'config/a.json' 'config'; $f.relativePath = 'versions/3/files/options.txt'; @($f) }
            Message = 'Ruta de descarga no valida: versions/3/files/options.txt' }
        @{ Case = 'an address off the list is refused, naming the path'; Files = { $f = New-TestFile 'config/a.json' 'config'; $f.downloads = @('https://otro.example/a.json'); @($f) }
            Message = 'Servidor de descarga no permitido: https://otro.example/a.json (config/a.json)' }
        @{ Case = 'a file with no origin is refused'; Files = { $f = New-TestFile 'config/a.json' 'config'; $f.Remove('relativePath'); @($f) }
            Message = 'Ruta de descarga no valida: ' }
    ) {
        $list = & $Files
        Get-AcceptanceError (Read-TestManifest { param($m) $m.files = $list }) | Should -Be $Message
    }
}
