# The downloads of an apply against a loopback HTTPS server of ours that
# delays, throttles, stalls, resets and fails chosen files. .NET reads
# SSL_CERT_FILE when a process starts, so each case runs in a PowerShell of
# its own that trusts our authority; it answers with one line of JSON.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $script:Main = Get-NIVRATestMainScript
    . $script:Main
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $testing = Join-Path (Join-Path $script:RepoRoot 'tools') 'testing'
    . (Join-Path $testing 'TestServer.ps1')
    $script:Ca = Join-Path $TestDrive 'ca'
    & bash (Join-Path $testing 'make_test_ca.sh') $script:Ca | Out-Null
    $script:OtherCa = Join-Path $TestDrive 'otra-ca'
    & bash (Join-Path $testing 'make_test_ca.sh') $script:OtherCa | Out-Null

    # Twelve files of 256 KiB of noise, and one of 4 MiB for the slow cases.
    $script:Web = Join-Path $TestDrive 'web'
    $script:WebMods = Join-Path (Join-Path (Join-Path $script:Web 'versions') '1') 'mods'
    [void][System.IO.Directory]::CreateDirectory($script:WebMods)
    $random = New-Object System.Random 17
    $script:Names = @(1..12 | ForEach-Object { 'mod{0:00}.jar' -f $_ })
    foreach ($name in $script:Names + @('grande.jar')) {
        $bytes = New-Object byte[] $(if ($name -eq 'grande.jar') { 4194304 } else { 262144 })
        $random.NextBytes($bytes)
        [System.IO.File]::WriteAllBytes((Join-Path $script:WebMods $name), $bytes)
    }
    # The same bytes as mod01.jar elsewhere on the server, where a redirect
    # can send a client that follows it.
    $script:Elsewhere = Join-Path $script:Web 'otra'
    [void][System.IO.Directory]::CreateDirectory($script:Elsewhere)
    Copy-Item (Join-Path $script:WebMods 'mod01.jar') $script:Elsewhere
    $script:Rules = Join-Path $TestDrive 'reglas.json'
    $script:Server = Start-NIVRATestDownloadServer -Root $script:Web -Ca $script:Ca -Rules $script:Rules

    function Set-TestRules {
        param([hashtable]$Rules)
        $byPath = @{}
        foreach ($key in $Rules.Keys) { $byPath['/versions/1/mods/' + $key] = $Rules[$key] }
        [System.IO.File]::WriteAllText($script:Rules, (ConvertTo-Json -InputObject $byPath -Depth 5))
    }

    # Code run after the main script and the test builders are loaded, with
    # the window's boxes recorded; its last output is sent back as JSON.
    function Invoke-InChild {
        param([string]$Code, [string]$Ca = $script:Ca)
        $prelude = @'
param($Main, $Builders, $Drive, $WebMods, $Base)
$ErrorActionPreference = 'Stop'
$TestDrive = $Drive
. $Main
. $Builders
Initialize-NIVRAUpdaterData
$script:boxes = New-Object System.Collections.Generic.List[string]
$script:questions = New-Object System.Collections.Generic.List[string]
function Confirm-NIVRAQuestion { param([string]$Text, [string]$Title) $script:questions.Add($Title + '|' + $Text); return $true }
function Show-NIVRAMessageBox { param([string]$Text, [string]$Title, [string]$Icon) $script:boxes.Add($Title + '|' + $Text) }
function Get-TestStats { Invoke-RestMethod -Uri ($Base + '/_stats') }
function Reset-TestStats { [void](Invoke-RestMethod -Uri ($Base + '/_reset')) }
# A fetch of the named files of the web repository into a stage folder;
# Downloads: addresses to try first, by name; NoSite: names with no copy on
# the site.
function Invoke-TestFetch {
    param([string[]]$Names, [int]$Concurrency = 6, [string]$Stage = (Join-Path (Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))) 'Stage_20260101_000000'), [string]$Repo = $Base,
        [hashtable]$Sizes = @{}, [hashtable]$Downloads = @{}, [string[]]$NoSite = @())
    $script:startupSettings = [pscustomobject]@{ descargasSimultaneas = $Concurrency }
    [void][System.IO.Directory]::CreateDirectory($Stage)
    $files = @(foreach ($name in $Names) {
            [pscustomobject]@{ Name = $name; FileName = $name; RelativePath = $(if ($NoSite -contains $name) { '' } else { 'versions/1/mods/' + $name }); Size = [long]$Sizes[$name]
                Downloads = @($Downloads[$name] | Where-Object { $_ }); Sha256 = (Get-Sha (Join-Path $WebMods $name)); Target = (Join-Path $Stage $name) } })
    Reset-TestStats
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $message = ''
    $type = ''
    try { Invoke-NIVRAFetchFiles $Repo $files } catch { $message = $_.Exception.Message; $type = $_.Exception.GetType().Name }
    $batch = $script:NIVRADownloadLastBatch
    $verified = @($files | Where-Object { (Get-Sha $_.Target) -eq $_.Sha256 } | ForEach-Object { $_.FileName })
    return [ordered]@{
        Error = $message; Type = $type; Ms = $watch.ElapsedMilliseconds; Verified = $verified
        Staged = @([System.IO.Directory]::GetFiles($Stage) | ForEach-Object { [System.IO.Path]::GetFileName($_) } | Sort-Object)
        States = @($batch.Shared.State); Kinds = @($batch.Shared.Kind); Attempts = @($batch.Shared.Attempts); MaxActive = $batch.Shared.MaxActive
        Received = @($batch.Shared.Received)
        Limits = @($batch.Shared.Limits); DefaultLimit = [System.Net.ServicePointManager]::DefaultConnectionLimit; Stats = (Get-TestStats)
    }
}
'@
        $childFile = Join-Path $TestDrive ('hijo-' + [guid]::NewGuid().ToString('N') + '.ps1')
        [System.IO.File]::WriteAllText($childFile, $prelude + "`n" + '$result = & { ' + $Code + " }`n" + 'ConvertTo-Json -InputObject $result -Depth 6 -Compress', (New-Object System.Text.UTF8Encoding $true))
        $info = New-Object System.Diagnostics.ProcessStartInfo
        $info.FileName = (Get-Process -Id $PID).Path
        $arguments = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($info.FileName) -eq 'dotnet') { $arguments += Join-Path $PSHOME 'pwsh.dll' }
        $arguments += @('-NoProfile', '-File', $childFile, $script:Main, (Join-Path $PSScriptRoot 'TestPack.ps1'), $TestDrive, $script:WebMods, $script:Server.Base)
        foreach ($argument in $arguments) { $info.ArgumentList.Add($argument) }
        $info.UseShellExecute = $false
        $info.RedirectStandardOutput = $true
        $info.RedirectStandardError = $true
        $info.Environment['SSL_CERT_FILE'] = Join-Path $Ca 'ca.pem'
        $info.Environment['LOCALAPPDATA'] = Join-Path $TestDrive 'local'
        $child = [System.Diagnostics.Process]::Start($info)
        $errors = $child.StandardError.ReadToEndAsync()
        $out = $child.StandardOutput.ReadToEnd()
        $child.WaitForExit()
        $lines = @($out -split "`r?`n" | Where-Object { $_ })
        if ($lines.Count -eq 0) { throw ('El proceso hijo no respondio: ' + $errors.Result) }
        return ($lines[-1] | ConvertFrom-Json)
    }
}

