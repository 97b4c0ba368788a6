# ---------------------------------------------------------------------------
# The personal content manager: the player's own mods, datapacks and
# resource packs beside the pack, never part of it
# ---------------------------------------------------------------------------

# The datapack kind's five places. Folder: where it lies (Game: the game
# folder, Usual: the usual .minecraft of %APPDATA%; World: the selected
# world's datapacks).
$script:NIVRAPersonalScopes = @(
    [pscustomobject]@{ Index = 0; Caption = 'Datapacks de mundo'; Type = 'datapack'; Writable = $true; Base = 'World'; Folder = 'datapacks'
        Help = 'Datapacks para el mundo seleccionado. Los del servidor NIVRA se administran desde el panel del servidor.' }
    [pscustomobject]@{ Index = 1; Caption = 'Resource packs de este perfil'; Type = 'resourcepack'; Writable = $true; Base = 'Game'; Folder = 'resourcepacks'
        Help = 'Resource packs exclusivos del perfil NIVRA: texturas, sonidos e interfaz del cliente.' }
    [pscustomobject]@{ Index = 2; Caption = 'Resource packs de Minecraft habitual'; Type = 'resourcepack'; Writable = $false; Base = 'Usual'; Folder = 'resourcepacks'
        Help = 'Sólo lectura: resource packs de tu carpeta habitual .minecraft, fuera del perfil NIVRA.' }
    [pscustomobject]@{ Index = 3; Caption = 'Datapacks globales (requiere mod)'; Type = 'datapack'; Writable = $true; Base = 'Game'; Folder = 'datapacks'
        Help = 'Carpeta global. Requiere un mod específico para activar datapacks en distintos mundos.' }
    [pscustomobject]@{ Index = 4; Caption = 'Datapacks globales de Minecraft habitual'; Type = 'datapack'; Writable = $false; Base = 'Usual'; Folder = 'datapacks'
        Help = 'Sólo lectura: datapacks globales de .minecraft. Debe existir un mod compatible que los cargue.' }
)

$script:NIVRAPersonalTexts = @{
    mod = [pscustomobject]@{ Heading = 'MIS MODS PERSONALES'; Title = 'NIVRA · Mods personales'
        Help = 'Separados del pack NIVRA. Arrastrá un JAR Fabric para validarlo e instalarlo.' }
    datapack = [pscustomobject]@{ Heading = 'MIS DATAPACKS Y RECURSOS'; Title = 'NIVRA · Datapacks y recursos'
        Help = 'Datapacks: mundos locales o globales mediante mods. Resource packs: sólo el cliente. El servidor NIVRA se administra aparte.' }
}
$script:NIVRAPersonalFirstDetails = 'La compatibilidad se evalúa automáticamente. Seleccioná un archivo para ver los detalles.'
$script:NIVRAPersonalPollMs = 450

# The open dialog's model (and its controls while it is on screen), and the
# one background look-up of the whole application.
$script:personalWindow = $null
$script:personalRemoteJob = $null

function ConvertTo-NIVRAPersonalKind {
    param([string]$Kind)
    switch ($Kind) {
        { $_ -eq 'Mods' -or $_ -eq 'mod' } { return 'mod' }
        { $_ -eq 'Datapacks' -or $_ -eq 'datapack' } { return 'datapack' }
    }
    throw ('Tipo de contenido personal desconocido: ' + $Kind)
}

function Get-NIVRAUsualMinecraftFolder {
    if ([string]::IsNullOrEmpty($env:APPDATA)) { return '' }
    return [System.IO.Path]::Combine($env:APPDATA, '.minecraft')
}

# The worlds of a game folder: sub-folders of saves with a level.dat.
function Get-NIVRAPersonalWorlds {
    param([string]$GameDir)
    $saves = [System.IO.Path]::Combine($GameDir, 'saves')
    if (-not [System.IO.Directory]::Exists($saves)) { return @() }
    $names = [string[]]@(foreach ($folder in [System.IO.Directory]::GetDirectories($saves)) {
            if ([System.IO.File]::Exists([System.IO.Path]::Combine($folder, 'level.dat'))) { [System.IO.Path]::GetFileName($folder) }
        })
    [Array]::Sort($names, [System.StringComparer]::OrdinalIgnoreCase)
    return $names
}

# The folder a scope lists; '' when it has none (scope 0 without a world).
function Get-NIVRAPersonalFolder {
    param([string]$Kind, [string]$GameDir, [int]$Scope, [string]$World)
    if ($Kind -eq 'mod') { return [System.IO.Path]::Combine($GameDir, 'mods') }
    $entry = $script:NIVRAPersonalScopes[$Scope]
    switch ($entry.Base) {
        'World' {
            if ([string]::IsNullOrEmpty($World)) { return '' }
            return [System.IO.Path]::Combine([System.IO.Path]::Combine([System.IO.Path]::Combine($GameDir, 'saves'), $World), $entry.Folder)
        }
        'Usual' {
            $usual = Get-NIVRAUsualMinecraftFolder
            if ($usual -eq '') { return '' }
            return [System.IO.Path]::Combine($usual, $entry.Folder)
        }
        default { return [System.IO.Path]::Combine($GameDir, $entry.Folder) }
    }
}

# What a scope shows and allows. Help is null where the general help line
# stays (the mod kind, and the scope chosen at opening).
function Get-NIVRAPersonalScopeView {
    param([string]$Kind, [int]$Scope, [switch]$Opening)
    if ($Kind -eq 'mod') {
        return [pscustomobject]@{ WorldsVisible = $false; CanChange = $true; DropText = '  Soltá aquí un .jar Fabric para agregarlo'; Help = $null }
    }
    $entry = $script:NIVRAPersonalScopes[$Scope]
    $drop = 'Soltá aquí un ZIP o carpeta de datapack'
    if ($entry.Type -eq 'resourcepack') { $drop = 'Soltá aquí un ZIP o carpeta de resource pack' }
    $help = $entry.Help
    if ($Opening) { $help = $null }
    return [pscustomobject]@{ WorldsVisible = ($Scope -eq 0); CanChange = [bool]$entry.Writable; DropText = $drop; Help = $help }
}

