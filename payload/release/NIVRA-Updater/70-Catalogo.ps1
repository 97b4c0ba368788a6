# ---------------------------------------------------------------------------
# What the window shows: texts, colours, visibility and layout as plain values
# ---------------------------------------------------------------------------

# The window paints with these names only; the toolkit's colours are made
# from them in one place.
$script:NIVRAPalette = [ordered]@{
    Bg = '#11161B'; Header = '#171E25'; Panel = '#1B232B'; Panel2 = '#252F39'; RowAlt = '#202932'; Selected = '#30414F'
    Gray = '#C0CBD4'; Muted = '#8796A5'; Line = '#32404D'; Green = '#68D391'; GreenHover = '#82E5A6'; GreenDim = '#173527'
    Amber = '#E5B869'; AmberDim = '#443820'; Blue = '#80B9EE'; BlueDim = '#22394B'; Text = '#F3F6F8'
}

# A disabled button of any style: the toolkit's own disabled text is nearly
# black on these dark grounds, and a primary or play button would keep its
# bright border. Muted on Panel2 falls just short of a readable contrast, so
# the ground is Panel.
$script:NIVRADisabledButtonLook = [pscustomobject]@{ Back = 'Panel'; Text = 'Muted'; Line = 'Line' }

# The dark look of the product's dialogs, by kind of control: ground and text.
$script:NIVRADialogLook = [ordered]@{
    Form = @('Bg', 'Text'); Label = @('Bg', 'Gray'); TextBox = @('Panel', 'Text'); ComboBox = @('Panel2', 'Text')
    GridCell = @('Panel', 'Text'); GridHeader = @('Header', 'Gray'); GridSelection = @('Selected', 'Text')
}

$script:NIVRAFriendlyDescriptions = @{
    'appleskin' = 'Te muestra mejor el hambre y cuánta comida necesitás.'
    'architectury' = 'Ayuda a que otros mods funcionen correctamente.'
    'bundlesbeyond' = 'Podés guardar más tipos de objetos en los paquetes.'
    'clickthrough' = 'Abrí cofres aunque haya carteles o marcos delante.'
    'cloth-config' = 'Agrega opciones de configuración para otros mods.'
    'double_hotbar' = 'Tené más espacios rápidos para tus herramientas.'
    'entityculling' = 'Mejora el rendimiento sin dibujar lo que no se ve.'
    'fabric-api' = 'Base necesaria para que funcionen los mods del servidor.'
    'ferritecore' = 'Reduce el consumo de memoria del juego.'
    'freecam' = 'Explorá con una cámara libre sin mover a tu personaje.'
    'jade' = 'Muestra información del bloque o criatura que mirás.'
    'jamlib' = 'Base que necesitan otros mods para funcionar.'
    'lambdynlights' = 'Ilumina a tu alrededor al llevar una antorcha.'
    'lowdurabilityswitcher' = 'Cambia de herramienta antes de que se rompa.'
    'modmenu' = 'Consultá tus mods y cambiales la configuración.'
    'mousetweaks' = 'Mové objetos más rápido dentro de los inventarios.'
    'sodium' = 'Mejora los FPS y la fluidez de Minecraft.'
    'sort_it_out' = 'Ordená cofres e inventarios más fácilmente.'
    'unified-xaero-worldmap' = 'Comparte datos del mapa del mundo con el servidor.'
    'villagerviewer' = 'Consultá qué objetos tienen los aldeanos.'
    'voicechat' = 'Hablá con jugadores cercanos usando el micrófono.'
    'xaeroheadtracker' = 'Muestra dónde están los demás jugadores en el mapa.'
    'xaerominimap' = 'Agrega un minimapa mientras jugás.'
    'xaeroworldmap' = 'Consultá el mapa del mundo que recorriste.'
}

