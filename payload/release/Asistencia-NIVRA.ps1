# NIVRA Minecraft: asistencia remota a pedido.
# Abre AnyDesk solo cuando el jugador lo pide y lo acepta en ese momento, y
# solo un ejecutable con firma Authenticode valida del fabricante, diga lo que
# diga su nombre. Sin AnyDesk verificado, y otra vez con su permiso, baja el
# cliente portable directo del fabricante, lo verifica igual y lo abre sin
# instalarlo. Nunca instala un servicio ni deja acceso desatendido.

# The vendor's own addresses. Tests point the download at a loopback server.
$script:NIVRAAnyDeskDownloadUrl = 'https://download.anydesk.com/AnyDesk.exe'
$script:NIVRAAnyDeskDownloadPage = 'https://anydesk.com/es/downloads/windows'
$script:NIVRAAnyDeskVendorDomain = 'anydesk.com'
$script:NIVRAAnyDeskMinBytes = 1000000
$script:NIVRAAnyDeskMaxBytes = 150000000
# The vendor's certificates name it as both organisation and common name.
$script:NIVRAAnyDeskSignerName = 'AnyDesk Software GmbH'
# The vendor's code-signing certificate whose key was stolen and which it
# revoked in 2024: a file signed with that key is no file of the vendor's,
# whether or not Windows checks revocation.
$script:NIVRAAnyDeskRevokedSerials = @('0DBF152DEAF0B981A8A938D53F769DB8')

# Off Windows only: the certificates the signature stand-in trusts as roots.
# Empty leaves osslsigncode on its own default, the system's bundle; Windows
# always decides with its own certificate stores and never reads this.
$script:NIVRAAuthenticodeRootsFile = ''

# ---------------------------------------------------------------------------
# What only Windows has, each behind one function that a test can replace
# ---------------------------------------------------------------------------

# The file's Authenticode signature as Windows PowerShell reports it: Status
# (Valid, NotSigned, HashMismatch, UnknownError...) and SignerCertificate
# (with Subject, or null). Elsewhere osslsigncode checks the signature for
# real and its findings come back in that same shape.
function Get-NIVRAAuthenticodeSignature {
    param([string]$Path)
    if (Test-NIVRAWindowsHost) { return (Get-AuthenticodeSignature -LiteralPath $Path) }
    $arguments = @('verify', '-in', $Path)
    if ($script:NIVRAAuthenticodeRootsFile) { $arguments += @('-CAfile', $script:NIVRAAuthenticodeRootsFile) }
    if (-not (Get-Command -Name 'osslsigncode' -CommandType Application -ErrorAction SilentlyContinue)) {
        return (New-NIVRASignatureReport 'UnknownError' 'osslsigncode no esta disponible.' '')
    }
    # The tool writes its verdicts to both streams; neither is an error here.
    $ErrorActionPreference = 'Continue'
    $lines = @(& osslsigncode @arguments 2>&1 | ForEach-Object { [string]$_ })
    return (ConvertFrom-NIVRAOsslVerifyOutput -Lines $lines -ExitCode $LASTEXITCODE)
}

# Opens an executable without arguments and returns at once. A refusal is
# thrown with Windows' own words, not with the method call that carried them.
function Start-NIVRAAnyDeskProcess {
    param([string]$Path)
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Path
    $info.WorkingDirectory = [System.IO.Path]::GetDirectoryName($Path)
    $info.UseShellExecute = $true
    $process = $null
    try {
        $process = [System.Diagnostics.Process]::Start($info)
    }
    catch {
        throw (Get-NIVRAErrorText $_)
    }
    if ($process) { $process.Dispose() }
}

# ---------------------------------------------------------------------------
# The signature stand-in's reading of osslsigncode
# ---------------------------------------------------------------------------

function New-NIVRASignatureReport {
    param([string]$Status, [string]$Message, [string]$Subject, [string]$Serial = '')
    $certificate = $null
    if ($Subject) { $certificate = [pscustomobject]@{ Subject = $Subject; SerialNumber = $Serial } }
    return [pscustomobject]@{ Status = $Status; StatusMessage = $Message; SignerCertificate = $certificate }
}

# "/C=DE/O=Firma/CN=Nombre" as Windows writes a subject: "CN=Nombre, O=Firma, C=DE",
# a value that holds a separator or a quote in double quotes.
function ConvertTo-NIVRAWindowsSubject {
    param([string]$Subject)
    $parts = @([regex]::Split($Subject, '(?:^|/)(?=[A-Za-z][A-Za-z0-9.]*=)') | Where-Object { $_ -ne '' } | ForEach-Object {
            $at = $_.IndexOf('=')
            $value = $_.Substring($at + 1)
            if ($value -match '[,+=";<>#]|^\s|\s$') { $value = '"' + $value.Replace('"', '""') + '"' }
            $_.Substring(0, $at + 1) + $value
        })
    [array]::Reverse($parts)
    return ($parts -join ', ')
}

