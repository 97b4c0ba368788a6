# End-to-end runs of the bootstrap: a real PowerShell process per start, a
# scratch LOCALAPPDATA, and update sites written by nivra-pack, served over
# HTTPS on loopback by a certificate authority of our own that the child
# trusts through SSL_CERT_FILE.
BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $script:Pack = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'tools' (Join-Path 'pack' 'nivra-pack'))))
    $script:Bootstrap = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'gen' 'AutoUpdater-NIVRA.ps1')))
    # The running PowerShell; as a .NET tool it runs inside the dotnet host.
    $script:Pwsh = (Get-Process -Id $PID).Path
    $script:PwshPrefix = @()
    if ([System.IO.Path]::GetFileNameWithoutExtension($script:Pwsh) -eq 'dotnet') { $script:PwshPrefix = @(Join-Path $PSHOME 'pwsh.dll') }
    $script:Utf8 = New-Object System.Text.UTF8Encoding $false
    $script:Required = @('NIVRA-Updater.ps1', 'Perfiles-NIVRA.ps1', 'Launcher-NIVRA.ps1', 'Dependencias-NIVRA.ps1',
        'Instalacion-NIVRA.ps1', 'Asistencia-NIVRA.ps1', 'Servidor-NIVRA.ps1')
    Add-Type -AssemblyName System.IO.Compression
    foreach ($tool in @($script:Pack, $script:Bootstrap)) {
        if (-not (Test-Path -LiteralPath $tool)) { throw "Falta ${tool}: ejecuta ./build.sh antes." }
    }

    $script:Ca = Join-Path $TestDrive 'ca'
    & bash (Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'make_test_ca.sh') $script:Ca
    if ($LASTEXITCODE -ne 0) { throw 'no se pudo crear la autoridad de prueba' }
    $script:Sites = Join-Path $TestDrive 'sites'
    [void][System.IO.Directory]::CreateDirectory($script:Sites)
    $script:RequestLog = Join-Path $TestDrive 'requests.jsonl'

    . (Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'TestServer.ps1')
    $started = Start-NIVRATestHttpsServer -Root $script:Sites -Ca $script:Ca -Log $script:RequestLog
    $script:Server = $started.Process
    $script:Port = $started.Port

    # The same sites from a server that misbehaves where its rules say.
    $script:HostileRules = Join-Path $TestDrive 'hostile.json'
    $script:Hostile = Start-NIVRATestServerProcess @((Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'hostile_server.py'),
        '--root', $script:Sites, '--cert', (Join-Path $script:Ca 'server.pem'), '--key', (Join-Path $script:Ca 'server.key'), '--rules', $script:HostileRules)

    # What goes wrong where; written here, since what a Describe writes in
    # the test drive goes when it ends.
    $zip = '/updater/releases/0.8.0/NIVRA_Minecraft_Updater_0.8.0.zip'
    $plain = 'http://127.0.0.1:' + $script:Port
    $rules = [ordered]@{
        '/silent/updater/version.json' = @{ silent = $true }
        '/stalled/updater/version.json' = @{ stallBody = $true }
        '/endless/updater/version.json' = @{ endless = $true }
        '/tohttp/updater/version.json' = @{ redirect = ($plain + '/base080/updater/version.json') }
        '/tohttps/updater/version.json' = @{ redirect = ('https://127.0.0.1:' + $script:Port + '/base080/updater/version.json') }
        ('/base080' + $zip) = @{ endless = $true }
        ('/relredirect' + $zip) = @{ redirect = ($plain + '/relredirect' + $zip) }
        '/bootredirect/updater/AutoUpdater-NIVRA.ps1' = @{ redirect = ($plain + '/bootredirect/updater/AutoUpdater-NIVRA.ps1') }
        '/sigendless/updater/version.json.sig' = @{ endless = $true }
        '/trickle/file.bin' = @{ trickle = 0.6 }
        '/stallrelease/file.bin' = @{ stallBody = $true }
        '/silentrelease/file.bin' = @{ silent = $true }
    }
    [System.IO.File]::WriteAllText($script:HostileRules, (ConvertTo-Json -InputObject $rules), $script:Utf8)

    # A port nothing listens on: a start "without network".
    $listener = New-Object System.Net.Sockets.TcpListener([System.Net.IPAddress]::Loopback, 0)
    $listener.Start()
    $script:ClosedPort = $listener.LocalEndpoint.Port
    $listener.Stop()

    function Get-SiteAddress { param([string]$Site) 'https://127.0.0.1:' + $script:Port + '/' + $Site }

    # A release whose main script notes its start and ends with ExitCode;
    # $Scripts replaces or removes (value $null) any file of it.
    function New-FixtureArchive {
        param([string]$Version, [int]$ExitCode = 0, [hashtable]$Scripts = @{}, [string[]]$Extra = @())
        $folder = Join-Path $TestDrive ('release_' + [guid]::NewGuid().ToString('N'))
        [void][System.IO.Directory]::CreateDirectory($folder)
        $main = @(
            '$marker = $env:NIVRA_TEST_MARKER'
            "if (`$marker) { [System.IO.File]::AppendAllText(`$marker, '$Version started' + [char]10) }"
            '$hold = $env:NIVRA_TEST_HOLD'
            '$deadline = (Get-Date).AddSeconds(30)'
            'while ($hold -and (Test-Path -LiteralPath $hold) -and (Get-Date) -lt $deadline) { Start-Sleep -Milliseconds 100 }'
            "exit $ExitCode"
        ) -join "`n"
        $files = [ordered]@{}
        foreach ($name in $script:Required) { $files[$name] = '# ' + $name + ' ' + $Version }
        $files['NIVRA-Updater.ps1'] = $main
        foreach ($key in $Scripts.Keys) { $files[$key] = $Scripts[$key] }
        $zip = Join-Path $TestDrive ('release_' + [guid]::NewGuid().ToString('N') + '.zip')
        if ($Scripts.Count -eq 0 -and $Extra.Count -eq 0) {
            foreach ($name in $files.Keys) { [System.IO.File]::WriteAllText((Join-Path $folder $name), $files[$name], $script:Utf8) }
            & $script:Pack archive $folder $Version $zip
            if ($LASTEXITCODE -ne 0) { throw 'nivra-pack archive fallo' }
            return $zip
        }
        # Archives that nivra-pack would never write: built with .NET's ZipArchive.
        $stream = [System.IO.File]::Create($zip)
        $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
        foreach ($name in @($files.Keys) + $Extra) {
            if ($files.Contains($name) -and $null -eq $files[$name]) { continue }
            $entry = $archive.CreateEntry($name)
            if ($name.EndsWith('/')) { continue }
            $writer = New-Object System.IO.StreamWriter($entry.Open(), $script:Utf8)
            if ($files.Contains($name)) { $writer.Write($files[$name]) } else { $writer.Write('extra') }
            $writer.Dispose()
        }
        $archive.Dispose()
        $stream.Dispose()
        return $zip
    }

    # Publishes with our own update-site writer, signed with $Key when given;
    # $Edit then bends version.json.
    function Publish-Site {
        param([string]$Site, [string]$Version, [string]$Archive, [string]$BootstrapFile = $script:Bootstrap, [scriptblock]$Edit,
            [string]$Key, [string]$Published)
        $root = Join-Path $script:Sites $Site
        if (Test-Path -LiteralPath $root) { Remove-Item -LiteralPath $root -Recurse -Force }
        $options = @()
        if ($Key) { $options += @('--key', $Key) }
        if ($Published) { $options += @('--published', $Published) }
        & $script:Pack site $Version $Archive $BootstrapFile $root @options
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack site fallo' }
        if ($Edit) {
            $path = Join-Path (Join-Path $root 'updater') 'version.json'
            $manifest = [System.IO.File]::ReadAllText($path) | ConvertFrom-Json
            & $Edit $manifest $root
            [System.IO.File]::WriteAllText($path, (ConvertTo-Json -InputObject $manifest), $script:Utf8)
        }
        return ([System.IO.File]::ReadAllText((Join-Path (Join-Path $root 'updater') 'version.json')) | ConvertFrom-Json)
    }

    function New-Scratch {
        $scratch = Join-Path $TestDrive ('home_' + [guid]::NewGuid().ToString('N'))
        foreach ($folder in @('local', 'home', (Join-Path 'home' 'Desktop'), 'appdata')) {
            [void][System.IO.Directory]::CreateDirectory((Join-Path $scratch $folder))
        }
        return $scratch
    }

    function Get-HomeDir { param([string]$Scratch) Join-Path (Join-Path (Join-Path (Join-Path $Scratch 'local') 'NIVRA') 'MinecraftUpdater') '' }

    # One start as the launcher makes it, or from ScriptPath (an online install).
    # Timed: the PowerShell notes the moment before it runs the bootstrap in
    # Scratch/started.txt, so that a test can tell the bootstrap's own time
    # from the start of the process.
    function Start-Bootstrap {
        param([string]$Scratch, [string]$Repository, [string[]]$Arguments = @(), [string]$ScriptPath, [string]$Hold, [switch]$Timed)
        if (-not $ScriptPath) { $ScriptPath = Join-Path (Get-HomeDir $Scratch) 'AutoUpdater-NIVRA.ps1' }
        $info = New-Object System.Diagnostics.ProcessStartInfo
        $info.FileName = $script:Pwsh
        $run = @('-NoProfile', '-File', $ScriptPath, '-Repository', $Repository) + $Arguments
        if ($Timed) {
            $quote = { param([string]$Text) "'" + $Text.Replace("'", "''") + "'" }
            $run = @('-NoProfile', '-Command', ('[System.IO.File]::WriteAllText(' + (& $quote (Join-Path $Scratch 'started.txt')) +
                ', [DateTime]::UtcNow.Ticks.ToString()); & ' + (& $quote $ScriptPath) + ' -Repository ' + (& $quote $Repository) + '; exit $LASTEXITCODE'))
        }
        foreach ($argument in $script:PwshPrefix + $run) {
            $info.ArgumentList.Add($argument)
        }
        $info.UseShellExecute = $false
        $info.RedirectStandardOutput = $true
        $info.RedirectStandardError = $true
        $info.Environment['LOCALAPPDATA'] = Join-Path $Scratch 'local'
        $info.Environment['HOME'] = Join-Path $Scratch 'home'
        $info.Environment['APPDATA'] = Join-Path $Scratch 'appdata'
        $info.Environment['SSL_CERT_FILE'] = Join-Path $script:Ca 'ca.pem'
        $info.Environment['NIVRA_TEST_MARKER'] = Join-Path $Scratch 'marker.txt'
        if ($Hold) { $info.Environment['NIVRA_TEST_HOLD'] = $Hold }
        return [System.Diagnostics.Process]::Start($info)
    }

    function Wait-Bootstrap {
        param($Process, [string]$Scratch)
        $out = $Process.StandardOutput.ReadToEndAsync()
        $err = $Process.StandardError.ReadToEndAsync()
        if (-not $Process.WaitForExit(120000)) { $Process.Kill(); throw 'el iniciador no termino' }
        $homeDir = Get-HomeDir $Scratch
        $log = Join-Path $homeDir 'AutoUpdater.log'
        $marker = Join-Path $Scratch 'marker.txt'
        return [pscustomobject]@{
            Code = $Process.ExitCode
            Out = $out.Result
            Err = $err.Result
            Log = $(if (Test-Path -LiteralPath $log) { [System.IO.File]::ReadAllText($log) } else { '' })
            Marker = $(if (Test-Path -LiteralPath $marker) { [System.IO.File]::ReadAllText($marker) } else { '' })
            Home = $homeDir
        }
    }

    function Invoke-Bootstrap {
        param([string]$Scratch, [string]$Repository, [string[]]$Arguments = @(), [string]$ScriptPath)
        Wait-Bootstrap (Start-Bootstrap $Scratch $Repository $Arguments $ScriptPath) $Scratch
    }

    # The main script of an online install is started without waiting.
    function Wait-Marker {
        param([string]$Scratch, [string]$Text)
        $marker = Join-Path $Scratch 'marker.txt'
        for ($i = 0; $i -lt 150; $i++) {
            if ((Test-Path -LiteralPath $marker) -and ([System.IO.File]::ReadAllText($marker) -match [regex]::Escape($Text))) { return $true }
            Start-Sleep -Milliseconds 100
        }
        return $false
    }

    function Get-ActiveRecord { param([string]$HomeDir) ([System.IO.File]::ReadAllText((Join-Path $HomeDir 'current.json')) | ConvertFrom-Json).version }

    function Copy-Template {
        param([string]$Template)
        $scratch = New-Scratch
        Remove-Item -LiteralPath (Join-Path $scratch 'local') -Recurse -Force
        Copy-Item -LiteralPath (Join-Path $Template 'local') -Destination (Join-Path $scratch 'local') -Recurse -Force
        # Each case reads only the log lines of its own starts.
        Remove-Item -LiteralPath (Join-Path (Get-HomeDir $scratch) 'AutoUpdater.log') -Force
        return $scratch
    }

    function Assert-NoLeftovers {
        param([string]$HomeDir)
        @(Get-ChildItem -LiteralPath (Join-Path $HomeDir 'Temporal') -Force) | Should -BeNullOrEmpty
        @(Get-ChildItem -LiteralPath (Join-Path $HomeDir 'Releases') -Force -Filter '.stage_*') | Should -BeNullOrEmpty
    }

    # Installed homes that later cases start from: 0.7.7 and 0.8.0 active.
    $script:Archive077 = New-FixtureArchive '0.7.7'
    $script:Archive080 = New-FixtureArchive '0.8.0'
    $script:Manifest077 = Publish-Site 'base077' '0.7.7' $script:Archive077
    $script:Manifest080 = Publish-Site 'base080' '0.8.0' $script:Archive080
    $script:Template077 = New-Scratch
    $script:Template080 = New-Scratch
    $downloaded = Join-Path $TestDrive 'AutoUpdater-NIVRA.ps1'
    Copy-Item -LiteralPath $script:Bootstrap -Destination $downloaded
    $script:Install077 = Invoke-Bootstrap $script:Template077 (Get-SiteAddress 'base077') @('-Install') $downloaded
    [void](Wait-Marker $script:Template077 '0.7.7 started')
    $script:Install080 = Invoke-Bootstrap $script:Template080 (Get-SiteAddress 'base080') @('-Install') $downloaded
    [void](Wait-Marker $script:Template080 '0.8.0 started')
    foreach ($template in @($script:Template077, $script:Template080)) {
        Remove-Item -LiteralPath (Join-Path $template 'marker.txt') -Force -ErrorAction SilentlyContinue
    }
}

