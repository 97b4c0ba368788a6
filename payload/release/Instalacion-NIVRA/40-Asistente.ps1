# ---------------------------------------------------------------------------
# What the wizard's buttons decide
# ---------------------------------------------------------------------------

# The wizard proposes the folder of the NIVRA profile the launcher already
# has; the player's current folder plays no part.
function Get-NIVRASetupSuggestedFolder {
    try {
        $existing = Get-NIVRAExistingProfile
        if ($null -ne $existing -and $existing.Directory) { return [string]$existing.Directory }
        return (Get-NIVRADefaultGameDirectory)
    }
    catch {
        return ''
    }
}

function Get-NIVRASetupPickerStart {
    param([string]$FolderText)
    $folder = [System.Environment]::ExpandEnvironmentVariables(([string]$FolderText).Trim())
    if ($folder -eq '') { return '' }
    if ([System.IO.Directory]::Exists($folder)) { return $folder }
    try { $parent = [System.IO.Path]::GetDirectoryName($folder) } catch { return '' }
    if ($parent -and [System.IO.Directory]::Exists($parent)) { return $parent }
    return ''
}

$script:NIVRASetupNoLauncherText = 'No se encontro Minecraft Launcher oficial en esta PC. Instalalo desde la web oficial del juego (https://www.minecraft.net) o desde Microsoft Store, abrilo una vez y volve a intentar.'

# "Abrir launcher oficial": the text to show the player, or nothing when the
# launcher was started.
function Invoke-NIVRASetupOpenLauncher {
    param([string]$PreferredLauncher)
    try {
        $candidate = Get-NIVRALauncherCandidates -PreferredPath $PreferredLauncher | Select-Object -First 1
        if ($null -eq $candidate) { return $script:NIVRASetupNoLauncherText }
        Invoke-NIVRALauncherCandidate $candidate
    }
    catch {
        return (Get-NIVRAErrorText $_)
    }
}

# The checks before the player is asked, in the order the player fixes
# them. Returns what preparing needs, or fails with what to fix first.
function Assert-NIVRASetupReady {
    param($Refresh, [string]$FolderText)
    $d = $null
    if ($null -ne $Refresh) { $d = $Refresh.Diagnosis }
    if ($null -eq $d) { throw 'El diagnostico fallo. Revisa el informe antes de continuar.' }
    $folder = Test-NIVRAGameDirectory $FolderText
    if (-not $d.Launcher) { throw 'No se encontro Minecraft Launcher oficial. Instalalo y abrilo una vez.' }
    if (@($d.ProfileFiles).Count -eq 0) { throw 'Abri Minecraft Launcher y cerralo al menos una vez para que guarde los perfiles.' }
    if (-not $Refresh.BaseGame) { throw ('Falta Minecraft ' + $d.Mc + '. Abrilo una vez en el launcher (vanilla) y volve a intentar.') }
    $existing = $Refresh.Existing
    if ($null -ne $existing) {
        $existingFolder = [string]$existing.Directory
        try { $existingFolder = ConvertTo-NIVRAProfileFolder $existingFolder } catch { $existingFolder = [string]$existing.Directory }
        if (-not [string]::Equals([string]$existing.Version, $d.VersionId, [System.StringComparison]::OrdinalIgnoreCase) -or
            -not [string]::Equals($existingFolder, $folder, [System.StringComparison]::OrdinalIgnoreCase)) {
            throw 'Ya existe un perfil NIVRA Minecraft con otra version o carpeta. No lo modificaremos. Revisa su ubicacion en el launcher.'
        }
    }
    if (-not $d.Fabric -and -not $d.Java) {
        throw 'No se detecto Java para Fabric Installer. Abri Minecraft 26.3 vanilla una vez; el launcher descargara su runtime. Luego revisa de nuevo.'
    }
    Assert-NIVRALauncherAndGameClosed $folder
    return [pscustomobject]@{ Folder = $folder; VersionId = $d.VersionId; Mc = $d.Mc; Loader = $d.Loader; Fabric = $d.Fabric; Java = $d.Java }
}