# Valid needs the tool's own success (its exit code) and its "ok" together:
# a subject cannot forge an exit code. The signer is the primary signature's.
function ConvertFrom-NIVRAOsslVerifyOutput {
    param([string[]]$Lines, [int]$ExitCode)
    $subject = ''
    $serial = ''
    $inSigner = $false
    $problem = ''
    foreach ($line in $Lines) {
        if ($line -match "^Signer's certificate:") { $inSigner = $true }
        elseif ($inSigner -and -not $subject -and $line -match '^\s+Subject:\s?(.*)$') { $subject = ConvertTo-NIVRAWindowsSubject $Matches[1].Trim() }
        elseif ($inSigner -and $subject -and -not $serial -and $line -match '^\s+Serial\s*:\s*([0-9A-Fa-f:]+)\s*$') { $serial = $Matches[1] }
        elseif ($line -match '^\S') { $inSigner = $false }
        if (-not $problem -and $line -match '^\s*Error:\s*(.+)$') { $problem = $Matches[1].Trim() }
    }
    $text = $Lines -join "`n"
    if ($text -match '(?m)^No signature found') { return (New-NIVRASignatureReport 'NotSigned' 'El archivo no tiene firma.' '') }
    if ($text -match '(?m)^Unrecognized file type|unsupported input file type') {
        return (New-NIVRASignatureReport 'NotSupportedFileFormat' 'Formato de archivo no admitido.' '')
    }
    if ($ExitCode -eq 0 -and $text -match '(?m)^Signature verification: ok') { return (New-NIVRASignatureReport 'Valid' 'Firma valida.' $subject $serial) }
    if ($text -match 'MISMATCH') { return (New-NIVRASignatureReport 'HashMismatch' 'El contenido no coincide con la firma.' $subject) }
    if (-not $problem) { $problem = 'Firma no verificada.' }
    return (New-NIVRASignatureReport 'UnknownError' $problem $subject)
}

# ---------------------------------------------------------------------------
# Candidates and the signature verdict
# ---------------------------------------------------------------------------

# The downloaded client's folder inside the updater data folder; '' without
# LOCALAPPDATA.
function Get-NIVRAAssistanceFolder {
    $local = $env:LOCALAPPDATA
    if (-not $local) { return '' }
    return [System.IO.Path]::Combine([System.IO.Path]::Combine([System.IO.Path]::Combine($local, 'MinecraftNivra'), 'Updater'), 'Asistencia')
}

# A place built from segments, or '' when a segment is missing or cannot
# even be written as a path (a variable holding nonsense).
function Get-NIVRAPlace {
    param([string[]]$Segments)
    foreach ($segment in $Segments) { if (-not $segment) { return '' } }
    try { return [System.IO.Path]::Combine([string[]]$Segments) }
    catch { return '' }
}

function Get-NIVRAAnyDeskCandidates {
    param([string]$ScriptDirectory)
    $release = Get-NIVRAPlace @($ScriptDirectory, 'Asistencia')
    $places = @(
        (Get-NIVRAPlace @($release, 'AnyDesk 7.exe')),
        (Get-NIVRAPlace @($release, 'AnyDesk.exe')),
        (Get-NIVRAPlace @($env:ProgramFiles, 'AnyDesk', 'AnyDesk.exe')),
        (Get-NIVRAPlace @([Environment]::GetEnvironmentVariable('ProgramFiles(x86)'), 'AnyDesk', 'AnyDesk.exe')),
        (Get-NIVRAPlace @((Get-NIVRAAssistanceFolder), 'AnyDesk.exe'))
    )
    $seen = @{}
    foreach ($place in $places) {
        if (-not $place) { continue }
        $key = $place.ToLowerInvariant()
        if ($seen.ContainsKey($key)) { continue }
        $seen[$key] = $true
        if ([System.IO.File]::Exists($place)) { $place }
    }
}