AfterAll {
    if ($script:Server -and -not $script:Server.HasExited) {
        $script:Server.StandardInput.Close()
        if (-not $script:Server.WaitForExit(5000)) { $script:Server.Kill() }
    }
    Stop-NIVRATestServer $script:Hostile
}

Describe 'An online installation on an empty home' {
    It 'installs, activates, copies the bootstrap and starts the release' {
        $run = $script:Install077
        $run.Code | Should -Be 0
        $homeDir = $run.Home
        Get-ActiveRecord $homeDir | Should -Be '0.7.7'
        $release = Join-Path (Join-Path $homeDir 'Releases') '0.7.7'
        @(Get-ChildItem -LiteralPath $release -File -Force).Name | Sort-Object |
            Should -Be (@('.checksums.json', '.complete', 'LEEME_JUGADOR.txt', 'VERSION.txt') + $script:Required | Sort-Object)
        [System.IO.File]::ReadAllText((Join-Path $release '.complete')) | Should -BeExactly ([string]$script:Manifest077.sha256).ToLowerInvariant()
        [System.IO.File]::ReadAllBytes((Join-Path $homeDir 'AutoUpdater-NIVRA.ps1')) | Should -Be ([System.IO.File]::ReadAllBytes($script:Bootstrap))
        Test-Path -LiteralPath (Join-Path $homeDir 'NIVRA-Minecraft.vbs') | Should -BeTrue
        Test-Path -LiteralPath (Join-Path $homeDir 'NIVRA-Minecraft.cmd') | Should -BeTrue
        $run.Log | Should -Match 'Version local: ninguna; remota: 0\.7\.7'
        $run.Log | Should -Match 'Descargando nuevo release 0\.7\.7'
        $run.Log | Should -Match 'Release 0\.7\.7 verificado e instalado \(9 archivos\)\.'
        # Without WScript.Shell the shortcut fails as any failed shortcut does.
        $run.Log | Should -Match 'No se pudo actualizar acceso directo: '
        $run.Out | Should -Match 'Instalacion correcta\. No se pudo crear el acceso directo; podes abrir .*NIVRA-Minecraft\.cmd'
        $run.Out | Should -Match "NIVRA Minecraft: NIVRA Minecraft 0\.7\.7 instalado\.\nSe creo un acceso directo en el Escritorio\."
        Test-Path -LiteralPath (Join-Path $script:Template077 'marker.txt') | Should -BeFalse -Because 'the templates start clean'
        Assert-NoLeftovers $homeDir
    }

    It 'refuses to install a bootstrap that is not the published one when none can be downloaded' {
        $archive = $script:Archive080
        Publish-Site 'nobootstrap' '0.8.0' $archive -Edit { param($m, $root) Remove-Item -LiteralPath (Join-Path (Join-Path $root 'updater') 'AutoUpdater-NIVRA.ps1') } | Out-Null
        $scratch = New-Scratch
        $changed = Join-Path $scratch 'AutoUpdater-NIVRA.ps1'
        [System.IO.File]::WriteAllText($changed, [System.IO.File]::ReadAllText($script:Bootstrap) + "`n# copia cambiada`n", (New-Object System.Text.UTF8Encoding $true))
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'nobootstrap') @('-Install') $changed
        $run.Code | Should -Be 1
        $run.Log | Should -Match 'Advertencia: no se actualizo el iniciador: '
        $run.Out | Should -Match 'No se pudo instalar de forma segura el iniciador\. Comprueba tu conexion y reintenta\.'
        Test-Path -LiteralPath (Join-Path $run.Home 'AutoUpdater-NIVRA.ps1') | Should -BeFalse
    }
}

