# ---------------------------------------------------------------------------
# The splash and the main window: Windows Forms controls bound to the
# functions that decide what they show
# ---------------------------------------------------------------------------

function Get-NIVRAColor {
    param([string]$Name)
    $hex = $script:NIVRAPalette[$Name]
    return [System.Drawing.Color]::FromArgb([Convert]::ToInt32($hex.Substring(1, 2), 16), [Convert]::ToInt32($hex.Substring(3, 2), 16),
        [Convert]::ToInt32($hex.Substring(5, 2), 16))
}

function New-NIVRAFont {
    param([single]$Size, [switch]$Bold)
    $style = [System.Drawing.FontStyle]::Regular
    if ($Bold) { $style = [System.Drawing.FontStyle]::Bold }
    return New-Object System.Drawing.Font('Segoe UI', $Size, $style)
}

# Every handler runs through here: an error reaches the player as a box and
# the diagnostic log, never as the toolkit's own error dialog.
function Invoke-NIVRAUiAction {
    param([scriptblock]$Action)
    try {
        & $Action
    }
    catch {
        Write-NIVRADiagnosticLog 'Ventana-Diagnostico.log' ($_.Exception.ToString() + [Environment]::NewLine + $_.ScriptStackTrace)
        try { Show-NIVRAMessageBox (Get-NIVRAErrorText $_) 'NIVRA Minecraft' 'Error' } catch { }
    }
}

# Sizes are written at 96 dots per inch and scaled to the screen's.
function Set-NIVRABounds {
    param([System.Windows.Forms.Control]$Control, [double]$X, [double]$Y, [double]$Width, [double]$Height)
    $k = $script:window.Scale
    $Control.SetBounds([int]($X * $k), [int]($Y * $k), [int]($Width * $k), [int]($Height * $k))
}

function New-NIVRALabel {
    param([string]$Text, [string]$Color = 'Text', [single]$Size = 9, [switch]$Bold, [string]$Align = 'MiddleLeft')
    $label = New-Object System.Windows.Forms.Label
    $label.Text = $Text
    $label.ForeColor = Get-NIVRAColor $Color
    $label.BackColor = [System.Drawing.Color]::Transparent
    $label.Font = New-NIVRAFont $Size -Bold:$Bold
    $label.TextAlign = [System.Drawing.ContentAlignment]$Align
    $label.AutoEllipsis = $true
    return $label
}

function Set-NIVRAButtonStyle {
    param($Button, [string]$Style)
    switch ($Style) {
        'primary' { $colors = @('Green', 'Bg', 'Green', 'GreenHover', 'Green') }
        'play' { $colors = @('GreenDim', 'Green', 'Green', 'Panel2', 'Panel') }
        default { $colors = @('Panel2', 'Text', 'Line', 'Selected', 'Panel') }
    }
    $Button.FlatStyle = [System.Windows.Forms.FlatStyle]::Flat
    $Button.FlatAppearance.BorderSize = 1
    $Button.BackColor = Get-NIVRAColor $colors[0]
    $Button.ForeColor = Get-NIVRAColor $colors[1]
    $Button.FlatAppearance.BorderColor = Get-NIVRAColor $colors[2]
    $Button.FlatAppearance.MouseOverBackColor = Get-NIVRAColor $colors[3]
    $Button.FlatAppearance.MouseDownBackColor = Get-NIVRAColor $colors[4]
    $Button.Font = New-NIVRAFont 9 -Bold
    $Button.Cursor = [System.Windows.Forms.Cursors]::Hand
    $Button.UseVisualStyleBackColor = $false
}

# Paints over what the toolkit drew for a disabled button.
function Invoke-NIVRADisabledButtonPaint {
    param($Button, $E)
    if ($Button.Enabled) { return }
    try {
        $look = $script:NIVRADisabledButtonLook
        $rectangle = $Button.ClientRectangle
        $brush = New-Object System.Drawing.SolidBrush(Get-NIVRAColor $look.Back)
        try { $E.Graphics.FillRectangle($brush, $rectangle) } finally { $brush.Dispose() }
        $pen = New-Object System.Drawing.Pen(Get-NIVRAColor $look.Line)
        try { $E.Graphics.DrawRectangle($pen, 0, 0, $rectangle.Width - 1, $rectangle.Height - 1) } finally { $pen.Dispose() }
        $flags = [System.Windows.Forms.TextFormatFlags]::HorizontalCenter -bor [System.Windows.Forms.TextFormatFlags]::VerticalCenter -bor
            [System.Windows.Forms.TextFormatFlags]::EndEllipsis -bor [System.Windows.Forms.TextFormatFlags]::SingleLine
        [System.Windows.Forms.TextRenderer]::DrawText($E.Graphics, $Button.Text, $Button.Font, $rectangle, (Get-NIVRAColor $look.Text), $flags)
    }
    catch {
        # The toolkit's own drawing stays.
    }
}

