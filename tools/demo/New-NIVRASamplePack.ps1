<#
Writes a small sample modpack as a folder repository: manifest.json and real
JARs (each with its fabric.mod.json) under versions/<pack>/mods/. Mods lists
the ids to publish (default: eight of the pack's usual mods, two required);
Required names the required ones. Prints the manifest's path.
#>
param(
    [Parameter(Mandatory = $true)][string]$Path,
    [string[]]$Mods = @('fabric-api', 'cloth-config', 'sodium', 'lambdynlights', 'xaerominimap', 'xaeroworldmap', 'jade', 'freecam'),
    [string[]]$Required = @('fabric-api', 'cloth-config'),
    [string]$PackVersion = '3',
    [string]$ServerAddress = 'play.nivra.example',
    [hashtable]$Requires = @{ 'xaeroworldmap' = @('xaerominimap') }
)
$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.IO.Compression

# Fixed entry times: the same sample gives the same JARs and digests.
function New-SampleJar {
    param([string]$File, [string]$Id)
    [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $File))
    $stream = [System.IO.File]::Create($File)
    try {
        $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
        foreach ($pair in @(@('fabric.mod.json', ('{"schemaVersion": 1, "id": "' + $Id + '", "version": "1.0.0"}')), @('LEEME.txt', ('Mod de ejemplo ' + $Id)))) {
            $entry = $archive.CreateEntry($pair[0])
            $entry.LastWriteTime = [datetimeoffset]::new(2026, 1, 1, 0, 0, 0, [timespan]::Zero)
            $writer = New-Object System.IO.StreamWriter($entry.Open())
            $writer.Write($pair[1])
            $writer.Dispose()
        }
        $archive.Dispose()
    }
    finally {
        $stream.Dispose()
    }
}

$entries = @()
foreach ($id in $Mods) {
    $file = $id + '-1.0.0.jar'
    $relative = 'versions/' + $PackVersion + '/mods/' + $file
    $target = $Path
    foreach ($segment in $relative.Split('/')) { $target = Join-Path $target $segment }
    New-SampleJar $target $id
    $policy = 'optional'
    if ($Required -contains $id) { $policy = 'required' }
    $needs = @()
    if ($Requires.ContainsKey($id)) { $needs = @($Requires[$id]) }
    $entries += [ordered]@{
        id = $id; name = ($id.Substring(0, 1).ToUpperInvariant() + $id.Substring(1)); version = '1.0.0'; filename = $file
        relativePath = $relative; sha256 = (Get-FileHash -Algorithm SHA256 -LiteralPath $target).Hash.ToLowerInvariant()
        policy = $policy; requires = $needs; description = ('Descripcion publicada de ' + $id + '.'); url = ('https://modrinth.com/mod/' + $id)
    }
}
$manifest = [ordered]@{ schema = 1; loader = 'fabric'; minecraft = '26.3'; packVersion = $PackVersion; serverAddress = $ServerAddress
    dependencySchema = 1; mods = $entries }
$manifestPath = Join-Path $Path 'manifest.json'
[System.IO.File]::WriteAllText($manifestPath, (ConvertTo-Json -InputObject $manifest -Depth 6), (New-Object System.Text.UTF8Encoding $false))
$manifestPath
