# ---------------------------------------------------------------------------
# Updater data folder, settings and per-profile state
# ---------------------------------------------------------------------------

function Test-NIVRAWindowsHost {
    return [System.Environment]::OSVersion.Platform -eq [System.PlatformID]::Win32NT
}

# What every request to an outside service says it comes from: the release
# generated in with the build, never a number written by hand.
function Get-NIVRAUserAgent {
    return ('NIVRA-Minecraft-Updater/' + $script:NIVRAReleaseVersion + ' (contact: ' + $script:NIVRAContact + ')')
}

function Get-NIVRAUpdaterDataPath {
    $localAppData = $env:LOCALAPPDATA
    if (-not $localAppData) { $localAppData = [Environment]::GetFolderPath('LocalApplicationData') }
    return (Join-Path (Join-Path $localAppData 'MinecraftNivra') 'Updater')
}

function Initialize-NIVRAUpdaterData {
    $script:updaterData = Get-NIVRAUpdaterDataPath
    [void][System.IO.Directory]::CreateDirectory($script:updaterData)
    $script:state = @{}
    $script:fileState = $null
    $script:fileStateNotice = ''
    $script:statePath = ''
    $script:loadedStateDir = ''
    $script:NIVRAFileOperations = 0
    $script:NIVRAKillAt = 0
    if ($env:NIVRA_TEST_KILL_AT -match '^[0-9]+\z') { $script:NIVRAKillAt = [int]$env:NIVRA_TEST_KILL_AT }
}