function Add-NIVRADisabledLook {
    param($Button)
    $Button.Add_Paint({ param($sender, $e) Invoke-NIVRADisabledButtonPaint $sender $e })
    $Button.Add_EnabledChanged({ param($sender, $e) $sender.Invalidate() })
}

function New-NIVRAButton {
    param([string]$Text, [string]$Style = 'outline')
    $button = New-Object System.Windows.Forms.Button
    $button.Text = $Text
    Set-NIVRAButtonStyle $button $Style
    Add-NIVRADisabledLook $button
    return $button
}

# Gives a dialog built with the toolkit's plain controls the product's dark
# look: every button in the outline style but the Primary ones.
function Set-NIVRADialogLook {
    param($Form, [object[]]$Primary = @())
    $look = $script:NIVRADialogLook
    $paint = {
        param($Control, $Pair)
        $Control.BackColor = Get-NIVRAColor $Pair[0]
        $Control.ForeColor = Get-NIVRAColor $Pair[1]
    }
    & $paint $Form $look.Form
    $pending = New-Object System.Collections.Generic.Queue[object]
    foreach ($control in $Form.Controls) { $pending.Enqueue($control) }
    while ($pending.Count -gt 0) {
        $control = $pending.Dequeue()
        foreach ($child in $control.Controls) { $pending.Enqueue($child) }
        if ($control -is [System.Windows.Forms.Button]) {
            $style = 'outline'
            if ($Primary -contains $control) { $style = 'primary' }
            Set-NIVRAButtonStyle $control $style
            Add-NIVRADisabledLook $control
        }
        elseif ($control -is [System.Windows.Forms.DataGridView]) {
            $control.BackgroundColor = Get-NIVRAColor $look.GridCell[0]
            $control.GridColor = Get-NIVRAColor 'Line'
            $control.BorderStyle = [System.Windows.Forms.BorderStyle]::None
            $control.EnableHeadersVisualStyles = $false
            $control.ColumnHeadersDefaultCellStyle.BackColor = Get-NIVRAColor $look.GridHeader[0]
            $control.ColumnHeadersDefaultCellStyle.ForeColor = Get-NIVRAColor $look.GridHeader[1]
            $control.ColumnHeadersDefaultCellStyle.SelectionBackColor = Get-NIVRAColor $look.GridHeader[0]
            $control.DefaultCellStyle.BackColor = Get-NIVRAColor $look.GridCell[0]
            $control.DefaultCellStyle.ForeColor = Get-NIVRAColor $look.GridCell[1]
            $control.DefaultCellStyle.SelectionBackColor = Get-NIVRAColor $look.GridSelection[0]
            $control.DefaultCellStyle.SelectionForeColor = Get-NIVRAColor $look.GridSelection[1]
        }
        elseif ($control -is [System.Windows.Forms.TextBox]) {
            & $paint $control $look.TextBox
            $control.BorderStyle = [System.Windows.Forms.BorderStyle]::FixedSingle
        }
        elseif ($control -is [System.Windows.Forms.ComboBox]) { & $paint $control $look.ComboBox }
        elseif ($control -is [System.Windows.Forms.Label]) { & $paint $control $look.Label }
    }
}

# The width a button needs for its text on one line.
function Get-NIVRAButtonWidth {
    param($Button, [int]$Padding = 28)
    $size = [System.Windows.Forms.TextRenderer]::MeasureText($Button.Text, $Button.Font)
    return [int]($size.Width + $Padding)
}

function Set-NIVRAApplyButtonLook {
    param([bool]$Enabled)
    $button = $script:window.Apply
    $button.Enabled = $Enabled
    if ($Enabled) { Set-NIVRAButtonStyle $button 'primary' }
    else {
        $look = $script:NIVRADisabledButtonLook
        $button.BackColor = Get-NIVRAColor $look.Back
        $button.ForeColor = Get-NIVRAColor $look.Text
        $button.FlatAppearance.BorderColor = Get-NIVRAColor $look.Line
    }
}