$script:NIVRAFilterModes = @('Todos', 'Obligatorios', 'Opcionales', 'Activados', 'Desactivados', 'Mods', 'Paquetes de recursos', 'Shaders')
# The filter modes that show one kind of row only.
$script:NIVRAKindFilters = @{ 'Mods' = 'mod'; 'Paquetes de recursos' = 'resourcepack'; 'Shaders' = 'shaderpack' }
# What a row that is not a mod shows before its policy in "Tipo", and how
# the summary and the details count each kind: the singular, then the plural.
$script:NIVRAKindChipPrefixes = @{ resourcepack = 'RECURSOS · '; shaderpack = 'SHADERS · ' }
$script:NIVRAKindWords = [ordered]@{
    mod = @('mod', 'mods'); resourcepack = @('paquete de recursos', 'paquetes de recursos'); shaderpack = @('shader', 'shaders')
    config = @('archivo de configuración', 'archivos de configuración')
}
$script:NIVRANoSelectionTitle = 'Selecciona un mod para ver sus detalles.'
$script:NIVRANoSelectionText = 'Las descripciones y paginas se publican desde el panel de administracion NIVRA.'

function Get-NIVRAFullDescription {
    param($Entry)
    $text = [string]$Entry.description
    if ([string]::IsNullOrWhiteSpace($text)) { return 'Sin descripcion publicada.' }
    return $text
}

function Get-NIVRAFriendlyDescription {
    param([string]$Id, [string]$Fallback)
    # The table's keys are exact ids: a hashtable literal ignores case, the
    # lookup must not.
    foreach ($key in $script:NIVRAFriendlyDescriptions.Keys) {
        if ([string]::Equals($key, $Id, [System.StringComparison]::Ordinal)) { return $script:NIVRAFriendlyDescriptions[$key] }
    }
    $text = ([regex]::Replace([string]$Fallback, '[\r\n]+', ' ')).Trim()
    if ($text.Length -gt 97) { $text = $text.Substring(0, 94).TrimEnd() + '...' }
    return $text
}

function Test-NIVRARequiredEntry { param($Entry) return ([string]$Entry.policy -eq 'required') }

# A catalogue row as the grid shows it, with its colours by palette name.
function Get-NIVRARowView {
    param($Row, [int]$Index)
    $entry = $Row.Entry
    $required = Test-NIVRARequiredEntry $entry
    $use = [bool]$Row.Use
    $view = [ordered]@{
        Name = [string]$entry.name
        Description = Get-NIVRAFriendlyDescription ([string]$entry.id) (Get-NIVRAFullDescription $entry)
        Tooltip = Get-NIVRAFullDescription $entry
        Policy = 'OPCIONAL'
        Status = [string]$Row.Status
        ReadOnly = $required
        Back = 'Panel'
        Fore = 'Gray'
        PolicyFore = 'Muted'
        StatusFore = 'Muted'
    }
    if ($Index % 2 -eq 1) { $view.Back = 'RowAlt' }
    if ($use) { $view.Fore = 'Text' }
    if ($required) { $view.Policy = 'NECESARIO'; $view.PolicyFore = 'Amber' }
    elseif ($use) { $view.PolicyFore = 'Green' }
    $prefix = $script:NIVRAKindChipPrefixes[(Get-NIVRARowKind $Row)]
    if ($prefix) { $view.Policy = $prefix + $view.Policy }
    if ($view.Status -eq 'Al día') { $view.StatusFore = 'Green' }
    elseif ($view.Status -eq 'Otra versión') { $view.StatusFore = 'Amber' }
    elseif ($use) { $view.StatusFore = 'Blue' }
    return [pscustomobject]$view
}

# The chip of a "Tipo" (Politica) or "En tu PC" (Estado) cell.
function Get-NIVRAChipColors {
    param([string]$Column, $Row)
    $use = [bool]$Row.Use
    if ($Column -eq 'Politica') {
        if (Test-NIVRARequiredEntry $Row.Entry) { return [pscustomobject]@{ Back = 'AmberDim'; Fore = 'Amber' } }
        if ($use) { return [pscustomobject]@{ Back = 'GreenDim'; Fore = 'Green' } }
        return [pscustomobject]@{ Back = 'Panel2'; Fore = 'Muted' }
    }
    switch ([string]$Row.Status) {
        'Al día' { return [pscustomobject]@{ Back = 'GreenDim'; Fore = 'Green' } }
        'Otra versión' { return [pscustomobject]@{ Back = 'AmberDim'; Fore = 'Amber' } }
    }
    if ($use) { return [pscustomobject]@{ Back = 'BlueDim'; Fore = 'Blue' } }
    return [pscustomobject]@{ Back = 'Panel2'; Fore = 'Muted' }
}

