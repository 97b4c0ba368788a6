# nivra-pack's publishing commands against the product itself: the written
# manifests go through the application's own acceptance function, and the
# demo site, served on loopback HTTPS, is checked by verify-site and then
# checked and applied by the application's sync engine into a scratch game
# folder.
BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $script:Main = Get-NIVRATestMainScript
    . $script:Main
    $script:Pack = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'tools' (Join-Path 'pack' 'nivra-pack'))))
    $script:BuiltSite = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'gen' 'site')))
    Add-Type -AssemblyName System.IO.Compression

    function Write-TestBytes { param([string]$Path, [string]$Text) [System.IO.File]::WriteAllText($Path, $Text, (New-Object System.Text.UTF8Encoding $false)) }

    function New-FabricJar {
        param([string]$Path, [string]$ModJson)
        $stream = [System.IO.File]::Create($Path)
        try {
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
            $writer = New-Object System.IO.StreamWriter(($archive.CreateEntry('fabric.mod.json')).Open())
            $writer.Write($ModJson)
            $writer.Dispose()
            $archive.Dispose()
        }
        finally {
            $stream.Dispose()
        }
    }

    # A folder of JARs and a description; returns the folder.
    function New-PackFolder {
        param([hashtable]$Jars, [string]$Description)
        $dir = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $jarDir = Join-Path $dir 'jars'
        [void][System.IO.Directory]::CreateDirectory($jarDir)
        foreach ($name in $Jars.Keys) { New-FabricJar (Join-Path $jarDir $name) $Jars[$name] }
        Write-TestBytes (Join-Path $dir 'pack.json') $Description
        return $dir
    }

    function Invoke-Pack {
        $out = & $script:Pack @args 2>&1
        return [pscustomobject]@{ Code = $LASTEXITCODE; Text = (@($out | ForEach-Object { [string]$_ }) -join "`n") }
    }
}

