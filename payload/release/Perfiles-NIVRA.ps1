# NIVRA Minecraft: detección de carpetas de juego y perfiles.
# Lee los perfiles del launcher oficial, la configuracion de TLauncher y las
# instancias de Prism; solo escribe al cambiar la carpeta de un perfil oficial
# que el jugador eligio, y siempre dejando un respaldo.

# ---------------------------------------------------------------------------
# Fixed places
# ---------------------------------------------------------------------------

# A path under the folder an environment variable names, or '' when the
# variable is empty: an empty base would silently become a relative path.
function Get-NIVRAPlaceUnder {
    param([string]$Variable, [string[]]$Segments)
    $base = [Environment]::GetEnvironmentVariable($Variable)
    if ([string]::IsNullOrWhiteSpace($base)) { return '' }
    try {
        return [System.IO.Path]::Combine([string[]](@($base) + $Segments))
    }
    catch {
        return ''
    }
}

function Get-NIVRAOfficialGameRoot { return (Get-NIVRAPlaceUnder 'APPDATA' @('.minecraft')) }

function Get-NIVRAProductGameFolder { return (Get-NIVRAPlaceUnder 'LOCALAPPDATA' @('MinecraftNivra', 'Cliente')) }

# Both files of the official launcher, classic first, whether they exist or not.
function Get-NIVRALauncherProfilePaths {
    $root = Get-NIVRAOfficialGameRoot
    if (-not $root) { return }
    [System.IO.Path]::Combine($root, 'launcher_profiles.json')
    [System.IO.Path]::Combine($root, 'launcher_profiles_microsoft_store.json')
}

function Get-NIVRATLauncherSettingsPaths {
    $own = Get-NIVRAPlaceUnder 'APPDATA' @('.tlauncher', 'tlauncher-2.0.properties')
    if ($own) { $own }
    $root = Get-NIVRAOfficialGameRoot
    if ($root) { [System.IO.Path]::Combine($root, 'tlauncher-2.0.properties') }
}

function Get-NIVRAPrismInstanceRoots {
    foreach ($variable in @('APPDATA', 'LOCALAPPDATA')) {
        $root = Get-NIVRAPlaceUnder $variable @('PrismLauncher', 'instances')
        if ($root) { $root }
    }
}

# ---------------------------------------------------------------------------
# Paths
# ---------------------------------------------------------------------------

# Absolute in the Windows sense: a drive letter with its separator, or a
# network share. "\juegos" and "C:juegos" depend on the current drive or
# folder and are not. On another host its own absolute form counts too.
function Test-NIVRAAbsolutePath {
    param([string]$Path)
    if ([string]::IsNullOrWhiteSpace($Path)) { return $false }
    if ($Path -match '^[A-Za-z]:[\\/]' -or $Path -match '^[\\/]{2}[^\\/]') { return $true }
    if (-not (Test-NIVRAWindowsHost) -and $Path.StartsWith('/')) { return $true }
    return $false
}

