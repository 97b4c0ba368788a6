# One apply of every JAR under Web/versions/1/mods from Repository into a
# fresh game folder, with the concurrency setting at Concurrency. Prints the
# seconds the apply took and the longest wait between two progress ticks, in
# milliseconds. The manifest is written into Web the first time.
param(
    [Parameter(Mandatory = $true)][string]$Main,
    [Parameter(Mandatory = $true)][string]$Web,
    [Parameter(Mandatory = $true)][string]$Repository,
    [Parameter(Mandatory = $true)][string]$Work,
    [int]$Concurrency = 6
)
$ErrorActionPreference = 'Stop'
. $Main
$manifestPath = Join-Path $Web 'manifest.json'
if (-not (Test-Path -LiteralPath $manifestPath)) {
    $mods = @(foreach ($file in Get-ChildItem -LiteralPath ([System.IO.Path]::Combine($Web, 'versions', '1', 'mods')) -Filter '*.jar' | Sort-Object Name) {
            $id = [System.IO.Path]::GetFileNameWithoutExtension($file.Name)
            [ordered]@{ id = $id; name = $id; filename = $file.Name; relativePath = 'versions/1/mods/' + $file.Name; sha256 = (Get-Sha $file.FullName)
                policy = 'required'; version = '1'; requires = @() }
        })
    $manifest = [ordered]@{ schema = 1; loader = 'fabric'; minecraft = $script:NIVRAGameVersion; packVersion = '1'; serverAddress = ''; dependencySchema = 1; mods = $mods }
    [System.IO.File]::WriteAllText($manifestPath, (ConvertTo-Json -InputObject $manifest -Depth 6), (New-Object System.Text.UTF8Encoding $false))
}
if (Test-Path -LiteralPath $Work) { Remove-Item -LiteralPath $Work -Recurse -Force }
$env:LOCALAPPDATA = Join-Path $Work 'local'
$env:APPDATA = Join-Path $Work 'roaming'
Initialize-NIVRAUpdaterData
$game = Join-Path $Work 'juego'
[void][System.IO.Directory]::CreateDirectory((Join-Path $game 'mods'))
$script:startupSettings = [pscustomobject]@{ descargasSimultaneas = $Concurrency }
$script:ui.GameDir = $game
$script:ui.Repository = $Repository
function Confirm-NIVRAQuestion { return $true }
function Show-NIVRAMessageBox { param([string]$Text, [string]$Title) }
Invoke-NIVRACheckPack
if ($null -eq $script:manifest) { throw ('La comprobacion fallo: ' + $script:ui.Status) }
$watch = [System.Diagnostics.Stopwatch]::StartNew()
Invoke-NIVRAApplyChanges
$seconds = $watch.Elapsed.TotalSeconds
if ($script:ui.Status -notlike 'OK - Pack *') { throw ('La actualizacion fallo: ' + $script:ui.Status) }
$invariant = [System.Globalization.CultureInfo]::InvariantCulture
$seconds.ToString('0.000', $invariant) + ' ' + $script:NIVRADownloadLastBatch.LongestTickGapMs.ToString('0', $invariant) + ' ' +
    $script:NIVRADownloadLastBatch.Seconds.ToString('0.000', $invariant)