function Set-NIVRAReadinessLook {
    param($Verdict)
    $script:window.Readiness.Text = [string]$Verdict.Text
    $script:window.Readiness.ForeColor = Get-NIVRAColor ([string]$Verdict.Color)
    $script:window.Play.Enabled = [bool]$Verdict.PlayEnabled
}

# ---- Splash

function Open-NIVRAStartupSplash {
    $script:startupSplashActive = $false
    try {
        $form = New-Object System.Windows.Forms.Form
        $form.Text = 'NIVRA Minecraft'
        $form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::None
        $form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
        $form.ClientSize = New-Object System.Drawing.Size(490, 240)
        $form.TopMost = $true
        $form.ShowInTaskbar = $false
        $form.BackColor = [System.Drawing.Color]::FromArgb(18, 24, 29)
        if ($script:iconPath) { try { $form.Icon = New-Object System.Drawing.Icon($script:iconPath) } catch { } }
        $splash = [pscustomobject]@{ Form = $form; Status = $null; Step = $null; Image = $null }

        $top = New-Object System.Windows.Forms.Panel
        $top.BackColor = [System.Drawing.Color]::FromArgb(89, 193, 133)
        $top.SetBounds(0, 0, 490, 3)
        $form.Controls.Add($top)
        try { $splash.Image = New-NIVRABrandImage } catch { $splash.Image = $null }
        if ($splash.Image) {
            $picture = New-Object System.Windows.Forms.PictureBox
            $picture.SizeMode = [System.Windows.Forms.PictureBoxSizeMode]::Zoom
            $picture.Image = $splash.Image
            $picture.SetBounds(32, 38, 70, 70)
            $form.Controls.Add($picture)
        }
        else {
            $mark = New-NIVRALabel 'X' 'Green' 38 -Bold -Align 'MiddleCenter'
            $mark.SetBounds(32, 38, 70, 70)
            $form.Controls.Add($mark)
        }
        $title = New-NIVRALabel 'NIVRA MINECRAFT' 'Text' 19 -Bold
        $title.SetBounds(118, 40, 350, 40)
        $version = New-NIVRALabel ('v' + $script:NIVRAReleaseVersion + '  |  Minecraft ' + $script:NIVRAGameVersion) 'Muted' 9
        $version.SetBounds(121, 82, 340, 22)
        $splash.Status = New-NIVRALabel 'Preparando el launcher...' 'Gray' 9
        $splash.Status.SetBounds(32, 140, 426, 24)
        $bar = New-Object System.Windows.Forms.ProgressBar
        $bar.Style = [System.Windows.Forms.ProgressBarStyle]::Marquee
        $bar.MarqueeAnimationSpeed = 30
        $bar.SetBounds(32, 170, 426, 10)
        $splash.Step = New-NIVRALabel 'ETAPA 1 DE 4' 'Muted' 8 -Bold -Align 'MiddleRight'
        $splash.Step.SetBounds(258, 194, 200, 22)
        $form.Controls.AddRange(@($title, $version, $splash.Status, $bar, $splash.Step))
        # Alt+F4 and the like must not end the start-up half way.
        $form.Add_FormClosing({ param($sender, $e) if ($script:startupSplashActive) { $e.Cancel = $true } })
        $form.Show()
        $script:splash = $splash
        $script:startupSplashActive = $true
        [System.Windows.Forms.Application]::DoEvents()
    }
    catch {
        # Without a splash the start-up goes on, and its fetches run without
        # the splash's time limit.
        $script:splash = $null
        $script:startupSplashActive = $false
    }
}

# ---- Catalogue grid