Describe 'Ordinary starts' {
    It 'with the same version published installs nothing and replaces a changed bootstrap, keeping a .bak' {
        $changedBootstrap = Join-Path $TestDrive 'AutoUpdater-NIVRA.next.ps1'
        [System.IO.File]::WriteAllText($changedBootstrap, [System.IO.File]::ReadAllText($script:Bootstrap) + "`n# siguiente publicacion`n", (New-Object System.Text.UTF8Encoding $true))
        Publish-Site 'same077' '0.7.7' $script:Archive077 $changedBootstrap | Out-Null
        $scratch = Copy-Template $script:Template077
        $homeDir = Get-HomeDir $scratch
        $before = [System.IO.File]::ReadAllBytes((Join-Path $homeDir 'AutoUpdater-NIVRA.ps1'))
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'same077')
        $run.Code | Should -Be 0
        $run.Marker | Should -Be "0.7.7 started`n"
        $run.Log | Should -Not -Match 'Descargando nuevo release'
        $run.Log | Should -Match 'Iniciador actualizado para el proximo arranque\.'
        [System.IO.File]::ReadAllBytes((Join-Path $homeDir 'AutoUpdater-NIVRA.ps1')) | Should -Be ([System.IO.File]::ReadAllBytes($changedBootstrap))
        [System.IO.File]::ReadAllBytes((Join-Path $homeDir 'AutoUpdater-NIVRA.ps1.bak')) | Should -Be $before
        Assert-NoLeftovers $homeDir
    }

    It 'installs and starts a newer published version' {
        $scratch = Copy-Template $script:Template077
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'base080')
        $run.Code | Should -Be 0
        $run.Log | Should -Match 'Version local: 0\.7\.7; remota: 0\.8\.0'
        $run.Log | Should -Match 'Release 0\.8\.0 verificado e instalado \(9 archivos\)\.'
        Get-ActiveRecord $run.Home | Should -Be '0.8.0'
        $run.Marker | Should -Be "0.8.0 started`n"
        Assert-NoLeftovers $run.Home
    }

    It 'keeps a local release newer than the published one, and its bootstrap' {
        $changedBootstrap = Join-Path $TestDrive 'AutoUpdater-NIVRA.other.ps1'
        [System.IO.File]::WriteAllText($changedBootstrap, [System.IO.File]::ReadAllText($script:Bootstrap) + "`n# otra`n", (New-Object System.Text.UTF8Encoding $true))
        Publish-Site 'older' '0.7.7' $script:Archive077 $changedBootstrap | Out-Null
        $scratch = Copy-Template $script:Template080
        $before = [System.IO.File]::ReadAllBytes((Join-Path (Get-HomeDir $scratch) 'AutoUpdater-NIVRA.ps1'))
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'older')
        $run.Code | Should -Be 0
        $run.Marker | Should -Be "0.8.0 started`n"
        $run.Log | Should -Not -Match 'Descargando'
        [System.IO.File]::ReadAllBytes((Join-Path $run.Home 'AutoUpdater-NIVRA.ps1')) | Should -Be $before
        Test-Path -LiteralPath (Join-Path $run.Home 'Releases/0.7.7') | Should -BeFalse
    }

    It 'with -CheckOnly prints the publication and changes nothing' {
        $scratch = Copy-Template $script:Template077
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'base080') @('-CheckOnly')
        $run.Code | Should -Be 0
        $lines = @($run.Out -split "`r?`n" | Where-Object { $_ })
        $lines | Should -Be @(
            '[OK] Publicacion remota 0.8.0 | Release: updater/releases/0.8.0/NIVRA_Minecraft_Updater_0.8.0.zip',
            ('[OK] SHA256 publicado: ' + $script:Manifest080.sha256))
        Test-Path -LiteralPath (Join-Path (Join-Path $run.Home 'Releases') '0.8.0') | Should -BeFalse
        Get-ActiveRecord $run.Home | Should -Be '0.7.7'
        $run.Marker | Should -BeNullOrEmpty
    }

    It 'without network plays the active release and logs the failure once' {
        $scratch = Copy-Template $script:Template077
        $run = Invoke-Bootstrap $scratch ('https://127.0.0.1:' + $script:ClosedPort)
        $run.Code | Should -Be 0
        $run.Marker | Should -Be "0.7.7 started`n"
        ([regex]::Matches($run.Log, 'Error consultando o instalando actualizacion: ')).Count | Should -Be 1
        $run.Out | Should -BeNullOrEmpty
    }

    It 'without network and without a release ends with exit code 1 and the message' {
        $scratch = New-Scratch
        $downloaded = Join-Path $scratch 'AutoUpdater-NIVRA.ps1'
        Copy-Item -LiteralPath $script:Bootstrap -Destination $downloaded
        $run = Invoke-Bootstrap $scratch ('https://127.0.0.1:' + $script:ClosedPort) @() $downloaded
        $run.Code | Should -Be 1
        $run.Out | Should -Match ('NIVRA Minecraft: No se pudo iniciar NIVRA Minecraft\.\nNo hay una version instalada y fallo la descarga inicial\. .+\nRegistro: ' +
            [regex]::Escape((Join-Path $run.Home 'AutoUpdater.log')))
        $run.Log | Should -Match 'ERROR: '
    }

    It 'refuses a second start while the first one runs' {
        $scratch = Copy-Template $script:Template077
        $hold = Join-Path $scratch 'hold'
        [System.IO.File]::WriteAllText($hold, 'x')
        $first = Start-Bootstrap $scratch (Get-SiteAddress 'base077') -Hold $hold
        try {
            Wait-Marker $scratch '0.7.7 started' | Should -BeTrue
            $logPath = Join-Path (Get-HomeDir $scratch) 'AutoUpdater.log'
            $logBefore = $(if (Test-Path -LiteralPath $logPath) { [System.IO.File]::ReadAllText($logPath) } else { '' })
            $second = Invoke-Bootstrap $scratch (Get-SiteAddress 'base077')
            $second.Code | Should -Be 0
            $second.Out.Trim() | Should -Be 'NIVRA Minecraft: NIVRA Minecraft ya esta abierto o comprobando una actualizacion.'
            $second.Log | Should -Be $logBefore
        }
        finally {
            Remove-Item -LiteralPath $hold -Force
        }
        (Wait-Bootstrap $first $scratch).Code | Should -Be 0
    }

    It 'stops before writing anything when the base address is not https' {
        $scratch = New-Scratch
        $downloaded = Join-Path $scratch 'AutoUpdater-NIVRA.ps1'
        Copy-Item -LiteralPath $script:Bootstrap -Destination $downloaded
        $run = Invoke-Bootstrap $scratch ('http://127.0.0.1:' + $script:Port + '/base077') @() $downloaded
        $run.Code | Should -Not -Be 0
        $run.Err | Should -Match 'El repositorio del actualizador debe ser HTTPS\.'
        @(Get-ChildItem -LiteralPath (Join-Path $scratch 'local') -Force) | Should -BeNullOrEmpty
    }
}

