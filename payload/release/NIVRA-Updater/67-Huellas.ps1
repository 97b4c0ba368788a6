# ---------------------------------------------------------------------------
# Digests remembered across starts: what a start reads from the JARs of a
# game folder's mods, kept with each file's size and write time
# ---------------------------------------------------------------------------

# Record, one file per game folder in the data folder: Huellas_<key>.json,
# with the key of the state file. One object:
#   format   1
#   gameDir  the game folder, normalized as for its key
#   written  UTC ticks of the moment the record was written
#   files    one entry per JAR read in mods: path ("mods/" + name), size,
#            time (last write, UTC ticks), and what was read of it: sha256,
#            modId (the root id of fabric.mod.json, "" for none), sha1 and
#            fabric (the metadata the personal checks use, or their error)
# An entry is trusted while the file keeps its size and time, and only when
# that time is at least 2 seconds older than the record: a file written in
# the same tick as the record, or on a volume with 2-second times, may have
# changed again after it was read. It is a cache: a damaged record, or one of
# another folder, is read as none and written anew. Decisions that move a
# player's file never ask it; the apply hashes those files itself.

$script:NIVRAHuellas = $null
$script:NIVRAHuellasRacyTicks = 2 * [TimeSpan]::TicksPerSecond
# The members of fabric.mod.json that the personal checks read once the ids
# it brings are known.
$script:NIVRAHuellasFabricMembers = @('id', 'name', 'version', 'depends', 'breaks', 'conflicts')
# Every read of a file's content for a digest or a mod's metadata is noted
# in this list when one is set, as what was read, "|" and the path: the
# tests count what a start opens.
$script:NIVRAContentReads = $null
$script:NIVRAHuellaMissing = @{ Missing = $true }

function Get-NIVRAHuellasPath {
    param([string]$GameDir)
    return Join-Path $script:updaterData ('Huellas_' + (Get-NIVRAFolderKey $GameDir) + '.json')
}

# The moment a record is written, as the record states it.
function Get-NIVRAHuellasMoment { return [DateTime]::UtcNow.Ticks }

function Get-NIVRAFileNameComparer {
    if (Test-NIVRAWindowsHost) { return [System.StringComparer]::OrdinalIgnoreCase }
    return [System.StringComparer]::Ordinal
}

# The record of a game folder, loaded once while that folder stays the one
# in use; the folder it leaves keeps what was learnt of it.
function Open-NIVRAHuellas {
    param([string]$GameDir)
    $normalized = Get-NIVRANormalizedFolder $GameDir
    $current = $script:NIVRAHuellas
    if ($null -ne $current -and $current.Data -eq $script:updaterData) {
        if ($current.Folder -ceq $normalized) { return $current }
        Save-NIVRAHuellas
    }
    $full = Get-NIVRAFullFolder $GameDir
    if ($null -eq $full) { $full = $GameDir }
    $comparer = Get-NIVRAFileNameComparer
    $record = [pscustomobject]@{
        Folder = $normalized
        Mods = [System.IO.Path]::Combine($full, 'mods')
        File = Get-NIVRAHuellasPath $GameDir
        Data = $script:updaterData
        Entries = New-Object 'System.Collections.Generic.Dictionary[string,hashtable]' ($comparer)
        Aliases = New-Object 'System.Collections.Generic.Dictionary[string,bool]' ([System.StringComparer]::Ordinal)
        Dirty = $false
        Seen = ''
    }
    Read-NIVRAHuellasFile $record
    $record.Seen = Get-NIVRAPersonalCacheCounts
    $script:NIVRAHuellas = $record
    return $record
}