Describe 'nivra-pack modpack' {
    It 'writes a manifest that Assert-NIVRAManifest accepts for <Case>' -ForEach @(
        @{ Case = 'the demo pack'; Demo = $true }
        @{ Case = 'depends inside and outside the pack, breaks and conflicts'
            Jars = @{
                'base-1.jar'  = '{"id": "base", "version": "1", "depends": {"minecraft": "26.3", "fabricloader": "*"}}'
                'mapa-2.jar'  = '{"id": "mapa", "version": "2", "depends": {"base": "*", "ajeno": "*"}, "breaks": {"luz": "*"}}'
                'luz (3).jar' = '{"id": "luz", "version": "3", "conflicts": {"mapa": "*", "otro": "*"}, "depends": {"base": "*"}}'
            }
            Description = '{"packVersion": "5", "minecraft": "26.3", "loader": "fabric", "loaderVersion": "0.17.3", "mods": {"base": {"policy": "required"}, "luz": {"default": true}}}'
        }
        @{ Case = 'a JAR name in capitals and a description of 1200 accented characters'
            Jars = @{ 'Sodium+Extra.JAR' = '{"id": "sodium-extra", "version": "0.6"}' }
            Description = '{"packVersion": "v1", "minecraft": "26.3", "loader": "Fabric", "loaderVersion": "1", "folder": "pack_v1", "mods": {"sodium-extra": {"description": "' + ([string][char]0xF1 * 1200) + '", "url": "https://sodium.example"}}}'
        }
    ) {
        if ($Demo) {
            $dir = Join-Path $TestDrive 'demo'
            (Invoke-Pack demo $dir).Code | Should -Be 0
        }
        else {
            $dir = New-PackFolder $Jars $Description
        }
        $site = Join-Path $dir 'sitio'
        $run = Invoke-Pack modpack (Join-Path $dir 'pack.json') (Join-Path $dir 'jars') $site
        $run.Code | Should -Be 0 -Because $run.Text
        $manifest = Read-JsonObject (Join-Path $site 'manifest.json')
        { Assert-NIVRAManifest $manifest } | Should -Not -Throw
        # The default choices resolve as the application resolves an apply.
        $defaults = @{}
        foreach ($mod in $manifest.mods) { $defaults[$mod.id] = [bool]$mod.default }
        { Resolve-NIVRAModChoices $manifest $defaults } | Should -Not -Throw
        foreach ($mod in $manifest.mods) {
            $file = Join-Path $site ($mod.relativePath.Replace('/', [System.IO.Path]::DirectorySeparatorChar))
            Get-Sha $file | Should -Be $mod.sha256
            Get-JarModId $file | Should -Be $mod.id
        }
    }

    It 'keeps the pack''s relations: requires inside, unresolved outside, conflicts both ways' {
        $dir = New-PackFolder @{
            'a.jar' = '{"id": "a", "version": "1", "depends": {"b": "*", "fuera": "*"}, "breaks": {"c": "*"}}'
            'b.jar' = '{"id": "b", "version": "1"}'
            'c.jar' = '{"id": "c", "version": "1"}'
        } '{"packVersion": "1", "minecraft": "26.3", "loader": "fabric", "loaderVersion": "1"}'
        $run = Invoke-Pack modpack (Join-Path $dir 'pack.json') (Join-Path $dir 'jars') (Join-Path $dir 'sitio')
        $run.Text | Should -Match 'a\.jar: depende de fuera, que no esta en el pack'
        $manifest = Read-JsonObject (Join-Path (Join-Path $dir 'sitio') 'manifest.json')
        @($manifest.mods.id) | Should -Be @('a', 'b', 'c')
        @($manifest.mods[0].requires) | Should -Be @('b')
        @($manifest.mods[0].breaksWith) | Should -Be @('c')
        # The application refuses a choice of a for the reason the tool gave.
        { Resolve-NIVRAModChoices $manifest @{ a = $true } } | Should -Throw -ExpectedMessage 'Faltan dependencias en el pack para a: fuera.*'
        { Resolve-NIVRAModChoices $manifest @{ b = $true; c = $true } } | Should -Not -Throw
    }

    It 'refuses <Case>, names the file and writes nothing' -ForEach @(
        @{ Case = 'two JARs with one id'; Jars = @{ 'uno.jar' = '{"id": "x"}'; 'dos.jar' = '{"id": "X"}' }; Names = 'uno.jar: el id X ya lo tiene' }
        @{ Case = 'a required mod that needs a mod outside the pack'; Jars = @{ 'a.jar' = '{"id": "a", "depends": {"fuera": "*"}}' }
            Entries = '"a": {"policy": "required"}'; Names = 'a.jar: mod obligatorio que depende de fuera' }
    ) {
        $dir = New-PackFolder $Jars ('{"packVersion": "1", "minecraft": "26.3", "loader": "fabric", "loaderVersion": "1", "mods": {' + [string]$Entries + '}}')
        $site = Join-Path $dir 'sitio'
        $run = Invoke-Pack modpack (Join-Path $dir 'pack.json') (Join-Path $dir 'jars') $site
        $run.Code | Should -Be 1
        $run.Text | Should -Match ([regex]::Escape($Names))
        Test-Path -LiteralPath $site | Should -BeFalse
    }
}