Describe 'A hostile or broken update site' {
    # Each site publishes 0.8.0 over an active 0.7.7: the refusal is logged,
    # nothing is activated and the player still plays 0.7.7.
    It 'refuses <Case>' -ForEach @(
        @{ Case = 'a download of the wrong size'; Message = 'El tamanio descargado no coincide con el manifest.'
            Edit = { param($m) $m.size = [int64]$m.size + 1 } }
        @{ Case = 'a download with another digest'; Message = 'Fallo de integridad SHA256 del release.'
            Edit = { param($m) $m.sha256 = ('ab' * 32) } }
        @{ Case = 'a path that does not match the version'; Message = 'La ruta publicada del release no es segura o no coincide con su version.'
            Edit = { param($m) $m.file = 'updater/releases/0.8.0/../0.8.0/NIVRA_Minecraft_Updater_0.8.0.zip' } }
        @{ Case = 'a foreign entry'; Message = 'Entrada no autorizada o duplicada dentro del ZIP: README.md'; Extra = @('README.md') }
        @{ Case = 'a folder entry'; Message = 'El release no debe incluir carpetas internas.'; Extra = @('docs/') }
        @{ Case = 'a missing script'; Message = 'Falta archivo fundamental: Servidor-NIVRA.ps1'; Scripts = @{ 'Servidor-NIVRA.ps1' = $null } }
        @{ Case = 'a script with a syntax error'; Message = 'Error de sintaxis en Launcher-NIVRA.ps1: '; Scripts = @{ 'Launcher-NIVRA.ps1' = 'function {' } }
    ) {
        $parameters = @{ Version = '0.8.0' }
        if ($Scripts) { $parameters.Scripts = $Scripts }
        if ($Extra) { $parameters.Extra = $Extra }
        $archive = New-FixtureArchive @parameters
        $site = 'hostile_' + [guid]::NewGuid().ToString('N')
        Publish-Site $site '0.8.0' $archive -Edit $Edit | Out-Null
        $scratch = Copy-Template $script:Template077
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress $site)
        $run.Code | Should -Be 0
        $run.Log | Should -Match ('Error consultando o instalando actualizacion: .*' + [regex]::Escape($Message))
        Get-ActiveRecord $run.Home | Should -Be '0.7.7'
        Test-Path -LiteralPath (Join-Path (Join-Path $run.Home 'Releases') '0.8.0') | Should -BeFalse
        $run.Marker | Should -Be "0.7.7 started`n"
        Assert-NoLeftovers $run.Home
        @(Get-ChildItem -LiteralPath $scratch -Force).Name | Sort-Object | Should -Be @('appdata', 'home', 'local', 'marker.txt')
    }
}

