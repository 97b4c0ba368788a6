# ---------------------------------------------------------------------------
# The journal of an apply: recovery after a kill or a power cut, clean-up of
# leftovers at start-up, and the undo of the last apply
# ---------------------------------------------------------------------------

# Journal, one file per game folder while an apply or an undo is under way:
# Diario_<key>.json. Once an apply is done it becomes the record of the last
# apply, Ultima_<key>.json, which the undo reads. Both hold one object:
#   format   1
#   kind     "apply" or "undo"
#   time     yyyyMMdd_HHmmss of the operation
#   gameDir  the game folder
#   stage    the stage folder beside mods (empty for an undo)
#   backup   the backup folder that receives the files leaving mods
#   undoes   for an undo: the backup folder of the apply it undoes
#   step     "retiring" (the first write, before anything in mods moves),
#            "installing", "recording", "done"; "reverting" while a failed
#            operation puts things back
#   moves    in the order they run: kind ("move", or "copy" when the source
#            stays), from, to, sha256 (the content that travels)
#   records  path, before and after: the whole bytes of the state and the
#            settings files, base64, null for no file
#   temporaries  every temporary file the operation may leave
# Recovery trusts only content: a file is moved or deleted only where it has
# the digest the journal names. And it touches only what an apply or an undo
# can have written (Get-NIVRAJournalFault): a journal or a record that names
# anything else is set aside whole.

function Get-NIVRAJournalPath { param([string]$GameDir) return Join-Path $script:updaterData ('Diario_' + (Get-NIVRAFolderKey $GameDir) + '.json') }
function Get-NIVRALastApplyPath { param([string]$GameDir) return Join-Path $script:updaterData ('Ultima_' + (Get-NIVRAFolderKey $GameDir) + '.json') }

# Where an apply stages its downloads: a hidden folder of ours in the game
# folder, on the volume of mods, so that every file enters mods by one
# rename. The download step writes only here.
function Get-NIVRAStageFolder {
    param([string]$GameDir, [string]$Time)
    return [System.IO.Path]::Combine($GameDir, '.NIVRA-Stage_' + $Time)
}

function New-NIVRAStageFolder {
    param([string]$Path)
    Step-NIVRAFileOperation
    $folder = [System.IO.Directory]::CreateDirectory($Path)
    if (Test-NIVRAWindowsHost) { $folder.Attributes = $folder.Attributes -bor [System.IO.FileAttributes]::Hidden }
}

