# ---------------------------------------------------------------------------
# Play: the official launcher started, the icon, the brand image and the
# repair of the product's shortcuts
# ---------------------------------------------------------------------------

# Where the installer and the bootstrap keep the product; the application only
# rewrites the icon and the hidden starter there.
function Get-NIVRAInstallHome {
    $localAppData = $env:LOCALAPPDATA
    if (-not $localAppData) { $localAppData = Get-NIVRASpecialFolder 'LocalApplicationData' }
    if (-not $localAppData) { throw 'No se encontro la carpeta de instalacion de NIVRA Minecraft.' }
    return Join-Path (Join-Path $localAppData 'NIVRA') 'MinecraftUpdater'
}

# The shell's folders, through one function that a test can replace; an
# unknown folder comes back as ''.
function Get-NIVRASpecialFolder {
    param([string]$Name)
    return [Environment]::GetFolderPath($Name)
}

function Get-NIVRADesktopFolder {
    $desktop = Get-NIVRASpecialFolder 'DesktopDirectory'
    if (-not $desktop) { throw 'No se encontro el Escritorio.' }
    return $desktop
}

function Get-NIVRAStartMenuFolder {
    $appData = $env:APPDATA
    if (-not $appData) { $appData = Get-NIVRASpecialFolder 'ApplicationData' }
    if (-not $appData) { throw 'No se encontro la carpeta del menu Inicio.' }
    return Join-Path (Join-Path (Join-Path (Join-Path $appData 'Microsoft') 'Windows') 'Start Menu') 'Programs'
}

# The product's two shortcuts, desktop first: Path, or Problem when its folder
# cannot be found, so that one missing folder does not cost the other link.
function Get-NIVRAShortcutSlots {
    foreach ($resolve in @({ Get-NIVRADesktopFolder }, { Get-NIVRAStartMenuFolder })) {
        try {
            [pscustomobject]@{ Path = (Join-Path (& $resolve) 'NIVRA Minecraft.lnk'); Problem = '' }
        }
        catch {
            [pscustomobject]@{ Path = ''; Problem = (Get-NIVRAErrorText $_) }
        }
    }
}

# Opens an existing shortcut through the shell's COM object and changes only
# the named properties; the others stay as the shortcut had them. Nothing of
# the kind exists off Windows, and the function says so.
function Update-NIVRAShellLink {
    param([string]$Path, [System.Collections.IDictionary]$Properties)
    if (-not (Test-NIVRAWindowsHost)) { throw 'WScript.Shell no esta disponible en este sistema.' }
    if (-not [System.IO.File]::Exists($Path)) { throw ('No existe el acceso directo ' + $Path) }
    $shell = New-Object -ComObject WScript.Shell
    try {
        $link = $shell.CreateShortcut($Path)
        foreach ($name in @($Properties.Keys)) { $link.$name = $Properties[$name] }
        $link.Save()
    }
    finally {
        [void][System.Runtime.InteropServices.Marshal]::ReleaseComObject($shell)
    }
}

# The bootstrap's starter, to the byte: either may write it, and a start
# through the other must not change what runs.
function Get-NIVRAStarterText {
    $lines = @(
        'Set shell = CreateObject("WScript.Shell")',
        'root = shell.ExpandEnvironmentStrings("%LOCALAPPDATA%") & "\NIVRA\MinecraftUpdater"',
        'q = Chr(34)',
        'ps = shell.ExpandEnvironmentStrings("%SystemRoot%") & "\System32\WindowsPowerShell\v1.0\powershell.exe"',
        'shell.Run q & ps & q & " -NoLogo -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File " & q & root & "\AutoUpdater-NIVRA.ps1" & q, 0, False'
    )
    return $lines -join "`n"
}

# Written beside the target and moved over it: the shell and Windows Script
# Host never read half a file. The bootstrap writes these files too, so the
# temporary file has a name of its own.
function Save-NIVRAFileBytes {
    param([string]$Path, [byte[]]$Bytes)
    $temporary = New-NIVRATemporaryName $Path
    [System.IO.File]::WriteAllBytes($temporary, $Bytes)
    try {
        if ([System.IO.File]::Exists($Path)) { [System.IO.File]::Replace($temporary, $Path, [NullString]::Value) }
        else { [System.IO.File]::Move($temporary, $Path) }
    }
    finally {
        if ([System.IO.File]::Exists($temporary)) { [System.IO.File]::Delete($temporary) }
    }
}

