# The loopback HTTPS server of the suites (https_server.py) started as every
# suite needs it: its standard input held open (it stops when that closes),
# its error stream drained (a cancelled download's broken pipe goes nowhere)
# and its port read from its first line. Dot-source it.

function Start-NIVRATestHttpsServer {
    param(
        [Parameter(Mandatory = $true)][string]$Root,
        [Parameter(Mandatory = $true)][string]$Ca,
        [string]$Log,
        [string]$Answers,
        [string[]]$Stall = @(),
        [double]$StallSeconds = 30
    )
    $server = Join-Path $PSScriptRoot 'https_server.py'
    $arguments = @($server, '--root', $Root, '--cert', (Join-Path $Ca 'server.pem'), '--key', (Join-Path $Ca 'server.key'))
    if ($Log) { $arguments += @('--log', $Log) }
    if ($Answers) { $arguments += @('--answers', $Answers) }
    foreach ($prefix in $Stall) { $arguments += @('--stall', $prefix) }
    if ($Stall.Count -gt 0) { $arguments += @('--stall-seconds', $StallSeconds.ToString([System.Globalization.CultureInfo]::InvariantCulture)) }
    return Start-NIVRATestServerProcess $arguments
}

# Starts one of our loopback servers with python3; it prints its port as its
# first line and ends when its standard input closes.
function Start-NIVRATestServerProcess {
    param([string[]]$Arguments)
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = 'python3'
    foreach ($argument in $Arguments) { $info.ArgumentList.Add($argument) }
    $info.UseShellExecute = $false
    $info.RedirectStandardInput = $true
    $info.RedirectStandardOutput = $true
    $info.RedirectStandardError = $true
    $process = [System.Diagnostics.Process]::Start($info)
    $process.BeginErrorReadLine()
    $port = $process.StandardOutput.ReadLine()
    return [pscustomobject]@{ Process = $process; Port = [int]$port; Base = ('https://127.0.0.1:' + $port) }
}

# The misbehaving file server of the download tests (download_server.py),
# started the same way. Rules: the JSON file it reads on every request.
function Start-NIVRATestDownloadServer {
    param(
        [Parameter(Mandatory = $true)][string]$Root,
        [Parameter(Mandatory = $true)][string]$Ca,
        [string]$Rules,
        [double]$DelayMs = 0,
        [double]$Rate = 0
    )
    $invariant = [System.Globalization.CultureInfo]::InvariantCulture
    $arguments = @((Join-Path $PSScriptRoot 'download_server.py'), '--root', $Root, '--cert', (Join-Path $Ca 'server.pem'),
        '--key', (Join-Path $Ca 'server.key'), '--delay-ms', $DelayMs.ToString($invariant), '--rate', $Rate.ToString($invariant))
    if ($Rules) { $arguments += @('--rules', $Rules) }
    return Start-NIVRATestServerProcess $arguments
}

function Stop-NIVRATestServer {
    param($Server)
    if ($null -eq $Server -or $Server.Process.HasExited) { return }
    $Server.Process.StandardInput.Close()
    if (-not $Server.Process.WaitForExit(5000)) { $Server.Process.Kill() }
}