# The mount point or drive that holds a path: the longest drive root that
# starts it.
function Get-NIVRAVolumeRoot {
    param([string]$Path)
    $full = [System.IO.Path]::GetFullPath($Path)
    $comparison = [System.StringComparison]::Ordinal
    if (Test-NIVRAWindowsHost) { $comparison = [System.StringComparison]::OrdinalIgnoreCase }
    $best = [System.IO.Path]::GetPathRoot($full)
    try {
        foreach ($drive in [System.IO.DriveInfo]::GetDrives()) {
            $root = $drive.Name
            $bare = $root.TrimEnd('\', '/')
            $inside = $full.Equals($bare, $comparison) -or ($full.StartsWith($bare, $comparison) -and $full.Length -gt $bare.Length -and
                ($root.EndsWith('\') -or $root.EndsWith('/') -or '\/'.IndexOf($full[$bare.Length]) -ge 0))
            if ($inside -and $root.Length -gt $best.Length) { $best = $root }
        }
    }
    catch {
        # Without the list of drives the path's own root decides.
    }
    return $best
}

# Copies a file whole and flushed to a part file beside the destination, then
# renames it there: a kill leaves a part file of ours, never half a JAR
# under the destination's name.
function Copy-NIVRAFileDurably {
    param([string]$Source, [string]$Destination)
    $part = $Destination + '.nivra-part'
    Step-NIVRAFileOperation
    $reader = [System.IO.File]::OpenRead($Source)
    try {
        $writer = New-Object System.IO.FileStream($part, [System.IO.FileMode]::Create, [System.IO.FileAccess]::Write, [System.IO.FileShare]::None)
        try {
            $reader.CopyTo($writer)
            $writer.Flush($true)
        }
        finally {
            $writer.Dispose()
        }
    }
    finally {
        $reader.Dispose()
    }
    Step-NIVRAFileOperation
    [System.IO.File]::Move($part, $Destination)
}

function Remove-NIVRAFileStep {
    param([string]$Path)
    if (-not [System.IO.File]::Exists($Path)) { return }
    Step-NIVRAFileOperation
    [System.IO.File]::Delete($Path)
}

function Remove-NIVRAFolderStep {
    param([string]$Path)
    if (-not $Path -or -not [System.IO.Directory]::Exists($Path)) { return }
    Step-NIVRAFileOperation
    [System.IO.Directory]::Delete($Path, $true)
}

function ConvertTo-NIVRABase64 { param($Bytes) if ($null -eq $Bytes) { return $null } return [Convert]::ToBase64String([byte[]]$Bytes) }
function ConvertFrom-NIVRABase64 { param($Text) if ($null -eq $Text) { return $null } return ,[Convert]::FromBase64String([string]$Text) }

function Get-NIVRAFileBytes {
    param([string]$Path)
    if ([System.IO.File]::Exists($Path)) { return ,[System.IO.File]::ReadAllBytes($Path) }
    return $null
}

function Save-NIVRAJournal {
    param($Journal, [string]$Step)
    $Journal.step = $Step
    Save-JsonObject (Get-NIVRAJournalPath $Journal.gameDir) $Journal
}

# A journal in memory: moves and records as the file will hold them.
function New-NIVRAJournal {
    param([string]$Kind, [string]$Time, [string]$GameDir, [string]$Stage, [string]$Backup, [object[]]$Moves, [object[]]$Records, [string]$Undoes = '')
    # The temporary files of the durable writes have names of their own to
    # each write; the clean-up at the next start takes what a kill left.
    $temporaries = New-Object System.Collections.Generic.List[string]
    foreach ($move in $Moves) { $temporaries.Add([string]$move.to + '.nivra-part') }
    return [pscustomobject][ordered]@{
        format = 1; kind = $Kind; time = $Time; gameDir = $GameDir; stage = $Stage; backup = $Backup; undoes = $Undoes; step = 'prepared'
        moves = @($Moves); records = @($Records); temporaries = $temporaries.ToArray()
    }
}

function New-NIVRAJournalRecord {
    param([string]$Path, $After)
    return [pscustomobject][ordered]@{ path = $Path; before = (ConvertTo-NIVRABase64 (Get-NIVRAFileBytes $Path)); after = (ConvertTo-NIVRABase64 $After) }
}

# One file of the journal's moves, forwards.
function Invoke-NIVRAJournalMove {
    param($Move)
    [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName([string]$Move.to))
    if ([string]$Move.kind -eq 'copy') {
        if ([System.IO.File]::Exists([string]$Move.to)) { throw ('Ya existe un archivo en ' + [string]$Move.to) }
        Copy-NIVRAFileDurably ([string]$Move.from) ([string]$Move.to)
    }
    else {
        Move-NIVRAFile ([string]$Move.from) ([string]$Move.to)
    }
}

# Writes the state and settings records of a journal: their after bytes, or
# no file.
function Write-NIVRAJournalRecords {
    param($Journal, [string]$Which)
    foreach ($record in $Journal.records) {
        $bytes = ConvertFrom-NIVRABase64 $record.$Which
        $path = [string]$record.path
        if ($null -eq $bytes) { Remove-NIVRAFileStep $path; continue }
        $current = Get-NIVRAFileBytes $path
        if ($null -ne $current -and [Convert]::ToBase64String($current) -eq [Convert]::ToBase64String($bytes)) { continue }
        Write-NIVRADurableBytes $path $bytes
    }
}

# Puts back what an unfinished journal changed; returns the problems, empty
# when everything is as it was before. Runs again safely after a kill of
# its own: every step looks at the files first.
function Undo-NIVRAJournal {
    param($Journal)
    $problems = New-Object System.Collections.Generic.List[string]
    $knownPlaces = New-Object 'System.Collections.Generic.Dictionary[string,int]' ([System.StringComparer]::Ordinal)
    foreach ($temporary in @($Journal.temporaries)) {
        try { Remove-NIVRAFileStep ([string]$temporary) } catch { $problems.Add('No se pudo quitar ' + $temporary + ': ' + (Get-NIVRAErrorText $_)) }
    }
    $moves = @($Journal.moves)
    for ($index = $moves.Count - 1; $index -ge 0; $index--) {
        $move = $moves[$index]
        $from = [string]$move.from
        $to = [string]$move.to
        try {
            Remove-NIVRAFileStep ($from + '.nivra-part')
            if (Test-NIVRADigest $from ([string]$move.sha256)) {
                # A copy, or a move killed between its copy and its delete.
                if (Test-NIVRADigest $to ([string]$move.sha256)) { Remove-NIVRAFileStep $to }
            }
            elseif ((Test-NIVRADigest $to ([string]$move.sha256)) -and -not [System.IO.File]::Exists($from)) {
                [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($from))
                Move-NIVRAFile $to $from
            }
        }
        catch {
            $problems.Add('No se pudo restaurar ' + $from + ': ' + (Get-NIVRAErrorText $_))
        }
    }
    try { Write-NIVRAJournalRecords $Journal 'before' }
    catch { $problems.Add('No se pudo restaurar el registro de NIVRA: ' + (Get-NIVRAErrorText $_)) }
    return $problems
}

# Ends a journal that reached "done": an apply becomes the record of the last
# apply, an undo takes that record away. Path: the journal's file, when it
# was read from one.
function Complete-NIVRAJournal {
    param($Journal, [string]$Path)
    $path = $Path
    if (-not $path) { $path = Get-NIVRAJournalPath $Journal.gameDir }
    $last = Get-NIVRALastApplyPath $Journal.gameDir
    Remove-NIVRAFolderStep ([string]$Journal.stage)
    if ([string]$Journal.kind -eq 'apply') {
        Step-NIVRAFileOperation
        if ([System.IO.File]::Exists($last)) { [System.IO.File]::Replace($path, $last, [NullString]::Value) }
        else { [System.IO.File]::Move($path, $last) }
        return
    }
    Remove-NIVRAFileStep $last
    Remove-NIVRAFileStep $path
}

# Rolls back an unfinished journal, or ends a finished one. Returns the
# problems that keep it in place.
function Resolve-NIVRAJournal {
    param($Journal, [string]$Path)
    if (-not $Path) { $Path = Get-NIVRAJournalPath $Journal.gameDir }
    if ([string]$Journal.step -eq 'done') {
        Complete-NIVRAJournal $Journal $Path
        return @()
    }
    # A game folder on a drive that is not there now (a removed disk) would
    # read as files gone; it waits for the drive instead.
    if (-not [System.IO.Directory]::Exists([string]$Journal.gameDir)) { return @('La carpeta del juego no esta disponible: ' + [string]$Journal.gameDir) }
    $problems = @(Undo-NIVRAJournal $Journal)
    if ($problems.Count -gt 0) { return $problems }
    Remove-NIVRAFolderStep ([string]$Journal.stage)
    Remove-NIVRAFileStep $Path
    return @()
}

# The folders of a game folder that an apply writes into.
$script:NIVRAContentFolders = @('mods')

# What an apply or an undo can have written, and nothing else: its stage
# beside the game, named by its time; its backup; the content folders of its
# game folder; the state and settings files; temporary files of ours there
# and in the data folder. A journal, or a record of the last apply, that
# names any other path was not written by us. Returns the first such path
# with what it should have been, empty when there is none.
function Get-NIVRAJournalFault {
    param($Journal)
    $game = [string]$Journal.gameDir
    if (-not (Test-NIVRAFullPath $game)) { return ('carpeta del juego que no es una ruta completa: ' + $game) }
    $time = [string]$Journal.time
    if ($time -notmatch '^[0-9]{8}_[0-9]{6}\z') { return ('hora no valida: ' + $time) }
    $backups = Join-Path $script:updaterData 'Backups'
    $undo = ([string]$Journal.kind -eq 'undo')
    $backup = [System.IO.Path]::Combine($backups, $time)
    if ($undo) { $backup += '_deshacer' }
    if (-not (Test-NIVRASamePath ([string]$Journal.backup) $backup)) { return ('backup fuera de ' + $backup + ': ' + [string]$Journal.backup) }
    $stage = [string]$Journal.stage
    if ($stage -and -not (Test-NIVRASamePath $stage (Get-NIVRAStageFolder $game $time))) { return ('stage fuera de la carpeta del juego: ' + $stage) }
    $content = @($script:NIVRAContentFolders | ForEach-Object { [System.IO.Path]::Combine($game, $_) })
    $areas = @($backup) + $content
    if ($stage) { $areas += $stage }
    $undoes = [string]$Journal.undoes
    if ($undoes) {
        # An undo brings files back from the backup of the apply it undoes.
        if (-not $undo -or -not (Test-NIVRASamePath $undoes ([System.IO.Path]::Combine($backups, [System.IO.Path]::GetFileName($undoes)))) -or
            [System.IO.Path]::GetFileName($undoes) -notmatch '^[0-9]{8}_[0-9]{6}\z') { return ('backup deshecho no valido: ' + $undoes) }
        $areas += $undoes
    }
    # Every move takes one file straight from one of these folders into
    # another, into mods or out of it; none into a folder inside them. The
    # folders are resolved once: the journal of a large pack names thousands
    # of moves, and the record of the last apply is read at every start.
    $roots = @(foreach ($area in $areas) { if ($area -and (Test-NIVRAFullPath $area)) { Get-NIVRAFullFolder $area } else { $null } })
    $comparison = Get-NIVRAPathComparison
    $mods = @($content | ForEach-Object { [array]::IndexOf($areas, $_) })
    $known = New-Object 'System.Collections.Generic.Dictionary[string,int]' ([System.StringComparer]::Ordinal)
    # The pack's other files move between the game folder and the stage or a
    # backup, keeping their path below each.
    $fileRoots = @(foreach ($area in (@($game) + @($areas | Where-Object { $content -notcontains $_ }))) {
            if ($area -and (Test-NIVRAFullPath $area)) { Get-NIVRAFullFolder $area } else { $null }
        })
    # Where a path lies, as Get-NIVRAKnownDirectArea tells it, is written out
    # in the loops below for a name in a folder already resolved: a call per
    # path would cost a large pack's record a quarter of a second per start.
    $separators = [char[]]@('\', '/')
    $plain = [regex]'^[^:*?"<>|\x00-\x1f]+\z'
    foreach ($move in @($Journal.moves)) {
        $where = @(-2, -2)
        $ends = @([string]$move.from, [string]$move.to)
        foreach ($index in 0, 1) {
            $end = $ends[$index]
            $cut = $end.LastIndexOfAny($separators)
            $found = -2
            if ($cut -gt 0 -and $plain.IsMatch($end.Substring($cut + 1)) -and -not $end.EndsWith('.') -and $known.TryGetValue($end.Substring(0, $cut), [ref]$found)) { $where[$index] = $found }
            else { $where[$index] = Get-NIVRAKnownDirectArea $end $roots $comparison $known }
        }
        if ($where -contains -1) {
            $ends = @(foreach ($end in @([string]$move.from, [string]$move.to)) { Get-NIVRAPackFileArea $end $fileRoots $comparison })
            foreach ($index in 0, 1) {
                if ($ends[$index].Index -lt 0) { return ('movimiento fuera de mods, el stage y el backup: ' + @([string]$move.from, [string]$move.to)[$index]) }
            }
            if (-not [string]::Equals($ends[0].Path, $ends[1].Path, [System.StringComparison]::OrdinalIgnoreCase) -or (($ends[0].Index -eq 0) -eq ($ends[1].Index -eq 0))) {
                return ('movimiento que no entra en la carpeta del juego ni sale de ella: ' + [string]$move.from + ' -> ' + [string]$move.to)
            }
            continue
        }
        if ($where[0] -eq $where[1] -or -not (($mods -contains $where[0]) -or ($mods -contains $where[1]))) {
            return ('movimiento que no entra en mods ni sale de mods: ' + [string]$move.from + ' -> ' + [string]$move.to)
        }
    }
    $places = @(foreach ($place in (@($backup, $stage) + $content + @($script:updaterData))) {
            if ($place -and (Test-NIVRAFullPath $place)) { Get-NIVRAFullFolder $place } else { $null }
        })
    $knownPlaces = New-Object 'System.Collections.Generic.Dictionary[string,int]' ([System.StringComparer]::Ordinal)
    foreach ($temporary in @($Journal.temporaries)) {
        $text = [string]$temporary
        $ours = $false
        if ($text -match '\.(nivra-part|parcial|json\.tmp)\z') {
            $cut = $text.LastIndexOfAny($separators)
            $found = -2
            if (-not ($cut -gt 0 -and $plain.IsMatch($text.Substring($cut + 1)) -and $knownPlaces.TryGetValue($text.Substring(0, $cut), [ref]$found))) {
                $found = Get-NIVRAKnownDirectArea $text $places $comparison $knownPlaces
            }
            $ours = $found -ge 0
        }
        if (-not $ours -and $text.EndsWith('.nivra-part', [System.StringComparison]::Ordinal)) {
            $ours = (Get-NIVRAPackFileArea $text.Substring(0, $text.Length - 11) $fileRoots $comparison).Index -ge 0
        }
        if (-not $ours) { return ('archivo temporal que no es de NIVRA: ' + $text) }
    }
    $records = @((Get-PerProfileStatePath $game), (Join-Path $script:updaterData 'Configuracion.json'), (Get-NIVRAFileStatePath $game))
    foreach ($record in @($Journal.records)) {
        $path = [string]$record.path
        if (@($records | Where-Object { Test-NIVRASamePath $path $_ }).Count -eq 0) { return ('registro que no es el estado ni los ajustes: ' + $path) }
    }
    return ''
}

# The index of the folder among Roots (resolved full folders) that holds the
# full path directly, as Test-NIVRAPathInside -Directly tells it; -1 when
# none does.
function Get-NIVRADirectArea {
    param([string]$Path, [object[]]$Roots, [System.StringComparison]$Comparison)
    # Test-NIVRAFullPath and Get-NIVRAFullFolder in one conversion.
    $full = ConvertTo-NIVRAWindowsFullPath $Path
    if ($null -ne $full) {
        $full = $full.TrimEnd('\')
    }
    else {
        if (-not $Path.StartsWith('/') -or (Test-NIVRAWindowsHost)) { return -1 }
        $full = Get-NIVRAFullFolder $Path
        if ($null -eq $full) { return -1 }
    }
    $cut = $full.LastIndexOfAny([char[]]@('\', '/'))
    if ($cut -lt 0 -or $full.Substring($cut + 1) -notmatch '^[^:*?"<>|\x00-\x1f]+\z') { return -1 }
    $parent = $full.Substring(0, $cut)
    for ($index = 0; $index -lt $Roots.Count; $index++) {
        if ($null -ne $Roots[$index] -and [string]::Equals($parent, [string]$Roots[$index], $Comparison)) { return $index }
    }
    return -1
}

# Get-NIVRADirectArea for the many paths of one journal: a path whose last
# name is a plain file name lies where its folder's text lies, so each folder
# text is resolved once (Known holds those answers).
function Get-NIVRAKnownDirectArea {
    param([string]$Path, [object[]]$Roots, [System.StringComparison]$Comparison, $Known)
    $cut = $Path.LastIndexOfAny([char[]]@('\', '/'))
    $name = $Path.Substring($cut + 1)
    if ($cut -lt 0 -or $name -eq '' -or $name -eq '.' -or $name -eq '..') { return (Get-NIVRADirectArea $Path $Roots $Comparison) }
    if ($name -notmatch '^[^:*?"<>|\x00-\x1f]+\z') { return -1 }
    $folder = $Path.Substring(0, $cut)
    $index = -1
    if ($Known.TryGetValue($folder, [ref]$index)) { return $index }
    $index = Get-NIVRADirectArea $Path $Roots $Comparison
    $Known[$folder] = $index
    return $index
}

function Get-NIVRAPathComparison {
    if (Test-NIVRAWindowsHost) { return [System.StringComparison]::OrdinalIgnoreCase }
    return [System.StringComparison]::Ordinal
}

# Two full paths of one place, once "." and ".." are resolved.
function Test-NIVRASamePath {
    param([string]$Path, [string]$Other)
    if (-not (Test-NIVRAFullPath $Path) -or -not (Test-NIVRAFullPath $Other)) { return $false }
    $full = Get-NIVRAFullFolder $Path
    return ($null -ne $full -and [string]::Equals($full, (Get-NIVRAFullFolder $Other), (Get-NIVRAPathComparison)))
}

# A full path inside one of the folders, at any depth (Directly: in the
# folder itself), once "." and ".." are resolved, so that no ".." leads out;
# and no name in it that Windows reads as a stream or a pattern.
function Test-NIVRAPathInside {
    param([string]$Path, [string[]]$Folders, [switch]$Directly)
    if (-not (Test-NIVRAFullPath $Path)) { return $false }
    $full = Get-NIVRAFullFolder $Path
    if ($null -eq $full) { return $false }
    foreach ($folder in $Folders) {
        if (-not $folder -or -not (Test-NIVRAFullPath $folder)) { continue }
        $root = Get-NIVRAFullFolder $folder
        if ($null -eq $root -or $full.Length -le $root.Length + 1 -or -not $full.StartsWith($root, (Get-NIVRAPathComparison)) -or
            '\/'.IndexOf($full[$root.Length]) -lt 0) { continue }
        $rest = $full.Substring($root.Length + 1)
        if ($rest -match '^[^:*?"<>|\x00-\x1f]+\z' -and -not ($Directly -and $rest.IndexOfAny([char[]]@('\', '/')) -ge 0)) { return $true }
    }
    return $false
}

# A journal or a record of the last apply as read from its file; one that
# names a path an operation of ours cannot have written fails like a
# damaged file, and the fault goes to the diagnostic log.
# The record of the last apply names every file of the pack and is read
# several times at every start, so the last text found sound is remembered
# with the data folder it was judged in: the same text there is as sound.
function Read-NIVRAJournalFile {
    param([string]$Path)
    if (-not (Test-Path -LiteralPath $Path)) { return $null }
    $text = [System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8)
    $journal = ConvertFrom-NIVRARecordText $text $Path
    $judged = $script:NIVRASoundJournal
    if ($null -ne $judged -and [string]::Equals($judged.Data, [string]$script:updaterData, [System.StringComparison]::Ordinal) -and
        [string]::Equals($judged.Text, $text, [System.StringComparison]::Ordinal)) { return $journal }
    $fault = Get-NIVRAJournalFault $journal
    if ($fault) {
        Write-NIVRAInstallDiagnostic ('Diario no valido, no se aplica: ' + [System.IO.Path]::GetFileName($Path) + ': ' + $fault)
        throw ('Diario no valido: ' + $fault)
    }
    $script:NIVRASoundJournal = @{ Data = [string]$script:updaterData; Text = $text }
    return $journal
}

function Get-NIVRADataFiles {
    param([string]$Pattern)
    if (-not [System.IO.Directory]::Exists($script:updaterData)) { return @() }
    $files = [string[]][System.IO.Directory]::GetFiles($script:updaterData, $Pattern)
    [Array]::Sort($files, [System.StringComparer]::Ordinal)
    return @($files | Where-Object { [System.IO.Path]::GetFileName($_) -match '^(Diario|Ultima)_[0-9A-F]{24}\.json\z' })
}

# Every journal left by a killed apply or undo, dealt with before the window
# opens. Returns the notice for the status line; a journal that cannot be
# resolved stays for the next start, and the apply stays disabled.
function Invoke-NIVRAJournalRecovery {
    $notices = New-Object System.Collections.Generic.List[string]
    $blocked = New-Object System.Collections.Generic.List[string]
    foreach ($path in Get-NIVRADataFiles 'Diario_*.json') {
        try { $journal = Read-NIVRAJournalFile $path }
        catch {
            $notices.Add((Set-NIVRAInvalidFileAside $path) + '. Revisa la carpeta mods antes de actualizar.')
            continue
        }
        $finished = ([string]$journal.step -eq 'done')
        try { $problems = @(Resolve-NIVRAJournal $journal $path) }
        catch { $problems = @(Get-NIVRAErrorText $_) }
        if ($problems.Count -gt 0) {
            Write-NIVRAInstallDiagnostic ('Recuperacion incompleta de ' + [string]$journal.gameDir + ': ' + ($problems -join '; '))
            $blocked.Add([string]$problems[0])
            continue
        }
        if ($finished) { continue }
        Write-NIVRAInstallDiagnostic ('Recuperacion: se revirtio la operacion interrumpida de ' + $journal.time + ' en ' + [string]$journal.gameDir)
        if ([string]$journal.kind -eq 'undo') { $notices.Add('La ultima operacion de deshacer se interrumpio; se dejo el pack como estaba.') }
        else { $notices.Add('La ultima actualizacion se interrumpio; se restauro el pack anterior.') }
    }
    # A damaged record of the last apply only takes the undo away.
    foreach ($path in Get-NIVRADataFiles 'Ultima_*.json') {
        try { [void](Read-NIVRAJournalFile $path) } catch { $notices.Add((Set-NIVRAInvalidFileAside $path) + '. No se podra deshacer la ultima actualizacion.') }
    }
    if ($blocked.Count -gt 0) {
        $notices.Add('La ultima actualizacion se interrumpio y no se pudo revertir: ' + $blocked[0] +
            '. Se reintentara al iniciar NIVRA; hasta entonces no se aplican cambios.')
    }
    return ($notices.ToArray() -join ' ')
}

# A journal that the start-up could not resolve keeps its folder's apply
# disabled; other folders are not held up by it.
function Test-NIVRAJournalPending {
    param([string]$GameDir)
    if (-not $GameDir) { return $false }
    return [System.IO.File]::Exists((Get-NIVRAJournalPath $GameDir))
}

# Before an apply or an undo of a folder: a journal still there is tried
# again, and what blocks it ends the operation.
function Assert-NIVRANoPendingJournal {
    param([string]$GameDir)
    $path = Get-NIVRAJournalPath $GameDir
    if (-not [System.IO.File]::Exists($path)) { return }
    try { $journal = Read-NIVRAJournalFile $path }
    catch { throw ((Set-NIVRAInvalidFileAside $path) + '. Revisa la carpeta mods antes de actualizar.') }
    $problems = @(Resolve-NIVRAJournal $journal $path)
    if ($problems.Count -gt 0) {
        throw ('La ultima actualizacion se interrumpio y no se pudo revertir: ' + $problems[0] + '. Cierra lo que use esos archivos y vuelve a intentar.')
    }
    # The state file may be the one from before that journal now.
    $script:loadedStateDir = ''
}

# The game folders the data folder knows: the configured one and those of
# the journals and last-apply records.
function Get-NIVRAKnownGameDirs {
    param([string]$Configured)
    $folders = New-Object System.Collections.Generic.List[string]
    if ($Configured) { $folders.Add($Configured) }
    foreach ($path in Get-NIVRADataFiles '*_*.json') {
        try { $folder = [string](Read-NIVRARecordFile $path).gameDir } catch { continue }
        if ($folder -and -not (Test-NIVRAPathListed $folders $folder)) { $folders.Add($folder) }
    }
    return $folders.ToArray()
}

# A staged file that arrived whole: the download engine writes ".parcial"
# and renames only what matched its digest.
function Test-NIVRAStagedFileComplete {
    param([string]$Path)
    $name = [System.IO.Path]::GetFileName($Path)
    return -not ($name.EndsWith('.parcial', [System.StringComparison]::OrdinalIgnoreCase) -or
        $name.EndsWith('.nivra-part', [System.StringComparison]::OrdinalIgnoreCase) -or
        $name.EndsWith('.tmp', [System.StringComparison]::OrdinalIgnoreCase))
}

# An apply killed during its downloads has moved nothing and has no journal
# yet, but its stage beside the game holds files that arrived and matched
# their digests: the newest such stage of each game folder stays for the
# next apply to reuse, which then removes it.
function Get-NIVRAResumableStages {
    param([string[]]$Folders, $Named)
    $newest = @{}
    foreach ($folder in $Folders) {
        $leaf = [System.IO.Path]::GetFileName($folder.TrimEnd('\', '/'))
        if (-not $leaf.StartsWith('.NIVRA-Stage_', [System.StringComparison]::Ordinal)) { continue }
        if (Test-NIVRAPathListed $Named $folder) { continue }
        # The pack's other files lie deeper, under their own paths.
        $complete = @([System.IO.Directory]::GetFiles($folder, '*', [System.IO.SearchOption]::AllDirectories) | Where-Object { Test-NIVRAStagedFileComplete $_ })
        if ($complete.Count -eq 0) { continue }
        $game = [System.IO.Path]::GetDirectoryName($folder.TrimEnd('\', '/'))
        $key = $game.ToUpperInvariant()
        if (-not $newest.ContainsKey($key) -or [string]::CompareOrdinal($leaf, [System.IO.Path]::GetFileName($newest[$key])) -gt 0) { $newest[$key] = $folder }
    }
    return @($newest.Values)
}

# Earlier stages beside the game, once an apply that could reuse their files
# has run its downloads: nothing else will read them.
function Remove-NIVRAEarlierStages {
    param([string]$Stage)
    $parent = [System.IO.Path]::GetDirectoryName($Stage.TrimEnd('\', '/'))
    if (-not $parent -or -not [System.IO.Directory]::Exists($parent)) { return }
    foreach ($folder in [System.IO.Directory]::GetDirectories($parent, '.NIVRA-Stage_*')) {
        if ([string]::Equals($folder.TrimEnd('\', '/'), $Stage.TrimEnd('\', '/'), [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        try { [System.IO.Directory]::Delete($folder, $true) } catch { }
    }
}

# Written since this process took its lock, give or take the two-second steps
# in which FAT keeps write times: then it is no leftover but the file of a
# live process (a release older than the lock), and it stays. A folder counts
# with its files.
function Test-NIVRAYoungLeftover {
    param([string]$Path)
    $since = $script:NIVRALockTakenUtc
    if ($null -eq $since) { $since = [DateTime]::UtcNow }
    try {
        $times = New-Object System.Collections.Generic.List[DateTime]
        if ([System.IO.Directory]::Exists($Path)) {
            $times.Add([System.IO.Directory]::GetLastWriteTimeUtc($Path))
            foreach ($file in [System.IO.Directory]::GetFiles($Path)) { $times.Add([System.IO.File]::GetLastWriteTimeUtc($file)) }
        }
        else { $times.Add([System.IO.File]::GetLastWriteTimeUtc($Path)) }
        foreach ($time in $times) { if ($time -gt $since.AddSeconds(-2)) { return $true } }
        return $false
    }
    catch {
        return $true
    }
}

# Leftovers of ours that no journal names: stage folders, part files and
# temporary files, but for the files an interrupted download can give to
# the next apply, and for what a live process may still be writing. Removal
# errors are ignored; the next start tries again.
function Clear-NIVRALeftovers {
    param([string[]]$GameDirs)
    $named = New-Object System.Collections.Generic.List[string]
    foreach ($path in Get-NIVRADataFiles 'Diario_*.json') {
        try { $journal = Read-NIVRARecordFile $path } catch { continue }
        if ($journal.stage) { $named.Add([string]$journal.stage) }
        foreach ($temporary in @($journal.temporaries)) { $named.Add([string]$temporary) }
    }
    $candidates = New-Object System.Collections.Generic.List[string]
    $folders = New-Object System.Collections.Generic.List[string]
    if ([System.IO.Directory]::Exists($script:updaterData)) {
        foreach ($folder in [System.IO.Directory]::GetDirectories($script:updaterData, 'Stage_*')) { $folders.Add($folder) }
        # Durable writes and downloaded manifests: a random part before ".tmp".
        foreach ($file in [System.IO.Directory]::GetFiles($script:updaterData, '*.tmp')) {
            if ([System.IO.Path]::GetFileName($file) -match '(\.json|\.[0-9a-f]{32})\.tmp\z') { $candidates.Add($file) }
        }
        $backups = Join-Path $script:updaterData 'Backups'
        if ([System.IO.Directory]::Exists($backups)) {
            foreach ($file in [System.IO.Directory]::GetFiles($backups, '*.nivra-part', [System.IO.SearchOption]::AllDirectories)) { $candidates.Add($file) }
        }
    }
    foreach ($game in $GameDirs) {
        if (-not $game -or -not [System.IO.Directory]::Exists($game)) { continue }
        foreach ($folder in [System.IO.Directory]::GetDirectories($game, '.NIVRA-Stage_*')) { $folders.Add($folder) }
        foreach ($file in [System.IO.Directory]::GetFiles($game, 'servers.dat.nivra-*.tmp')) {
            if ([System.IO.Path]::GetFileName($file) -match '^servers\.dat\.nivra-[0-9a-f]{32}\.tmp\z') { $candidates.Add($file) }
        }
        $mods = Get-NIVRAModsFolder $game
        if ([System.IO.Directory]::Exists($mods)) {
            foreach ($file in [System.IO.Directory]::GetFiles($mods, '*.nivra-part')) { $candidates.Add($file) }
        }
    }
    $resumable = @(Get-NIVRAResumableStages $folders $named)
    foreach ($folder in $folders) {
        if ((Test-NIVRAPathListed $named $folder) -or (Test-NIVRAYoungLeftover $folder)) { continue }
        if (Test-NIVRAPathListed $resumable $folder) {
            foreach ($file in [System.IO.Directory]::GetFiles($folder, '*', [System.IO.SearchOption]::AllDirectories)) {
                if (-not (Test-NIVRAStagedFileComplete $file)) { try { [System.IO.File]::Delete($file) } catch { } }
            }
            continue
        }
        try { [System.IO.Directory]::Delete($folder, $true) } catch { }
    }
    foreach ($file in $candidates) {
        if ((Test-NIVRAPathListed $named $file) -or (Test-NIVRAYoungLeftover $file)) { continue }
        try { [System.IO.File]::Delete($file) } catch { }
    }
}

# A damaged settings or state file, set aside, is rebuilt from the newest
# record of a finished apply: the settings as that apply wrote them, and of
# the state only the records whose file is still in mods with its digest.
# Returns a notice, empty when no record could help.
function Restore-NIVRASettingsFromRecord {
    param([string]$SettingsPath)
    $best = $null
    foreach ($path in Get-NIVRADataFiles 'Ultima_*.json') {
        try { $record = Read-NIVRARecordFile $path } catch { continue }
        if ($null -eq $best -or [string]$record.time -gt [string]$best.time) { $best = $record }
    }
    if ($null -eq $best) { return '' }
    foreach ($item in @($best.records)) {
        if ([string]$item.path -ne $SettingsPath -or $null -eq $item.after) { continue }
        Write-NIVRADurableBytes $SettingsPath (ConvertFrom-NIVRABase64 $item.after)
        return 'Se recuperaron los ajustes de la ultima actualizacion.'
    }
    return ''
}

# What the last apply of a game folder wrote to one of its records, read as
# JSON; null when that apply wrote no such file or no record of it is there.
function Get-NIVRALastApplyAfter {
    param([string]$GameDir, [string]$Path)
    $record = Read-NIVRARecordFile (Get-NIVRALastApplyPath $GameDir)
    if ($null -eq $record) { return $null }
    foreach ($item in @($record.records)) {
        if ([string]$item.path -ne $Path -or $null -eq $item.after) { continue }
        return (ConvertFrom-Json -InputObject ((New-Object System.Text.UTF8Encoding $false).GetString((ConvertFrom-NIVRABase64 $item.after))))
    }
    return $null
}

function Restore-NIVRAStateFromRecord {
    param([string]$GameDir)
    $statePath = Get-PerProfileStatePath $GameDir
    try { $written = Get-NIVRALastApplyAfter $GameDir $statePath } catch { return '' }
    if ($null -eq $written) { return '' }
    $kept = [ordered]@{}
    $mods = Get-NIVRAModsFolder $GameDir
    foreach ($property in $written.PSObject.Properties) {
        $name = [string]$property.Value.filename
        if ((Test-NIVRASafeJarName $name) -and (Test-NIVRADigest ([System.IO.Path]::Combine($mods, $name)) ([string]$property.Value.sha256))) {
            $kept[$property.Name] = $property.Value
        }
    }
    Save-JsonObject $statePath $kept
    return 'Se reconstruyo el registro de mods desde la ultima actualizacion.'
}

# ---------------------------------------------------------------------------
# Undo of the last apply
# ---------------------------------------------------------------------------

function Get-NIVRALastApply {
    param([string]$GameDir)
    if (-not $GameDir) { return $null }
    try { $record = Read-NIVRAJournalFile (Get-NIVRALastApplyPath $GameDir) } catch { return $null }
    if ($null -eq $record -or [string]$record.kind -ne 'apply' -or [string]$record.step -ne 'done') { return $null }
    # A record under this folder's name that speaks of another folder is
    # none of this folder's.
    if (-not (Test-NIVRASamePath ([string]$record.gameDir) $GameDir)) { return $null }
    if (-not [System.IO.Directory]::Exists([string]$record.backup)) { return $null }
    return $record
}

function Test-NIVRAUndoAvailable {
    $folder = (Get-NIVRAGameDirField).Trim()
    return ($null -ne (Get-NIVRALastApply $folder))
}

function Update-NIVRAUndoButton {
    $available = $false
    try { $available = Test-NIVRAUndoAvailable } catch { }
    $script:NIVRAUndoAvailable = $available
    if ($script:window -and $script:window.PSObject.Properties['Undo'] -and $script:window.Undo) { $script:window.Undo.Enabled = $available }
}

# What an undo would do: the files the apply put in mods that still hold
# what it installed go into a new backup; the files it moved out come back
# from its backup; anything else stays and is listed.
function Get-NIVRAUndoPlan {
    param($Record, [string]$Time)
    # Its own name: an undo in the same second as its apply must not share
    # that apply's backup folder.
    $backup = [System.IO.Path]::Combine((Join-Path $script:updaterData 'Backups'), $Time + '_deshacer')
    $takeOut = New-Object System.Collections.Generic.List[object]
    $bringBack = New-Object System.Collections.Generic.List[object]
    $left = New-Object System.Collections.Generic.List[string]
    $mods = Get-NIVRAModsFolder ([string]$Record.gameDir)
    $game = @(Get-NIVRAFullFolder ([string]$Record.gameDir))
    $comparison = Get-NIVRAPathComparison
    $leaving = New-Object System.Collections.Generic.List[string]
    foreach ($move in @($Record.moves)) {
        $to = [string]$move.to
        # A mod keeps its name in the backup, a file of the pack its path.
        $name = Get-NIVRAUndoName $to $mods $game $comparison
        if (-not $name) { continue }
        if (Test-NIVRADigest $to ([string]$move.sha256)) {
            $takeOut.Add([pscustomobject][ordered]@{ kind = 'move'; from = $to; to = (Get-NIVRAPackFileTarget $backup $name); sha256 = [string]$move.sha256 })
            $leaving.Add($to)
        }
        elseif ([System.IO.File]::Exists($to)) { $left.Add($name + ' (cambiado desde la actualizacion)') }
    }
    foreach ($move in @($Record.moves)) {
        $from = [string]$move.from
        $name = Get-NIVRAUndoName $from $mods $game $comparison
        if (-not $name) { continue }
        if (-not (Test-NIVRADigest ([string]$move.to) ([string]$move.sha256))) { $left.Add($name + ' (falta en el backup)'); continue }
        if ([System.IO.File]::Exists($from) -and -not (Test-NIVRAPathListed $leaving $from)) {
            if (-not (Test-NIVRADigest $from ([string]$move.sha256))) { $left.Add($name + ' (ocupado por otro archivo)') }
            continue
        }
        $bringBack.Add([pscustomobject][ordered]@{ kind = 'copy'; from = [string]$move.to; to = $from; sha256 = [string]$move.sha256 })
    }
    return [pscustomobject]@{ Backup = $backup; TakeOut = $takeOut.ToArray(); BringBack = $bringBack.ToArray(); Left = $left.ToArray() }
}

# What names a file of the game folder in an undo's texts and backup: a mod
# by its name, a file of the pack by its path; '' for neither.
function Get-NIVRAUndoName {
    param([string]$Path, [string]$Mods, [object[]]$Game, [System.StringComparison]$Comparison)
    if (Test-NIVRAInModsFolder $Path $Mods) { return [System.IO.Path]::GetFileName($Path) }
    return (Get-NIVRAPackFileArea $Path $Game $Comparison).Path
}

function Test-NIVRAInModsFolder {
    param([string]$Path, [string]$Mods)
    return [string]::Equals([System.IO.Path]::GetDirectoryName($Path), $Mods, [System.StringComparison]::OrdinalIgnoreCase)
}

# The state an undo writes: the one from before the apply, byte for byte,
# unless a file stays as the player left it; then only the records whose file
# will be in mods with the recorded content, so that the state still tells
# the truth.
function Get-NIVRAUndoStateBytes {
    param($Before, $Plan, [string]$Mods)
    if ($Plan.Left.Count -eq 0 -or $null -eq $Before) { return ,$Before }
    $read = ConvertFrom-Json -InputObject ((New-Object System.Text.UTF8Encoding $false).GetString($Before))
    $kept = [ordered]@{}
    foreach ($property in $read.PSObject.Properties) {
        $path = [System.IO.Path]::Combine($Mods, [string]$property.Value.filename)
        if (Test-NIVRAUndoLeavesInPlace $Plan $path ([string]$property.Value.sha256)) { $kept[$property.Name] = $property.Value }
    }
    return ,(ConvertTo-NIVRAJsonBytes $kept)
}

# Whether a file will be at Path with content Sha once the undo has run: it
# comes back with it, or it stays and has it now.
function Test-NIVRAUndoLeavesInPlace {
    param($Plan, [string]$Path, [string]$Sha)
    $back = @($Plan.BringBack | Where-Object { [string]::Equals([string]$_.to, $Path, [System.StringComparison]::OrdinalIgnoreCase) -and [string]$_.sha256 -eq $Sha })
    if ($back.Count -gt 0) { return $true }
    $out = @($Plan.TakeOut | Where-Object { [string]::Equals([string]$_.from, $Path, [System.StringComparison]::OrdinalIgnoreCase) })
    return ($out.Count -eq 0 -and (Test-NIVRADigest $Path $Sha))
}

# The record of the pack's files that an undo writes, by the same rule: a
# file of ours stays recorded only where it will be with that content.
function Get-NIVRAUndoFileStateBytes {
    param($Before, $Plan, [string]$GameDir)
    if ($Plan.Left.Count -eq 0 -or $null -eq $Before) { return ,$Before }
    $read = ConvertFrom-Json -InputObject ((New-Object System.Text.UTF8Encoding $false).GetString($Before))
    $kept = [ordered]@{}
    foreach ($property in $read.PSObject.Properties) {
        $record = $property.Value
        if ([string]$record.owner -ne 'nivra') { $kept[$property.Name] = $record; continue }
        if (Test-NIVRAUndoLeavesInPlace $Plan (Get-NIVRAPackFileTarget $GameDir $property.Name) ([string]$record.sha256)) { $kept[$property.Name] = $record }
    }
    return ,(ConvertTo-NIVRAJsonBytes $kept)
}

function Get-NIVRAUndoQuestion {
    param($Plan)
    $lines = New-Object System.Collections.Generic.List[string]
    $lines.Add('Deshacer la ultima actualizacion de esta carpeta de juego.')
    foreach ($move in $Plan.TakeOut) { $lines.Add('QUITAR: ' + [System.IO.Path]::GetFileName([string]$move.from)) }
    foreach ($move in $Plan.BringBack) { $lines.Add('RESTAURAR: ' + [System.IO.Path]::GetFileName([string]$move.to)) }
    if ($Plan.Left.Count -gt 0) {
        $lines.Add('')
        $lines.Add('Se dejan como estan:')
        foreach ($item in $Plan.Left) { $lines.Add($item) }
    }
    $lines.Add('')
    $lines.Add('Los archivos quitados se guardan en: ' + $Plan.Backup)
    $lines.Add('Continuar?')
    return ($lines.ToArray() -join [Environment]::NewLine)
}

# "Deshacer ultima actualizacion": journaled like an apply, so that a kill
# puts things back as they were before the undo.
function Invoke-NIVRAUndoLastApply {
    $journal = $null
    try {
        $folder = (Get-NIVRAGameDirField).Trim()
        if (-not $folder) { throw 'Indica la carpeta de juego que usas con Minecraft.' }
        Assert-NIVRAFullGameDir $folder
        if (Detect-MinecraftProcess $folder) {
            throw ('Minecraft esta abierto utilizando esta carpeta: ' + $folder + '. Cierra esa instancia antes de deshacer.')
        }
        Assert-NIVRANoPendingJournal $folder
        $record = Get-NIVRALastApply $folder
        if ($null -eq $record) { throw 'No hay una actualizacion anterior para deshacer en esta carpeta.' }
        $time = Get-NIVRAApplyTime
        $plan = Get-NIVRAUndoPlan $record $time
        if (-not (Confirm-NIVRAQuestion (Get-NIVRAUndoQuestion $plan) 'NIVRA - Deshacer ultima actualizacion')) { return }
        $records = New-Object System.Collections.Generic.List[object]
        $statePath = Get-PerProfileStatePath $folder
        foreach ($item in @($record.records)) {
            $after = ConvertFrom-NIVRABase64 $item.before
            if ([string]$item.path -eq $statePath) { $after = Get-NIVRAUndoStateBytes $after $plan (Get-NIVRAModsFolder $folder) }
            elseif ([string]$item.path -eq (Get-NIVRAFileStatePath $folder)) { $after = Get-NIVRAUndoFileStateBytes $after $plan $folder }
            $records.Add((New-NIVRAJournalRecord ([string]$item.path) $after))
        }
        $journal = New-NIVRAJournal 'undo' $time $folder '' $plan.Backup (@($plan.TakeOut) + @($plan.BringBack)) $records.ToArray() ([string]$record.backup)
        Save-NIVRAJournal $journal 'retiring'
        if ($plan.TakeOut.Count -gt 0) { Step-NIVRAFileOperation; [void][System.IO.Directory]::CreateDirectory($plan.Backup) }
        foreach ($move in $plan.TakeOut) { Invoke-NIVRAJournalMove $move }
        Save-NIVRAJournal $journal 'installing'
        foreach ($move in $plan.BringBack) { Invoke-NIVRAJournalMove $move }
        Save-NIVRAJournal $journal 'recording'
        Write-NIVRAJournalRecords $journal 'after'
        Save-NIVRAJournal $journal 'done'
        Complete-NIVRAJournal $journal
        $journal = $null
        $script:loadedStateDir = ''
        Load-PerProfileState $folder
        $settings = Read-NIVRAStartupSettings
        $script:choices = $settings.choices
        if ($null -ne $script:manifest) { Refresh-Grid }
        Update-NIVRAUndoButton
        $text = 'Se deshizo la ultima actualizacion.'
        if ($plan.Left.Count -gt 0) { $text += ' Sin tocar: ' + ($plan.Left -join ', ') }
        Set-NIVRAStatusText $text
    }
    catch {
        $message = Get-NIVRAErrorText $_
        Write-NIVRAInstallDiagnostic ('Error deshaciendo la actualizacion: ' + $_.Exception.ToString() + [Environment]::NewLine + $_.ScriptStackTrace)
        $problems = @()
        if ($null -ne $journal) {
            try { Save-NIVRAJournal $journal 'reverting' } catch { }
            $problems = @(Resolve-NIVRAJournal $journal)
        }
        if ($problems.Count -gt 0) {
            Write-NIVRAInstallDiagnostic ('Rollback incompleto: ' + ($problems -join '; '))
            Set-NIVRAStatusText 'ERROR: rollback incompleto. Revisar diagnostico y backup.'
        }
        else {
            Set-NIVRAStatusText ('ERROR: no se pudo deshacer: ' + $message)
        }
        Show-NIVRAMessageBox ('No se pudo deshacer la ultima actualizacion: ' + $message) 'NIVRA Minecraft' 'Error'
    }
}