# The chip's rectangle in a cell, or null when it would be under 10 wide.
function Get-NIVRAChipBounds {
    param([int]$X, [int]$Y, [int]$Width, [int]$Height, [int]$TextWidth)
    $chipWidth = [Math]::Min($TextWidth + 16, $Width - 10)
    if ($chipWidth -lt 10) { return $null }
    $chipHeight = [Math]::Min(23, $Height)
    return [pscustomobject]@{
        X = $X + [int][Math]::Floor(($Width - $chipWidth) / 2)
        Y = $Y + [int][Math]::Floor(($Height - $chipHeight) / 2)
        Width = $chipWidth
        Height = $chipHeight
    }
}

# A count with the word it counts: the singular for exactly one.
function Get-NIVRACountText {
    param([int]$Count, [string]$One, [string]$Many)
    if ($Count -eq 1) { return ('1 ' + $One) }
    return ([string]$Count + ' ' + $Many)
}

# The rows by kind, mods first; a kind with no row is left out, but the
# mods are always counted.
function Get-NIVRASummaryText {
    param($Rows)
    $counts = @{ mod = 0; resourcepack = 0; shaderpack = 0 }
    $ticked = 0
    foreach ($row in @($Rows)) {
        # Inline: the summary is counted after every click, over every row.
        $kind = $row.Kind
        if (-not $kind) { $kind = 'mod' }
        if ($counts.ContainsKey($kind)) { $counts[$kind]++ }
        if ([bool]$row.Use) { $ticked++ }
    }
    $parts = New-Object System.Collections.Generic.List[string]
    foreach ($kind in @('mod', 'resourcepack', 'shaderpack')) {
        if ($kind -ne 'mod' -and $counts[$kind] -eq 0) { continue }
        $words = $script:NIVRAKindWords[$kind]
        $parts.Add((Get-NIVRACountText $counts[$kind] $words[0] $words[1]))
    }
    $parts.Add((Get-NIVRACountText $ticked 'seleccionado' 'seleccionados'))
    return ($parts.ToArray() -join '   ·   ')
}

function Test-NIVRARowVisible {
    param($Row, [string]$Mode, [string]$Search)
    $required = Test-NIVRARequiredEntry $Row.Entry
    $use = [bool]$Row.Use
    switch ($Mode) {
        'Obligatorios' { if (-not $required) { return $false } }
        'Opcionales' { if ($required) { return $false } }
        'Activados' { if (-not $use) { return $false } }
        'Desactivados' { if ($use) { return $false } }
    }
    $kind = $script:NIVRAKindFilters[$Mode]
    if ($kind -and (Get-NIVRARowKind $Row) -ne $kind) { return $false }
    $text = ([string]$Search).Trim()
    if ($text -eq '') { return $true }
    foreach ($field in @([string]$Row.Entry.name, (Get-NIVRAFullDescription $Row.Entry))) {
        if ($field.IndexOf($text, [System.StringComparison]::OrdinalIgnoreCase) -ge 0) { return $true }
    }
    return $false
}

# What a checked pack carries, kind by kind, in a sentence; '' for a pack of
# mods only, whose details keep their fixed text.
function Get-NIVRAPackContentsText {
    param($Manifest)
    if ($null -eq $Manifest) { return '' }
    $counts = [ordered]@{ mod = @($Manifest.mods | Where-Object { $null -ne $_ }).Count; resourcepack = 0; shaderpack = 0; config = 0 }
    foreach ($entry in Get-NIVRAPackFileEntries $Manifest) {
        $kind = [string]$entry.kind
        if ($counts.Contains($kind)) { $counts[$kind]++ }
    }
    if ($counts.resourcepack + $counts.shaderpack + $counts.config -eq 0) { return '' }
    $parts = @(foreach ($kind in @($counts.Keys)) {
            if ($counts[$kind] -gt 0) { Get-NIVRACountText $counts[$kind] $script:NIVRAKindWords[$kind][0] $script:NIVRAKindWords[$kind][1] }
        })
    $list = $parts[-1]
    if ($parts.Count -gt 1) { $list = ($parts[0..($parts.Count - 2)] -join ', ') + ' y ' + $parts[-1] }
    return ('El pack ' + [string]$Manifest.packVersion + ' incluye ' + $list + '.')
}