function New-NIVRAPersonalContext {
    param([string]$Kind, [string]$GameDir)
    return [pscustomobject]@{
        Kind = $Kind; GameDir = $GameDir; Scope = -1; World = ''; Worlds = @(); Rows = @(); Selected = -1
        Title = ''; Details = $script:NIVRAPersonalFirstDetails; Help = $script:NIVRAPersonalTexts[$Kind].Help; DropText = ''
        WorldsVisible = $false; CanChange = $true; CheckEnabled = $true
        Remote = @{}
        Syncing = $false; Form = $null; List = $null; WorldList = $null; WorldLabel = $null; ScopeList = $null; DetailsBox = $null; HelpLabel = $null; DropZone = $null; Buttons = $null
    }
}

# The game folder and the dialog's first scope and world; Error when the
# dialog must not open.
function Get-NIVRAPersonalOpening {
    param([string]$Kind, [string]$GameDir)
    $folder = ([string]$GameDir).Trim()
    if ($folder -eq '') { return [pscustomobject]@{ Error = 'Primero elegí un perfil en Opciones avanzadas.'; Context = $null } }
    if (-not [System.IO.Directory]::Exists($folder)) {
        return [pscustomobject]@{ Error = 'La carpeta del juego todavía no existe. Prepará el juego primero.'; Context = $null }
    }
    $context = New-NIVRAPersonalContext $Kind $folder
    if ($Kind -eq 'datapack') {
        $context.Worlds = @(Get-NIVRAPersonalWorlds $folder)
        if ($context.Worlds.Count -gt 0) { $context.Scope = 0; $context.World = [string]$context.Worlds[0] } else { $context.Scope = 1 }
    }
    $view = Get-NIVRAPersonalScopeView $Kind $context.Scope -Opening
    $context.WorldsVisible = $view.WorldsVisible
    $context.CanChange = $view.CanChange
    $context.DropText = $view.DropText
    return [pscustomobject]@{ Error = $null; Context = $context }
}

# A review that cannot read the item lists it as blocked, with the reason.
function Invoke-NIVRAPersonalItemReview {
    param([string]$Type, [string]$Path, [string]$GameDir)
    try {
        switch ($Type) {
            'mod' { return (Test-NIVRAPersonalMod $Path $GameDir) }
            'resourcepack' { return (Test-NIVRAPersonalResourcepack $Path) }
            default { return (Test-NIVRAPersonalDatapack $Path) }
        }
    }
    catch {
        $name = [System.IO.Path]::GetFileName($Path.TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar)))
        return [pscustomobject]@{ Name = $name; Id = $name; Version = '—'; Path = $Path; State = 'Bloqueado'; Issues = [string[]]@(Get-NIVRAErrorText $_)
            Warnings = [string[]]@(); Hash = ''; Type = $Type }
    }
}

# The pack's own JARs: a manifest entry's file name (in any case) with its
# published digest. Without a manifest nothing is official.
function Test-NIVRAOfficialJar {
    param([string]$Path, $Manifest)
    if ($null -eq $Manifest) { return $false }
    $name = [System.IO.Path]::GetFileName($Path)
    foreach ($entry in @($Manifest.mods)) {
        if ([string]::Equals([string]$entry.filename, $name, [System.StringComparison]::OrdinalIgnoreCase) -and
            [string]::Equals((Get-NIVRAKnownSha $Path), [string]$entry.sha256, [System.StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    return $false
}

# The reviewed items of what the dialog shows now.
function Get-NIVRAPersonalItems {
    param([string]$Kind, [string]$GameDir, [int]$Scope, [string]$World, $Manifest)
    $folder = Get-NIVRAPersonalFolder $Kind $GameDir $Scope $World
    if ($folder -eq '' -or -not [System.IO.Directory]::Exists($folder)) { return @() }
    if ($Kind -eq 'mod') {
        # What the record of this folder knows is not read again.
        [void](Get-NIVRAHuellasRecord $folder)
        $paths = [string[]]@(foreach ($file in [System.IO.Directory]::GetFiles($folder, '*.jar')) {
                # Short names let '*.jar' match longer extensions on Windows.
                if ($file.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase) -and -not (Test-NIVRAOfficialJar $file $Manifest)) { $file }
            })
        $type = 'mod'
    }
    else {
        $paths = [string[]]@(@([System.IO.Directory]::GetDirectories($folder)) + @(foreach ($file in [System.IO.Directory]::GetFiles($folder)) {
                    if ($file.EndsWith('.zip', [System.StringComparison]::OrdinalIgnoreCase)) { $file }
                }))
        $type = $script:NIVRAPersonalScopes[$Scope].Type
    }
    [Array]::Sort($paths, [System.StringComparer]::OrdinalIgnoreCase)
    return @(foreach ($path in $paths) { Invoke-NIVRAPersonalItemReview $type $path $GameDir })
}

function New-NIVRAPersonalRow {
    param($Item)
    $notes = @(@($Item.Issues) + @($Item.Warnings) | Where-Object { -not [string]::IsNullOrEmpty([string]$_) })
    return [pscustomobject]@{ Item = $Item; Name = [string]$Item.Name; Version = [string]$Item.Version; State = [string]$Item.State
        StateTip = ($notes -join ' | '); Remote = 'Sin consultar'; RemoteTip = '' }
}

# Refills the list of the open dialog from disk.
function Update-NIVRAPersonalList {
    $c = $script:personalWindow
    if (-not $c) { return }
    $items = Get-NIVRAPersonalItems $c.Kind $c.GameDir $c.Scope $c.World $script:manifest
    $c.Rows = @(foreach ($item in $items) { New-NIVRAPersonalRow $item })
    $c.Selected = -1
    $c.Title = $script:NIVRAPersonalTexts[$c.Kind].Title + '  (' + $c.Rows.Count + ')'
    $c.Details = Get-NIVRAPersonalListNotice $c.Rows.Count
    if ($c.Form) { Set-NIVRAPersonalListControls }
}

function Get-NIVRAPersonalListNotice {
    param([int]$Count)
    if ($Count -gt 0) { return 'Compatibilidad local comprobada automáticamente. Seleccioná un archivo para ver el detalle.' }
    return 'No hay archivos en la ubicación seleccionada. Podés cambiar de tipo arriba.'
}

# The details of one row, as the details box and the details box show them.
function Get-NIVRAPersonalDetails {
    param($Row, [hashtable]$Remote)
    $item = $Row.Item
    $lines = New-Object System.Collections.Generic.List[string]
    $lines.Add('Archivo: ' + [System.IO.Path]::GetFileName(([string]$item.Path).TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar))))
    $lines.Add('Versión: ' + [string]$item.Version)
    $lines.Add('Validación: ' + [string]$Row.State)
    $issues = @(@($item.Issues) | Where-Object { -not [string]::IsNullOrEmpty([string]$_) })
    $warnings = @(@($item.Warnings) | Where-Object { -not [string]::IsNullOrEmpty([string]$_) })
    if ($issues.Count -gt 0) {
        $lines.Add('Problemas detectados:')
        foreach ($issue in $issues) { $lines.Add('• ' + $issue) }
    }
    if ($warnings.Count -gt 0) {
        $lines.Add('No verificado automáticamente:')
        foreach ($warning in $warnings) { $lines.Add('• ' + $warning) }
    }
    if ($issues.Count -eq 0 -and $warnings.Count -eq 0) {
        $lines.Add('Metadatos compatibles con los criterios de NIVRA. No equivale a probar Minecraft en ejecución.')
    }
    $result = $null
    if ($null -ne $Remote -and $Remote.ContainsKey([string]$item.Path)) { $result = $Remote[[string]$item.Path] }
    if ($null -ne $result) { $lines.Add('Modrinth: ' + [string]$result.Status + ' ' + [string]$result.Version) }
    else { $lines.Add('Modrinth: comprobación pendiente o archivo sin identificar.') }
    return ($lines.ToArray() -join "`r`n")
}

function Select-NIVRAPersonalRow {
    param([int]$Index)
    $c = $script:personalWindow
    if (-not $c) { return }
    if ($Index -lt 0 -or $Index -ge $c.Rows.Count) { $c.Selected = -1; return }
    $c.Selected = $Index
    $c.Details = Get-NIVRAPersonalDetails $c.Rows[$Index] $c.Remote
    if ($c.Form) { $c.DetailsBox.Text = $c.Details }
}

function Get-NIVRAPersonalSelectedRow {
    $c = $script:personalWindow
    if (-not $c -or $c.Selected -lt 0 -or $c.Selected -ge $c.Rows.Count) { return $null }
    return $c.Rows[$c.Selected]
}

# "Ver detalles" and a double click.
function Show-NIVRAPersonalDetails {
    $row = Get-NIVRAPersonalSelectedRow
    if ($null -eq $row) { return }
    Select-NIVRAPersonalRow $script:personalWindow.Selected
    Show-NIVRAPersonalBox $script:personalWindow.Details 'Detalles del archivo' 'Information'
}

# A scope chosen by the player; the one chosen at opening does not come here.
function Set-NIVRAPersonalScope {
    param([int]$Scope)
    $c = $script:personalWindow
    if (-not $c -or $c.Kind -ne 'datapack') { return }
    $c.Scope = $Scope
    $view = Get-NIVRAPersonalScopeView 'datapack' $Scope
    $c.WorldsVisible = $view.WorldsVisible
    $c.CanChange = $view.CanChange
    $c.DropText = $view.DropText
    $c.Help = $view.Help
    if ($c.Form) { Set-NIVRAPersonalScopeControls }
    Update-NIVRAPersonalList
    Start-NIVRAPersonalRemoteCheck
}

function Set-NIVRAPersonalWorld {
    param([string]$World)
    $c = $script:personalWindow
    if (-not $c) { return }
    $c.World = $World
    Update-NIVRAPersonalList
}

function Test-NIVRAPersonalPathExists {
    param([string]$Path)
    return ([System.IO.File]::Exists($Path) -or [System.IO.Directory]::Exists($Path))
}

function Get-NIVRAPersonalItemName {
    param([string]$Path)
    return [System.IO.Path]::GetFileName($Path.TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar)))
}

