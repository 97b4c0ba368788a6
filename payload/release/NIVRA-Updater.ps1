<#
NIVRA Minecraft Updater: mantiene los mods de una carpeta de juego al dia con
el modpack publicado, sin tocar nunca un archivo que no instalo.
Cargar este script con "." solo define sus funciones y carga sus modulos.
#>

$ErrorActionPreference = 'Stop'

# The pack's own update site; the same address as the build's UPDATE_SITE.
$script:NIVRADefaultRepository = 'https://actualizaciones.nivra-minecraft.example'

foreach ($module in @('Perfiles-NIVRA.ps1', 'Launcher-NIVRA.ps1', 'Dependencias-NIVRA.ps1', 'Instalacion-NIVRA.ps1',
        'Asistencia-NIVRA.ps1', 'Servidor-NIVRA.ps1')) {
    . (Join-Path $PSScriptRoot $module)
}

# ---------------------------------------------------------------------------
# Updater data folder, settings and per-profile state
# ---------------------------------------------------------------------------

function Test-NIVRAWindowsHost {
    return [System.Environment]::OSVersion.Platform -eq [System.PlatformID]::Win32NT
}

function Initialize-NIVRAUpdaterData {
    $localAppData = $env:LOCALAPPDATA
    if (-not $localAppData) { $localAppData = [Environment]::GetFolderPath('LocalApplicationData') }
    $script:updaterData = Join-Path (Join-Path $localAppData 'MinecraftNivra') 'Updater'
    [void][System.IO.Directory]::CreateDirectory($script:updaterData)
    $script:state = @{}
    $script:statePath = ''
    $script:loadedStateDir = ''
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

function Get-PerProfileStatePath {
    param([string]$Path)
    $bytes = (New-Object System.Text.UTF8Encoding $false).GetBytes((Get-NIVRANormalizedFolder $Path))
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { $digest = $sha.ComputeHash($bytes) } finally { $sha.Dispose() }
    $hex = ([System.BitConverter]::ToString($digest) -replace '-', '').Substring(0, 24)
    return Join-Path $script:updaterData ('Instalados_' + $hex + '.json')
}

function Read-JsonObject {
    param([string]$Path)
    if (-not (Test-Path -LiteralPath $Path)) { return $null }
    $text = [System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8)
    return ConvertFrom-Json -InputObject $text
}

function Save-JsonObject {
    param([string]$Path, $Value)
    $text = ConvertTo-Json -InputObject $Value -Depth 14
    $temporary = $Path + '.tmp'
    [System.IO.File]::WriteAllText($temporary, $text, (New-Object System.Text.UTF8Encoding $false))
    if ([System.IO.File]::Exists($Path)) { [System.IO.File]::Replace($temporary, $Path, [NullString]::Value) }
    else { [System.IO.File]::Move($temporary, $Path) }
}

function Load-PerProfileState {
    param([string]$Path)
    $file = Get-PerProfileStatePath $Path
    if ($file -eq $script:loadedStateDir) { return }
    $script:statePath = $file
    $script:loadedStateDir = $file
    $script:state = @{}
    $read = Read-JsonObject $file
    $legacy = Join-Path $script:updaterData 'Instalados.json'
    if ($null -eq $read -and -not (Test-Path -LiteralPath $file) -and (Test-Path -LiteralPath $legacy) -and
        $script:startupSettings -and [string]$script:startupSettings.gameDir -and
        [string]$script:startupSettings.gameDir -eq $Path) {
        $read = Read-JsonObject $legacy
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
        $read = Read-JsonObject $path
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
    return $settings
}

# ---------------------------------------------------------------------------
# Modpack repository and manifest
# ---------------------------------------------------------------------------

$script:startupSplashActive = $false
$script:NIVRASplashLimitSeconds = 25

function Get-Sha {
    param([string]$Path)
    if (-not (Test-Path -LiteralPath $Path)) { return '' }
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $sha = [System.Security.Cryptography.SHA256]::Create()
        try { $digest = $sha.ComputeHash($stream) } finally { $sha.Dispose() }
    }
    finally {
        $stream.Dispose()
    }
    return ([System.BitConverter]::ToString($digest) -replace '-', '').ToLowerInvariant()
}

function Get-JarModId {
    param([string]$Path)
    try {
        Add-Type -AssemblyName System.IO.Compression
        $stream = [System.IO.File]::OpenRead($Path)
        try {
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Read)
            try {
                $entry = $archive.GetEntry('fabric.mod.json')
                if ($null -eq $entry) { return '' }
                $reader = New-Object System.IO.StreamReader($entry.Open(), [System.Text.Encoding]::UTF8, $true)
                try { $text = $reader.ReadToEnd() } finally { $reader.Dispose() }
            }
            finally {
                $archive.Dispose()
            }
        }
        finally {
            $stream.Dispose()
        }
        $id = (ConvertFrom-Json -InputObject $text).id
        if ($null -eq $id) { return '' }
        return [string]$id
    }
    catch {
        return ''
    }
}