# The details panel for an entry of the catalogue, or with none selected
# for the pack checked (Manifest).
function Get-NIVRASelectionDetails {
    param($Entry, $Manifest = $script:manifest)
    if ($null -eq $Entry) {
        $text = Get-NIVRAPackContentsText $Manifest
        if (-not $text) { $text = $script:NIVRANoSelectionText }
        return [pscustomobject]@{ Title = $script:NIVRANoSelectionTitle; Text = $text; Url = ''; PageEnabled = $false }
    }
    $title = [string]$Entry.name
    if (-not [string]::IsNullOrWhiteSpace([string]$Entry.version)) { $title += '  ·  v' + [string]$Entry.version }
    $url = [string]$Entry.url
    return [pscustomobject]@{
        Title = $title
        Text = Get-NIVRAFriendlyDescription ([string]$Entry.id) (Get-NIVRAFullDescription $Entry)
        Url = $url
        PageEnabled = $url.StartsWith('https://', [System.StringComparison]::Ordinal)
    }
}

# Digests for the readiness indicator, which runs after every click in a Use
# box: the record of the game folder's mods answers for every file whose size
# and write time it knows. Path to digest ('' for a missing file) for many
# files in one call.
function Get-NIVRACachedShas {
    param([string[]]$Paths)
    return (Get-NIVRAKnownShas $Paths)
}

function Get-NIVRAFreshShas {
    param([string[]]$Paths)
    $digests = @{}
    foreach ($path in $Paths) { $digests[$path] = Get-Sha $path }
    return $digests
}