# Where an added item goes, after every check and question; '' when the
# player answered No. A refusal raises its sentence.
function Get-NIVRAPersonalAddTarget {
    param($Context, [string]$Path)
    if (Detect-MinecraftProcess $Context.GameDir) { throw 'Cerrá Minecraft antes de instalar archivos.' }
    $nl = "`r`n"
    if ($Context.Kind -eq 'mod') {
        if (-not [System.IO.File]::Exists($Path) -or -not $Path.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { throw 'Arrastrá un archivo .jar Fabric.' }
        $review = Test-NIVRAPersonalMod $Path $Context.GameDir
        $issues = @(@($review.Issues) | Where-Object { -not [string]::IsNullOrEmpty([string]$_) })
        if ($issues.Count -gt 0) { throw ($issues -join $nl) }
        $warnings = @(@($review.Warnings) | Where-Object { -not [string]::IsNullOrEmpty([string]$_) })
        if ($warnings.Count -gt 0) {
            $question = 'Validación parcial de ' + [string]$review.Name + ':' + $nl + ($warnings -join $nl) + $nl + $nl + 'No podemos garantizar que funcione. ¿Instalar igualmente?'
            if (-not (Confirm-NIVRAPersonalQuestion $question 'Revisar mod' 'Warning')) { return '' }
        }
        $destination = [System.IO.Path]::Combine($Context.GameDir, 'mods')
    }
    else {
        $scope = $Context.Scope
        if (-not $script:NIVRAPersonalScopes[$scope].Writable) {
            throw 'La carpeta de Minecraft habitual está en modo lectura. Usá Resource packs de este perfil para agregar.'
        }
        if ($scope -eq 1) { $review = Test-NIVRAPersonalResourcepack $Path } else { $review = Test-NIVRAPersonalDatapack $Path }
        if ([string]$review.State -eq 'Bloqueado') { throw (@(@($review.Issues) | Where-Object { -not [string]::IsNullOrEmpty([string]$_) }) -join $nl) }
        if ([string]$review.State -ne 'Compatible (formato)') { throw 'No se confirmó el formato para Minecraft 26.3; no se instalará automáticamente.' }
        switch ($scope) {
            0 {
                if ([string]::IsNullOrEmpty($Context.World)) { throw 'Seleccioná primero un mundo local.' }
                $world = [System.IO.Path]::Combine([System.IO.Path]::Combine($Context.GameDir, 'saves'), $Context.World)
                if (-not [System.IO.File]::Exists([System.IO.Path]::Combine($world, 'level.dat'))) { throw 'El mundo local no es válido.' }
                $destination = [System.IO.Path]::Combine($world, 'datapacks')
            }
            1 { $destination = [System.IO.Path]::Combine($Context.GameDir, 'resourcepacks') }
            default {
                $question = 'Los datapacks globales sólo funcionan si tenés instalado un mod que los cargue. Minecraft no los activa solo. ¿Guardar igualmente en este perfil?'
                if (-not (Confirm-NIVRAPersonalQuestion $question 'Datapacks globales' 'Warning')) { return '' }
                $destination = [System.IO.Path]::Combine($Context.GameDir, 'datapacks')
            }
        }
    }
    [void][System.IO.Directory]::CreateDirectory($destination)
    $target = [System.IO.Path]::Combine($destination, (Get-NIVRAPersonalItemName $Path))
    $fullSource = [System.IO.Path]::GetFullPath($Path).TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar))
    if ([string]::Equals($fullSource, [System.IO.Path]::GetFullPath($target), [System.StringComparison]::OrdinalIgnoreCase)) { throw 'El archivo ya está instalado aquí.' }
    if (Test-NIVRAPersonalPathExists $target) { throw ('Ya existe un archivo con ese nombre: ' + $target + '. No se sobrescribió.') }
    return $target
}