function Get-NIVRASetupConfirmationText {
    param($Plan)
    $fabric = 'Se instalara Fabric Loader ' + $Plan.Loader + ' desde el instalador oficial.'
    if ($Plan.Fabric) { $fabric = 'Fabric ya esta instalado; no se reinstalara.' }
    return (@(
            'Se preparara un PERFIL DE JUEGO en Minecraft Launcher:',
            '',
            'Nombre: NIVRA Minecraft',
            ('Version: ' + $Plan.VersionId),
            ('Carpeta de juego (independiente): ' + $Plan.Folder),
            '',
            $fabric,
            '',
            'NO crea usuarios de Windows.',
            'NO modifica el perfil normal ni los mundos existentes.',
            'Se guarda respaldo del JSON del launcher antes de agregar la entrada.',
            'Los mods se descargan despues, al pulsar Aplicar seleccion.',
            '',
            'Continuar?') -join "`n")
}

function Get-NIVRASetupDoneText {
    param([string]$ResultText)
    return (@('Preparacion terminada.', '', $ResultText, '', 'Se seleccionara la carpeta NIVRA en el Updater.',
            'Pulsá Buscar actualizaciones y Aplicar seleccion para descargar los mods.',
            'Después, en Minecraft Launcher elegí NIVRA Minecraft para jugar.') -join "`n")
}

function Get-NIVRASetupFailureText {
    param([string]$Message)
    return ('No se pudo preparar NIVRA Minecraft:' + "`n" + $Message + "`n`n" + 'Log: ' + (Get-NIVRASetupLogPath))
}

# "Preparar NIVRA Minecraft" from start to end. The dialog passes what only
# it can do: show the fresh report (OnRefresh, given the refresh), ask
# (Ask, given the question; true for Yes), show that the blocking work
# starts (OnWorking) and show a message (ShowMessage, given text, caption
# and icon). Returns the refresh and the prepared folder (empty when
# nothing was prepared).
function Invoke-NIVRASetupPrepare {
    param([string]$FolderText, $Manifest, [string]$PreferredLauncher, [scriptblock]$OnRefresh, [scriptblock]$Ask,
        [scriptblock]$OnWorking, [scriptblock]$ShowMessage)
    $setupRefresh = Get-NIVRASetupRefresh $FolderText $Manifest $PreferredLauncher
    & $OnRefresh $setupRefresh
    $setupOutcome = [pscustomobject]@{ Refresh = $setupRefresh; Directory = '' }
    try {
        $setupPlan = Assert-NIVRASetupReady $setupRefresh $FolderText
        if (-not (& $Ask (Get-NIVRASetupConfirmationText $setupPlan))) { return $setupOutcome }
        & $OnWorking
        $setupText = Complete-NIVRAGamePreparation $setupPlan.Folder $setupPlan.Mc $setupPlan.Loader $setupPlan.Java
        Write-NIVRASetupDiagnostic ('Perfil creado/reutilizado para ' + $setupPlan.Folder + '. ' + $setupText)
        & $ShowMessage (Get-NIVRASetupDoneText $setupText) 'NIVRA Minecraft - Perfil listo' 'Information'
        $setupOutcome.Directory = $setupPlan.Folder
    }
    catch {
        Write-NIVRASetupDiagnostic ($_.Exception.ToString() + "`n" + $_.ScriptStackTrace)
        & $ShowMessage (Get-NIVRASetupFailureText (Get-NIVRAErrorText $_)) 'NIVRA - Error controlado' 'Warning'
    }
    return $setupOutcome
}