function Read-NIVRAHuellasFile {
    param($Record)
    try {
        $read = Read-NIVRARecordFile $Record.File
        if ($null -eq $read) { return }
        if ([string]$read.format -ne '1' -or [string]$read.gameDir -cne $Record.Folder) { $Record.Dirty = $true; return }
        $limit = [long]$read.written - $script:NIVRAHuellasRacyTicks
        $separators = [char[]]@('/', '\')
        # Inline rather than a call per entry: the record of a large pack is
        # read at every start.
        foreach ($item in @($read.files)) {
            try {
                $relative = $item.path
                if ($relative -isnot [string] -or -not $relative.StartsWith('mods/', [System.StringComparison]::Ordinal)) { continue }
                $name = $relative.Substring(5)
                if ($name.Length -eq 0 -or $name.IndexOfAny($separators) -ge 0) { continue }
                $time = [long]$item.time
                if ($time -gt $limit) { continue }
                $entry = @{ Name = $name; Size = [long]$item.size; Time = $time; Sha256 = $null; ModId = $null; Sha1 = $null; Fabric = $null }
                $value = $item.sha256
                if ($value -is [string] -and $value -cmatch '^[0-9a-f]{64}\z') { $entry.Sha256 = $value }
                $value = $item.modId
                if ($value -is [string]) { $entry.ModId = $value }
                if ($null -ne $item.sha1 -or $null -ne $item.fabric) { Add-NIVRAHuellaPersonal $Record $entry $item }
                $Record.Entries[$name] = $entry
            }
            catch { continue }
        }
    }
    catch {
        $Record.Entries.Clear()
        $Record.Dirty = $true
    }
}

# What the personal checks read of a JAR, from its entry in the record:
# kept in the entry and handed to their own caches.
function Add-NIVRAHuellaPersonal {
    param($Record, [hashtable]$Entry, $Item)
    if ($Item.sha1 -is [string] -and $Item.sha1 -cmatch '^[0-9a-f]{40}\z') { $Entry.Sha1 = $Item.sha1 }
    $fabric = $Item.fabric
    if ($fabric -is [System.Management.Automation.PSCustomObject]) {
        if ($fabric.error -is [string]) { $Entry.Fabric = [pscustomobject]@{ Json = $null; Mods = [object[]]@(); Error = $fabric.error } }
        elseif ($fabric.json -is [System.Management.Automation.PSCustomObject]) {
            $mods = [object[]]@($fabric.mods | Where-Object { $null -ne $_ })
            # Each id with how deep its JAR is nested, or the JAR is read again.
            if (@($mods | Where-Object { $_.Depth -isnot [long] -and $_.Depth -isnot [int] }).Count -eq 0) {
                $Entry.Fabric = [pscustomobject]@{ Json = $fabric.json; Mods = $mods; Error = $null }
            }
        }
    }
    $path = [System.IO.Path]::Combine($Record.Mods, $Entry.Name)
    if ($null -ne $Entry.Fabric) { Set-NIVRAPersonalCachedMod $path $Entry.Size $Entry.Time $Entry.Fabric }
    if ($null -ne $Entry.Sha1) { Set-NIVRAPersonalCachedSha1 $path $Entry.Size $Entry.Time $Entry.Sha1 }
}

# The record that covers a folder of files as a caller names it: only a
# game folder's mods has one.
function Get-NIVRAHuellasRecord {
    param([string]$Directory)
    $record = $script:NIVRAHuellas
    if ($null -ne $record -and $record.Data -eq $script:updaterData -and $record.Aliases.ContainsKey($Directory)) { return $record }
    if (-not $script:updaterData -or [string]::IsNullOrEmpty($Directory)) { return $null }
    $mods = Get-NIVRAFullFolder $Directory
    if ($null -eq $mods -or -not [string]::Equals([System.IO.Path]::GetFileName($mods), 'mods', [System.StringComparison]::OrdinalIgnoreCase)) { return $null }
    $game = [System.IO.Path]::GetDirectoryName($mods)
    if ([string]::IsNullOrEmpty($game)) { return $null }
    $record = Open-NIVRAHuellas $game
    $record.Aliases[$Directory] = $true
    return $record
}

# What the record holds of a file as it is now: its entry (a fresh one when
# the file changed), the missing marker, or null for a file no record covers.
function Get-NIVRAHuellaEntry {
    param([string]$Path)
    $record = Get-NIVRAHuellasRecord ([System.IO.Path]::GetDirectoryName($Path))
    if ($null -eq $record) { return $null }
    $info = [System.IO.FileInfo]::new($Path)
    if (-not $info.Exists) { return $script:NIVRAHuellaMissing }
    $size = $info.Length
    $time = $info.LastWriteTimeUtc.Ticks
    $entry = $null
    if ($record.Entries.TryGetValue($info.Name, [ref]$entry) -and $entry.Size -eq $size -and $entry.Time -eq $time) { return $entry }
    $entry = @{ Name = $info.Name; Size = $size; Time = $time; Sha256 = $null; ModId = $null; Sha1 = $null; Fabric = $null }
    $record.Entries[$info.Name] = $entry
    $record.Dirty = $true
    return $entry
}

# Get-Sha for the catalogue, the readiness and "Mis mods": the digest read
# once while the file stays as it was.
function Get-NIVRAKnownSha {
    param([string]$Path)
    $entry = Get-NIVRAHuellaEntry $Path
    if ($null -eq $entry) { return (Get-Sha $Path) }
    if ($entry.Missing) { return '' }
    if ($null -eq $entry.Sha256) {
        $sha = Get-Sha $Path
        if ($sha -eq '') { return '' }
        $entry.Sha256 = $sha
        $script:NIVRAHuellas.Dirty = $true
    }
    return $entry.Sha256
}

# The files of a record's mods folder as one listing gives them, by name:
# their sizes and write times without a look at each file.
function Get-NIVRAHuellasListing {
    param($Record)
    $listing = New-Object 'System.Collections.Generic.Dictionary[string,System.IO.FileInfo]' ($Record.Entries.Comparer)
    $folder = [System.IO.DirectoryInfo]::new($Record.Mods)
    if ($folder.Exists) { foreach ($info in $folder.GetFiles()) { $listing[$info.Name] = $info } }
    return , $listing
}

# What is known of many files in one call, path to value ('' for a missing
# file): Kind is Sha256 (the digest) or ModId (the id the JAR declares, ''
# for none). The catalogue asks this of every mod at every start, so the
# files the record knows cost a look-up in one listing and nothing else.
# OnRead runs before each file that has to be read, with its position in
# Paths and their count.
function Get-NIVRAKnownValues {
    param([string[]]$Paths, [string]$Kind, [scriptblock]$OnRead)
    $values = @{}
    $views = @{}
    for ($index = 0; $index -lt $Paths.Count; $index++) {
        $path = $Paths[$index]
        if ($values.ContainsKey($path)) { continue }
        $directory = [System.IO.Path]::GetDirectoryName($path)
        $view = $views[$directory]
        if ($null -eq $view) {
            $record = Get-NIVRAHuellasRecord $directory
            $listing = $null
            if ($null -ne $record) { $listing = Get-NIVRAHuellasListing $record }
            $view = @{ Record = $record; Listing = $listing }
            $views[$directory] = $view
        }
        $record = $view.Record
        $file = $path
        $entry = $null
        if ($null -ne $record) {
            $info = $null
            if (-not $view.Listing.TryGetValue([System.IO.Path]::GetFileName($path), [ref]$info)) { $values[$path] = ''; continue }
            $size = $info.Length
            $time = $info.LastWriteTimeUtc.Ticks
            if (-not ($record.Entries.TryGetValue($info.Name, [ref]$entry) -and $entry.Size -eq $size -and $entry.Time -eq $time)) {
                $entry = @{ Name = $info.Name; Size = $size; Time = $time; Sha256 = $null; ModId = $null; Sha1 = $null; Fabric = $null }
                $record.Entries[$info.Name] = $entry
                $record.Dirty = $true
            }
            if ($null -ne $entry[$Kind]) { $values[$path] = $entry[$Kind]; continue }
            $file = $info.FullName
        }
        Invoke-NIVRASplashEvents
        if ($OnRead) { & $OnRead ($index + 1) $Paths.Count }
        if ($Kind -eq 'Sha256') { $value = Get-Sha $file } else { $value = Get-JarModId $file }
        if ($null -ne $entry -and ($Kind -ne 'Sha256' -or $value -ne '')) { $entry[$Kind] = $value; $record.Dirty = $true }
        $values[$path] = $value
    }
    return $values
}

function Get-NIVRAKnownShas {
    param([string[]]$Paths, [scriptblock]$OnRead)
    return (Get-NIVRAKnownValues $Paths 'Sha256' $OnRead)
}

function Get-NIVRAKnownModIds {
    param([string[]]$Paths)
    return (Get-NIVRAKnownValues $Paths 'ModId')
}

# A digest known without reading the file: the one the download checked
# byte by byte as it wrote it.
function Save-NIVRADigest {
    param([string]$Path, [string]$Sha)
    $entry = Get-NIVRAHuellaEntry $Path
    if ($null -eq $entry -or $entry.Missing) { return }
    $entry.Sha256 = $Sha.ToLowerInvariant()
    $script:NIVRAHuellas.Dirty = $true
}

# How much the personal checks' own caches hold: when it changes they know
# something the record does not yet.
function Get-NIVRAPersonalCacheCounts {
    return ([string]$script:NIVRAPersonalModCache.Count + '|' + [string]$script:NIVRAPersonalSha1Cache.Count)
}

# Writes the record of the folder in use when it learnt something: every JAR
# of mods as it is now, with what is known of it.
function Save-NIVRAHuellas {
    $record = $script:NIVRAHuellas
    if ($null -eq $record -or $record.Data -ne $script:updaterData) { return }
    $counts = Get-NIVRAPersonalCacheCounts
    if (-not $record.Dirty -and $counts -eq $record.Seen) { return }
    try {
        $written = Get-NIVRAHuellasMoment
        $files = New-Object System.Collections.Generic.List[object]
        if ([System.IO.Directory]::Exists($record.Mods)) {
            # In name order, so that a record written twice of the same files
            # reads the same.
            $paths = [string[]][System.IO.Directory]::GetFiles($record.Mods, '*.jar')
            [Array]::Sort($paths, [System.StringComparer]::Ordinal)
            foreach ($path in $paths) {
                # Short names let '*.jar' match longer extensions on Windows.
                if (-not $path.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
                $item = Get-NIVRAHuellaItem $record ([System.IO.FileInfo]::new($path))
                if ($null -ne $item) { $files.Add($item) }
            }
        }
        # Not an operation of the apply it may follow: the apply neither waits
        # for it nor undoes itself when it fails.
        Write-NIVRADurableBytes $record.File (ConvertTo-NIVRAJsonBytes ([ordered]@{ format = 1; gameDir = $record.Folder; written = $written; files = $files.ToArray() }))
        $record.Dirty = $false
        $record.Seen = $counts
    }
    catch {
        # A record that cannot be written costs the next start its reads, nothing more.
    }
}

# A file's entry as the record keeps it; null when nothing is known of it.
function Get-NIVRAHuellaItem {
    param($Record, [System.IO.FileInfo]$Info)
    $size = $Info.Length
    $time = $Info.LastWriteTimeUtc.Ticks
    $entry = $null
    if (-not ($Record.Entries.TryGetValue($Info.Name, [ref]$entry) -and $entry.Size -eq $size -and $entry.Time -eq $time)) { $entry = @{} }
    $item = [ordered]@{ path = 'mods/' + $Info.Name; size = $size; time = $time }
    if ($null -ne $entry.Sha256) { $item.sha256 = $entry.Sha256 }
    if ($null -ne $entry.ModId) { $item.modId = $entry.ModId }
    $sha1 = Get-NIVRAPersonalCachedSha1 $Info.FullName $size $time
    if ($null -eq $sha1) { $sha1 = $entry.Sha1 }
    if ($null -ne $sha1) { $item.sha1 = $sha1 }
    $fabric = Get-NIVRAPersonalCachedMod $Info.FullName $size $time
    if ($null -eq $fabric) { $fabric = $entry.Fabric }
    if ($null -ne $fabric) {
        if ($fabric.Error) { $item.fabric = [ordered]@{ error = [string]$fabric.Error } }
        else {
            $json = [ordered]@{}
            foreach ($property in $fabric.Json.PSObject.Properties) {
                if ($script:NIVRAHuellasFabricMembers -contains $property.Name) { $json[$property.Name] = $property.Value }
            }
            $mods = @(foreach ($mod in $fabric.Mods) { [ordered]@{ Id = [string]$mod.Id; Version = [string]$mod.Version; Via = [string]$mod.Via; Depth = [int]$mod.Depth } })
            $item.fabric = [ordered]@{ json = $json; mods = $mods }
        }
    }
    if ($item.Count -eq 3) { return $null }
    return $item
}

# "Comprobar archivos": every JAR of the game folder's mods read again, as
# if nothing had been remembered, and the catalogue shown from that.
function Invoke-NIVRARecheckFiles {
    $folder = (Get-NIVRAGameDirField).Trim()
    $script:NIVRAPersonalModCache.Clear()
    $script:NIVRAPersonalSha1Cache.Clear()
    $script:NIVRAPersonalReviews = [pscustomobject]@{ Stamp = ''; Manifest = $null; Results = @{} }
    if (-not $folder) { throw 'Indica la carpeta de juego que usas con Minecraft.' }
    $record = Open-NIVRAHuellas $folder
    $record.Entries.Clear()
    $record.Dirty = $true
    $paths = [string[]]@()
    $mods = Get-NIVRAModsFolder $folder
    if ([System.IO.Directory]::Exists($mods)) {
        # Short names let '*.jar' match longer extensions on Windows.
        $paths = [string[]]@(foreach ($path in [System.IO.Directory]::GetFiles($mods, '*.jar')) { if ($path.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { $path } })
        [void](Get-NIVRAKnownShas $paths)
        [void](Get-NIVRAKnownModIds $paths)
    }
    $count = $paths.Count
    if ($null -ne $script:manifest) { Refresh-Grid } else { Save-NIVRAHuellas }
    Set-NIVRAStatusText ('Se comprobaron de nuevo ' + (Get-NIVRACountText $count 'archivo' 'archivos') + ' de la carpeta mods.')
}
