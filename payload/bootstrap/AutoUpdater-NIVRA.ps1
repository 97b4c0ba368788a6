<#
NIVRA Minecraft: iniciador y autoactualizador.

Ejecuta un release local versionado de NIVRA Minecraft Updater, instalado bajo
%LOCALAPPDATA%\NIVRA\MinecraftUpdater, y lo mantiene al dia desde el sitio de
actualizaciones por HTTPS: cada descarga se verifica por tamano y SHA256 antes
de usarse, y un release nuevo que no arranca se revierte al anterior. Con
una clave de confianza, version.json solo se acepta firmado por el publicador.
Nunca toca la carpeta del juego, los mods, los mundos ni las credenciales.
#>
[CmdletBinding()]
param(
    [switch]$Install,
    [switch]$CheckOnly,
    [string]$Repository = 'https://actualizaciones.nivra-minecraft.example'
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$script:NIVRARequiredScripts = @(
    'NIVRA-Updater.ps1',
    'Perfiles-NIVRA.ps1',
    'Launcher-NIVRA.ps1',
    'Dependencias-NIVRA.ps1',
    'Instalacion-NIVRA.ps1',
    'Asistencia-NIVRA.ps1',
    'Servidor-NIVRA.ps1'
)
$script:NIVRAAllowedEntries = $script:NIVRARequiredScripts + @('LEEME_JUGADOR.txt', 'VERSION.txt')
$script:NIVRAMaxEntryBytes = 4194304
$script:NIVRAMaxReleaseBytes = 12582912
$script:NIVRAMaxPublishedBytes = 26214400
$script:NIVRACaption = 'NIVRA Minecraft'
$script:NIVRANoStartMenu = 'No se encontro la carpeta del menu Inicio.'
$script:NIVRASelfPath = $PSCommandPath
# The publisher's public keys that this build trusts, written here by the
# build from UPDATE_KEY. With none, publications are taken unsigned.
$script:NIVRATrustedKeys = @()
$script:NIVRALastPublished = $null

# ---------------------------------------------------------------------------
# Host: the few operations that exist only on Windows, each with the stand-in
# that lets the whole run cycle work on another system too.
# ---------------------------------------------------------------------------

function Test-NIVRAWindowsHost {
    return [System.Environment]::OSVersion.Platform -eq [System.PlatformID]::Win32NT
}

function Get-NIVRAUserId {
    if (Test-NIVRAWindowsHost) {
        return [System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value
    }
    # The real user id, read without starting a process where /proc has it.
    if ([System.IO.File]::Exists('/proc/self/status')) {
        foreach ($line in [System.IO.File]::ReadAllLines('/proc/self/status')) {
            if ($line.StartsWith('Uid:')) { return ($line.Substring(4).Trim() -split '\s+')[0] }
        }
    }
    return [string](& id -u)
}

function Show-NIVRAMessage {
    param([string]$Message, [string]$Heading = $script:NIVRACaption)
    try {
        if (-not (Test-NIVRAWindowsHost)) { throw 'Sin ventanas en este sistema.' }
        Add-Type -AssemblyName System.Windows.Forms
        [void][System.Windows.Forms.MessageBox]::Show($Message, $Heading, [System.Windows.Forms.MessageBoxButtons]::OK)
    }
    catch {
        Write-Host ($Heading + ': ' + $Message)
    }
}

function Save-NIVRAShellLink {
    param(
        [string]$Path,
        [string]$TargetPath,
        [string]$Arguments,
        [string]$WorkingDirectory,
        [string]$Description,
        [string]$IconLocation
    )
    if (-not (Test-NIVRAWindowsHost)) { throw 'WScript.Shell no esta disponible en este sistema.' }
    $shell = New-Object -ComObject WScript.Shell
    try {
        $link = $shell.CreateShortcut($Path)
        $link.TargetPath = $TargetPath
        $link.Arguments = $Arguments
        $link.WorkingDirectory = $WorkingDirectory
        $link.Description = $Description
        $link.IconLocation = $IconLocation
        $link.Save()
    }
    finally {
        [void][System.Runtime.InteropServices.Marshal]::ReleaseComObject($shell)
    }
}

function Get-NIVRADesktopFolder {
    return [Environment]::GetFolderPath('DesktopDirectory')
}

function Get-NIVRASpecialFolder {
    param([string]$Name)
    return [Environment]::GetFolderPath($Name)
}

# '' when neither APPDATA nor the shell names the roaming folder: the callers
# log that as a shortcut failure, and the start goes on.
function Get-NIVRAStartMenuFolder {
    $appData = $env:APPDATA
    if (-not $appData) { $appData = Get-NIVRASpecialFolder 'ApplicationData' }
    if (-not $appData) { return '' }
    return Join-Path (Join-Path (Join-Path (Join-Path $appData 'Microsoft') 'Windows') 'Start Menu') 'Programs'
}

function Get-NIVRAWindowsFile {
    param([string]$Variable, [string[]]$Segments)
    $path = [Environment]::GetEnvironmentVariable($Variable)
    if (-not $path) { return '' }
    foreach ($segment in $Segments) { $path = Join-Path $path $segment }
    return $path
}

# The release runs in Windows PowerShell next to the running one; elsewhere in
# the running PowerShell, without the two switches that only Windows has.
function Start-NIVRAScriptProcess {
    param([string]$ScriptPath, [string]$WorkingDirectory)
    $info = New-Object System.Diagnostics.ProcessStartInfo
    if (Test-NIVRAWindowsHost) {
        $info.FileName = Join-Path $PSHOME 'powershell.exe'
        $switches = '-NoLogo -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File '
    }
    else {
        # PowerShell installed as a .NET tool runs inside the dotnet host.
        $info.FileName = (Get-Process -Id $PID).Path
        $switches = '-NoLogo -NoProfile -ExecutionPolicy Bypass -File '
        if ([System.IO.Path]::GetFileNameWithoutExtension($info.FileName) -eq 'dotnet') {
            $switches = '"' + (Join-Path $PSHOME 'pwsh.dll') + '" ' + $switches
        }
    }
    $info.Arguments = $switches + '"' + $ScriptPath + '"'
    $info.WorkingDirectory = $WorkingDirectory
    $info.UseShellExecute = $false
    $info.CreateNoWindow = $true
    $info.WindowStyle = [System.Diagnostics.ProcessWindowStyle]::Hidden
    return [System.Diagnostics.Process]::Start($info)
}

# ---------------------------------------------------------------------------
# Paths, log and primitives
# ---------------------------------------------------------------------------

function Initialize-NIVRAPaths {
    param([string]$BaseAddress)
    $script:NIVRABase = $BaseAddress
    $localAppData = $env:LOCALAPPDATA
    if (-not $localAppData) { $localAppData = [Environment]::GetFolderPath('LocalApplicationData') }
    $script:NIVRAHome = Join-Path (Join-Path $localAppData 'NIVRA') 'MinecraftUpdater'
    $script:NIVRAReleases = Join-Path $script:NIVRAHome 'Releases'
    $script:NIVRATemp = Join-Path $script:NIVRAHome 'Temporal'
    $script:NIVRALog = Join-Path $script:NIVRAHome 'AutoUpdater.log'
    $script:NIVRACurrent = Join-Path $script:NIVRAHome 'current.json'
    $script:NIVRABlocked = Join-Path $script:NIVRAHome 'blocked.json'
    $script:NIVRABootstrap = Join-Path $script:NIVRAHome 'AutoUpdater-NIVRA.ps1'
    $script:NIVRAPublished = Join-Path $script:NIVRAHome 'published.json'
}

function ConvertTo-NIVRABaseAddress {
    param([string]$Value)
    $base = ([string]$Value).Trim().TrimEnd('/')
    $uri = $null
    if (-not [System.Uri]::TryCreate($base, [System.UriKind]::Absolute, [ref]$uri) -or $uri.Scheme -ne 'https') {
        throw 'El repositorio del actualizador debe ser HTTPS.'
    }
    return $base
}

function Log-NIVRA {
    param([string]$Message)
    try {
        $stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss', [System.Globalization.CultureInfo]::InvariantCulture)
        $line = '[' + $stamp + '] ' + $Message + "`r`n"
        [System.IO.File]::AppendAllText($script:NIVRALog, $line, (New-Object System.Text.UTF8Encoding $false))
    }
    catch {
        # A log that cannot be written never stops a start.
    }
}

function New-NIVRAGuidText {
    return [guid]::NewGuid().ToString('N')
}

function Get-NIVRAHash {
    param([string]$Path)
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $sha = [System.Security.Cryptography.SHA256]::Create()
        try {
            $bytes = $sha.ComputeHash($stream)
        }
        finally {
            $sha.Dispose()
        }
    }
    finally {
        $stream.Dispose()
    }
    return ([System.BitConverter]::ToString($bytes) -replace '-', '').ToLowerInvariant()
}

# Replaces target with source in one step where the file system allows it.
function Move-NIVRAFileOver {
    param([string]$Source, [string]$Target)
    if ([System.IO.File]::Exists($Target)) {
        [System.IO.File]::Replace($Source, $Target, [NullString]::Value)
    }
    else {
        [System.IO.File]::Move($Source, $Target)
    }
}

function Save-NIVRAText {
    param([string]$Path, [string]$Value)
    $temporary = $Path + '.' + (New-NIVRAGuidText) + '.tmp'
    try {
        [System.IO.File]::WriteAllText($temporary, $Value, (New-Object System.Text.UTF8Encoding $false))
        Move-NIVRAFileOver $temporary $Path
    }
    finally {
        if ([System.IO.File]::Exists($temporary)) {
            try { [System.IO.File]::Delete($temporary) } catch { }
        }
    }
}

function Read-NIVRAJson {
    param([string]$Path)
    return ([System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8) | ConvertFrom-Json)
}

function Test-NIVRAVersionText {
    param([string]$Text)
    return $Text -cmatch '^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,4}\z'
}

function Test-NIVRADigestText {
    param([string]$Text)
    return $Text -match '^[0-9a-fA-F]{64}\z'
}

# 1 when A is newer than B, -1 when older, 0 when equal.
function Compare-NIVRAVersion {
    param([string]$A, [string]$B)
    return ([version]$A).CompareTo([version]$B)
}

# ---------------------------------------------------------------------------
# Update repository
# ---------------------------------------------------------------------------

function New-NIVRAClient {
    $client = New-Object System.Net.WebClient
    $client.Headers.Add('Cache-Control', 'no-cache')
    $client.Headers.Add('Pragma', 'no-cache')
    return $client
}

function Assert-NIVRARemoteManifest {
    param($Manifest)
    if ([int]$Manifest.schema -ne 1) { throw 'El manifiesto de actualizador no tiene el formato esperado.' }
    $version = [string]$Manifest.version
    if (-not (Test-NIVRAVersionText $version)) { throw 'Version de actualizador invalida.' }
    $expected = 'updater/releases/' + $version + '/NIVRA_Minecraft_Updater_' + $version + '.zip'
    if ([string]$Manifest.file -cne $expected) {
        throw 'La ruta publicada del release no es segura o no coincide con su version.'
    }
    if (-not (Test-NIVRADigestText ([string]$Manifest.sha256))) { throw 'SHA256 del release invalido.' }
    $size = [int64]$Manifest.size
    if ($size -le 0 -or $size -gt $script:NIVRAMaxPublishedBytes) {
        throw 'Tamano publicado fuera de los limites admitidos.'
    }
    if (-not (Test-NIVRADigestText ([string]$Manifest.bootstrapSha256))) { throw 'SHA256 del iniciador invalido.' }
}

function Test-NIVRASigningEnabled {
    return @($script:NIVRATrustedKeys).Count -gt 0
}

# The keys ready to verify with, for the caller to dispose of; a key that
# does not import is left out, as it could match nothing.
function Import-NIVRAKeys {
    param($Keys)
    $imported = [System.Collections.Generic.List[System.Security.Cryptography.RSA]]::new()
    foreach ($key in @($Keys)) {
        $rsa = [System.Security.Cryptography.RSA]::Create()
        try {
            $parameters = [System.Security.Cryptography.RSAParameters]::new()
            $parameters.Modulus = [System.Convert]::FromBase64String([string]$key.Modulus)
            $parameters.Exponent = [System.Convert]::FromBase64String([string]$key.Exponent)
            $rsa.ImportParameters($parameters)
            $imported.Add($rsa)
        }
        catch {
            $rsa.Dispose()
        }
    }
    return , $imported
}

# True when Signature (the Base64 text of a .sig file) is a PKCS#1 v1.5
# SHA-256 signature of Data by one of the imported keys.
function Test-NIVRAImportedSignature {
    param([byte[]]$Data, [string]$Signature, $Imported)
    try {
        $bytes = [System.Convert]::FromBase64String($Signature.Trim())
    }
    catch {
        return $false
    }
    foreach ($rsa in $Imported) {
        try {
            if ($rsa.VerifyData($Data, $bytes, [System.Security.Cryptography.HashAlgorithmName]::SHA256,
                    [System.Security.Cryptography.RSASignaturePadding]::Pkcs1)) {
                return $true
            }
        }
        catch {
            # A signature of another length throws on some providers: no match.
        }
    }
    return $false
}

# The same for keys as the build writes them.
function Test-NIVRASignature {
    param([byte[]]$Data, [string]$Signature, $Keys)
    $imported = Import-NIVRAKeys $Keys
    try {
        return Test-NIVRAImportedSignature $Data $Signature $imported
    }
    finally {
        foreach ($rsa in $imported) { $rsa.Dispose() }
    }
}

# The UTC time of a `published` value, or $null when it is not of the form
# yyyy-MM-ddTHH:mm:ssZ. PowerShell 7's JSON reader hands such a text over as
# a date already.
function ConvertFrom-NIVRAPublished {
    param($Value)
    if ($Value -is [DateTime]) {
        if ($Value.Kind -eq [System.DateTimeKind]::Unspecified) { return $null }
        return $Value.ToUniversalTime()
    }
    # The exact format takes neither white space nor other digit counts.
    $time = [DateTime]::MinValue
    $styles = [System.Globalization.DateTimeStyles]::AssumeUniversal -bor [System.Globalization.DateTimeStyles]::AdjustToUniversal
    if ([DateTime]::TryParseExact([string]$Value, "yyyy-MM-dd'T'HH:mm:ss'Z'", [System.Globalization.CultureInfo]::InvariantCulture, $styles, [ref]$time)) {
        return $time
    }
    return $null
}

function ConvertTo-NIVRAPublishedText {
    param([DateTime]$Time)
    return $Time.ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", [System.Globalization.CultureInfo]::InvariantCulture)
}

# The client's clock, UTC.
function Get-NIVRAClockUtc { return [DateTime]::UtcNow }

# The name under which the replay record keeps the publications accepted
# under one set of trusted keys: the SHA-256 of the keys, in an order of
# their own. A release that trusts another set starts a record of its own,
# which is the publisher's way out of a bad publication: rotate the key.
function Get-NIVRAKeySetDigest {
    param($Keys)
    $texts = [string[]]@(foreach ($key in @($Keys)) { [string]$key.Modulus + ':' + [string]$key.Exponent })
    [System.Array]::Sort($texts, [System.StringComparer]::Ordinal)
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try {
        $bytes = $sha.ComputeHash([System.Text.Encoding]::UTF8.GetBytes(($texts -join "`n")))
    }
    finally {
        $sha.Dispose()
    }
    return ([System.BitConverter]::ToString($bytes) -replace '-', '').ToLowerInvariant()
}

# The `published` of the last signed publication accepted under the keys
# trusted now; $null when none (an unreadable record counts as none).
function Get-NIVRALastPublished {
    if (-not [System.IO.File]::Exists($script:NIVRAPublished)) { return $null }
    try {
        $record = Read-NIVRAJson $script:NIVRAPublished
        if ($record.keySets -is [System.Management.Automation.PSCustomObject]) {
            $entry = $record.keySets.PSObject.Properties[(Get-NIVRAKeySetDigest $script:NIVRATrustedKeys)]
            if ($null -eq $entry) { return $null }
            return ConvertFrom-NIVRAPublished $entry.Value.published
        }
        # A record from before key sets counts as that of the keys trusted
        # now, held to two days after it was written, as a new one would be.
        $published = ConvertFrom-NIVRAPublished $record.published
        $bound = [System.IO.File]::GetLastWriteTimeUtc($script:NIVRAPublished).AddDays(2)
        # In whole seconds, as a record keeps it and a refusal shows it.
        $bound = $bound.AddTicks(-($bound.Ticks % [TimeSpan]::TicksPerSecond))
        if ($null -ne $published -and $published -gt $bound) { return $bound }
        return $published
    }
    catch {
        return $null
    }
}

# Last is the record as read before, when the caller read it already.
function Assert-NIVRAPublished {
    param($Manifest, $Last = (Get-NIVRALastPublished))
    $published = ConvertFrom-NIVRAPublished $Manifest.published
    if ($null -eq $published) { throw 'La publicacion firmada no indica su fecha de publicacion (published).' }
    $last = $Last
    # Read once per start: the record is written only after this check.
    $script:NIVRALastPublished = $last
    if ($null -ne $last -and $published -lt $last) {
        throw ('La publicacion es anterior a la ultima aceptada (published ' + (ConvertTo-NIVRAPublishedText $published) +
            ', aceptada ' + (ConvertTo-NIVRAPublishedText $last) + '): se rechaza como repeticion.')
    }
}

# Remembers the `published` of an accepted signed publication, so that an
# older one served later is told apart as a replay. One dated more than two
# days past the client's clock is remembered as of clock + 2 days: a date
# mistyped into the future holds the next publications back two days, not
# until that date.
function Save-NIVRAPublished {
    param($Manifest)
    if (-not (Test-NIVRASigningEnabled)) { return }
    $published = ConvertFrom-NIVRAPublished $Manifest.published
    $now = Get-NIVRAClockUtc
    $bound = $now.AddDays(2)
    if ($published -gt $bound) { $published = $bound }
    $last = $script:NIVRALastPublished
    if ($null -ne $last -and $published -le $last) { return }
    $sets = New-Object System.Collections.Specialized.OrderedDictionary
    # The records of other key sets stay, for a release that trusts them again.
    try {
        $old = Read-NIVRAJson $script:NIVRAPublished
        if ($old.keySets -is [System.Management.Automation.PSCustomObject]) {
            foreach ($set in $old.keySets.PSObject.Properties) {
                $time = ConvertFrom-NIVRAPublished $set.Value.published
                if ($null -ne $time) { $sets[$set.Name] = @{ published = (ConvertTo-NIVRAPublishedText $time) } }
            }
        }
    }
    catch {
        # None, or unreadable: written anew.
    }
    $entry = New-Object System.Collections.Specialized.OrderedDictionary
    $entry['published'] = ConvertTo-NIVRAPublishedText $published
    $entry['version'] = [string]$Manifest.version
    $entry['acceptedUtc'] = $now.ToString('o', [System.Globalization.CultureInfo]::InvariantCulture)
    $sets[(Get-NIVRAKeySetDigest $script:NIVRATrustedKeys)] = $entry
    $record = New-Object System.Collections.Specialized.OrderedDictionary
    $record['keySets'] = $sets
    Save-NIVRAText $script:NIVRAPublished (ConvertTo-Json -InputObject $record -Depth 4)
}

function Get-NIVRARemoteManifest {
    $query = '?nocache=' + [DateTime]::UtcNow.Ticks
    $address = $script:NIVRABase + '/updater/version.json' + $query
    $signed = Test-NIVRASigningEnabled
    $client = New-NIVRAClient
    $signatureClient = $null
    $imported = $null
    $last = $null
    try {
        if (-not $signed) {
            $text = $client.DownloadString($address)
        }
        else {
            # Both at once, the signature as fresh as the file it signs: the
            # check costs no round trip of its own. While they travel, the
            # keys and the replay record get ready, so that what is left
            # after the last byte is the check itself.
            $signatureClient = New-NIVRAClient
            $pending = $signatureClient.DownloadStringTaskAsync($script:NIVRABase + '/updater/version.json.sig' + $query)
            $pendingData = $client.DownloadDataTaskAsync($address)
            $imported = Import-NIVRAKeys $script:NIVRATrustedKeys
            $last = Get-NIVRALastPublished
            $bytes = $pendingData.GetAwaiter().GetResult()
            try {
                $signature = $pending.GetAwaiter().GetResult()
            }
            catch {
                $cause = $_.Exception
                while ($cause.InnerException) { $cause = $cause.InnerException }
                throw ('La publicacion no esta firmada o su firma no se pudo descargar (updater/version.json.sig): ' + $cause.Message)
            }
            # Before any field is read: the exact bytes, signed by a trusted key.
            if (-not (Test-NIVRAImportedSignature $bytes $signature $imported)) {
                throw 'La firma de updater/version.json no es valida para ninguna clave de confianza de NIVRA.'
            }
            $text = [System.Text.Encoding]::UTF8.GetString($bytes).TrimStart([char]0xFEFF)
        }
    }
    finally {
        foreach ($one in @($client, $signatureClient)) {
            if ($one) {
                if ($one.IsBusy) { $one.CancelAsync() }
                $one.Dispose()
            }
        }
        if ($imported) {
            foreach ($rsa in $imported) { $rsa.Dispose() }
        }
    }
    $manifest = ConvertFrom-Json -InputObject $text
    Assert-NIVRARemoteManifest $manifest
    if ($signed) { Assert-NIVRAPublished $manifest $last }
    return $manifest
}

function Save-NIVRADownload {
    param([string]$Address, [string]$Path)
    $client = New-NIVRAClient
    try {
        $client.DownloadFile($Address, $Path)
    }
    finally {
        $client.Dispose()
    }
}

# ---------------------------------------------------------------------------
# Release folders
# ---------------------------------------------------------------------------

function Test-NIVRARelease {
    param([string]$Version)
    try {
        if (-not (Test-NIVRAVersionText $Version)) { return $false }
        $folder = Join-Path $script:NIVRAReleases $Version
        if (-not [System.IO.File]::Exists((Join-Path $folder '.complete'))) { return $false }
        foreach ($name in $script:NIVRARequiredScripts) {
            if (-not [System.IO.File]::Exists((Join-Path $folder $name))) { return $false }
        }
        $listPath = Join-Path $folder '.checksums.json'
        if (-not [System.IO.File]::Exists($listPath)) { return $false }
        $list = Read-NIVRAJson $listPath
        foreach ($name in $script:NIVRARequiredScripts) {
            # Property names of a parsed object match without letter case.
            $recorded = [string]$list.$name
            if (-not (Test-NIVRADigestText $recorded)) { return $false }
            if ((Get-NIVRAHash (Join-Path $folder $name)) -ne $recorded) { return $false }
        }
        return $true
    }
    catch {
        return $false
    }
}

# Copies at most one byte more than the entry declares, so that an archive
# that lies about its sizes cannot fill the disk.
function Copy-NIVRAEntry {
    param($Entry, [string]$Path)
    $limit = [int64]$Entry.Length
    $source = $Entry.Open()
    try {
        $target = New-Object System.IO.FileStream($Path, [System.IO.FileMode]::CreateNew, [System.IO.FileAccess]::Write)
        try {
            $buffer = New-Object byte[] 81920
            [int64]$written = 0
            while (($read = $source.Read($buffer, 0, $buffer.Length)) -gt 0) {
                $written += $read
                if ($written -gt $limit) { throw 'El release excede los limites de extraccion.' }
                $target.Write($buffer, 0, $read)
            }
        }
        finally {
            $target.Dispose()
        }
    }
    finally {
        $source.Dispose()
    }
}

function Get-NIVRAExtractedEntries {
    param([string]$ZipPath, [string]$Destination)
    $seen = @{}
    $count = 0
    [int64]$total = 0
    $archive = [System.IO.Compression.ZipFile]::OpenRead($ZipPath)
    try {
        foreach ($entry in $archive.Entries) {
            $name = $entry.FullName
            if ($name.EndsWith('/')) { throw 'El release no debe incluir carpetas internas.' }
            $lower = $name.ToLowerInvariant()
            if (($script:NIVRAAllowedEntries -cnotcontains $name) -or $seen.ContainsKey($lower)) {
                throw ('Entrada no autorizada o duplicada dentro del ZIP: ' + $name)
            }
            $seen[$lower] = $true
            $count++
            $total += $entry.Length
            if ($count -gt 20 -or $total -gt $script:NIVRAMaxReleaseBytes -or $entry.Length -gt $script:NIVRAMaxEntryBytes) {
                throw 'El release excede los limites de extraccion.'
            }
            Copy-NIVRAEntry $entry (Join-Path $Destination $name)
        }
    }
    finally {
        $archive.Dispose()
    }
    foreach ($name in $script:NIVRARequiredScripts) {
        if (-not $seen.ContainsKey($name.ToLowerInvariant())) { throw ('Falta archivo fundamental: ' + $name) }
    }
    return $count
}

function Test-NIVRAScriptParsing {
    param([string]$Directory)
    # The extension test keeps out the longer extensions that Windows' short
    # names let a '*.ps1' filter match.
    $scripts = Get-ChildItem -LiteralPath $Directory -Filter '*.ps1' -File -Force | Where-Object { $_.Extension -eq '.ps1' }
    foreach ($file in $scripts) {
        $tokens = $null
        $errors = $null
        [void][System.Management.Automation.Language.Parser]::ParseFile($file.FullName, [ref]$tokens, [ref]$errors)
        if ($errors.Count -gt 0) {
            throw ('Error de sintaxis en ' + $file.Name + ': ' + $errors[0].Message)
        }
    }
}

function Remove-NIVRAPath {
    param([string]$Path)
    try {
        if (Test-Path -LiteralPath $Path) { Remove-Item -LiteralPath $Path -Recurse -Force }
    }
    catch {
        # Clean-up never hides the outcome it follows.
    }
}

function Install-NIVRARelease {
    param($Manifest)
    $version = [string]$Manifest.version
    $archivePath = Join-Path $script:NIVRATemp ('release_' + (New-NIVRAGuidText) + '.zip')
    $stage = Join-Path $script:NIVRAReleases ('.stage_' + (New-NIVRAGuidText))
    $target = Join-Path $script:NIVRAReleases $version
    try {
        Log-NIVRA ('Descargando nuevo release ' + $version)
        Save-NIVRADownload ($script:NIVRABase + '/' + [string]$Manifest.file) $archivePath
        if ((Get-Item -LiteralPath $archivePath).Length -ne [int64]$Manifest.size) {
            throw 'El tamanio descargado no coincide con el manifest.'
        }
        if ((Get-NIVRAHash $archivePath) -ne [string]$Manifest.sha256) {
            throw 'Fallo de integridad SHA256 del release.'
        }
        if (Test-Path -LiteralPath $target) {
            if (Test-NIVRARelease $version) { return }
            $aside = Join-Path $script:NIVRAReleases ('.corrupt_' + $version + '_' + (New-NIVRAGuidText))
            Move-Item -LiteralPath $target -Destination $aside
            Log-NIVRA ('Release incompleto apartado sin borrar: ' + $aside)
        }
        [void][System.IO.Directory]::CreateDirectory($stage)
        $count = Get-NIVRAExtractedEntries $archivePath $stage
        Test-NIVRAScriptParsing $stage
        $digests = New-Object System.Collections.Specialized.OrderedDictionary
        foreach ($name in $script:NIVRARequiredScripts) {
            $digests[$name] = Get-NIVRAHash (Join-Path $stage $name)
        }
        Save-NIVRAText (Join-Path $stage '.checksums.json') (ConvertTo-Json -InputObject $digests -Depth 3)
        Save-NIVRAText (Join-Path $stage '.complete') (([string]$Manifest.sha256).ToLowerInvariant())
        [System.IO.Directory]::Move($stage, $target)
        if (-not (Test-NIVRARelease $version)) { throw 'No se pudo validar el release despues de instalar.' }
        Log-NIVRA ('Release ' + $version + ' verificado e instalado (' + $count + ' archivos).')
    }
    finally {
        Remove-NIVRAPath $archivePath
        Remove-NIVRAPath $stage
    }
}

# ---------------------------------------------------------------------------
# Activation record and the bootstrap itself
# ---------------------------------------------------------------------------

function Get-NIVRAActiveVersion {
    try {
        if ([System.IO.File]::Exists($script:NIVRACurrent)) {
            $version = ''
            try {
                $version = [string](Read-NIVRAJson $script:NIVRACurrent).version
            }
            catch {
                Log-NIVRA ('Estado actual no valido: ' + $_.Exception.Message)
            }
            if ($version -and (Test-NIVRARelease $version)) { return $version }
        }
        $folders = @()
        try {
            $folders = @(Get-ChildItem -LiteralPath $script:NIVRAReleases -Directory -Force)
        }
        catch {
            $folders = @()
        }
        $best = ''
        foreach ($folder in $folders) {
            if (-not (Test-NIVRARelease $folder.Name)) { continue }
            if (-not $best -or (Compare-NIVRAVersion $folder.Name $best) -gt 0) { $best = $folder.Name }
        }
        return $best
    }
    catch {
        return ''
    }
}

function Get-NIVRAUtcStamp {
    return [DateTime]::UtcNow.ToString('o', [System.Globalization.CultureInfo]::InvariantCulture)
}

function Set-NIVRAActiveVersion {
    param([string]$Version)
    if (-not (Test-NIVRARelease $Version)) { throw ('Release local no valido: ' + $Version) }
    $record = New-Object System.Collections.Specialized.OrderedDictionary
    $record['version'] = $Version
    $record['activatedUtc'] = Get-NIVRAUtcStamp
    Save-NIVRAText $script:NIVRACurrent (ConvertTo-Json -InputObject $record -Depth 3)
}

function Update-NIVRABootstrap {
    param($Manifest)
    $expected = [string]$Manifest.bootstrapSha256
    if ([System.IO.File]::Exists($script:NIVRABootstrap) -and (Get-NIVRAHash $script:NIVRABootstrap) -eq $expected) {
        return
    }
    $download = Join-Path $script:NIVRATemp ('bootstrap_' + (New-NIVRAGuidText) + '.ps1')
    try {
        Save-NIVRADownload ($script:NIVRABase + '/updater/AutoUpdater-NIVRA.ps1') $download
        if ((Get-NIVRAHash $download) -ne $expected) { throw 'Hash invalido para el iniciador.' }
        Test-NIVRAScriptParsing $script:NIVRATemp
        if ([System.IO.File]::Exists($script:NIVRABootstrap)) {
            [System.IO.File]::Copy($script:NIVRABootstrap, $script:NIVRABootstrap + '.bak', $true)
        }
        Move-NIVRAFileOver $download $script:NIVRABootstrap
        Log-NIVRA 'Iniciador actualizado para el proximo arranque.'
    }
    catch {
        Log-NIVRA ('Advertencia: no se actualizo el iniciador: ' + $_.Exception.Message)
    }
    finally {
        Remove-NIVRAPath $download
    }
}

# ---------------------------------------------------------------------------
# Launcher files and shortcuts
# ---------------------------------------------------------------------------

function Get-NIVRACmdText {
    return "@echo off`r`n" +
        "cd /d `"%~dp0`"`r`n" +
        "powershell.exe -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File `"%~dp0AutoUpdater-NIVRA.ps1`"`r`n"
}

function Get-NIVRAVbsText {
    $lines = @(
        'Set shell = CreateObject("WScript.Shell")',
        'root = shell.ExpandEnvironmentStrings("%LOCALAPPDATA%") & "\NIVRA\MinecraftUpdater"',
        'q = Chr(34)',
        'ps = shell.ExpandEnvironmentStrings("%SystemRoot%") & "\System32\WindowsPowerShell\v1.0\powershell.exe"',
        'shell.Run q & ps & q & " -NoLogo -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File " & q & root & "\AutoUpdater-NIVRA.ps1" & q, 0, False'
    )
    return $lines -join "`n"
}

function Initialize-NIVRAStarter {
    Save-NIVRAText (Join-Path $script:NIVRAHome 'NIVRA-Minecraft.cmd') (Get-NIVRACmdText)
    Save-NIVRAText (Join-Path $script:NIVRAHome 'NIVRA-Minecraft.vbs') (Get-NIVRAVbsText)
}

function Get-NIVRAShortcutPaths {
    $paths = @()
    $desktop = Get-NIVRADesktopFolder
    if ($desktop) { $paths += Join-Path $desktop 'NIVRA Minecraft.lnk' }
    $startMenu = Get-NIVRAStartMenuFolder
    if ($startMenu) { $paths += Join-Path $startMenu 'NIVRA Minecraft.lnk' }
    return $paths
}

function Test-NIVRAShortcutExists {
    foreach ($path in Get-NIVRAShortcutPaths) {
        if ([System.IO.File]::Exists($path)) { return $true }
    }
    # With a shortcut found the refresh itself logs the missing folder.
    if (-not (Get-NIVRAStartMenuFolder)) { Log-NIVRA ('No se pudo actualizar acceso directo: ' + $script:NIVRANoStartMenu) }
    return $false
}

function New-NIVRAShortcut {
    param([switch]$OnlyExisting)
    try {
        $desktop = Get-NIVRADesktopFolder
        if (-not $desktop) { throw 'No se encontro el Escritorio.' }
        $wscript = Get-NIVRAWindowsFile 'WINDIR' @('System32', 'wscript.exe')
        if (-not $wscript -or -not [System.IO.File]::Exists($wscript)) { throw 'No se encontro wscript.exe.' }
        $icon = Join-Path $script:NIVRAHome 'NIVRA-Minecraft.ico'
        if ([System.IO.File]::Exists($icon)) {
            $iconLocation = $icon + ',0'
        }
        else {
            $iconLocation = (Get-NIVRAWindowsFile 'SystemRoot' @('System32', 'shell32.dll')) + ',14'
        }
        $startMenu = Get-NIVRAStartMenuFolder
        $targets = @(Join-Path $desktop 'NIVRA Minecraft.lnk')
        if ($startMenu) { $targets += Join-Path $startMenu 'NIVRA Minecraft.lnk' }
        foreach ($target in $targets) {
            if ($OnlyExisting -and -not [System.IO.File]::Exists($target)) { continue }
            Save-NIVRAShellLink -Path $target -TargetPath $wscript `
                -Arguments ('"' + (Join-Path $script:NIVRAHome 'NIVRA-Minecraft.vbs') + '"') `
                -WorkingDirectory $script:NIVRAHome -Description 'NIVRA Minecraft - Actualizacion automatica y juego' `
                -IconLocation $iconLocation
        }
        # The Start-menu link comes second: the desktop one is saved already.
        if (-not $startMenu) { throw $script:NIVRANoStartMenu }
        Log-NIVRA 'Acceso directo sin consola preparado.'
    }
    catch {
        Log-NIVRA ('No se pudo actualizar acceso directo: ' + $_.Exception.Message)
        if (-not $OnlyExisting) {
            Show-NIVRAMessage ('Instalacion correcta. No se pudo crear el acceso directo; podes abrir ' +
                (Join-Path $script:NIVRAHome 'NIVRA-Minecraft.cmd')) $script:NIVRACaption
        }
    }
}

# ---------------------------------------------------------------------------
# Run cycle
# ---------------------------------------------------------------------------

function Get-NIVRAMutexName {
    return 'Local\NIVRA_Minecraft_Updater_' + (Get-NIVRAUserId).Replace('-', '_')
}

# Takes the mutex without waiting; one abandoned by a run that died is taken too.
function Enter-NIVRAMutex {
    param([System.Threading.Mutex]$Mutex)
    try {
        return $Mutex.WaitOne(0)
    }
    catch {
        $exception = $_.Exception
        while ($exception) {
            if ($exception -is [System.Threading.AbandonedMutexException]) { return $true }
            $exception = $exception.InnerException
        }
        throw
    }
}

function Invoke-NIVRARelease {
    param([string]$Version, [switch]$NoWait)
    $folder = Join-Path $script:NIVRAReleases $Version
    $process = $null
    try {
        $process = Start-NIVRAScriptProcess (Join-Path $folder 'NIVRA-Updater.ps1') $folder
    }
    catch {
        $process = $null
    }
    if (-not $process) { throw 'Windows no pudo iniciar el release de NIVRA Minecraft.' }
    try {
        if ($NoWait) { return 0 }
        $process.WaitForExit()
        return $process.ExitCode
    }
    finally {
        $process.Dispose()
    }
}

function Invoke-NIVRABootstrap {
    param([switch]$Install, [switch]$CheckOnly)
    $mutex = $null
    $owned = $false
    $exitCode = 0
    try {
        $mutex = New-Object System.Threading.Mutex($false, (Get-NIVRAMutexName))
        $owned = Enter-NIVRAMutex $mutex
        if (-not $owned) {
            Show-NIVRAMessage 'NIVRA Minecraft ya esta abierto o comprobando una actualizacion.'
            return 0
        }

        $active = Get-NIVRAActiveVersion
        $oldActive = $active
        $manifest = $null
        try {
            $manifest = Get-NIVRARemoteManifest
            if (-not $CheckOnly) { Save-NIVRAPublished $manifest }
            $remote = [string]$manifest.version
            $wanted = (-not $active) -or (Compare-NIVRAVersion $remote $active) -gt 0
            if ($active -and $wanted -and [System.IO.File]::Exists($script:NIVRABlocked)) {
                try {
                    $blocked = Read-NIVRAJson $script:NIVRABlocked
                    if ([string]$blocked.version -eq $remote -and [string]$blocked.sha256 -eq [string]$manifest.sha256) {
                        $wanted = $false
                        Log-NIVRA ('Release ' + $remote + ' previamente bloqueado por fallo de inicio. No se reintenta hasta publicar una nueva version.')
                    }
                }
                catch {
                    # An unreadable block record blocks nothing.
                }
            }
            if ($wanted) {
                $shown = $active
                if (-not $shown) { $shown = 'ninguna' }
                Log-NIVRA ('Version local: ' + $shown + '; remota: ' + $remote)
                if (-not $CheckOnly) {
                    Install-NIVRARelease $manifest
                    Set-NIVRAActiveVersion $remote
                    $active = $remote
                }
            }
            if (-not $CheckOnly -and $active -and (Compare-NIVRAVersion $remote $active) -ge 0) {
                Update-NIVRABootstrap $manifest
            }
        }
        catch {
            Log-NIVRA ('Error consultando o instalando actualizacion: ' + $_.Exception.ToString())
            if (-not $active) {
                throw ('No hay una version instalada y fallo la descarga inicial. ' + $_.Exception.Message)
            }
            if ($Install) {
                Show-NIVRAMessage ('No se pudo actualizar. Se conserva la version ' + $active + '.' + "`n" + $_.Exception.Message)
            }
        }

        if ($CheckOnly) {
            if (-not $manifest) { throw 'No se pudo consultar el manifest remoto.' }
            Write-Host ('[OK] Publicacion remota ' + [string]$manifest.version + ' | Release: ' + [string]$manifest.file) -ForegroundColor Green
            Write-Host ('[OK] SHA256 publicado: ' + [string]$manifest.sha256)
            return 0
        }

        if ($Install) {
            if (-not [System.IO.File]::Exists($script:NIVRABootstrap)) {
                $self = $script:NIVRASelfPath
                if (-not $manifest -or -not $self -or -not [System.IO.File]::Exists($self) -or
                    (Get-NIVRAHash $self) -ne [string]$manifest.bootstrapSha256) {
                    throw 'No se pudo instalar de forma segura el iniciador. Comprueba tu conexion y reintenta.'
                }
                [System.IO.File]::Copy($self, $script:NIVRABootstrap)
            }
            Initialize-NIVRAStarter
            New-NIVRAShortcut
            Show-NIVRAMessage ('NIVRA Minecraft ' + $active + ' instalado.' + "`n" + 'Se creo un acceso directo en el Escritorio. Se comprobaran actualizaciones al abrirlo.')
            [void](Invoke-NIVRARelease $active -NoWait)
            return 0
        }

        if (Test-NIVRAShortcutExists) {
            Initialize-NIVRAStarter
            New-NIVRAShortcut -OnlyExisting
        }

        $code = Invoke-NIVRARelease $active
        if ($code -ne 0) {
            Log-NIVRA ('Error al ejecutar release ' + $active + ': exit ' + $code)
            if ($oldActive -and $oldActive -ne $active -and (Test-NIVRARelease $oldActive)) {
                $block = New-Object System.Collections.Specialized.OrderedDictionary
                $block['version'] = $active
                $block['sha256'] = [string]$manifest.sha256
                $block['blockedUtc'] = Get-NIVRAUtcStamp
                Save-NIVRAText $script:NIVRABlocked (ConvertTo-Json -InputObject $block -Depth 3)
                Set-NIVRAActiveVersion $oldActive
                Show-NIVRAMessage ('La version ' + $active + ' fallo al iniciar. Se restauro ' + $oldActive + ' para el proximo intento.')
            }
            else {
                Show-NIVRAMessage ('El Updater termino con un error. Revisa: ' + $script:NIVRALog)
            }
        }
    }
    catch {
        Log-NIVRA ('ERROR: ' + $_.Exception.ToString())
        Show-NIVRAMessage ('No se pudo iniciar NIVRA Minecraft.' + "`n" + $_.Exception.Message + "`n" + 'Registro: ' + $script:NIVRALog)
        $exitCode = 1
    }
    finally {
        if ($mutex) {
            if ($owned) {
                try { $mutex.ReleaseMutex() } catch { }
            }
            $mutex.Dispose()
        }
    }
    return $exitCode
}

# Dot-sourcing only defines the functions above; running the script starts.
if ($MyInvocation.InvocationName -ne '.') {
    $base = ConvertTo-NIVRABaseAddress $Repository
    Initialize-NIVRAPaths $base
    [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
    Add-Type -AssemblyName System.IO.Compression
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    foreach ($folder in @($script:NIVRAHome, $script:NIVRAReleases, $script:NIVRATemp)) {
        [void][System.IO.Directory]::CreateDirectory($folder)
    }
    exit (Invoke-NIVRABootstrap -Install:$Install -CheckOnly:$CheckOnly)
}