# The wizard's controls: Kind, Name, Text, Bounds (x, y, width, height),
# Anchor.
function Get-NIVRASetupWizardLayout {
    $note = 'Minecraft 26.3 debe haberse iniciado una vez. Fabric se instala si falta. El perfil se agrega al launcher solo al confirmar; los mods se instalan luego desde la ventana principal.'
    $controls = @(
        @('Label', 'Heading', 'Crea una instalacion de juego NIVRA Minecraft. No crea usuarios de Windows ni reemplaza perfiles.', @(16, 14, 756, 42), 'Top, Left, Right'),
        @('TextBox', 'Report', '', @(16, 62, 756, 316), 'Top, Bottom, Left, Right'),
        @('Label', 'FolderLabel', 'Carpeta independiente para la instalacion NIVRA Minecraft:', @(16, 392, 754, 23), 'Bottom, Left, Right'),
        @('TextBox', 'Folder', '', @(16, 419, 623, 28), 'Bottom, Left, Right'),
        @('Button', 'Browse', 'Elegir...', @(650, 419, 122, 28), 'Bottom, Right'),
        @('Label', 'Note', $note, @(16, 461, 754, 62), 'Bottom, Left, Right'),
        @('Button', 'Prepare', 'Preparar NIVRA Minecraft', @(16, 551, 238, 42), 'Bottom, Left'),
        @('Button', 'Launcher', 'Abrir launcher oficial', @(266, 551, 178, 42), 'Bottom, Left'),
        @('Button', 'Recheck', 'Revisar otra vez', @(454, 551, 153, 42), 'Bottom, Left'),
        @('Button', 'Close', 'Cerrar', @(618, 551, 154, 42), 'Bottom, Right'))
    foreach ($control in $controls) {
        [pscustomobject]@{ Kind = $control[0]; Name = $control[1]; Text = $control[2]; Bounds = $control[3]; Anchor = $control[4] }
    }
}

function Get-NIVRASetupWizardTitle { return ('NIVRA Minecraft - Instalacion asistida v' + $script:NIVRAReleaseVersion) }

function Get-NIVRASetupWizardResult {
    param([bool]$Accepted, [string]$Directory)
    if (-not $Accepted -or [string]::IsNullOrWhiteSpace($Directory)) { return $null }
    return [pscustomobject]@{ Directory = $Directory; ProfileCreated = $true }
}

# ---------------------------------------------------------------------------
# The wizard dialog
# ---------------------------------------------------------------------------

