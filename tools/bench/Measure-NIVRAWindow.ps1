<#
The updater's window costs that do not need a window: the start-up up to a
filled catalogue (loading the script, settings, the check against a folder
repository and the grid records) for the mods of ModsDir, all in place;
and the readiness re-evaluation after one click in a Use box, with the
digest cache and without it. Prints "start ready-cached ready-uncached",
best wall times in seconds of Runs runs.
#>
param(
    [Parameter(Mandatory = $true)][string]$ModsDir,
    [Parameter(Mandatory = $true)][string]$Main,
    [int]$Runs = 5
)
$ErrorActionPreference = 'Stop'
$work = Split-Path -Parent $ModsDir
$repo = Join-Path $work 'repo'
$game = Split-Path -Parent $ModsDir
$entries = @()
foreach ($file in [System.IO.Directory]::GetFiles($ModsDir, '*.jar')) {
    $name = [System.IO.Path]::GetFileName($file)
    $id = [System.IO.Path]::GetFileNameWithoutExtension($file)
    $sha = (Get-FileHash -Algorithm SHA256 -LiteralPath $file).Hash.ToLowerInvariant()
    $entries += [ordered]@{ id = $id; name = $id; filename = $name; relativePath = ('versions/1/mods/' + $name); sha256 = $sha
        policy = 'optional'; requires = @(); description = ('Mod ' + $id) }
}
[void][System.IO.Directory]::CreateDirectory($repo)
$manifest = [ordered]@{ schema = 1; loader = 'fabric'; minecraft = '26.3'; packVersion = '1'; serverAddress = ''; dependencySchema = 1; mods = $entries }
[System.IO.File]::WriteAllText((Join-Path $repo 'manifest.json'), (ConvertTo-Json -InputObject $manifest -Depth 6))
$env:LOCALAPPDATA = Join-Path $work 'local'
[void][System.IO.Directory]::CreateDirectory((Join-Path (Join-Path $env:LOCALAPPDATA 'MinecraftNivra') 'Updater'))
[System.IO.File]::WriteAllText((Join-Path (Join-Path (Join-Path $env:LOCALAPPDATA 'MinecraftNivra') 'Updater') 'Configuracion.json'),
    (ConvertTo-Json -InputObject ([ordered]@{ gameDir = $game; repository = $repo; choices = @{}; launcherPath = '' })))

function Measure-Best {
    param([scriptblock]$Action, [scriptblock]$Before = {})
    $best = [double]::MaxValue
    for ($i = 0; $i -lt $Runs; $i++) {
        & $Before
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        & $Action
        $watch.Stop()
        $best = [Math]::Min($best, $watch.Elapsed.TotalSeconds)
    }
    return $best
}

# Loading the script is part of the start, so it is dot-sourced here, at
# the top of this script, and not inside a timed function.
$start = [double]::MaxValue
for ($i = 0; $i -lt $Runs; $i++) {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    . $Main
    [void](Initialize-NIVRAStartupData)
    Invoke-NIVRAStartupCheck
    $watch.Stop()
    $start = [Math]::Min($start, $watch.Elapsed.TotalSeconds)
    if (@(Get-NIVRACatalogueRows | Where-Object { $_.Status -eq 'Al día' }).Count -ne $entries.Count) { throw 'el catalogo no quedo al dia' }
}
$row = @(Get-NIVRACatalogueRows)[0]
$cached = Measure-Best -Before { $row.Use = -not $row.Use } -Action { Update-NIVRAReadiness }
$uncached = Measure-Best -Before { $row.Use = -not $row.Use } -Action {
    [void](Get-NIVRAReadiness $script:manifest (Get-NIVRACatalogueRows) $game $null { param($p) Get-NIVRAFreshShas $p }) }
$culture = [System.Globalization.CultureInfo]::InvariantCulture
[Console]::Out.WriteLine(($start.ToString('0.0000', $culture) + ' ' + $cached.ToString('0.0000', $culture) + ' ' + $uncached.ToString('0.0000', $culture)))
