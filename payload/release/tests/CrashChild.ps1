# One process of the kill sweep: a start of the product that runs the apply
# or the undo (and is killed by the test seam), or the fresh start after the
# kills that recovers every world in turn.
param([string]$Main, [string]$Operation, [string]$Root, [string]$GameParent, [string]$List, [string]$Result, [string]$ServerDll)
$ErrorActionPreference = 'Stop'
# The server list class as the suite compiled it, instead of once per child.
if ($ServerDll) { Add-Type -Path $ServerDll }
. $Main
. (Join-Path $PSScriptRoot 'TestPack.ps1')
. (Join-Path $PSScriptRoot 'CrashWorld.ps1')
if ($Operation -eq 'recover') {
    Invoke-CrashRecovery $List $Result
}
else {
    Invoke-CrashOperation $Root $GameParent $Operation
    [System.IO.File]::WriteAllText((Join-Path $Root 'sin-corte.txt'), [string]$script:NIVRAFileOperations)
}