# Whether the game folder is ready to play. Review is called with a JAR
# path and the game folder for each personal JAR and returns a record with
# State and Name; without it no personal JAR is reviewed. Digests maps a
# list of paths to their digests.
function Get-NIVRAReadiness {
    param($Manifest, $Rows, [string]$GameDir, [scriptblock]$Review, [scriptblock]$Digests = { param($p) Get-NIVRAFreshShas $p })
    if ($null -eq $Manifest) {
        return [pscustomobject]@{ Text = 'Pack sin comprobar'; Color = 'Gray'; PlayEnabled = $true; Details = '' }
    }
    $mods = ''
    if (-not [string]::IsNullOrWhiteSpace($GameDir)) { $mods = Get-NIVRAModsFolder $GameDir.Trim() }
    $all = @($Rows)
    $personal = @()
    if ($mods -and $null -ne $Review -and [System.IO.Directory]::Exists($mods)) {
        $personal = [string[]][System.IO.Directory]::GetFiles($mods, '*.jar')
        [Array]::Sort($personal, [System.StringComparer]::OrdinalIgnoreCase)
    }
    $digest = @{}
    $official = @{}
    $rowPaths = @()
    if ($mods) {
        $game = $GameDir.Trim()
        $rowPaths = [string[]]@(foreach ($row in $all) {
                # A row without a kind is a mod's; inline, since this runs after every click.
                if (-not $row.Kind -or $row.Kind -eq 'mod') { [System.IO.Path]::Combine($mods, [string]$row.Entry.filename) } else { Get-NIVRAPackFileTarget $game ([string]$row.Entry.path) }
            })
        $paths = New-Object System.Collections.Generic.List[string]
        $paths.AddRange($rowPaths)
        # A personal JAR whose name a catalogue entry has (in another case)
        # is official only with the published digest.
        $names = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        foreach ($row in $all) { if (-not $row.Kind -or $row.Kind -eq 'mod') { $names[[string]$row.Entry.filename] = $row.Entry } }
        foreach ($file in $personal) { if ($names.ContainsKey([System.IO.Path]::GetFileName($file))) { $paths.Add($file) } }
        $digest = & $Digests $paths.ToArray()
        foreach ($file in $personal) {
            $entry = $null
            if ($names.TryGetValue([System.IO.Path]::GetFileName($file), [ref]$entry) -and $digest[$file] -ne '' -and
                [string]::Equals($digest[$file], [string]$entry.sha256, [System.StringComparison]::OrdinalIgnoreCase)) { $official[$file] = $true }
        }
    }
    $missing = New-Object System.Collections.Generic.List[string]
    $pending = New-Object System.Collections.Generic.List[string]
    $enabled = @{}
    for ($i = 0; $i -lt $all.Count; $i++) {
        $row = $all[$i]
        $entry = $row.Entry
        $required = [string]$entry.policy -eq 'required'
        $on = $required -or [bool]$row.Use
        $enabled[[string]$entry.id] = $on
        $matches = $false
        if ($mods) {
            $actual = $digest[$rowPaths[$i]]
            $matches = ($actual -ne '' -and [string]::Equals($actual, [string]$entry.sha256, [System.StringComparison]::OrdinalIgnoreCase))
        }
        if ($on -and -not $matches) {
            # A resource or shader pack missing keeps no mod from loading.
            if ($required -and (-not $row.Kind -or $row.Kind -eq 'mod')) { $missing.Add([string]$entry.name) } else { $pending.Add([string]$entry.name) }
        }
        elseif (-not $on -and $matches) {
            $pending.Add('Retirar ' + [string]$entry.name)
        }
    }
    foreach ($row in $all) {
        if (-not [bool]$row.Use) { continue }
        foreach ($need in @($row.Entry.requires)) {
            $id = [string]$need
            if ([string]::IsNullOrWhiteSpace($id)) { continue }
            if ($enabled.ContainsKey($id) -and -not $enabled[$id]) { $pending.Add('Dependencia ' + $id) }
        }
    }

    $blocked = New-Object System.Collections.Generic.List[string]
    $partial = 0
    $reviewed = 0
    foreach ($file in $personal) {
        # Short names let '*.jar' match longer extensions on Windows.
        if (-not $file.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase) -or $official.ContainsKey($file)) { continue }
        Invoke-NIVRASplashEvents
        try {
            $result = & $Review $file $GameDir.Trim()
            if ([string]$result.State -eq 'Bloqueado') { $blocked.Add([string]$result.Name) }
            elseif ([string]$result.State -eq 'Información parcial') { $partial++ }
            else { $reviewed++ }
        }
        catch {
            $blocked.Add([System.IO.Path]::GetFileName($file))
        }
    }

    if ($missing.Count -gt 0) {
        $text = 'Faltan ' + $missing.Count + ' mods necesarios'
        if ($missing.Count -eq 1) { $text = 'Falta 1 mod necesario' }
        return [pscustomobject]@{ Text = $text; Color = 'Amber'; PlayEnabled = $false
            Details = ($missing.ToArray() -join ', ') }
    }
    if ($pending.Count -gt 0) {
        return [pscustomobject]@{ Text = ('Cambios pendientes: ' + $pending.Count); Color = 'Amber'; PlayEnabled = $true
            Details = ($pending.ToArray() -join ', ') }
    }
    if ($blocked.Count -gt 0) {
        return [pscustomobject]@{ Text = ('Atención: ' + (Get-NIVRACountText $blocked.Count 'mod personal incompatible' 'mods personales incompatibles'))
            Color = 'Amber'; PlayEnabled = $true
            Details = ('El pack oficial está al día. En Mis mods se muestran problemas concretos: ' + ($blocked.ToArray() -join ', ')) }
    }
    $details = 'El pack oficial está comprobado; mods personales compatibles: ' + $reviewed + '.'
    if ($partial -gt 0) {
        $details += ' ' + (Get-NIVRACountText $partial 'mod personal' 'mods personales') + ' con información parcial. Consultá los detalles si querés ampliar la revisión.'
    }
    $details += ' La evaluación de metadatos no garantiza el funcionamiento dentro del juego.'
    return [pscustomobject]@{ Text = 'LISTO PARA JUGAR  |  Pack al día'; Color = 'Green'; PlayEnabled = $true; Details = $details }
}

