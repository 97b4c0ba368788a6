<#
The window's start-up up to a filled catalogue, without the window.
-Prepare: Count mods of 1 MiB each (real JARs) in a folder repository under
Work, and an apply that installs them all into a fresh game folder there,
as a player's first apply does; it enters their digests in the record of
the game folder.
Without it: one start as the product makes it in a new process (loading the
script, the settings, the check against the repository and the grid
records); prints the seconds it took inside the process and how many file
contents it read.
#>
param(
    [Parameter(Mandatory = $true)][string]$Work,
    [Parameter(Mandatory = $true)][string]$Main,
    [int]$Count = 24,
    [switch]$Prepare
)
$ErrorActionPreference = 'Stop'
$watch = [System.Diagnostics.Stopwatch]::StartNew()
if (-not $Prepare) {
    $env:LOCALAPPDATA = Join-Path $Work 'local'
    $env:APPDATA = Join-Path $Work 'roaming'
    # Loading is part of the start, so it is dot-sourced here, at the top of
    # this script, and not inside a function.
    . $Main
    $script:NIVRAContentReads = New-Object System.Collections.Generic.List[string]
    [void](Initialize-NIVRAStartupData)
    Invoke-NIVRAStartupCheck
    $seconds = $watch.Elapsed.TotalSeconds
    $rows = @(Get-NIVRACatalogueRows)
    if ($rows.Count -eq 0 -or @($rows | Where-Object { $_.Status -ne 'Al día' }).Count -ne 0) { throw ('el catalogo no quedo al dia: ' + $script:ui.Status) }
    [Console]::Out.WriteLine($seconds.ToString('0.0000', [System.Globalization.CultureInfo]::InvariantCulture) + ' ' + $script:NIVRAContentReads.Count)
    exit 0
}
Add-Type -AssemblyName System.IO.Compression
$repo = Join-Path $Work 'repo'
$game = Join-Path $Work 'juego'
$folder = [System.IO.Path]::Combine($repo, 'versions', '1', 'mods')
[void][System.IO.Directory]::CreateDirectory($folder)
[void][System.IO.Directory]::CreateDirectory($game)

# Real JARs: a fabric.mod.json and a megabyte of random bytes stored as they
# are, so that the JAR weighs 1 MiB and its id is read as a start reads it.
$random = [System.Security.Cryptography.RandomNumberGenerator]::Create()
$bytes = New-Object byte[] (1048576 - 512)
$entries = New-Object System.Collections.Generic.List[object]
for ($i = 1; $i -le $Count; $i++) {
    $id = 'mod-' + $i.ToString('0000')
    $path = Join-Path $folder ($id + '.jar')
    $random.GetBytes($bytes)
    $stream = [System.IO.File]::Create($path)
    try {
        $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
        $writer = New-Object System.IO.StreamWriter($archive.CreateEntry('fabric.mod.json').Open())
        $writer.Write('{"schemaVersion": 1, "id": "' + $id + '", "version": "1.0.0"}')
        $writer.Dispose()
        $data = $archive.CreateEntry('data.bin', [System.IO.Compression.CompressionLevel]::NoCompression).Open()
        $data.Write($bytes, 0, $bytes.Length)
        $data.Dispose()
        $archive.Dispose()
    }
    finally {
        $stream.Dispose()
    }
    $sha = (Get-FileHash -Algorithm SHA256 -LiteralPath $path).Hash.ToLowerInvariant()
    $entries.Add([ordered]@{ id = $id; name = $id; filename = ($id + '.jar'); relativePath = ('versions/1/mods/' + $id + '.jar'); sha256 = $sha
            policy = 'required'; version = '1.0.0'; requires = @(); description = ('Mod ' + $id) })
}
$random.Dispose()
$manifest = [ordered]@{ schema = 1; loader = 'fabric'; minecraft = '26.3'; packVersion = '1'; serverAddress = ''; dependencySchema = 1; mods = $entries.ToArray() }
[System.IO.File]::WriteAllText((Join-Path $repo 'manifest.json'), (ConvertTo-Json -InputObject $manifest -Depth 6))
$env:LOCALAPPDATA = Join-Path $Work 'local'
$env:APPDATA = Join-Path $Work 'roaming'
$data = Join-Path (Join-Path $env:LOCALAPPDATA 'MinecraftNivra') 'Updater'
[void][System.IO.Directory]::CreateDirectory($data)
[System.IO.File]::WriteAllText((Join-Path $data 'Configuracion.json'),
    (ConvertTo-Json -InputObject ([ordered]@{ gameDir = $game; repository = $repo; choices = @{}; launcherPath = '' })))

# The apply that installs every mod, as a player's first one does.
. $Main
function Confirm-NIVRAQuestion { return $true }
function Show-NIVRAMessageBox { param([string]$Text, [string]$Title) }
[void](Initialize-NIVRAStartupData)
Invoke-NIVRACheckPack
Invoke-NIVRAApplyChanges
if ($script:ui.Status -notlike 'OK - Pack *') { throw ('La actualizacion fallo: ' + $script:ui.Status) }
