# ---------------------------------------------------------------------------
# Game-process guard
# ---------------------------------------------------------------------------

# The running java.exe and javaw.exe with their command lines (Name,
# CommandLine). Windows: the management interface. Elsewhere: the processes
# named java or javaw, their arguments joined by blanks.
function Get-NIVRAJavaProcesses {
    if (Test-NIVRAWindowsHost) {
        return @(Get-CimInstance -ClassName Win32_Process -Filter "Name = 'java.exe' OR Name = 'javaw.exe'" |
            ForEach-Object { [pscustomobject]@{ Name = $_.Name; CommandLine = [string]$_.CommandLine } })
    }
    $found = @()
    foreach ($process in @(Get-Process -Name 'java', 'javaw' -ErrorAction SilentlyContinue)) {
        $arguments = [System.IO.File]::ReadAllText('/proc/' + $process.Id + '/cmdline').TrimEnd([char]0).Replace([char]0, ' ')
        $found += [pscustomobject]@{ Name = $process.Name; CommandLine = $arguments }
    }
    return $found
}

function Detect-MinecraftProcess {
    param([string]$Path)
    if ([string]::IsNullOrWhiteSpace($Path)) { return $false }
    $target = Get-NIVRAFullFolder ([Environment]::ExpandEnvironmentVariables($Path))
    try {
        $processes = @(Get-NIVRAJavaProcesses)
    }
    catch {
        throw ('No se pudo comprobar si Minecraft esta abierto: ' + $_.Exception.Message)
    }
    $defaultFolder = $null
    # Combine, not Join-Path: the folder need not exist on this host.
    if ($env:APPDATA) { $defaultFolder = Get-NIVRAFullFolder ([System.IO.Path]::Combine($env:APPDATA, '.minecraft')) }
    foreach ($process in $processes) {
        $line = [string]$process.CommandLine
        if ([string]::IsNullOrWhiteSpace($line)) { continue }
        $match = [regex]::Match($line, '(?i)(?:^|\s)"?--gameDir"?\s+(?:"([^"]+)"|(\S+))')
        if ($match.Success) {
            $value = $match.Groups[1].Value
            if (-not $match.Groups[1].Success) { $value = $match.Groups[2].Value }
            $folder = Get-NIVRAFullFolder ([Environment]::ExpandEnvironmentVariables($value))
            if ($null -ne $folder -and $folder -eq $target) { return $true }
            continue
        }
        if ($null -ne $defaultFolder -and $target -eq $defaultFolder -and
            $line -match '(?i)(?:net\.minecraft\.client\.main\.Main|KnotClient)') {
            return $true
        }
    }
    return $false
}

