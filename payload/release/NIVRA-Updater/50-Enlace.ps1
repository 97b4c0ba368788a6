# ---------------------------------------------------------------------------
# What the engine reads from the main window and shows in it
# ---------------------------------------------------------------------------

# The model of the window lives in $script:ui and in the catalogue records;
# when the window exists ($script:window holds its controls) these functions
# also bring the controls in line, and the fields the player types into are
# read from the controls. Without a window (the script dot-sourced) message
# boxes become lines on the error stream and every question is answered No,
# so that nothing is changed on anyone's behalf.
$script:ui = [pscustomobject]@{
    GameDir = ''
    Repository = ''
    Status = ''
    ApplyEnabled = $false
    Summary = 'Cargando catálogo...'
    Readiness = [pscustomobject]@{ Text = 'Comprobando archivos...'; Color = 'Gray'; PlayEnabled = $true; Details = '' }
    FilterMode = 'Todos'
    SearchText = ''
    AdvancedShown = $false
    Details = $null
}
$script:window = $null
$script:splash = $null
$script:catalogueRows = @()
$script:manifest = $null
$script:silentStartupCheck = $false
$script:choices = @{}
$script:launcherPath = ''
$script:legacyById = @{}
$script:startupNotice = ''
$script:settingsExisted = $false

function Get-NIVRAGameDirField {
    if ($script:window) { return [string]$script:window.GameDir.Text }
    return [string]$script:ui.GameDir
}

function Set-NIVRAGameDirField {
    param([string]$Text)
    $script:ui.GameDir = $Text
    if ($script:window) { $script:window.GameDir.Text = $Text }
}

function Get-NIVRARepositoryField {
    if ($script:window) { return [string]$script:window.Repository.Text }
    return [string]$script:ui.Repository
}

function Get-NIVRAStatusText { return [string]$script:ui.Status }

function Set-NIVRAStatusText {
    param([string]$Text)
    $script:ui.Status = $Text
    if ($script:window) { $script:window.Status.Text = $Text }
}

# Paints the window now: the fetches of an apply block its thread.
function Update-NIVRAWindow {
    if ($script:window) { $script:window.Form.Refresh() }
}

function Set-NIVRAApplyEnabled {
    param([bool]$Enabled)
    $script:ui.ApplyEnabled = $Enabled
    if ($script:window) { Set-NIVRAApplyButtonLook $Enabled }
}

function Show-NIVRAMessageBox {
    param([string]$Text, [string]$Title, [string]$Icon = 'Information')
    if (-not $script:window) {
        [Console]::Error.WriteLine($Title + ': ' + $Text)
        return
    }
    [void][System.Windows.Forms.MessageBox]::Show($script:window.Form, $Text, $Title, [System.Windows.Forms.MessageBoxButtons]::OK,
        [System.Windows.Forms.MessageBoxIcon]$Icon)
}

function Confirm-NIVRAQuestion {
    param([string]$Text, [string]$Title, [string]$Icon = 'Question')
    if (-not $script:window) { return $false }
    $answer = [System.Windows.Forms.MessageBox]::Show($script:window.Form, $Text, $Title, [System.Windows.Forms.MessageBoxButtons]::YesNo,
        [System.Windows.Forms.MessageBoxIcon]$Icon)
    return ($answer -eq [System.Windows.Forms.DialogResult]::Yes)
}

# Catalogue rows: Entry (the manifest entry), Use (its box), Status (its
# "En tu PC" text), Visible (the filter's verdict). Each grid row carries
# its record in Tag.
function Get-NIVRACatalogueRows { return @($script:catalogueRows) }

function Set-NIVRACatalogueRows {
    param($Rows)
    $script:catalogueRows = @($Rows)
    if ($script:window) { Set-NIVRAGridRows $script:catalogueRows }
}

function Set-NIVRARowUse {
    param($Row, [bool]$Use)
    $Row.Use = $Use
    if ($script:window) { Set-NIVRAGridRowUse $Row $Use }
    Update-NIVRARowStyle $Row
}

# The splash's marquee moves only while its messages are pumped: the long
# steps of the start-up call this between files, and it pumps at most every
# NIVRASplashPumpMs so that the pumping itself costs nothing noticeable.
$script:NIVRASplashPumpMs = 40
$script:NIVRASplashPumpedAt = [DateTime]::MinValue

function Invoke-NIVRASplashEvents {
    if (-not $script:startupSplashActive -or -not $script:splash) { return }
    $now = [DateTime]::UtcNow
    if (($now - $script:NIVRASplashPumpedAt).TotalMilliseconds -lt $script:NIVRASplashPumpMs) { return }
    $script:NIVRASplashPumpedAt = $now
    try { Invoke-NIVRAWindowEvents } catch { }
}