Describe 'A silent or hostile update site' {
    BeforeAll {
        # A listener that never takes a connection: a host that is down
        # behind an address that still answers the network.
        $script:BlackHole = New-Object System.Net.Sockets.TcpListener([System.Net.IPAddress]::Loopback, 0)
        $script:BlackHole.Start()
        $script:HostileBase = 'https://127.0.0.1:' + $script:Hostile.Port
        Publish-Site 'relredirect' '0.8.0' $script:Archive080 | Out-Null
        $changed = Join-Path $TestDrive 'AutoUpdater-NIVRA.redirected.ps1'
        [System.IO.File]::WriteAllText($changed, [System.IO.File]::ReadAllText($script:Bootstrap) + "`n# por otra direccion`n", (New-Object System.Text.UTF8Encoding $true))
        Publish-Site 'bootredirect' '0.7.7' $script:Archive077 $changed | Out-Null
        foreach ($name in @('trickle', 'stallrelease', 'silentrelease')) {
            [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Sites $name))
            [System.IO.File]::WriteAllText((Join-Path (Join-Path $script:Sites $name) 'file.bin'), 'NIVR')
        }
    }

    AfterAll {
        $script:BlackHole.Stop()
    }

    # A black hole must not cost more than 6 s to the player. The other
    # limits are given 2 s past themselves for the release's own start, which
    # a busy machine can stretch to a second on its own.
    It 'against <Case> starts the active release within <Within> s and logs why once' -ForEach @(
        @{ Case = 'a closed port'; Site = 'closed'; Within = 6; Pattern = 'No se pudo descargar updater/version\.json: ' }
        @{ Case = 'a black hole'; Site = 'blackhole'; Within = 6; Pattern = [regex]::Escape('El sitio de actualizaciones no respondio en 5 s (updater/version.json).') }
        @{ Case = 'a TLS server that never sends a status line'; Site = 'silent'; Within = 7
            Pattern = [regex]::Escape('El sitio de actualizaciones no respondio en 5 s (updater/version.json).') }
        @{ Case = 'headers followed by a stalled body'; Site = 'stalled'; Within = 12
            Pattern = [regex]::Escape('El sitio de actualizaciones no envio updater/version.json completo en 10 s.') }
        @{ Case = 'an endless version.json'; Site = 'endless'; Within = 6; Pattern = [regex]::Escape('updater/version.json excede el limite de 64 KiB.') }
        @{ Case = 'a redirect to http'; Site = 'tohttp'; Within = 6
            Pattern = 'El sitio de actualizaciones redirigio https://127\.0\.0\.1:[0-9]+/tohttp/updater/version\.json\?nocache=[0-9]+ a http://127\.0\.0\.1:[0-9]+/base080/updater/version\.json; NIVRA no sigue redirecciones\.' }
        @{ Case = 'a redirect to another https address'; Site = 'tohttps'; Within = 6
            Pattern = 'El sitio de actualizaciones redirigio https://127\.0\.0\.1:[0-9]+/tohttps/updater/version\.json\?nocache=[0-9]+ a https://127\.0\.0\.1:[0-9]+/base080/updater/version\.json; NIVRA no sigue redirecciones\.' }
    ) {
        $repository = switch ($Site) {
            'closed' { 'https://127.0.0.1:' + $script:ClosedPort }
            'blackhole' { 'https://127.0.0.1:' + $script:BlackHole.LocalEndpoint.Port }
            default { $script:HostileBase + '/' + $Site }
        }
        $scratch = Copy-Template $script:Template077
        $run = Wait-Bootstrap (Start-Bootstrap $scratch $repository -Timed) $scratch
        $run.Code | Should -Be 0
        $run.Marker | Should -Be "0.7.7 started`n"
        $started = [DateTime]::new([int64][System.IO.File]::ReadAllText((Join-Path $scratch 'started.txt')), [System.DateTimeKind]::Utc)
        $played = [System.IO.File]::GetLastWriteTimeUtc((Join-Path $scratch 'marker.txt'))
        ($played - $started).TotalSeconds | Should -BeLessOrEqual $Within
        ([regex]::Matches($run.Log, 'Error consultando o instalando actualizacion: ')).Count | Should -Be 1
        $run.Log | Should -Match ('Error consultando o instalando actualizacion: [^\r\n]*' + $Pattern)
        # Nothing read from anywhere but the site itself.
        $run.Log | Should -Not -Match 'Version local'
        $run.Out | Should -BeNullOrEmpty
        Assert-NoLeftovers $run.Home
    }

    It 'refuses <Case> and plays the active release' -ForEach @(
        @{ Case = 'an endless release archive'; Site = 'base080'
            Pattern = 'La descarga de updater/releases/0\.8\.0/NIVRA_Minecraft_Updater_0\.8\.0\.zip excede su tamano publicado \(<size> bytes\)\.' }
        @{ Case = 'a release archive redirected to http'; Site = 'relredirect'
            Pattern = 'El sitio de actualizaciones redirigio https://127\.0\.0\.1:[0-9]+/relredirect/updater/releases/0\.8\.0/NIVRA_Minecraft_Updater_0\.8\.0\.zip a http://127\.0\.0\.1:[0-9]+/relredirect/updater/releases/0\.8\.0/NIVRA_Minecraft_Updater_0\.8\.0\.zip; NIVRA no sigue redirecciones\.' }
    ) {
        $scratch = Copy-Template $script:Template077
        $run = Invoke-Bootstrap $scratch ($script:HostileBase + '/' + $Site)
        $run.Code | Should -Be 0
        $run.Log | Should -Match 'Descargando nuevo release 0\.8\.0'
        $run.Log | Should -Match ('Error consultando o instalando actualizacion: [^\r\n]*' + $Pattern.Replace('<size>', [string]$script:Manifest080.size))
        Get-ActiveRecord $run.Home | Should -Be '0.7.7'
        Test-Path -LiteralPath (Join-Path (Join-Path $run.Home 'Releases') '0.8.0') | Should -BeFalse
        $run.Marker | Should -Be "0.7.7 started`n"
        Assert-NoLeftovers $run.Home
    }

    It 'keeps the bootstrap it has when the new one is redirected to http' {
        $scratch = Copy-Template $script:Template077
        $before = [System.IO.File]::ReadAllBytes((Join-Path (Get-HomeDir $scratch) 'AutoUpdater-NIVRA.ps1'))
        $run = Invoke-Bootstrap $scratch ($script:HostileBase + '/bootredirect')
        $run.Code | Should -Be 0
        $run.Log | Should -Match ('Advertencia: no se actualizo el iniciador: El sitio de actualizaciones redirigio https://127\.0\.0\.1:[0-9]+/bootredirect/updater/AutoUpdater-NIVRA\.ps1 a http://127\.0\.0\.1:[0-9]+/bootredirect/updater/AutoUpdater-NIVRA\.ps1; NIVRA no sigue redirecciones\.')
        [System.IO.File]::ReadAllBytes((Join-Path $run.Home 'AutoUpdater-NIVRA.ps1')) | Should -Be $before
        $run.Marker | Should -Be "0.7.7 started`n"
        Assert-NoLeftovers $run.Home
    }

    # The stall limit made short here, so that the case takes seconds: the
    # download runs in a PowerShell of its own, which trusts the test
    # authority from its start.
    It 'goes on with a release download while bytes arrive, and stops it <Case>' -ForEach @(
        @{ Case = 'never: a trickle of one byte every 0.6 s that outlasts the stall limit'; Site = 'trickle'; Limit = 4; Expected = 'ok'; Least = 1.5; Most = 6 }
        @{ Case = 'when the body stalls after the headers'; Site = 'stallrelease'; Limit = 4096; Expected = 'La descarga de file.bin no recibio datos en 1.5 s.'; Least = 1; Most = 5 }
        @{ Case = 'when no status line comes'; Site = 'silentrelease'; Limit = 4096; Expected = 'La descarga de file.bin no recibio datos en 1.5 s.'; Least = 1; Most = 5 }
    ) {
        $target = Join-Path $TestDrive ('descarga_' + [guid]::NewGuid().ToString('N'))
        $probe = Join-Path $TestDrive ('descarga_' + [guid]::NewGuid().ToString('N') + '.ps1')
        $source = Join-Path $script:RepoRoot (Join-Path 'payload' (Join-Path 'bootstrap' 'AutoUpdater-NIVRA.ps1'))
        [System.IO.File]::WriteAllText($probe, @(
                ". '" + $source + "'"
                "Initialize-NIVRAPaths '" + $script:HostileBase + "'"
                '$script:NIVRAStallMs = 1500'
                '$watch = [System.Diagnostics.Stopwatch]::StartNew()'
                "try { Save-NIVRADownload ('" + $script:HostileBase + '/' + $Site + "/file.bin') '" + $target + "' " + $Limit + " 'file.bin'; `$result = 'ok' } catch { `$result = `$_.Exception.Message }"
                '$result + "|" + $watch.Elapsed.TotalSeconds.ToString([System.Globalization.CultureInfo]::InvariantCulture)'
            ) -join "`n", $script:Utf8)
        $info = New-Object System.Diagnostics.ProcessStartInfo
        $info.FileName = $script:Pwsh
        foreach ($argument in $script:PwshPrefix + @('-NoProfile', '-File', $probe)) { $info.ArgumentList.Add($argument) }
        $info.UseShellExecute = $false
        $info.RedirectStandardOutput = $true
        $info.Environment['SSL_CERT_FILE'] = Join-Path $script:Ca 'ca.pem'
        $child = [System.Diagnostics.Process]::Start($info)
        $out = $child.StandardOutput.ReadToEnd()
        if (-not $child.WaitForExit(30000)) { $child.Kill(); throw 'la descarga no termino' }
        $result, $seconds = $out.Trim() -split '\|'
        $result | Should -BeExactly $Expected
        [double]::Parse($seconds, [System.Globalization.CultureInfo]::InvariantCulture) | Should -BeGreaterOrEqual $Least
        [double]::Parse($seconds, [System.Globalization.CultureInfo]::InvariantCulture) | Should -BeLessOrEqual $Most
        if ($Expected -eq 'ok') { [System.IO.File]::ReadAllText($target) | Should -BeExactly 'NIVR' }
    }
}