# Copies into a hidden sibling of the target and renames it into place, so
# that a copy that fails half way leaves nothing in the player's folders.
# The source's content is listed before anything is written, which keeps a
# folder copied into itself from copying its own copy.
function Copy-NIVRAPersonalItem {
    param([string]$Source, [string]$Target)
    $parent = [System.IO.Path]::GetDirectoryName($Target)
    $temporary = [System.IO.Path]::Combine($parent, ('.nivra-' + [guid]::NewGuid().ToString('N').Substring(0, 12) + '.tmp'))
    $isFolder = [System.IO.Directory]::Exists($Source)
    try {
        if ($isFolder) {
            $root = [System.IO.Path]::GetFullPath($Source).TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar))
            $folders = [System.IO.Directory]::GetDirectories($root, '*', [System.IO.SearchOption]::AllDirectories)
            $files = [System.IO.Directory]::GetFiles($root, '*', [System.IO.SearchOption]::AllDirectories)
            [void][System.IO.Directory]::CreateDirectory($temporary)
            foreach ($folder in $folders) { [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::Combine($temporary, $folder.Substring($root.Length + 1))) }
            foreach ($file in $files) { Copy-NIVRAPersonalFile $file ([System.IO.Path]::Combine($temporary, $file.Substring($root.Length + 1))) }
            [System.IO.Directory]::Move($temporary, $Target)
        }
        else {
            Copy-NIVRAPersonalFile $Source $temporary
            [System.IO.File]::Move($temporary, $Target)
        }
    }
    catch {
        try {
            if ([System.IO.Directory]::Exists($temporary)) { [System.IO.Directory]::Delete($temporary, $true) }
            elseif ([System.IO.File]::Exists($temporary)) { [System.IO.File]::Delete($temporary) }
        }
        catch { }
        throw
    }
}

# One file of a copy; its own function so that a test can make one fail.
function Copy-NIVRAPersonalFile {
    param([string]$Source, [string]$Target)
    [System.IO.File]::Copy($Source, $Target, $false)
}

# Adds one file or folder to what the dialog shows; returns the new path,
# or nothing when it was not added. A path that does not exist is ignored.
function Invoke-NIVRAPersonalAdd {
    param([string]$Path)
    $c = $script:personalWindow
    if (-not $c -or [string]::IsNullOrWhiteSpace($Path) -or -not (Test-NIVRAPersonalPathExists $Path)) { return $null }
    try {
        $target = Get-NIVRAPersonalAddTarget $c $Path
        if ([string]::IsNullOrEmpty($target)) { return $null }
        Copy-NIVRAPersonalItem $Path $target
    }
    catch {
        Show-NIVRAPersonalBox (Get-NIVRAErrorText $_) 'NIVRA - No se instaló' 'Warning'
        return $null
    }
    Update-NIVRAPersonalList
    Update-NIVRAReadiness
    Start-NIVRAPersonalRemoteCheck
    Show-NIVRAPersonalBox 'Archivo personal instalado. Reiniciá Minecraft para activarlo.' 'NIVRA' 'Information'
    return $target
}

# Several dropped paths, each with its own outcome.
function Invoke-NIVRAPersonalDrop {
    param([string[]]$Paths)
    $c = $script:personalWindow
    if (-not $c -or -not $c.CanChange) { return }
    foreach ($path in @($Paths)) { [void](Invoke-NIVRAPersonalAdd $path) }
}

# "Quitar seleccionado": returns the backup path, or nothing.
function Invoke-NIVRAPersonalRetire {
    $c = $script:personalWindow
    $row = Get-NIVRAPersonalSelectedRow
    if ($null -eq $row) { return $null }
    if ($c.Kind -eq 'datapack' -and -not $script:NIVRAPersonalScopes[$c.Scope].Writable) {
        Show-NIVRAPersonalBox 'La carpeta de Minecraft habitual es de solo lectura desde NIVRA.' 'NIVRA' 'Information'
        return $null
    }
    if (-not (Confirm-NIVRAPersonalQuestion ('¿Retirar ' + $row.Name + '? Se conservará una copia de seguridad en tu PC.') 'NIVRA' 'Question')) { return $null }
    try {
        if (Detect-MinecraftProcess $c.GameDir) { throw 'Cerrá Minecraft antes de retirar archivos.' }
        $backup = Move-NIVRAPersonalToBackup ([string]$row.Item.Path)
    }
    catch {
        Show-NIVRAPersonalBox (Get-NIVRAErrorText $_) 'No se pudo retirar' 'Warning'
        return $null
    }
    Update-NIVRAPersonalList
    Update-NIVRAReadiness
    Start-NIVRAPersonalRemoteCheck
    Show-NIVRAPersonalBox ('Guardado en: ' + $backup) 'Respaldo creado' 'Information'
    return $backup
}

# ---- The Modrinth look-up in the background

# The rows worth asking about, as plain values; every row's update cell says
# what happens to it.
function Get-NIVRAPersonalWorkItems {
    param($Rows)
    $work = New-Object System.Collections.Generic.List[object]
    foreach ($row in @($Rows)) {
        $hash = [string]$row.Item.Hash
        if ($hash -cmatch '^[0-9a-fA-F]{40}\z' -and [string]$row.State -ne 'Bloqueado') {
            $work.Add([pscustomobject]@{ Path = [string]$row.Item.Path; Hash = $hash; Type = [string]$row.Item.Type })
            $row.Remote = 'Consultando...'
        }
        else {
            $row.Remote = 'No verificable'
        }
        $row.RemoteTip = ''
    }
    return $work.ToArray()
}