Describe 'The demo site on loopback HTTPS' {
    BeforeAll {
        $script:Ca = Join-Path $TestDrive 'ca'
        & bash (Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'make_test_ca.sh') $script:Ca
        $web = Join-Path $TestDrive 'web'
        [void][System.IO.Directory]::CreateDirectory($web)
        Copy-Item -Recurse -LiteralPath $script:BuiltSite -Destination (Join-Path $web 'bueno')
        Copy-Item -Recurse -LiteralPath $script:BuiltSite -Destination (Join-Path $web 'roto')
        $script:DemoManifest = Read-JsonObject (Join-Path (Join-Path $web 'bueno') 'manifest.json')
        # One change: a mod file with one byte changed, its size kept, so
        # that only its digest can tell.
        $first = $script:DemoManifest.mods[1].relativePath
        $changed = Join-Path (Join-Path $web 'roto') $first
        $bytes = [System.IO.File]::ReadAllBytes($changed)
        $bytes[$bytes.Length - 1] = $bytes[$bytes.Length - 1] -bxor 0xFF
        [System.IO.File]::WriteAllBytes($changed, $bytes)
        # And one where the file has another mod's bytes: its size tells.
        Copy-Item -Recurse -LiteralPath $script:BuiltSite -Destination (Join-Path $web 'otro')
        $other = $script:DemoManifest.mods[2].relativePath
        Copy-Item -Force -LiteralPath (Join-Path (Join-Path $web 'otro') $other) -Destination (Join-Path (Join-Path $web 'otro') $first)
        $script:OtherSize = (Get-Item -LiteralPath (Join-Path (Join-Path $web 'otro') $other)).Length
        $script:PublishedSize = $script:DemoManifest.mods[1].size
        $script:BrokenPath = $first

        . (Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'TestServer.ps1')
        $started = Start-NIVRATestHttpsServer -Root $web -Ca $script:Ca
        $script:Server = $started.Process
        $script:Base = $started.Base

        # SSL_CERT_FILE is read when a process starts: every client here is a
        # child process of its own. One that is still running after Seconds
        # is killed, so that a hang fails its test instead of the suite.
        function Invoke-WithCa {
            param([string]$File, [string[]]$Arguments, [int]$Seconds = 300)
            $info = New-Object System.Diagnostics.ProcessStartInfo
            $info.FileName = $File
            foreach ($argument in $Arguments) { $info.ArgumentList.Add($argument) }
            $info.UseShellExecute = $false
            $info.RedirectStandardOutput = $true
            $info.RedirectStandardError = $true
            $info.Environment['SSL_CERT_FILE'] = Join-Path $script:Ca 'ca.pem'
            $clock = [System.Diagnostics.Stopwatch]::StartNew()
            $child = [System.Diagnostics.Process]::Start($info)
            $errors = $child.StandardError.ReadToEndAsync()
            $out = $child.StandardOutput.ReadToEndAsync()
            $finished = $child.WaitForExit($Seconds * 1000)
            if (-not $finished) { $child.Kill($true) }
            $child.WaitForExit()
            return [pscustomobject]@{
                Code = $(if ($finished) { $child.ExitCode } else { $null })
                Lines = @(($out.Result + $errors.Result) -split "`r?`n" | Where-Object { $_ })
                Seconds = $clock.Elapsed.TotalSeconds
            }
        }
    }
    AfterAll {
        if ($script:Server -and -not $script:Server.HasExited) {
            $script:Server.StandardInput.Close()
            if (-not $script:Server.WaitForExit(5000)) { $script:Server.Kill() }
        }
    }

    It 'verify-site finds nothing on the demo site' {
        $run = Invoke-WithCa $script:Pack @('verify-site', ($script:Base + '/bueno/'))
        $run.Code | Should -Be 0 -Because ($run.Lines -join "`n")
        $run.Lines[-1] | Should -Be ($script:Base + '/bueno/: 8 archivos leidos, 0 hallazgos, sintaxis comprobada con PowerShell')
    }

    It 'verify-site over HTTPS checks the demo site''s signatures against the demo key' {
        $demoKey = Join-Path $script:RepoRoot (Join-Path 'tools' (Join-Path 'demo' 'demo-signing-key.DEMO-ONLY.pub.pem'))
        $run = Invoke-WithCa $script:Pack @('verify-site', ($script:Base + '/bueno/'), '--key', $demoKey)
        $run.Code | Should -Be 0 -Because ($run.Lines -join "`n")
        $run.Lines[-1] | Should -Be ($script:Base + '/bueno/: 10 archivos leidos, 0 hallazgos, sintaxis comprobada con PowerShell, firmas comprobadas con 1 clave(s) de ' + $demoKey)
    }

    It 'verify-site reports the one changed mod file and ends with a non-zero code: <Site>' -ForEach @(
        @{ Site = 'roto'; Finding = { 'su SHA-256 no es el que publica manifest.json' } }
        @{ Site = 'otro'; Finding = { 'mide ' + $script:OtherSize + ' bytes y manifest.json publica ' + $script:PublishedSize } }
    ) {
        $run = Invoke-WithCa $script:Pack @('verify-site', ($script:Base + '/' + $Site))
        $run.Code | Should -Be 1
        @($run.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @('ERROR: ' + $script:BrokenPath + ': ' + (& $Finding))
        $run.Lines[-1] | Should -BeLike '*: 8 archivos leidos, 1 hallazgos*'
    }

    It 'verify-site refuses a certificate it cannot trust' {
        $run = & $script:Pack verify-site ($script:Base + '/bueno') 2>&1
        $LASTEXITCODE | Should -Be 1
        ($run -join "`n") | Should -Match 'certificado rechazado'
    }

    Context 'verify-site against a server that misbehaves' {
        BeforeAll {
            $script:Rules = Join-Path $TestDrive 'reglas.json'
            [System.IO.File]::WriteAllText($script:Rules, '{}')
            $script:Misbehaving = Start-NIVRATestDownloadServer -Root $script:BuiltSite -Ca $script:Ca -Rules $script:Rules
            function Get-ServerStats {
                param([string]$What = '_stats')
                & curl -s --cacert (Join-Path $script:Ca 'ca.pem') ($script:Misbehaving.Base + '/' + $What) | ConvertFrom-Json
            }
            # verify-site in 256 MiB of address space, so that a run that
            # bloats fails to allocate instead of taking the machine's
            # memory; Peak is its resident high-water mark in KiB. A failed
            # allocation may end in a finding like any other, so the peak is
            # what tells a bounded read from one that bloated.
            $script:Measure = @'
import resource, subprocess, sys
def bound():
    resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
code = subprocess.run(sys.argv[1:], preexec_fn=bound).returncode
sys.stderr.write("#pico %d\n" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(code)
'@
            function Invoke-Bounded {
                param([string]$Base, [int]$Seconds)
                $run = Invoke-WithCa 'python3' @('-c', $script:Measure, $script:Pack, 'verify-site', $Base) -Seconds $Seconds
                $peak = @($run.Lines | Where-Object { $_ -like '#pico *' })
                return [pscustomobject]@{
                    Code = $run.Code
                    Lines = @($run.Lines | Where-Object { $_ -notlike '#pico *' })
                    Seconds = $run.Seconds
                    Peak = $(if ($peak.Count -eq 1) { [long]$peak[0].Substring(6) } else { $null })
                }
            }
        }
        AfterAll { Stop-NIVRATestServer $script:Misbehaving }
        AfterEach { [System.IO.File]::WriteAllText($script:Rules, '{}') }

        It 'keeps one connection for every file of the site' {
            [void](Get-ServerStats '_reset')
            $run = Invoke-WithCa $script:Pack @('verify-site', $script:Misbehaving.Base)
            $run.Code | Should -Be 0 -Because ($run.Lines -join "`n")
            $stats = Get-ServerStats
            # Counted from the reset on; the query for the figures is a
            # connection of its own.
            $stats.connections | Should -Be 2
            @($stats.requests.PSObject.Properties | Where-Object { $_.Value -ne 1 }).Count | Should -Be 0
            @($stats.requests.PSObject.Properties).Count | Should -Be 8
        }

        It 'over HTTP/2, makes its requests at once on one connection' {
            $info = New-Object System.Diagnostics.ProcessStartInfo
            $info.FileName = 'node'
            foreach ($argument in @((Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'h2_server.mjs'),
                    '--root', $script:BuiltSite, '--cert', (Join-Path $script:Ca 'server.pem'), '--key', (Join-Path $script:Ca 'server.key'),
                    '--delay-ms', '300')) {
                $info.ArgumentList.Add($argument)
            }
            $info.UseShellExecute = $false
            $info.RedirectStandardInput = $true
            $info.RedirectStandardOutput = $true
            $h2 = [pscustomobject]@{ Process = [System.Diagnostics.Process]::Start($info) }
            try {
                $base = 'https://127.0.0.1:' + $h2.Process.StandardOutput.ReadLine()
                $run = Invoke-WithCa $script:Pack @('verify-site', $base, '--key', (Join-Path $script:RepoRoot 'tools/demo/demo-signing-key.DEMO-ONLY.pub.pem'))
                $stats = & curl -s --cacert (Join-Path $script:Ca 'ca.pem') ($base + '/_stats') | ConvertFrom-Json
            }
            finally {
                Stop-NIVRATestServer $h2
            }
            $run.Code | Should -Be 0 -Because ($run.Lines -join "`n")
            $run.Lines[-1] | Should -BeLike '*: 10 archivos leidos, 0 hallazgos*'
            # The query for the figures is a connection of its own.
            $stats.connections | Should -Be 2
            @($stats.requests.PSObject.Properties | Where-Object { $_.Value -ne 1 }).Count | Should -Be 0
            # Once the first answer shows the connection is HTTP/2, the other
            # publications and signatures go at once, and then every file
            # they name: the archive, the bootstrap and the four mods.
            $stats.maxActive | Should -Be 6
        }

        It 'refuses <Case> for version.json at once, and checks the rest of the site' -ForEach @(
            @{ Case = 'a chunk size 20 short of 2^64'; Finding = 'respuesta HTTP danada'
                Rule = @{ raw = "HTTP/1.1 200 OK`r`nTransfer-Encoding: chunked`r`n`r`nffffffffffffffec`r`n{`"schema`": 1}`r`n0`r`n`r`n" } }
            @{ Case = 'a chunk shorter than its size'; Finding = 'respuesta cortada'
                Rule = @{ raw = "HTTP/1.1 200 OK`r`nTransfer-Encoding: chunked`r`n`r`n40`r`n{`"schema`": 1}" } }
            @{ Case = 'a chunk size that is no number'; Finding = 'respuesta HTTP danada'
                Rule = @{ raw = "HTTP/1.1 200 OK`r`nTransfer-Encoding: chunked`r`n`r`nzz`r`n{}`r`n0`r`n`r`n" } }
            @{ Case = 'a last chunk that never comes'; Finding = 'respuesta cortada'
                Rule = @{ raw = "HTTP/1.1 200 OK`r`nTransfer-Encoding: chunked`r`n`r`nd`r`n{`"schema`": 1}`r`n" } }
            @{ Case = 'headers cut off'; Finding = 'respuesta HTTP incompleta'
                Rule = @{ raw = "HTTP/1.1 200 OK`r`nContent-Length: 13`r`n" } }
            @{ Case = 'a connection reset before the answer'; Finding = 'respuesta HTTP incompleta'; Rule = @{ reset = $true } }
            @{ Case = 'a body without end'; Finding = 'supera 65536 bytes'
                Rule = @{ raw = "HTTP/1.1 200 OK`r`nContent-Type: application/json`r`n`r`n"; rawZeros = $true } }
            @{ Case = 'a redirect'; Finding = 'HTTP 302 Found hacia http://127.0.0.1:9/version.json: los clientes no siguen redirecciones'
                Rule = @{ raw = "HTTP/1.1 302 Found`r`nLocation: http://127.0.0.1:9/version.json`r`nContent-Length: 0`r`n`r`n" } }
        ) {
            [System.IO.File]::WriteAllText($script:Rules, (ConvertTo-Json -InputObject @{ '/updater/version.json' = $Rule } -Depth 5))
            $run = Invoke-Bounded $script:Misbehaving.Base 60
            $run.Code | Should -Be 1 -Because ($run.Lines -join "`n")
            @($run.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @('ERROR: updater/version.json: ' + $Finding)
            $run.Lines[-1] | Should -BeLike '*: 5 archivos leidos, 1 hallazgos*'
            $run.Seconds | Should -BeLessThan 30
            # The bound on version.json is 64 KiB: nothing near the 256 MiB.
            $run.Peak | Should -BeLessThan (64 * 1024)
        }

        It 'gives up on a server that takes the connection and never answers, within its connect time-out' {
            $hole = New-Object System.Net.Sockets.TcpListener([System.Net.IPAddress]::Loopback, 0)
            $hole.Start()  # never accepts: the system completes the connection, nobody answers it
            try {
                $address = '127.0.0.1:' + $hole.LocalEndpoint.Port
                $run = Invoke-Bounded ('https://' + $address) 60
            }
            finally {
                $hole.Stop()
            }
            $run.Code | Should -Be 1 -Because ($run.Lines -join "`n")
            @($run.Lines | Where-Object { $_ -like 'ERROR: *' }) | Should -Be @(
                ('ERROR: updater/version.json: no se pudo conectar con ' + $address), ('ERROR: manifest.json: no se pudo conectar con ' + $address))
            # 10 s for each of the two publications.
            $run.Seconds | Should -BeLessThan 40
        }
    }

    It 'the application checks and applies the demo pack into an empty game folder' {
        $world = Join-Path $TestDrive 'mundo'
        $game = Join-Path $world 'juego'
        [void][System.IO.Directory]::CreateDirectory((Join-Path $game 'mods'))
        # The engine without its window: the stand-ins answer yes, as the
        # sync suites drive it.
        $child = Join-Path $TestDrive 'aplicar.ps1'
        Write-TestBytes $child (@(
                'param([string]$Main, [string]$Base, [string]$Game, [string]$Local)'
                '$ErrorActionPreference = "Stop"'
                '$env:LOCALAPPDATA = $Local; $env:APPDATA = (Join-Path $Local "roaming")'
                '. $Main'
                'function Confirm-NIVRAQuestion { return $true }'
                'function Show-NIVRAMessageBox { }'
                'function Get-NIVRAJavaProcesses { return @() }'
                'Initialize-NIVRAUpdaterData'
                '$script:ui.GameDir = $Game; $script:ui.Repository = $Base'
                'Invoke-NIVRACheckPack'
                '[Console]::Out.WriteLine("CHECK " + $script:ui.Status)'
                'foreach ($row in Get-NIVRACatalogueRows) { $row.Use = [bool]$row.Entry.default }'
                'Invoke-NIVRAApplyChanges'
                '[Console]::Out.WriteLine("APPLY " + $script:ui.Status)'
            ) -join "`n")
        $pwsh = (Get-Process -Id $PID).Path
        $prefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($pwsh) -eq 'dotnet') { $prefix = @(Join-Path $PSHOME 'pwsh.dll') }
        $run = Invoke-WithCa $pwsh ($prefix + @('-NoProfile', '-File', $child, $script:Main, ($script:Base + '/bueno'), $game, (Join-Path $world 'local')))
        $run.Code | Should -Be 0 -Because ($run.Lines -join "`n")
        $run.Lines | Should -Contain 'CHECK Pack demo-1.0.0 actualizado. Los mods necesarios permanecen seleccionados.'
        @($run.Lines | Where-Object { $_ -like 'APPLY OK - Pack demo-1.0.0 instalado.*' }).Count | Should -Be 1

        $expected = @($script:DemoManifest.mods | Where-Object { $_.default } | ForEach-Object { $_.filename + '=' + $_.sha256 } | Sort-Object)
        $expected.Count | Should -Be 2
        $installed = @(Get-ChildItem -LiteralPath (Join-Path $game 'mods') -File | ForEach-Object { $_.Name + '=' + (Get-Sha $_.FullName) } | Sort-Object)
        $installed | Should -Be $expected
    }
}