function New-NIVRAGrid {
    $grid = New-Object System.Windows.Forms.DataGridView
    $grid.AllowUserToAddRows = $false
    $grid.AllowUserToDeleteRows = $false
    $grid.AllowUserToResizeRows = $false
    $grid.AllowUserToOrderColumns = $false
    $grid.RowHeadersVisible = $false
    $grid.MultiSelect = $false
    $grid.SelectionMode = [System.Windows.Forms.DataGridViewSelectionMode]::FullRowSelect
    $grid.AutoSizeColumnsMode = [System.Windows.Forms.DataGridViewAutoSizeColumnsMode]::Fill
    $grid.ShowCellToolTips = $true
    $grid.ColumnHeadersHeightSizeMode = [System.Windows.Forms.DataGridViewColumnHeadersHeightSizeMode]::DisableResizing
    $grid.ColumnHeadersHeight = 35
    $grid.RowTemplate.Height = 41
    $grid.BorderStyle = [System.Windows.Forms.BorderStyle]::None
    $grid.BackgroundColor = Get-NIVRAColor 'Bg'
    $grid.GridColor = Get-NIVRAColor 'Line'
    $grid.CellBorderStyle = [System.Windows.Forms.DataGridViewCellBorderStyle]::SingleHorizontal
    $grid.EnableHeadersVisualStyles = $false
    $grid.ColumnHeadersBorderStyle = [System.Windows.Forms.DataGridViewHeaderBorderStyle]::None
    $grid.ColumnHeadersDefaultCellStyle.BackColor = Get-NIVRAColor 'Header'
    $grid.ColumnHeadersDefaultCellStyle.ForeColor = Get-NIVRAColor 'Muted'
    $grid.ColumnHeadersDefaultCellStyle.SelectionBackColor = Get-NIVRAColor 'Header'
    $grid.ColumnHeadersDefaultCellStyle.Font = New-NIVRAFont 9 -Bold
    $grid.DefaultCellStyle.BackColor = Get-NIVRAColor 'Panel'
    $grid.DefaultCellStyle.ForeColor = Get-NIVRAColor 'Text'
    $grid.DefaultCellStyle.SelectionBackColor = Get-NIVRAColor 'Selected'
    $grid.DefaultCellStyle.SelectionForeColor = Get-NIVRAColor 'Text'
    $grid.DefaultCellStyle.Padding = New-Object System.Windows.Forms.Padding(6, 0, 6, 0)

    $use = New-Object System.Windows.Forms.DataGridViewCheckBoxColumn
    $use.Name = 'Instalar'
    $use.HeaderText = 'Usar'
    $use.FillWeight = 7
    [void]$grid.Columns.Add($use)
    foreach ($column in @(@('Nombre', 'Mod', 24), @('Descripcion', 'Qué hace', 38), @('Politica', 'Tipo', 16), @('Estado', 'En tu PC', 15))) {
        $text = New-Object System.Windows.Forms.DataGridViewTextBoxColumn
        $text.Name = $column[0]
        $text.HeaderText = $column[1]
        $text.FillWeight = $column[2]
        $text.ReadOnly = $true
        $text.SortMode = [System.Windows.Forms.DataGridViewColumnSortMode]::NotSortable
        [void]$grid.Columns.Add($text)
    }
    $grid.Columns['Instalar'].SortMode = [System.Windows.Forms.DataGridViewColumnSortMode]::NotSortable
    $grid.Columns['Nombre'].DefaultCellStyle.Font = New-NIVRAFont 9 -Bold

    # A click in a Use box counts at once, without leaving the cell.
    $grid.Add_CurrentCellDirtyStateChanged({
            Invoke-NIVRAUiAction {
                $g = $script:window.Grid
                if ($g.IsCurrentCellDirty -and $g.CurrentCell.ColumnIndex -eq 0) {
                    [void]$g.CommitEdit([System.Windows.Forms.DataGridViewDataErrorContexts]::Commit)
                }
            }
        })
    $grid.Add_CellValueChanged({ param($sender, $e) Invoke-NIVRAUiAction { Update-NIVRAUseFromGrid $e.RowIndex $e.ColumnIndex } })
    $grid.Add_SelectionChanged({ Invoke-NIVRAUiAction { Update-NIVRASelection } })
    $grid.Add_CellPainting({ param($sender, $e) Invoke-NIVRAChipPainting $e })
    # The grid's own error dialog would name .NET internals.
    $grid.Add_DataError({ param($sender, $e) $e.ThrowException = $false })
    return $grid
}

function Set-NIVRAGridRows {
    param($Rows)
    $grid = $script:window.Grid
    $script:window.Syncing = $true
    try {
        $grid.Rows.Clear()
        $script:window.RowsById = @{}
        $index = 0
        foreach ($record in @($Rows)) {
            $view = Get-NIVRARowView $record $index
            $at = $grid.Rows.Add([bool]$record.Use, $view.Name, $view.Description, $view.Policy, $view.Status)
            $row = $grid.Rows[$at]
            $row.Tag = $record
            $row.Cells['Descripcion'].ToolTipText = $view.Tooltip
            $row.Cells['Instalar'].ReadOnly = $view.ReadOnly
            $script:window.RowsById[[string]$record.Entry.id] = $row
            Set-NIVRAGridRowLook $row $view
            $index++
        }
    }
    finally {
        $script:window.Syncing = $false
    }
    Update-NIVRASelection
}