function Set-NIVRAStartupStep {
    param([string]$Text, [int]$Step)
    if (-not $script:startupSplashActive -or -not $script:splash) { return }
    try {
        $script:splash.Status.Text = $Text
        $script:splash.Step.Text = 'ETAPA ' + $Step + ' DE 4'
        $script:NIVRASplashPumpedAt = [DateTime]::UtcNow
        Invoke-NIVRAWindowEvents
    }
    catch {
        # The splash only reports progress; start-up goes on without it.
    }
}

function Close-NIVRAStartupSplash {
    $script:startupSplashActive = $false
    if (-not $script:splash) { return }
    $splash = $script:splash
    $script:splash = $null
    try {
        $splash.Form.TopMost = $false
        $splash.Form.Close()
        if ($splash.Image) { $splash.Image.Dispose() }
        $splash.Form.Dispose()
    }
    catch {
        # A splash that will not close must not stop the start-up.
    }
}

function Update-NIVRARowStyle {
    param($Row)
    if ($script:window) { Set-NIVRAGridRowStyle $Row }
}

function Update-NIVRAStats {
    $script:ui.Summary = Get-NIVRASummaryText (Get-NIVRACatalogueRows)
    if ($script:window) { $script:window.Summary.Text = $script:ui.Summary }
    Update-NIVRAReadiness
}

# The personal review, when the module that judges personal JARs is there.
# A review reads every JAR of mods and the readiness runs on every click in a Use box,
# so each JAR's verdict is kept until something in mods or the catalogue
# changes: the readiness then costs a folder listing, not a review per JAR.
$script:NIVRAPersonalReviews = [pscustomobject]@{ Stamp = ''; Manifest = $null; Results = @{} }

# Names, sizes and write times of everything in the game folder's mods.
function Get-NIVRAModsStamp {
    param([string]$GameDir)
    if ([string]::IsNullOrWhiteSpace($GameDir)) { return '' }
    $folder = [System.IO.DirectoryInfo]::new((Get-NIVRAModsFolder $GameDir.Trim()))
    if (-not $folder.Exists) { return $folder.FullName }
    $parts = [string[]]@(foreach ($file in $folder.GetFiles()) { $file.Name + ':' + $file.Length + ':' + $file.LastWriteTimeUtc.Ticks })
    [Array]::Sort($parts, [System.StringComparer]::Ordinal)
    return ($folder.FullName + '|' + ($parts -join '|'))
}

function Get-NIVRAPersonalReview {
    param([string]$GameDir)
    if (-not (Get-Command -Name 'Test-NIVRAPersonalMod' -CommandType Function -ErrorAction SilentlyContinue)) { return $null }
    $stamp = Get-NIVRAModsStamp $GameDir
    $reviews = $script:NIVRAPersonalReviews
    if ($reviews.Stamp -ne $stamp -or -not [object]::ReferenceEquals($reviews.Manifest, $script:manifest)) {
        $script:NIVRAPersonalReviews = [pscustomobject]@{ Stamp = $stamp; Manifest = $script:manifest; Results = @{} }
    }
    # A review that fails is not kept: the readiness counts it blocked, and
    # the next evaluation tries again.
    return {
        param($Path, $GameDir)
        $result = $script:NIVRAPersonalReviews.Results[$Path]
        if ($null -eq $result) {
            $result = Test-NIVRAPersonalMod $Path $GameDir
            $script:NIVRAPersonalReviews.Results[$Path] = $result
        }
        return $result
    }
}

function Update-NIVRAReadiness {
    $gameDir = Get-NIVRAGameDirField
    $verdict = Get-NIVRAReadiness $script:manifest (Get-NIVRACatalogueRows) $gameDir (Get-NIVRAPersonalReview $gameDir) {
        param($Paths) Get-NIVRACachedShas $Paths }
    $script:ui.Readiness = $verdict
    if ($script:window) { Set-NIVRAReadinessLook $verdict }
}

function Get-NIVRAFilterMode {
    if ($script:window) { return [string]$script:window.Filter.SelectedItem }
    return [string]$script:ui.FilterMode
}

function Get-NIVRASearchText {
    if ($script:window) { return [string]$script:window.Search.Text }
    return [string]$script:ui.SearchText
}

# Hidden rows stay in the catalogue: the apply still processes every row.
function Apply-NIVRAFilter {
    $mode = Get-NIVRAFilterMode
    $search = Get-NIVRASearchText
    # With no filter and no search every row shows: a start fills the grid
    # this way, and a call per row would grow it with the pack.
    if (($mode -eq 'Todos' -or $script:NIVRAFilterModes -notcontains $mode) -and ([string]$search).Trim() -eq '') {
        foreach ($row in Get-NIVRACatalogueRows) { $row.Visible = $true }
    }
    else {
        foreach ($row in Get-NIVRACatalogueRows) { $row.Visible = Test-NIVRARowVisible $row $mode $search }
    }
    if ($script:window) { Set-NIVRAGridVisibility }
}
