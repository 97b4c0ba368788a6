# NIVRA Minecraft: búsqueda e inicio del launcher oficial.
# Solo prueba rutas fijas: nunca recorre un disco entero y nunca toca los
# archivos del juego. Los candidatos salen de a uno, nunca como lista generica
# de .NET: Windows PowerShell 5.1 puede fallar al convertir una dentro de un
# evento de Windows Forms, y quienes llaman corren dentro de uno.

# ---------------------------------------------------------------------------
# What only Windows has, each behind one function that a test can replace
# ---------------------------------------------------------------------------

# The roots of the fixed drives that are ready, in the order Windows lists them.
function Get-NIVRAFixedDriveRoots {
    foreach ($drive in [System.IO.DriveInfo]::GetDrives()) {
        if ($drive.DriveType -eq [System.IO.DriveType]::Fixed -and $drive.IsReady) { $drive.Name }
    }
}

# The Start-menu apps (Name, AppID); nothing where the command does not exist.
function Get-NIVRAStartMenuApps {
    if (-not (Get-Command -Name 'Get-StartApps' -ErrorAction SilentlyContinue)) { return }
    Get-StartApps
}

# Asks the Windows shell to open a file (an executable runs, a shortcut is
# followed) and returns at once. A refusal is thrown with Windows' own words,
# not with the method call that carried them.
function Start-NIVRAShellItem {
    param([string]$FilePath, [string]$Argument = '')
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $FilePath
    $info.Arguments = $Argument
    $info.UseShellExecute = $true
    $process = $null
    try {
        $process = [System.Diagnostics.Process]::Start($info)
    }
    catch {
        $exception = $_.Exception
        while ($exception -is [System.Management.Automation.MethodInvocationException] -and $exception.InnerException) {
            $exception = $exception.InnerException
        }
        throw $exception.Message
    }
    if ($process) { $process.Dispose() }
}

# Windows Forms is loaded here and nowhere else: dot-sourcing the module must
# work where there is no window toolkit at all.
function New-NIVRALauncherFileDialog {
    Add-Type -AssemblyName System.Windows.Forms
    return (New-Object System.Windows.Forms.OpenFileDialog)
}

# ---------------------------------------------------------------------------
# Discovery
# ---------------------------------------------------------------------------

function New-NIVRALauncherCandidate {
    param([string]$Kind, [string]$Value, [string]$Label)
    return [pscustomobject]@{ Kind = $Kind; Value = $Value; Label = $Label }
}

# The system drive's root, or '' when the variable is empty and no default is
# given. The separator is the host's: on Windows it is the backslash.
function Get-NIVRASystemDriveRoot {
    param([string]$Default = '')
    $drive = $env:SystemDrive
    if (-not $drive) { $drive = $Default }
    if (-not $drive) { return '' }
    return $drive + [System.IO.Path]::DirectorySeparatorChar
}

# The path when it names an existing file. A place that cannot even be
# written as a path (a variable holding nonsense) is simply not there.
function Get-NIVRAExistingFile {
    param([string[]]$Segments)
    try {
        $path = [System.IO.Path]::Combine([string[]]$Segments)
        if ([System.IO.File]::Exists($path)) { return $path }
    }
    catch {
        # Nothing to find at a path that cannot be formed.
    }
    return ''
}

