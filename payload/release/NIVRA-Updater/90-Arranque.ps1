# ---------------------------------------------------------------------------
# Start-up data
# ---------------------------------------------------------------------------

# Settings and the configured folder's state. A state file that is not JSON
# is set aside like a bad settings file, so that the application still
# starts; the notices are returned for the status line. The recovery and the
# clean-up run only under the lock.
function Initialize-NIVRAStartupData {
    if (-not (Enter-NIVRAUpdaterLock)) { throw $script:NIVRAAlreadyOpen }
    Initialize-NIVRAUpdaterData
    $recovery = Invoke-NIVRAJournalRecovery
    $settings = Read-NIVRAStartupSettings
    if ($settings.Notice) {
        $restored = ''
        try { $restored = Restore-NIVRASettingsFromRecord (Join-Path $script:updaterData 'Configuracion.json') } catch { }
        if ($restored) { $settings.Notice += '. ' + $restored; $notice = $settings.Notice; $settings = Read-NIVRAStartupSettings; $settings.Notice = $notice }
    }
    $script:ui.GameDir = $settings.gameDir
    $script:ui.Repository = $settings.repoInput
    $script:choices = $settings.choices
    $script:launcherPath = $settings.launcherPath
    $script:settingsExisted = $settings.Existed
    $notices = New-Object System.Collections.Generic.List[string]
    if ($recovery) { $notices.Add($recovery) }
    if ($settings.Notice) { $notices.Add($settings.Notice) }
    try {
        Load-PerProfileState $settings.gameDir
    }
    catch {
        # Without a per-profile file the legacy file was the one read.
        $bad = $script:statePath
        if (-not [System.IO.File]::Exists($bad)) { $bad = Join-Path $script:updaterData 'Instalados.json' }
        $notice = Set-NIVRAInvalidFileAside $bad
        $script:state = @{}
        try {
            $restored = Restore-NIVRAStateFromRecord $settings.gameDir
            if ($restored) { $notice += '. ' + $restored; $script:loadedStateDir = ''; Load-PerProfileState $settings.gameDir }
        }
        catch { $script:state = @{} }
        $notices.Add($notice)
    }
    if ($script:fileStateNotice) { $notices.Add($script:fileStateNotice); $script:fileStateNotice = '' }
    try { Clear-NIVRALeftovers (Get-NIVRAKnownGameDirs $settings.gameDir) } catch { }
    $servers = Repair-NIVRAServerList $settings.gameDir
    if ($servers) { $notices.Add($servers) }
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
    Update-NIVRAUndoButton
}

# The application, as the bootstrap starts it. An error before the main
# window is shown ends the process with exit code 1, so that the bootstrap
# can treat a release that cannot start as failed; after that, the window's
# handlers report every error themselves.
function Start-NIVRAUpdater {
    if (-not (Enter-NIVRAUpdaterLock)) {
        # Ends with 0: the release that runs in the other process is fine.
        if (-not (Set-NIVRARunningWindowForeground)) { Show-NIVRAAlreadyOpen }
        return
    }
    Add-Type -AssemblyName System.Windows.Forms
    Add-Type -AssemblyName System.Drawing
    Add-Type -AssemblyName System.IO.Compression
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    [System.Windows.Forms.Application]::EnableVisualStyles()
    [System.Windows.Forms.Application]::SetUnhandledExceptionMode([System.Windows.Forms.UnhandledExceptionMode]::CatchException)
    [void](Initialize-NIVRAStartupData)
    $script:iconPath = Initialize-NIVRAVisualIdentity
    Open-NIVRAStartupSplash
    Set-NIVRAStartupStep 'Preparando la interfaz...' 1
    try {
        New-NIVRAMainWindow
        Invoke-NIVRAStartupCheck
    }
    finally {
        Close-NIVRAStartupSplash
    }
    Repair-NIVRALauncherShortcuts
    [void]$script:window.Form.ShowDialog()
    $script:window.Form.Dispose()
}

$script:NIVRAAlreadyOpen = 'NIVRA Minecraft ya esta abierto.'

# A second start, before anything of it is on screen: the window of the
# updater that runs comes to the front, where Windows lets a process that the
# player just started do that. False when no such window was brought up.
function Set-NIVRARunningWindowForeground {
    if (-not (Test-NIVRAWindowsHost)) { return $false }
    try {
        if (-not ('NIVRA.RunningWindow' -as [type])) {
            Add-Type -Namespace NIVRA -Name RunningWindow -MemberDefinition @'
[DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr window);
[DllImport("user32.dll")] public static extern bool ShowWindowAsync(IntPtr window, int command);
[DllImport("user32.dll")] public static extern bool IsIconic(IntPtr window);
'@
        }
        $own = Get-Process -Id $PID
        foreach ($process in @(Get-Process -Name $own.ProcessName -ErrorAction SilentlyContinue)) {
            if ($process.Id -eq $PID -or $process.SessionId -ne $own.SessionId) { continue }
            $window = $process.MainWindowHandle
            if ($window -eq [IntPtr]::Zero -or -not ([string]$process.MainWindowTitle).StartsWith('NIVRA Minecraft', [System.StringComparison]::Ordinal)) { continue }
            # 9: restore a minimised window.
            if ([NIVRA.RunningWindow]::IsIconic($window)) { [void][NIVRA.RunningWindow]::ShowWindowAsync($window, 9) }
            if ([NIVRA.RunningWindow]::SetForegroundWindow($window)) { return $true }
        }
    }
    catch {
        # Without the process list or the window calls the player is told.
    }
    return $false
}

function Show-NIVRAAlreadyOpen {
    Add-Type -AssemblyName System.Windows.Forms
    [void][System.Windows.Forms.MessageBox]::Show($script:NIVRAAlreadyOpen, 'NIVRA Minecraft', [System.Windows.Forms.MessageBoxButtons]::OK,
        [System.Windows.Forms.MessageBoxIcon]::Information)
}

if ($MyInvocation.InvocationName -ne '.') { Start-NIVRAUpdater }
