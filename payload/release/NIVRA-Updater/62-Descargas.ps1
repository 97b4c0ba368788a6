# ---------------------------------------------------------------------------
# Downloads of an apply: several at a time, off the window thread
# ---------------------------------------------------------------------------

# A pack of forty mods is minutes of transfer on a home line: the files come
# through background engines fed only plain values, and the window thread
# only reads their progress from a synchronized table and keeps painting.
$script:NIVRADownloadDefaultConcurrency = 6
$script:NIVRADownloadStallSeconds = 30
$script:NIVRADownloadRetries = 2
$script:NIVRADownloadBackoffMs = @(500, 1500)
$script:NIVRADownloadTickMs = 100
# A host that streams without end must not fill the disk: a file stops one
# byte past its published size, or past this when an older manifest gives
# none.
$script:NIVRADownloadUnsizedLimit = 268435456
# The web repository's own files have no published size either; a manifest
# of a thousand mods is under a megabyte, a signature under one kilobyte.
$script:NIVRAWebFileLimits = @{ 'manifest.json' = 16777216; 'manifest.json.sig' = 65536 }
# The stall limit restarts at every byte, so a trickle would never end: a
# file whose rate stays under this floor for the whole window fails too.
$script:NIVRADownloadSlowBytesPerSecond = 4096
$script:NIVRADownloadSlowSeconds = 60
$script:NIVRADownloadBatch = $null
# The last batch run, ended: what the diagnosis and the benchmark read (the
# longest wait between two progress ticks is how late the window answered).
$script:NIVRADownloadLastBatch = $null

# The setting "descargasSimultaneas" of Configuracion.json: 1 to 16, 1 for a
# poor connection. It has no control of its own, so the apply keeps it.
function Get-NIVRADownloadConcurrency {
    $value = 0
    if ($script:startupSettings -and $null -ne $script:startupSettings.descargasSimultaneas) {
        $text = [string]$script:startupSettings.descargasSimultaneas
        if (-not [int]::TryParse($text, [System.Globalization.NumberStyles]::Integer, [System.Globalization.CultureInfo]::InvariantCulture, [ref]$value)) { $value = 0 }
    }
    if ($value -lt 1) { return $script:NIVRADownloadDefaultConcurrency }
    return [Math]::Min(16, $value)
}

function Get-NIVRAKeptDownloadSetting {
    if ($script:startupSettings -and $null -ne $script:startupSettings.descargasSimultaneas) { return $script:startupSettings.descargasSimultaneas }
    return $null
}

