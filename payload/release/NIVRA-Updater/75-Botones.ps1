# ---------------------------------------------------------------------------
# What the buttons of the main window do
# ---------------------------------------------------------------------------

# An operation of a module that this release may not carry yet is called
# through here, so that its button explains itself instead of failing with
# the engine's "not recognized" error. Arguments: a hashtable of named
# parameters or an array of positional ones.
function Invoke-NIVRAFeature {
    param([string]$Name, $Arguments = @{})
    if (-not (Get-Command -Name $Name -CommandType Function -ErrorAction SilentlyContinue)) {
        throw 'Esta opcion todavia no esta disponible en esta version de NIVRA Minecraft.'
    }
    return (& $Name @Arguments)
}

function Write-NIVRASetupFailure {
    param([string]$Text)
    if (Get-Command -Name 'Write-NIVRASetupDiagnostic' -CommandType Function -ErrorAction SilentlyContinue) {
        Write-NIVRASetupDiagnostic $Text
    }
    else {
        Write-NIVRADiagnosticLog 'Asistente-Diagnostico.log' $Text
    }
}

# A folder the player chose becomes the game folder of the window.
function Set-NIVRAChosenGameDir {
    param([string]$Directory)
    Set-NIVRAGameDirField $Directory
    Load-PerProfileState $Directory
    if ($null -ne $script:manifest) { Refresh-Grid }
}

# "Preparar juego", and "Diagnóstico" with -Diagnosis.
function Invoke-NIVRASetupWizardButton {
    param([switch]$Diagnosis)
    try {
        $result = Invoke-NIVRAFeature 'Show-NIVRASetupWizard' @{
            SelectedGameDir = (Get-NIVRAGameDirField).Trim()
            Manifest = $script:manifest
            PreferredLauncher = [string]$script:launcherPath
        }
        $chosen = $null
        if ($null -ne $result) { $chosen = [string]@($result)[-1].Directory }
        if ([string]::IsNullOrWhiteSpace($chosen)) {
            if (-not $Diagnosis) { Set-NIVRAStatusText 'Preparacion cancelada. No se cambio la carpeta del juego.' }
            return
        }
        Set-NIVRAGameDirField $chosen
        Load-PerProfileState $chosen
        Save-UpdaterSettings
        if ($null -ne $script:manifest) { Refresh-Grid }
        if ($Diagnosis) { Set-NIVRAStatusText 'Perfil NIVRA listo. Busca actualizaciones para instalar los mods.' }
        else { Set-NIVRAStatusText 'Perfil NIVRA listo. Busca actualizaciones y aplica la seleccion para esta carpeta.' }
    }
    catch {
        Write-NIVRASetupFailure ($_.Exception.ToString() + [Environment]::NewLine + $_.ScriptStackTrace)
        $title = 'NIVRA - Revisar Fabric'
        if ($Diagnosis) { $title = 'NIVRA - Diagnostico' }
        Show-NIVRAMessageBox (Get-NIVRAErrorText $_) $title 'Warning'
    }
}

# "Elegir perfil...". The settings are not saved here: the next apply or
# settings save records the folder.
function Invoke-NIVRAProfilePickerButton {
    $pick = Invoke-NIVRAFeature 'Show-GameProfilePicker' @((Get-NIVRAGameDirField).Trim())
    if ($null -eq $pick) { return }
    $pick = @($pick)[-1]
    if ([string]::IsNullOrWhiteSpace([string]$pick.Directory)) { return }
    Set-NIVRAChosenGameDir ([string]$pick.Directory)
    Set-NIVRAStatusText ('Instalacion elegida: ' + [string]$pick.Source + ' | ' + [string]$pick.Directory)
}

function Invoke-NIVRAAssistanceButton {
    try {
        $text = Invoke-NIVRAFeature 'Start-NIVRARequestedSupport' @{ ScriptDirectory = $script:NIVRAScriptDirectory }
        Set-NIVRAStatusText ([string](@($text) -join ' '))
    }
    catch {
        Set-NIVRAStatusText 'No se pudo abrir asistencia.'
        Show-NIVRAMessageBox (Get-NIVRAErrorText $_) 'NIVRA - Asistencia' 'Warning'
    }
}

# "Mis mods" (Mods) and "Mis datapacks" (Datapacks).
function Invoke-NIVRAPersonalButton {
    param([string]$Kind)
    try {
        [void](Invoke-NIVRAFeature 'Show-NIVRAPersonalManager' @{ Kind = $Kind })
    }
    catch {
        Show-NIVRAMessageBox (Get-NIVRAErrorText $_) 'NIVRA Minecraft' 'Warning'
    }
    Save-NIVRAHuellas
}

# The game-folder field lost the focus.
function Invoke-NIVRAGameDirLeft {
    $folder = (Get-NIVRAGameDirField).Trim()
    if (-not $folder) { return }
    Load-PerProfileState $folder
    if ($null -ne $script:manifest) { Refresh-Grid }
    Update-NIVRAUndoButton
}

function Show-NIVRAReadinessDetails {
    $details = [string]$script:ui.Readiness.Details
    if ($details) { Show-NIVRAMessageBox $details 'Estado de NIVRA Minecraft' 'Information' }
}

# Opens an address with the system's default handler; only web pages.
function Open-NIVRAWebPage {
    param([string]$Url)
    if (-not $Url.StartsWith('https://', [System.StringComparison]::Ordinal)) { return }
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Url
    $info.UseShellExecute = $true
    [void][System.Diagnostics.Process]::Start($info)
}

# The question of a first run, once the window is on screen.
function Invoke-NIVRAWelcome {
    if ($script:settingsExisted) { return }
    $question = 'Parece ser tu primera vez con NIVRA Updater. Queres preparar un PERFIL DE JUEGO llamado NIVRA Minecraft ' +
        'dentro del launcher oficial? Tendrá carpeta propia, sin tocar tus otras instalaciones ni crear usuarios de Windows.'
    if (Confirm-NIVRAQuestion $question 'Bienvenido a NIVRA Minecraft') { Invoke-NIVRASetupWizardButton }
}