function Get-NIVRAUserId {
    if (Test-NIVRAWindowsHost) { return [System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value }
    return [System.Environment]::UserName
}

# One updater per user at a time: the recovery, the clean-up and the apply of
# two processes on one data folder undo each other's work. The name holds the
# user and the data folder it guards; Global, because a user's second logon
# session shares that folder. Taken before anything reads the folder and held
# until the process ends; one abandoned by a process that died is taken too.
function Enter-NIVRAUpdaterLock {
    if ($null -ne $script:NIVRAUpdaterLock) { return $true }
    $name = 'Global\NIVRA_Minecraft_Updater_App_' + (Get-NIVRAUserId).Replace('-', '_') + '_' + (Get-NIVRAFolderKey (Get-NIVRAUpdaterDataPath))
    $mutex = New-Object System.Threading.Mutex($false, $name)
    $owned = $false
    try {
        $owned = $mutex.WaitOne(0)
    }
    catch {
        $exception = $_.Exception
        while ($exception -and -not $owned) {
            $owned = $exception -is [System.Threading.AbandonedMutexException]
            $exception = $exception.InnerException
        }
        if (-not $owned) { $mutex.Dispose(); throw }
    }
    if (-not $owned) { $mutex.Dispose(); return $false }
    $script:NIVRAUpdaterLock = $mutex
    $script:NIVRALockTakenUtc = [DateTime]::UtcNow
    return $true
}

# Every file operation of an apply, an undo or a recovery passes here first.
# Only the kill sweep of the tests sets NIVRA_TEST_KILL_AT: the process then
# ends itself, as the task manager or a power cut would, at that operation.
function Step-NIVRAFileOperation {
    $script:NIVRAFileOperations++
    if ($script:NIVRAKillAt -gt 0 -and $script:NIVRAFileOperations -ge $script:NIVRAKillAt) {
        [System.Diagnostics.Process]::GetCurrentProcess().Kill()
        Start-Sleep -Seconds 30
    }
}

# Writes a file whole and in one step: a temporary file beside it, pushed to
# the disk before the rename, so that a power cut leaves the old content or
# the new one, never a renamed file that is still zeros.
# The temporary file's name is its own to each write, and a failed write
# takes it away.
function Write-NIVRADurableBytes {
    param([string]$Path, [byte[]]$Bytes)
    $temporary = New-NIVRATemporaryName $Path
    Step-NIVRAFileOperation
    try {
        $stream = New-Object System.IO.FileStream($temporary, [System.IO.FileMode]::CreateNew, [System.IO.FileAccess]::Write, [System.IO.FileShare]::None)
        try {
            $stream.Write($Bytes, 0, $Bytes.Length)
            $stream.Flush($true)
        }
        finally {
            $stream.Dispose()
        }
        Step-NIVRAFileOperation
        Set-NIVRAFileInPlace $temporary $Path
    }
    catch {
        Remove-NIVRATemporaryFile $temporary
        throw
    }
}

# Path, a random part and ".tmp": no two writes of one file, in one process or
# in two, share a temporary file.
function New-NIVRATemporaryName { param([string]$Path) return ($Path + '.' + [guid]::NewGuid().ToString('N') + '.tmp') }

# A temporary file of a way out that failed; what cannot go now goes with
# the clean-up of the next start.
function Remove-NIVRATemporaryFile {
    param([string]$Path)
    try { [System.IO.File]::Delete($Path) } catch { }
}

# Moves a finished temporary file over the target in one step.
function Set-NIVRAFileInPlace {
    param([string]$Temporary, [string]$Path)
    if ([System.IO.File]::Exists($Path)) { [System.IO.File]::Replace($Temporary, $Path, [NullString]::Value) }
    else { [System.IO.File]::Move($Temporary, $Path) }
}

# A Windows path made absolute the way Windows does it, on any host: forward
# slashes read as backslashes, "." and ".." resolved, repeated separators
# merged. Null when the text is no rooted Windows path.
function ConvertTo-NIVRAWindowsFullPath {
    param([string]$Path)
    $text = $Path.Replace('/', '\')
    if ($text -match '^[A-Za-z]:\\') { $root = $text.Substring(0, 2); $rest = $text.Substring(3) }
    elseif ($text -match '^\\\\[^\\]+\\[^\\]+') { $root = $Matches[0]; $rest = $text.Substring($root.Length) }
    else { return $null }
    $parts = New-Object System.Collections.Generic.List[string]
    foreach ($part in $rest.Split('\')) {
        if ($part -eq '' -or $part -eq '.') { continue }
        if ($part -eq '..') {
            if ($parts.Count -gt 0) { $parts.RemoveAt($parts.Count - 1) }
            continue
        }
        $parts.Add($part)
    }
    return $root + '\' + ($parts -join '\')
}

# A path that names one place whatever the working folder: a drive and a
# separator, or a network share; on other systems than Windows also a path
# from "/". "juego", "C:juego" and "\juego" are not.
function Test-NIVRAFullPath {
    param([string]$Path)
    if ($null -ne (ConvertTo-NIVRAWindowsFullPath $Path)) { return $true }
    return (-not (Test-NIVRAWindowsHost)) -and $Path.StartsWith('/')
}

# A relative game folder would be taken from the working folder, which is the
# release folder and changes with each release.
function Assert-NIVRAFullGameDir {
    param([string]$GameDir)
    if (-not (Test-NIVRAFullPath $GameDir)) { throw 'La carpeta del juego debe ser una ruta completa.' }
}

# A folder made absolute without trailing separators: Windows paths the way
# Windows resolves them, on any host, other paths by the host's rules. Null
# when the text cannot be made a path.
function Get-NIVRAFullFolder {
    param([string]$Path)
    try {
        $full = ConvertTo-NIVRAWindowsFullPath $Path
        if ($null -eq $full) {
            if ($Path.IndexOfAny([System.IO.Path]::GetInvalidPathChars()) -ge 0) { return $null }
            $full = [System.IO.Path]::GetFullPath($Path)
        }
        $trimmed = $full.TrimEnd('\')
        if (-not (Test-NIVRAWindowsHost) -and $trimmed.Length -gt 1) { $trimmed = $trimmed.TrimEnd('/') }
        return $trimmed
    }
    catch {
        return $null
    }
}

# The text that names a game folder in its state file name: absolute, without
# trailing separators, lower case. One function, so that every caller agrees.
function Get-NIVRANormalizedFolder {
    param([string]$Path)
    $full = Get-NIVRAFullFolder $Path
    if ($null -eq $full) { return $Path.Trim().ToLowerInvariant() }
    return $full.ToLowerInvariant()
}

# The 24 hexadecimal digits that name a game folder's files in the data
# folder: its state, its journal and the record of its last apply.
function Get-NIVRAFolderKey {
    param([string]$Path)
    $bytes = (New-Object System.Text.UTF8Encoding $false).GetBytes((Get-NIVRANormalizedFolder $Path))
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { $digest = $sha.ComputeHash($bytes) } finally { $sha.Dispose() }
    return ([System.BitConverter]::ToString($digest) -replace '-', '').Substring(0, 24)
}

function Get-PerProfileStatePath {
    param([string]$Path)
    return Join-Path $script:updaterData ('Instalados_' + (Get-NIVRAFolderKey $Path) + '.json')
}

function Read-JsonObject {
    param([string]$Path)
    if (-not (Test-Path -LiteralPath $Path)) { return $null }
    $text = [System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8)
    return ConvertFrom-Json -InputObject $text
}

function Save-JsonObject {
    param([string]$Path, $Value)
    Write-NIVRADurableBytes $Path (ConvertTo-NIVRAJsonBytes $Value)
}

# The bytes Save-JsonObject writes for a value, for records that must know
# them before they are written.
function ConvertTo-NIVRAJsonBytes {
    param($Value)
    return ,(New-Object System.Text.UTF8Encoding $false).GetBytes((ConvertTo-Json -InputObject $Value -Depth 14))
}

# A record of ours (settings, state, journal): one JSON object. An empty
# file, one of zeros (what a power cut leaves of an unflushed write) or any
# other text that is no object fails like broken JSON, instead of reading
# as an empty record.
function Read-NIVRARecordFile {
    param([string]$Path)
    if (-not (Test-Path -LiteralPath $Path)) { return $null }
    return (ConvertFrom-NIVRARecordText ([System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8)) $Path)
}

# The object of a record's text, read from the file at Path.
function ConvertFrom-NIVRARecordText {
    param([string]$Text, [string]$Path)
    if ($Text.Trim([char[]]@([char]0, [char]0xFEFF, ' ', "`t", "`r", "`n")).Length -eq 0) { throw ('Archivo vacio o danado: ' + (Split-Path -Leaf $Path)) }
    $read = ConvertFrom-Json -InputObject $Text
    if ($read -isnot [System.Management.Automation.PSCustomObject]) { throw ('Archivo sin un objeto JSON: ' + (Split-Path -Leaf $Path)) }
    return $read
}

function Load-PerProfileState {
    param([string]$Path)
    $file = Get-PerProfileStatePath $Path
    if ($file -eq $script:loadedStateDir) { return }
    $script:statePath = $file
    $script:loadedStateDir = $file
    $script:state = @{}
    # The pack's other files first: a damaged state must not leave the
    # record of another folder's files in use.
    $script:fileState = Read-NIVRAFileState $Path
    $read = Read-NIVRARecordFile $file
    $legacy = Join-Path $script:updaterData 'Instalados.json'
    if ($null -eq $read -and -not (Test-Path -LiteralPath $file) -and (Test-Path -LiteralPath $legacy) -and
        $script:startupSettings -and [string]$script:startupSettings.gameDir -and
        [string]$script:startupSettings.gameDir -eq $Path) {
        $read = Read-NIVRARecordFile $legacy
    }
    if ($null -ne $read) {
        foreach ($property in $read.PSObject.Properties) { $script:state[$property.Name] = $property.Value }
    }
}

function Write-NIVRADiagnosticLog {
    param([string]$Name, [string]$Text)
    try {
        $stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss', [System.Globalization.CultureInfo]::InvariantCulture)
        [System.IO.File]::AppendAllText((Join-Path $script:updaterData $Name), ('[' + $stamp + '] ' + $Text + "`r`n"),
            (New-Object System.Text.UTF8Encoding $false))
    }
    catch {
        # A diagnostic log never interrupts the operation that logs.
    }
}

# A settings or state file that is not valid JSON is kept aside unchanged
# under a time-stamped name, so that nothing of the player's is lost, and the
# run goes on as if it were missing. Returns the notice for the status line.
function Set-NIVRAInvalidFileAside {
    param([string]$Path)
    $aside = $Path + '.invalido_' + (Get-Date).ToString('yyyyMMdd_HHmmss', [System.Globalization.CultureInfo]::InvariantCulture)
    [System.IO.File]::Move($Path, $aside)
    return ('Archivo no valido apartado sin borrar: ' + (Split-Path -Leaf $aside))
}

# The settings as start-up reads them, with the defaults for what is missing.
function Read-NIVRAStartupSettings {
    $path = Join-Path $script:updaterData 'Configuracion.json'
    $notice = ''
    $read = $null
    try {
        $read = Read-NIVRARecordFile $path
    }
    catch {
        $notice = Set-NIVRAInvalidFileAside $path
        $read = $null
    }
    $appData = $env:APPDATA
    if (-not $appData) { $appData = [Environment]::GetFolderPath('ApplicationData') }
    $settings = [pscustomobject]@{
        Existed = ($null -ne $read)
        gameDir = [System.IO.Path]::Combine($appData, '.minecraft')
        repoInput = $script:NIVRADefaultRepository
        choices = @{}
        launcherPath = ''
        Notice = $notice
    }
    if ($null -ne $read) {
        if ([string]$read.gameDir) { $settings.gameDir = [string]$read.gameDir }
        if ([string]$read.repository) { $settings.repoInput = [string]$read.repository }
        if ($null -ne $read.choices) {
            foreach ($property in $read.choices.PSObject.Properties) { $settings.choices[$property.Name] = [bool]$property.Value }
        }
        if ([string]$read.launcherPath) { $settings.launcherPath = [string]$read.launcherPath }
    }
    $script:startupSettings = $read
    Set-NIVRAServiceSettings $read
    return $settings
}

# The outside services' addresses the settings may name in place of the
# built-in ones (a test's loopback fakes, an operator's mirror), and the
# contact every request carries. An address that is not https is not used.
$script:NIVRAServiceSettingKeys = @('modrinthApi', 'fabricMeta', 'fabricMaven', 'contacto')

function Set-NIVRAServiceSettings {
    param($Read)
    if ($null -eq $Read) { return }
    foreach ($key in $script:NIVRAServiceSettingKeys) {
        $text = [string]$Read.$key
        if ([string]::IsNullOrEmpty($text)) { continue }
        if ($key -eq 'contacto') {
            # It goes into a request header as it is written.
            if ($text -cmatch '^[\x20-\x7E]+\z') { $script:NIVRAContact = $text }
            else { Write-NIVRADiagnosticLog 'Instalacion-Diagnostico.log' ('Configuracion.json: contacto ignorado, solo admite texto ASCII visible.') }
            continue
        }
        $uri = $null
        if (-not $text.StartsWith('https://', [System.StringComparison]::OrdinalIgnoreCase) -or
            -not [System.Uri]::TryCreate($text, [System.UriKind]::Absolute, [ref]$uri)) {
            Write-NIVRADiagnosticLog 'Instalacion-Diagnostico.log' ('Configuracion.json: ' + $key + ' ignorado, no es una direccion https: ' + $text)
            continue
        }
        switch ($key) {
            'modrinthApi' { $script:NIVRAModrinthBase = $text.TrimEnd('/') }
            'fabricMeta' { $script:NIVRAFabricMetaBase = $text.TrimEnd('/') }
            # Installers are accepted from this host (and port) only.
            'fabricMaven' { $script:NIVRAFabricMavenHost = $uri.Authority }
        }
    }
}

function Get-NIVRAKeptServiceSettings {
    $kept = [ordered]@{}
    if ($null -eq $script:startupSettings) { return $kept }
    foreach ($key in $script:NIVRAServiceSettingKeys) {
        if ($null -ne $script:startupSettings.$key) { $kept[$key] = $script:startupSettings.$key }
    }
    return $kept
}