Describe 'A release that fails to start' {
    It 'is rolled back and blocked, stays blocked, and a new digest lifts the block' {
        $failing = New-FixtureArchive '0.8.0' -ExitCode 1
        $first = Publish-Site 'failing' '0.8.0' $failing
        $scratch = Copy-Template $script:Template077

        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'failing')
        $run.Code | Should -Be 0
        $run.Log | Should -Match 'Error al ejecutar release 0\.8\.0: exit 1'
        $run.Out | Should -Match 'La version 0\.8\.0 fallo al iniciar\. Se restauro 0\.7\.7 para el proximo intento\.'
        Get-ActiveRecord $run.Home | Should -Be '0.7.7'
        $blocked = [System.IO.File]::ReadAllText((Join-Path $run.Home 'blocked.json')) | ConvertFrom-Json
        $blocked.version | Should -Be '0.8.0'
        $blocked.sha256 | Should -Be $first.sha256

        $again = Invoke-Bootstrap $scratch (Get-SiteAddress 'failing')
        $again.Code | Should -Be 0
        $again.Log | Should -Match 'Release 0\.8\.0 previamente bloqueado por fallo de inicio\. No se reintenta hasta publicar una nueva version\.'
        $again.Marker | Should -Be "0.8.0 started`n0.7.7 started`n"

        # The same version with another archive: downloaded and verified, the
        # verified folder already there is activated unchanged.
        $republished = Publish-Site 'failing' '0.8.0' (New-FixtureArchive '0.8.0' -ExitCode 1 -Scripts @{ 'Perfiles-NIVRA.ps1' = '# otra' })
        $republished.sha256 | Should -Not -Be $first.sha256
        $lifted = Invoke-Bootstrap $scratch (Get-SiteAddress 'failing')
        $tail = $lifted.Log.Substring($again.Log.Length)
        $tail | Should -Match 'Version local: 0\.7\.7; remota: 0\.8\.0'
        $tail | Should -Match 'Descargando nuevo release 0\.8\.0'
        $tail | Should -Not -Match 'verificado e instalado'
        $tail | Should -Match 'Error al ejecutar release 0\.8\.0: exit 1'
        ([System.IO.File]::ReadAllText((Join-Path $lifted.Home 'blocked.json')) | ConvertFrom-Json).sha256 | Should -Be $republished.sha256
    }

    It 'on a first installation is neither rolled back nor blocked' {
        Publish-Site 'failingfirst' '0.8.0' (New-FixtureArchive '0.8.0' -ExitCode 3) | Out-Null
        $scratch = New-Scratch
        $downloaded = Join-Path $scratch 'AutoUpdater-NIVRA.ps1'
        Copy-Item -LiteralPath $script:Bootstrap -Destination $downloaded
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'failingfirst') @() $downloaded
        $run.Code | Should -Be 0
        $run.Log | Should -Match 'Error al ejecutar release 0\.8\.0: exit 3'
        $run.Out | Should -Match ('El Updater termino con un error\. Revisa: ' + [regex]::Escape((Join-Path $run.Home 'AutoUpdater.log')))
        Test-Path -LiteralPath (Join-Path $run.Home 'blocked.json') | Should -BeFalse
        Get-ActiveRecord $run.Home | Should -Be '0.8.0'
    }
}

Describe 'Release folders written by the bootstrap' {
    It 'pass the installer''s verification' {
        $selfcheck = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'installer' 'nivra-selfcheck')))
        $scratch = Copy-Template $script:Template077
        $folder = Join-Path (Join-Path (Get-HomeDir $scratch) 'Releases') '0.7.7'
        & $selfcheck verify $folder | Out-Null
        $LASTEXITCODE | Should -Be 0
        Add-Content -LiteralPath (Join-Path $folder 'Servidor-NIVRA.ps1') -Value '#'
        & $selfcheck verify $folder 2>$null | Out-Null
        $LASTEXITCODE | Should -Be 1
    }
}