# A row of controls in a strip from Left to Right: the items marked Right
# stack from the right end, the others flow from the left. When the strip is
# too narrow for the widths asked, every item gives up the same share of what
# it has above its Min; an item never goes under its Min.
function Get-NIVRARowBounds {
    param([object[]]$Items, [int]$Left, [int]$Right, [int]$Gap = 10)
    $items = @($Items | Where-Object { $null -ne $_ })
    $asked = 0
    $spare = 0
    foreach ($item in $items) { $asked += [int]$item.Width; $spare += [int]$item.Width - [int]$item.Min }
    $room = $Right - $Left - [Math]::Max(0, $items.Count - 1) * $Gap
    $share = 1.0
    if ($asked -gt $room -and $spare -gt 0) { $share = [Math]::Max(0.0, 1.0 - ($asked - $room) / [double]$spare) }
    $bounds = [ordered]@{}
    $x = $Left
    foreach ($item in @($items | Where-Object { -not $_.Right })) {
        $width = [int]$item.Min + [int][Math]::Floor(([int]$item.Width - [int]$item.Min) * $share)
        $bounds[[string]$item.Name] = [pscustomobject]@{ X = $x; Width = $width }
        $x += $width + $Gap
    }
    $x = $Right
    foreach ($item in @($items | Where-Object { $_.Right })) {
        $width = [int]$item.Min + [int][Math]::Floor(([int]$item.Width - [int]$item.Min) * $share)
        $x -= $width
        $bounds[[string]$item.Name] = [pscustomobject]@{ X = $x; Width = $width }
        $x -= $Gap
    }
    return $bounds
}

function New-NIVRARowItem {
    param([string]$Name, [int]$Width, [int]$Min = $Width, [switch]$Right)
    return [pscustomobject]@{ Name = $Name; Width = $Width; Min = $Min; Right = [bool]$Right }
}

# The footer's buttons from the left, and the play button at the right; a
# control added to the footer row is one more item here.
$script:NIVRAFooterButtons = @(
    @('Apply', 150, 120), @('Prepare', 140, 112), @('Toggle', 160, 140), @('MyMods', 110, 84), @('MyPacks', 130, 106)
)

# The grid's header and three of its rows.
$script:NIVRAGridMinHeight = 35 + 3 * 41