# Folder texts compared as Windows compares them: without trailing
# separators, ignoring letter case.
function Test-NIVRASameFolder {
    param([string]$Left, [string]$Right)
    if (-not $Left -or -not $Right) { return $false }
    return [string]::Equals($Left.TrimEnd('\', '/'), $Right.TrimEnd('\', '/'), [System.StringComparison]::OrdinalIgnoreCase)
}

# The *.jar files directly in the folder's mods sub-folder. Listed whole and
# filtered by name: a "*.jar" pattern also matches longer extensions through
# short 8.3 names on Windows, and ignores letter case only there.
function Get-NIVRAModCount {
    param([string]$Directory)
    $count = 0
    try {
        $mods = [System.IO.Path]::Combine($Directory, 'mods')
        if (-not [System.IO.Directory]::Exists($mods)) { return 0 }
        foreach ($file in [System.IO.Directory]::GetFiles($mods)) {
            if ($file.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { $count++ }
        }
    }
    catch {
        return 0
    }
    return $count
}

# ---------------------------------------------------------------------------
# Candidates
# ---------------------------------------------------------------------------

function New-NIVRAGameDirCandidate {
    param([string]$Kind, [string]$Name, [string]$Version, [string]$Directory, [string]$ProfileId = '', [string]$ProfileFile = '')
    return [pscustomobject]@{ Kind = $Kind; Name = $Name; Version = $Version; Directory = $Directory; ModCount = 0; Score = 0
        ProfileId = $ProfileId; ProfileFile = $ProfileFile }
}

# The profiles object and a profile's text members are read with the
# launcher profile operations of Instalacion-NIVRA.ps1 (Get-NIVRAProfilesNode,
# Get-NIVRAProfileField), which share this scope.

# Read as text, not with ConvertFrom-Json: that one refuses two profile ids
# that differ only in letter case and turns date texts into dates.
function Get-NIVRAOfficialProfileCandidates {
    $root = Get-NIVRAOfficialGameRoot
    foreach ($file in @(Get-NIVRALauncherProfilePaths)) {
        $profiles = $null
        try {
            if (-not [System.IO.File]::Exists($file)) { continue }
            $profiles = Get-NIVRAProfilesNode (Read-NIVRAJsonDocument $file).Root
        }
        catch {
            # A damaged profile file must not keep the player from the other
            # installations.
            continue
        }
        if ($null -eq $profiles) { continue }
        foreach ($member in $profiles.Members) {
            if ($member.Node.Kind -ne 'object') { continue }
            $folder = Get-NIVRAProfileField $member.Node 'gameDir'
            if ([string]::IsNullOrWhiteSpace($folder)) { $folder = $root }
            else { $folder = [Environment]::ExpandEnvironmentVariables($folder.Trim()) }
            New-NIVRAGameDirCandidate 'Oficial' (Get-NIVRAProfileField $member.Node 'name') (Get-NIVRAProfileField $member.Node 'lastVersionId') `
                $folder $member.Key $file
        }
    }
}

# The game folder a TLauncher settings file names: its last
# minecraft.gamedir line, with the escapes a properties file puts before a
# colon and a backslash undone. '' when there is none.
function Get-NIVRATLauncherGameDir {
    param([string[]]$Lines)
    $value = $null
    foreach ($line in $Lines) {
        $match = [regex]::Match($line, '^[ \t\f]*(?i:minecraft\.gamedir)[ \t\f]*=(.*)$')
        if ($match.Success) { $value = $match.Groups[1].Value }
    }
    if ($null -eq $value) { return '' }
    $value = $value.Trim().Replace('\:', ':').Replace('\\', '\')
    return [Environment]::ExpandEnvironmentVariables($value)
}

function Get-NIVRATLauncherCandidates {
    foreach ($file in @(Get-NIVRATLauncherSettingsPaths)) {
        try {
            if (-not [System.IO.File]::Exists($file)) { continue }
            $folder = Get-NIVRATLauncherGameDir ([System.IO.File]::ReadAllLines($file, [System.Text.Encoding]::UTF8))
            if ($folder) { New-NIVRAGameDirCandidate 'TLauncher' 'TLauncher (detectado)' 'Config local' $folder '' $file }
        }
        catch {
            # An unreadable settings file only means no candidate from it.
        }
    }
}

function Get-NIVRAKnownFolderCandidates {
    $product = Get-NIVRAProductGameFolder
    if ($product -and [System.IO.Directory]::Exists($product)) {
        New-NIVRAGameDirCandidate 'NIVRA' 'Carpeta NIVRA predeterminada' '-' $product
    }
    $root = Get-NIVRAOfficialGameRoot
    if ($root -and [System.IO.Directory]::Exists($root)) {
        New-NIVRAGameDirCandidate 'Carpeta' 'Minecraft estandar / TLauncher posible' '-' $root
    }
}

# Instances in name order, the order Windows lists a folder in.
function Get-NIVRAPrismCandidates {
    foreach ($root in @(Get-NIVRAPrismInstanceRoots)) {
        try {
            if (-not [System.IO.Directory]::Exists($root)) { continue }
            $instances = @([System.IO.Directory]::GetDirectories($root) | Sort-Object -Property @{ Expression = { [System.IO.Path]::GetFileName($_).ToLowerInvariant() } })
            foreach ($instance in $instances) {
                foreach ($sub in @('.minecraft', 'minecraft')) {
                    $folder = [System.IO.Path]::Combine($instance, $sub)
                    if ([System.IO.Directory]::Exists($folder)) {
                        New-NIVRAGameDirCandidate 'Prism' ([System.IO.Path]::GetFileName($instance)) 'Instancia Prism' $folder
                        break
                    }
                }
            }
        }
        catch {
            # A root that cannot be listed gives no instances.
        }
    }
}

function Get-NIVRAGameDirScore {
    param($Candidate, [string]$ProductFolder)
    $score = 0
    $version = [string]$Candidate.Version
    if ([string]$Candidate.Name -match '(?i)NIVRA') { $score += 45 }
    if (Test-NIVRASameFolder $Candidate.Directory $ProductFolder) { $score += 45 }
    $fabric = $version.IndexOf('fabric', [System.StringComparison]::OrdinalIgnoreCase) -ge 0
    if ($fabric -and $version.Contains('26.3')) { $score += 60 }
    elseif ($fabric) { $score += 15 }
    if ($Candidate.ModCount -gt 0) { $score += 25 + [Math]::Min([int]$Candidate.ModCount, 25) }
    if ([System.IO.Directory]::Exists($Candidate.Directory)) { $score += 5 }
    if ($Candidate.Kind -eq 'Oficial' -or $Candidate.Kind -eq 'TLauncher') { $score += 110 }
    if ($Candidate.Kind -eq 'Prism') { $score += 80 }
    if ($version.StartsWith('1.') -and -not $version.Contains('26.3')) { $score -= 70 }
    return $score
}

# Every place a game may run from, best first. Equal scores keep the order
# the places were found in, so the list never reshuffles between calls.
function Get-GameDirCandidates {
    $productFolder = Get-NIVRAProductGameFolder
    if ($productFolder) { $productFolder = Get-NIVRAFullFolder $productFolder }
    $found = @()
    $found += @(Get-NIVRAOfficialProfileCandidates)
    $found += @(Get-NIVRATLauncherCandidates)
    $found += @(Get-NIVRAKnownFolderCandidates)
    $found += @(Get-NIVRAPrismCandidates)
    $kept = @()
    $order = 0
    foreach ($candidate in $found) {
        if ($null -eq $candidate -or -not (Test-NIVRAAbsolutePath $candidate.Directory)) { continue }
        $full = Get-NIVRAFullFolder $candidate.Directory
        if (-not $full) { continue }
        $candidate.Directory = $full
        $candidate.ModCount = Get-NIVRAModCount $full
        $candidate.Score = Get-NIVRAGameDirScore $candidate $productFolder
        $kept += [pscustomobject]@{ Candidate = $candidate; Order = $order }
        $order++
    }
    foreach ($entry in @($kept | Sort-Object -Property @{ Expression = { $_.Candidate.Score }; Descending = $true }, @{ Expression = { $_.Order }; Ascending = $true })) {
        $entry.Candidate
    }
}

# ---------------------------------------------------------------------------
# Re-pointing an official profile
# ---------------------------------------------------------------------------

$script:NIVRAProfileChangeProcessNames = @('MinecraftLauncher', 'MinecraftLauncherBeta', 'java', 'javaw')

# The names of the running processes that forbid touching the profile
# files: the launcher rewrites them while it runs, and a running game
# (any java, it cannot be told apart) may belong to the profile.
function Get-NIVRAProfileChangeBlockers {
    foreach ($process in @(Get-Process -Name $script:NIVRAProfileChangeProcessNames -ErrorAction SilentlyContinue)) { $process.Name }
}

function Get-NIVRAProfileBackupStamp {
    return (Get-Date).ToString('yyyyMMdd_HHmmss', [System.Globalization.CultureInfo]::InvariantCulture)
}

# The backup name for this moment. A backup is never overwritten: a second
# change within the same second gets a numbered name.
function Get-NIVRAProfileBackupPath {
    param([string]$File)
    $stem = $File + '.NIVRA.' + (Get-NIVRAProfileBackupStamp)
    $path = $stem + '.bak'
    $number = 2
    while ([System.IO.File]::Exists($path)) {
        $path = $stem + '_' + $number + '.bak'
        $number++
    }
    return $path
}

function Test-NIVRAFileHoldsBytes {
    param([string]$Path, [byte[]]$Bytes)
    $current = [System.IO.File]::ReadAllBytes($Path)
    if ($current.Length -ne $Bytes.Length) { return $false }
    for ($index = 0; $index -lt $current.Length; $index++) { if ($current[$index] -ne $Bytes[$index]) { return $false } }
    return $true
}

# The profile member with that identifier: the one written exactly so,
# else the only one that matches without letter case. Nothing when there is
# none, or several that differ only in case and none exactly.
function Find-NIVRAOfficialProfileMember {
    param($Profiles, [string]$Id)
    $exact = Find-NIVRAJsonMember $Profiles $Id
    if ($null -ne $exact) { return $exact }
    $loose = @(Find-NIVRAJsonMember $Profiles $Id -IgnoreCase -All)
    if ($loose.Count -eq 1) { return $loose[0] }
    return $null
}

# The folder text a profile gets: expanded, full, without a trailing
# separator except on a drive root, where "D:" alone would mean the current
# folder of that drive.
function ConvertTo-NIVRAProfileTarget {
    param([string]$Directory)
    $expanded = [Environment]::ExpandEnvironmentVariables(([string]$Directory).Trim())
    if (-not (Test-NIVRAAbsolutePath $expanded)) { return $null }
    $full = Get-NIVRAFullFolder $expanded
    if (-not $full) { return $null }
    if ($full -match '^[A-Za-z]:$') { $full += '\' }
    return $full
}

# The text of the file with the profile's gameDir set: each gameDir member
# of that profile gets the new value (last first, so that the earlier
# positions stay right); without one, the member is added after the last.
function Set-NIVRAProfileGameDirText {
    param($Document, $ProfileNode, [string]$Directory)
    $present = @(Find-NIVRAJsonMember $ProfileNode 'gameDir' -All)
    if ($present.Count -eq 0) { return (Add-NIVRAJsonMember $Document.Text $Document.Root $ProfileNode 'gameDir' $Directory) }
    $text = $Document.Text
    for ($index = $present.Count - 1; $index -ge 0; $index--) { $text = Set-NIVRAJsonStringValue $text $present[$index].Node $Directory }
    return $text
}

# The gameDir members of a profile in a text, when the text reads as JSON
# whose profile (found as in the original) holds gameDir members only with
# that value; else nothing.
function Get-NIVRAChangedGameDirMembers {
    param($Root, [string]$Id, [string]$Directory, [System.StringComparison]$Comparison)
    $profiles = Get-NIVRAProfilesNode $Root
    if ($null -eq $profiles) { return }
    $member = Find-NIVRAOfficialProfileMember $profiles $Id
    if ($null -eq $member -or $member.Node.Kind -ne 'object') { return }
    $found = @(Find-NIVRAJsonMember $member.Node 'gameDir' -All)
    foreach ($gameDir in $found) {
        if ($gameDir.Node.Kind -ne 'string' -or -not [string]::Equals($gameDir.Node.Value, $Directory, $Comparison)) { return }
    }
    $found
}

function Update-OfficialProfileDirectory {
    param($OfficialProfile, [string]$NewDirectory)
    $refusedKind = 'Solo se pueden modificar automaticamente los perfiles del launcher oficial.'
    if ($null -eq $OfficialProfile -or [string]$OfficialProfile.Kind -ne 'Oficial') { throw $refusedKind }
    $file = [string]$OfficialProfile.ProfileFile
    $id = [string]$OfficialProfile.ProfileId
    if ([string]::IsNullOrWhiteSpace($file) -or [string]::IsNullOrEmpty($id)) { throw $refusedKind }

    $target = ConvertTo-NIVRAProfileTarget $NewDirectory
    if ($null -eq $target) { throw 'La carpeta debe tener una ruta absoluta.' }
    if (-not [System.IO.Directory]::Exists($target)) { throw 'Primero debe existir la carpeta seleccionada.' }
    $running = 'Cierra el launcher y Minecraft antes de modificar el perfil.'
    if (@(Get-NIVRAProfileChangeBlockers).Count -gt 0) { throw $running }

    $gone = 'El perfil seleccionado ya no existe en el archivo. Vuelve a detectar los perfiles.'
    $invalid = 'Error al validar el perfil modificado.'
    $document = Read-NIVRAJsonDocument $file
    $profiles = Get-NIVRAProfilesNode $document.Root
    if ($null -eq $profiles) { throw $gone }
    $member = Find-NIVRAOfficialProfileMember $profiles $id
    if ($null -eq $member -or $member.Node.Kind -ne 'object') { throw $gone }
    $before = @(Find-NIVRAJsonMember $member.Node 'gameDir' -All)
    $text = Set-NIVRAProfileGameDirText $document $member.Node $target

    $temporary = $file + '.NIVRA.tmp'
    try {
        # The edited text must read as the old document with that one value
        # changed and nothing else.
        $after = $null
        try { $after = ConvertFrom-NIVRAJsonText $text } catch { throw $invalid }
        $changed = @(Get-NIVRAChangedGameDirMembers $after $id $target ([System.StringComparison]::Ordinal))
        if ($changed.Count -eq 0 -or $changed.Count -ne [Math]::Max(1, $before.Count) -or
            -not (Compare-NIVRAJsonNode $document.Root $after (@($before) + @($changed)))) {
            throw $invalid
        }
        $bytes = ConvertTo-NIVRAJsonDocumentBytes $text $document.Bom
        [System.IO.File]::WriteAllBytes($temporary, $bytes)
        $written = $null
        try { $written = Read-NIVRAJsonDocument $temporary } catch { throw $invalid }
        if (@(Get-NIVRAChangedGameDirMembers $written.Root $id $target ([System.StringComparison]::OrdinalIgnoreCase)).Count -eq 0 -or
            -not (Test-NIVRAFileHoldsBytes $temporary $bytes)) {
            throw $invalid
        }
        $backup = Get-NIVRAProfileBackupPath $file
        # A launcher that saved its file since we read it would lose that
        # save to ours.
        if (-not (Test-NIVRAFileHoldsBytes $file $document.Bytes)) { throw $running }
        [System.IO.File]::Replace($temporary, $file, $backup)
    }
    finally {
        if ([System.IO.File]::Exists($temporary)) { [System.IO.File]::Delete($temporary) }
    }
    return $backup
}

# ---------------------------------------------------------------------------
# What the picker shows and decides
# ---------------------------------------------------------------------------

$script:NIVRAPickerSuggestedPrefix = '[SUGERIDO] '

# One row per candidate, in candidate order, with the texts of its cells.
# Only the best candidate can be suggested, and only when it scores above 30.
function Get-NIVRAProfilePickerRows {
    param([object[]]$Candidates)
    $first = $true
    foreach ($candidate in @($Candidates)) {
        if ($null -eq $candidate) { continue }
        $name = [string]$candidate.Name
        if ($first -and [int]$candidate.Score -gt 30) { $name = $script:NIVRAPickerSuggestedPrefix + $name }
        $first = $false
        [pscustomobject]@{ Perfil = $name; Version = [string]$candidate.Version; Mods = [string]$candidate.ModCount
            Origen = [string]$candidate.Kind; Directorio = [string]$candidate.Directory; Candidate = $candidate }
    }
}

function New-NIVRAPickerResult {
    param([string]$Directory, [string]$Source)
    return [pscustomobject]@{ Directory = $Directory; Source = $Source }
}

# "Usar carpeta seleccionada": the row's own name is the source, never the
# suggestion mark the grid adds to it.
function Get-NIVRAPickerRowResult {
    param($Row)
    if ($null -eq $Row) { return $null }
    return (New-NIVRAPickerResult ([string]$Row.Candidate.Directory) ([string]$Row.Candidate.Name))
}

function Get-NIVRAPickerManualResult {
    param([string]$Folder)
    if ([string]::IsNullOrWhiteSpace($Folder)) { return $null }
    return (New-NIVRAPickerResult $Folder 'Seleccion manual')
}

# Where the folder browsers open: the window's game folder when it exists.
function Get-NIVRAPickerStartFolder {
    param([string]$InitialDir)
    if ([string]::IsNullOrWhiteSpace($InitialDir)) { return '' }
    try {
        if ([System.IO.Directory]::Exists($InitialDir)) { return $InitialDir }
    }
    catch {
        # A text that is no path opens the browser at its default.
    }
    return ''
}

# Whether "Cambiar carpeta del perfil oficial" may go on with the selected
# row: Action 'Nada' (no row), 'Aviso' with Message (not an official
# profile) or 'Elegir' (ask for the folder).
function Get-NIVRAProfileChangeStart {
    param($Row)
    if ($null -eq $Row) { return [pscustomobject]@{ Action = 'Nada'; Message = '' } }
    if ([string]$Row.Candidate.Kind -ne 'Oficial') {
        return [pscustomobject]@{ Action = 'Aviso'
            Message = 'Selecciona primero un perfil del launcher oficial. Para TLauncher, cambia la carpeta en la configuracion de TLauncher.' }
    }
    return [pscustomobject]@{ Action = 'Elegir'; Message = '' }
}

function Get-NIVRAProfileChangeQuestion {
    param($Row, [string]$NewDirectory)
    $candidate = $Row.Candidate
    return ('Perfil: ' + [string]$candidate.Name + "`n" + 'Carpeta anterior: ' + [string]$candidate.Directory + "`n" +
        'Carpeta nueva: ' + $NewDirectory + "`n`n" +
        'Se actualizara el directorio de ese perfil oficial. NO se moveran mods ni mundos.' + "`n" +
        'Se creara una copia de seguridad del archivo de perfiles. Cierra Minecraft Launcher antes de continuar.')
}

# The confirmed change: the message to show with its caption, and the picker
# result when the profile now points at the folder (nothing when it does
# not, so that the dialog stays open).
function Invoke-NIVRAProfileChange {
    param($Row, [string]$NewDirectory)
    try {
        $backup = Update-OfficialProfileDirectory $Row.Candidate $NewDirectory
    }
    catch {
        return [pscustomobject]@{ Result = $null; Message = (Get-NIVRAErrorText $_); Caption = 'NIVRA Minecraft - No se modifico el perfil'; Icon = 'Warning' }
    }
    return [pscustomobject]@{
        Result = (New-NIVRAPickerResult $NewDirectory ('Perfil oficial: ' + [string]$Row.Candidate.Name))
        Message = ('Perfil actualizado.' + "`n" + 'Respaldo: ' + [string]$backup)
        Caption = 'NIVRA Minecraft'
        Icon = 'Information'
    }
}

# ---------------------------------------------------------------------------
# The picker dialog
# ---------------------------------------------------------------------------

# A folder browser started at the given folder; '' when cancelled.
function Show-NIVRAFolderBrowser {
    param($Owner, [string]$Description, [string]$StartFolder)
    $browser = New-Object System.Windows.Forms.FolderBrowserDialog
    try {
        $browser.Description = $Description
        $browser.ShowNewFolderButton = $true
        if ($StartFolder) { $browser.SelectedPath = $StartFolder }
        if ($browser.ShowDialog($Owner) -eq [System.Windows.Forms.DialogResult]::OK) { return [string]$browser.SelectedPath }
        return ''
    }
    finally {
        $browser.Dispose()
    }
}

function Show-GameProfilePicker {
    param([string]$InitialDir = '')
    Add-Type -AssemblyName System.Windows.Forms
    Add-Type -AssemblyName System.Drawing
    $rows = @(Get-NIVRAProfilePickerRows @(Get-GameDirCandidates))
    $startFolder = Get-NIVRAPickerStartFolder $InitialDir
    $picked = @{ Result = $null }

    $form = New-Object System.Windows.Forms.Form
    $form.Text = 'NIVRA Minecraft - Detectar instalaciones'
    $form.Size = New-Object System.Drawing.Size(1160, 650)
    $form.MinimumSize = New-Object System.Drawing.Size(960, 550)
    $form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterParent
    $form.ShowInTaskbar = $false

    $intro = New-Object System.Windows.Forms.Label
    $intro.Text = 'Selecciona la carpeta desde la que realmente se inicia Minecraft. Recomendacion orientativa.'
    $intro.SetBounds(12, 12, 1120, 22)
    $intro.Anchor = [System.Windows.Forms.AnchorStyles]'Top, Left, Right'
    $form.Controls.Add($intro)

    $grid = New-Object System.Windows.Forms.DataGridView
    $grid.SetBounds(12, 40, 1120, 470)
    $grid.Anchor = [System.Windows.Forms.AnchorStyles]'Top, Bottom, Left, Right'
    $grid.ReadOnly = $true
    $grid.SelectionMode = [System.Windows.Forms.DataGridViewSelectionMode]::FullRowSelect
    $grid.MultiSelect = $false
    $grid.RowHeadersVisible = $false
    $grid.AllowUserToAddRows = $false
    $grid.AllowUserToDeleteRows = $false
    $grid.AutoSizeColumnsMode = [System.Windows.Forms.DataGridViewAutoSizeColumnsMode]::Fill
    foreach ($column in @(@('Perfil', 23), @('Version', 24), @('Mods', 6), @('Origen', 10), @('Directorio real', 37))) {
        $gridColumn = New-Object System.Windows.Forms.DataGridViewTextBoxColumn
        $gridColumn.HeaderText = $column[0]
        $gridColumn.FillWeight = $column[1]
        [void]$grid.Columns.Add($gridColumn)
    }
    foreach ($row in $rows) {
        $index = $grid.Rows.Add([object[]]@($row.Perfil, $row.Version, $row.Mods, $row.Origen, $row.Directorio))
        $grid.Rows[$index].Tag = $row
    }
    $form.Controls.Add($grid)

    $note = New-Object System.Windows.Forms.Label
    $note.Text = 'Si usas TLauncher o un launcher alternativo, confirma la ruta en sus ajustes. No se modifica automaticamente.'
    $note.SetBounds(12, 518, 1120, 22)
    $note.Anchor = [System.Windows.Forms.AnchorStyles]'Bottom, Left, Right'
    $form.Controls.Add($note)

    $buttons = @{}
    $left = 12
    foreach ($button in @(@('Usar', 'Usar carpeta seleccionada', 200), @('Otra', 'Elegir otra carpeta...', 180),
            @('Cambiar', 'Cambiar carpeta del perfil oficial', 250))) {
        $control = New-Object System.Windows.Forms.Button
        $control.Text = $button[1]
        $control.SetBounds($left, 550, $button[2], 32)
        $control.Anchor = [System.Windows.Forms.AnchorStyles]'Bottom, Left'
        $form.Controls.Add($control)
        $buttons[$button[0]] = $control
        $left += $button[2] + 10
    }
    $cancel = New-Object System.Windows.Forms.Button
    $cancel.Text = 'Cancelar'
    $cancel.SetBounds(1012, 550, 120, 32)
    $cancel.Anchor = [System.Windows.Forms.AnchorStyles]'Bottom, Right'
    $cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
    $form.Controls.Add($cancel)
    $form.CancelButton = $cancel
    Set-NIVRADialogLook $form @($buttons['Usar'])

    $selectedRow = {
        if ($grid.SelectedRows.Count -eq 0) { return $null }
        return $grid.SelectedRows[0].Tag
    }
    $form.Add_Shown({
            $grid.ClearSelection()
            if ($grid.Rows.Count -gt 0) {
                $grid.Rows[0].Selected = $true
                $grid.CurrentCell = $grid.Rows[0].Cells[0]
            }
        })
    $buttons['Usar'].Add_Click({
            $result = Get-NIVRAPickerRowResult (& $selectedRow)
            if ($null -eq $result) { return }
            $picked.Result = $result
            $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
        })
    $buttons['Otra'].Add_Click({
            $folder = Show-NIVRAFolderBrowser $form 'Selecciona la carpeta de juego (contiene mods, config, saves)' $startFolder
            $result = Get-NIVRAPickerManualResult $folder
            if ($null -eq $result) { return }
            $picked.Result = $result
            $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
        })
    $buttons['Cambiar'].Add_Click({
            $row = & $selectedRow
            $start = Get-NIVRAProfileChangeStart $row
            if ($start.Action -eq 'Nada') { return }
            if ($start.Action -eq 'Aviso') {
                [void][System.Windows.Forms.MessageBox]::Show($form, $start.Message, 'NIVRA Minecraft', [System.Windows.Forms.MessageBoxButtons]::OK,
                    [System.Windows.Forms.MessageBoxIcon]::Information)
                return
            }
            $folder = Show-NIVRAFolderBrowser $form 'Carpeta a la que apuntara el perfil oficial de Minecraft' $startFolder
            if (-not $folder) { return }
            $answer = [System.Windows.Forms.MessageBox]::Show($form, (Get-NIVRAProfileChangeQuestion $row $folder), 'Confirmar cambio de perfil',
                [System.Windows.Forms.MessageBoxButtons]::YesNo, [System.Windows.Forms.MessageBoxIcon]::Warning)
            if ($answer -ne [System.Windows.Forms.DialogResult]::Yes) { return }
            $change = Invoke-NIVRAProfileChange $row $folder
            [void][System.Windows.Forms.MessageBox]::Show($form, $change.Message, $change.Caption, [System.Windows.Forms.MessageBoxButtons]::OK,
                [System.Windows.Forms.MessageBoxIcon]$change.Icon)
            if ($null -eq $change.Result) { return }
            $picked.Result = $change.Result
            $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
        })

    try {
        $owner = $null
        if ($script:window) { $owner = $script:window.Form }
        if ($owner) { [void]$form.ShowDialog($owner) } else { [void]$form.ShowDialog() }
    }
    finally {
        $form.Dispose()
    }
    if ($null -eq $picked.Result) { return }
    return $picked.Result
}
