# ---------------------------------------------------------------------------
# The pack's files outside mods: configs, resource packs and shader packs
# ---------------------------------------------------------------------------

# Which of them are ours, a record per game folder beside its state:
# Archivos_<key>.json, one object whose members are paths as the manifest
# writes them ("config/sodium-options.json"), each with:
#   owner   "nivra": ours to replace or retire while it holds sha256, the
#           content we installed; "jugador": a config the player changed, or
#           had before the pack brought one, which stays theirs while the
#           pack carries it
#   sha256  for "nivra" only
# A member whose path breaks the pack's path rules is no record of ours: the
# record can never make the apply reach outside those folders.

function Get-NIVRAFileStatePath {
    param([string]$GameDir)
    return Join-Path $script:updaterData ('Archivos_' + (Get-NIVRAFolderKey $GameDir) + '.json')
}

function New-NIVRAPathMap { return New-Object System.Collections.Specialized.OrderedDictionary ([System.StringComparer]::OrdinalIgnoreCase) }

function New-NIVRAFileRecord {
    param([string]$Owner, [string]$Sha256)
    if ($Owner -eq 'jugador') { return [pscustomobject][ordered]@{ owner = 'jugador' } }
    return [pscustomobject][ordered]@{ owner = 'nivra'; sha256 = $Sha256.ToLowerInvariant() }
}

# The record as a map of path to entry. A damaged file is set aside and
# rebuilt from the record of the last apply, as the state is; without one
# it reads as none: what lies in those folders is then the player's, until
# an apply finds the pack's own content there.
function Read-NIVRAFileState {
    param([string]$GameDir)
    $map = New-NIVRAPathMap
    $path = Get-NIVRAFileStatePath $GameDir
    try { $read = Read-NIVRARecordFile $path }
    catch {
        $script:fileStateNotice = Set-NIVRAInvalidFileAside $path
        $read = $null
        try { $read = Restore-NIVRAFileStateFromRecord $GameDir } catch { }
        if ($null -eq $read) { return $map }
        $script:fileStateNotice += '. Se reconstruyo el registro de archivos del pack desde la ultima actualizacion.'
    }
    if ($null -eq $read) { return $map }
    foreach ($property in $read.PSObject.Properties) {
        $value = $property.Value
        if ($value -isnot [System.Management.Automation.PSCustomObject] -or (Get-NIVRAPackPathProblem $property.Name) -or $map.Contains($property.Name)) { continue }
        $owner = [string]$value.owner
        if ($owner -eq 'nivra' -and [string]$value.sha256 -match '^[a-fA-F0-9]{64}\z') { $map[$property.Name] = New-NIVRAFileRecord 'nivra' ([string]$value.sha256) }
        elseif ($owner -eq 'jugador') { $map[$property.Name] = New-NIVRAFileRecord 'jugador' }
    }
    return $map
}

# The record as the last apply wrote it, but for the files of ours that no
# longer hold what it installed; written, and returned as read. Null when
# no record of an apply has it.
function Restore-NIVRAFileStateFromRecord {
    param([string]$GameDir)
    $path = Get-NIVRAFileStatePath $GameDir
    $written = Get-NIVRALastApplyAfter $GameDir $path
    if ($null -eq $written) { return $null }
    $kept = [ordered]@{}
    foreach ($property in $written.PSObject.Properties) {
        if ((Get-NIVRAPackPathProblem $property.Name) -or $property.Value -isnot [System.Management.Automation.PSCustomObject]) { continue }
        if ([string]$property.Value.owner -eq 'nivra' -and -not (Test-NIVRADigest (Get-NIVRAPackFileTarget $GameDir $property.Name) ([string]$property.Value.sha256))) { continue }
        $kept[$property.Name] = $property.Value
    }
    Save-JsonObject $path $kept
    return (Read-NIVRARecordFile $path)
}

# A path of the pack under a folder, with this system's separators.
function Get-NIVRAPackFileTarget {
    param([string]$Root, [string]$Path)
    $full = $Root
    foreach ($segment in $Path.Split('/')) { $full = [System.IO.Path]::Combine($full, $segment) }
    return $full
}

function Get-NIVRAPackFileEntries {
    param($Manifest)
    if ($null -eq $Manifest) { return @() }
    return @($Manifest.files | Where-Object { $null -ne $_ })
}

# The files a player may choose, as catalogue rows show them.
function Get-NIVRAPackFileRowEntries {
    param($Manifest)
    return @(Get-NIVRAPackFileEntries $Manifest | Where-Object { [string]$_.kind -ne 'config' })
}

function Test-NIVRAOwnedContent {
    param($Record, [string]$Digest)
    return ($null -ne $Record -and [string]$Record.owner -eq 'nivra' -and $Digest -ne '' -and $Digest -eq [string]$Record.sha256)
}