Describe 'Signed publications, with a bootstrap that trusts two keys' {
    BeforeAll {
        $script:Keys = Join-Path $TestDrive 'keys'
        foreach ($name in @('first', 'second', 'stranger')) {
            & $script:Pack keygen (Join-Path $script:Keys $name) | Out-Null
            if ($LASTEXITCODE -ne 0) { throw 'nivra-pack keygen fallo' }
        }
        function Get-KeyFile { param([string]$Name, [string]$Half = 'nivra-update-key.pem') Join-Path (Join-Path $script:Keys $Name) $Half }
        $trust = Join-Path $script:Keys 'UPDATE_KEY'
        $listed = foreach ($name in @('first', 'second')) { '# ' + $name; [System.IO.File]::ReadAllText((Get-KeyFile $name 'nivra-update-key.pub.pem')) }
        [System.IO.File]::WriteAllText($trust, ($listed -join "`n"), $script:Utf8)
        $script:Trusting = Join-Path $TestDrive 'AutoUpdater-NIVRA.trusting.ps1'
        $source = Join-Path $script:RepoRoot (Join-Path 'payload' (Join-Path 'bootstrap' 'AutoUpdater-NIVRA.ps1'))
        & $script:Pack bootstrap $source 'https://actualizaciones.nivra-minecraft.example' $script:Trusting --trust $trust
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack bootstrap fallo' }
        # The bootstrap of a release that trusts a new key alone, the publisher's
        # way out of a bad publication; put in place as a self-update or the
        # installer brings it.
        $rotatedTrust = Join-Path $script:Keys 'UPDATE_KEY.rotated'
        [System.IO.File]::WriteAllText($rotatedTrust, [System.IO.File]::ReadAllText((Get-KeyFile 'stranger' 'nivra-update-key.pub.pem')), $script:Utf8)
        $script:Rotated = Join-Path $TestDrive 'AutoUpdater-NIVRA.rotated.ps1'
        & $script:Pack bootstrap $source 'https://actualizaciones.nivra-minecraft.example' $script:Rotated --trust $rotatedTrust
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack bootstrap fallo' }
        function Install-RotatedBootstrap {
            param([string]$HomeDir)
            Copy-Item -LiteralPath $script:Rotated -Destination (Join-Path $HomeDir 'AutoUpdater-NIVRA.ps1') -Force
        }

        # 0.7.7 installed online from a site signed at T0.
        Publish-Site 'signed077' '0.7.7' $script:Archive077 $script:Trusting -Key (Get-KeyFile 'first') -Published '2026-12-01T10:00:00Z' | Out-Null
        $script:SignedTemplate = New-Scratch
        $downloaded = Join-Path $script:SignedTemplate 'AutoUpdater-NIVRA.ps1'
        Copy-Item -LiteralPath $script:Trusting -Destination $downloaded
        $script:SignedInstall = Invoke-Bootstrap $script:SignedTemplate (Get-SiteAddress 'signed077') @('-Install') $downloaded
        [void](Wait-Marker $script:SignedTemplate '0.7.7 started')
        Remove-Item -LiteralPath (Join-Path $script:SignedTemplate 'marker.txt') -Force -ErrorAction SilentlyContinue
        Remove-Item -LiteralPath $downloaded -Force
    }

    It 'installs online from a signed site and remembers its published time' {
        $script:SignedInstall.Code | Should -Be 0
        Get-ActiveRecord $script:SignedInstall.Home | Should -Be '0.7.7'
        $sets = @(([System.IO.File]::ReadAllText((Join-Path $script:SignedInstall.Home 'published.json')) | ConvertFrom-Json).keySets.PSObject.Properties)
        $sets.Count | Should -Be 1 -Because 'one record, for the one set of keys this bootstrap trusts'
        $sets[0].Value.version | Should -Be '0.7.7'
        [System.IO.File]::ReadAllText((Join-Path $script:SignedInstall.Home 'published.json')) | Should -Match '"published":\s*"2026-12-01T10:00:00Z"'
    }

    It 'installs a valid signed update by <Signer>, the <Position> listed key' -ForEach @(
        @{ Signer = 'first'; Position = 'first' }
        @{ Signer = 'second'; Position = 'second' }
    ) {
        $site = 'signed080_' + $Signer
        Publish-Site $site '0.8.0' $script:Archive080 $script:Trusting -Key (Get-KeyFile $Signer) -Published '2026-12-02T10:00:00Z' | Out-Null
        $scratch = Copy-Template $script:SignedTemplate
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress $site)
        $run.Code | Should -Be 0
        $run.Log | Should -Match 'Release 0\.8\.0 verificado e instalado \(9 archivos\)\.'
        $run.Log | Should -Not -Match 'Error consultando'
        Get-ActiveRecord $run.Home | Should -Be '0.8.0'
        $run.Marker | Should -Be "0.8.0 started`n"
        [System.IO.File]::ReadAllText((Join-Path $run.Home 'published.json')) | Should -Match '2026-12-02T10:00:00Z'
    }

    # A site rewritten by whoever can write to it: a new archive with its true
    # digests in version.json, and the signature it had, another key's or none.
    It 'refuses a rewritten site <Case> and starts the active release as before' -ForEach @(
        @{ Case = 'with the old signature'; Signature = 'old'; Message = 'La firma de updater/version.json no es valida para ninguna clave de confianza de NIVRA.' }
        @{ Case = 'signed by another key'; Signature = 'stranger'; Message = 'La firma de updater/version.json no es valida para ninguna clave de confianza de NIVRA.' }
        @{ Case = 'without a signature'; Signature = 'none'; Message = 'La publicacion no esta firmada o su firma no se pudo descargar (updater/version.json.sig): ' }
    ) {
        $site = 'rewritten_' + $Signature
        $evil = New-FixtureArchive '0.8.0' -Scripts @{ 'Perfiles-NIVRA.ps1' = '# cambiado por un intruso' }
        $options = @{}
        if ($Signature -eq 'stranger') { $options.Key = Get-KeyFile 'stranger' }
        Publish-Site $site '0.8.0' $evil $script:Trusting -Published '2026-12-03T10:00:00Z' @options | Out-Null
        if ($Signature -eq 'old') {
            Copy-Item -LiteralPath (Join-Path $script:Sites 'signed077/updater/version.json.sig') -Destination (Join-Path $script:Sites ($site + '/updater/version.json.sig'))
        }
        $scratch = Copy-Template $script:SignedTemplate
        $before = [System.IO.File]::ReadAllText((Join-Path (Get-HomeDir $scratch) 'published.json'))
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress $site)
        $run.Code | Should -Be 0
        $run.Log | Should -Match ('Error consultando o instalando actualizacion: .*' + [regex]::Escape($Message))
        $run.Log | Should -Not -Match 'Descargando'
        Get-ActiveRecord $run.Home | Should -Be '0.7.7'
        Test-Path -LiteralPath (Join-Path (Join-Path $run.Home 'Releases') '0.8.0') | Should -BeFalse
        $run.Marker | Should -Be "0.7.7 started`n"
        [System.IO.File]::ReadAllText((Join-Path $run.Home 'published.json')) | Should -Be $before
        Assert-NoLeftovers $run.Home
    }

    It 'refuses an endless signature and starts the active release as before' {
        Publish-Site 'sigendless' '0.8.0' $script:Archive080 $script:Trusting -Key (Get-KeyFile 'first') -Published '2026-12-03T10:00:00Z' | Out-Null
        $scratch = Copy-Template $script:SignedTemplate
        $run = Invoke-Bootstrap $scratch ('https://127.0.0.1:' + $script:Hostile.Port + '/sigendless')
        $run.Code | Should -Be 0
        $run.Log | Should -Match ('Error consultando o instalando actualizacion: [^\r\n]*' +
            [regex]::Escape('La publicacion no esta firmada o su firma no se pudo descargar (updater/version.json.sig): updater/version.json.sig excede el limite de 64 KiB.'))
        $run.Log | Should -Not -Match 'Descargando'
        Get-ActiveRecord $run.Home | Should -Be '0.7.7'
        $run.Marker | Should -Be "0.7.7 started`n"
    }

    # A publication dated far ahead, mistyped or made with a stolen key: the
    # bootstrap takes it but remembers no more than two days ahead of its
    # clock, and a release that trusts another key starts afresh.
    It 'takes a publication dated far ahead as of two days on, refuses an older one, and takes a new one once it trusts a rotated key' {
        $scratch = Copy-Template $script:SignedTemplate
        $site = Join-Path $script:Sites 'ahead'
        # Signed as nivra-pack would not: it refuses a date so far ahead.
        Publish-Site 'ahead' '0.7.7' $script:Archive077 $script:Trusting -Edit { param($Manifest) $Manifest.published = '2099-01-01T00:00:00Z' } | Out-Null
        $manifest = Join-Path (Join-Path $site 'updater') 'version.json'
        $signature = Join-Path $TestDrive 'ahead.sig.bin'
        & openssl dgst -sha256 -sign (Get-KeyFile 'first') -out $signature $manifest
        [System.IO.File]::WriteAllText($manifest + '.sig', [System.Convert]::ToBase64String([System.IO.File]::ReadAllBytes($signature)))
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'ahead')
        $run.Log | Should -Not -Match 'Error consultando'
        $kept = [regex]::Match([System.IO.File]::ReadAllText((Join-Path $run.Home 'published.json')), '"published":\s*"([^"]+)"').Groups[1].Value
        $ahead = ([DateTimeOffset]::Parse($kept, [System.Globalization.CultureInfo]::InvariantCulture).UtcDateTime - [DateTime]::UtcNow).TotalHours
        $ahead | Should -BeLessOrEqual 48
        $ahead | Should -BeGreaterThan 47

        # Published before the remembered time: a replay still.
        Publish-Site 'held' '0.8.0' $script:Archive080 $script:Trusting -Key (Get-KeyFile 'first') -Published '2026-12-06T10:00:00Z' | Out-Null
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'held')
        $run.Log | Should -Match ([regex]::Escape('La publicacion es anterior a la ultima aceptada (published 2026-12-06T10:00:00Z, aceptada ' + $kept + '): se rechaza como repeticion.'))
        Get-ActiveRecord $run.Home | Should -Be '0.7.7'

        Install-RotatedBootstrap $run.Home
        Remove-Item -LiteralPath (Join-Path $run.Home 'AutoUpdater.log') -Force
        Publish-Site 'rotated' '0.8.0' $script:Archive080 $script:Rotated -Key (Get-KeyFile 'stranger') -Published '2026-12-06T10:00:00Z' | Out-Null
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'rotated')
        $run.Log | Should -Not -Match 'Error consultando'
        $run.Log | Should -Match 'Release 0\.8\.0 verificado e instalado'
        Get-ActiveRecord $run.Home | Should -Be '0.8.0'
    }

    # What an older bootstrap left after it took a publication dated 2099:
    # one time, no key sets, and every later publication refused.
    It 'with a record of an older bootstrap held at 2099, takes the next publication once it trusts a rotated key' {
        $scratch = Copy-Template $script:SignedTemplate
        $homeDir = Get-HomeDir $scratch
        $record = Join-Path $homeDir 'published.json'
        [System.IO.File]::WriteAllText($record, '{"published": "2099-01-01T00:00:00Z", "version": "0.7.7", "acceptedUtc": "2026-12-28T10:00:00.0000000Z"}', $script:Utf8)
        [System.IO.File]::SetLastWriteTimeUtc($record, [DateTime]::UtcNow.AddDays(-3))
        Install-RotatedBootstrap $homeDir
        $published = [DateTime]::UtcNow.AddMinutes(-1).ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", [System.Globalization.CultureInfo]::InvariantCulture)
        Publish-Site 'rotated_old_record' '0.8.0' $script:Archive080 $script:Rotated -Key (Get-KeyFile 'stranger') -Published $published | Out-Null
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'rotated_old_record')
        $run.Log | Should -Not -Match 'Error consultando'
        $run.Log | Should -Match 'Release 0\.8\.0 verificado e instalado'
        Get-ActiveRecord $run.Home | Should -Be '0.8.0'
        [System.IO.File]::ReadAllText($record) | Should -Match ('"published":\s*"' + [regex]::Escape($published) + '"')
    }

    It 'refuses a replayed older signed version.json' {
        Publish-Site 'signed081' '0.8.1' (New-FixtureArchive '0.8.1') $script:Trusting -Key (Get-KeyFile 'first') -Published '2026-12-05T10:00:00Z' | Out-Null
        Publish-Site 'replay' '0.9.0' (New-FixtureArchive '0.9.0') $script:Trusting -Key (Get-KeyFile 'first') -Published '2026-12-04T10:00:00Z' | Out-Null
        $scratch = Copy-Template $script:SignedTemplate
        (Invoke-Bootstrap $scratch (Get-SiteAddress 'signed081')).Marker | Should -Be "0.8.1 started`n"
        # Signed by the publisher, but before the publication already accepted.
        $run = Invoke-Bootstrap $scratch (Get-SiteAddress 'replay')
        $run.Code | Should -Be 0
        $run.Log | Should -Match ([regex]::Escape('La publicacion es anterior a la ultima aceptada (published 2026-12-04T10:00:00Z, aceptada 2026-12-05T10:00:00Z): se rechaza como repeticion.'))
        Get-ActiveRecord $run.Home | Should -Be '0.8.1'
        Test-Path -LiteralPath (Join-Path (Join-Path $run.Home 'Releases') '0.9.0') | Should -BeFalse
        $run.Marker | Should -Be "0.8.1 started`n0.8.1 started`n"
    }
}

