# nivra-pack import-mrpack and export-mrpack against .mrpack files that
# Python's zipfile builds (never our own writer), whose files a loopback HTTPS
# server serves in the place of the hosts that publish them; and verify-site
# over the sites they make.
BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $script:Pack = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'tools' (Join-Path 'pack' 'nivra-pack'))))
    $script:Fixture = Join-Path $PSScriptRoot 'mrpack_fixture.py'
    $script:BuiltSite = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'gen' 'site')))
    $testing = Join-Path (Join-Path $script:RepoRoot 'tools') 'testing'
    . (Join-Path $testing 'TestServer.ps1')

    $script:Ca = Join-Path $TestDrive 'ca'
    & bash (Join-Path $testing 'make_test_ca.sh') $script:Ca | Out-Null
    $script:Cdn = Join-Path $TestDrive 'cdn'
    [void][System.IO.Directory]::CreateDirectory($script:Cdn)
    $script:Rules = Join-Path $TestDrive 'reglas.json'
    [System.IO.File]::WriteAllText($script:Rules, '{}')
    $script:Server = Start-NIVRATestDownloadServer -Root $script:Cdn -Ca $script:Ca -Rules $script:Rules
    $script:Base = $script:Server.Base
    # Every client here is a child process, which reads SSL_CERT_FILE when it starts.
    $script:OldCertFile = $env:SSL_CERT_FILE
    $env:SSL_CERT_FILE = Join-Path $script:Ca 'ca.pem'

    function Invoke-Pack {
        $out = & $script:Pack @args 2>&1
        return [pscustomobject]@{ Code = $LASTEXITCODE; Lines = @($out | ForEach-Object { [string]$_ }); Text = (@($out | ForEach-Object { [string]$_ }) -join "`n") }
    }

    function New-TestFolder { $dir = Join-Path $TestDrive ([guid]::NewGuid().ToString('N')); [void][System.IO.Directory]::CreateDirectory($dir); return $dir }

    # A .mrpack from a description (see mrpack_fixture.py); its files go on the CDN.
    function New-Mrpack {
        param([hashtable]$Spec)
        $dir = New-TestFolder
        $specFile = Join-Path $dir 'spec.json'
        [System.IO.File]::WriteAllText($specFile, ($Spec | ConvertTo-Json -Depth 20), (New-Object System.Text.UTF8Encoding $false))
        $pack = Join-Path $dir 'pack.mrpack'
        & python3 $script:Fixture spec $specFile $pack $script:Cdn
        if ($LASTEXITCODE -ne 0) { throw 'mrpack_fixture.py fallo' }
        return $pack
    }

    function Get-Index {
        param([string]$Name = 'Prueba', [string]$Version = '2.0', [hashtable]$Dependencies = @{ minecraft = '26.3'; 'fabric-loader' = '0.17.3' })
        return @{ formatVersion = 1; game = 'minecraft'; versionId = $Version; name = $Name; dependencies = $Dependencies }
    }

    function Get-JarSpec { param([string]$Id, [hashtable]$Extra = @{}) $json = @{ schemaVersion = 1; id = $Id; version = '1.0' } + $Extra; return @{ jar = $json } }

    # The pack of the first tests: mods, a resource pack, an optional shader
    # pack, configs in both override folders, and what a client leaves out.
    function Get-FullSpec {
        param([string]$Tag)
        $cdn = $script:Base + '/' + $Tag
        return @{
            index   = (Get-Index)
            files   = @(
                @{ path = 'mods/alfa-1.0.jar'; downloads = @($cdn + '/data/alfa-1.0.jar'); content = (Get-JarSpec 'alfa' @{ name = 'Alfa'; description = ('d' * 1300); depends = @{ beta = '*'; 'fabric-api' = '*'; minecraft = '26.3' }; breaks = @{ delta = '*' } }) }
                @{ path = 'mods/delta.jar'; env = @{ client = 'optional'; server = 'optional' }; downloads = @($cdn + '/data/delta.jar'); content = (Get-JarSpec 'delta') }
                @{ path = 'mods/[Beta] b' + [char]0xE9 + 'ta!.jar'; env = @{ client = 'optional'; server = 'required' }; downloads = @($cdn + '/data/beta.jar'); content = (Get-JarSpec 'beta') }
                @{ path = 'mods/' + [char]0x94A0 + '.jar'; env = @{ client = 'required'; server = 'required' }; downloads = @($cdn + '/data/na.jar'); content = (Get-JarSpec 'gamma') }
                @{ path = 'mods/servidor.jar'; env = @{ client = 'unsupported'; server = 'required' }; downloads = @($cdn + '/data/s.jar'); content = (Get-JarSpec 'servidor') }
                @{ path = 'mods/viejo.jar.disabled'; downloads = @($cdn + '/data/viejo'); content = @{ size = 40 } }
                @{ path = "resourcepacks/Luz & Sombra [1.2] 'x'.zip"; env = @{ client = 'required'; server = 'unsupported' }; downloads = @($cdn + '/data/luz.zip'); content = @{ size = 3000 } }
                @{ path = 'shaderpacks/Sombras.zip'; env = @{ client = 'optional'; server = 'unsupported' }; downloads = @($cdn + '/data/sombras.zip'); content = @{ size = 5000 } }
                @{ path = 'datapacks/mundo.zip'; downloads = @($cdn + '/data/mundo.zip'); content = @{ size = 10 } }
            )
            entries = @{
                'overrides/config/alfa.json'          = '{"comun": true}'
                'client-overrides/config/alfa.json'   = '{"cliente": true}'
                'overrides/config/sub/beta.toml'      = 'x = 1'
                'server-overrides/config/servidor.txt' = 'solo servidor'
                'overrides/options.txt'               = 'lang:es_es'
                'overrides/arranque.sh'               = 'echo'
            }
        }
    }

    function Read-Manifest { param([string]$Site) return (Get-Content -Raw -LiteralPath (Join-Path $Site 'manifest.json') | ConvertFrom-Json) }
    function Get-FileSha256 { param([string]$Path) return (Get-FileHash -Algorithm SHA256 -LiteralPath $Path).Hash.ToLowerInvariant() }
    # The server's own counts, read with curl, which takes the test authority as the tool does.
    function Get-ServerStats { param([string]$Path) return ((& curl -s --cacert (Join-Path $script:Ca 'ca.pem') ($script:Base + $Path)) -join '' | ConvertFrom-Json) }
    function Set-ServerRules { param([hashtable]$Rules) [System.IO.File]::WriteAllText($script:Rules, ($Rules | ConvertTo-Json -Depth 5)) }
}

AfterAll {
    $env:SSL_CERT_FILE = $script:OldCertFile
    Stop-NIVRATestServer $script:Server
}