function Get-NIVRAGridRow {
    param($Record)
    return $script:window.RowsById[[string]$Record.Entry.id]
}

function Set-NIVRAGridRowLook {
    param($GridRow, $View)
    $style = $GridRow.DefaultCellStyle
    $style.BackColor = Get-NIVRAColor $View.Back
    $style.ForeColor = Get-NIVRAColor $View.Fore
    $style.SelectionBackColor = Get-NIVRAColor 'Selected'
    $style.SelectionForeColor = Get-NIVRAColor 'Text'
    $GridRow.Cells['Politica'].Style.ForeColor = Get-NIVRAColor $View.PolicyFore
    $GridRow.Cells['Estado'].Style.ForeColor = Get-NIVRAColor $View.StatusFore
}

function Set-NIVRAGridRowStyle {
    param($Record)
    $row = Get-NIVRAGridRow $Record
    if ($null -eq $row) { return }
    Set-NIVRAGridRowLook $row (Get-NIVRARowView $Record $row.Index)
    $script:window.Grid.InvalidateRow($row.Index)
}

function Set-NIVRAGridRowUse {
    param($Record, [bool]$Use)
    $row = Get-NIVRAGridRow $Record
    if ($null -eq $row) { return }
    $script:window.Syncing = $true
    try { $row.Cells['Instalar'].Value = $Use } finally { $script:window.Syncing = $false }
}

function Set-NIVRAGridVisibility {
    $grid = $script:window.Grid
    # A grid refuses to hide the row that holds the current cell.
    $grid.CurrentCell = $null
    $grid.ClearSelection()
    foreach ($record in Get-NIVRACatalogueRows) {
        $row = Get-NIVRAGridRow $record
        if ($null -ne $row) { $row.Visible = [bool]$record.Visible }
    }
    Update-NIVRASelection
}

function Update-NIVRAUseFromGrid {
    param([int]$RowIndex, [int]$ColumnIndex)
    if ($script:window.Syncing -or $RowIndex -lt 0 -or $ColumnIndex -ne 0) { return }
    $row = $script:window.Grid.Rows[$RowIndex]
    $record = $row.Tag
    if ($null -eq $record) { return }
    $record.Use = [bool]$row.Cells['Instalar'].Value
    Update-NIVRARowStyle $record
    Update-NIVRAStats
}

function Update-NIVRASelection {
    $grid = $script:window.Grid
    $entry = $null
    if ($grid.SelectedRows.Count -gt 0 -and $grid.SelectedRows[0].Tag) { $entry = $grid.SelectedRows[0].Tag.Entry }
    $details = Get-NIVRASelectionDetails $entry
    $script:ui.Details = $details
    $script:window.DetailsTitle.Text = $details.Title
    $script:window.DetailsText.Text = $details.Text
    $script:window.Page.Enabled = $details.PageEnabled
}

# "Tipo" and "En tu PC" are painted as chips over the cell's background.
function Invoke-NIVRAChipPainting {
    param($E)
    try {
        if ($E.RowIndex -lt 0 -or $E.ColumnIndex -lt 3) { return }
        $grid = $script:window.Grid
        $column = $grid.Columns[$E.ColumnIndex].Name
        $record = $grid.Rows[$E.RowIndex].Tag
        if ($null -eq $record) { return }
        $E.PaintBackground($E.CellBounds, $true)
        $text = [string]$E.FormattedValue
        $font = $script:window.ChipFont
        $size = [System.Windows.Forms.TextRenderer]::MeasureText($text, $font)
        $bounds = Get-NIVRAChipBounds $E.CellBounds.X $E.CellBounds.Y $E.CellBounds.Width $E.CellBounds.Height $size.Width
        if ($null -ne $bounds) {
            $chip = Get-NIVRAChipColors $column $record
            $rectangle = New-Object System.Drawing.Rectangle($bounds.X, $bounds.Y, $bounds.Width, $bounds.Height)
            $brush = New-Object System.Drawing.SolidBrush(Get-NIVRAColor $chip.Back)
            try { $E.Graphics.FillRectangle($brush, $rectangle) } finally { $brush.Dispose() }
            $flags = [System.Windows.Forms.TextFormatFlags]::HorizontalCenter -bor [System.Windows.Forms.TextFormatFlags]::VerticalCenter -bor
                [System.Windows.Forms.TextFormatFlags]::EndEllipsis -bor [System.Windows.Forms.TextFormatFlags]::SingleLine
            [System.Windows.Forms.TextRenderer]::DrawText($E.Graphics, $text, $font, $rectangle, (Get-NIVRAColor $chip.Fore), $flags)
        }
        $E.Paint($E.CellBounds, [System.Windows.Forms.DataGridViewPaintParts]::Border)
        $E.Handled = $true
    }
    catch {
        # A chip that cannot be painted leaves the cell's plain text.
    }
}