# A subject as Windows writes it, as its attribute names and values in
# order; nothing when it does not read as one.
function ConvertFrom-NIVRACertificateSubject {
    param([string]$Subject)
    $pattern = New-Object System.Text.RegularExpressions.Regex('\G\s*([A-Za-z][A-Za-z0-9.]*)=("(?:[^"]|"")*"|[^,+"]*?)\s*(?:[,+]|\z)')
    $attributes = New-Object System.Collections.Generic.List[object]
    $at = 0
    while ($at -lt $Subject.Length) {
        $match = $pattern.Match($Subject, $at)
        if (-not $match.Success -or $match.Length -eq 0) { return $null }
        $value = $match.Groups[2].Value
        if ($value.StartsWith('"')) { $value = $value.Substring(1, $value.Length - 2).Replace('""', '"') }
        $attributes.Add([pscustomobject]@{ Name = $match.Groups[1].Value.ToUpperInvariant(); Value = $value })
        $at += $match.Length
    }
    return , $attributes.ToArray()
}

# The vendor is the subject's one organisation and one common name, both
# exactly its name: a name merely inside another subject is someone else.
function Test-NIVRATrustedAnyDeskSigner {
    param($Certificate)
    if ($null -eq $Certificate) { return $false }
    $subject = [string]$Certificate.Subject
    if (-not $subject) { return $false }
    $serial = ([string]$Certificate.SerialNumber) -replace '[\s:]', ''
    $serial = $serial.TrimStart('0').ToUpperInvariant()
    foreach ($revoked in $script:NIVRAAnyDeskRevokedSerials) {
        if ($serial -ceq $revoked.TrimStart('0').ToUpperInvariant()) { return $false }
    }
    $attributes = ConvertFrom-NIVRACertificateSubject $subject
    if ($null -eq $attributes) { return $false }
    foreach ($name in @('O', 'CN')) {
        $values = @($attributes | Where-Object { $_.Name -ceq $name })
        if ($values.Count -ne 1 -or $values[0].Value -cne $script:NIVRAAnyDeskSignerName) { return $false }
    }
    return $true
}

# The file name proves nothing: only the vendor's valid signature counts.
function Test-NIVRASignedAnyDesk {
    param([string]$Path)
    try {
        if ([string]::IsNullOrEmpty($Path) -or -not [System.IO.File]::Exists($Path)) { return $false }
        $signature = Get-NIVRAAuthenticodeSignature -Path $Path
        if ($null -eq $signature -or [string]$signature.Status -ne 'Valid') { return $false }
        if ($null -eq $signature.SignerCertificate) { return $false }
        return (Test-NIVRATrustedAnyDeskSigner $signature.SignerCertificate)
    }
    catch {
        return $false
    }
}

# ---------------------------------------------------------------------------
# The vendor's download
# ---------------------------------------------------------------------------

function Get-NIVRASupportConsentText {
    return (@('Vas a abrir AnyDesk para solicitar asistencia con NIVRA Minecraft.', '',
        '- AnyDesk aparecera en pantalla con su identificador.',
        '- Compartis tu ID solamente con una persona de confianza.',
        '- Vos tenes que ACEPTAR la solicitud de conexion.',
        '- Podes cerrar AnyDesk o finalizar la sesion en cualquier momento.',
        '- NIVRA no permite acceso desatendido ni se ejecuta con Windows.', '',
        'Deseas continuar?') -join "`n")
}

function Get-NIVRAVendorDownloadQuestion {
    return ('No se encontro AnyDesk instalado o verificado.' + "`n`n" +
        'NIVRA puede descargar el cliente portable DIRECTAMENTE desde AnyDesk,' + "`n" +
        'verificar su firma digital y abrirlo sin instalarlo.' + "`n`n" +
        'El fabricante dispone las condiciones de uso en ' + $script:NIVRAAnyDeskVendorDomain + '.' + "`n" +
        'La descarga se realizara solo si aceptas. Continuar?')
}