Describe 'The requests' {
    It 'carry the no-cache headers, and only the manifest and its signature a changing nocache query' {
        $requests = @(Get-Content -LiteralPath $script:RequestLog | ForEach-Object { $_ | ConvertFrom-Json })
        $manifests = @($requests | Where-Object { $_.path -like '*/updater/version.json[?]*' })
        $manifests.Count | Should -BeGreaterThan 2
        foreach ($request in $requests) {
            $request.headers.'Cache-Control' | Should -Be 'no-cache'
            $request.headers.Pragma | Should -Be 'no-cache'
        }
        foreach ($request in $manifests) { $request.path | Should -Match '/updater/version\.json\?nocache=[0-9]+$' }
        @($manifests.path | Sort-Object -Unique).Count | Should -Be $manifests.Count
        $signatures = @($requests | Where-Object { $_.path -like '*/updater/version.json.sig*' })
        $signatures.Count | Should -BeGreaterThan 2
        foreach ($request in $signatures) { $request.path | Should -Match '/updater/version\.json\.sig\?nocache=[0-9]+$' }
        $others = @($requests | Where-Object { $_.path -notlike '*/updater/version.json*' })
        $others.Count | Should -BeGreaterThan 0
        foreach ($request in $others) { $request.path | Should -Not -Match '\?' }
    }
}
