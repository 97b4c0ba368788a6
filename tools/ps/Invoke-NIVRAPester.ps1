<#
Runs every Pester suite (*.Tests.ps1) under the given folders and writes
"passed failed" to ResultFile, counting a suite that could not run at all as
one failure.
#>
param(
    [Parameter(Mandatory = $true)][string]$PesterModule,
    [Parameter(Mandatory = $true)][string[]]$Path,
    [Parameter(Mandatory = $true)][string]$ResultFile
)
$ErrorActionPreference = 'Stop'
Import-Module $PesterModule
$configuration = New-PesterConfiguration
$configuration.Run.Path = $Path
$configuration.Run.PassThru = $true
$configuration.Output.Verbosity = 'Normal'
$result = Invoke-Pester -Configuration $configuration
$failed = $result.FailedCount + $result.FailedBlocksCount + $result.FailedContainersCount
[System.IO.File]::WriteAllText($ResultFile, ('{0} {1}' -f $result.PassedCount, $failed))
