<#
The change plan of the updater for a catalogue whose mods are all in place
and managed: builds the catalogue and state over the files of ModsDir, then
prints the best wall time in seconds of Runs plans, each hashing every file.
#>
param(
    [Parameter(Mandatory = $true)][string]$ModsDir,
    [int]$Runs = 5
)
$ErrorActionPreference = 'Stop'
$root = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
. (Join-Path (Join-Path (Join-Path (Join-Path (Join-Path $root 'build') 'linux-release') 'gen') 'release') 'NIVRA-Updater.ps1')

$env:LOCALAPPDATA = Join-Path (Split-Path -Parent $ModsDir) 'local'
Initialize-NIVRAUpdaterData
$mods = @()
$script:state = @{}
foreach ($file in [System.IO.Directory]::GetFiles($ModsDir, '*.jar')) {
    $name = [System.IO.Path]::GetFileName($file)
    $id = [System.IO.Path]::GetFileNameWithoutExtension($file)
    $sha = Get-Sha $file
    $mods += [pscustomobject]@{ id = $id; name = $id; filename = $name; sha256 = $sha; policy = 'required'; requires = @() }
    $script:state[$id] = [pscustomobject]@{ filename = $name; sha256 = $sha; version = '1' }
}
$desired = (Resolve-NIVRAModChoices ([pscustomobject]@{ mods = $mods }) @{}).Desired
$best = [double]::MaxValue
for ($i = 0; $i -lt $Runs; $i++) {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $plan = Get-NIVRAChangePreview $desired $ModsDir
    $watch.Stop()
    if ($plan.Downloads -ne 0 -or $plan.Removes -ne 0) { throw 'el plan no deberia tener cambios' }
    $best = [Math]::Min($best, $watch.Elapsed.TotalSeconds)
}
[Console]::Out.WriteLine($best.ToString('0.0000', [System.Globalization.CultureInfo]::InvariantCulture))
