# ---------------------------------------------------------------------------
# What the engine reads from the main window and shows in it
# ---------------------------------------------------------------------------

# The window gives these functions bodies over its controls. Without a window
# (the script dot-sourced) they keep the same values in $script:ui, show
# message boxes as lines on the error stream and answer every question No,
# so that nothing is changed on anyone's behalf.
$script:ui = [pscustomobject]@{ GameDir = ''; Repository = ''; Status = ''; ApplyEnabled = $false }
$script:catalogueRows = @()
$script:manifest = $null
$script:silentStartupCheck = $false
$script:choices = @{}
$script:launcherPath = ''
$script:legacyById = @{}
$script:startupNotice = ''
$script:settingsExisted = $false

function Get-NIVRAGameDirField { return [string]$script:ui.GameDir }
function Get-NIVRARepositoryField { return [string]$script:ui.Repository }
function Get-NIVRAStatusText { return [string]$script:ui.Status }
function Set-NIVRAStatusText { param([string]$Text) $script:ui.Status = $Text }
# Paints the window now: the fetches of an apply block its thread.
function Update-NIVRAWindow { }
function Set-NIVRAApplyEnabled { param([bool]$Enabled) $script:ui.ApplyEnabled = $Enabled }
function Show-NIVRAMessageBox {
    param([string]$Text, [string]$Title, [string]$Icon = 'Information')
    [Console]::Error.WriteLine($Title + ': ' + $Text)
}
function Confirm-NIVRAQuestion { param([string]$Text, [string]$Title) return $false }
# Catalogue rows: Entry (the manifest entry), Use (its box), Status (its
# "En tu PC" text). The window keeps its grid rows bound to these records.
function Get-NIVRACatalogueRows { return @($script:catalogueRows) }
function Set-NIVRACatalogueRows { param($Rows) $script:catalogueRows = @($Rows) }
function Set-NIVRARowUse {
    param($Row, [bool]$Use)
    $Row.Use = $Use
    Update-NIVRARowStyle $Row
}
function Set-NIVRAStartupStep { param([string]$Text, [int]$Step) }
function Close-NIVRAStartupSplash { $script:startupSplashActive = $false }
function Update-NIVRARowStyle { param($Row) }
function Update-NIVRAStats { }
function Apply-NIVRAFilter { }
function Update-NIVRAReadiness { }