# Keeps the splash animating while the start-up download runs; the window
# supplies it, and without a window there is nothing to pump.
function Invoke-NIVRAWindowEvents {
    if ('System.Windows.Forms.Application' -as [type]) { [System.Windows.Forms.Application]::DoEvents() }
}

function ConvertTo-NIVRARepositoryPath {
    param([string]$RelPath)
    return (@($RelPath.Split('/') | ForEach-Object { [System.Uri]::EscapeDataString($_) }) -join '/')
}

function Get-RemoteFile {
    param([string]$Repo, [string]$RelPath, [string]$Target)
    if ($Repo -match '^https://') {
        $address = $Repo.TrimEnd('/') + '/' + (ConvertTo-NIVRARepositoryPath $RelPath)
        $client = New-Object System.Net.WebClient
        try {
            if (-not $script:startupSplashActive) {
                $client.DownloadFile($address, $Target)
                return
            }
            $task = $client.DownloadFileTaskAsync($address, $Target)
            $started = [DateTime]::UtcNow
            while (-not $task.IsCompleted) {
                if (([DateTime]::UtcNow - $started).TotalSeconds -gt $script:NIVRASplashLimitSeconds) {
                    $client.CancelAsync()
                    throw 'La consulta inicial supero 25 segundos. Revisa tu conexion.'
                }
                Invoke-NIVRAWindowEvents
                Start-Sleep -Milliseconds 35
            }
            if ($task.IsFaulted) { throw $task.Exception.InnerException }
            if ($task.IsCanceled) { throw 'La consulta inicial supero 25 segundos. Revisa tu conexion.' }
        }
        finally {
            $client.Dispose()
        }
        return
    }
    $source = $Repo
    foreach ($segment in $RelPath.Split('/')) { $source = Join-Path $source $segment }
    if (-not (Test-Path -LiteralPath $source)) { throw ('Falta archivo en el repositorio: ' + $source) }
    Copy-Item -LiteralPath $source -Destination $Target -Force
}

function Get-RemoteManifest {
    param([string]$Repo)
    $target = Join-Path $script:updaterData 'manifest-descargado.json'
    Get-RemoteFile $Repo 'manifest.json' $target
    return Read-JsonObject $target
}