# What each engine runs, with no command but the language's own: take the
# next file, reuse a verified earlier copy or fetch it into Target +
# ".parcial", hash while writing, and move it to Target only when its digest
# (and its size, when published) matches (a file without a digest, which its
# caller checks, on arrival). Redirects are not followed. Only transport
# faults that may pass are tried again at the same address; any other fault
# of an address moves on to the file's next one. The window thread aborts a
# request that stalls or trickles.
function Get-NIVRADownloadWorkerScript {
    return @'
param($Shared, $Items)
$ErrorActionPreference = 'Stop'
[System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
# .NET Framework opens two connections per host unless told otherwise.
if ([System.Net.ServicePointManager]::DefaultConnectionLimit -lt $Shared.ConnectionLimit) {
    [System.Net.ServicePointManager]::DefaultConnectionLimit = $Shared.ConnectionLimit
}
$buffer = [byte[]]::new(65536)

function Get-Hex {
    param([byte[]]$Bytes)
    return ([System.BitConverter]::ToString($Bytes) -replace '-', '').ToLowerInvariant()
}

function Test-Copy {
    param([string]$Path, [string]$Sha256, [long]$Size)
    if (-not [System.IO.File]::Exists($Path)) { return $false }
    $stream = [System.IO.FileStream]::new($Path, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::Read, 1048576)
    try {
        if ($Size -gt 0 -and $stream.Length -ne $Size) { return $false }
        $sha = [System.Security.Cryptography.SHA256]::Create()
        try { $digest = Get-Hex $sha.ComputeHash($stream) } finally { $sha.Dispose() }
    }
    finally {
        $stream.Dispose()
    }
    return [string]::Equals($digest, $Sha256, [System.StringComparison]::OrdinalIgnoreCase)
}

function New-Fault {
    param([string]$Kind, [bool]$Retry, [int]$Code = 0)
    return @{ Kind = $Kind; Retry = $Retry; Code = $Code }
}

function Get-Fault {
    param($Exception, [int]$Index, [string]$Phase)
    if ($Shared.Cancel) { return New-Fault 'cancelado' $false }
    if ($Shared.Slow[$Index]) { return New-Fault 'lento' $false }
    if ($Shared.TimedOut[$Index]) { return New-Fault 'tiempo' $false }
    $chain = @()
    for ($e = $Exception; $null -ne $e; $e = $e.InnerException) { $chain += $e }
    foreach ($e in $chain) {
        if ($e -is [System.Security.Authentication.AuthenticationException]) { return New-Fault 'tls' $false }
    }
    foreach ($e in $chain) {
        if ($e -isnot [System.Net.WebException]) { continue }
        $status = [string]$e.Status
        if ($status -eq 'ProtocolError' -and $null -ne $e.Response) {
            $code = [int]$e.Response.StatusCode
            if ($code -ge 300 -and $code -lt 400) { return New-Fault 'redireccion' $false $code }
            return New-Fault 'http' ($code -ge 500) $code
        }
        if (@('NameResolutionFailure', 'ProxyNameResolutionFailure') -contains $status) { return New-Fault 'nombre' $true }
        if ($status -eq 'ConnectFailure') { return New-Fault 'rechazada' $true }
        if ($status -eq 'Timeout') { return New-Fault 'tiempo' $false }
        if (@('TrustFailure', 'SecureChannelFailure') -contains $status) { return New-Fault 'tls' $false }
        if (@('ConnectionClosed', 'ReceiveFailure', 'SendFailure', 'KeepAliveFailure', 'PipelineFailure') -contains $status) {
            return New-Fault 'corte' $true
        }
    }
    foreach ($e in $chain) {
        if ($e -isnot [System.Net.Sockets.SocketException]) { continue }
        $code = [string]$e.SocketErrorCode
        if (@('HostNotFound', 'NoData', 'TryAgain') -contains $code) { return New-Fault 'nombre' $true }
        if (@('ConnectionRefused', 'HostUnreachable', 'NetworkUnreachable') -contains $code) { return New-Fault 'rechazada' $true }
        if ($code -eq 'TimedOut') { return New-Fault 'tiempo' $false }
        return New-Fault 'corte' $true
    }
    foreach ($e in $chain) {
        if ($e -is [System.IO.FileNotFoundException] -or $e -is [System.IO.DirectoryNotFoundException]) { return New-Fault 'falta' $false }
    }
    if ($Phase -eq 'disco') { return New-Fault 'disco' $false }
    foreach ($e in $chain) {
        if ($e -is [System.IO.IOException] -or $e -is [System.Net.WebException]) { return New-Fault 'corte' $true }
        if ($e.GetType().FullName -eq 'System.Net.Http.HttpRequestException') { return New-Fault 'corte' $true }
    }
    return New-Fault 'otro' $false
}

function Enter-Active {
    [System.Threading.Monitor]::Enter($Shared.SyncRoot)
    try {
        $Shared.Active = [int]$Shared.Active + 1
        if ($Shared.Active -gt $Shared.MaxActive) { $Shared.MaxActive = $Shared.Active }
    }
    finally { [System.Threading.Monitor]::Exit($Shared.SyncRoot) }
}

function Exit-Active {
    [System.Threading.Monitor]::Enter($Shared.SyncRoot)
    try { $Shared.Active = [int]$Shared.Active - 1 } finally { [System.Threading.Monitor]::Exit($Shared.SyncRoot) }
}

# One attempt at one address; the fault, or $null when Target holds the
# verified file.
function Receive-Item {
    param([int]$Index, [string]$Url)
    $item = $Items[$Index]
    $partial = $item.Target + '.parcial'
    $Shared.Received[$Index] = 0
    $Shared.Touched[$Index] = [DateTime]::UtcNow.Ticks
    # After Received: a window thread that sees this attempt's start reads
    # this attempt's count.
    $Shared.Started[$Index] = [DateTime]::UtcNow.Ticks
    # An earlier address that stalled set these; the window thread looks at
    # a request only once it is set below, with Touched already fresh.
    $Shared.TimedOut[$Index] = $false
    $Shared.Slow[$Index] = $false
    $limit = $item.Size
    if ($limit -le 0) { $limit = $item.Limit }
    $phase = 'red'
    $response = $null
    $source = $null
    $output = $null
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try {
        try {
            if ($Url -match '^https://') {
                $request = [System.Net.HttpWebRequest]::Create($Url)
                $request.Timeout = $Shared.StallMs
                $request.ReadWriteTimeout = $Shared.StallMs
                # .NET Framework would follow one from https to http.
                $request.AllowAutoRedirect = $false
                # A ServicePoint made by an earlier request keeps the limit of its day.
                if ($request.ServicePoint.ConnectionLimit -lt $Shared.ConnectionLimit) { $request.ServicePoint.ConnectionLimit = $Shared.ConnectionLimit }
                $Shared.Limits[$Index] = $request.ServicePoint.ConnectionLimit
                $Shared.Requests[$Index] = $request
                if ($Shared.Cancel) { throw [System.OperationCanceledException]::new() }
                # Asked for asynchronously: only that form ends at an abort on
                # every .NET, also while it waits for the answer's headers.
                $response = $request.GetResponseAsync().GetAwaiter().GetResult()
                # Closing the answer too ends a read that waits for data.
                $Shared.Requests[$Index] = @($request, $response)
                $code = [int]$response.StatusCode
                if ($code -ge 300 -and $code -lt 400) {
                    $Shared.Log.Enqueue($item.FileName + ' (' + $Url + '): HTTP ' + $code + ' hacia ' + [string]$response.Headers['Location'])
                    return (New-Fault 'redireccion' $false $code)
                }
                if ($response.ContentLength -gt $limit) { return (New-Fault 'grande' $false) }
                $Shared.Length[$Index] = $response.ContentLength
                $source = $response.GetResponseStream()
            }
            else {
                $source = [System.IO.FileStream]::new($Url, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::Read, 65536)
                $Shared.Requests[$Index] = $source
                $Shared.Length[$Index] = $source.Length
            }
            $phase = 'disco'
            $output = [System.IO.FileStream]::new($partial, [System.IO.FileMode]::Create, [System.IO.FileAccess]::Write, [System.IO.FileShare]::None, 65536)
            $total = [long]0
            # The arrays themselves: the loop runs for every block of every file.
            $received = $Shared.Received
            $touched = $Shared.Touched
            while ($true) {
                $phase = 'red'
                # Never more than one byte past the limit.
                $want = $buffer.Length
                if ($limit + 1 - $total -lt $want) { $want = [int]($limit + 1 - $total) }
                $read = $source.Read($buffer, 0, $want)
                if ($read -le 0) { break }
                $phase = 'disco'
                $output.Write($buffer, 0, $read)
                [void]$sha.TransformBlock($buffer, 0, $read, $null, 0)
                $total += $read
                $received[$Index] = $total
                $touched[$Index] = [DateTime]::UtcNow.Ticks
                # A trickle's read may end only at its next byte.
                if ($Shared.Cancel -or $Shared.TimedOut[$Index]) { throw [System.OperationCanceledException]::new() }
                if ($total -gt $limit) { return (New-Fault 'grande' $false) }
            }
            $output.Flush($true)
            $output.Dispose()
            $output = $null
            [void]$sha.TransformFinalBlock($buffer, 0, 0)
            if ($item.Size -gt 0 -and $total -ne $item.Size) {
                [System.IO.File]::Delete($partial)
                return (New-Fault 'tamano' $false)
            }
            if (-not $item.NoDigest -and -not [string]::Equals((Get-Hex $sha.Hash), $item.Sha256, [System.StringComparison]::OrdinalIgnoreCase)) {
                [System.IO.File]::Delete($partial)
                return (New-Fault 'sha' $false)
            }
            if ([System.IO.File]::Exists($item.Target)) { [System.IO.File]::Delete($item.Target) }
            [System.IO.File]::Move($partial, $item.Target)
            return $null
        }
        catch {
            $fault = Get-Fault $_.Exception $Index $phase
            $Shared.Log.Enqueue($item.FileName + ' (' + $Url + '): ' + $_.Exception.ToString())
            return $fault
        }
    }
    finally {
        $Shared.Requests[$Index] = $null
        if ($output) { try { $output.Dispose() } catch { } }
        if ($source) { try { $source.Dispose() } catch { } }
        if ($response) { try { $response.Close() } catch { } }
        $sha.Dispose()
        try { if ([System.IO.File]::Exists($partial)) { [System.IO.File]::Delete($partial) } } catch { }
    }
}

function Complete-Item {
    param([int]$Index)
    $item = $Items[$Index]
    $Shared.Touched[$Index] = [DateTime]::UtcNow.Ticks
    $Shared.State[$Index] = 'activo'
    foreach ($path in @($item.Target) + @($item.Reuse)) {
        if ($Shared.Cancel -or $item.NoDigest) { break }
        try {
            if (-not (Test-Copy $path $item.Sha256 $item.Size)) { continue }
            if ($path -ne $item.Target) {
                if ([System.IO.File]::Exists($item.Target)) { [System.IO.File]::Delete($item.Target) }
                [System.IO.File]::Move($path, $item.Target)
            }
            $Shared.Received[$Index] = [System.IO.FileInfo]::new($item.Target).Length
            $Shared.Length[$Index] = $Shared.Received[$Index]
            $Shared.State[$Index] = 'reusado'
            return
        }
        catch {
            $Shared.Log.Enqueue($item.FileName + ': copia anterior no reutilizable ' + $path + ': ' + $_.Exception.Message)
        }
    }
    $fault = $null
    # Acceptance gives every file an address; one without would end 'listo'
    # with nothing in Target.
    if ($item.Urls.Count -eq 0) { $fault = New-Fault 'otro' $false }
    $tries = 0
    for ($next = 0; $next -lt $item.Urls.Count; $next++) {
        $address = $item.Urls[$next]
        $Shared.Source[$Index] = $next
        if ($next -gt 0) {
            $Shared.Log.Enqueue($item.FileName + ': ' + $item.Urls[$next - 1] + ' fallo (' + $fault.Kind + $(if ($fault.Code) { ' ' + $fault.Code } else { '' }) +
                '); se prueba ' + $address)
        }
        for ($attempt = 0; $attempt -le $Shared.Retries; $attempt++) {
            if ($attempt -gt 0) {
                $wait = $Shared.BackoffMs[[Math]::Min($attempt - 1, $Shared.BackoffMs.Count - 1)]
                $until = [DateTime]::UtcNow.AddMilliseconds($wait)
                while (-not $Shared.Cancel -and [DateTime]::UtcNow -lt $until) { [System.Threading.Thread]::Sleep(50) }
            }
            if ($Shared.Cancel) { $fault = New-Fault 'cancelado' $false; break }
            $tries++
            $Shared.Attempts[$Index] = $tries
            Enter-Active
            try { $fault = Receive-Item $Index $address } finally { Exit-Active }
            if ($null -eq $fault -or -not $fault.Retry) { break }
        }
        # A fault of this computer, not of the address, would repeat at the next.
        if ($null -eq $fault -or @('cancelado', 'disco') -contains $fault.Kind) { break }
    }
    if ($null -eq $fault) {
        $Shared.State[$Index] = 'listo'
        return
    }
    $Shared.Kind[$Index] = $fault.Kind
    $Shared.Code[$Index] = $fault.Code
    $Shared.State[$Index] = 'fallo'
}

$index = 0
while (-not $Shared.Cancel -and $Shared.Queue.TryDequeue([ref]$index)) {
    try { Complete-Item $index }
    catch {
        $Shared.Log.Enqueue($Items[$index].FileName + ': ' + $_.Exception.ToString())
        $Shared.Kind[$index] = 'otro'
        $Shared.State[$index] = 'fallo'
    }
}
'@
}

# Starts a batch. Items: Url (https address or file path) or Urls (several,
# tried in turn until one gives the right bytes), Target, Sha256,
# Size (0 when unknown), FileName, Reuse (earlier copies to try first),
# NoDigest (no Sha256: the caller checks the content), Limit (the bound
# without a Size, else the one for older manifests).
function Start-NIVRADownloadBatch {
    param([object[]]$Items, [int]$Concurrency, [int]$Retries = $script:NIVRADownloadRetries, [string]$Caption = '')
    $count = $Items.Count
    $plain = New-Object object[] $count
    for ($i = 0; $i -lt $count; $i++) {
        $item = $Items[$i]
        $urls = [string[]]@($(if ($item.PSObject.Properties['Urls']) { $item.Urls } else { $item.Url }) | Where-Object { $_ })
        $plain[$i] = @{
            Urls = $urls; Url = [string]$(if ($urls.Count -gt 0) { $urls[0] } else { '' }); Target = [string]$item.Target; Sha256 = [string]$item.Sha256; Size = [long]$item.Size
            FileName = [string]$item.FileName; Reuse = [string[]]@($item.Reuse | Where-Object { $_ })
            NoDigest = [bool]($item.PSObject.Properties['NoDigest'] -and $item.NoDigest)
            Limit = [long]$script:NIVRADownloadUnsizedLimit
        }
        if ($item.PSObject.Properties['Limit'] -and $item.Limit -gt 0) { $plain[$i].Limit = [long]$item.Limit }
    }
    $Concurrency = [Math]::Max(1, [Math]::Min(16, $Concurrency))
    $shared = [hashtable]::Synchronized(@{})
    $shared.Cancel = $false
    $shared.Queue = New-Object 'System.Collections.Concurrent.ConcurrentQueue[int]'
    for ($i = 0; $i -lt $count; $i++) { $shared.Queue.Enqueue($i) }
    $shared.Log = New-Object 'System.Collections.Concurrent.ConcurrentQueue[string]'
    $shared.Received = New-Object long[] $count
    $shared.Length = New-Object long[] $count
    for ($i = 0; $i -lt $count; $i++) { $shared.Length[$i] = [long]$plain[$i].Size; if ($shared.Length[$i] -le 0) { $shared.Length[$i] = -1 } }
    $shared.Touched = New-Object long[] $count
    $shared.State = New-Object string[] $count
    $shared.Kind = New-Object string[] $count
    $shared.Code = New-Object int[] $count
    $shared.Source = New-Object int[] $count
    $shared.Attempts = New-Object int[] $count
    $shared.Limits = New-Object int[] $count
    $shared.TimedOut = New-Object bool[] $count
    $shared.Slow = New-Object bool[] $count
    $shared.Started = New-Object long[] $count
    $shared.Requests = New-Object object[] $count
    $shared.Active = 0
    $shared.MaxActive = 0
    $shared.StallMs = [int]($script:NIVRADownloadStallSeconds * 1000)
    $shared.Retries = $Retries
    $shared.BackoffMs = [int[]]$script:NIVRADownloadBackoffMs
    $shared.ConnectionLimit = [Math]::Max(2, $Concurrency)

    $batch = [pscustomobject]@{
        Items = $plain; Shared = $shared; Pool = $null; Workers = @(); Finished = ($count -eq 0); Cancelled = $false
        Clock = [System.Diagnostics.Stopwatch]::StartNew(); Samples = New-Object System.Collections.Generic.List[object]
        LastTick = -1.0; LongestTickGapMs = 0.0; Failure = -1; Seconds = 0.0; Seen = (New-Object bool[] $count)
        # Per file: since when, and from which count, its rate is measured.
        RateFrom = (New-Object long[] $count); RateBytes = (New-Object long[] $count)
        Caption = $Caption; SplashExpired = $false
    }
    if ($count -eq 0) { return $batch }
    # A function compiles at its first call: the first look, before the
    # engines start, keeps the window's first tick as short as the others.
    Invoke-NIVRADownloadTick $batch
    $workers = [Math]::Min($Concurrency, $count)
    try {
        # The language alone: an engine with the default commands takes a
        # third of a second to open, and the script needs none of them.
        $state = [System.Management.Automation.Runspaces.InitialSessionState]::Create()
        $state.LanguageMode = [System.Management.Automation.PSLanguageMode]::FullLanguage
        $pool = [System.Management.Automation.Runspaces.RunspaceFactory]::CreateRunspacePool(1, $workers, $state, $Host)
        $pool.Open()
        $batch.Pool = $pool
        $script = Get-NIVRADownloadWorkerScript
        $list = @()
        for ($w = 0; $w -lt $workers; $w++) {
            $engine = [System.Management.Automation.PowerShell]::Create()
            $engine.RunspacePool = $pool
            [void]$engine.AddScript($script).AddArgument($shared).AddArgument($plain)
            $list += [pscustomobject]@{ Engine = $engine; Handle = $engine.BeginInvoke() }
        }
        $batch.Workers = $list
    }
    catch {
        Stop-NIVRADownloadBatch $batch
        Complete-NIVRADownloadBatch $batch
        throw
    }
    return $batch
}

function Stop-NIVRADownloadRequest {
    param($Request)
    foreach ($part in @($Request)) {
        if ($null -eq $part) { continue }
        try {
            if ($part -is [System.Net.WebRequest]) { $part.Abort() } else { $part.Dispose() }
        }
        catch { }
    }
}

# Cancel: every engine stops at its next read, and a blocked read ends now.
function Stop-NIVRADownloadBatch {
    param($Batch)
    $shared = $Batch.Shared
    $shared.Cancel = $true
    for ($i = 0; $i -lt $Batch.Items.Count; $i++) { Stop-NIVRADownloadRequest $shared.Requests[$i] }
}

function Request-NIVRADownloadCancel {
    $batch = $script:NIVRADownloadBatch
    if ($null -eq $batch -or $batch.Cancelled) { return }
    $batch.Cancelled = $true
    Stop-NIVRADownloadBatch $batch
}

# One look at the engines from the window thread: stalls and trickles
# aborted, their log written, the first definite failure stopping the rest;
# returns what the window shows.
function Update-NIVRADownloadBatch {
    param($Batch)
    $shared = $Batch.Shared
    $now = [DateTime]::UtcNow.Ticks
    $limit = [long]$shared.StallMs * 10000
    $slowTicks = [long]($script:NIVRADownloadSlowSeconds * 10000000)
    $slowBytes = [long]($script:NIVRADownloadSlowBytesPerSecond * $script:NIVRADownloadSlowSeconds)
    $done = 0
    $bytes = [long]0
    $known = [long]0
    $allKnown = $true
    $fraction = 0.0
    for ($i = 0; $i -lt $Batch.Items.Count; $i++) {
        $state = $shared.State[$i]
        $started = $shared.Started[$i]
        $received = $shared.Received[$i]
        $length = $shared.Length[$i]
        if ($state -eq 'activo' -and $null -ne $shared.Requests[$i] -and -not $shared.TimedOut[$i]) {
            if ($now - $shared.Touched[$i] -gt $limit) {
                $shared.TimedOut[$i] = $true
                Stop-NIVRADownloadRequest $shared.Requests[$i]
            }
            else {
                # Each window the floor is reached starts the next one, so a
                # file fails only when a whole window stayed under it.
                if ($Batch.RateFrom[$i] -lt $started -or $received -lt $Batch.RateBytes[$i]) { $Batch.RateFrom[$i] = $started; $Batch.RateBytes[$i] = 0 }
                if ($received - $Batch.RateBytes[$i] -ge $slowBytes) { $Batch.RateFrom[$i] = $now; $Batch.RateBytes[$i] = $received }
                elseif ($now - $Batch.RateFrom[$i] -gt $slowTicks) {
                    $shared.Slow[$i] = $true
                    $shared.TimedOut[$i] = $true
                    Stop-NIVRADownloadRequest $shared.Requests[$i]
                }
            }
        }
        if ($state -eq 'fallo' -and $Batch.Failure -lt 0 -and $shared.Kind[$i] -ne 'cancelado') {
            $Batch.Failure = $i
            if (-not $shared.Cancel) { Stop-NIVRADownloadBatch $Batch }
        }
        if ($state -eq 'listo' -or $state -eq 'reusado') {
            $done++
            $fraction += 1.0
            # One file operation of the apply per staged file, as the window
            # sees it arrive: where the kill sweep of the tests ends us.
            if (-not $Batch.Seen[$i] -and -not $Batch.Items[$i].NoDigest) { $Batch.Seen[$i] = $true; Step-NIVRAFileOperation }
        }
        elseif ($length -gt 0) { $fraction += [Math]::Min(1.0, $received / $length) }
        $bytes += $received
        if ($length -gt 0) { $known += $length } else { $allKnown = $false }
    }
    $message = ''
    while ($shared.Log.TryDequeue([ref]$message)) { Write-NIVRAInstallDiagnostic ('Descarga: ' + $message) }
    $seconds = $Batch.Clock.Elapsed.TotalSeconds
    $Batch.Samples.Add([pscustomobject]@{ At = $seconds; Bytes = $bytes })
    while ($Batch.Samples.Count -gt 2 -and $seconds - $Batch.Samples[0].At -gt 2.0) { $Batch.Samples.RemoveAt(0) }
    $rate = 0.0
    $span = $seconds - $Batch.Samples[0].At
    if ($span -gt 0.2) { $rate = ($bytes - $Batch.Samples[0].Bytes) / $span }
    $finished = $Batch.Workers.Count -gt 0
    foreach ($worker in $Batch.Workers) { if (-not $worker.Handle.IsCompleted) { $finished = $false } }
    $Batch.Finished = $finished
    $total = $Batch.Items.Count
    $permille = 1000
    if ($total -gt 0) { $permille = [int][Math]::Floor(1000.0 * $fraction / $total) }
    return [pscustomobject]@{
        Done = $done; Total = $total; Bytes = $bytes; TotalBytes = $(if ($allKnown) { $known } else { [long]-1 }); Rate = $rate
        Permille = $permille; Finished = $finished; Caption = $Batch.Caption
    }
}

# Waits for the engines to end (an aborted read ends at once) and frees them.
function Complete-NIVRADownloadBatch {
    param($Batch)
    foreach ($worker in $Batch.Workers) {
        try {
            [void]$worker.Handle.AsyncWaitHandle.WaitOne(10000)
            if ($worker.Handle.IsCompleted) { [void]$worker.Engine.EndInvoke($worker.Handle) }
            else { $worker.Engine.Stop() }
        }
        catch { Write-NIVRAInstallDiagnostic ('Descarga: motor detenido con error: ' + $_.Exception.ToString()) }
        try { $worker.Engine.Dispose() } catch { }
    }
    $message = ''
    while ($Batch.Shared.Log.TryDequeue([ref]$message)) { Write-NIVRAInstallDiagnostic ('Descarga: ' + $message) }
    if ($Batch.Pool) { try { $Batch.Pool.Dispose() } catch { } }
    $Batch.Pool = $null
    $Batch.Workers = @()
}

function Format-NIVRAMegabytes {
    param([double]$Bytes, [switch]$Always)
    $mb = $Bytes / 1048576.0
    $format = '0'
    if ($Always -or $mb -lt 10) { $format = '0.0' }
    return $mb.ToString($format, [System.Globalization.CultureInfo]::InvariantCulture).Replace('.', ',')
}

function Get-NIVRADownloadStatusText {
    param($Progress)
    $text = 'Descargando ' + $Progress.Done + ' de ' + $Progress.Total + ' · ' + (Format-NIVRAMegabytes $Progress.Bytes)
    if ($Progress.TotalBytes -ge 0) { $text += ' de ' + (Format-NIVRAMegabytes $Progress.TotalBytes) }
    return ($text + ' MB · ' + (Format-NIVRAMegabytes $Progress.Rate -Always) + ' MB/s')
}

# The spoken form of a failed file; the original error is in the log. A
# file with several addresses failed at each: the text names how many and
# what the last one did.
function Get-NIVRADownloadFailureText {
    param($Batch, [int]$Index)
    $item = $Batch.Items[$Index]
    $kind = [string]$Batch.Shared.Kind[$Index]
    $code = [int]$Batch.Shared.Code[$Index]
    $urls = @($item.Urls)
    $url = [string]$item.Url
    if ($urls.Count -gt 0) { $url = [string]$urls[[Math]::Min([int]$Batch.Shared.Source[$Index], $urls.Count - 1)] }
    $reason = Get-NIVRADownloadFailureReason $item $kind $code $url
    if ($urls.Count -gt 1) {
        return ('No se pudo descargar ' + $item.FileName + ' de ninguna de sus ' + $urls.Count + ' direcciones. La ultima (' + $url + '): ' + $reason)
    }
    if ($kind -eq 'sha') { return ('SHA256 incorrecto: ' + $item.FileName) }
    if ($kind -eq 'falta') { return ('Falta archivo en el repositorio: ' + $url) }
    return ('No se pudo descargar ' + $item.FileName + ': ' + $reason)
}

function Get-NIVRADownloadFailureReason {
    param($Item, [string]$Kind, [int]$Code, [string]$Url)
    $host_ = ''
    try { $host_ = ([System.Uri]$Url).Host } catch { }
    switch ($Kind) {
        'sha' { return 'el contenido no tiene el SHA256 publicado.' }
        'falta' { return 'falta el archivo ' + $Url + '.' }
        'tamano' { return 'el archivo recibido no tiene los ' + $Item.Size + ' bytes publicados.' }
        'nombre' { return 'no se encontro el servidor ' + $host_ + '. Revisa tu conexion a internet.' }
        'rechazada' { return 'el servidor ' + $host_ + ' rechazo la conexion o no esta disponible.' }
        'tiempo' { return 'el servidor dejo de enviar datos durante ' + $script:NIVRADownloadStallSeconds + ' segundos.' }
        'lento' {
            return 'el servidor envio menos de ' + [Math]::Round($script:NIVRADownloadSlowBytesPerSecond / 1024.0, 1).ToString([System.Globalization.CultureInfo]::InvariantCulture).Replace('.', ',') +
                ' KB por segundo durante ' + $script:NIVRADownloadSlowSeconds + ' segundos.'
        }
        'grande' {
            if ($Item.Size -gt 0) { return 'el servidor envio mas que los ' + $Item.Size + ' bytes publicados.' }
            $cap = $(if ($Item.Limit -ge 1048576) { (Format-NIVRAMegabytes $Item.Limit) + ' MB' } else { [string][long]($Item.Limit / 1024) + ' KB' })
            return 'el servidor envio mas de ' + $cap + ', el maximo para un archivo sin tamano publicado.'
        }
        'redireccion' { return 'la direccion ' + $Url + ' redirige a otra (HTTP ' + $Code + '), y las descargas no siguen redirecciones.' }
        'tls' { return 'no se pudo establecer una conexion segura (TLS) con ' + $host_ + '.' }
        'http' {
            if ($Code -eq 404) { return 'el archivo no esta en el servidor (HTTP 404).' }
            if ($Code -ge 500) { return 'el servidor tuvo un error y no lo entrego (HTTP ' + $Code + ').' }
            return 'el servidor rechazo la descarga (HTTP ' + $Code + ').'
        }
        'corte' { return 'la conexion se corto durante la descarga.' }
        'disco' { return 'no se pudo escribir el archivo en el disco.' }
    }
    return 'fallo inesperado; el detalle esta en el diagnostico.'
}

# What the window shows of a running batch; without a window, the status
# model only.
function Show-NIVRADownloadProgress {
    param($Progress)
    if ($Progress.Caption) { Set-NIVRAStatusText $Progress.Caption } else { Set-NIVRAStatusText (Get-NIVRADownloadStatusText $Progress) }
    if ($script:window -and $script:window.PSObject.Properties['DownloadBar'] -and $script:window.DownloadBar) {
        $script:window.DownloadBar.Value = [Math]::Max(0, [Math]::Min(1000, $Progress.Permille))
    }
}

function Invoke-NIVRADownloadTick {
    param($Batch)
    $at = $Batch.Clock.Elapsed.TotalMilliseconds
    if ($Batch.LastTick -ge 0) { $Batch.LongestTickGapMs = [Math]::Max($Batch.LongestTickGapMs, $at - $Batch.LastTick) }
    $Batch.LastTick = $at
    Show-NIVRADownloadProgress (Update-NIVRADownloadBatch $Batch)
}

# During the downloads the game folder must not change under the apply: the
# buttons that change it (or the mods in it, or start the game) are off, and
# "Cancelar" takes the place of the readiness line.
function Show-NIVRADownloadControls {
    $w = $script:window
    if (-not $w) { return }
    if (-not $w.PSObject.Properties['DownloadBar']) {
        $bar = New-Object System.Windows.Forms.ProgressBar
        $bar.Minimum = 0
        $bar.Maximum = 1000
        $bar.Style = [System.Windows.Forms.ProgressBarStyle]::Continuous
        $cancel = New-NIVRAButton 'Cancelar'
        $cancel.Add_Click({ Invoke-NIVRAUiAction { Request-NIVRADownloadCancel } })
        $w.Footer.Controls.AddRange(@($bar, $cancel))
        $w | Add-Member -NotePropertyName DownloadBar -NotePropertyValue $bar
        $w | Add-Member -NotePropertyName DownloadCancel -NotePropertyValue $cancel
        $w | Add-Member -NotePropertyName DownloadLocked -NotePropertyValue @()
    }
    $w.Downloading = $true
    Layout-NIVRAUI
    $w.DownloadBar.Value = 0
    # The grid too: a click in a Use box re-evaluates the readiness, which
    # would enable play while files are on their way to mods.
    $locked = @()
    foreach ($control in @($w.Check, $w.Apply, $w.Prepare, $w.MyMods, $w.MyPacks, $w.Play, $w.GameDir, $w.Repository, $w.PickProfile,
            $w.Configure, $w.Diagnosis, $w.Grid)) {
        if ($control -and $control.Enabled) { $control.Enabled = $false; $locked += $control }
    }
    $w.DownloadLocked = $locked
    $w.Readiness.Visible = $false
    $w.DownloadBar.Visible = $true
    $w.DownloadCancel.Visible = $true
    $w.DownloadCancel.Enabled = $true
    $w.DownloadBar.BringToFront()
    $w.DownloadCancel.BringToFront()
}

function Hide-NIVRADownloadControls {
    $w = $script:window
    if (-not $w -or -not $w.PSObject.Properties['DownloadBar']) { return }
    $w.DownloadBar.Visible = $false
    $w.DownloadCancel.Visible = $false
    # A resize during the downloads left the readiness line where it was.
    $w.Downloading = $false
    Layout-NIVRAUI
    $w.Readiness.Visible = $true
    foreach ($control in [System.Windows.Forms.Control[]]@($w.DownloadLocked)) { $control.Enabled = $true }
    $w.DownloadLocked = @()
    Set-NIVRAApplyButtonLook $script:ui.ApplyEnabled
}

# Closing the window during the downloads cancels them; the window closes
# once the apply has let go of its files.
function Invoke-NIVRADownloadClosing {
    param($EventArgs)
    if ($null -eq $script:NIVRADownloadBatch) { return }
    $EventArgs.Cancel = $true
    $script:NIVRADownloadBatch | Add-Member -NotePropertyName CloseAfter -NotePropertyValue $true -Force
    Request-NIVRADownloadCancel
}

# Runs a batch to its end while the window keeps answering: a window timer
# reads the progress, and this loop only pumps messages. Behind the start-up
# splash the main window is not shown yet: the loop looks itself, keeps the
# splash animating, and gives up at the splash's limit. Returns the batch.
function Wait-NIVRADownloadBatch {
    param($Batch)
    $script:NIVRADownloadBatch = $Batch
    $form = $null
    if ($script:window -and -not $script:startupSplashActive) { $form = $script:window.Form }
    $timer = $null
    $closing = $null
    try {
        if ($form) {
            Show-NIVRADownloadControls
            $closing = [System.Windows.Forms.FormClosingEventHandler] { param($sender, $e) Invoke-NIVRAUiAction { Invoke-NIVRADownloadClosing $e } }
            $form.add_FormClosing($closing)
            $timer = New-Object System.Windows.Forms.Timer
            $timer.Interval = $script:NIVRADownloadTickMs
            $timer.Add_Tick({ Invoke-NIVRAUiAction { if ($script:NIVRADownloadBatch) { Invoke-NIVRADownloadTick $script:NIVRADownloadBatch } } })
            $timer.Start()
            Update-NIVRAWindow
            while (-not $Batch.Finished) {
                [System.Windows.Forms.Application]::DoEvents()
                [System.Threading.Thread]::Sleep(10)
            }
        }
        else {
            $splash = [bool]$script:startupSplashActive
            $told = $false
            while (-not $Batch.Finished) {
                Invoke-NIVRADownloadTick $Batch
                if ($Batch.Finished) { break }
                if (-not $splash) { [System.Threading.Thread]::Sleep($script:NIVRADownloadTickMs); continue }
                $waited = $Batch.Clock.Elapsed.TotalSeconds
                if (-not $Batch.SplashExpired -and $waited -gt $script:NIVRASplashLimitSeconds) {
                    $Batch.SplashExpired = $true
                    Request-NIVRADownloadCancel
                }
                if (-not $told -and $waited -ge $script:NIVRASiteSilentSeconds) {
                    $told = $true
                    Set-NIVRAStartupStep 'El sitio no responde; seguimos esperando (hasta 25 s)…' 2
                }
                Invoke-NIVRAWindowEvents
                [System.Threading.Thread]::Sleep(35)
            }
        }
        Invoke-NIVRADownloadTick $Batch
    }
    finally {
        if ($timer) { $timer.Stop(); $timer.Dispose() }
        if ($form -and $closing) { $form.remove_FormClosing($closing) }
        Complete-NIVRADownloadBatch $Batch
        $Batch.Seconds = $Batch.Clock.Elapsed.TotalSeconds
        $script:NIVRADownloadBatch = $null
        $script:NIVRADownloadLastBatch = $Batch
        if ($form) { Hide-NIVRADownloadControls }
    }
    return $Batch
}

# Earlier copies of each file: a killed apply leaves its stage folder, and a
# copy there with the published digest need not come again. Earlier stage
# folders are the current one's siblings with its name up to "Stage_".
function Get-NIVRAEarlierStagedCopies {
    param([string]$Stage, [string]$FileName)
    $parent = [System.IO.Path]::GetDirectoryName($Stage)
    $leaf = [System.IO.Path]::GetFileName($Stage)
    $at = $leaf.IndexOf('Stage_', [System.StringComparison]::Ordinal)
    if (-not $parent -or $at -lt 0 -or -not [System.IO.Directory]::Exists($parent)) { return @() }
    $copies = @()
    foreach ($folder in [System.IO.Directory]::GetDirectories($parent, $leaf.Substring(0, $at + 6) + '*')) {
        if ([string]::Equals($folder.TrimEnd('\', '/'), $Stage.TrimEnd('\', '/'), [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        $path = [System.IO.Path]::Combine($folder, $FileName)
        if ([System.IO.File]::Exists($path)) { $copies += $path }
    }
    return $copies
}

# Runs a started batch to its end. Throws the first failure in Spanish, the
# splash's time limit, or the player's cancel as an OperationCanceledException
# with Cancelled; a window the player closed meanwhile closes afterwards.
function Invoke-NIVRADownloadBatch {
    param($Batch, [string]$Cancelled)
    $closeAfter = $false
    try {
        [void](Wait-NIVRADownloadBatch $Batch)
        $closeAfter = [bool]($Batch.PSObject.Properties['CloseAfter'] -and $Batch.CloseAfter)
        if ($Batch.Failure -ge 0) { throw (Get-NIVRADownloadFailureText $Batch $Batch.Failure) }
        if ($Batch.SplashExpired) { throw 'La consulta inicial supero 25 segundos. Revisa tu conexion.' }
        if ($Batch.Cancelled) { throw (New-Object System.OperationCanceledException($Cancelled)) }
        for ($i = 0; $i -lt $Batch.Items.Count; $i++) {
            $state = $Batch.Shared.State[$i]
            if ($state -ne 'listo' -and $state -ne 'reusado') { throw (Get-NIVRADownloadFailureText $Batch $i) }
        }
    }
    finally {
        if ($closeAfter -and $script:window) { [void]$script:window.Form.BeginInvoke([System.Action] { $script:window.Form.Close() }) }
    }
}

# One file of a web repository that has no published digest (the manifest
# and its signature, which their caller checks), fetched as the apply's
# files are: off the window thread, with "Cancelar", and within the same
# bounds. No retry: the player can ask again.
function Save-NIVRAWebFile {
    param([string]$Url, [string]$Target, [string]$FileName)
    $item = [pscustomobject]@{ Url = $Url; Target = $Target; Sha256 = ''; Size = 0; FileName = $FileName; Reuse = @(); NoDigest = $true
        Limit = [long]$script:NIVRAWebFileLimits[$FileName] }
    $batch = Start-NIVRADownloadBatch @($item) 1 0 'Consultando el pack publicado...'
    Invoke-NIVRADownloadBatch $batch 'Revision del pack cancelada.'
}

# The stage folder of a file to fetch: the folder of its target, or Stage
# for a file of the pack whose FileName is its path below the stage.
function Get-NIVRAFetchStage {
    param($File)
    if ($File.PSObject.Properties['Stage'] -and $File.Stage) { return [string]$File.Stage }
    return [System.IO.Path]::GetDirectoryName([string]$File.Target)
}

# The fetch step of the apply. Files: Name, FileName, RelativePath (may be
# empty), Downloads (addresses tried first, in order), Sha256, Target (in
# the stage folder), Size (0 when unknown), and Stage when the target lies
# deeper in it. Every file is in its Target and
# verified when this returns; otherwise it throws the first failure in
# Spanish, or the cancellation.
function Invoke-NIVRAFetchFiles {
    param([string]$Repository, [object[]]$Files)
    $files = @($Files | Where-Object { $null -ne $_ })
    if ($files.Count -eq 0) { return }
    $web = $Repository -match '^https://'
    $items = @(foreach ($file in $files) {
            $urls = @()
            if ($file.PSObject.Properties['Downloads']) { $urls += @($file.Downloads | Where-Object { $_ }) }
            $relative = [string]$file.RelativePath
            if ($relative -and $web) { $urls += $Repository.TrimEnd('/') + '/' + (ConvertTo-NIVRARepositoryPath $relative) }
            elseif ($relative) {
                $url = $Repository
                foreach ($segment in $relative.Split('/')) { $url = Join-Path $url $segment }
                $urls += $url
            }
            [pscustomobject]@{
                Urls = [string[]]$urls; Target = [string]$file.Target; Sha256 = [string]$file.Sha256; Size = [long]$file.Size; FileName = [string]$file.FileName
                Reuse = @(Get-NIVRAEarlierStagedCopies (Get-NIVRAFetchStage $file) ([string]$file.FileName))
            }
        })
    $batch = Start-NIVRADownloadBatch $items (Get-NIVRADownloadConcurrency)
    Invoke-NIVRADownloadBatch $batch 'Actualizacion cancelada; no se cambio nada.'
    $reused = @($batch.Shared.State | Where-Object { $_ -eq 'reusado' }).Count
    if ($reused -gt 0) { Write-NIVRAInstallDiagnostic ('Descarga: ' + $reused + ' archivos reutilizados de una actualizacion anterior interrumpida.') }
}