# What an apply does with the pack's files in a game folder. Chosen maps a
# path to the player's tick for an optional resource or shader pack. Every
# file is hashed here: only content says what is ours. Returns
#   Fetches   what comes from the pack: Entry, Path, Target (in the game
#             folder) and Replaces (a file of ours is there now)
#   Retires   files of ours that leave: Path and Target
#   Kept      paths of configs that stay as the player has them
#   Configs   the pack's configs; KeptConfigs, how many of them are kept
#   State     the record after the apply
# A resource or shader pack in the way that is not ours, or one of ours that
# the player changed and that must leave, stops the apply before any move.
function Get-NIVRAPackFilePlan {
    param($Manifest, [string]$GameDir, $Chosen)
    $recorded = $script:fileState
    if ($null -eq $recorded) { $recorded = New-NIVRAPathMap }
    $fetches = New-Object System.Collections.Generic.List[object]
    $retires = New-Object System.Collections.Generic.List[object]
    $kept = New-Object System.Collections.Generic.List[string]
    $state = New-NIVRAPathMap
    $listed = New-NIVRAPathMap
    $configs = 0
    $keptConfigs = 0
    foreach ($entry in Get-NIVRAPackFileEntries $Manifest) {
        $path = [string]$entry.path
        $listed[$path] = $true
        $target = Get-NIVRAPackFileTarget $GameDir $path
        $record = $recorded[$path]
        $digest = Get-Sha $target
        $ours = Test-NIVRAOwnedContent $record $digest
        if ([string]$entry.kind -eq 'config') {
            $configs++
            # The player's edit, or a file they had: theirs from now on, while
            # the pack carries it. Deleting it brings the pack's back.
            $theirs = $digest -ne '' -and (($null -ne $record -and [string]$record.owner -eq 'jugador') -or (-not $ours -and $digest -ne [string]$entry.sha256))
            if ($theirs) {
                $kept.Add($path)
                $keptConfigs++
                $state[$path] = New-NIVRAFileRecord 'jugador'
                continue
            }
        }
        else {
            $wanted = [string]$entry.policy -eq 'required' -or ($null -ne $Chosen -and $Chosen.Contains($path) -and [bool]$Chosen[$path])
            if (-not $wanted) {
                if ($ours) { $retires.Add([pscustomobject]@{ Path = $path; Target = $target }) }
                elseif ($digest -ne '' -and $null -ne $record -and [string]$record.owner -eq 'nivra') { throw ('Archivo administrado cambiado manualmente, no se borrara: ' + $path) }
                continue
            }
            if ($digest -ne '' -and $digest -ne [string]$entry.sha256 -and -not $ours) {
                throw ('Archivo no administrado con el mismo nombre: ' + $target + '. Se requiere revision manual.')
            }
        }
        $state[$path] = New-NIVRAFileRecord 'nivra' ([string]$entry.sha256)
        if ($digest -ne '' -and $digest -eq [string]$entry.sha256) { continue }
        $fetches.Add([pscustomobject]@{ Entry = $entry; Path = $path; Target = $target; Replaces = ($digest -ne '') })
    }
    # Files of ours that the pack no longer carries.
    foreach ($path in @($recorded.Keys)) {
        if ($listed.Contains($path)) { continue }
        $record = $recorded[$path]
        if ([string]$record.owner -ne 'nivra') { continue }
        $target = Get-NIVRAPackFileTarget $GameDir $path
        $digest = Get-Sha $target
        if ($digest -eq '') { continue }
        if ($digest -eq [string]$record.sha256) { $retires.Add([pscustomobject]@{ Path = $path; Target = $target }); continue }
        # A config the player changed stays theirs, and no longer ours to record.
        if ($path.StartsWith('config/', [System.StringComparison]::Ordinal)) { $kept.Add($path); continue }
        throw ('Archivo administrado cambiado manualmente, no se borrara: ' + $path)
    }
    return [pscustomobject]@{ Fetches = $fetches.ToArray(); Retires = $retires.ToArray(); Kept = $kept.ToArray()
        Configs = $configs; KeptConfigs = $keptConfigs; State = $state }
}

function Get-NIVRAConfigSummaryText {
    param([int]$Count, [int]$Kept)
    $text = 'Configuracion del pack: ' + (Get-NIVRACountText $Count 'archivo' 'archivos')
    if ($Kept -gt 0) { $text += ' (' + (Get-NIVRACountText $Kept 'se mantiene tuyo' 'se mantienen tuyos') + ')' }
    return $text
}