function Write-NIVRALauncherDiagnostic {
    param([string]$Text)
    Write-NIVRADiagnosticLog 'Jugar-Diagnostico.log' $Text
}

# The shortcut log keeps the older releases' form: no time, the system's
# code page.
function Write-NIVRAShortcutDiagnostic {
    param([string]$Text)
    try {
        [System.IO.File]::AppendAllText((Join-Path $script:updaterData 'Launcher-Diagnostico.log'),
            ('Acceso directo: ' + $Text + "`r`n"), [System.Text.Encoding]::Default)
    }
    catch {
        # A diagnostic log never interrupts the repair.
    }
}

# ---------------------------------------------------------------------------
# Starting the official launcher
# ---------------------------------------------------------------------------

function Get-NIVRALauncherFailureText {
    param([string[]]$Attempts)
    $nl = [Environment]::NewLine
    $text = 'No se pudo encontrar o abrir Minecraft Launcher oficial.' + $nl + 'Verifica su instalacion o usa Configurar Jugar...'
    $listed = @($Attempts | Where-Object { $_ })
    if ($listed.Count -gt 0) { $text += $nl + $nl + ($listed -join $nl) }
    return $text
}

function Open-OfficialLauncher {
    $attempts = @()
    $candidates = @()
    try {
        $candidates = @(Get-NIVRALauncherCandidates -PreferredPath ([string]$script:launcherPath))
    }
    catch {
        $reason = Get-NIVRAErrorText $_
        $attempts += 'Deteccion: ' + $reason
        Write-NIVRALauncherDiagnostic ('Fallo al detectar launcher: ' + $reason)
        $candidates = @()
    }
    foreach ($candidate in $candidates) {
        try {
            Invoke-NIVRALauncherCandidate -Candidate $candidate
            Set-NIVRAStatusText ('Apertura solicitada a Windows: ' + [string]$candidate.Label)
            return
        }
        catch {
            $reason = Get-NIVRAErrorText $_
            $attempts += [string]$candidate.Label + ': ' + $reason
            Write-NIVRALauncherDiagnostic ('Intento fallido: ' + $reason)
        }
    }

    $chosen = [string](Show-NIVRALauncherFilePicker)
    if ($chosen) {
        try {
            Invoke-NIVRALauncherCandidate -Candidate ([pscustomobject]@{ Kind = 'File'; Value = $chosen; Label = 'Manual' })
            $script:launcherPath = $chosen
            Save-UpdaterSettings
            Set-NIVRAStatusText 'Apertura solicitada desde la ruta elegida. Ruta guardada.'
            return
        }
        catch {
            $reason = Get-NIVRAErrorText $_
            $attempts += 'Ruta elegida: ' + $reason
            Write-NIVRALauncherDiagnostic ('Intento manual fallido: ' + $reason)
        }
    }

    $message = Get-NIVRALauncherFailureText $attempts
    Set-NIVRAStatusText 'No se pudo abrir Minecraft Launcher.'
    Write-NIVRALauncherDiagnostic $message
    Show-NIVRAMessageBox -Text $message -Title 'NIVRA - Jugar' -Icon 'Warning'
}

# "JUGAR MINECRAFT": whatever escapes the start ends here, in the log and in
# one box, and the window stays open.
function Invoke-NIVRAPlay {
    try {
        Open-OfficialLauncher
    }
    catch {
        $nl = [Environment]::NewLine
        Write-NIVRALauncherDiagnostic ('Excepcion al pulsar Jugar: ' + $_.Exception.ToString() + $nl + $_.ScriptStackTrace)
        Set-NIVRAStatusText 'Error al abrir Minecraft Launcher.'
        Show-NIVRAMessageBox -Text ('No se pudo abrir el launcher oficial.' + $nl + (Get-NIVRAErrorText $_) + $nl + $nl +
            'Log: ' + (Join-Path $script:updaterData 'Jugar-Diagnostico.log')) -Title 'NIVRA - Jugar' -Icon 'Error'
    }
}