Describe 'nivra-pack import-mrpack' {
    BeforeAll {
        $script:FullPack = New-Mrpack (Get-FullSpec 'cdn1')
        $script:FullSite = Join-Path (New-TestFolder) 'sitio'
        $script:FullRun = Invoke-Pack import-mrpack $script:FullPack $script:FullSite --site $script:Base --published 2026-12-21T19:23:00Z
        $script:Full = Read-Manifest $script:FullSite
    }

    It 'writes the manifest from the index: loader, game, pack version, name and every mod''s metadata' {
        $script:FullRun.Code | Should -Be 0 -Because $script:FullRun.Text
        $script:Full.schema | Should -Be 1
        $script:Full.loader | Should -Be 'fabric'
        $script:Full.minecraft | Should -Be '26.3'
        $script:Full.loaderVersion | Should -Be '0.17.3'
        $script:Full.packVersion | Should -Be '2.0'
        $script:Full.serverName | Should -Be 'Prueba'
        [System.IO.File]::ReadAllText((Join-Path $script:FullSite 'manifest.json')) | Should -Match '"published": "2026-12-21T19:23:00Z"'
        @($script:Full.mods.id) | Should -Be @('alfa', 'beta', 'delta', 'gamma')
        $alfa = $script:Full.mods[0]
        $alfa.name | Should -Be 'Alfa'
        $alfa.version | Should -Be '1.0'
        $alfa.description | Should -Be ('d' * 1200)
        @($alfa.requires) | Should -Be @('beta')
        @($alfa.breaksWith) | Should -Be @('delta')
        $alfa.policy | Should -Be 'required'
        $script:Full.mods[1].policy | Should -Be 'optional'
        $script:FullRun.Text | Should -Match 'nota: mods/alfa-1\.0\.jar: depende de fabric-api, que no es un mod del pack'
    }

    It 'keeps each downloaded mod''s address, its size and digest, and puts none of them on the site' {
        foreach ($mod in $script:Full.mods) {
            $mod.PSObject.Properties.Name | Should -Not -Contain 'relativePath'
            @($mod.downloads).Count | Should -Be 1
            $served = Join-Path $script:Cdn ($mod.downloads[0].Substring($script:Base.Length + 1).Replace('/', [System.IO.Path]::DirectorySeparatorChar))
            $mod.sha256 | Should -Be (Get-FileSha256 $served)
            $mod.size | Should -Be (Get-Item -LiteralPath $served).Length
        }
        Test-Path -LiteralPath (Join-Path $script:FullSite 'versions') -PathType Container | Should -BeTrue
        @(Get-ChildItem -Recurse -File -LiteralPath (Join-Path $script:FullSite 'versions') | Where-Object { $_.Name -like '*.jar' }) | Should -BeNullOrEmpty
    }

    It 'gives names outside the JAR rule a safe one and lists each rename' {
        @($script:Full.mods.filename) | Should -Be @('alfa-1.0.jar', '_Beta_ beta_.jar', 'delta.jar', '_.jar')
        $script:FullRun.Lines | Should -Contain ('renombrado: mods/[Beta] b' + [char]0xE9 + 'ta!.jar -> _Beta_ beta_.jar')
        $script:FullRun.Lines | Should -Contain ('renombrado: mods/' + [char]0x94A0 + '.jar -> _.jar')
    }

    It 'numbers a derived name that another JAR already has, ignoring case' {
        $tag = [guid]::NewGuid().ToString('N')
        $files = @()
        $n = 0
        foreach ($path in 'mods/A_.jar', 'mods/a!.jar', 'mods/a$.jar', 'mods/a_-2.jar') {
            $n++
            $files += @{ path = $path; downloads = @($script:Base + "/$tag/$n.jar"); content = (Get-JarSpec "m$n") }
        }
        $pack = New-Mrpack @{ index = (Get-Index); files = $files }
        $site = Join-Path (New-TestFolder) 'sitio'
        $run = Invoke-Pack import-mrpack $pack $site --site $script:Base
        $run.Code | Should -Be 0 -Because $run.Text
        @($run.Lines | Where-Object { $_ -like 'renombrado: *' }) | Should -Be @('renombrado: mods/a!.jar -> a_-3.jar', 'renombrado: mods/a$.jar -> a_-4.jar')
        @((Read-Manifest $site).mods.filename) | Should -Be @('A_.jar', 'a_-3.jar', 'a_-4.jar', 'a_-2.jar')
    }

    It 'makes files entries of the configs, the resource pack and the shader pack, the overrides on the site' {
        $files = @($script:Full.files)
        @($files.path) | Should -Be @('config/alfa.json', 'config/sub/beta.toml', "resourcepacks/Luz & Sombra [1.2] 'x'.zip", 'shaderpacks/Sombras.zip')
        @($files.kind) | Should -Be @('config', 'config', 'resourcepack', 'shaderpack')
        @($files.policy) | Should -Be @('required', 'required', 'required', 'optional')
        foreach ($file in $files[0..1]) {
            $file.relativePath | Should -Be ('versions/2.0/files/' + $file.path)
            $file.PSObject.Properties.Name | Should -Not -Contain 'downloads'
            $onSite = Join-Path $script:FullSite $file.relativePath
            Get-FileSha256 $onSite | Should -Be $file.sha256
            $file.size | Should -Be (Get-Item -LiteralPath $onSite).Length
        }
        # The client's own override wins over the common one.
        [System.IO.File]::ReadAllText((Join-Path $script:FullSite $files[0].relativePath)) | Should -Be '{"cliente": true}'
        foreach ($file in $files[2..3]) {
            $file.PSObject.Properties.Name | Should -Not -Contain 'relativePath'
            @($file.downloads).Count | Should -Be 1
            $file.name | Should -Be ($file.path.Substring($file.path.LastIndexOf('/') + 1))
        }
    }

    It 'leaves out and lists what a client of ours does not install' {
        @($script:FullRun.Lines | Where-Object { $_ -like 'omitido: *' }) | Should -Be @(
            'omitido: arranque.sh: fuera de mods, config, resourcepacks y shaderpacks'
            'omitido: datapacks/mundo.zip: fuera de mods, config, resourcepacks y shaderpacks'
            'omitido: mods/servidor.jar: el pack no lo instala en el cliente (env.client unsupported)'
            'omitido: mods/viejo.jar.disabled: en mods solo se instalan archivos .jar'
            'omitido: options.txt: fuera de mods, config, resourcepacks y shaderpacks'
        )
        $script:FullRun.Text | Should -Not -Match 'servidor\.txt'
        Test-Path -LiteralPath (Join-Path $script:FullSite 'versions/2.0/files/config/servidor.txt') | Should -BeFalse
    }

    It 'fetches at most six files at once' {
        $many = @()
        foreach ($n in 1..14) { $many += @{ path = "mods/m$n.jar"; downloads = @($script:Base + "/seis/m$n.jar"); content = (Get-JarSpec "m$n") } }
        $pack = New-Mrpack @{ index = (Get-Index); files = $many }
        $rules = @{}
        foreach ($n in 1..14) { $rules["/seis/m$n.jar"] = @{ delay = 0.3 } }
        Set-ServerRules $rules
        [void](Get-ServerStats '/_reset')
        try {
            $run = Invoke-Pack import-mrpack $pack (Join-Path (New-TestFolder) 'sitio') --site $script:Base
        }
        finally { Set-ServerRules @{} }
        $run.Code | Should -Be 0 -Because $run.Text
        $stats = Get-ServerStats '/_stats'
        $stats.maxActive | Should -Be 6
    }

    It '--rehost puts the downloaded files on the site as well and keeps their addresses' {
        $site = Join-Path (New-TestFolder) 'sitio'
        $run = Invoke-Pack import-mrpack $script:FullPack $site --site $script:Base --rehost
        $run.Code | Should -Be 0 -Because $run.Text
        $manifest = Read-Manifest $site
        foreach ($entry in @($manifest.mods) + @($manifest.files)) {
            $entry.relativePath | Should -Not -BeNullOrEmpty
            Get-FileSha256 (Join-Path $site $entry.relativePath) | Should -Be $entry.sha256
        }
        $manifest.mods[1].relativePath | Should -Be 'versions/2.0/mods/_Beta_ beta_.jar'
        @($manifest.mods[1].downloads) | Should -Be @($script:Full.mods[1].downloads)
    }

    It 'takes files from the cache by their SHA-512, fills it, and replaces a cached copy that is wrong' {
        $spec = @{ index = (Get-Index); files = @(
                @{ path = 'mods/a.jar'; downloads = @($script:Base + '/cache/a.jar'); content = (Get-JarSpec 'a') }
                @{ path = 'shaderpacks/s.zip'; downloads = @($script:Base + '/cache/s.zip'); content = @{ size = 700 } }
            )
        }
        $pack = New-Mrpack $spec
        $cache = Join-Path (New-TestFolder) 'cache'
        $first = Invoke-Pack import-mrpack $pack (Join-Path (New-TestFolder) 'sitio') --site $script:Base --cache $cache
        $first.Code | Should -Be 0 -Because $first.Text
        $first.Lines[-1] | Should -BeLike '*(2 descargados, 0 de la cache)'
        $cached = @(Get-ChildItem -File -LiteralPath $cache)
        $cached.Count | Should -Be 2
        foreach ($file in $cached) { (Get-FileHash -Algorithm SHA512 -LiteralPath $file.FullName).Hash.ToLowerInvariant() | Should -Be $file.Name }

        # With the host gone, the cache is enough.
        Set-ServerRules @{ '/cache/a.jar' = @{ status = @(404, 404, 404) }; '/cache/s.zip' = @{ status = @(404, 404, 404) } }
        try {
            $second = Invoke-Pack import-mrpack $pack (Join-Path (New-TestFolder) 'sitio') --site $script:Base --cache $cache
            $second.Code | Should -Be 0 -Because $second.Text
            $second.Lines[-1] | Should -BeLike '*(0 descargados, 2 de la cache)'
        }
        finally { Set-ServerRules @{} }

        # A cached copy with other bytes is no copy: fetched again, and put right.
        $wrong = $cached | Where-Object { $_.Length -eq 700 }
        [System.IO.File]::WriteAllBytes($wrong.FullName, (New-Object byte[] 700))
        $third = Invoke-Pack import-mrpack $pack (Join-Path (New-TestFolder) 'sitio') --site $script:Base --cache $cache
        $third.Code | Should -Be 0 -Because $third.Text
        $third.Lines[-1] | Should -BeLike '*(1 descargados, 1 de la cache)'
        (Get-FileHash -Algorithm SHA512 -LiteralPath $wrong.FullName).Hash.ToLowerInvariant() | Should -Be $wrong.Name
    }

    It 'moves to the next address when one answers <Case>' -ForEach @(
        @{ Case = '404'; Rule = @{ status = @(404) } }
        @{ Case = '503'; Rule = @{ status = @(503) } }
        @{ Case = 'another file''s bytes'; Rule = @{ corrupt = $true } }
        @{ Case = 'a reset connection'; Rule = @{ reset = $true } }
        # The stall bound, 20 s, is what this case takes.
        @{ Case = 'nothing, ever'; Rule = @{ stall = $true } }
    ) {
        $tag = [guid]::NewGuid().ToString('N')
        $pack = New-Mrpack @{ index = (Get-Index); files = @(@{ path = 'mods/a.jar'; downloads = @(($script:Base + "/$tag/uno/a.jar"), ($script:Base + "/$tag/dos/a.jar")); content = (Get-JarSpec 'a') }) }
        Set-ServerRules @{ "/$tag/uno/a.jar" = $Rule }
        try {
            $run = Invoke-Pack import-mrpack $pack (Join-Path (New-TestFolder) 'sitio') --site $script:Base
        }
        finally { Set-ServerRules @{} }
        $run.Code | Should -Be 0 -Because $run.Text
        $stats = Get-ServerStats '/_stats'
        $stats.requests."/$tag/dos/a.jar" | Should -Be 1
    }

    It 'refuses <Case>, naming the entry, and writes nothing' -ForEach @(
        @{ Case = 'a path with ..'; Files = @(@{ path = 'config/../../fuera.txt' }); Message = 'Ruta de archivo no valida: config/../../fuera.txt' }
        @{ Case = 'an absolute path'; Files = @(@{ path = '/etc/x.txt' }); Message = 'Ruta de archivo no valida: /etc/x.txt' }
        @{ Case = 'a drive letter'; Files = @(@{ path = 'C:/x/config.txt' }); Message = 'Ruta de archivo no valida: C:/x/config.txt' }
        @{ Case = 'a backslash'; Files = @(@{ path = 'config\a.txt' }); Message = 'Ruta de archivo no valida: config\a.txt' }
        @{ Case = 'a reserved name'; Files = @(@{ path = 'config/aux.json' }); Message = 'Ruta de archivo no valida: config/aux.json' }
        @{ Case = 'an alternate data stream'; Files = @(@{ path = 'config/a.txt:b' }); Message = 'Ruta de archivo no valida: config/a.txt:b' }
        @{ Case = 'a segment ending in a dot'; Files = @(@{ path = 'resourcepacks/a./b.zip' }); Message = 'Ruta de archivo no valida: resourcepacks/a./b.zip' }
        @{ Case = 'a control character'; Files = @(@{ path = "config/a`tb.txt" }); Message = "Ruta de archivo no valida: config/a`tb.txt" }
        @{ Case = 'an http:// address'; Files = @(@{ path = 'mods/a.jar'; downloads = @('http://cdn.modrinth.com/data/a.jar') }); Message = 'Las descargas deben usar HTTPS: http://cdn.modrinth.com/data/a.jar' }
        @{ Case = 'a host off the list'; Files = @(@{ path = 'mods/a.jar'; downloads = @('https://edge.forgecdn.net/files/a.jar') }); Message = 'Servidor de descarga no permitido: https://edge.forgecdn.net/files/a.jar' }
        @{ Case = 'a listed host on another port'; Files = @(@{ path = 'mods/a.jar'; downloads = @('https://cdn.modrinth.com:8443/a.jar') }); Message = 'Servidor de descarga no permitido: https://cdn.modrinth.com:8443/a.jar' }
        @{ Case = 'credentials'; Files = @(@{ path = 'mods/a.jar'; downloads = @('https://yo:clave@github.com/a.jar') }); Message = 'Direccion de descarga con credenciales: https://yo:clave@github.com/a.jar' }
        @{ Case = 'two paths that differ in case'; Files = @(@{ path = 'config/A.txt' }, @{ path = 'config/a.TXT' }); Message = 'Ruta repetida en el pack: config/a.TXT' }
        @{ Case = 'an index file that is also an override'; Files = @(@{ path = 'config/a.txt' }); Entries = @{ 'overrides/config/a.txt' = 'x' }; Message = 'Ruta repetida en el pack: config/a.txt' }
        @{ Case = 'a ZIP entry that climbs out'; Entries = @{ 'overrides/../../fuera.txt' = 'x' }; Message = 'Entrada del pack que sale de su carpeta: overrides/../../fuera.txt' }
        @{ Case = 'a ZIP entry with a backslash'; Entries = @{ 'overrides\..\fuera.txt' = 'x' }; Message = 'Entrada del pack que sale de su carpeta: overrides\..\fuera.txt' }
        @{ Case = 'an override with a reserved name'; Entries = @{ 'overrides/config/nul' = 'x' }; Message = 'Ruta de archivo no valida: overrides/config/nul' }
        @{ Case = 'an entry over the size a pack''s file may have'; Zeros = @{ 'overrides/config/grande.bin' = 268435457 }; Message = 'Entrada del pack demasiado grande: overrides/config/grande.bin' }
        @{ Case = 'an index over 16 MiB'; IndexPadding = 16777217; Message = 'modrinth.index.json supera 16 MiB' }
        @{ Case = 'a size the file does not have'; Files = @(@{ path = 'shaderpacks/s.zip'; fileSize = 99 }); Message = 'No se pudo obtener shaderpacks/s.zip: https://127.0.0.1:*: mide 64 bytes y el pack dice 99' }
        @{ Case = 'a file longer than its size'; Files = @(@{ path = 'shaderpacks/s.zip'; fileSize = 10 }); Message = 'No se pudo obtener shaderpacks/s.zip: https://127.0.0.1:*: mas de 10 bytes' }
        @{ Case = 'a SHA-512 the file does not have'; Files = @(@{ path = 'shaderpacks/s.zip'; hashes = @{ sha1 = ('0' * 40); sha512 = ('0' * 128) } }); Message = 'No se pudo obtener shaderpacks/s.zip: https://127.0.0.1:*: su SHA-512 no es el del pack' }
        @{ Case = 'a SHA-1 the file does not have'; Files = @(@{ path = 'shaderpacks/s.zip'; Sha1Only = $true }); Message = 'No se pudo obtener shaderpacks/s.zip: https://127.0.0.1:*: su SHA-1 no es el del pack' }
        @{ Case = 'a JAR without Fabric metadata'; Files = @(@{ path = 'mods/forja.jar'; content = @{ size = 300 } }); Message = 'mods/forja.jar: no es un JAR legible*' }
        @{ Case = 'two JARs with one mod id'; Files = @(@{ path = 'mods/a.jar'; content = @{ jar = @{ id = 'dup' } } }, @{ path = 'mods/b.jar'; content = @{ jar = @{ id = 'DUP' } } }); Message = 'mods/b.jar: el id DUP ya lo tiene mods/a.jar' }
        @{ Case = 'a pack that is not Fabric'; Dependencies = @{ minecraft = '26.3'; 'quilt-loader' = '0.26' }; Message = 'El pack no es Fabric.' }
        @{ Case = 'another game version'; Dependencies = @{ minecraft = '1.20.1'; 'fabric-loader' = '0.16' }; Message = 'Este prototipo esta preparado para Minecraft 26.3; el pack declara 1.20.1' }
        @{ Case = 'a published time 11 minutes ahead'; Ahead = 11; Message = '*published * va mas de 10 minutos por delante del reloj de este equipo*' }
    ) {
        $tag = [guid]::NewGuid().ToString('N')
        $indexFiles = @()
        foreach ($file in @($Files | Where-Object { $_ })) {
            $spec = @{ path = $file.path; downloads = @($script:Base + "/$tag/" + $indexFiles.Count + '.bin'); content = @{ size = 64 } }
            foreach ($key in 'downloads', 'content', 'fileSize', 'hashes') { if ($file.ContainsKey($key)) { $spec[$key] = $file[$key] } }
            if ($file.Sha1Only) {
                # The right SHA-512 of the bytes and a SHA-1 of other bytes.
                $head = [System.Security.Cryptography.SHA256]::Create().ComputeHash([System.Text.Encoding]::UTF8.GetBytes($file.path))
                $data = [byte[]]($head + (New-Object byte[] 32))
                $sha512 = -join ([System.Security.Cryptography.SHA512]::Create().ComputeHash($data) | ForEach-Object { $_.ToString('x2') })
                $spec['hashes'] = @{ sha1 = ('1' * 40); sha512 = $sha512 }
            }
            $indexFiles += $spec
        }
        $index = Get-Index
        if ($Dependencies) { $index.dependencies = $Dependencies }
        $pack = New-Mrpack @{ index = $index; files = $indexFiles; entries = $(if ($Entries) { $Entries } else { @{} }); zeros = $(if ($Zeros) { $Zeros } else { @{} }); indexPadding = $(if ($IndexPadding) { $IndexPadding } else { 0 }) }
        $site = Join-Path (New-TestFolder) 'sitio'
        $options = @()
        if ($Ahead) { $options = @('--published', [DateTime]::UtcNow.AddMinutes($Ahead).ToString('yyyy-MM-ddTHH:mm:ssZ')) }
        $run = Invoke-Pack import-mrpack $pack $site --site $script:Base @options
        $run.Code | Should -Be 1 -Because $run.Text
        $run.Text | Should -BeLike ('nivra-pack: ' + $Message)
        Test-Path -LiteralPath $site | Should -BeFalse
    }
}