# The preview's lines for the pack's files.
function Get-NIVRAPackFilePreviewLines {
    param($Plan)
    $lines = New-Object System.Collections.Generic.List[string]
    foreach ($fetch in $Plan.Fetches) {
        # A config is known by its path: two of one name may sit in two folders.
        $label = [string]$fetch.Entry.name
        if (-not $label -or [string]$fetch.Entry.kind -eq 'config') { $label = $fetch.Path }
        if ($fetch.Replaces) { $lines.Add('ACTUALIZAR: ' + $label) } else { $lines.Add('INSTALAR: ' + $label) }
    }
    foreach ($retire in $Plan.Retires) { $lines.Add('RETIRAR: ' + $retire.Path) }
    foreach ($path in $Plan.Kept) { $lines.Add('Se mantiene tu version de ' + $path) }
    return $lines.ToArray()
}

# The path of the pack that a full path names under one of the roots, with
# the index of that root; Index -1 when it names none. The pack's path rules
# hold for what follows the root, so no ".." or stream name leads out.
function Get-NIVRAPackFileArea {
    param([string]$Path, [object[]]$Roots, [System.StringComparison]$Comparison)
    $none = [pscustomobject]@{ Index = -1; Path = '' }
    if (-not (Test-NIVRAFullPath $Path)) { return $none }
    $full = Get-NIVRAFullFolder $Path
    if ($null -eq $full) { return $none }
    for ($index = 0; $index -lt $Roots.Count; $index++) {
        $root = [string]$Roots[$index]
        if (-not $root -or $full.Length -le $root.Length + 1 -or -not $full.StartsWith($root, $Comparison) -or '\/'.IndexOf($full[$root.Length]) -lt 0) { continue }
        $rest = $full.Substring($root.Length + 1).Replace('\', '/')
        if (-not (Get-NIVRAPackPathProblem $rest)) { return [pscustomobject]@{ Index = $index; Path = $rest } }
    }
    return $none
}

# The kind of a catalogue row: "mod", "resourcepack" or "shaderpack".
function Get-NIVRARowKind {
    param($Row)
    if ($Row.PSObject.Properties['Kind'] -and $Row.Kind) { return [string]$Row.Kind }
    return 'mod'
}

# A resource or shader pack as a catalogue row reads an entry: its path is
# its id, since no mod id has a slash.
function ConvertTo-NIVRAPackFileRowEntry {
    param($Entry)
    $path = [string]$Entry.path
    $name = [string]$Entry.name
    if ([string]::IsNullOrWhiteSpace($name)) { $name = $path.Substring($path.LastIndexOf('/') + 1) }
    return [pscustomobject]@{ id = $path; name = $name; description = [string]$Entry.description; url = [string]$Entry.url; version = ''
        policy = [string]$Entry.policy; sha256 = [string]$Entry.sha256; path = $path; kind = [string]$Entry.kind; requires = @() }
}

# The catalogue rows of the pack's resource and shader packs in a game
# folder ('' for none chosen yet): ticked when required, else as the player
# chose, else when they are in place.
function Get-NIVRAPackFileRows {
    param([string]$GameDir)
    $entries = @(Get-NIVRAPackFileRowEntries $script:manifest)
    if ($entries.Count -eq 0) { return @() }
    $targets = @{}
    if ($GameDir) { foreach ($entry in $entries) { $targets[[string]$entry.path] = Get-NIVRAPackFileTarget $GameDir ([string]$entry.path) } }
    $digests = @{}
    if ($GameDir) { $digests = Get-NIVRAKnownShas ([string[]]@($targets.Values)) }
    $rows = New-Object System.Collections.Generic.List[object]
    foreach ($entry in $entries) {
        $path = [string]$entry.path
        $actual = ''
        if ($GameDir) { $actual = [string]$digests[$targets[$path]] }
        $inPlace = ($actual -ne '' -and $actual -eq [string]$entry.sha256)
        $use = $true
        if ([string]$entry.policy -ne 'required') {
            if ($script:choices.Contains($path)) { $use = [bool]$script:choices[$path] } else { $use = $inPlace }
        }
        $status = 'Sin instalar'
        if ($inPlace) { $status = 'Al día' } elseif ($actual -ne '') { $status = 'Otra versión' }
        $rows.Add([pscustomobject]@{ Entry = (ConvertTo-NIVRAPackFileRowEntry $entry); Use = $use; Status = $status; Visible = $true; Kind = [string]$entry.kind })
    }
    return $rows.ToArray()
}

# The change preview of the mods with the pack's other files added in.
function Add-NIVRAPackFilePreview {
    param($Preview, $Plan)
    $lines = @($Preview.Lines) + @(Get-NIVRAPackFilePreviewLines $Plan)
    return [pscustomobject]@{ Lines = $lines; Downloads = $Preview.Downloads + $Plan.Fetches.Count; Removes = $Preview.Removes + $Plan.Retires.Count
        Configs = $Plan.Configs; KeptConfigs = $Plan.KeptConfigs }
}