# "Configurar juego": the picker's choice becomes the preferred launcher.
function Invoke-NIVRAConfigureLauncher {
    $chosen = [string](Show-NIVRALauncherFilePicker)
    if (-not $chosen) { return }
    $script:launcherPath = $chosen
    try {
        Save-UpdaterSettings
        Set-NIVRAStatusText ('Launcher guardado: ' + $chosen)
    }
    catch {
        Show-NIVRAMessageBox -Text (Get-NIVRAErrorText $_) -Title 'No se pudo guardar launcher' -Icon 'Error'
    }
}

# ---------------------------------------------------------------------------
# Visual identity
# ---------------------------------------------------------------------------

# The installed icon, kept identical to the one this release carries. An
# identical file is not written at all, so that its time stays.
function Initialize-NIVRAVisualIdentity {
    try {
        $icon = Join-Path (Get-NIVRAInstallHome) 'NIVRA-Minecraft.ico'
        if (-not [System.IO.File]::Exists($icon) -or (Get-Sha $icon) -ne $script:NIVRAIconSha256) {
            # The install home is the installer's: a missing one is not made here.
            Save-NIVRAFileBytes $icon ([Convert]::FromBase64String($script:NIVRAIconBase64))
        }
        return $icon
    }
    catch {
        return ''
    }
}

# The brand picture as a copy that owns its pixels: an image loaded from a
# stream needs the stream for as long as it lives. The caller disposes of it.
# Null when no image can be made (no System.Drawing, a damaged constant).
function New-NIVRABrandImage {
    try {
        Add-Type -AssemblyName System.Drawing
        $stream = New-Object System.IO.MemoryStream(, [Convert]::FromBase64String($script:NIVRABrandPng))
        try {
            $loaded = [System.Drawing.Image]::FromStream($stream)
            try {
                return (New-Object System.Drawing.Bitmap($loaded))
            }
            finally {
                $loaded.Dispose()
            }
        }
        finally {
            $stream.Dispose()
        }
    }
    catch {
        return $null
    }
}

# ---------------------------------------------------------------------------
# Shortcuts
# ---------------------------------------------------------------------------

function Update-NIVRAShortcutIcons {
    param([string]$IconPath)
    if (-not $IconPath) { return }
    foreach ($slot in @(Get-NIVRAShortcutSlots)) {
        if (-not $slot.Path -or -not [System.IO.File]::Exists($slot.Path)) { continue }
        try {
            Update-NIVRAShellLink $slot.Path ([ordered]@{ IconLocation = ($IconPath + ',0') })
        }
        catch {
            # A shortcut keeps its old icon; the window does not care.
        }
    }
}

# Shortcuts of older installations opened a console through a command file;
# this moves the ones that exist to the hidden starter. A shortcut the player
# deleted is never made again.
function Repair-NIVRALauncherShortcuts {
    try {
        $installHome = Get-NIVRAInstallHome
        if (-not [System.IO.File]::Exists((Join-Path $installHome 'AutoUpdater-NIVRA.ps1'))) { return }
        $slots = @(Get-NIVRAShortcutSlots)
        foreach ($slot in $slots) {
            if ($slot.Problem) { Write-NIVRAShortcutDiagnostic $slot.Problem }
        }
        $existing = @($slots | Where-Object { $_.Path -and [System.IO.File]::Exists($_.Path) } | ForEach-Object { $_.Path })
        if ($existing.Count -eq 0) { return }

        $starter = Join-Path $installHome 'NIVRA-Minecraft.vbs'
        Save-NIVRAFileBytes $starter ([System.Text.Encoding]::ASCII.GetBytes((Get-NIVRAStarterText)))
        if (-not $env:WINDIR) { throw 'No se encontro la carpeta de Windows.' }
        $wscript = Join-Path (Join-Path $env:WINDIR 'System32') 'wscript.exe'
        if (-not [System.IO.File]::Exists($wscript)) { return }

        $properties = [ordered]@{
            TargetPath = $wscript
            Arguments = '"' + $starter + '"'
            WorkingDirectory = $installHome
        }
        $icon = Join-Path $installHome 'NIVRA-Minecraft.ico'
        if ([System.IO.File]::Exists($icon)) { $properties['IconLocation'] = $icon + ',0' }
        foreach ($path in $existing) {
            try {
                Update-NIVRAShellLink $path $properties
            }
            catch {
                Write-NIVRAShortcutDiagnostic (Get-NIVRAErrorText $_)
            }
        }
    }
    catch {
        Write-NIVRAShortcutDiagnostic (Get-NIVRAErrorText $_)
    }
}
