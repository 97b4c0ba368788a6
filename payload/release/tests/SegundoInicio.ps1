# A second start of the product on a data folder while the first one runs:
# what it does to that folder before any window, and the sentence that ends
# it, written to Result. Die: it then dies as a killed process does, with
# what it holds.
param([string]$Main, [string]$Root, [string]$Result, [switch]$Die)
$ErrorActionPreference = 'Stop'
. $Main
. (Join-Path $PSScriptRoot 'TestPack.ps1')
. (Join-Path $PSScriptRoot 'CrashWorld.ps1')
$env:LOCALAPPDATA = Join-Path $Root 'local'
$env:APPDATA = Join-Path $Root 'roaming'
try {
    [void](Initialize-NIVRAStartupData)
    $said = 'iniciado'
}
catch {
    $said = $_.Exception.Message
}
[System.IO.File]::WriteAllText($Result, $said)
if ($Die) { Stop-Process -Id $PID -Force }