# ---- Main window

function Get-NIVRAVersionBadge { return ('v' + $script:NIVRAReleaseVersion + '   |   Minecraft ' + $script:NIVRAGameVersion) }

function New-NIVRAMainWindow {
    $form = New-Object System.Windows.Forms.Form
    $form.SuspendLayout()
    $form.Text = 'NIVRA Minecraft  |  v' + $script:NIVRAReleaseVersion
    $form.AutoScaleDimensions = New-Object System.Drawing.SizeF(96, 96)
    $form.AutoScaleMode = [System.Windows.Forms.AutoScaleMode]::Dpi
    $form.Font = New-NIVRAFont 9
    $form.BackColor = Get-NIVRAColor 'Bg'
    $form.ForeColor = Get-NIVRAColor 'Text'
    $form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
    $form.ClientSize = New-Object System.Drawing.Size(1060, 706)
    $form.MinimumSize = New-Object System.Drawing.Size(960, 670)
    $w = [ordered]@{ Form = $form; Scale = 1.0; Syncing = $false; RowsById = @{}; ChipFont = (New-NIVRAFont 8 -Bold); BrandImage = $null; Downloading = $false }
    $script:window = [pscustomobject]$w

    $header = New-Object System.Windows.Forms.Panel
    $header.BackColor = Get-NIVRAColor 'Header'
    try { $script:window.BrandImage = New-NIVRABrandImage } catch { $script:window.BrandImage = $null }
    $brand = New-Object System.Windows.Forms.PictureBox
    $brand.SizeMode = [System.Windows.Forms.PictureBoxSizeMode]::Zoom
    $brand.BackColor = [System.Drawing.Color]::Transparent
    if ($script:window.BrandImage) { $brand.Image = $script:window.BrandImage } else { $brand.Visible = $false }
    $title = New-NIVRALabel 'NIVRA MINECRAFT' 'Text' 19 -Bold
    $subtitle = New-NIVRALabel 'Elegí tus mods, aplicá los cambios y jugá.' 'Muted' 9
    $badge = New-NIVRALabel (Get-NIVRAVersionBadge) 'Green' 9 -Bold -Align 'MiddleRight'
    $check = New-NIVRAButton 'Actualizar mods'
    $header.Controls.AddRange(@($brand, $title, $subtitle, $badge, $check))

    $intro = New-Object System.Windows.Forms.Panel
    $intro.BackColor = Get-NIVRAColor 'Panel'
    $steps = New-NIVRALabel '1   Elegí mods       >       2   Aplicá cambios       >       3   Jugá' 'Green' 9 -Bold
    $summary = New-NIVRALabel $script:ui.Summary 'Text' 9 -Bold -Align 'MiddleRight'
    $intro.Controls.AddRange(@($steps, $summary))

    $strip = New-Object System.Windows.Forms.Panel
    $strip.BackColor = Get-NIVRAColor 'Bg'
    $heading = New-NIVRALabel 'MODS DEL SERVIDOR' 'Text' 11 -Bold
    $filter = New-Object System.Windows.Forms.ComboBox
    $filter.DropDownStyle = [System.Windows.Forms.ComboBoxStyle]::DropDownList
    $filter.FlatStyle = [System.Windows.Forms.FlatStyle]::Flat
    $filter.BackColor = Get-NIVRAColor 'Panel2'
    $filter.ForeColor = Get-NIVRAColor 'Text'
    foreach ($mode in $script:NIVRAFilterModes) { [void]$filter.Items.Add($mode) }
    $filter.SelectedIndex = 0
    $searchLabel = New-NIVRALabel 'Buscar mod:' 'Gray' 9 -Align 'MiddleRight'
    $search = New-Object System.Windows.Forms.TextBox
    $search.BorderStyle = [System.Windows.Forms.BorderStyle]::FixedSingle
    $search.BackColor = Get-NIVRAColor 'Panel2'
    $search.ForeColor = Get-NIVRAColor 'Text'
    $strip.Controls.AddRange(@($heading, $filter, $searchLabel, $search))

    $grid = New-NIVRAGrid

    $details = New-Object System.Windows.Forms.Panel
    $details.BackColor = Get-NIVRAColor 'Header'
    $detailsTitle = New-NIVRALabel $script:NIVRANoSelectionTitle 'Text' 10 -Bold
    $detailsText = New-NIVRALabel $script:NIVRANoSelectionText 'Gray' 9 -Align 'TopLeft'
    $page = New-NIVRAButton 'Ver página'
    $page.Enabled = $false
    $details.Controls.AddRange(@($detailsTitle, $detailsText, $page))

    $advanced = New-Object System.Windows.Forms.Panel
    $advanced.BackColor = Get-NIVRAColor 'Panel2'
    $advanced.Visible = $false
    $advancedHeading = New-NIVRALabel 'CONFIGURACIÓN AVANZADA   ·   Perfil, origen de archivos y soporte' 'Green' 9 -Bold
    $profileLabel = New-NIVRALabel 'Perfil:' 'Gray' 9
    $gameDir = New-Object System.Windows.Forms.TextBox
    $pickProfile = New-NIVRAButton 'Elegir perfil...'
    $configure = New-NIVRAButton 'Configurar juego'
    $originLabel = New-NIVRALabel 'Origen:' 'Gray' 9
    $repository = New-Object System.Windows.Forms.TextBox
    $diagnosis = New-NIVRAButton 'Diagnóstico'
    $assistance = New-NIVRAButton 'Asistencia'
    $undo = New-NIVRAButton 'Deshacer ultima actualizacion'
    $undo.Enabled = $false
    $recheck = New-NIVRAButton 'Comprobar archivos'
    foreach ($box in @($gameDir, $repository)) {
        $box.BorderStyle = [System.Windows.Forms.BorderStyle]::FixedSingle
        $box.BackColor = Get-NIVRAColor 'Panel'
        $box.ForeColor = Get-NIVRAColor 'Text'
    }
    $gameDir.Text = $script:ui.GameDir
    $repository.Text = $script:ui.Repository
    $advanced.Controls.AddRange(@($advancedHeading, $profileLabel, $gameDir, $pickProfile, $configure, $originLabel, $repository, $diagnosis,
            $assistance, $undo, $recheck))

    $footer = New-Object System.Windows.Forms.Panel
    $footer.BackColor = Get-NIVRAColor 'Header'
    $status = New-NIVRALabel $script:ui.Status 'Gray' 9
    $readiness = New-NIVRALabel $script:ui.Readiness.Text ([string]$script:ui.Readiness.Color) 9 -Bold -Align 'MiddleRight'
    $readiness.Cursor = [System.Windows.Forms.Cursors]::Hand
    $apply = New-NIVRAButton 'Aplicar cambios' 'primary'
    $prepare = New-NIVRAButton 'Preparar juego'
    $toggle = New-NIVRAButton 'Opciones avanzadas'
    $myMods = New-NIVRAButton 'Mis mods'
    $myPacks = New-NIVRAButton 'Mis datapacks'
    $play = New-NIVRAButton 'JUGAR MINECRAFT' 'play'
    $footer.Controls.AddRange(@($status, $readiness, $apply, $prepare, $toggle, $myMods, $myPacks, $play))

    $form.Controls.AddRange(@($header, $intro, $strip, $grid, $details, $advanced, $footer))
    foreach ($name in @('header', 'brand', 'title', 'subtitle', 'badge', 'check', 'intro', 'steps', 'summary', 'strip', 'heading', 'filter',
            'searchLabel', 'search', 'grid', 'details', 'detailsTitle', 'detailsText', 'page', 'advanced', 'advancedHeading', 'profileLabel',
            'gameDir', 'pickProfile', 'configure', 'originLabel', 'repository', 'diagnosis', 'assistance', 'undo', 'recheck', 'footer', 'status', 'readiness',
            'apply', 'prepare', 'toggle', 'myMods', 'myPacks', 'play')) {
        $script:window | Add-Member -NotePropertyName ($name.Substring(0, 1).ToUpperInvariant() + $name.Substring(1)) -NotePropertyValue (Get-Variable -Name $name -ValueOnly)
    }
    Set-NIVRAApplyButtonLook $script:ui.ApplyEnabled

    if ($script:iconPath) {
        $iconSet = $false
        try { $form.Icon = New-Object System.Drawing.Icon($script:iconPath); $iconSet = $true } catch { }
        if ($iconSet) { Update-NIVRAShortcutIcons $script:iconPath }
    }

    $check.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRACheckPack } })
    $apply.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAApplyChanges } })
    $prepare.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRASetupWizardButton } })
    $diagnosis.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRASetupWizardButton -Diagnosis } })
    $toggle.Add_Click({ Invoke-NIVRAUiAction { Switch-NIVRAAdvancedArea } })
    $myMods.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAPersonalButton 'Mods' } })
    $myPacks.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAPersonalButton 'Datapacks' } })
    $play.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAPlay } })
    $page.Add_Click({ Invoke-NIVRAUiAction { Open-NIVRAWebPage ([string]$script:ui.Details.Url) } })
    $pickProfile.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAProfilePickerButton } })
    $configure.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAConfigureLauncher } })
    $assistance.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAAssistanceButton } })
    $undo.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRAUndoLastApply } })
    $recheck.Add_Click({ Invoke-NIVRAUiAction { Invoke-NIVRARecheckFiles } })
    $readiness.Add_Click({ Invoke-NIVRAUiAction { Show-NIVRAReadinessDetails } })
    $gameDir.Add_Leave({ Invoke-NIVRAUiAction { Invoke-NIVRAGameDirLeft } })
    $filter.Add_SelectedIndexChanged({ Invoke-NIVRAUiAction { Apply-NIVRAFilter } })
    $search.Add_TextChanged({ Invoke-NIVRAUiAction { Apply-NIVRAFilter } })
    $form.Add_Resize({ Invoke-NIVRAUiAction { Layout-NIVRAUI } })
    # The grid selects its first row when it is shown; the details start
    # with their fixed texts until the player selects one.
    $form.Add_Shown({
            Invoke-NIVRAUiAction {
                $script:window.Grid.CurrentCell = $null
                $script:window.Grid.ClearSelection()
                $script:window.Form.Refresh()
                Invoke-NIVRAWelcome
            }
        })
    $form.Add_FormClosed({ Invoke-NIVRAUiAction { Close-NIVRAMainWindow } })

    $form.ResumeLayout($false)
    $script:window.Scale = $form.CurrentAutoScaleDimensions.Width / 96.0
    if ($script:window.Scale -le 0) { $script:window.Scale = 1.0 }
    Layout-NIVRAUI
}