# Every place in order of preference, repeats included.
function Get-NIVRALauncherSources {
    param([string]$PreferredPath)

    if (-not [string]::IsNullOrWhiteSpace($PreferredPath) -and [System.IO.File]::Exists($PreferredPath)) {
        $extension = [System.IO.Path]::GetExtension($PreferredPath).ToLowerInvariant()
        if ($extension -eq '.exe' -or $extension -eq '.lnk') {
            New-NIVRALauncherCandidate 'File' $PreferredPath 'Configurado manualmente'
        }
    }

    # The Xbox app installs on any fixed drive; the system drive is tried even
    # when Windows does not report it, as it does not on some machines.
    $roots = @()
    try {
        foreach ($root in @(Get-NIVRAFixedDriveRoots)) {
            if ($root) { $roots += [string]$root }
        }
    }
    catch {
        # Without the drive list the system drive is still tried.
    }
    $systemRoot = Get-NIVRASystemDriveRoot
    if ($systemRoot -and $roots -notcontains $systemRoot) { $roots += $systemRoot }
    foreach ($root in $roots) {
        foreach ($name in @('Minecraft.exe', 'MinecraftLauncher.exe')) {
            $path = Get-NIVRAExistingFile @($root, 'XboxGames', 'Minecraft Launcher', 'Content', $name)
            if ($path) { New-NIVRALauncherCandidate 'File' $path 'Minecraft Launcher (Xbox Games)' }
        }
    }

    $apps = @()
    try {
        $apps = @(Get-NIVRAStartMenuApps)
    }
    catch {
        $apps = @()
    }
    foreach ($app in $apps) {
        if ($null -eq $app) { continue }
        $name = [string]$app.Name
        $id = [string]$app.AppID
        # "Minecraft Launcher Beta" is the launcher; "Minecraft LauncherX" is not.
        if ($id -and $name -match '^Minecraft Launcher(\s|\z)') {
            New-NIVRALauncherCandidate 'AppsFolder' $id $name
        }
    }

    foreach ($place in @(
            @('ProgramFiles(x86)', 'Minecraft Launcher', 'MinecraftLauncher.exe'),
            @('ProgramFiles', 'Minecraft Launcher', 'MinecraftLauncher.exe'),
            @('LOCALAPPDATA', 'Programs', 'Minecraft Launcher', 'MinecraftLauncher.exe'))) {
        $base = [Environment]::GetEnvironmentVariable($place[0])
        if (-not $base) { continue }
        $path = Get-NIVRAExistingFile (@($base) + $place[1..($place.Count - 1)])
        if ($path) { New-NIVRALauncherCandidate 'File' $path 'Minecraft Launcher clasico' }
    }

    foreach ($variable in @('APPDATA', 'ProgramData')) {
        $base = [Environment]::GetEnvironmentVariable($variable)
        if (-not $base) { continue }
        $found = @()
        try {
            $folder = [System.IO.Path]::Combine([string[]]@($base, 'Microsoft', 'Windows', 'Start Menu', 'Programs'))
            if ([System.IO.Directory]::Exists($folder)) {
                # The name again: a filter also matches short 8.3 names.
                $found = @(Get-ChildItem -LiteralPath $folder -Filter 'Minecraft Launcher.lnk' -Recurse -File -Force -ErrorAction SilentlyContinue |
                    Where-Object { $_.Name -eq 'Minecraft Launcher.lnk' })
            }
        }
        catch {
            $found = @()
        }
        foreach ($file in $found) { New-NIVRALauncherCandidate 'File' $file.FullName 'Acceso directo de Inicio' }
    }
}

function Get-NIVRALauncherCandidates {
    param([string]$PreferredPath = '')
    $seen = @{}
    foreach ($candidate in @(Get-NIVRALauncherSources $PreferredPath)) {
        $key = $candidate.Kind.ToLowerInvariant() + '|' + $candidate.Value.ToLowerInvariant()
        if ($seen.ContainsKey($key)) { continue }
        $seen[$key] = $true
        $candidate
    }
}

# ---------------------------------------------------------------------------
# Start
# ---------------------------------------------------------------------------

function Invoke-NIVRALauncherCandidate {
    param($Candidate)
    if ($null -eq $Candidate) { throw 'Candidato de launcher vacio.' }
    $kind = [string]$Candidate.Kind
    $value = [string]$Candidate.Value
    if ($kind -eq 'File') {
        if (-not $value -or -not [System.IO.File]::Exists($value)) { throw 'La ruta del launcher ya no existe.' }
        Start-NIVRAShellItem -FilePath $value
        return
    }
    if ($kind -eq 'AppsFolder') {
        # The identifier becomes part of a command line: only the characters
        # an application identifier is made of may pass.
        if ($value -cnotmatch '^[A-Za-z0-9_.!-]+\z') { throw 'Identificador de aplicacion invalido.' }
        $explorer = 'explorer.exe'
        if ($env:WINDIR) { $explorer = Join-Path $env:WINDIR 'explorer.exe' }
        Start-NIVRAShellItem -FilePath $explorer -Argument ('shell:AppsFolder\' + $value)
        return
    }
    throw 'Tipo de launcher desconocido.'
}

# ---------------------------------------------------------------------------
# The player's own choice
# ---------------------------------------------------------------------------

# Where the picker opens: the Xbox install on the system drive, when it exists.
function Get-NIVRALauncherPickerFolder {
    try {
        $folder = [System.IO.Path]::Combine([string[]]@((Get-NIVRASystemDriveRoot 'C:'), 'XboxGames', 'Minecraft Launcher', 'Content'))
        if ([System.IO.Directory]::Exists($folder)) { return $folder }
    }
    catch {
        # No starting folder then.
    }
    return ''
}

function Show-NIVRALauncherFilePicker {
    $dialog = New-NIVRALauncherFileDialog
    try {
        $dialog.Title = 'Elegir Minecraft Launcher (EXE o acceso directo LNK)'
        $dialog.Filter = 'Aplicacion o acceso directo (*.exe;*.lnk)|*.exe;*.lnk'
        $dialog.CheckFileExists = $true
        # A chosen shortcut is kept as a shortcut: the shell follows it at
        # every start, also after the launcher moved.
        $dialog.DereferenceLinks = $false
        $folder = Get-NIVRALauncherPickerFolder
        if ($folder) { $dialog.InitialDirectory = $folder }
        if ([string]$dialog.ShowDialog() -eq 'OK') { return [string]$dialog.FileName }
        return ''
    }
    finally {
        $dialog.Dispose()
    }
}