AfterAll {
    Stop-NIVRATestServer $script:Server
}

Describe 'The download engine' {
    BeforeEach { Set-TestRules @{} }

    It 'never runs more downloads than the setting, verifies every file and raises the connection limit of .NET Framework' {
        $rules = @{}
        foreach ($name in $script:Names) { $rules[$name] = @{ delay = 0.3 } }
        Set-TestRules $rules
        $names = "'" + ($script:Names -join "','") + "'"
        # A service point made before the batch, at the default of two.
        $out = Invoke-InChild ("[System.Net.ServicePointManager]::DefaultConnectionLimit = 2; " +
            "[void][System.Net.ServicePointManager]::FindServicePoint([uri]`$Base).ConnectionLimit; " +
            "`$three = Invoke-TestFetch @($names) 3; `$six = Invoke-TestFetch @($names) 6; @(`$three, `$six)")
        foreach ($case in @(@{ Run = $out[0]; Limit = 3 }, @{ Run = $out[1]; Limit = 6 })) {
            $case.Run.Error | Should -Be ''
            $case.Run.Verified | Should -Be $script:Names
            $case.Run.Staged | Should -Be $script:Names
            $case.Run.Stats.maxActive | Should -Be $case.Limit
            $case.Run.MaxActive | Should -Be $case.Limit
            $case.Run.DefaultLimit | Should -BeGreaterOrEqual $case.Limit
            @($case.Run.Limits | Where-Object { $_ -lt $case.Limit }).Count | Should -Be 0
        }
        # Twelve answers of 0.3 s: four rounds at three, two at six.
        $out[1].Ms | Should -BeLessThan ($out[0].Ms * 0.8)
    }

    It 'with one at a time, fetches one after another' {
        $rules = @{}
        foreach ($name in $script:Names[0..3]) { $rules[$name] = @{ delay = 0.2 } }
        Set-TestRules $rules
        $out = Invoke-InChild ("Invoke-TestFetch @('" + ($script:Names[0..3] -join "','") + "') 1")
        $out.Error | Should -Be ''
        $out.Stats.maxActive | Should -Be 1
        $out.Verified.Count | Should -Be 4
    }

    It 'for <Case>: tries <Attempts> times and ends with "<Error>"' -ForEach @(
        @{ Case = 'two server errors'; Rule = @{ status = @(503, 502) }; Attempts = 3; Error = '' }
        @{ Case = 'three server errors'; Rule = @{ status = @(503, 503, 500) }; Attempts = 3; Error = 'No se pudo descargar mod01.jar: el servidor tuvo un error y no lo entrego (HTTP 500).' }
        @{ Case = 'a missing file'; Rule = @{ status = @(404) }; Attempts = 1; Error = 'No se pudo descargar mod01.jar: el archivo no esta en el servidor (HTTP 404).' }
        @{ Case = 'a refused download'; Rule = @{ status = @(403) }; Attempts = 1; Error = 'No se pudo descargar mod01.jar: el servidor rechazo la descarga (HTTP 403).' }
        @{ Case = 'a reset before the answer'; Rule = @{ reset = $true; resets = 1 }; Attempts = 2; Error = '' }
        @{ Case = 'resets in the middle of the body'; Rule = @{ resetAfter = 100000; resets = 2 }; Attempts = 3; Error = '' }
        @{ Case = 'a connection that always resets'; Rule = @{ reset = $true }; Attempts = 3; Error = 'No se pudo descargar mod01.jar: la conexion se corto durante la descarga.' }
        @{ Case = 'a changed body'; Rule = @{ corrupt = $true }; Attempts = 1; Error = 'SHA256 incorrecto: mod01.jar' }
    ) {
        Set-TestRules @{ 'mod01.jar' = $Rule }
        $out = Invoke-InChild "`$script:NIVRADownloadBackoffMs = @(50, 100); Invoke-TestFetch @('mod01.jar', 'mod02.jar')"
        $out.Error | Should -Be $Error
        $out.Attempts[0] | Should -Be $Attempts
        $out.Stats.requests.'/versions/1/mods/mod01.jar' | Should -Be $Attempts
        if ($Error) {
            $out.Staged | Where-Object { $_ -like 'mod01.jar*' } | Should -BeNullOrEmpty
        }
        else {
            $out.Verified | Should -Be @('mod01.jar', 'mod02.jar')
        }
    }

    It 'says in Spanish that <Case>, after <Attempts> tries, and logs the original' -ForEach @(
        @{ Case = 'the server refused the connection'; Address = 'https://127.0.0.1:1'; Untrusted = $false; Attempts = 3
            Error = 'No se pudo descargar mod01.jar: el servidor 127.0.0.1 rechazo la conexion o no esta disponible.' }
        @{ Case = 'the server name is not found'; Address = 'https://no-existe.invalid'; Untrusted = $false; Attempts = 3
            Error = 'No se pudo descargar mod01.jar: no se encontro el servidor no-existe.invalid. Revisa tu conexion a internet.' }
        @{ Case = 'the certificate is not trusted'; Address = ''; Untrusted = $true; Attempts = 1
            Error = 'No se pudo descargar mod01.jar: no se pudo establecer una conexion segura (TLS) con 127.0.0.1.' }
    ) {
        $repository = $script:Server.Base
        if ($Address) { $repository = $Address }
        $authority = $script:Ca
        if ($Untrusted) { $authority = $script:OtherCa }
        $out = Invoke-InChild ("`$script:NIVRADownloadBackoffMs = @(50, 100); function Reset-TestStats { }; function Get-TestStats { }; " +
            "`$r = Invoke-TestFetch @('mod01.jar') -Repo '$repository'; `$r.Log = Get-Content -Raw (Join-Path `$script:updaterData 'Instalacion-Diagnostico.log'); `$r") -Ca $authority
        $out.Error | Should -Be $Error
        $out.Attempts[0] | Should -Be $Attempts
        $out.Log | Should -Match 'Descarga: mod01\.jar \(https://[^/]+/versions/1/mods/mod01\.jar\): System\.'
        $out.Staged | Should -BeNullOrEmpty
    }

    It 'fails a file whose connection sends nothing <Case> at the stall limit, without trying again' -ForEach @(
        @{ Case = 'before the answer'; Rule = @{ stall = $true } }
        @{ Case = 'after part of the body'; Rule = @{ stallAfter = 70000 } }
    ) {
        Set-TestRules @{ 'mod03.jar' = $Rule }
        $out = Invoke-InChild "`$script:NIVRADownloadStallSeconds = 2; Invoke-TestFetch @('mod03.jar', 'mod04.jar')"
        $out.Error | Should -Be 'No se pudo descargar mod03.jar: el servidor dejo de enviar datos durante 2 segundos.'
        $out.Attempts[0] | Should -Be 1
        $out.Ms | Should -BeGreaterOrEqual 1900
        $out.Ms | Should -BeLessThan 6000
        $out.Staged | Where-Object { $_ -like 'mod03.jar*' } | Should -BeNullOrEmpty
    }

    # A host that never ends its body must not fill the disk. The guard
    # cancels a run that reads far past every bound, so that a regression
    # ends in a failed assertion rather than a full disk.
    It 'stops <Case> one byte past <Limit> bytes and names the file' -ForEach @(
        @{ Case = 'an endless body at its published size'; Rule = @{ endless = $true }; Size = 262144; Limit = 262144; Received = 262145
            Error = 'No se pudo descargar mod01.jar: el servidor envio mas que los 262144 bytes publicados.' }
        @{ Case = 'an endless body of an older manifest without sizes'; Rule = @{ endless = $true }; Size = 0; Limit = 268435456; Received = 268435457
            Error = 'No se pudo descargar mod01.jar: el servidor envio mas de 256 MB, el maximo para un archivo sin tamano publicado.' }
        # The length the server declares is past the size: nothing is read.
        @{ Case = 'a file longer than published'; Rule = @{}; Size = 100000; Limit = 100000; Received = 0
            Error = 'No se pudo descargar mod01.jar: el servidor envio mas que los 100000 bytes publicados.' }
    ) {
        Set-TestRules @{ 'mod01.jar' = $Rule }
        $out = Invoke-InChild (@'
function Show-NIVRADownloadProgress { param($Progress) if ($Progress.Bytes -gt 300MB) { Request-NIVRADownloadCancel } }
Invoke-TestFetch @('mod01.jar', 'mod02.jar') -Sizes @{ 'mod01.jar' = SIZE; 'mod02.jar' = 262144 }
'@).Replace('SIZE', [string]$Size)
        $out.Error | Should -Be $Error
        $out.Received[0] | Should -Be $Received
        $out.Attempts[0] | Should -Be 1
        $out.Staged | Where-Object { $_ -like 'mod01.jar*' } | Should -BeNullOrEmpty
    }

    # The stall limit restarts at every byte; the rate floor is what ends a
    # trickle. Window and floor shortened: 4 KiB/s over 2 s.
    It 'with <Case>, ends with "<Error>"' -ForEach @(
        @{ Case = 'a trickle of 20 bytes a second'; Rule = @{ rate = 20 }; MinMs = 1900; MaxMs = 5000
            Error = 'No se pudo descargar mod01.jar: el servidor envio menos de 4 KB por segundo durante 2 segundos.' }
        # Longer than the window, but never under the floor.
        @{ Case = 'a slow download above the floor'; Rule = @{ rate = 60000 }; MinMs = 3500; MaxMs = 9000; Error = '' }
    ) {
        Set-TestRules @{ 'mod01.jar' = $Rule }
        $out = Invoke-InChild (@'
$script:NIVRADownloadStallSeconds = 5
$script:NIVRADownloadSlowSeconds = 2
$script:NIVRADownloadSlowBytesPerSecond = 4096
$guard = [System.Diagnostics.Stopwatch]::StartNew()
function Show-NIVRADownloadProgress { param($Progress) if ($guard.Elapsed.TotalSeconds -gt 15) { Request-NIVRADownloadCancel } }
Invoke-TestFetch @('mod01.jar', 'mod02.jar')
'@)
        $out.Error | Should -Be $Error
        $out.Attempts[0] | Should -Be 1
        $out.Ms | Should -BeGreaterOrEqual $MinMs
        $out.Ms | Should -BeLessThan $MaxMs
        if ($Error) { $out.Staged | Where-Object { $_ -like 'mod01.jar*' } | Should -BeNullOrEmpty }
        else { $out.Verified | Should -Be @('mod01.jar', 'mod02.jar') }
    }

    # .NET Framework follows a redirect from https to http; a host that
    # redirects is not followed anywhere, also to the very same file.
    It 'refuses a redirect <Case> and names the address' -ForEach @(
        @{ Case = 'to http'; Scheme = 'http'; Status = 302 }
        @{ Case = 'to the same file over https'; Scheme = 'https'; Status = 301 }
    ) {
        $base = $script:Server.Base -replace '^https', $Scheme
        Set-TestRules @{ 'mod01.jar' = @{ redirect = ($base + '/otra/mod01.jar'); redirectStatus = $Status } }
        $out = Invoke-InChild "`$r = Invoke-TestFetch @('mod01.jar'); `$r.Log = Get-Content -Raw (Join-Path `$script:updaterData 'Instalacion-Diagnostico.log'); `$r"
        $out.Error | Should -Be ('No se pudo descargar mod01.jar: la direccion ' + $script:Server.Base + '/versions/1/mods/mod01.jar redirige a otra (HTTP ' + $Status +
            '), y las descargas no siguen redirecciones.')
        $out.Attempts[0] | Should -Be 1
        $out.Stats.requests.PSObject.Properties.Name | Should -Not -Contain '/otra/mod01.jar'
        $out.Log | Should -BeLike ('*mod01.jar (*): HTTP ' + $Status + ' hacia ' + $base + '/otra/mod01.jar*')
        $out.Staged | Should -BeNullOrEmpty
    }

    It 'stops every download within a second of a cancel and leaves nothing staged' {
        $rules = @{ 'grande.jar' = @{ rate = 200000 } }
        foreach ($name in $script:Names[0..4]) { $rules[$name] = @{ rate = 50000 } }
        Set-TestRules $rules
        $out = Invoke-InChild (@'
function Show-NIVRADownloadProgress {
    param($Progress)
    if ($Progress.Bytes -gt 100000 -and -not $script:cancelWatch) { $script:cancelWatch = [System.Diagnostics.Stopwatch]::StartNew(); Request-NIVRADownloadCancel }
}
$r = Invoke-TestFetch @('grande.jar', 'mod01.jar', 'mod02.jar', 'mod03.jar', 'mod04.jar', 'mod05.jar')
$r.AfterCancelMs = $script:cancelWatch.ElapsedMilliseconds
$r
'@)
        $out.Type | Should -Be 'OperationCanceledException'
        $out.Error | Should -Be 'Actualizacion cancelada; no se cambio nada.'
        $out.AfterCancelMs | Should -BeLessThan 1000
        $out.Staged | Should -BeNullOrEmpty
    }

    It 'reuses verified copies that an interrupted apply left staged, and fetches the rest' {
        $out = Invoke-InChild (@'
$parent = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
$old = Join-Path $parent 'Stage_20260101_000000'
[void][System.IO.Directory]::CreateDirectory($old)
Copy-Item (Join-Path $WebMods 'mod01.jar') $old
Copy-Item (Join-Path $WebMods 'mod02.jar') $old
[System.IO.File]::WriteAllText((Join-Path $old 'mod03.jar'), 'a medias')
$r = Invoke-TestFetch @('mod01.jar', 'mod02.jar', 'mod03.jar', 'mod04.jar') -Stage (Join-Path $parent 'Stage_20260101_000100')
$r.Left = @([System.IO.Directory]::GetFiles($old) | ForEach-Object { [System.IO.Path]::GetFileName($_) })
$r
'@)
        $out.Error | Should -Be ''
        $out.Verified | Should -Be @('mod01.jar', 'mod02.jar', 'mod03.jar', 'mod04.jar')
        $out.States | Should -Be @('reusado', 'reusado', 'listo', 'listo')
        @($out.Stats.requests.PSObject.Properties.Name | Sort-Object) | Should -Be @('/versions/1/mods/mod03.jar', '/versions/1/mods/mod04.jar')
        $out.Left | Should -Be @('mod03.jar')
    }
}

Describe 'The apply over the web' {
    BeforeEach { Set-TestRules @{} }

    # A pack of real JARs published under its own folder of the web root;
    # the game folder has an old managed sodium to replace.
    BeforeAll {
        $script:ApplyPrelude = @'
Reset-TestWorld
$folder = 'pack-' + [guid]::NewGuid().ToString('N')
$script:World.Repo = Join-Path (Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $WebMods))) $folder
$script:ui.Repository = $Base + '/' + $folder
$mods = @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required'; Content = 'sodium-2' })
# Noise, so that each JAR weighs what a throttle can slow down.
$noise = New-Object System.Random 5
foreach ($n in 1..5) {
    $bytes = New-Object byte[] 150000
    $noise.NextBytes($bytes)
    $mods += @{ Id = 'extra' + $n; File = 'extra' + $n + '.jar'; Policy = 'required'; Content = [Convert]::ToBase64String($bytes) }
}
[void](Publish-TestPack $mods)
$old = Add-TestGameJar 'sodium.jar' 'sodium' 'sodium-1'
Set-TestState @{ sodium = @('sodium.jar', $old) }
Invoke-NIVRACheckPack
$before = Get-TestTreeText $script:World.Mods
$settingsBefore = Get-TestFileText $script:settingsPath
$stateBefore = Get-TestFileText (Get-PerProfileStatePath $script:World.Game)
function Get-TestOutcome {
    [ordered]@{
        Status = $script:ui.Status; Boxes = @($script:boxes); ModsSame = ((Get-TestTreeText $script:World.Mods) -eq $before)
        SettingsSame = ((Get-TestFileText $script:settingsPath) -eq $settingsBefore)
        StateSame = ((Get-TestFileText (Get-PerProfileStatePath $script:World.Game)) -eq $stateBefore)
        Mods = @(Get-ChildItem -LiteralPath $script:World.Mods | ForEach-Object { $_.Name } | Sort-Object)
        Stages = @(Get-ChildItem -LiteralPath $script:World.Game -Directory -Force -Filter '.NIVRA-Stage_*').Count
        Staged = @(Get-ChildItem -LiteralPath $script:World.Game -Directory -Force -Filter '.NIVRA-Stage_*' | Get-ChildItem -File -Force | ForEach-Object { $_.Name } | Sort-Object)
        Verified = @(foreach ($m in $script:manifest.mods) { if ((Get-Sha (Join-Path $script:World.Mods $m.filename)) -eq $m.sha256) { $m.filename } })
    }
}
'@
    }

    It 'installs the pack over a throttled server' {
        # The web root is shared: the rules name paths of this very pack.
        $out = Invoke-InChild ($script:ApplyPrelude + @'
$base = '/' + (Split-Path -Leaf $script:World.Repo) + '/versions/2/mods/'
$rules = @{}
foreach ($n in 1..5) { $rules[$base + 'extra' + $n + '.jar'] = @{ rate = 400000; delay = 0.1 } }
[System.IO.File]::WriteAllText((Join-Path $TestDrive 'reglas.json'), (ConvertTo-Json $rules))
Invoke-NIVRAApplyChanges
Get-TestOutcome
'@)
        $out.Status | Should -BeLike 'OK - Pack 2 instalado. Backup: *'
        $out.Verified | Should -Be @('sodium.jar', 'extra1.jar', 'extra2.jar', 'extra3.jar', 'extra4.jar', 'extra5.jar')
        $out.Stages | Should -Be 0
    }

    It 'ends with nothing changed in mods, the state or the settings when <Case>' -ForEach @(
        # A failure keeps, for the next try, only what arrived whole and
        # matched; a cancel keeps nothing.
        @{ Case = 'one file comes with another digest'; Rule = @{ corrupt = $true; delay = 1 }; Status = 'ERROR, se intento revertir: SHA256 incorrecto: extra3.jar'; Cancel = $false
            Staged = @('extra1.jar', 'extra2.jar', 'extra4.jar', 'extra5.jar', 'sodium.jar') }
        @{ Case = 'the player cancels'; Rule = @{ stallAfter = 500 }; Status = 'Actualizacion cancelada; no se cambio nada.'; Cancel = $true; Staged = @() }
    ) {
        $rule = ConvertTo-Json -InputObject $Rule -Compress
        $override = ''
        if ($Cancel) {
            $override = 'function Show-NIVRADownloadProgress { param($Progress) if ($Progress.Done -ge 1) { Request-NIVRADownloadCancel } }'
        }
        $out = Invoke-InChild ($script:ApplyPrelude + @"
`$rules = @{ ('/' + (Split-Path -Leaf `$script:World.Repo) + '/versions/2/mods/extra3.jar') = (ConvertFrom-Json '$rule') }
[System.IO.File]::WriteAllText((Join-Path `$TestDrive 'reglas.json'), (ConvertTo-Json `$rules))
$override
Invoke-NIVRAApplyChanges
Get-TestOutcome
"@)
        $out.Status | Should -Be $Status
        $out.ModsSame | Should -BeTrue
        $out.SettingsSame | Should -BeTrue
        $out.StateSame | Should -BeTrue
        $out.Stages | Should -Be ([int]($Staged.Count -gt 0))
        $out.Staged | Should -Be $Staged
        if ($Cancel) { $out.Boxes | Should -BeNullOrEmpty } else { $out.Boxes[-1] | Should -BeLike ('NIVRA Minecraft|La actualizacion fallo: ' + 'SHA256 incorrecto: extra3.jar*') }
    }
}

Describe 'The check over the web' {
    BeforeEach { Set-TestRules @{} }

    # A pack published under its own folder of the web root and checked
    # once; then the rules of this run apply to its manifest.json.
    BeforeAll {
        $script:CheckPrelude = @'
Reset-TestWorld
$folder = 'pack-' + [guid]::NewGuid().ToString('N')
$script:World.Repo = Join-Path (Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $WebMods))) $folder
$script:ui.Repository = $Base + '/' + $folder
[void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }))
Invoke-NIVRACheckPack
$first = $script:manifest
[void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -PackVersion '3')
function Set-ManifestRule { param($Rule) [System.IO.File]::WriteAllText((Join-Path $TestDrive 'reglas.json'), (ConvertTo-Json -Depth 5 @{ ('/' + $folder + '/manifest.json') = $Rule })) }
function Get-CheckOutcome {
    [ordered]@{ Status = $script:ui.Status; Boxes = @($script:boxes); Kept = [object]::ReferenceEquals($first, $script:manifest); Apply = $script:ui.ApplyEnabled
        Address = $script:ui.Repository + '/manifest.json'; Requests = @((Get-TestStats).requests.PSObject.Properties.Name) }
}
'@
    }

    # What the window thread does while the manifest comes is what a window
    # timer would do: look at the download and answer the player. Old code
    # sat in a synchronous fetch for the whole answer.
    It 'keeps the window thread answering while the manifest comes, and Cancelar ends it with the checked pack kept' {
        $out = Invoke-InChild ($script:CheckPrelude + @'
Set-ManifestRule @{ delay = 6 }
$script:looks = New-Object System.Collections.Generic.List[string]
function Show-NIVRADownloadProgress { param($Progress) $script:looks.Add([string]$Progress.Caption); if ($script:looks.Count -eq 5) { Request-NIVRADownloadCancel } }
$watch = [System.Diagnostics.Stopwatch]::StartNew()
Invoke-NIVRACheckPack
$outcome = Get-CheckOutcome
$outcome.Ms = $watch.ElapsedMilliseconds
$outcome.Looks = @($script:looks | Select-Object -Unique)
$outcome.LookCount = $script:looks.Count
$outcome
'@)
        $out.LookCount | Should -BeGreaterOrEqual 5
        $out.Looks | Should -Be @('Consultando el pack publicado...')
        $out.Ms | Should -BeLessThan 3000
        $out.Status | Should -Be 'Revision del pack cancelada.'
        $out.Boxes | Should -BeNullOrEmpty
        $out.Kept | Should -BeTrue
        $out.Apply | Should -BeTrue
    }

    # ADDRESS: the manifest's own address.
    It 'refuses a manifest <Case>, naming it' -ForEach @(
        @{ Case = 'that redirects to http'; Rule = '@{ redirect = (($Base -replace ''^https'', ''http'') + ''/'' + $folder + ''/manifest.json'') }'
            Text = 'No se pudo descargar manifest.json: la direccion ADDRESS redirige a otra (HTTP 302), y las descargas no siguen redirecciones.' }
        # A manifest has no published size: its own bound, far under a mod's.
        @{ Case = 'that never ends'; Rule = '@{ endless = $true }'
            Text = 'No se pudo descargar manifest.json: el servidor envio mas de 16 MB, el maximo para un archivo sin tamano publicado.' }
    ) {
        $out = Invoke-InChild ($script:CheckPrelude + @'
Set-ManifestRule RULE
$guard = [System.Diagnostics.Stopwatch]::StartNew()
function Show-NIVRADownloadProgress { param($Progress) if ($guard.Elapsed.TotalSeconds -gt 20) { Request-NIVRADownloadCancel } }
Invoke-NIVRACheckPack
Get-CheckOutcome
'@).Replace('RULE', $Rule)
        $text = $Text.Replace('ADDRESS', $out.Address)
        $out.Status | Should -Be ('ERROR: ' + $text)
        $out.Boxes | Should -Be @('NIVRA - Revisar pack|' + $text)
        $out.Kept | Should -BeTrue
        $out.Apply | Should -BeFalse
    }
}

Describe 'Resuming an interrupted apply' {
    It 'takes what a failed apply verified, fetches only the rest, and then leaves no stage, also after a restart' {
        $out = Invoke-InChild ($script:ApplyPrelude + @'
$rules = @{ ('/' + (Split-Path -Leaf $script:World.Repo) + '/versions/2/mods/extra3.jar') = @{ corrupt = $true; delay = 1 } }
[System.IO.File]::WriteAllText((Join-Path $TestDrive 'reglas.json'), (ConvertTo-Json $rules))
Invoke-NIVRAApplyChanges
[System.IO.File]::WriteAllText((Join-Path $TestDrive 'reglas.json'), '{}')
# As a new start would: the clean-up keeps the stage that can be resumed.
Clear-NIVRALeftovers @($script:World.Game)
$kept = (Get-TestOutcome).Staged
Reset-TestStats
Invoke-NIVRAApplyChanges
$outcome = Get-TestOutcome
$outcome.Kept = $kept
$outcome.Requests = @((Get-TestStats).requests.PSObject.Properties | Where-Object { $_.Name -like '*.jar' } | ForEach-Object { $_.Name.Split('/')[-1] + '=' + $_.Value })
$outcome
'@)
        $out.Kept | Should -Be @('extra1.jar', 'extra2.jar', 'extra4.jar', 'extra5.jar', 'sodium.jar')
        $out.Status | Should -BeLike 'OK - Pack 2 instalado. Backup: *'
        $out.Verified | Should -Be @('sodium.jar', 'extra1.jar', 'extra2.jar', 'extra3.jar', 'extra4.jar', 'extra5.jar')
        $out.Requests | Should -Be @('extra3.jar=1')
        $out.Stages | Should -Be 0
    }
}

Describe 'The concurrency setting' {
    It 'reads <Value> as <Expected>' -ForEach @(
        @{ Value = $null; Expected = 6 }
        @{ Value = 1; Expected = 1 }
        @{ Value = 16; Expected = 16 }
        @{ Value = 40; Expected = 16 }
        @{ Value = 0; Expected = 6 }
        @{ Value = 'cuatro'; Expected = 6 }
        @{ Value = '3'; Expected = 3 }
    ) {
        $script:startupSettings = $null
        if ($null -ne $Value) { $script:startupSettings = [pscustomobject]@{ descargasSimultaneas = $Value } }
        Get-NIVRADownloadConcurrency | Should -Be $Expected
    }

    It 'is kept when the apply writes the settings, and not added when it was never set' {
        $env:LOCALAPPDATA = Join-Path $TestDrive 'ajustes'
        Initialize-NIVRAUpdaterData
        $path = Join-Path $script:updaterData 'Configuracion.json'
        $script:startupSettings = [pscustomobject]@{ gameDir = 'C:\juego'; descargasSimultaneas = 2 }
        Save-NIVRASettingsFile 'C:\juego' 'https://x.example' @{ sodium = $true } ''
        (Read-JsonObject $path).descargasSimultaneas | Should -Be 2
        @((Read-JsonObject $path).PSObject.Properties.Name) | Should -Be @('gameDir', 'repository', 'choices', 'launcherPath', 'descargasSimultaneas')
        $script:startupSettings = [pscustomobject]@{ gameDir = 'C:\juego' }
        Save-NIVRASettingsFile 'C:\juego' 'https://x.example' @{} ''
        @((Read-JsonObject $path).PSObject.Properties.Name) | Should -Be @('gameDir', 'repository', 'choices', 'launcherPath')
    }
}

Describe 'The progress line' {
    It 'reads <Expected>' -ForEach @(
        @{ Done = 12; Total = 40; Bytes = 89128960; TotalBytes = 220200960; Rate = 3565158; Expected = 'Descargando 12 de 40 · 85 de 210 MB · 3,4 MB/s' }
        @{ Done = 0; Total = 3; Bytes = 524288; TotalBytes = -1; Rate = 0; Expected = 'Descargando 0 de 3 · 0,5 MB · 0,0 MB/s' }
    ) {
        Get-NIVRADownloadStatusText ([pscustomobject]@{ Done = $Done; Total = $Total; Bytes = $Bytes; TotalBytes = $TotalBytes; Rate = $Rate }) | Should -Be $Expected
    }
}

# A second loopback server plays the CDN that the modpack format names: the
# real hosts cannot be reached here, so the child trusts this one in their
# place. Its files: good copies, another file's bytes under a mod's name, a
# bigger file under a mod's name.
Describe 'Files with several addresses' {
    BeforeAll {
        $script:CdnRoot = Join-Path $TestDrive 'cdn'
        foreach ($folder in @('a', 'b', 'c', 'otro', 'grande')) { [void][System.IO.Directory]::CreateDirectory((Join-Path $script:CdnRoot $folder)) }
        foreach ($folder in @('a', 'b', 'c')) { Copy-Item (Join-Path $script:WebMods 'mod01.jar') (Join-Path $script:CdnRoot $folder) }
        Copy-Item (Join-Path $script:WebMods 'mod02.jar') (Join-Path (Join-Path $script:CdnRoot 'otro') 'mod01.jar')
        Copy-Item (Join-Path $script:WebMods 'grande.jar') (Join-Path (Join-Path $script:CdnRoot 'grande') 'mod01.jar')
        $script:CdnRules = Join-Path $TestDrive 'cdn-reglas.json'
        $script:Cdn = Start-NIVRATestDownloadServer -Root $script:CdnRoot -Ca $script:Ca -Rules $script:CdnRules
        # What the child runs first: the CDN trusted in place of the real
        # hosts, its counters at zero, and a look at them.
        $script:CdnPrelude = (@'
$Cdn = 'CDN'
$script:NIVRADownloadHosts = @('CDNHOST')
[void](Invoke-RestMethod -Uri ($Cdn + '/_reset'))
function Get-CdnRequests { @((Invoke-RestMethod -Uri ($Cdn + '/_stats')).requests.PSObject.Properties | ForEach-Object { $_.Name + '=' + $_.Value } | Sort-Object) }
'@).Replace('CDNHOST', $script:Cdn.Base.Substring('https://'.Length)).Replace('CDN', $script:Cdn.Base)

        function Set-CdnRules {
            param([hashtable]$Rules)
            [System.IO.File]::WriteAllText($script:CdnRules, (ConvertTo-Json -InputObject $Rules -Depth 5))
        }
    }
    AfterAll { Stop-NIVRATestServer $script:Cdn }
    BeforeEach { Set-TestRules @{}; Set-CdnRules @{} }

    # SITE: the site's own copy. Each row: what each CDN address does, and
    # the requests each address saw.
    It 'takes <Case>' -ForEach @(
        @{ Case = 'the site''s copy after a CDN address that answers 404 and one that stalls'; Cdn = @{ '/a/mod01.jar' = @{ status = @(404) }; '/b/mod01.jar' = @{ stall = $true } }
            Addresses = @('/a/mod01.jar', '/b/mod01.jar'); CdnRequests = @('/a/mod01.jar=1', '/b/mod01.jar=1'); Site = 1; MinMs = 1900 }
        # A host that errs is tried again as before, then left.
        @{ Case = 'the site''s copy after a CDN address that keeps failing with 503'; Cdn = @{ '/a/mod01.jar' = @{ status = @(503, 503, 503) } }
            Addresses = @('/a/mod01.jar'); CdnRequests = @('/a/mod01.jar=3'); Site = 1; MinMs = 0 }
        @{ Case = 'the site''s copy after a CDN address that answers another file''s bytes'; Cdn = @{}
            Addresses = @('/otro/mod01.jar'); CdnRequests = @('/otro/mod01.jar=1'); Site = 1; MinMs = 0 }
        @{ Case = 'the site''s copy after a CDN address that sends more than the published size'; Cdn = @{}
            Addresses = @('/grande/mod01.jar'); CdnRequests = @('/grande/mod01.jar=1'); Site = 1; MinMs = 0; Size = 262144 }
        @{ Case = 'the second CDN address after a wrong body at the first, and never the site'; Cdn = @{ '/a/mod01.jar' = @{ corrupt = $true } }
            Addresses = @('/a/mod01.jar', '/b/mod01.jar', '/c/mod01.jar'); CdnRequests = @('/a/mod01.jar=1', '/b/mod01.jar=1'); Site = 0; MinMs = 0 }
        @{ Case = 'the first CDN address when it answers, and never the site'; Cdn = @{}
            Addresses = @('/a/mod01.jar', '/b/mod01.jar'); CdnRequests = @('/a/mod01.jar=1'); Site = 0; MinMs = 0 }
    ) {
        Set-CdnRules $Cdn
        $published = [long]$Size
        $list = "@('" + (($Addresses | ForEach-Object { $script:Cdn.Base + $_ }) -join "','") + "')"
        $out = Invoke-InChild ($script:CdnPrelude + @"
`$script:NIVRADownloadStallSeconds = 2
`$script:NIVRADownloadBackoffMs = @(50, 100)
`$r = Invoke-TestFetch @('mod01.jar', 'mod02.jar') -Downloads @{ 'mod01.jar' = $list } -Sizes @{ 'mod01.jar' = $published }
`$r.Cdn = Get-CdnRequests
`$r.Log = Get-Content -Raw (Join-Path `$script:updaterData 'Instalacion-Diagnostico.log')
`$r
"@)
        $out.Error | Should -Be ''
        $out.Verified | Should -Be @('mod01.jar', 'mod02.jar')
        $out.Staged | Should -Be @('mod01.jar', 'mod02.jar')
        @($out.Cdn) | Should -Be $CdnRequests
        [int]$out.Stats.requests.'/versions/1/mods/mod01.jar' | Should -Be $Site
        $out.Ms | Should -BeGreaterOrEqual $MinMs
        if ($Site) { $out.Log | Should -BeLike ('*mod01.jar: ' + $script:Cdn.Base + $Addresses[-1] + ' fallo (*); se prueba ' + $script:Server.Base + '/versions/1/mods/mod01.jar*') }
    }

    It 'fails, staging nothing of it, when <Case>' -ForEach @(
        @{ Case = 'no address gives the right bytes'; Cdn = @{ '/a/mod01.jar' = @{ status = @(404) } }; Site = @{ corrupt = $true }; NoSite = $false
            Addresses = @('/a/mod01.jar', '/otro/mod01.jar'); CdnRequests = @('/a/mod01.jar=1', '/otro/mod01.jar=1')
            Error = 'No se pudo descargar mod01.jar de ninguna de sus 3 direcciones. La ultima (SITE/versions/1/mods/mod01.jar): el contenido no tiene el SHA256 publicado.' }
        @{ Case = 'the CDN refuses the connection and the site has no copy'; Cdn = @{}; Site = @{ status = @(404) }; NoSite = $false
            Addresses = @('https://127.0.0.1:1/mod01.jar'); CdnRequests = @()
            Error = 'No se pudo descargar mod01.jar de ninguna de sus 2 direcciones. La ultima (SITE/versions/1/mods/mod01.jar): el archivo no esta en el servidor (HTTP 404).' }
        # One address only: the words of a single download, as before.
        @{ Case = 'the only address, on the CDN, answers 404'; Cdn = @{ '/a/mod01.jar' = @{ status = @(404) } }; Site = @{}; NoSite = $true
            Addresses = @('/a/mod01.jar'); CdnRequests = @('/a/mod01.jar=1'); Error = 'No se pudo descargar mod01.jar: el archivo no esta en el servidor (HTTP 404).' }
    ) {
        Set-CdnRules $Cdn
        Set-TestRules @{ 'mod01.jar' = $Site }
        $list = "@('" + (($Addresses | ForEach-Object { if ($_ -like 'https://*') { $_ } else { $script:Cdn.Base + $_ } }) -join "','") + "')"
        $without = $(if ($NoSite) { "@('mod01.jar')" } else { '@()' })
        $out = Invoke-InChild ($script:CdnPrelude + @"
`$script:NIVRADownloadBackoffMs = @(50, 100)
`$r = Invoke-TestFetch @('mod01.jar', 'mod02.jar') -Downloads @{ 'mod01.jar' = $list } -NoSite $without
`$r.Cdn = Get-CdnRequests
`$r
"@)
        $out.Error | Should -Be $Error.Replace('SITE', $script:Server.Base)
        $out.Staged | Where-Object { $_ -like 'mod01.jar*' } | Should -BeNullOrEmpty
        ($out.Cdn -join ' ') | Should -Be ($CdnRequests -join ' ')
        if ($NoSite) { $out.Stats.requests.PSObject.Properties.Name | Should -Not -Contain '/versions/1/mods/mod01.jar' }
    }

    # The pack of the apply suite, with extra3 on the CDN before the site
    # and extra4 on the CDN only (its site copy gone, so that only the CDN
    # can serve it).
    It 'applies a pack whose mods come from the CDN: <Case>' -ForEach @(
        @{ Case = 'a 404 and a stall, then the site'; Trusted = $true; Extra3 = @('falta', 'lento'); SiteRule = @{}
            Status = 'OK - Pack 2 instalado. Backup: *'; Cdn = @('/P/falta/extra3.jar=1', '/P/lento/extra3.jar=1'); Site3 = 1 }
        @{ Case = 'no address gives extra3''s bytes'; Trusted = $true; Extra3 = @('falta', 'otro'); SiteRule = @{ corrupt = $true }
            Status = 'ERROR, se intento revertir: No se pudo descargar extra3.jar de ninguna de sus 3 direcciones. La ultima (SITE/versions/2/mods/extra3.jar): el contenido no tiene el SHA256 publicado.'
            Cdn = @('/P/falta/extra3.jar=1', '/P/otro/extra3.jar=1'); Site3 = 1 }
        # Without the test's trust the CDN is a port of the site's host
        # that the site does not use: the check refuses the pack.
        @{ Case = 'a host the release does not trust'; Trusted = $false; Extra3 = @('falta'); SiteRule = @{}
            Status = 'ERROR: Servidor de descarga no permitido: CDN/P/falta/extra3.jar (extra3.jar)'; Cdn = @(); Site3 = 0 }
    ) {
        $trust = $(if ($Trusted) { '' } else { "`$script:NIVRADownloadHosts = @('cdn.modrinth.com', 'github.com', 'raw.githubusercontent.com', 'gitlab.com')" })
        $out = Invoke-InChild ($script:CdnPrelude + $script:ApplyPrelude + @"
`$script:NIVRADownloadStallSeconds = 2
$trust
`$site = Join-Path (Join-Path (Join-Path `$script:World.Repo 'versions') '2') 'mods'
`$cdnPack = Join-Path '$($script:CdnRoot)' `$folder
foreach (`$part in @('bien', 'otro')) { [void][System.IO.Directory]::CreateDirectory((Join-Path `$cdnPack `$part)) }
Copy-Item (Join-Path `$site 'extra3.jar') (Join-Path `$cdnPack 'bien')
Move-Item (Join-Path `$site 'extra4.jar') (Join-Path `$cdnPack 'bien')
Copy-Item (Join-Path `$site 'extra2.jar') (Join-Path (Join-Path `$cdnPack 'otro') 'extra3.jar')
[System.IO.File]::WriteAllText((Join-Path `$TestDrive 'cdn-reglas.json'), (ConvertTo-Json @{ ('/' + `$folder + '/lento/extra3.jar') = @{ stall = `$true } }))
`$rules = @{ ('/' + `$folder + '/versions/2/mods/extra3.jar') = (ConvertFrom-Json '$(ConvertTo-Json -InputObject $SiteRule -Compress)') }
[System.IO.File]::WriteAllText((Join-Path `$TestDrive 'reglas.json'), (ConvertTo-Json `$rules))
`$path = Join-Path `$script:World.Repo 'manifest.json'
`$m = Get-Content -Raw `$path | ConvertFrom-Json
foreach (`$entry in `$m.mods) {
    if (`$entry.id -eq 'extra3') { `$entry | Add-Member -NotePropertyName downloads -NotePropertyValue @(@('$($Extra3 -join "','")') | ForEach-Object { `$Cdn + '/' + `$folder + '/' + `$_ + '/extra3.jar' }) }
    if (`$entry.id -eq 'extra4') { `$entry.PSObject.Properties.Remove('relativePath'); `$entry | Add-Member -NotePropertyName downloads -NotePropertyValue @(`$Cdn + '/' + `$folder + '/bien/extra4.jar') }
}
[System.IO.File]::WriteAllText(`$path, (ConvertTo-Json -InputObject `$m -Depth 10))
[void](Invoke-RestMethod -Uri (`$Cdn + '/_reset'))
Reset-TestStats
Invoke-NIVRACheckPack
if (`$script:ui.ApplyEnabled) { Invoke-NIVRAApplyChanges }
`$outcome = Get-TestOutcome
`$outcome.Cdn = @(Get-CdnRequests | ForEach-Object { `$_.Replace('/' + `$folder + '/', '/P/') })
`$outcome.Site = @((Get-TestStats).requests.PSObject.Properties | Where-Object { `$_.Name -like '*.jar' } | ForEach-Object { `$_.Name.Split('/')[-1] + '=' + `$_.Value })
`$outcome.Pack = `$script:ui.Repository
`$outcome
"@)
        $expected = $Status.Replace('SITE', $out.Pack).Replace('CDN/P/', $script:Cdn.Base + '/' + $out.Pack.Split('/')[-1] + '/')
        if ($Status.EndsWith('*')) { $out.Status | Should -BeLike $expected } else { $out.Status | Should -Be $expected }
        # extra4 comes from the CDN alongside, until a failure stops the batch.
        (@($out.Cdn | Where-Object { $_ -like '*/extra3.jar=*' }) -join ' ') | Should -Be ($Cdn -join ' ')
        @($out.Site | Where-Object { $_ -like 'extra3.jar=*' }).Count | Should -Be $Site3
        @($out.Site | Where-Object { $_ -like 'extra4.jar=*' }) | Should -BeNullOrEmpty
        if ($Status.StartsWith('OK')) {
            $out.Verified | Should -Be @('sodium.jar', 'extra1.jar', 'extra2.jar', 'extra3.jar', 'extra4.jar', 'extra5.jar')
            $out.Cdn | Should -Contain '/P/bien/extra4.jar=1'
        }
        else {
            $out.ModsSame | Should -BeTrue
            $out.StateSame | Should -BeTrue
            $out.SettingsSame | Should -BeTrue
            $out.Mods | Should -Be @('sodium.jar')
        }
    }
}