# What the background engine runs: the look-up as loaded here (it needs
# nothing else), once for plain lists of paths, hashes and types, so that
# Modrinth gets one request for all of them rather than two each.
function Get-NIVRAPersonalRemoteScript {
    $definition = (Get-Command -Name 'Get-NIVRAModrinthUpdates' -CommandType Function).Definition
    return @'
param([string[]]$Paths, [string[]]$Hashes, [string[]]$Types, [string]$ApiBase, $TimeoutsMs, [string]$UserAgent)
$ErrorActionPreference = 'Stop'
if ($TimeoutsMs) { $script:NIVRAModrinthTimeoutsMs = $TimeoutsMs }
function Get-NIVRAModrinthUpdates {
'@ + "`n" + $definition + "`n}`n" + @'
$results = @{}
try { $results = Get-NIVRAModrinthUpdates $Hashes $Types $ApiBase $UserAgent } catch { $results = @{} }
for ($i = 0; $i -lt $Paths.Count; $i++) {
    $result = $results[([string]$Hashes[$i]).ToLowerInvariant()]
    $status = 'No verificable'
    $version = ''
    if ($null -ne $result) { $status = [string]$result.Status; $version = [string]$result.Version }
    [pscustomobject]@{ Path = $Paths[$i]; Hash = $Hashes[$i]; Status = $status; Version = $version }
}
'@
}

# The window timer that polls the job; none without a dialog on screen.
function New-NIVRAPersonalPollTimer {
    $c = $script:personalWindow
    if (-not $c -or -not $c.Form) { return $null }
    $timer = New-Object System.Windows.Forms.Timer
    $timer.Interval = $script:NIVRAPersonalPollMs
    $timer.Add_Tick({
            try { Invoke-NIVRAPersonalRemoteTick }
            catch { Write-NIVRADiagnosticLog 'Ventana-Diagnostico.log' ('Modrinth: ' + $_.Exception.ToString()) }
        })
    $timer.Start()
    return $timer
}

function Set-NIVRAPersonalCheckEnabled {
    param([bool]$Enabled)
    $c = $script:personalWindow
    if (-not $c) { return }
    $c.CheckEnabled = $Enabled
    if ($c.Form) { $c.Buttons.Check.Enabled = $Enabled }
}

# Starts the look-up of the open dialog's rows, unless one is running.
function Start-NIVRAPersonalRemoteCheck {
    $c = $script:personalWindow
    if (-not $c -or $null -ne $script:personalRemoteJob) { return }
    $work = @(Get-NIVRAPersonalWorkItems $c.Rows)
    if ($c.Form) { Set-NIVRAPersonalRemoteCells }
    if ($work.Count -eq 0) { return }
    $engine = $null
    $runspace = $null
    try {
        $runspace = [System.Management.Automation.Runspaces.RunspaceFactory]::CreateRunspace()
        $runspace.Open()
        $engine = [System.Management.Automation.PowerShell]::Create()
        $engine.Runspace = $runspace
        [void]$engine.AddScript((Get-NIVRAPersonalRemoteScript))
        [void]$engine.AddArgument([string[]]@($work | ForEach-Object { $_.Path }))
        [void]$engine.AddArgument([string[]]@($work | ForEach-Object { $_.Hash }))
        [void]$engine.AddArgument([string[]]@($work | ForEach-Object { $_.Type }))
        [void]$engine.AddArgument([string]$script:NIVRAModrinthBase)
        [void]$engine.AddArgument($script:NIVRAModrinthTimeoutsMs)
        [void]$engine.AddArgument((Get-NIVRAUserAgent))
        $job = [pscustomobject]@{ Engine = $engine; Runspace = $runspace; Handle = $null; Timer = $null }
        $job.Handle = $engine.BeginInvoke()
        $script:personalRemoteJob = $job
        Set-NIVRAPersonalCheckEnabled $false
        $job.Timer = New-NIVRAPersonalPollTimer
    }
    catch {
        if ($null -ne $script:personalRemoteJob -and $script:personalRemoteJob.Timer) {
            try { $script:personalRemoteJob.Timer.Stop(); $script:personalRemoteJob.Timer.Dispose() } catch { }
        }
        if ($engine) { try { $engine.Dispose() } catch { } }
        if ($runspace) { try { $runspace.Dispose() } catch { } }
        $script:personalRemoteJob = $null
        foreach ($row in @($c.Rows)) { if ($row.Remote -eq 'Consultando...') { $row.Remote = 'No verificable' } }
        if ($c.Form) { Set-NIVRAPersonalRemoteCells }
        Set-NIVRAPersonalCheckEnabled $true
    }
}

# The timer's tick: nothing until the job has ended.
function Invoke-NIVRAPersonalRemoteTick {
    $job = $script:personalRemoteJob
    if ($null -eq $job) { return }
    if (-not $job.Handle.IsCompleted) { return }
    Complete-NIVRAPersonalRemoteCheck
}

# Applies the answers to the dialog when it is still open, and releases the
# job in every case.
function Complete-NIVRAPersonalRemoteCheck {
    $job = $script:personalRemoteJob
    if ($null -eq $job) { return }
    if ($job.Timer) { try { $job.Timer.Stop() } catch { } }
    $c = $script:personalWindow
    try {
        try {
            $results = @($job.Engine.EndInvoke($job.Handle))
            if ($c) {
                foreach ($result in $results) {
                    $path = [string]$result.Path
                    $hash = [string]$result.Hash
                    $c.Remote[$path] = [pscustomobject]@{ Status = [string]$result.Status; Version = [string]$result.Version }
                    foreach ($row in @($c.Rows)) {
                        if ([string]::Equals([string]$row.Item.Path, $path, [System.StringComparison]::OrdinalIgnoreCase) -and
                            [string]::Equals([string]$row.Item.Hash, $hash, [System.StringComparison]::OrdinalIgnoreCase)) {
                            $row.Remote = [string]$result.Status
                            if ([string]$result.Version -ne '') { $row.RemoteTip = 'Versión estable: ' + [string]$result.Version }
                            else { $row.RemoteTip = 'No se confirmó versión nueva compatible' }
                        }
                    }
                }
            }
        }
        catch {
            if ($c) { foreach ($row in @($c.Rows)) { if ($row.Remote -eq 'Consultando...') { $row.Remote = 'No verificable' } } }
        }
    }
    finally {
        if ($job.Timer) { try { $job.Timer.Dispose() } catch { } }
        try { $job.Engine.Dispose() } catch { }
        try { $job.Runspace.Dispose() } catch { }
        $script:personalRemoteJob = $null
        if ($c) {
            if ($c.Form) { Set-NIVRAPersonalRemoteCells }
            Set-NIVRAPersonalCheckEnabled $true
            if ($c.Selected -ge 0) { Select-NIVRAPersonalRow $c.Selected }
        }
    }
}

# ---- Boxes over the dialog

function Show-NIVRAPersonalBox {
    param([string]$Text, [string]$Title, [string]$Icon = 'Information')
    $c = $script:personalWindow
    if (-not $c -or -not $c.Form) { Show-NIVRAMessageBox $Text $Title $Icon; return }
    [void][System.Windows.Forms.MessageBox]::Show($c.Form, $Text, $Title, [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]$Icon)
}

function Confirm-NIVRAPersonalQuestion {
    param([string]$Text, [string]$Title, [string]$Icon = 'Question')
    $c = $script:personalWindow
    if (-not $c -or -not $c.Form) { return (Confirm-NIVRAQuestion $Text $Title) }
    $answer = [System.Windows.Forms.MessageBox]::Show($c.Form, $Text, $Title, [System.Windows.Forms.MessageBoxButtons]::YesNo,
        [System.Windows.Forms.MessageBoxIcon]$Icon)
    return ($answer -eq [System.Windows.Forms.DialogResult]::Yes)
}

# ---- The dialog: Windows Forms controls over the functions above

function Set-NIVRAPersonalListControls {
    $c = $script:personalWindow
    $c.Form.Text = $c.Title
    $grid = $c.List
    # Filling the grid selects rows on its own; the model keeps its own
    # selection and details meanwhile.
    $c.Syncing = $true
    try {
        $grid.Rows.Clear()
        for ($i = 0; $i -lt $c.Rows.Count; $i++) {
            $row = $c.Rows[$i]
            [void]$grid.Rows.Add($row.Name, $row.Version, $row.State, $row.Remote)
            $view = $grid.Rows[$i]
            $view.Cells[2].ToolTipText = $row.StateTip
            $view.Cells[3].ToolTipText = $row.RemoteTip
            $color = 'Gray'
            if ($row.State -eq 'Bloqueado') { $color = 'Amber' } elseif ($row.State -like 'Compatible*') { $color = 'Green' }
            $view.Cells[2].Style.ForeColor = Get-NIVRAColor $color
            if ($i % 2 -eq 1) { $view.DefaultCellStyle.BackColor = Get-NIVRAColor 'RowAlt' }
        }
        $grid.CurrentCell = $null
        $grid.ClearSelection()
    }
    finally { $c.Syncing = $false }
    $c.DetailsBox.Text = $c.Details
}

function Set-NIVRAPersonalRemoteCells {
    $c = $script:personalWindow
    $grid = $c.List
    for ($i = 0; $i -lt $c.Rows.Count -and $i -lt $grid.Rows.Count; $i++) {
        $grid.Rows[$i].Cells[3].Value = $c.Rows[$i].Remote
        $grid.Rows[$i].Cells[3].ToolTipText = $c.Rows[$i].RemoteTip
    }
}

function Set-NIVRAPersonalScopeControls {
    $c = $script:personalWindow
    if ($c.WorldList) {
        $c.WorldList.Visible = $c.WorldsVisible
        $c.WorldLabel.Visible = $c.WorldsVisible
    }
    $c.DropZone.Text = $c.DropText
    $c.DropZone.Visible = $c.CanChange
    foreach ($button in @($c.Buttons.AddFile, $c.Buttons.AddFolder, $c.Buttons.Retire)) { if ($button) { $button.Enabled = $c.CanChange } }
    if ($null -ne $c.Help) { $c.HelpLabel.Text = $c.Help }
}

function Invoke-NIVRAPersonalAddFile {
    $c = $script:personalWindow
    $dialog = New-Object System.Windows.Forms.OpenFileDialog
    try {
        if ($c.Kind -eq 'mod') { $dialog.Filter = 'Mods Fabric (*.jar)|*.jar' } else { $dialog.Filter = 'Packs (*.zip)|*.zip' }
        $dialog.Multiselect = $false
        if ($dialog.ShowDialog($c.Form) -eq [System.Windows.Forms.DialogResult]::OK) { [void](Invoke-NIVRAPersonalAdd $dialog.FileName) }
    }
    finally { $dialog.Dispose() }
}

function Invoke-NIVRAPersonalAddFolder {
    $c = $script:personalWindow
    $dialog = New-Object System.Windows.Forms.FolderBrowserDialog
    try {
        $dialog.Description = 'Elegí la carpeta del pack que contiene pack.mcmeta'
        if ($dialog.ShowDialog($c.Form) -eq [System.Windows.Forms.DialogResult]::OK) { [void](Invoke-NIVRAPersonalAdd $dialog.SelectedPath) }
    }
    finally { $dialog.Dispose() }
}

function Get-NIVRADroppedPaths {
    param($Data)
    if (-not $Data.GetDataPresent([System.Windows.Forms.DataFormats]::FileDrop)) { return @() }
    return [string[]]$Data.GetData([System.Windows.Forms.DataFormats]::FileDrop)
}

# "Mis mods" (Mods) and "Mis datapacks" (Datapacks); returns when the
# dialog closes. A look-up still running then finishes on its own.
function Show-NIVRAPersonalManager {
    param([Parameter(Mandatory = $true)][string]$Kind)
    $kindName = ConvertTo-NIVRAPersonalKind $Kind
    $opening = Get-NIVRAPersonalOpening $kindName (Get-NIVRAGameDirField)
    if ($opening.Error) {
        Show-NIVRAMessageBox $opening.Error 'NIVRA' 'Information'
        return
    }
    Add-Type -AssemblyName System.Windows.Forms
    Add-Type -AssemblyName System.Drawing
    $c = $opening.Context
    $texts = $script:NIVRAPersonalTexts[$kindName]
    $form = New-Object System.Windows.Forms.Form
    $script:personalWindow = $c
    try {
        $form.SuspendLayout()
        $form.AutoScaleDimensions = New-Object System.Drawing.SizeF(96, 96)
        $form.AutoScaleMode = [System.Windows.Forms.AutoScaleMode]::Dpi
        $form.Text = $texts.Title
        $form.Font = New-NIVRAFont 9
        $form.BackColor = Get-NIVRAColor 'Bg'
        $form.ForeColor = Get-NIVRAColor 'Text'
        $form.Size = New-Object System.Drawing.Size(850, 720)
        $form.MinimumSize = New-Object System.Drawing.Size(850, 690)
        $form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterParent
        $form.ShowInTaskbar = $false
        $form.MinimizeBox = $false
        $form.AllowDrop = $true
        $owner = $null
        if ($script:window) {
            $owner = $script:window.Form
            if ($owner.Icon) { $form.Icon = $owner.Icon }
        }
        $c.Form = $form
        $width = $form.ClientSize.Width
        $height = $form.ClientSize.Height
        $anchorTop = [System.Windows.Forms.AnchorStyles]'Top, Left, Right'
        $anchorAll = [System.Windows.Forms.AnchorStyles]'Top, Bottom, Left, Right'
        $anchorBottom = [System.Windows.Forms.AnchorStyles]'Bottom, Left, Right'

        $heading = New-NIVRALabel $texts.Heading 'Text' 16 -Bold
        $heading.SetBounds(20, 12, $width - 40, 34)
        $heading.Anchor = $anchorTop
        $c.HelpLabel = New-NIVRALabel $texts.Help 'Muted' 9
        $c.HelpLabel.SetBounds(22, 48, $width - 44, 22)
        $c.HelpLabel.Anchor = $anchorTop
        $form.Controls.AddRange(@($heading, $c.HelpLabel))

        $top = 80
        if ($kindName -eq 'datapack') {
            $c.ScopeList = New-Object System.Windows.Forms.ComboBox
            $c.ScopeList.DropDownStyle = [System.Windows.Forms.ComboBoxStyle]::DropDownList
            $c.ScopeList.FlatStyle = [System.Windows.Forms.FlatStyle]::Flat
            $c.WorldList = New-Object System.Windows.Forms.ComboBox
            $c.WorldList.DropDownStyle = [System.Windows.Forms.ComboBoxStyle]::DropDownList
            $c.WorldList.FlatStyle = [System.Windows.Forms.FlatStyle]::Flat
            foreach ($box in @($c.ScopeList, $c.WorldList)) {
                $box.BackColor = Get-NIVRAColor 'Panel2'
                $box.ForeColor = Get-NIVRAColor 'Text'
            }
            foreach ($scope in $script:NIVRAPersonalScopes) { [void]$c.ScopeList.Items.Add($scope.Caption) }
            foreach ($world in $c.Worlds) { [void]$c.WorldList.Items.Add([string]$world) }
            $c.ScopeList.SetBounds(20, $top, 320, 26)
            $worldLabel = New-NIVRALabel 'Mundo:' 'Gray' 9 -Align 'MiddleRight'
            $worldLabel.SetBounds(352, $top, 70, 26)
            $c.WorldList.SetBounds(426, $top, 300, 26)
            $c.WorldLabel = $worldLabel
            $form.Controls.AddRange(@($c.ScopeList, $worldLabel, $c.WorldList))
            $top += 38
        }

        $grid = New-Object System.Windows.Forms.DataGridView
        $grid.BackgroundColor = Get-NIVRAColor 'Panel'
        $grid.GridColor = Get-NIVRAColor 'Line'
        $grid.BorderStyle = [System.Windows.Forms.BorderStyle]::None
        $grid.EnableHeadersVisualStyles = $false
        $grid.ColumnHeadersDefaultCellStyle.BackColor = Get-NIVRAColor 'Header'
        $grid.ColumnHeadersDefaultCellStyle.ForeColor = Get-NIVRAColor 'Gray'
        $grid.ColumnHeadersDefaultCellStyle.Font = New-NIVRAFont 9 -Bold
        $grid.DefaultCellStyle.BackColor = Get-NIVRAColor 'Panel'
        $grid.DefaultCellStyle.ForeColor = Get-NIVRAColor 'Text'
        $grid.DefaultCellStyle.SelectionBackColor = Get-NIVRAColor 'Selected'
        $grid.DefaultCellStyle.SelectionForeColor = Get-NIVRAColor 'Text'
        $grid.RowHeadersVisible = $false
        $grid.AllowUserToAddRows = $false
        $grid.AllowUserToDeleteRows = $false
        $grid.AllowUserToResizeRows = $false
        $grid.ReadOnly = $true
        $grid.MultiSelect = $false
        $grid.SelectionMode = [System.Windows.Forms.DataGridViewSelectionMode]::FullRowSelect
        $grid.AutoSizeColumnsMode = [System.Windows.Forms.DataGridViewAutoSizeColumnsMode]::Fill
        $grid.ShowCellToolTips = $true
        $grid.RowTemplate.Height = 30
        foreach ($column in @(@('Nombre', 'Nombre', 31), @('Version', 'Versión', 20), @('Estado', 'Compatibilidad', 24), @('Remoto', 'Actualizaciones', 25))) {
            $index = $grid.Columns.Add($column[0], $column[1])
            $grid.Columns[$index].FillWeight = $column[2]
            $grid.Columns[$index].SortMode = [System.Windows.Forms.DataGridViewColumnSortMode]::NotSortable
        }
        $buttonsY = $height - 16 - 36
        $detailsY = $buttonsY - 10 - 110
        $dropY = $detailsY - 8 - 48
        $grid.SetBounds(20, $top, $width - 40, $dropY - 8 - $top)
        $grid.Anchor = $anchorAll
        $c.List = $grid

        $c.DropZone = New-NIVRALabel '' 'Muted' 9 -Align 'MiddleCenter'
        $c.DropZone.BackColor = Get-NIVRAColor 'Panel'
        $c.DropZone.BorderStyle = [System.Windows.Forms.BorderStyle]::FixedSingle
        $c.DropZone.AllowDrop = $true
        $c.DropZone.SetBounds(20, $dropY, $width - 40, 48)
        $c.DropZone.Anchor = $anchorBottom

        $c.DetailsBox = New-Object System.Windows.Forms.TextBox
        $c.DetailsBox.Multiline = $true
        $c.DetailsBox.ReadOnly = $true
        $c.DetailsBox.ScrollBars = [System.Windows.Forms.ScrollBars]::Vertical
        $c.DetailsBox.BorderStyle = [System.Windows.Forms.BorderStyle]::FixedSingle
        $c.DetailsBox.BackColor = Get-NIVRAColor 'Header'
        $c.DetailsBox.ForeColor = Get-NIVRAColor 'Gray'
        $c.DetailsBox.Text = $c.Details
        $c.DetailsBox.SetBounds(20, $detailsY, $width - 40, 110)
        $c.DetailsBox.Anchor = $anchorBottom
        $form.Controls.AddRange(@($grid, $c.DropZone, $c.DetailsBox))

        $buttons = [ordered]@{ AddFile = (New-NIVRAButton 'Agregar archivo' 'primary'); AddFolder = $null }
        if ($kindName -eq 'datapack') { $buttons.AddFolder = New-NIVRAButton 'Agregar carpeta' }
        $buttons.Details = New-NIVRAButton 'Ver detalles'
        $buttons.Check = New-NIVRAButton 'Comprobar versiones'
        $buttons.Retire = New-NIVRAButton 'Quitar seleccionado'
        $buttons.Close = New-NIVRAButton 'Cerrar'
        # Each button as wide as its text on one line, at least 100.
        $items = @(foreach ($name in @('AddFile', 'AddFolder', 'Details', 'Check', 'Retire')) {
                if ($buttons[$name]) { $need = [Math]::Max(100, (Get-NIVRAButtonWidth $buttons[$name])); New-NIVRARowItem $name $need $need }
            }) + @(New-NIVRARowItem 'Close' 100 -Right)
        $row = Get-NIVRARowBounds $items 20 ($width - 20) 6
        foreach ($name in @('AddFile', 'AddFolder', 'Details', 'Check', 'Retire')) {
            $button = $buttons[$name]
            if (-not $button) { continue }
            $button.SetBounds($row[$name].X, $buttonsY, $row[$name].Width, 36)
            $button.Anchor = [System.Windows.Forms.AnchorStyles]'Bottom, Left'
            $form.Controls.Add($button)
        }
        $buttons.Close.SetBounds($row['Close'].X, $buttonsY, $row['Close'].Width, 36)
        $buttons.Close.Anchor = [System.Windows.Forms.AnchorStyles]'Bottom, Right'
        $buttons.Close.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
        $form.Controls.Add($buttons.Close)
        $form.CancelButton = $buttons.Close
        $c.Buttons = [pscustomobject]$buttons

        # The opening scope only shows its world list and drop text.
        if ($kindName -eq 'datapack') {
            $c.ScopeList.SelectedIndex = $c.Scope
            if ($c.Worlds.Count -gt 0) { $c.WorldList.SelectedIndex = 0 }
        }
        Set-NIVRAPersonalScopeControls
        Update-NIVRAPersonalList

        $buttons.AddFile.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAPersonalAddFile } })
        if ($buttons.AddFolder) { $buttons.AddFolder.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAPersonalAddFolder } }) }
        $buttons.Details.Add_Click({ Invoke-NIVRAUiAction { Show-NIVRAPersonalDetails } })
        $buttons.Check.Add_Click({ Invoke-NIVRAUiAction { Start-NIVRAPersonalRemoteCheck } })
        $buttons.Retire.Add_Click({ Invoke-NIVRAUiAction { [void](Invoke-NIVRAPersonalRetire) } })
        $grid.Add_SelectionChanged({
                Invoke-NIVRAUiAction {
                    if ($script:personalWindow.Syncing) { return }
                    $view = $script:personalWindow.List
                    $index = -1
                    if ($view.SelectedRows.Count -gt 0) { $index = $view.SelectedRows[0].Index }
                    Select-NIVRAPersonalRow $index
                }
            })
        $grid.Add_CellDoubleClick({ param($sender, $e) if ($e.RowIndex -ge 0) { Invoke-NIVRAUiAction { Show-NIVRAPersonalDetails } } })
        if ($c.ScopeList) {
            $c.ScopeList.Add_SelectionChangeCommitted({ Invoke-NIVRAUiAction { Set-NIVRAPersonalScope $script:personalWindow.ScopeList.SelectedIndex } })
            $c.WorldList.Add_SelectionChangeCommitted({ Invoke-NIVRAUiAction { Set-NIVRAPersonalWorld ([string]$script:personalWindow.WorldList.SelectedItem) } })
        }
        $dragEnter = {
            param($sender, $e)
            $e.Effect = [System.Windows.Forms.DragDropEffects]::None
            if ($script:personalWindow -and $script:personalWindow.CanChange -and
                $e.Data.GetDataPresent([System.Windows.Forms.DataFormats]::FileDrop)) { $e.Effect = [System.Windows.Forms.DragDropEffects]::Copy }
        }
        $dragDrop = {
            param($sender, $e)
            Invoke-NIVRAUiAction { Invoke-NIVRAPersonalDrop (Get-NIVRADroppedPaths $e.Data) }
        }
        $grid.AllowDrop = $true
        foreach ($target in @($form, $c.DropZone, $grid)) {
            $target.Add_DragEnter($dragEnter)
            $target.Add_DragDrop($dragDrop)
        }
        # The grid selects its first row when it is shown; the list starts
        # without a selection, as the model does.
        $form.Add_Shown({
                Invoke-NIVRAUiAction {
                    $shown = $script:personalWindow
                    $shown.Syncing = $true
                    try {
                        $shown.List.CurrentCell = $null
                        $shown.List.ClearSelection()
                    }
                    finally { $shown.Syncing = $false }
                    $shown.Selected = -1
                    $shown.Details = Get-NIVRAPersonalListNotice $shown.Rows.Count
                    $shown.DetailsBox.Text = $shown.Details
                    Start-NIVRAPersonalRemoteCheck
                }
            })
        $form.ResumeLayout($false)
        if ($owner) { [void]$form.ShowDialog($owner) } else { [void]$form.ShowDialog() }
    }
    finally {
        $script:personalWindow = $null
        $form.Dispose()
    }
}