# The regions of the main window, top to bottom, for a client area of Width
# by Height in unscaled units, and every control's place inside its region
# (Controls: name, region, and bounds relative to the region); null when the
# window is too small to lay out. The grid keeps its header and three rows;
# when the advanced area needs that room, the details panel gives way.
# Downloading: the progress bar and "Cancelar" stand where the readiness
# line stands, which is hidden meanwhile.
function Get-NIVRALayout {
    param([int]$Width, [int]$Height, [bool]$Advanced, [bool]$Downloading = $false)
    if ($Width -lt 930 -or $Height -lt 620) { return $null }
    $margin = 15
    $inner = $Width - 2 * $margin
    $layout = [ordered]@{}
    $layout.Header = [pscustomobject]@{ X = 0; Y = 0; Width = $Width; Height = 87 }
    $layout.Intro = [pscustomobject]@{ X = $margin; Y = 87 + 10; Width = $inner; Height = 43 }
    $layout.Filter = [pscustomobject]@{ X = $margin; Y = $layout.Intro.Y + 43 + 4; Width = $inner; Height = 44 }
    $footer = 109
    $advancedHeight = 0
    if ($Advanced) { $advancedHeight = 135 }
    $gridY = $layout.Filter.Y + 44
    $bottom = $Height - $footer - $advancedHeight
    $detailsHeight = 77
    $detailsGap = 8
    if ($bottom - $detailsHeight - 2 * $detailsGap - $gridY -lt $script:NIVRAGridMinHeight) { $detailsHeight = 0; $detailsGap = 0 }
    $gridHeight = [Math]::Max($script:NIVRAGridMinHeight, $bottom - $detailsHeight - $detailsGap - 8 - $gridY)
    $layout.Grid = [pscustomobject]@{ X = $margin; Y = $gridY; Width = $inner; Height = $gridHeight }
    $layout.Details = [pscustomobject]@{ X = $margin; Y = $gridY + $gridHeight + 8; Width = $inner; Height = $detailsHeight }
    $layout.Advanced = [pscustomobject]@{ X = $margin; Y = $layout.Details.Y + $detailsHeight + $detailsGap; Width = $inner; Height = $advancedHeight }
    $layout.Footer = [pscustomobject]@{ X = 0; Y = $Height - $footer; Width = $Width; Height = $footer }

    $controls = [ordered]@{}
    $place = { param($Name, $Region, $X, $Y, $W, $H) $controls[$Name] = [pscustomobject]@{ Region = $Region; X = [int]$X; Y = [int]$Y; Width = [int]$W; Height = [int]$H } }
    $w = $layout.Header.Width
    & $place 'Brand' 'Header' 15 13 60 60
    & $place 'Title' 'Header' 88 10 420 40
    & $place 'Subtitle' 'Header' 91 52 520 22
    & $place 'Badge' 'Header' ($w - 15 - 300) 8 300 24
    & $place 'Check' 'Header' ($w - 15 - 160) 38 160 34
    $w = $inner
    # The summary may count three kinds of rows besides the ticks; the steps
    # keep room for their text in the narrowest window.
    & $place 'Summary' 'Intro' ($w - 14 - 480) 0 480 43
    & $place 'Steps' 'Intro' 14 0 ($w - 14 - 480 - 14 - 14) 43
    & $place 'Heading' 'Filter' 0 8 190 28
    & $place 'FilterList' 'Filter' 196 10 160 24
    & $place 'Search' 'Filter' ($w - 240) 11 240 24
    & $place 'SearchLabel' 'Filter' ($w - 240 - 100) 8 94 28
    if ($detailsHeight -gt 0) {
        & $place 'DetailsTitle' 'Details' 14 8 ($w - 190) 24
        & $place 'DetailsText' 'Details' 14 34 ($w - 190) 38
        & $place 'Page' 'Details' ($w - 14 - 140) 22 140 34
    }
    if ($Advanced) {
        # The heading leaves the top right to the two buttons that look after
        # the files in mods.
        & $place 'AdvancedHeading' 'Advanced' 14 8 ($w - 28 - 336 - 168) 24
        & $place 'Recheck' 'Advanced' ($w - 350 - 168) 4 160 30
        & $place 'Undo' 'Advanced' ($w - 350) 4 328 30
        foreach ($row in @(@(44, 'ProfileLabel', 'GameDir', 'PickProfile', 'Configure'), @(90, 'OriginLabel', 'Repository', 'Diagnosis', 'Assistance'))) {
            $y = $row[0]
            $field = $w - 14 - 80 - 2 * 160 - 2 * 8 - 8
            & $place $row[1] 'Advanced' 14 $y 64 26
            & $place $row[2] 'Advanced' 80 ($y + 1) $field 24
            & $place $row[3] 'Advanced' (80 + $field + 8) ($y - 4) 160 34
            & $place $row[4] 'Advanced' (80 + $field + 176) ($y - 4) 160 34
        }
    }
    $w = $layout.Footer.Width
    & $place 'Status' 'Footer' 15 8 ($w / 2 + 40) 30
    if ($Downloading) {
        & $place 'DownloadBar' 'Footer' ($w / 2 + 70) 12 ($w / 2 - 85 - 130) 22
        & $place 'DownloadCancel' 'Footer' ($w - 15 - 120) 6 120 34
    }
    else { & $place 'Readiness' 'Footer' ($w / 2 + 70) 8 ($w / 2 - 85) 30 }
    $items = @(foreach ($b in $script:NIVRAFooterButtons) { New-NIVRARowItem $b[0] $b[1] $b[2] }) + @(New-NIVRARowItem 'Play' 210 172 -Right)
    $row = Get-NIVRARowBounds $items 15 ($w - 15) 10
    foreach ($name in $row.Keys) { & $place $name 'Footer' $row[$name].X 50 $row[$name].Width 42 }
    $layout.Controls = $controls
    return [pscustomobject]$layout
}