function Switch-NIVRAAdvancedArea {
    $script:ui.AdvancedShown = -not $script:ui.AdvancedShown
    $script:window.Advanced.Visible = $script:ui.AdvancedShown
    if ($script:ui.AdvancedShown) { $script:window.Toggle.Text = 'Ocultar opciones' } else { $script:window.Toggle.Text = 'Opciones avanzadas' }
    Layout-NIVRAUI
}

function Layout-NIVRAUI {
    $w = $script:window
    if (-not $w) { return }
    $k = $w.Scale
    $width = [int]($w.Form.ClientSize.Width / $k)
    $height = [int]($w.Form.ClientSize.Height / $k)
    $layout = Get-NIVRALayout $width $height $script:ui.AdvancedShown $w.Downloading
    if ($null -eq $layout) { return }
    $w.Form.SuspendLayout()
    try {
        $panels = @{ Header = $w.Header; Intro = $w.Intro; Filter = $w.Strip; Grid = $w.Grid; Details = $w.Details; Advanced = $w.Advanced; Footer = $w.Footer }
        foreach ($region in $panels.Keys) {
            $r = $layout.$region
            Set-NIVRABounds $panels[$region] $r.X $r.Y $r.Width ([Math]::Max(1, $r.Height))
        }
        $w.Details.Visible = ($layout.Details.Height -gt 0)
        foreach ($name in $layout.Controls.Keys) {
            $c = $layout.Controls[$name]
            $member = $name
            if ($name -eq 'FilterList') { $member = 'Filter' }
            Set-NIVRABounds $w.$member $c.X $c.Y $c.Width $c.Height
        }
        # Not Brand.Visible: a control reads as hidden until its form is shown.
        if ($null -eq $w.BrandImage) {
            $c = $layout.Controls['Title']
            Set-NIVRABounds $w.Title 15 $c.Y $c.Width $c.Height
            $c = $layout.Controls['Subtitle']
            Set-NIVRABounds $w.Subtitle 18 $c.Y $c.Width $c.Height
        }
    }
    finally {
        $w.Form.ResumeLayout($true)
    }
}

function Close-NIVRAMainWindow {
    if ($script:window -and $script:window.BrandImage) { $script:window.BrandImage.Dispose() }
    # What the readiness and "Mis mods" read since the last save.
    Save-NIVRAHuellas
}
