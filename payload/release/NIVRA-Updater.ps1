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
    # A large buffer: hashing mods is most of what a change plan costs.
    $stream = New-Object System.IO.FileStream($Path, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read,
        [System.IO.FileShare]::Read, 1048576)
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
        # Windows PowerShell 5.1 offers only older TLS versions unless asked.
        [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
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

function Test-NIVRASafeJarName {
    param([string]$Name)
    return $Name -match '^[a-zA-Z0-9 _().+\-]+\.jar\z'
}

# The acceptance rules, first failure first. Patterns must match the whole
# value: \z, because .NET's $ would also accept a final line feed.
function Assert-NIVRAManifest {
    param($Manifest)
    # One JSON object: an array or a bare value has no fields to accept.
    if ($Manifest -isnot [System.Management.Automation.PSCustomObject]) { throw 'Formato de manifest no compatible.' }
    if ([int]$Manifest.schema -ne 1) { throw 'Formato de manifest no compatible.' }
    if ([string]$Manifest.loader -ne 'fabric') { throw 'El pack no es Fabric.' }
    if ([string]$Manifest.minecraft -ne '26.3') {
        throw ('Este prototipo esta preparado para Minecraft 26.3; el pack declara ' + [string]$Manifest.minecraft)
    }
    $mods = @($Manifest.mods | Where-Object { $null -ne $_ })
    foreach ($mod in $mods) {
        $file = [string]$mod.filename
        if (-not (Test-NIVRASafeJarName $file)) { throw ('Nombre de JAR no seguro: ' + $file) }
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

# ---------------------------------------------------------------------------
# Mod synchronisation
# ---------------------------------------------------------------------------

function Write-NIVRAInstallDiagnostic { param([string]$Text) Write-NIVRADiagnosticLog 'Instalacion-Diagnostico.log' $Text }
function Write-NIVRAServerDiagnostic { param([string]$Text) Write-NIVRADiagnosticLog 'Servidores-Diagnostico.log' $Text }

# What a player should read of an error: .NET failures reach PowerShell
# wrapped in the method call that raised them.
function Get-NIVRAErrorText {
    param($ErrorRecord)
    $exception = $ErrorRecord.Exception
    while ($exception -is [System.Management.Automation.MethodInvocationException] -and $exception.InnerException) {
        $exception = $exception.InnerException
    }
    return $exception.Message
}

# Combine, not Join-Path: a game folder on another drive need not exist here.
function Get-NIVRAModsFolder { param([string]$GameDir) return [System.IO.Path]::Combine($GameDir, 'mods') }

function New-NIVRAIdMap {
    return New-Object System.Collections.Specialized.OrderedDictionary ([System.StringComparer]::OrdinalIgnoreCase)
}

function Get-NIVRASortedIds {
    param($Keys)
    $ids = [string[]]@($Keys | ForEach-Object { [string]$_ })
    [Array]::Sort($ids, [System.StringComparer]::OrdinalIgnoreCase)
    return $ids
}

# A missing file never has a digest, not even an empty one.
function Test-NIVRADigest {
    param([string]$Path, [string]$Sha256)
    $actual = Get-Sha $Path
    return ($actual -ne '' -and $actual -eq $Sha256)
}

# The first rule: a file is the updater's to replace or retire only when the
# state records it under this id and name with the content it still has.
function Test-NIVRAManagedFile {
    param([string]$Id, [string]$Path)
    if (-not $script:state.Contains($Id)) { return $false }
    $record = $script:state[$Id]
    if ([System.IO.Path]::GetFileName($Path) -ne [string]$record.filename) { return $false }
    return (Test-NIVRADigest $Path ([string]$record.sha256))
}

# Mod id to the full paths of the JARs in mods that declare it.
function Update-NIVRAInstalledInventory {
    param([string]$ModsDir)
    $inventory = @{}
    if ($ModsDir -and [System.IO.Directory]::Exists($ModsDir)) {
        $files = [string[]][System.IO.Directory]::GetFiles($ModsDir, '*.jar')
        [Array]::Sort($files, [System.StringComparer]::OrdinalIgnoreCase)
        foreach ($file in $files) {
            # Short names let '*.jar' match longer extensions on Windows.
            if (-not $file.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
            $id = Get-JarModId $file
            if (-not $id) { continue }
            if (-not $inventory.ContainsKey($id)) { $inventory[$id] = New-Object System.Collections.Generic.List[string] }
            $inventory[$id].Add($file)
        }
    }
    $script:legacyById = $inventory
}

# The catalogue as the grid shows it: the ticks and the "En tu PC" texts of
# the folder in the game-folder field.
function Refresh-Grid {
    $folder = (Get-NIVRAGameDirField).Trim()
    Load-PerProfileState $folder
    $mods = ''
    if ($folder) { $mods = Get-NIVRAModsFolder $folder }
    Update-NIVRAInstalledInventory $mods
    $entries = @($script:manifest.mods | Where-Object { $null -ne $_ })
    $rows = New-Object System.Collections.Generic.List[object]
    for ($count = 1; $count -le $entries.Count; $count++) {
        if ($script:startupSplashActive -and ($count -eq 1 -or $count % 3 -eq 0 -or $count -eq $entries.Count)) {
            Set-NIVRAStartupStep ('Verificando mods instalados (' + $count + '/' + $entries.Count + ')...') 3
        }
        $entry = $entries[$count - 1]
        $id = [string]$entry.id
        $inPlace = $false
        if ($mods) { $inPlace = Test-NIVRADigest ([System.IO.Path]::Combine($mods, [string]$entry.filename)) ([string]$entry.sha256) }
        $use = $true
        if ([string]$entry.policy -ne 'required') {
            if ($script:choices.Contains($id)) { $use = [bool]$script:choices[$id] } else { $use = $inPlace }
        }
        $status = 'Sin instalar'
        if ($inPlace) { $status = 'Al día' }
        elseif ($script:legacyById.ContainsKey($id)) { $status = 'Otra versión' }
        $rows.Add([pscustomobject]@{ Entry = $entry; Use = $use; Status = $status })
    }
    Set-NIVRACatalogueRows $rows.ToArray()
    Update-NIVRAStats
    Apply-NIVRAFilter
}

function Invoke-NIVRACheckPack {
    try {
        $repo = (Get-NIVRARepositoryField).Trim()
        if (-not $repo) { throw 'Indica la ruta del repositorio o la URL HTTPS.' }
        if ($repo -match '^http://') { throw 'Las URL del repositorio deben usar HTTPS.' }
        Set-NIVRAStartupStep 'Consultando el pack oficial...' 2
        $fetched = Get-RemoteManifest $repo
        Assert-NIVRAManifest $fetched
        $script:manifest = $fetched
        Set-NIVRAStartupStep 'Comprobando archivos del juego...' 3
        Refresh-Grid
        Set-NIVRAApplyEnabled $true
        Set-NIVRAStatusText ('Pack ' + [string]$script:manifest.packVersion + ' actualizado. Los mods necesarios permanecen seleccionados.')
    }
    catch {
        $message = Get-NIVRAErrorText $_
        Set-NIVRAApplyEnabled $false
        Set-NIVRAStatusText ('ERROR: ' + $message)
        Set-NIVRAStartupStep 'No se pudo comprobar el pack; abriendo interfaz...' 4
        if (-not $script:silentStartupCheck) { Show-NIVRAMessageBox $message 'NIVRA - Revisar pack' 'Warning' }
    }
}

# The managed files that the state says must leave mods: recorded under a
# safe name, present, and not desired under that same name. One whose content
# changed since it was recorded fails with Changed + its name: it is no
# longer ours to move.
function Get-NIVRAStateRetirements {
    param($Desired, [string]$ModsDir, [string]$Changed)
    $paths = New-Object System.Collections.Generic.List[string]
    foreach ($id in Get-NIVRASortedIds $script:state.Keys) {
        $record = $script:state[$id]
        $name = [string]$record.filename
        if (-not (Test-NIVRASafeJarName $name)) { continue }
        $path = [System.IO.Path]::Combine($ModsDir, $name)
        if (-not [System.IO.File]::Exists($path)) { continue }
        if ($Desired.Contains($id) -and [string]$Desired[$id].filename -eq $name) { continue }
        if (-not (Test-NIVRADigest $path ([string]$record.sha256))) { throw ($Changed + $name) }
        $paths.Add($path)
    }
    return $paths.ToArray()
}

function Get-NIVRAChangePreview {
    param($Desired, [string]$ModsDir)
    $lines = New-Object System.Collections.Generic.List[string]
    $downloads = 0
    $removes = 0
    foreach ($id in Get-NIVRASortedIds $Desired.Keys) {
        $entry = $Desired[$id]
        $name = [string]$entry.filename
        $target = [System.IO.Path]::Combine($ModsDir, $name)
        $digest = Get-Sha $target
        if ($digest -ne '' -and $digest -eq [string]$entry.sha256) { continue }
        if ($digest -ne '' -and -not (Test-NIVRAManagedFile $id $target)) {
            throw ('El JAR ' + $name + ' ya existe pero no esta gestionado por NIVRA o fue cambiado manualmente. No se sobrescribira.')
        }
        if ($digest -ne '') { $lines.Add('ACTUALIZAR: ' + [string]$entry.name) } else { $lines.Add('INSTALAR: ' + [string]$entry.name) }
        $downloads++
    }
    foreach ($path in Get-NIVRAStateRetirements $Desired $ModsDir 'No se retirara un JAR administrado modificado fuera de NIVRA: ') {
        $lines.Add('RETIRAR: ' + [System.IO.Path]::GetFileName($path))
        $removes++
    }
    foreach ($id in Get-NIVRASortedIds $Desired.Keys) {
        if (-not $script:legacyById.ContainsKey($id)) { continue }
        foreach ($path in $script:legacyById[$id]) {
            $name = [System.IO.Path]::GetFileName($path)
            if ($name -eq [string]$Desired[$id].filename) { continue }
            if (-not (Test-NIVRAManagedFile $id $path)) {
                throw ('Se encontro otra version instalada manualmente del mod ' + $id + ': ' + $name +
                    '. Revisala en la carpeta mods; NIVRA no la borrara automaticamente.')
            }
        }
    }
    return [pscustomobject]@{ Lines = $lines.ToArray(); Downloads = $downloads; Removes = $removes }
}

function Get-NIVRAConfirmationText {
    param($Manifest, $Plan, $Resolution, $Server)
    $lines = New-Object System.Collections.Generic.List[string]
    $lines.Add('PACK NIVRA ' + [string]$Manifest.packVersion)
    $lines.Add('Instalar/actualizar: ' + $Plan.Downloads)
    $lines.Add('Retirar archivos gestionados: ' + $Plan.Removes)
    $auto = @($Resolution.AutoSelected)
    if ($auto.Count -gt 0) {
        $lines.Add('')
        $lines.Add('Dependencias seleccionadas automaticamente:')
        foreach ($text in $auto) { $lines.Add([string]$text) }
    }
    if ($null -eq $Manifest.PSObject.Properties['dependencySchema']) {
        $lines.Add('')
        $lines.Add('AVISO: Pack anterior sin metadatos de dependencias. La comprobacion completa requiere republicarlo con v0.5.')
    }
    $lines.Add('')
    $lines.Add('Cambios previstos:')
    $planned = @($Plan.Lines)
    foreach ($line in ($planned | Select-Object -First 28)) { $lines.Add([string]$line) }
    if ($planned.Count -gt 28) { $lines.Add('... y mas archivos.') }
    switch ([string]$Server.Status) {
        'MISSING' {
            $lines.Add('')
            $lines.Add('AGREGAR servidor a Multijugador: NIVRA Minecraft (' + [string]$Server.Address + ')')
            $lines.Add('Se conservaran los servidores existentes; se creara backup de servers.dat.')
        }
        'NAME_CONFLICT' {
            $lines.Add('')
            $lines.Add('AVISO: existe una entrada NIVRA Minecraft con otra direccion; no se modificara.')
        }
        'ERROR' {
            $lines.Add('')
            $lines.Add('AVISO: no se pudo revisar servers.dat; se conservara sin cambios.')
        }
    }
    $lines.Add('')
    $lines.Add('Se crea backup antes de reemplazar archivos. Continuar?')
    return ($lines.ToArray() -join [Environment]::NewLine)
}

function Save-NIVRASettingsFile {
    param([string]$GameDir, [string]$Repository, $Choices, [string]$LauncherPath)
    $chosen = [ordered]@{}
    if ($Choices) {
        foreach ($key in @($Choices.Keys)) { $chosen[[string]$key] = [bool]$Choices[$key] }
    }
    Save-JsonObject (Join-Path $script:updaterData 'Configuracion.json') ([ordered]@{
            gameDir = $GameDir; repository = $Repository; choices = $chosen; launcherPath = $LauncherPath })
}

function Save-UpdaterSettings {
    Save-NIVRASettingsFile (Get-NIVRAGameDirField).Trim() (Get-NIVRARepositoryField).Trim() $script:choices ([string]$script:launcherPath)
}

function Complete-NIVRAServerSetup {
    param([string]$GameDir, $Manifest)
    try {
        $outcome = Set-NIVRAServerEntry $GameDir $Manifest
    }
    catch {
        $outcome = [pscustomobject]@{ Status = 'ERROR'; Address = [string]$Manifest.serverAddress; GameDir = $GameDir; Error = (Get-NIVRAErrorText $_) }
    }
    # Never fails: the mods are in place whatever happens to the server list.
    try {
        if ($outcome.Status -eq 'ERROR') {
            Write-NIVRAServerDiagnostic ('No se pudo actualizar servers.dat para ' + $GameDir + ': ' + $outcome.Error)
            $nl = [Environment]::NewLine
            Show-NIVRAMessageBox ('Los mods estan listos, pero NO se pudo agregar el servidor a Multijugador.' + $nl + $nl + $outcome.Error + $nl + $nl +
                'Tu lista de servidores existente no se modifico. Podes agregar el servidor manualmente:' + $nl + $outcome.Address + $nl + $nl +
                'Diagnostico: ' + (Join-Path $script:updaterData 'Servidores-Diagnostico.log')) 'NIVRA Minecraft - Servidor pendiente' 'Warning'
        }
        elseif ($outcome.Status -eq 'NAME_CONFLICT') {
            Write-NIVRAServerDiagnostic ('Nombre NIVRA Minecraft ya utilizado con otra direccion en ' + $GameDir)
            Show-NIVRAMessageBox 'Ya hay un servidor llamado NIVRA Minecraft con otra direccion. No lo cambiamos ni agregamos una segunda entrada. Revisalo manualmente en Multijugador.' 'NIVRA Minecraft - Revisar servidor' 'Information'
        }
    }
    catch {
        Write-NIVRAServerDiagnostic ('No se pudo avisar del servidor: ' + (Get-NIVRAErrorText $_))
    }
    return $outcome
}

function Get-NIVRAApplyTime { return (Get-Date).ToString('yyyyMMdd_HHmmss', [System.Globalization.CultureInfo]::InvariantCulture) }

# Every file an apply moves goes through here; the move fails when something
# is already at the destination.
function Move-NIVRAFile {
    param([string]$Source, [string]$Destination)
    [System.IO.File]::Move($Source, $Destination)
}

function Test-NIVRAPathListed {
    param($List, [string]$Path)
    foreach ($item in $List) { if ([string]::Equals($item, $Path, [System.StringComparison]::OrdinalIgnoreCase)) { return $true } }
    return $false
}

# The state and settings files as they were before the apply wrote them, and
# the values in memory, so that a late failure puts all of them back: the
# state must always describe exactly the managed files in mods.
function Save-NIVRARecordSnapshot {
    param($Work, [string[]]$Paths)
    foreach ($path in $Paths) {
        $bytes = $null
        if ([System.IO.File]::Exists($path)) { $bytes = [System.IO.File]::ReadAllBytes($path) }
        $Work.Records.Add([pscustomobject]@{ Path = $path; Bytes = $bytes })
    }
    $Work.Memory = [pscustomobject]@{ State = $script:state; Choices = $script:choices }
}

function Restore-NIVRARecordSnapshot {
    param($Work, $Problems)
    foreach ($record in $Work.Records) {
        try {
            $temporary = $record.Path + '.tmp'
            if ([System.IO.File]::Exists($temporary)) { [System.IO.File]::Delete($temporary) }
            if ($null -eq $record.Bytes) {
                if ([System.IO.File]::Exists($record.Path)) { [System.IO.File]::Delete($record.Path) }
                continue
            }
            if ([System.IO.File]::Exists($record.Path) -and
                [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($record.Path)) -eq [Convert]::ToBase64String($record.Bytes)) {
                continue
            }
            [System.IO.File]::WriteAllBytes($temporary, $record.Bytes)
            if ([System.IO.File]::Exists($record.Path)) { [System.IO.File]::Replace($temporary, $record.Path, [NullString]::Value) }
            else { [System.IO.File]::Move($temporary, $record.Path) }
        }
        catch {
            $Problems.Add('No se pudo restaurar ' + $record.Path + ': ' + (Get-NIVRAErrorText $_))
        }
    }
    if ($Work.Memory) {
        $script:state = $Work.Memory.State
        $script:choices = $Work.Memory.Choices
    }
}

function Invoke-NIVRAApplySteps {
    param($Work)
    if ($null -eq $script:manifest) { throw 'Primero revisa el pack.' }
    $folder = (Get-NIVRAGameDirField).Trim()
    if (-not $folder) { throw 'Indica la carpeta de juego que usas con Minecraft.' }
    if (Detect-MinecraftProcess $folder) {
        throw ('Minecraft esta abierto utilizando esta carpeta: ' + $folder + '. Cierra esa instancia antes de actualizar.')
    }
    Load-PerProfileState $folder
    if (-not [System.IO.Directory]::Exists($folder)) {
        if (-not (Confirm-NIVRAQuestion ('La carpeta aun no existe: ' + $folder + '. Crear ahora?') 'NIVRA')) { return }
        [void][System.IO.Directory]::CreateDirectory($folder)
    }
    $mods = Get-NIVRAModsFolder $folder
    [void][System.IO.Directory]::CreateDirectory($mods)

    # Every row counts, also those the filter hides.
    $rows = @(Get-NIVRACatalogueRows)
    $newChoices = New-NIVRAIdMap
    foreach ($row in $rows) { $newChoices[[string]$row.Entry.id] = ([bool]$row.Use -or [string]$row.Entry.policy -eq 'required') }
    $resolution = Resolve-NIVRAModChoices $script:manifest $newChoices
    $desired = $resolution.Desired
    foreach ($row in $rows) {
        $chosen = $desired.Contains([string]$row.Entry.id)
        Set-NIVRARowUse $row $chosen
        $newChoices[[string]$row.Entry.id] = $chosen
    }
    Update-NIVRAStats
    Apply-NIVRAFilter

    $plan = Get-NIVRAChangePreview $desired $mods
    $server = Get-NIVRAServerPlan $folder $script:manifest
    if ($plan.Downloads -gt 0 -or $plan.Removes -gt 0 -or $server.Status -eq 'MISSING') {
        $question = Get-NIVRAConfirmationText $script:manifest $plan $resolution $server
        if (-not (Confirm-NIVRAQuestion $question 'NIVRA - Vista previa')) { return }
    }

    $time = Get-NIVRAApplyTime
    $Work.Backup = [System.IO.Path]::Combine((Join-Path $script:updaterData 'Backups'), $time)
    $stage = Join-Path $script:updaterData ('Stage_' + $time)
    [void][System.IO.Directory]::CreateDirectory($stage)
    $Work.Stage = $stage

    $downloads = New-NIVRAIdMap
    foreach ($id in Get-NIVRASortedIds $desired.Keys) {
        $entry = $desired[$id]
        $name = [string]$entry.filename
        if (Test-NIVRADigest ([System.IO.Path]::Combine($mods, $name)) ([string]$entry.sha256)) { continue }
        Set-NIVRAStatusText ('Preparando ' + [string]$entry.name + '...')
        Update-NIVRAWindow
        $staged = Join-Path $stage $name
        Get-RemoteFile (Get-NIVRARepositoryField).Trim() ([string]$entry.relativePath) $staged
        if (-not (Test-NIVRADigest $staged ([string]$entry.sha256))) { throw ('SHA256 incorrecto: ' + $name) }
        $downloads[$id] = $staged
    }

    $removals = New-Object System.Collections.Generic.List[string]
    foreach ($path in Get-NIVRAStateRetirements $desired $mods 'Archivo administrado cambiado manualmente, no se borrara: ') {
        if (-not (Test-NIVRAPathListed $removals $path)) { $removals.Add($path) }
    }
    foreach ($id in Get-NIVRASortedIds $desired.Keys) {
        if (-not $script:legacyById.ContainsKey($id)) { continue }
        foreach ($path in $script:legacyById[$id]) {
            if ([System.IO.Path]::GetFileName($path) -eq [string]$desired[$id].filename) { continue }
            if (-not (Test-NIVRAPathListed $removals $path)) {
                throw ('Archivo de version anterior no gestionado por NIVRA: ' + $path + '. No se eliminara. Revisa manualmente los mods duplicados.')
            }
        }
    }
    foreach ($id in @($downloads.Keys)) {
        $target = [System.IO.Path]::Combine($mods, [string]$desired[$id].filename)
        if (-not [System.IO.File]::Exists($target)) { continue }
        if (-not (Test-NIVRAManagedFile $id $target)) {
            throw ('Archivo no administrado con el mismo nombre: ' + $target + '. Se requiere revision manual.')
        }
        if (-not (Test-NIVRAPathListed $removals $target)) { $removals.Add($target) }
    }

    $settingsPath = Join-Path $script:updaterData 'Configuracion.json'
    $repository = (Get-NIVRARepositoryField).Trim()
    if ($downloads.Count -eq 0 -and $removals.Count -eq 0) {
        Save-NIVRARecordSnapshot $Work @($settingsPath)
        $script:choices = $newChoices
        Save-NIVRASettingsFile $folder $repository $newChoices ([string]$script:launcherPath)
        $outcome = Complete-NIVRAServerSetup $folder $script:manifest
        if (@('CREATED', 'ADDED') -contains $outcome.Status) { Set-NIVRAStatusText 'Sin cambios en los JAR. Servidor NIVRA agregado a Multijugador.' }
        else { Set-NIVRAStatusText 'Sin cambios en los JAR. Preferencias guardadas.' }
        Update-NIVRAReadiness
        return
    }

    [void][System.IO.Directory]::CreateDirectory($Work.Backup)
    foreach ($path in $removals) {
        $backup = Join-Path $Work.Backup ([System.IO.Path]::GetFileName($path))
        Move-NIVRAFile $path $backup
        $Work.Saved.Add([pscustomobject]@{ original = $path; backup = $backup })
    }
    foreach ($id in @($downloads.Keys)) {
        $target = [System.IO.Path]::Combine($mods, [string]$desired[$id].filename)
        Move-NIVRAFile $downloads[$id] $target
        $Work.Changed.Add($target)
    }

    $newState = [ordered]@{}
    foreach ($id in Get-NIVRASortedIds $desired.Keys) {
        $entry = $desired[$id]
        $newState[$id] = [pscustomobject][ordered]@{ filename = [string]$entry.filename; sha256 = [string]$entry.sha256; version = [string]$entry.version }
    }
    $statePath = Get-PerProfileStatePath $folder
    Save-NIVRARecordSnapshot $Work @($statePath, $settingsPath)
    Save-JsonObject $statePath $newState
    Save-NIVRASettingsFile $folder $repository $newChoices ([string]$script:launcherPath)
    $loaded = @{}
    foreach ($id in @($newState.Keys)) { $loaded[$id] = $newState[$id] }
    $script:state = $loaded
    $script:choices = $newChoices

    Set-NIVRAStatusText ('OK - Pack ' + [string]$script:manifest.packVersion + ' instalado. Backup: ' + $Work.Backup)
    Refresh-Grid
    $outcome = Complete-NIVRAServerSetup $folder $script:manifest
    $serverLine = 'Servidor pendiente; revisar aviso si corresponde.'
    if (@('CREATED', 'ADDED') -contains $outcome.Status) { $serverLine = 'Servidor NIVRA agregado a Multijugador.' }
    elseif ($outcome.Status -eq 'EXISTS') { $serverLine = 'Servidor NIVRA ya estaba en Multijugador.' }
    $nl = [Environment]::NewLine
    Show-NIVRAMessageBox ('Actualizacion completa.' + $nl + $serverLine + $nl + 'Backup de mods: ' + $Work.Backup) 'NIVRA Minecraft' 'Information'
}

function Invoke-NIVRARollback {
    param($Work, $ErrorRecord)
    $message = Get-NIVRAErrorText $ErrorRecord
    Write-NIVRAInstallDiagnostic ('Error instalando pack: ' + $ErrorRecord.Exception.ToString() + [Environment]::NewLine + $ErrorRecord.ScriptStackTrace)
    $problems = New-Object System.Collections.Generic.List[string]
    foreach ($path in $Work.Changed) {
        try { if ([System.IO.File]::Exists($path)) { [System.IO.File]::Delete($path) } }
        catch { $problems.Add('No se pudo quitar ' + $path + ': ' + (Get-NIVRAErrorText $_)) }
    }
    foreach ($record in $Work.Saved) {
        try {
            if ([System.IO.File]::Exists($record.backup)) {
                if ([System.IO.File]::Exists($record.original)) { [System.IO.File]::Delete($record.original) }
                Move-NIVRAFile $record.backup $record.original
            }
        }
        catch { $problems.Add('No se pudo restaurar ' + $record.original + ': ' + (Get-NIVRAErrorText $_)) }
    }
    Restore-NIVRARecordSnapshot $Work $problems
    $nl = [Environment]::NewLine
    $text = 'La actualizacion fallo: ' + $message + $nl + 'Backup: ' + $Work.Backup + $nl +
        'Diagnostico: ' + (Join-Path $script:updaterData 'Instalacion-Diagnostico.log')
    if ($problems.Count -gt 0) {
        Write-NIVRAInstallDiagnostic ('Rollback incompleto: ' + ($problems.ToArray() -join '; '))
        Set-NIVRAStatusText 'ERROR: rollback incompleto. Revisar diagnostico y backup.'
        $text += $nl + 'ATENCION: el rollback no se completo.'
    }
    else {
        Set-NIVRAStatusText ('ERROR, se intento revertir: ' + $message)
    }
    Show-NIVRAMessageBox $text 'NIVRA Minecraft' 'Error'
}

# The apply button. A refusal by the player ends it quietly; any failure
# undoes what was moved; the stage folder goes on every way out.
function Invoke-NIVRAApplyChanges {
    $work = [pscustomobject]@{
        Stage = ''
        Backup = ''
        Changed = New-Object System.Collections.Generic.List[string]
        Saved = New-Object System.Collections.Generic.List[object]
        Records = New-Object System.Collections.Generic.List[object]
        Memory = $null
    }
    try {
        Invoke-NIVRAApplySteps $work
    }
    catch {
        Invoke-NIVRARollback $work $_
    }
    finally {
        if ($work.Stage) {
            try { if ([System.IO.Directory]::Exists($work.Stage)) { [System.IO.Directory]::Delete($work.Stage, $true) } } catch { }
        }
    }
}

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
