# Builders shared by the synchronisation suites: a folder repository with a
# manifest and real JARs, a game folder, a per-profile state, and the window
# stand-ins. Dot-sourced after the main script.

Add-Type -AssemblyName System.IO.Compression

function Write-TestText { param([string]$Path, [string]$Text) [System.IO.File]::WriteAllText($Path, $Text, (New-Object System.Text.UTF8Encoding $false)) }

# A small real JAR whose fabric.mod.json declares Id; Content makes versions
# of one mod differ, and nothing else does. Returns its digest.
function New-TestJar {
    param([string]$Path, [string]$Id, [string]$Content)
    [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
    $stream = [System.IO.File]::Create($Path)
    try {
        $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
        foreach ($entry in @(@('fabric.mod.json', ('{"schemaVersion": 1, "id": "' + $Id + '"}')), @('contenido.txt', $Content))) {
            # A fixed time: a JAR made twice from the same content must have
            # the same digest, whichever second each was made in.
            $zipEntry = $archive.CreateEntry($entry[0])
            $zipEntry.LastWriteTime = [datetimeoffset]::new(2026, 1, 1, 0, 0, 0, [timespan]::Zero)
            $writer = New-Object System.IO.StreamWriter($zipEntry.Open())
            $writer.Write($entry[1])
            $writer.Dispose()
        }
        $archive.Dispose()
    }
    finally {
        $stream.Dispose()
    }
    return (Get-Sha $Path)
}

# A fresh updater data folder, game folder and window model.
# What one start of the product holds in memory, forgotten, as a new
# process would start.
function Clear-TestSession {
    $script:manifest = $null
    $script:choices = @{}
    $script:launcherPath = ''
    $script:catalogueRows = @()
    $script:legacyById = @{}
    $script:startupNotice = ''
    $script:ui.Status = ''
    $script:ui.ApplyEnabled = $false
    $script:NIVRAHuellas = $null
    $script:NIVRAPersonalModCache.Clear()
    $script:NIVRAPersonalSha1Cache.Clear()
    $script:NIVRAPersonalReviews = [pscustomobject]@{ Stamp = ''; Manifest = $null; Results = @{} }
    # Nor does it hold the lock of one.
    if ($null -ne $script:NIVRAUpdaterLock) { $script:NIVRAUpdaterLock.ReleaseMutex(); $script:NIVRAUpdaterLock.Dispose() }
    $script:NIVRAUpdaterLock = $null
    $script:NIVRALockTakenUtc = $null
}

function Reset-TestWorld {
    $root = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
    $env:LOCALAPPDATA = Join-Path $root 'local'
    $env:APPDATA = Join-Path $root 'roaming'
    $script:startupSettings = $null
    Initialize-NIVRAUpdaterData
    Clear-TestSession
    $script:World = [pscustomobject]@{
        Root = $root
        Repo = Join-Path $root 'repo'
        Game = Join-Path $root 'juego'
        Mods = Join-Path (Join-Path $root 'juego') 'mods'
    }
    [void][System.IO.Directory]::CreateDirectory($script:World.Mods)
    $script:ui.GameDir = $script:World.Game
    $script:ui.Repository = $script:World.Repo
}

# Publishes a pack in the world's folder repository. Each mod: Id, Name,
# File, Policy (default optional), Content (default Id + '-1'), Requires,
# Version, WrongDigest (publish a digest the file does not have). Files:
# the pack's other files, each Path, Content (text), Policy (default
# required) and Name; the kind follows the folder. Returns the manifest
# object as the check reads it.
function Publish-TestPack {
    param([object[]]$Mods, [string]$PackVersion = '2', [string]$ServerAddress = '', [switch]$NoDependencySchema, [object[]]$Files = @())
    $entries = @()
    foreach ($mod in $Mods) {
        $content = $mod.Content
        if (-not $content) { $content = $mod.Id + '-1' }
        $relative = 'versions/' + $PackVersion + '/mods/' + $mod.File
        $sha = New-TestJar (Join-Path (Join-Path (Join-Path (Join-Path $script:World.Repo 'versions') $PackVersion) 'mods') $mod.File) $mod.Id $content
        if ($mod.WrongDigest) { $sha = ('0' * 64) }
        $policy = $mod.Policy
        if (-not $policy) { $policy = 'optional' }
        $name = $mod.Name
        if (-not $name) { $name = $mod.Id }
        $entry = [ordered]@{ id = $mod.Id; name = $name; filename = $mod.File; relativePath = $relative; sha256 = $sha
            policy = $policy; version = [string]$mod.Version; requires = @($mod.Requires | Where-Object { $_ }) }
        $entries += [pscustomobject]$entry
    }
    $manifest = [ordered]@{ schema = 1; loader = 'fabric'; minecraft = '26.3'; packVersion = $PackVersion; serverAddress = $ServerAddress }
    if (-not $NoDependencySchema) { $manifest.dependencySchema = 1 }
    $manifest.mods = $entries
    if ($Files.Count -gt 0) {
        $kinds = @{ config = 'config'; resourcepacks = 'resourcepack'; shaderpacks = 'shaderpack' }
        $manifest.files = @(foreach ($file in $Files) {
                $relative = 'versions/' + $PackVersion + '/files/' + $file.Path
                $target = $script:World.Repo
                foreach ($segment in $relative.Split('/')) { $target = Join-Path $target $segment }
                [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $target))
                Write-TestText $target $file.Content
                $policy = $file.Policy
                if (-not $policy) { $policy = 'required' }
                $entry = [ordered]@{ path = $file.Path; kind = $kinds[$file.Path.Split('/')[0]]; sha256 = (Get-Sha $target); size = (Get-Item -LiteralPath $target).Length
                    policy = $policy; relativePath = $relative }
                if ($file.Name) { $entry.name = $file.Name }
                [pscustomobject]$entry
            })
    }
    [void][System.IO.Directory]::CreateDirectory($script:World.Repo)
    Write-TestText (Join-Path $script:World.Repo 'manifest.json') (ConvertTo-Json -InputObject $manifest -Depth 10)
    return ((Get-Content -Raw -LiteralPath (Join-Path $script:World.Repo 'manifest.json')) | ConvertFrom-Json)
}

