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
# version.json and its signature are a few hundred bytes; a site that sends
# more is not ours to read. The two are asked for at once: each must begin
# to answer within the first limit, both must be whole within the second,
# so that a silent site holds the player a few seconds at most.
$script:NIVRAMaxManifestBytes = 65536
$script:NIVRAManifestFirstByteMs = 5000
$script:NIVRAManifestWholeMs = 10000
# A download of a release or of the bootstrap goes on while bytes arrive.
$script:NIVRAStallMs = 30000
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
    return [System.IO.Path]::Combine($appData, 'Microsoft', 'Windows', 'Start Menu', 'Programs')
}

function Get-NIVRAWindowsFile {
    param([string]$Variable, [string[]]$Segments)
    $path = [Environment]::GetEnvironmentVariable($Variable)
    if (-not $path) { return '' }
    foreach ($segment in $Segments) { $path = [System.IO.Path]::Combine($path, $segment) }
    return $path
}

# The release runs in Windows PowerShell next to the running one; elsewhere in
# the running PowerShell, without the two switches that only Windows has.
function Start-NIVRAScriptProcess {
    param([string]$ScriptPath, [string]$WorkingDirectory)
    $info = [System.Diagnostics.ProcessStartInfo]::new()
    if (Test-NIVRAWindowsHost) {
        $info.FileName = [System.IO.Path]::Combine($PSHOME, 'powershell.exe')
        $switches = '-NoLogo -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File '
    }
    else {
        # PowerShell installed as a .NET tool runs inside the dotnet host.
        $info.FileName = [System.Diagnostics.Process]::GetCurrentProcess().MainModule.FileName
        $switches = '-NoLogo -NoProfile -ExecutionPolicy Bypass -File '
        if ([System.IO.Path]::GetFileNameWithoutExtension($info.FileName) -eq 'dotnet') {
            $switches = '"' + ([System.IO.Path]::Combine($PSHOME, 'pwsh.dll')) + '" ' + $switches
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
    $script:NIVRAHome = [System.IO.Path]::Combine($localAppData, 'NIVRA', 'MinecraftUpdater')
    $script:NIVRAReleases = [System.IO.Path]::Combine($script:NIVRAHome, 'Releases')
    $script:NIVRATemp = [System.IO.Path]::Combine($script:NIVRAHome, 'Temporal')
    $script:NIVRALog = [System.IO.Path]::Combine($script:NIVRAHome, 'AutoUpdater.log')
    $script:NIVRACurrent = [System.IO.Path]::Combine($script:NIVRAHome, 'current.json')
    $script:NIVRABlocked = [System.IO.Path]::Combine($script:NIVRAHome, 'blocked.json')
    $script:NIVRABootstrap = [System.IO.Path]::Combine($script:NIVRAHome, 'AutoUpdater-NIVRA.ps1')
    $script:NIVRAPublished = [System.IO.Path]::Combine($script:NIVRAHome, 'published.json')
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
        $stamp = [DateTime]::Now.ToString('yyyy-MM-dd HH:mm:ss', [System.Globalization.CultureInfo]::InvariantCulture)
        $line = '[' + $stamp + '] ' + $Message + "`r`n"
        [System.IO.File]::AppendAllText($script:NIVRALog, $line, ([System.Text.UTF8Encoding]::new($false)))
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
        [System.IO.File]::WriteAllText($temporary, $Value, ([System.Text.UTF8Encoding]::new($false)))
        Move-NIVRAFileOver $temporary $Path
    }
    finally {
        if ([System.IO.File]::Exists($temporary)) {
            try { [System.IO.File]::Delete($temporary) } catch { }
        }
    }
}

# A JSON reader of our own. The platform's loads a module and a serializer
# at its first call, which costs an idle start more than all its checks, and
# its two versions disagree on texts that look like dates. Objects become
# PSCustomObjects, whose members are matched without letter case as before;
# numbers become Int32, Int64 or Double; a text that is not JSON, or an
# object with the same member twice, throws.
$script:NIVRAJsonBroken = 'El texto no es JSON valido.'
$script:NIVRAJsonToken = $null
$script:NIVRAJsonEscapes = @{ '"' = '"'; '\' = '\'; '/' = '/'; 'b' = [string][char]8; 'f' = [string][char]12; 'n' = [string][char]10; 'r' = [string][char]13; 't' = [string][char]9 }

function ConvertFrom-NIVRAJsonString {
    param([string]$Raw)
    if ($Raw.IndexOf([char]92) -lt 0) { return $Raw }
    $text = [System.Text.StringBuilder]::new()
    $i = 0
    while ($i -lt $Raw.Length) {
        $c = $Raw[$i]
        if ($c -ne [char]92) {
            [void]$text.Append($c)
            $i++
        }
        elseif ($Raw[$i + 1] -ceq 'u') {
            [void]$text.Append([char][System.Convert]::ToInt32($Raw.Substring($i + 2, 4), 16))
            $i += 6
        }
        else {
            [void]$text.Append($script:NIVRAJsonEscapes[[string]$Raw[$i + 1]])
            $i += 2
        }
    }
    return $text.ToString()
}

function ConvertFrom-NIVRAJsonNumber {
    param([string]$Raw)
    $invariant = [System.Globalization.CultureInfo]::InvariantCulture
    if ($Raw -match '^-?[0-9]+\z') {
        $int = 0
        if ([int]::TryParse($Raw, [System.Globalization.NumberStyles]::AllowLeadingSign, $invariant, [ref]$int)) { return $int }
        $long = [int64]0
        if ([int64]::TryParse($Raw, [System.Globalization.NumberStyles]::AllowLeadingSign, $invariant, [ref]$long)) { return $long }
    }
    return [double]::Parse($Raw, [System.Globalization.NumberStyles]::Float, $invariant)
}

function Read-NIVRAJsonValue {
    param($State, [int]$Depth)
    if ($Depth -gt 64 -or $State.Index -ge $State.Kinds.Count) { throw $script:NIVRAJsonBroken }
    $i = $State.Index
    $kind = $State.Kinds[$i]
    $State.Index = $i + 1
    if ($kind -eq 'v') { return $State.Values[$i] }
    if ($kind -eq '[') {
        $items = [System.Collections.Generic.List[object]]::new()
        if ($State.Index -lt $State.Kinds.Count -and $State.Kinds[$State.Index] -eq ']') {
            $State.Index++
            return , $items.ToArray()
        }
        while ($true) {
            $items.Add((Read-NIVRAJsonValue $State ($Depth + 1)))
            if ($State.Index -ge $State.Kinds.Count) { throw $script:NIVRAJsonBroken }
            $next = $State.Kinds[$State.Index]
            $State.Index++
            if ($next -eq ']') { return , $items.ToArray() }
            if ($next -ne ',') { throw $script:NIVRAJsonBroken }
        }
    }
    if ($kind -eq '{') {
        $object = [pscustomobject]@{}
        if ($State.Index -lt $State.Kinds.Count -and $State.Kinds[$State.Index] -eq '}') {
            $State.Index++
            return $object
        }
        while ($true) {
            $at = $State.Index
            if ($at + 1 -ge $State.Kinds.Count -or $State.Kinds[$at] -ne 's' -or $State.Kinds[$at + 1] -ne ':') { throw $script:NIVRAJsonBroken }
            $name = [string]$State.Values[$at]
            $State.Index = $at + 2
            $value = Read-NIVRAJsonValue $State ($Depth + 1)
            if ($null -ne $object.PSObject.Properties[$name]) { throw ('El JSON repite el miembro ' + $name + '.') }
            $object.PSObject.Properties.Add([System.Management.Automation.PSNoteProperty]::new($name, $value))
            if ($State.Index -ge $State.Kinds.Count) { throw $script:NIVRAJsonBroken }
            $next = $State.Kinds[$State.Index]
            $State.Index++
            if ($next -eq '}') { return $object }
            if ($next -ne ',') { throw $script:NIVRAJsonBroken }
        }
    }
    if ($kind -eq 's') { return $State.Values[$i] }
    throw $script:NIVRAJsonBroken
}

function ConvertFrom-NIVRAJson {
    param([string]$Text)
    if ($null -eq $script:NIVRAJsonToken) {
        $script:NIVRAJsonToken = [regex]::new('\G[\t\n\r ]*(?:([{}\[\]:,])|"((?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*)"|(-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)|(true|false|null))')
    }
    $state = [pscustomobject]@{ Kinds = [System.Collections.Generic.List[string]]::new(); Values = [System.Collections.Generic.List[object]]::new(); Index = 0 }
    $end = 0
    foreach ($token in $script:NIVRAJsonToken.Matches($Text)) {
        $end = $token.Index + $token.Length
        $groups = $token.Groups
        if ($groups[1].Success) {
            $state.Kinds.Add($groups[1].Value)
            $state.Values.Add($null)
        }
        elseif ($groups[2].Success) {
            $state.Kinds.Add('s')
            $state.Values.Add((ConvertFrom-NIVRAJsonString $groups[2].Value))
        }
        elseif ($groups[3].Success) {
            $state.Kinds.Add('v')
            $state.Values.Add((ConvertFrom-NIVRAJsonNumber $groups[3].Value))
        }
        else {
            $state.Kinds.Add('v')
            $literal = $groups[4].Value
            if ($literal -ceq 'true') { $state.Values.Add($true) } elseif ($literal -ceq 'false') { $state.Values.Add($false) } else { $state.Values.Add($null) }
        }
    }
    if ($Text.Substring($end).Trim([char[]]@(' ', [char]9, [char]10, [char]13)).Length -ne 0) { throw $script:NIVRAJsonBroken }
    $value = Read-NIVRAJsonValue $state 0
    if ($state.Index -ne $state.Kinds.Count) { throw $script:NIVRAJsonBroken }
    return , $value
}

function Read-NIVRAJson {
    param([string]$Path)
    return (ConvertFrom-NIVRAJson ([System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8).TrimStart([char]0xFEFF)))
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

# Every request of the bootstrap: no redirect is followed, since the site's
# own address is the only place anything is read from.
function New-NIVRARequest {
    param([string]$Address)
    $request = [System.Net.HttpWebRequest][System.Net.WebRequest]::Create($Address)
    $request.AllowAutoRedirect = $false
    $request.Headers.Add('Cache-Control', 'no-cache')
    $request.Headers.Add('Pragma', 'no-cache')
    return $request
}

# A request on its way: Name is what the messages call it.
function Start-NIVRARequest {
    param([string]$Address, [string]$Name)
    $started = [pscustomobject]@{ Address = $Address; Name = $Name; Request = $null; Pending = $null; Response = $null; Failure = $null }
    try {
        $started.Request = New-NIVRARequest $Address
        $started.Pending = $started.Request.GetResponseAsync()
    }
    catch {
        $started.Failure = $_.Exception
    }
    return $started
}

function Stop-NIVRARequest {
    param($Started)
    if ($null -eq $Started) { return }
    if ($Started.Response) {
        try { $Started.Response.Close() } catch { }
        $Started.Response = $null
    }
    if ($Started.Request) {
        try { $Started.Request.Abort() } catch { }
        $Started.Request = $null
    }
}

function Get-NIVRAMilliseconds {
    param([DateTime]$Deadline)
    $left = ($Deadline - [DateTime]::UtcNow).TotalMilliseconds
    if ($left -lt 0) { return 0 }
    return [int][Math]::Min([double][int]::MaxValue, [Math]::Ceiling($left))
}

# The innermost message of a failure, as the platform words it.
function Get-NIVRACauseText {
    param($Exception)
    $cause = $Exception
    while ($cause.InnerException) { $cause = $cause.InnerException }
    return $cause.Message
}

# Waits for the answer's status line and headers until Deadline; a status
# other than 200, a redirect among them, is refused by name.
function Receive-NIVRAHeaders {
    param($Started, [DateTime]$Deadline, [string]$Late)
    if ($Started.Failure) { throw $Started.Failure }
    $pending = $Started.Pending
    if ([System.Threading.Tasks.Task]::WaitAny([System.Threading.Tasks.Task[]]@($pending), (Get-NIVRAMilliseconds $Deadline)) -lt 0) {
        Stop-NIVRARequest $Started
        throw $Late
    }
    $response = $null
    if ($pending.IsFaulted) {
        $failure = $pending.Exception
        while ($null -ne $failure -and $failure -isnot [System.Net.WebException]) { $failure = $failure.InnerException }
        if ($null -eq $failure -or $failure.Response -isnot [System.Net.HttpWebResponse]) {
            throw ('No se pudo descargar ' + $Started.Name + ': ' + (Get-NIVRACauseText $pending.Exception))
        }
        $response = $failure.Response
    }
    elseif ($pending.IsCanceled) {
        throw ('No se pudo descargar ' + $Started.Name + ': la solicitud se cancelo.')
    }
    else {
        $response = [System.Net.HttpWebResponse]$pending.Result
    }
    $Started.Response = $response
    $status = [int]$response.StatusCode
    if ($status -ge 300 -and $status -lt 400) {
        throw ('El sitio de actualizaciones redirigio ' + $Started.Address + ' a ' + [string]$response.Headers['Location'] + '; NIVRA no sigue redirecciones.')
    }
    if ($status -ne 200) {
        throw ('El sitio de actualizaciones respondio ' + $status + ' a ' + $Started.Name + '.')
    }
}

# Copies the answer's body into Sink, at most Limit bytes: one byte more is
# refused before it is kept, and so is a declared length over the limit.
# Each read must bring bytes within StallMs and the whole body must be in
# before Deadline.
function Receive-NIVRABody {
    param($Started, $Sink, [int64]$Limit, [string]$TooLarge, [DateTime]$Deadline, [string]$Late, [int]$StallMs, [string]$Stalled)
    $response = $Started.Response
    if ($response.ContentLength -gt $Limit) { throw $TooLarge }
    $stream = $response.GetResponseStream()
    try {
        $buffer = [byte[]]::new(65536)
        [int64]$total = 0
        $bounded = $Deadline -ne [DateTime]::MaxValue
        while ($true) {
            $wanted = [int][Math]::Min([int64]$buffer.Length, $Limit + 1 - $total)
            $reading = $stream.ReadAsync($buffer, 0, $wanted)
            # A read that is done at once, as most are while bytes flow,
            # costs no wait and no reckoning of the time left.
            if (-not $reading.IsCompleted) {
                $wait = $StallMs
                $message = $Stalled
                if ($bounded) {
                    $left = Get-NIVRAMilliseconds $Deadline
                    if ($left -le $wait) {
                        $wait = $left
                        $message = $Late
                    }
                }
                # A read that fails while waited for is told below.
                $done = $true
                try { $done = $reading.Wait($wait) } catch { }
                if (-not $done) {
                    Stop-NIVRARequest $Started
                    throw $message
                }
            }
            if ($reading.IsFaulted -or $reading.IsCanceled) {
                throw ('No se pudo descargar ' + $Started.Name + ': ' + (Get-NIVRACauseText $reading.Exception))
            }
            $read = $reading.Result
            if ($read -le 0) { break }
            $total += $read
            if ($total -gt $Limit) { throw $TooLarge }
            $Sink.Write($buffer, 0, $read)
        }
    }
    finally {
        $stream.Dispose()
    }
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

# Both requests at once, the signature as fresh as the file it signs: the
# check costs no round trip of its own. The caller does other work while
# they travel and hands them to Get-NIVRARemoteManifest.
function Start-NIVRARemoteManifest {
    $query = '?nocache=' + [DateTime]::UtcNow.Ticks
    $pending = [pscustomobject]@{ Started = [DateTime]::UtcNow; Manifest = $null; Signature = $null }
    $pending.Manifest = Start-NIVRARequest ($script:NIVRABase + '/updater/version.json' + $query) 'updater/version.json'
    if (Test-NIVRASigningEnabled) {
        $pending.Signature = Start-NIVRARequest ($script:NIVRABase + '/updater/version.json.sig' + $query) 'updater/version.json.sig'
    }
    return $pending
}

function Stop-NIVRARemoteManifest {
    param($Pending)
    if ($null -eq $Pending) { return }
    Stop-NIVRARequest $Pending.Manifest
    Stop-NIVRARequest $Pending.Signature
}

# One of the two small files whole, as bytes.
function Receive-NIVRASmallFile {
    param($Started, [DateTime]$FirstByte, [DateTime]$Whole)
    $name = $Started.Name
    $late = 'El sitio de actualizaciones no respondio en ' + ($script:NIVRAManifestFirstByteMs / 1000) + ' s (' + $name + ').'
    Receive-NIVRAHeaders $Started $FirstByte $late
    $sink = [System.IO.MemoryStream]::new()
    try {
        Receive-NIVRABody $Started $sink $script:NIVRAMaxManifestBytes ($name + ' excede el limite de ' + ($script:NIVRAMaxManifestBytes / 1024) + ' KiB.') `
            $Whole ('El sitio de actualizaciones no envio ' + $name + ' completo en ' + ($script:NIVRAManifestWholeMs / 1000) + ' s.') `
            $script:NIVRAManifestWholeMs ''
        return , $sink.ToArray()
    }
    finally {
        $sink.Dispose()
        Stop-NIVRARequest $Started
    }
}

function Get-NIVRARemoteManifest {
    param($Pending = (Start-NIVRARemoteManifest))
    $signed = Test-NIVRASigningEnabled
    $imported = $null
    $last = $null
    try {
        $firstByte = $Pending.Started.AddMilliseconds($script:NIVRAManifestFirstByteMs)
        $whole = $Pending.Started.AddMilliseconds($script:NIVRAManifestWholeMs)
        if ($signed) {
            # While they travel, the keys and the replay record get ready, so
            # that what is left after the last byte is the check itself.
            $imported = Import-NIVRAKeys $script:NIVRATrustedKeys
            $last = Get-NIVRALastPublished
        }
        $bytes = Receive-NIVRASmallFile $Pending.Manifest $firstByte $whole
        if ($signed) {
            try {
                $signature = [System.Text.Encoding]::UTF8.GetString((Receive-NIVRASmallFile $Pending.Signature $firstByte $whole))
            }
            catch {
                throw ('La publicacion no esta firmada o su firma no se pudo descargar (updater/version.json.sig): ' + $_.Exception.Message)
            }
            # Before any field is read: the exact bytes, signed by a trusted key.
            if (-not (Test-NIVRAImportedSignature $bytes $signature $imported)) {
                throw 'La firma de updater/version.json no es valida para ninguna clave de confianza de NIVRA.'
            }
        }
        $text = [System.Text.Encoding]::UTF8.GetString($bytes).TrimStart([char]0xFEFF)
    }
    finally {
        Stop-NIVRARemoteManifest $Pending
        if ($imported) {
            foreach ($rsa in $imported) { $rsa.Dispose() }
        }
    }
    $manifest = ConvertFrom-NIVRAJson $text
    Assert-NIVRARemoteManifest $manifest
    if ($signed) { Assert-NIVRAPublished $manifest $last }
    return $manifest
}

# Downloads Address to Path, at most Limit bytes; Name is what the messages
# call it. It stops when no byte came for the stall limit.
function Save-NIVRADownload {
    param([string]$Address, [string]$Path, [int64]$Limit, [string]$Name)
    $started = Start-NIVRARequest $Address $Name
    try {
        $never = [DateTime]::MaxValue
        $stalled = 'La descarga de ' + $Name + ' no recibio datos en ' + ($script:NIVRAStallMs / 1000) + ' s.'
        Receive-NIVRAHeaders $started ([DateTime]::UtcNow.AddMilliseconds($script:NIVRAStallMs)) $stalled
        $sink = [System.IO.FileStream]::new($Path, [System.IO.FileMode]::CreateNew, [System.IO.FileAccess]::Write)
        try {
            Receive-NIVRABody $started $sink $Limit ('La descarga de ' + $Name + ' excede su tamano publicado (' + $Limit + ' bytes).') `
                $never $stalled $script:NIVRAStallMs $stalled
        }
        finally {
            $sink.Dispose()
        }
    }
    finally {
        Stop-NIVRARequest $started
    }
}

# ---------------------------------------------------------------------------
# Release folders
# ---------------------------------------------------------------------------

function Test-NIVRARelease {
    param([string]$Version)
    try {
        if (-not (Test-NIVRAVersionText $Version)) { return $false }
        $folder = [System.IO.Path]::Combine($script:NIVRAReleases, $Version)
        if (-not [System.IO.File]::Exists([System.IO.Path]::Combine($folder, '.complete'))) { return $false }
        foreach ($name in $script:NIVRARequiredScripts) {
            if (-not [System.IO.File]::Exists([System.IO.Path]::Combine($folder, $name))) { return $false }
        }
        $listPath = [System.IO.Path]::Combine($folder, '.checksums.json')
        if (-not [System.IO.File]::Exists($listPath)) { return $false }
        $list = Read-NIVRAJson $listPath
        foreach ($name in $script:NIVRARequiredScripts) {
            # Property names of a parsed object match without letter case.
            $recorded = [string]$list.$name
            if (-not (Test-NIVRADigestText $recorded)) { return $false }
            if ((Get-NIVRAHash ([System.IO.Path]::Combine($folder, $name))) -ne $recorded) { return $false }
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
        $target = [System.IO.FileStream]::new($Path, [System.IO.FileMode]::CreateNew, [System.IO.FileAccess]::Write)
        try {
            $buffer = [byte[]]::new(81920)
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
            Copy-NIVRAEntry $entry ([System.IO.Path]::Combine($Destination, $name))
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
    $archivePath = [System.IO.Path]::Combine($script:NIVRATemp, ('release_' + (New-NIVRAGuidText) + '.zip'))
    $stage = [System.IO.Path]::Combine($script:NIVRAReleases, ('.stage_' + (New-NIVRAGuidText)))
    $target = [System.IO.Path]::Combine($script:NIVRAReleases, $version)
    try {
        Log-NIVRA ('Descargando nuevo release ' + $version)
        Save-NIVRADownload ($script:NIVRABase + '/' + [string]$Manifest.file) $archivePath ([int64]$Manifest.size) ([string]$Manifest.file)
        if ((Get-Item -LiteralPath $archivePath).Length -ne [int64]$Manifest.size) {
            throw 'El tamanio descargado no coincide con el manifest.'
        }
        if ((Get-NIVRAHash $archivePath) -ne [string]$Manifest.sha256) {
            throw 'Fallo de integridad SHA256 del release.'
        }
        if (Test-Path -LiteralPath $target) {
            if (Test-NIVRARelease $version) { return }
            $aside = [System.IO.Path]::Combine($script:NIVRAReleases, ('.corrupt_' + $version + '_' + (New-NIVRAGuidText)))
            Move-Item -LiteralPath $target -Destination $aside
            Log-NIVRA ('Release incompleto apartado sin borrar: ' + $aside)
        }
        # Loaded only when a release is taken: most starts extract nothing.
        Add-Type -AssemblyName System.IO.Compression
        Add-Type -AssemblyName System.IO.Compression.FileSystem
        [void][System.IO.Directory]::CreateDirectory($stage)
        $count = Get-NIVRAExtractedEntries $archivePath $stage
        Test-NIVRAScriptParsing $stage
        $digests = [System.Collections.Specialized.OrderedDictionary]::new()
        foreach ($name in $script:NIVRARequiredScripts) {
            $digests[$name] = Get-NIVRAHash ([System.IO.Path]::Combine($stage, $name))
        }
        Save-NIVRAText ([System.IO.Path]::Combine($stage, '.checksums.json')) (ConvertTo-Json -InputObject $digests -Depth 3)
        Save-NIVRAText ([System.IO.Path]::Combine($stage, '.complete')) (([string]$Manifest.sha256).ToLowerInvariant())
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
    $record = [System.Collections.Specialized.OrderedDictionary]::new()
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
    $download = [System.IO.Path]::Combine($script:NIVRATemp, ('bootstrap_' + (New-NIVRAGuidText) + '.ps1'))
    try {
        Save-NIVRADownload ($script:NIVRABase + '/updater/AutoUpdater-NIVRA.ps1') $download $script:NIVRAMaxEntryBytes 'updater/AutoUpdater-NIVRA.ps1'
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

# Rewrites a launcher file only when its bytes are not already these: the
# refresh runs at every start, and a file that is right stays untouched.
function Save-NIVRALauncherFile {
    param([string]$Path, [string]$Value)
    $wanted = [System.Text.UTF8Encoding]::new($false).GetBytes($Value)
    try {
        if ([System.IO.File]::Exists($Path)) {
            $present = [System.IO.File]::ReadAllBytes($Path)
            if ($present.Length -eq $wanted.Length -and [System.Convert]::ToBase64String($present) -ceq [System.Convert]::ToBase64String($wanted)) { return }
        }
    }
    catch {
        # One that cannot be read is written again.
    }
    Save-NIVRAText $Path $Value
}

function Initialize-NIVRAStarter {
    Save-NIVRALauncherFile ([System.IO.Path]::Combine($script:NIVRAHome, 'NIVRA-Minecraft.cmd')) (Get-NIVRACmdText)
    Save-NIVRALauncherFile ([System.IO.Path]::Combine($script:NIVRAHome, 'NIVRA-Minecraft.vbs')) (Get-NIVRAVbsText)
}

function Get-NIVRAShortcutPaths {
    $paths = @()
    $desktop = Get-NIVRADesktopFolder
    if ($desktop) { $paths += [System.IO.Path]::Combine($desktop, 'NIVRA Minecraft.lnk') }
    $startMenu = Get-NIVRAStartMenuFolder
    if ($startMenu) { $paths += [System.IO.Path]::Combine($startMenu, 'NIVRA Minecraft.lnk') }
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
        $icon = [System.IO.Path]::Combine($script:NIVRAHome, 'NIVRA-Minecraft.ico')
        if ([System.IO.File]::Exists($icon)) {
            $iconLocation = $icon + ',0'
        }
        else {
            $iconLocation = (Get-NIVRAWindowsFile 'SystemRoot' @('System32', 'shell32.dll')) + ',14'
        }
        $startMenu = Get-NIVRAStartMenuFolder
        $targets = @([System.IO.Path]::Combine($desktop, 'NIVRA Minecraft.lnk'))
        if ($startMenu) { $targets += [System.IO.Path]::Combine($startMenu, 'NIVRA Minecraft.lnk') }
        foreach ($target in $targets) {
            if ($OnlyExisting -and -not [System.IO.File]::Exists($target)) { continue }
            Save-NIVRAShellLink -Path $target -TargetPath $wscript `
                -Arguments ('"' + ([System.IO.Path]::Combine($script:NIVRAHome, 'NIVRA-Minecraft.vbs')) + '"') `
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
                ([System.IO.Path]::Combine($script:NIVRAHome, 'NIVRA-Minecraft.cmd'))) $script:NIVRACaption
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
    $folder = [System.IO.Path]::Combine($script:NIVRAReleases, $Version)
    $process = $null
    try {
        $process = Start-NIVRAScriptProcess ([System.IO.Path]::Combine($folder, 'NIVRA-Updater.ps1')) $folder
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
    $pending = $null
    try {
        $mutex = [System.Threading.Mutex]::new($false, (Get-NIVRAMutexName))
        $owned = Enter-NIVRAMutex $mutex
        if (-not $owned) {
            Show-NIVRAMessage 'NIVRA Minecraft ya esta abierto o comprobando una actualizacion.'
            return 0
        }

        # The site is asked first: the active release is checked while the
        # answer travels.
        $pending = Start-NIVRARemoteManifest
        $active = Get-NIVRAActiveVersion
        $oldActive = $active
        $manifest = $null
        try {
            $manifest = Get-NIVRARemoteManifest $pending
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
                $block = [System.Collections.Specialized.OrderedDictionary]::new()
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
        Stop-NIVRARemoteManifest $pending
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
    foreach ($folder in @($script:NIVRAHome, $script:NIVRAReleases, $script:NIVRATemp)) {
        [void][System.IO.Directory]::CreateDirectory($folder)
    }
    exit (Invoke-NIVRABootstrap -Install:$Install -CheckOnly:$CheckOnly)
}