Describe 'The real indexes, rebuilt with synthetic bytes on the loopback CDN' {
    BeforeAll {
        $script:RealDir = Join-Path $PSScriptRoot (Join-Path 'fixtures' 'real-mrpack')
    }

    It '<File> <Outcome>' -ForEach @(
        @{ File = '01-4194304__128mbpack.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '03-Hyphrio__miniserde_serde_parsing_differences.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '05-Gaming32__mij-rehash.modrinth.index.json'; Outcome = 'is refused'; Message = 'modrinth.index.json: mods/agape_space_18_2-0.5.10.jar: SHA-512 no valido' }
        @{ File = '07-AlexGarrity__the-coven-modpack.modrinth.index.json'; Outcome = 'is refused'; Message = 'El pack no es Fabric.' }
        @{ File = '09-CoryBorek__corys-overseasons-modpack.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '11-FRZNba__e2r.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '13-HappyGroupX__HappyPacks.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '15-Fable-Dzx__Together-Epoch.modrinth.index.json'; Outcome = 'is refused'; Message = 'El pack no es Fabric.' }
        @{ File = '17-FsaxZ__TouchableVSxCreate.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '19-MartinFournier__signal-atelier.modrinth.index.json'; Outcome = 'is refused'; Message = 'El pack no es Fabric.' }
        @{ File = '21-Ovear-Mitama__cloudmoom.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '23-MeepishRealms__Pico.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '25-Gensokyo-Reimagined__QoL-Modpack.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '27-DoonGuy__DoonCraft-Vanilla-Plus.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '29-Energy-Project-Team__PMI-SMP.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '31-Lyrx5__Just-Essential-Survival-modpack.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '33-Connorcrafts21__Corn-Lively.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '35-Kalloer1__RTSbuilding.modrinth.index.json'; Outcome = 'is refused'; Message = 'El pack no es Fabric.' }
        @{ File = '37-ItzBuble__ItzBubles-ReCreate.modrinth.index.json'; Outcome = 'imports' }
        @{ File = '39-EpicStuff__All-the-Mods.modrinth.index.json'; Outcome = 'imports' }
    ) {
        $tag = $File.Substring(0, 2)
        $cdn = Join-Path $script:Cdn ('real' + $tag)
        $dir = New-TestFolder
        $pack = Join-Path $dir 'pack.mrpack'
        try {
            & python3 $script:Fixture real (Join-Path $script:RealDir $File) $pack $script:Cdn ($script:Base + '/real' + $tag)
            $LASTEXITCODE | Should -Be 0
            $site = Join-Path $dir 'sitio'
            $run = Invoke-Pack import-mrpack $pack $site --site $script:Base
            if ($Outcome -eq 'is refused') {
                $run.Code | Should -Be 1 -Because $run.Text
                $run.Lines[-1] | Should -Be ('nivra-pack: ' + $Message)
                Test-Path -LiteralPath $site | Should -BeFalse
                return
            }
            $run.Code | Should -Be 0 -Because $run.Text
            $manifest = Read-Manifest $site
            $index = Get-Content -Raw -LiteralPath (Join-Path $script:RealDir $File) | ConvertFrom-Json
            $modFiles = @{}
            foreach ($mod in @($manifest.mods)) { $modFiles['mods/' + $mod.filename] = $mod }
            $paths = @{}
            foreach ($item in @($manifest.files)) { $paths[$item.path] = $item }
            $renamed = @{}
            foreach ($line in $run.Lines | Where-Object { $_ -like 'renombrado: *' }) {
                $from, $to = $line.Substring(12) -split ' -> ', 2
                $renamed[$from] = $to
            }
            $leftOut = @($run.Lines | Where-Object { $_ -like 'omitido: *' } | ForEach-Object { $_.Substring(9, $_.LastIndexOf(': ') - 9) })
            # Every file of the index is in the manifest, renamed and listed, or left out and listed.
            foreach ($entry in $index.files) {
                if ($entry.env -and $entry.env.client -eq 'unsupported') { $leftOut | Should -Contain $entry.path; continue }
                $first = $entry.path.Split('/')[0]
                if ($first -eq 'mods' -and $entry.path -like '*.jar') {
                    $name = $(if ($renamed.ContainsKey($entry.path)) { 'mods/' + $renamed[$entry.path] } else { $entry.path })
                    $modFiles.ContainsKey($name) | Should -BeTrue -Because $entry.path
                    $modFiles[$name].size | Should -Be $entry.fileSize
                    $mod = $modFiles[$name]
                    $wantPolicy = $(if ($entry.env -and $entry.env.client -eq 'optional') { 'optional' } else { 'required' })
                    $mod.policy | Should -Be $wantPolicy
                }
                elseif ($first -in 'config', 'resourcepacks', 'shaderpacks') {
                    $paths.ContainsKey($entry.path) | Should -BeTrue -Because $entry.path
                    $paths[$entry.path].size | Should -Be $entry.fileSize
                }
                else {
                    $leftOut | Should -Contain $entry.path
                }
            }
            @($manifest.mods).Count + @($manifest.files).Count + $leftOut.Count | Should -Be @($index.files).Count
        }
        finally {
            Remove-Item -Recurse -Force -LiteralPath $cdn, $dir -ErrorAction SilentlyContinue
        }
    }
}

Describe 'nivra-pack export-mrpack' {
    BeforeAll {
        $script:TripPack = New-Mrpack (Get-FullSpec 'cdn2')
        # The first site, served where the export says it is published.
        $script:TripSite = Join-Path $script:Cdn 'sitio'
        $run = Invoke-Pack import-mrpack $script:TripPack $script:TripSite --site ($script:Base + '/sitio') --published 2026-12-21T19:23:00Z
        if ($run.Code -ne 0) { throw $run.Text }
        $script:Exported = Join-Path (New-TestFolder) 'export.mrpack'
        $script:ExportRun = Invoke-Pack export-mrpack $script:TripSite $script:Exported --site ($script:Base + '/sitio')
        Add-Type -AssemblyName System.IO.Compression
    }

    It 'writes the same bytes for the same site' {
        $script:ExportRun.Code | Should -Be 0 -Because $script:ExportRun.Text
        $again = Join-Path (New-TestFolder) 'otra.mrpack'
        (Invoke-Pack export-mrpack $script:TripSite $again --site ($script:Base + '/sitio')).Code | Should -Be 0
        (Get-FileHash -LiteralPath $again).Hash | Should -Be (Get-FileHash -LiteralPath $script:Exported).Hash
    }

    It 'carries each file''s addresses, size, digests and env, and the configs as overrides' {
        $zip = [System.IO.Compression.ZipFile]::OpenRead($script:Exported)
        try {
            @($zip.Entries.FullName) | Should -Be @('modrinth.index.json', 'overrides/config/alfa.json', 'overrides/config/sub/beta.toml')
            $reader = New-Object System.IO.StreamReader($zip.GetEntry('modrinth.index.json').Open())
            $index = $reader.ReadToEnd() | ConvertFrom-Json
            $reader.Dispose()
        }
        finally { $zip.Dispose() }
        $index.formatVersion | Should -Be 1
        $index.game | Should -Be 'minecraft'
        $index.versionId | Should -Be '2.0'
        $index.name | Should -Be 'Prueba'
        $index.dependencies.minecraft | Should -Be '26.3'
        $index.dependencies.'fabric-loader' | Should -Be '0.17.3'
        $manifest = Read-Manifest $script:TripSite
        @($index.files.path) | Should -Be @('mods/_.jar', 'mods/_Beta_ beta_.jar', 'mods/alfa-1.0.jar', 'mods/delta.jar', "resourcepacks/Luz & Sombra [1.2] 'x'.zip", 'shaderpacks/Sombras.zip')
        foreach ($file in $index.files) {
            $served = Join-Path $script:Cdn ($file.downloads[0].Substring($script:Base.Length + 1))
            $file.fileSize | Should -Be (Get-Item -LiteralPath $served).Length
            $file.hashes.sha1 | Should -Be (Get-FileHash -Algorithm SHA1 -LiteralPath $served).Hash.ToLowerInvariant()
            $file.hashes.sha512 | Should -Be (Get-FileHash -Algorithm SHA512 -LiteralPath $served).Hash.ToLowerInvariant()
        }
        @($index.files.env.client) | Should -Be @('required', 'optional', 'required', 'optional', 'required', 'optional')
        @($index.files.env.server) | Should -Be @('required', 'required', 'required', 'required', 'unsupported', 'unsupported')
    }

    It 'puts the site''s own address after the original hosts for a file on the site' {
        $site = Join-Path $script:Cdn 'sitio2'
        $run = Invoke-Pack import-mrpack $script:TripPack $site --site ($script:Base + '/sitio2') --rehost
        $run.Code | Should -Be 0 -Because $run.Text
        $out = Join-Path (New-TestFolder) 'rehost.mrpack'
        (Invoke-Pack export-mrpack $site $out --site ($script:Base + '/sitio2')).Code | Should -Be 0
        $zip = [System.IO.Compression.ZipFile]::OpenRead($out)
        try { $reader = New-Object System.IO.StreamReader($zip.GetEntry('modrinth.index.json').Open()); $index = $reader.ReadToEnd() | ConvertFrom-Json; $reader.Dispose() }
        finally { $zip.Dispose() }
        $beta = $index.files | Where-Object { $_.path -eq 'mods/_Beta_ beta_.jar' }
        @($beta.downloads) | Should -Be @(($script:Base + '/cdn2/data/beta.jar'), ($script:Base + '/sitio2/versions/2.0/mods/_Beta_%20beta_.jar'))
    }

    It 'imports back into the same manifest, published aside' {
        $site = Join-Path (New-TestFolder) 'vuelta'
        $run = Invoke-Pack import-mrpack $script:Exported $site --site ($script:Base + '/sitio') --published 2027-01-01T00:00:00Z
        $run.Code | Should -Be 0 -Because $run.Text
        $first = [System.IO.File]::ReadAllText((Join-Path $script:TripSite 'manifest.json')).Replace('"published": "2026-12-21T19:23:00Z"', '')
        $second = [System.IO.File]::ReadAllText((Join-Path $site 'manifest.json')).Replace('"published": "2027-01-01T00:00:00Z"', '')
        $second | Should -Be $first
        foreach ($file in @((Read-Manifest $site).files | Where-Object { $_.relativePath })) {
            Get-FileSha256 (Join-Path $site $file.relativePath) | Should -Be $file.sha256
        }
    }
}

Describe 'verify-site over an imported site' {
    BeforeAll {
        $script:CheckPack = New-Mrpack (Get-FullSpec 'cdn3')
        $script:CheckSite = Join-Path (New-TestFolder) 'sitio'
        $run = Invoke-Pack import-mrpack $script:CheckPack $script:CheckSite --site $script:Base
        if ($run.Code -ne 0) { throw $run.Text }
        # The updater part of the build's own site, so that only the modpack is in question.
        Copy-Item -Recurse -LiteralPath (Join-Path $script:BuiltSite 'updater') -Destination (Join-Path $script:CheckSite 'updater')
        # The scripts' parse check has suites of its own.
        $script:OldPwsh = $env:NIVRA_PWSH
        $env:NIVRA_PWSH = Join-Path $TestDrive 'sin-pwsh'
    }
    AfterAll { $env:NIVRA_PWSH = $script:OldPwsh }

    It 'finds nothing, and says the external addresses went unchecked without --online' {
        $run = Invoke-Pack verify-site $script:CheckSite --site $script:Base
        $run.Code | Should -Be 0 -Because $run.Text
        $run.Lines | Should -Contain 'AVISO: 6 direcciones de descarga externas sin comprobar (--online las descarga)'
    }

    It 'with --online fetches every external address and checks it' {
        $run = Invoke-Pack verify-site $script:CheckSite --site $script:Base --online
        $run.Code | Should -Be 0 -Because $run.Text
        $run.Lines[-1] | Should -BeLike '*: 12 archivos leidos, 0 hallazgos*'
    }

    It 'with --online reports an address whose bytes are not the manifest''s' {
        Set-ServerRules @{ '/cdn3/data/sombras.zip' = @{ corrupt = $true } }
        try { $run = Invoke-Pack verify-site $script:CheckSite --site $script:Base --online }
        finally { Set-ServerRules @{} }
        $run.Code | Should -Be 1
        @($run.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @('ERROR: ' + $script:Base + '/cdn3/data/sombras.zip: su SHA-256 no es el que publica manifest.json')
    }

    It 'with --online holds a mod without a size to its digest alone' {
        $copy = Join-Path (New-TestFolder) 'sin-tamano'
        Copy-Item -Recurse -LiteralPath $script:CheckSite -Destination $copy
        $manifest = Read-Manifest $copy
        $manifest.mods[0].PSObject.Properties.Remove('size')
        [System.IO.File]::WriteAllText((Join-Path $copy 'manifest.json'), ($manifest | ConvertTo-Json -Depth 10))
        $clean = Invoke-Pack verify-site $copy --site $script:Base --online
        $clean.Code | Should -Be 0 -Because $clean.Text
        Set-ServerRules @{ '/cdn3/data/alfa-1.0.jar' = @{ corrupt = $true } }
        try { $run = Invoke-Pack verify-site $copy --site $script:Base --online }
        finally { Set-ServerRules @{} }
        @($run.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @('ERROR: ' + $script:Base + '/cdn3/data/alfa-1.0.jar: su SHA-256 no es el que publica manifest.json')
    }

    It 'reports a config on the site that is not the manifest''s' {
        $copy = Join-Path (New-TestFolder) 'roto'
        Copy-Item -Recurse -LiteralPath $script:CheckSite -Destination $copy
        [System.IO.File]::WriteAllText((Join-Path $copy 'versions/2.0/files/config/alfa.json'), '{"cliente": false}')
        $run = Invoke-Pack verify-site $copy --site $script:Base
        $run.Code | Should -Be 1
        @($run.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @('ERROR: versions/2.0/files/config/alfa.json: mide 18 bytes y manifest.json publica 17')
    }

    It 'import-mrpack --key signs the manifest, and verify-site holds it to the key' {
        $demo = Join-Path $script:RepoRoot (Join-Path 'tools' 'demo')
        $site = Join-Path (New-TestFolder) 'firmado'
        $run = Invoke-Pack import-mrpack $script:CheckPack $site --site $script:Base --key (Join-Path $demo 'demo-signing-key.DEMO-ONLY.pem')
        $run.Code | Should -Be 0 -Because $run.Text
        Copy-Item -Recurse -LiteralPath (Join-Path $script:BuiltSite 'updater') -Destination (Join-Path $site 'updater')
        $key = Join-Path $demo 'demo-signing-key.DEMO-ONLY.pub.pem'
        $checked = Invoke-Pack verify-site $site --site $script:Base --key $key
        $checked.Code | Should -Be 0 -Because $checked.Text
        $checked.Lines[-1] | Should -BeLike '*firmas comprobadas con 1 clave(s)*'
        # One byte of the manifest changed after it was signed.
        $manifest = Join-Path $site 'manifest.json'
        [System.IO.File]::WriteAllText($manifest, [System.IO.File]::ReadAllText($manifest).Replace('"serverAddress": ""', '"serverAddress": "x"'))
        $broken = Invoke-Pack verify-site $site --site $script:Base --key $key
        $broken.Code | Should -Be 1
        @($broken.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @('ERROR: manifest.json.sig: la firma no corresponde a ninguna clave de confianza')
    }

    It 'reports <Case> in the manifest' -ForEach @(
        @{ Case = 'a download address on another host'; Change = { param($m) $m.mods[0].downloads = @('https://edge.forgecdn.net/a.jar') }; Finding = 'manifest.json: Servidor de descarga no permitido: https://edge.forgecdn.net/a.jar' }
        @{ Case = 'an http:// address'; Change = { param($m) $m.files[2].downloads = @('http://cdn.modrinth.com/a.zip') }; Finding = 'manifest.json: Las descargas deben usar HTTPS: http://cdn.modrinth.com/a.zip' }
        @{ Case = 'a files path that climbs out'; Change = { param($m) $m.files[3].path = 'shaderpacks/../../x.zip' }; Finding = 'manifest.json: Ruta de archivo no valida: shaderpacks/../../x.zip' }
        @{ Case = 'the site''s host under another port'; Change = { param($m) $m.files[3].downloads = @('https://127.0.0.1:1/a.zip') }; Finding = 'manifest.json: Servidor de descarga no permitido: https://127.0.0.1:1/a.zip' }
    ) {
        $copy = Join-Path (New-TestFolder) 'cambiado'
        Copy-Item -Recurse -LiteralPath $script:CheckSite -Destination $copy
        $manifest = Read-Manifest $copy
        & $Change $manifest
        [System.IO.File]::WriteAllText((Join-Path $copy 'manifest.json'), ($manifest | ConvertTo-Json -Depth 10))
        $run = Invoke-Pack verify-site $copy --site $script:Base
        $run.Code | Should -Be 1
        @($run.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @('ERROR: ' + $Finding)
    }
}

# The whole path of a pack as its publisher and a player go through it: an
# .mrpack becomes a signed site with one command, the updater of a release
# that trusts that key installs it from the CDN into an empty game folder,
# and the next version keeps the config the player edited. Each start of the
# updater is a process of its own over one data folder, as a player's starts
# are. The site is served by the CDN's server under a folder of its own: the
# address --site names, and so a host that import-mrpack and the updater both
# let the CDN's files come from.
Describe 'From an .mrpack to a game folder, and the next version over a player''s edit' {
    BeforeAll {
        . (Join-Path $script:RepoRoot (Join-Path 'payload' (Join-Path 'release' (Join-Path 'tests' 'Release.ps1'))))
        $keys = Join-Path (New-TestFolder) 'clave'
        & $script:Pack keygen $keys | Out-Null
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack keygen fallo' }
        $script:JourneyKey = Join-Path $keys 'nivra-update-key.pem'
        $script:PlayerMain = Join-Path (Get-NIVRATestRelease (Join-Path (New-TestFolder) 'release') -Trust (Join-Path $keys 'nivra-update-key.pub.pem')) 'NIVRA-Updater.ps1'
        $script:PlayerData = New-TestFolder
        $script:PlayerGame = Join-Path (New-TestFolder) 'juego'
        [void][System.IO.Directory]::CreateDirectory($script:PlayerGame)
        $script:JourneySite = Join-Path $script:Cdn 'viaje-sitio'
        $script:JourneyAddress = $script:Base + '/viaje-sitio'
        $script:JourneyCdn = $script:Base + '/viaje-cdn'

        # One start of the player's updater: the settings of the last start
        # read as a start reads them, then the check and the apply as the
        # window's buttons run them, the boxes answered yes and recorded.
        # Game and Repository fill the window's fields (left out: as the
        # settings had them); Tick ticks the optional shader pack.
        $script:PlayerStart = Join-Path (New-TestFolder) 'inicio.ps1'
        [System.IO.File]::WriteAllText($script:PlayerStart, @'
param([string]$Main, [string]$Data, [string]$Game, [string]$Repository, [switch]$Tick)
$ErrorActionPreference = 'Stop'
$env:LOCALAPPDATA = Join-Path $Data 'local'
$env:APPDATA = Join-Path $Data 'roaming'
. $Main
$questions = New-Object System.Collections.Generic.List[string]
$boxes = New-Object System.Collections.Generic.List[string]
function Confirm-NIVRAQuestion { param([string]$Text, [string]$Title) $questions.Add($Title + '|' + $Text); return $true }
function Show-NIVRAMessageBox { param([string]$Text, [string]$Title, [string]$Icon) $boxes.Add($Title + '|' + $Text) }
# No game runs here; the machine's other Java programs are none of this test.
function Get-NIVRAJavaProcesses { @() }
$notice = Initialize-NIVRAStartupData
$restored = @($script:ui.GameDir, $script:ui.Repository)
if ($Game) { $script:ui.GameDir = $Game }
if ($Repository) { $script:ui.Repository = $Repository }
Invoke-NIVRACheckPack
$checked = $script:ui.Status
if ($Tick) { foreach ($row in Get-NIVRACatalogueRows) { if ([string]$row.Entry.id -eq 'shaderpacks/Sombras.zip') { $row.Use = $true } } }
Invoke-NIVRAApplyChanges
$accepted = Get-NIVRAAcceptedPublished $script:ui.Repository
ConvertTo-Json -Compress -Depth 5 ([ordered]@{ Notice = $notice; Restored = $restored; Checked = $checked; Status = $script:ui.Status
        Questions = @($questions); Boxes = @($boxes); Accepted = $(if ($null -ne $accepted) { ConvertTo-NIVRAPublishedText $accepted } else { '' }) })
'@, (New-Object System.Text.UTF8Encoding $true))

        function Invoke-PlayerStart {
            param([string]$Game, [string]$Repository, [switch]$Tick)
            $pwsh = (Get-Process -Id $PID).Path
            $arguments = @()
            if ([System.IO.Path]::GetFileNameWithoutExtension($pwsh) -eq 'dotnet') { $arguments += Join-Path $PSHOME 'pwsh.dll' }
            $arguments += @('-NoProfile', '-File', $script:PlayerStart, '-Main', $script:PlayerMain, '-Data', $script:PlayerData)
            if ($Game) { $arguments += @('-Game', $Game) }
            if ($Repository) { $arguments += @('-Repository', $Repository) }
            if ($Tick) { $arguments += '-Tick' }
            $lines = @(& $pwsh @arguments 2>&1 | ForEach-Object { [string]$_ } | Where-Object { $_ })
            if ($lines.Count -eq 0 -or -not $lines[-1].StartsWith('{')) { throw ('El updater no respondio: ' + ($lines -join "`n")) }
            # Its texts as they are: a published time stays the text the updater wrote.
            return ($lines[-1] | ConvertFrom-Json -DateKind String)
        }

        function Get-SortedText { param([string[]]$Items) $sorted = [string[]]@($Items); [Array]::Sort($sorted, [System.StringComparer]::Ordinal); return $sorted }
        function Get-TextSha256 { param([string]$Text) return (-join ([System.Security.Cryptography.SHA256]::Create().ComputeHash([System.Text.Encoding]::UTF8.GetBytes($Text)) | ForEach-Object { $_.ToString('x2') })) }
        function Get-CdnSha256 { param([string]$Path) return (Get-FileSha256 (Join-Path (Join-Path $script:Cdn 'viaje-cdn') $Path)) }
        # Every file of the game folder, path=digest.
        function Get-GameTree {
            $root = $script:PlayerGame
            return Get-SortedText @([System.IO.Directory]::GetFiles($root, '*', [System.IO.SearchOption]::AllDirectories) |
                    ForEach-Object { $_.Substring($root.Length + 1).Replace('\', '/') + '=' + (Get-FileSha256 $_) })
        }
        # What the manifest puts in a game folder, path=digest.
        function Get-ManifestTree {
            param($Manifest, [string[]]$Skip = @())
            return Get-SortedText (@($Manifest.mods | ForEach-Object { 'mods/' + $_.filename + '=' + $_.sha256 }) +
                @($Manifest.files | Where-Object { $Skip -notcontains $_.path } | ForEach-Object { $_.path + '=' + $_.sha256 }))
        }
        function Get-ServerRequests { return Get-SortedText @((Get-ServerStats '/_stats').requests.PSObject.Properties | ForEach-Object { $_.Name + '=' + $_.Value }) }
        function Get-PreviewLines {
            param($Run)
            @($Run.Questions).Count | Should -Be 1 -Because ($Run.Questions -join "`n---`n")
            $Run.Questions[0] | Should -BeLike 'NIVRA - Vista previa|*'
            return @($Run.Questions[0].Substring('NIVRA - Vista previa|'.Length) -split "`r?`n")
        }
        # The preview's lines under "Cambios previstos:", up to the blank that ends them.
        function Get-PreviewChanges {
            param([string[]]$Lines)
            $start = [Array]::IndexOf($Lines, 'Cambios previstos:')
            $start | Should -BeGreaterOrEqual 0 -Because ($Lines -join "`n")
            $changes = @()
            foreach ($line in $Lines[($start + 1)..($Lines.Count - 1)]) { if (-not $line) { break }; $changes += $line }
            return $changes
        }
    }

    It 'installs every file of the first version from the CDN and the site, and the second keeps the config the player edited' {
        $version1 = @{
            index   = (Get-Index 'Viaje' '1')
            files   = @(
                @{ path = 'mods/alfa.jar'; downloads = @($script:JourneyCdn + '/mods/alfa.jar'); content = (Get-JarSpec 'alfa' @{ name = 'Alfa' }) }
                @{ path = 'mods/beta.jar'; downloads = @($script:JourneyCdn + '/mods/beta.jar'); content = (Get-JarSpec 'beta' @{ name = 'Beta'; depends = @{ alfa = '*' } }) }
                @{ path = 'resourcepacks/Texturas NIVRA.zip'; env = @{ client = 'required'; server = 'unsupported' }; downloads = @($script:JourneyCdn + '/1/texturas.zip'); content = @{ text = 'texturas 1' } }
                @{ path = 'shaderpacks/Sombras.zip'; env = @{ client = 'optional'; server = 'unsupported' }; downloads = @($script:JourneyCdn + '/sombras.zip'); content = @{ size = 5000 } }
            )
            entries = @{ 'overrides/config/opciones.json' = '{"vsync": true}'; 'overrides/config/xaero/minimapa.txt' = 'zoom=1' }
        }
        $import = Invoke-Pack import-mrpack (New-Mrpack $version1) $script:JourneySite --site $script:JourneyAddress --key $script:JourneyKey --published 2026-12-30T10:00:00Z
        $import.Code | Should -Be 0 -Because $import.Text
        Test-Path -LiteralPath (Join-Path $script:JourneySite 'manifest.json.sig') -PathType Leaf | Should -BeTrue
        $manifest = Read-Manifest $script:JourneySite

        [void](Get-ServerStats '/_reset')
        $first = Invoke-PlayerStart -Game $script:PlayerGame -Repository $script:JourneyAddress -Tick
        $first.Notice | Should -BeNullOrEmpty
        $first.Checked | Should -Be 'Pack 1 actualizado. Los mods necesarios permanecen seleccionados.'
        $first.Status | Should -BeLike 'OK - Pack 1 instalado. Backup: *'
        @($first.Boxes) | Should -HaveCount 1
        $first.Boxes[0] | Should -BeLike 'NIVRA Minecraft|Actualizacion completa.*'
        # Remembered under the key set it was signed for.
        $first.Accepted | Should -Be '2026-12-30T10:00:00Z'
        $lines = Get-PreviewLines $first
        $lines | Should -Contain 'Instalar/actualizar: 6'
        $lines | Should -Contain 'Configuracion del pack: 2 archivos'
        # A config is named as its entry names it; the path is what matters.
        $changes = Get-PreviewChanges $lines
        $changes | Should -HaveCount 6
        $changes[0..1] | Should -Be @('INSTALAR: Alfa', 'INSTALAR: Beta')
        $changes[2] | Should -BeLike 'INSTALAR: *opciones.json'
        $changes[3] | Should -BeLike 'INSTALAR: *minimapa.txt'
        $changes[4..5] | Should -Be @('INSTALAR: Texturas NIVRA.zip', 'INSTALAR: Sombras.zip')
        # The bytes the publisher gave, and the digests the manifest names.
        $installed = Get-GameTree
        $installed | Should -Be (Get-SortedText @(
                ('config/opciones.json=' + (Get-TextSha256 '{"vsync": true}')), ('config/xaero/minimapa.txt=' + (Get-TextSha256 'zoom=1'))
                ('mods/alfa.jar=' + (Get-CdnSha256 'mods/alfa.jar')), ('mods/beta.jar=' + (Get-CdnSha256 'mods/beta.jar'))
                ('resourcepacks/Texturas NIVRA.zip=' + (Get-TextSha256 'texturas 1')), ('shaderpacks/Sombras.zip=' + (Get-CdnSha256 'sombras.zip'))))
        $installed | Should -Be (Get-ManifestTree $manifest)
        # The CDN's files from the CDN once each; from the site, the manifest and the configs.
        Get-ServerRequests | Should -Be (Get-SortedText @('/viaje-cdn/mods/alfa.jar=1', '/viaje-cdn/mods/beta.jar=1', '/viaje-cdn/1/texturas.zip=1', '/viaje-cdn/sombras.zip=1'
                '/viaje-sitio/manifest.json=1', '/viaje-sitio/manifest.json.sig=1', '/viaje-sitio/versions/1/files/config/opciones.json=1', '/viaje-sitio/versions/1/files/config/xaero/minimapa.txt=1'))

        $edited = '{"vsync": false}'
        [System.IO.File]::WriteAllText((Join-Path $script:PlayerGame 'config/opciones.json'), $edited)

        # Version 2 changes both configs and the resource pack; the mods and
        # the shader pack are the very files the CDN already serves.
        $cdnDir = Join-Path $script:Cdn 'viaje-cdn'
        $version2 = @{
            index   = (Get-Index 'Viaje' '2')
            files   = @(
                @{ path = 'mods/alfa.jar'; downloads = @($script:JourneyCdn + '/mods/alfa.jar'); content = @{ file = (Join-Path $cdnDir 'mods/alfa.jar') } }
                @{ path = 'mods/beta.jar'; downloads = @($script:JourneyCdn + '/mods/beta.jar'); content = @{ file = (Join-Path $cdnDir 'mods/beta.jar') } }
                @{ path = 'resourcepacks/Texturas NIVRA.zip'; env = @{ client = 'required'; server = 'unsupported' }; downloads = @($script:JourneyCdn + '/2/texturas.zip'); content = @{ text = 'texturas 2' } }
                @{ path = 'shaderpacks/Sombras.zip'; env = @{ client = 'optional'; server = 'unsupported' }; downloads = @($script:JourneyCdn + '/sombras.zip'); content = @{ file = (Join-Path $cdnDir 'sombras.zip') } }
            )
            entries = @{ 'overrides/config/opciones.json' = '{"vsync": true, "fps": 60}'; 'overrides/config/xaero/minimapa.txt' = 'zoom=2' }
        }
        $import = Invoke-Pack import-mrpack (New-Mrpack $version2) $script:JourneySite --site $script:JourneyAddress --key $script:JourneyKey --published 2026-12-31T10:00:00Z
        $import.Code | Should -Be 0 -Because $import.Text
        $manifest = Read-Manifest $script:JourneySite

        [void](Get-ServerStats '/_reset')
        $second = Invoke-PlayerStart
        # The folder, the site and the tick all as the first start left them.
        $second.Restored | Should -Be @($script:PlayerGame, $script:JourneyAddress)
        $second.Notice | Should -BeNullOrEmpty
        $second.Checked | Should -Be 'Pack 2 actualizado. Los mods necesarios permanecen seleccionados.'
        $second.Status | Should -BeLike 'OK - Pack 2 instalado. Backup: *'
        @($second.Boxes) | Should -HaveCount 1
        $second.Boxes[0] | Should -BeLike 'NIVRA Minecraft|Actualizacion completa.*'
        $second.Accepted | Should -Be '2026-12-31T10:00:00Z'
        $lines = Get-PreviewLines $second
        $lines | Should -Contain 'Instalar/actualizar: 2'
        $lines | Should -Contain 'Configuracion del pack: 2 archivos (1 se mantiene tuyo)'
        $changes = Get-PreviewChanges $lines
        $changes | Should -HaveCount 3
        $changes[0] | Should -BeLike 'ACTUALIZAR: *minimapa.txt'
        $changes[1..2] | Should -Be @('ACTUALIZAR: Texturas NIVRA.zip', 'Se mantiene tu version de config/opciones.json')
        $after = Get-GameTree
        $after | Should -Be (Get-SortedText @(
                ('config/opciones.json=' + (Get-TextSha256 $edited)), ('config/xaero/minimapa.txt=' + (Get-TextSha256 'zoom=2'))
                ('mods/alfa.jar=' + (Get-CdnSha256 'mods/alfa.jar')), ('mods/beta.jar=' + (Get-CdnSha256 'mods/beta.jar'))
                ('resourcepacks/Texturas NIVRA.zip=' + (Get-TextSha256 'texturas 2')), ('shaderpacks/Sombras.zip=' + (Get-CdnSha256 'sombras.zip'))))
        @($after | Where-Object { $_ -notlike 'config/opciones.json=*' }) | Should -Be (Get-ManifestTree $manifest @('config/opciones.json'))
        # Only what changed, and the player's config not even fetched.
        Get-ServerRequests | Should -Be (Get-SortedText @('/viaje-cdn/2/texturas.zip=1'
                '/viaje-sitio/manifest.json=1', '/viaje-sitio/manifest.json.sig=1', '/viaje-sitio/versions/2/files/config/xaero/minimapa.txt=1'))
    }
}
