# A small Windows Forms window for the tier's own tests: texts to read,
# a button that changes a label, a text box, a Yes/No box, a grid with a
# checkbox column. It asks Get-CimInstance for the game's processes first,
# as the product does before it shows its window.
param([int]$ExitCode = 0, [string]$Word = '')
$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing

try {
    $java = @(Get-CimInstance -ClassName Win32_Process -Filter "Name = 'java.exe' OR Name = 'javaw.exe'")
    $cim = 'java=' + $java.Count + ' ' + (@($java | ForEach-Object { [string]$_.CommandLine }) -join ' | ')
}
catch { $cim = 'cim-error: ' + $_.Exception.Message }
$cimSource = (Get-Command Get-CimInstance).Module.Path

$desktop = [Environment]::GetFolderPath('Desktop')
[System.IO.File]::WriteAllText([System.IO.Path]::Combine($desktop, 'escrito-por-la-prueba.txt'), 'hola')

[System.Windows.Forms.Application]::EnableVisualStyles()
$form = New-Object System.Windows.Forms.Form
$form.Text = 'Prueba de ventanas'
$form.StartPosition = 'Manual'
$form.Location = New-Object System.Drawing.Point(20, 20)
$form.ClientSize = New-Object System.Drawing.Size(640, 480)

function Add-Label([string]$Text, [int]$Top) {
    $label = New-Object System.Windows.Forms.Label
    $label.Text = $Text
    $label.Location = New-Object System.Drawing.Point(10, $Top)
    $label.Size = New-Object System.Drawing.Size(620, 20)
    $form.Controls.Add($label)
    return $label
}
function Add-Button([string]$Text, [int]$Left, [int]$Top = 150) {
    $button = New-Object System.Windows.Forms.Button
    $button.Text = $Text
    $button.Location = New-Object System.Drawing.Point($Left, $Top)
    $button.Size = New-Object System.Drawing.Size(100, 28)
    $form.Controls.Add($button)
    return $button
}

[void](Add-Label ('Configuración: «"comillas"» \ barra' + "`t" + 'tab ñandú 🙂') 10)
[void](Add-Label $cim 35)
[void](Add-Label ('modulo=' + $cimSource) 60)
[void](Add-Label ('carpeta=' + $PWD.Path + ' palabra=' + $Word + ' variable=' + $env:NIVRA_TIER_PROBE + ' wx=' + $env:DOTNET_EnableWriteXorExecute) 85)
$status = Add-Label 'Listo' 110
$status.Name = 'status'

$box = New-Object System.Windows.Forms.TextBox
$box.Location = New-Object System.Drawing.Point(340, 150)
$box.Size = New-Object System.Drawing.Size(280, 24)
$form.Controls.Add($box)

(Add-Button 'Cambiar' 10).Add_Click({ $status.Text = 'Cambiado: ' + $box.Text })
(Add-Button 'Preguntar' 120).Add_Click({
    $answer = [System.Windows.Forms.MessageBox]::Show($form, '¿Seguimos?', 'Confirmar',
        [System.Windows.Forms.MessageBoxButtons]::YesNo, [System.Windows.Forms.MessageBoxIcon]::Question)
    $status.Text = 'respuesta=' + $answer
})
$disabled = Add-Button 'Apagado' 230
$disabled.Enabled = $false

# Fixed geometry, so that a test can click a cell: cells are no windows.
$grid = New-Object System.Windows.Forms.DataGridView
$grid.Location = New-Object System.Drawing.Point(10, 200)
$grid.Size = New-Object System.Drawing.Size(400, 120)
$grid.BorderStyle = 'FixedSingle'
$grid.AllowUserToAddRows = $false
$grid.RowHeadersVisible = $false
$grid.ColumnHeadersHeightSizeMode = 'DisableResizing'
$grid.ColumnHeadersHeight = 24
$grid.RowTemplate.Height = 22
$tick = New-Object System.Windows.Forms.DataGridViewCheckBoxColumn
$tick.HeaderText = 'Usar'
$tick.Width = 60
[void]$grid.Columns.Add($tick)
[void]$grid.Columns.Add('Mod', 'Mod')
$grid.Columns[1].Width = 200
[void]$grid.Rows.Add($true, 'alpha')
[void]$grid.Rows.Add($false, 'beta')
[void]$grid.Rows.Add($false, 'gamma')
$grid.Add_CurrentCellDirtyStateChanged({ if ($grid.IsCurrentCellDirty) { [void]$grid.CommitEdit('CurrentCellChange') } })
$form.Controls.Add($grid)
(Add-Button 'Contar' 10 330).Add_Click({
    $on = @($grid.Rows | Where-Object { $_.Cells[0].Value -eq $true } | ForEach-Object { $_.Cells[1].Value })
    $status.Text = 'marcados=' + ($on -join ',')
})

[void]$form.ShowDialog()
'cerrado con ' + $status.Text
exit $ExitCode
