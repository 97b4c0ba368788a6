# ---------------------------------------------------------------------------
# Start-up data
# ---------------------------------------------------------------------------

# Settings and the configured folder's state. A state file that is not JSON
# is set aside like a bad settings file, so that the application still
# starts; the notices are returned for the status line.
function Initialize-NIVRAStartupData {
    Initialize-NIVRAUpdaterData
    $settings = Read-NIVRAStartupSettings
    $script:ui.GameDir = $settings.gameDir
    $script:ui.Repository = $settings.repoInput
    $script:choices = $settings.choices
    $script:launcherPath = $settings.launcherPath
    $script:settingsExisted = $settings.Existed
    $notices = New-Object System.Collections.Generic.List[string]
    if ($settings.Notice) { $notices.Add($settings.Notice) }
    try {
        Load-PerProfileState $settings.gameDir
    }
    catch {
        # Without a per-profile file the legacy file was the one read.
        $bad = $script:statePath
        if (-not [System.IO.File]::Exists($bad)) { $bad = Join-Path $script:updaterData 'Instalados.json' }
        $notices.Add((Set-NIVRAInvalidFileAside $bad))
        $script:state = @{}
    }
    $script:startupNotice = ($notices.ToArray() -join ' ')
    return $script:startupNotice
}

# The silent check of the start-up sequence; a start-up notice stays on the
# status line after the check's own text.
function Invoke-NIVRAStartupCheck {
    $script:silentStartupCheck = $true
    try {
        Set-NIVRAStartupStep 'Consultando el pack oficial...' 2
        Invoke-NIVRACheckPack
        Set-NIVRAStartupStep 'Finalizando preparacion...' 4
    }
    finally {
        $script:silentStartupCheck = $false
        Close-NIVRAStartupSplash
    }
    if ($script:startupNotice) { Set-NIVRAStatusText ((Get-NIVRAStatusText) + ' | ' + $script:startupNotice) }
}