function Show-NIVRASetupWizard {
    param([string]$SelectedGameDir = '', $Manifest = $null, [string]$PreferredLauncher = '')
    Add-Type -AssemblyName System.Windows.Forms
    Add-Type -AssemblyName System.Drawing

    # Everything the handlers share lives here, under a name nothing they
    # call uses, since handlers see their caller's variables.
    # Each control is made by its own type rather than from its row's Kind,
    # so that what the handlers use on it is checked against the toolkit the
    # players have; a row whose Kind disagrees stops before the window shows.
    $ui = @{
        Heading = New-Object System.Windows.Forms.Label
        Report = New-Object System.Windows.Forms.TextBox
        FolderLabel = New-Object System.Windows.Forms.Label
        Folder = New-Object System.Windows.Forms.TextBox
        Browse = New-Object System.Windows.Forms.Button
        Note = New-Object System.Windows.Forms.Label
        Prepare = New-Object System.Windows.Forms.Button
        Launcher = New-Object System.Windows.Forms.Button
        Recheck = New-Object System.Windows.Forms.Button
        Close = New-Object System.Windows.Forms.Button
    }
    $setupWizard = @{ Diagnosis = $null; Directory = ''; Manifest = $Manifest; Launcher = $PreferredLauncher; Controls = $ui }
    $form = New-Object System.Windows.Forms.Form
    $setupWizard.Form = $form
    $form.Text = Get-NIVRASetupWizardTitle
    $form.ClientSize = New-Object System.Drawing.Size(790, 610)
    $form.MinimumSize = New-Object System.Drawing.Size(810, 640)
    $form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterParent
    $form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::Sizable
    $form.ShowInTaskbar = $false

    foreach ($spec in @(Get-NIVRASetupWizardLayout)) {
        [System.Windows.Forms.Control]$control = $ui[$spec.Name]
        if ($null -eq $control -or $control.GetType().Name -ne $spec.Kind) {
            throw ('El asistente no tiene un control ' + $spec.Kind + ' llamado ' + $spec.Name + '.')
        }
        $control.Text = $spec.Text
        $control.SetBounds($spec.Bounds[0], $spec.Bounds[1], $spec.Bounds[2], $spec.Bounds[3])
        $control.Anchor = [System.Windows.Forms.AnchorStyles]$spec.Anchor
        $form.Controls.Add($control)
    }
    $ui.Heading.Font = New-Object System.Drawing.Font('Segoe UI', 10, [System.Drawing.FontStyle]::Bold)
    $ui.Report.Multiline = $true
    $ui.Report.ReadOnly = $true
    $ui.Report.ScrollBars = [System.Windows.Forms.ScrollBars]::Vertical
    $ui.Report.WordWrap = $true
    $ui.Report.Font = New-Object System.Drawing.Font('Consolas', 10)
    $ui.Folder.Text = Get-NIVRASetupSuggestedFolder
    $ui.Close.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
    $form.CancelButton = $ui.Close
    Set-NIVRADialogLook $form @($ui.Prepare)
    $ui.Heading.ForeColor = Get-NIVRAColor 'Text'

    $setupWizard.Refresh = {
        $fresh = Get-NIVRASetupRefresh $setupWizard.Controls.Folder.Text $setupWizard.Manifest $setupWizard.Launcher
        $setupWizard.Diagnosis = $fresh.Diagnosis
        $setupWizard.Controls.Report.Text = $fresh.Report
    }
    $form.Add_Shown({ & $setupWizard.Refresh })
    $ui.Recheck.Add_Click({ & $setupWizard.Refresh })
    $ui.Browse.Add_Click({
            $start = Get-NIVRASetupPickerStart $setupWizard.Controls.Folder.Text
            $chosen = Show-NIVRAFolderBrowser $setupWizard.Form 'Elegí una carpeta exclusiva para NIVRA Minecraft (no la .minecraft de otros juegos)' $start
            if (-not $chosen) { return }
            $setupWizard.Controls.Folder.Text = $chosen
            & $setupWizard.Refresh
        })
    $ui.Launcher.Add_Click({
            $message = Invoke-NIVRASetupOpenLauncher $setupWizard.Launcher
            if ($message) {
                [void][System.Windows.Forms.MessageBox]::Show($setupWizard.Form, $message, 'NIVRA Minecraft', [System.Windows.Forms.MessageBoxButtons]::OK,
                    [System.Windows.Forms.MessageBoxIcon]::Information)
            }
        })
    $ui.Prepare.Add_Click({
            try {
                $outcome = Invoke-NIVRASetupPrepare -FolderText $setupWizard.Controls.Folder.Text -Manifest $setupWizard.Manifest `
                    -PreferredLauncher $setupWizard.Launcher `
                    -OnRefresh { param($fresh) $setupWizard.Diagnosis = $fresh.Diagnosis; $setupWizard.Controls.Report.Text = $fresh.Report } `
                    -Ask {
                    param($question)
                    $answer = [System.Windows.Forms.MessageBox]::Show($setupWizard.Form, $question, 'Confirmar perfil de juego NIVRA',
                        [System.Windows.Forms.MessageBoxButtons]::YesNo, [System.Windows.Forms.MessageBoxIcon]::Question)
                    return ($answer -eq [System.Windows.Forms.DialogResult]::Yes)
                } `
                    -OnWorking {
                    $setupWizard.Controls.Prepare.Enabled = $false
                    $setupWizard.Controls.Report.AppendText("`r`n" + 'Preparando Fabric y perfil de juego NIVRA Minecraft...')
                    $setupWizard.Form.Refresh()
                } `
                    -ShowMessage {
                    param($text, $caption, $icon)
                    [void][System.Windows.Forms.MessageBox]::Show($setupWizard.Form, $text, $caption, [System.Windows.Forms.MessageBoxButtons]::OK,
                        [System.Windows.Forms.MessageBoxIcon]$icon)
                }
                if ($outcome.Directory) {
                    $setupWizard.Directory = $outcome.Directory
                    $setupWizard.Form.DialogResult = [System.Windows.Forms.DialogResult]::OK
                }
            }
            finally {
                $setupWizard.Controls.Prepare.Enabled = $true
            }
        })

    try {
        $owner = $null
        if ($script:window) { $owner = $script:window.Form }
        if ($owner) { $answer = $form.ShowDialog($owner) } else { $answer = $form.ShowDialog() }
        return (Get-NIVRASetupWizardResult ($answer -eq [System.Windows.Forms.DialogResult]::OK) $setupWizard.Directory)
    }
    finally {
        $form.Dispose()
    }
}