# Puts a JAR in the game's mods folder; returns its digest.
function Add-TestGameJar {
    param([string]$File, [string]$Id, [string]$Content)
    return (New-TestJar (Join-Path $script:World.Mods $File) $Id $Content)
}

# Writes the per-profile state of the world's game folder: id = @(file, sha).
function Set-TestState {
    param([System.Collections.IDictionary]$Records)
    $state = [ordered]@{}
    foreach ($id in $Records.Keys) { $state[$id] = [ordered]@{ filename = $Records[$id][0]; sha256 = $Records[$id][1]; version = '1' } }
    Write-TestText (Get-PerProfileStatePath $script:World.Game) (ConvertTo-Json -InputObject $state -Depth 5)
}

# Name to digest of every file under a folder (relative names), for
# before/after comparisons.
function Get-TestTree {
    param([string]$Path)
    $tree = [ordered]@{}
    if (-not [System.IO.Directory]::Exists($Path)) { return $tree }
    $files = [string[]][System.IO.Directory]::GetFiles($Path, '*', [System.IO.SearchOption]::AllDirectories)
    [Array]::Sort($files, [System.StringComparer]::Ordinal)
    foreach ($file in $files) { $tree[$file.Substring($Path.Length)] = Get-Sha $file }
    return $tree
}

function Get-TestTreeText { param([string]$Path) return ((Get-TestTree $Path).GetEnumerator() | ForEach-Object { $_.Key + '=' + $_.Value }) -join "`n" }

# The bytes of a file as text for comparisons, or '<none>'.
function Get-TestFileText {
    param([string]$Path)
    if (-not [System.IO.File]::Exists($Path)) { return '<none>' }
    return [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($Path))
}