# The acceptance rules, first failure first. Patterns must match the whole
# value: \z, because .NET's $ would also accept a final line feed.
function Assert-NIVRAManifest {
    param($Manifest)
    if ([int]$Manifest.schema -ne 1) { throw 'Formato de manifest no compatible.' }
    if ([string]$Manifest.loader -ne 'fabric') { throw 'El pack no es Fabric.' }
    if ([string]$Manifest.minecraft -ne '26.3') {
        throw ('Este prototipo esta preparado para Minecraft 26.3; el pack declara ' + [string]$Manifest.minecraft)
    }
    $mods = @($Manifest.mods | Where-Object { $null -ne $_ })
    foreach ($mod in $mods) {
        $file = [string]$mod.filename
        if ($file -notmatch '^[a-zA-Z0-9 _().+\-]+\.jar\z') { throw ('Nombre de JAR no seguro: ' + $file) }
        if ([string]$mod.relativePath -notmatch '^versions/[A-Za-z0-9._-]+/mods/[A-Za-z0-9 _().+\-]+\.jar\z') {
            throw ('Ruta de descarga no valida: ' + [string]$mod.relativePath)
        }
        if ([string]$mod.sha256 -notmatch '^[a-fA-F0-9]{64}\z') { throw ('Hash SHA256 no valido: ' + $file) }
        if (@('required', 'optional') -notcontains [string]$mod.policy) { throw ('Politica invalida: ' + $file) }
        $url = [string]$mod.url
        if ($url -and $url -notmatch '^https://') { throw ('Enlace de mod debe ser HTTPS: ' + $file) }
        if (([string]$mod.description).Length -gt 1200) { throw ('Descripcion demasiado larga: ' + $file) }
    }
    $ids = @{}
    foreach ($mod in $mods) {
        $id = [string]$mod.id
        if ([string]::IsNullOrWhiteSpace($id) -or $ids.ContainsKey($id)) { throw ('ID duplicado o vacio: ' + $id) }
        $ids[$id] = $true
    }
    foreach ($mod in $mods) {
        foreach ($need in @($mod.requires)) {
            if ($null -eq $need -or [string]::IsNullOrWhiteSpace([string]$need)) { continue }
            if (-not $ids.ContainsKey([string]$need)) {
                throw ('Catalogo inconsistente: ' + [string]$mod.id + ' requiere ' + [string]$need)
            }
        }
    }
}

# ---------------------------------------------------------------------------
# Game-process guard
# ---------------------------------------------------------------------------

# The running java.exe and javaw.exe with their command lines (Name,
# CommandLine). Windows: the management interface. Elsewhere: the processes
# named java or javaw, their arguments joined by blanks.
function Get-NIVRAJavaProcesses {
    if (Test-NIVRAWindowsHost) {
        return @(Get-CimInstance -ClassName Win32_Process -Filter "Name = 'java.exe' OR Name = 'javaw.exe'" |
            ForEach-Object { [pscustomobject]@{ Name = $_.Name; CommandLine = [string]$_.CommandLine } })
    }
    $found = @()
    foreach ($process in @(Get-Process -Name 'java', 'javaw' -ErrorAction SilentlyContinue)) {
        $arguments = [System.IO.File]::ReadAllText('/proc/' + $process.Id + '/cmdline').TrimEnd([char]0).Replace([char]0, ' ')
        $found += [pscustomobject]@{ Name = $process.Name; CommandLine = $arguments }
    }
    return $found
}

function Detect-MinecraftProcess {
    param([string]$Path)
    if ([string]::IsNullOrWhiteSpace($Path)) { return $false }
    $target = Get-NIVRAFullFolder ([Environment]::ExpandEnvironmentVariables($Path))
    try {
        $processes = @(Get-NIVRAJavaProcesses)
    }
    catch {
        throw ('No se pudo comprobar si Minecraft esta abierto: ' + $_.Exception.Message)
    }
    $defaultFolder = $null
    # Combine, not Join-Path: the folder need not exist on this host.
    if ($env:APPDATA) { $defaultFolder = Get-NIVRAFullFolder ([System.IO.Path]::Combine($env:APPDATA, '.minecraft')) }
    foreach ($process in $processes) {
        $line = [string]$process.CommandLine
        if ([string]::IsNullOrWhiteSpace($line)) { continue }
        $match = [regex]::Match($line, '(?i)(?:^|\s)"?--gameDir"?\s+(?:"([^"]+)"|(\S+))')
        if ($match.Success) {
            $value = $match.Groups[1].Value
            if (-not $match.Groups[1].Success) { $value = $match.Groups[2].Value }
            $folder = Get-NIVRAFullFolder ([Environment]::ExpandEnvironmentVariables($value))
            if ($null -ne $folder -and $folder -eq $target) { return $true }
            continue
        }
        if ($null -ne $defaultFolder -and $target -eq $defaultFolder -and
            $line -match '(?i)(?:net\.minecraft\.client\.main\.Main|KnotClient)') {
            return $true
        }
    }
    return $false
}