# Copies the answer into Target and stops one byte past MaxBytes, so that a
# server that never ends cannot fill the disk; the size check that follows
# refuses what was cut. A redirect is refused: .NET Framework would follow
# one from https to http, and the vendor's address is the one we trust.
function Save-NIVRAVendorDownload {
    param([string]$Url, [string]$Target, [long]$MaxBytes)
    # Windows PowerShell 5.1 offers only older TLS versions unless asked.
    [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
    $request = [System.Net.HttpWebRequest][System.Net.WebRequest]::Create($Url)
    $request.UserAgent = Get-NIVRAUserAgent
    $request.AllowAutoRedirect = $false
    $response = $null
    $source = $null
    $file = $null
    try {
        $response = $request.GetResponse()
        $code = [int]$response.StatusCode
        if ($code -ge 300 -and $code -lt 400) {
            throw ('La direccion ' + $Url + ' redirige a otra (HTTP ' + $code + '), y las descargas no siguen redirecciones.')
        }
        $source = $response.GetResponseStream()
        $file = [System.IO.File]::Open($Target, [System.IO.FileMode]::CreateNew, [System.IO.FileAccess]::Write)
        $buffer = New-Object byte[] 65536
        $total = [long]0
        while ($total -le $MaxBytes) {
            $read = $source.Read($buffer, 0, $buffer.Length)
            if ($read -le 0) { break }
            $file.Write($buffer, 0, $read)
            $total += $read
        }
    }
    finally {
        if ($file) { $file.Dispose() }
        if ($source) { $source.Dispose() }
        if ($response) { $response.Close() }
    }
}

function Get-NIVRAAnyDeskDirectFromVendor {
    $folder = Get-NIVRAAssistanceFolder
    if (-not $folder) { throw 'No se encontro LOCALAPPDATA.' }
    $target = Join-Path $folder 'AnyDesk.exe'
    if (Test-NIVRASignedAnyDesk -Path $target) { return $target }
    if (-not (Confirm-NIVRAQuestion (Get-NIVRAVendorDownloadQuestion) 'NIVRA Minecraft - Descargar asistencia oficial' 'Question')) { return '' }
    [void][System.IO.Directory]::CreateDirectory($folder)
    $partial = Join-Path $folder 'AnyDesk.partial.exe'
    try {
        if ([System.IO.File]::Exists($partial)) { [System.IO.File]::Delete($partial) }
        Save-NIVRAVendorDownload -Url $script:NIVRAAnyDeskDownloadUrl -Target $partial -MaxBytes $script:NIVRAAnyDeskMaxBytes
        $size = (New-Object System.IO.FileInfo $partial).Length
        if ($size -lt $script:NIVRAAnyDeskMinBytes -or $size -gt $script:NIVRAAnyDeskMaxBytes) { throw 'Tamano del ejecutable descargado fuera de rango.' }
        if (-not (Test-NIVRASignedAnyDesk -Path $partial)) { throw 'El ejecutable descargado no tiene una firma digital valida de AnyDesk.' }
        # .NET Framework's move cannot overwrite: the older client goes first,
        # and only now that its replacement passed both tests.
        if ([System.IO.File]::Exists($target)) { [System.IO.File]::Delete($target) }
        [System.IO.File]::Move($partial, $target)
        return $target
    }
    finally {
        if ([System.IO.File]::Exists($partial)) {
            try { [System.IO.File]::Delete($partial) }
            catch {
                # A partial file that will not go away is never started; the
                # next request deletes it before downloading.
            }
        }
    }
}

# ---------------------------------------------------------------------------
# The request
# ---------------------------------------------------------------------------

function Get-NIVRASupportFailureQuestion {
    param([string]$Reason)
    return ('No se pudo descargar o iniciar AnyDesk de forma segura:' + "`n" + $Reason + "`n`n" +
        'Abrir la pagina oficial para descargarlo manualmente?')
}

function Start-NIVRARequestedSupport {
    param([string]$ScriptDirectory)
    if (-not (Confirm-NIVRAQuestion (Get-NIVRASupportConsentText) 'NIVRA Minecraft - Solicitar asistencia' 'Information')) { return 'Asistencia cancelada.' }
    foreach ($candidate in @(Get-NIVRAAnyDeskCandidates -ScriptDirectory $ScriptDirectory)) {
        if (-not (Test-NIVRASignedAnyDesk -Path $candidate)) { continue }
        try {
            Start-NIVRAAnyDeskProcess -Path $candidate
            return 'AnyDesk abierto. Compartis tu ID y aceptas la solicitud de conexion.'
        }
        catch {
            # A copy that will not open is passed over: the next one, or the
            # vendor's download, may still help the player.
        }
    }
    $reason = ''
    try {
        $downloaded = Get-NIVRAAnyDeskDirectFromVendor
        if (-not $downloaded) { return 'Asistencia cancelada por el jugador.' }
        Start-NIVRAAnyDeskProcess -Path $downloaded
        return 'AnyDesk descargado desde la web oficial, verificado y abierto.'
    }
    catch {
        $reason = Get-NIVRAErrorText $_
    }
    if (-not (Confirm-NIVRAQuestion (Get-NIVRASupportFailureQuestion $reason) 'NIVRA Minecraft - Asistencia' 'Warning')) {
        return 'Asistencia cancelada. No se inicio ninguna conexion.'
    }
    Open-NIVRAWebPage $script:NIVRAAnyDeskDownloadPage
    return 'Pagina oficial de AnyDesk abierta.'
}
