# ---------------------------------------------------------------------------
# Modpack repository and manifest
# ---------------------------------------------------------------------------

$script:startupSplashActive = $false
$script:NIVRASplashLimitSeconds = 25
# A site that says nothing for this long is named on the splash, so that the
# player knows what the wait is for and how long it can last.
$script:NIVRASiteSilentSeconds = 5
# The publisher's public keys that this release trusts, written here by the
# build from UPDATE_KEY. With none, manifests are taken unsigned.
$script:NIVRATrustedKeys = @()

function Get-Sha {
    param([string]$Path)
    if (-not (Test-Path -LiteralPath $Path)) { return '' }
    if ($null -ne $script:NIVRAContentReads) { $script:NIVRAContentReads.Add('sha256|' + $Path) }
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
        if ($null -ne $script:NIVRAContentReads) { $script:NIVRAContentReads.Add('modId|' + $Path) }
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
        Save-NIVRAWebFile $address $Target ($RelPath.Split('/')[-1])
        return
    }
    $source = $Repo
    foreach ($segment in $RelPath.Split('/')) { $source = Join-Path $source $segment }
    if (-not (Test-Path -LiteralPath $source)) { throw ('Falta archivo en el repositorio: ' + $source) }
    Copy-Item -LiteralPath $source -Destination $Target -Force
}

function Test-NIVRASigningEnabled {
    return @($script:NIVRATrustedKeys).Count -gt 0
}

# True when Signature (the Base64 text of a .sig file) is a PKCS#1 v1.5
# SHA-256 signature of Data by one of the keys.
function Test-NIVRASignature {
    param([byte[]]$Data, [string]$Signature, $Keys)
    try {
        $bytes = [System.Convert]::FromBase64String($Signature.Trim())
    }
    catch {
        return $false
    }
    foreach ($key in @($Keys)) {
        $rsa = [System.Security.Cryptography.RSA]::Create()
        try {
            $parameters = New-Object System.Security.Cryptography.RSAParameters
            $parameters.Modulus = [System.Convert]::FromBase64String([string]$key.Modulus)
            $parameters.Exponent = [System.Convert]::FromBase64String([string]$key.Exponent)
            $rsa.ImportParameters($parameters)
            if ($rsa.VerifyData($Data, $bytes, [System.Security.Cryptography.HashAlgorithmName]::SHA256,
                    [System.Security.Cryptography.RSASignaturePadding]::Pkcs1)) {
                return $true
            }
        }
        catch {
            # A signature of another length throws on some providers: no match.
        }
        finally {
            $rsa.Dispose()
        }
    }
    return $false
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

# The last accepted `published` of each repository, by its address, kept
# apart for each set of trusted keys.
function Get-NIVRAPublishedRecordPath { return (Join-Path $script:updaterData 'Publicaciones-aceptadas.json') }

function Get-NIVRARepositoryKey {
    param([string]$Repo)
    return $Repo.Trim().TrimEnd('/', '\')
}

# The client's clock, UTC.
function Get-NIVRAClockUtc { return [DateTime]::UtcNow }

# The name under which the record keeps the publications accepted under one
# set of trusted keys: the SHA-256 of the keys, in an order of their own. A
# release that trusts another set starts a record of its own, which is the
# publisher's way out of a bad publication: rotate the key.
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

# The times of a record's repositories (letter case ignored), none later
# than Bound.
function ConvertFrom-NIVRAPublishedTimes {
    param($Entries, [DateTime]$Bound)
    $times = New-Object System.Collections.Specialized.OrderedDictionary ([System.StringComparer]::OrdinalIgnoreCase)
    foreach ($property in $Entries.PSObject.Properties) {
        $time = ConvertFrom-NIVRAPublished $property.Value
        if ($null -eq $time) { continue }
        if ($time -gt $Bound) { $time = $Bound }
        $times[$property.Name] = $time
    }
    return , $times
}

# The record as read: for each key set's digest, its repositories' times. A
# record from before key sets, one time per repository at the top, counts as
# that of the keys trusted now, each time held to two days after the record
# was written, as a new one would be.
function Read-NIVRAPublishedRecord {
    $path = Get-NIVRAPublishedRecordPath
    $sets = New-Object System.Collections.Specialized.OrderedDictionary
    $record = Read-JsonObject $path
    if ($null -eq $record) { return , $sets }
    $kept = $record.PSObject.Properties['keySets']
    if ($null -ne $kept -and $kept.Value -is [System.Management.Automation.PSCustomObject]) {
        foreach ($set in $kept.Value.PSObject.Properties) {
            $sets[$set.Name] = ConvertFrom-NIVRAPublishedTimes $set.Value ([DateTime]::MaxValue)
        }
    }
    else {
        $bound = [System.IO.File]::GetLastWriteTimeUtc($path).AddDays(2)
        # In whole seconds, as a record keeps it and a refusal shows it.
        $bound = $bound.AddTicks(-($bound.Ticks % [TimeSpan]::TicksPerSecond))
        $sets[(Get-NIVRAKeySetDigest $script:NIVRATrustedKeys)] = ConvertFrom-NIVRAPublishedTimes $record $bound
    }
    return , $sets
}

# $null when the repository has none under the keys trusted now (an
# unreadable record counts as none).
function Get-NIVRAAcceptedPublished {
    param([string]$Repo)
    try {
        $times = (Read-NIVRAPublishedRecord)[(Get-NIVRAKeySetDigest $script:NIVRATrustedKeys)]
        if ($null -eq $times) { return $null }
        return $times[(Get-NIVRARepositoryKey $Repo)]
    }
    catch {
        return $null
    }
}

# One dated more than two days past the client's clock is remembered as of
# clock + 2 days: a date mistyped into the future holds the next
# publications back two days, not until that date. The records of other key
# sets stay, for a release that trusts them again.
function Save-NIVRAAcceptedPublished {
    param([string]$Repo, $Manifest)
    if (-not (Test-NIVRASigningEnabled)) { return }
    $published = ConvertFrom-NIVRAPublished $Manifest.published
    $bound = (Get-NIVRAClockUtc).AddDays(2)
    if ($published -gt $bound) { $published = $bound }
    $last = Get-NIVRAAcceptedPublished $Repo
    if ($null -ne $last -and $published -le $last) { return }
    $sets = New-Object System.Collections.Specialized.OrderedDictionary
    try {
        $sets = Read-NIVRAPublishedRecord
    }
    catch {
        # An unreadable record is written anew.
    }
    $digest = Get-NIVRAKeySetDigest $script:NIVRATrustedKeys
    if (-not $sets.Contains($digest)) {
        $sets[$digest] = New-Object System.Collections.Specialized.OrderedDictionary ([System.StringComparer]::OrdinalIgnoreCase)
    }
    $sets[$digest][(Get-NIVRARepositoryKey $Repo)] = $published
    $texts = New-Object System.Collections.Specialized.OrderedDictionary
    foreach ($name in $sets.Keys) {
        $set = New-Object System.Collections.Specialized.OrderedDictionary
        foreach ($repository in $sets[$name].Keys) { $set[$repository] = ConvertTo-NIVRAPublishedText $sets[$name][$repository] }
        $texts[$name] = $set
    }
    $record = New-Object System.Collections.Specialized.OrderedDictionary
    $record['keySets'] = $texts
    Save-JsonObject (Get-NIVRAPublishedRecordPath) $record
}

# The downloaded manifest's exact bytes, signed by a trusted key, before any
# field is read; then its `published`, not older than the last accepted.
# The signature is fetched into a temporary file of its own.
function Assert-NIVRAManifestSignature {
    param([string]$Repo, [byte[]]$Manifest)
    $target = New-NIVRATemporaryName (Join-Path $script:updaterData 'manifest-descargado.json.sig')
    try {
        try {
            Get-RemoteFile $Repo 'manifest.json.sig' $target
        }
        catch [System.OperationCanceledException] {
            throw
        }
        catch {
            $cause = $_.Exception
            while ($cause.InnerException) { $cause = $cause.InnerException }
            throw ('El pack publicado no esta firmado o su firma no se pudo leer (manifest.json.sig): ' + $cause.Message)
        }
        $signature = [System.IO.File]::ReadAllText($target)
    }
    finally {
        Remove-NIVRATemporaryFile $target
    }
    if (-not (Test-NIVRASignature $Manifest $signature $script:NIVRATrustedKeys)) {
        throw 'El pack publicado no tiene una firma valida de NIVRA.'
    }
}

function Assert-NIVRAPublishedPack {
    param([string]$Repo, $Manifest)
    $published = ConvertFrom-NIVRAPublished $Manifest.published
    if ($null -eq $published) { throw 'El pack publicado no indica su fecha de publicacion (published).' }
    $last = Get-NIVRAAcceptedPublished $Repo
    if ($null -ne $last -and $published -lt $last) {
        throw ('El pack publicado es anterior al ultimo aceptado (' + (ConvertTo-NIVRAPublishedText $published) + ' frente a ' +
            (ConvertTo-NIVRAPublishedText $last) + '): se rechaza como repeticion.')
    }
}

# One read of the download: the bytes whose signature is checked are the bytes
# parsed. The download has a name of its own, so that no other writer can
# change it in between; it then replaces manifest-descargado.json.
function Get-RemoteManifest {
    param([string]$Repo)
    $kept = Join-Path $script:updaterData 'manifest-descargado.json'
    $target = New-NIVRATemporaryName $kept
    try {
        Get-RemoteFile $Repo 'manifest.json' $target
        $bytes = [System.IO.File]::ReadAllBytes($target)
        Set-NIVRAFileInPlace $target $kept
    }
    finally {
        Remove-NIVRATemporaryFile $target
    }
    if (Test-NIVRASigningEnabled) { Assert-NIVRAManifestSignature $Repo $bytes }
    $text = (New-Object System.Text.UTF8Encoding $false).GetString($bytes).TrimStart([char]0xFEFF)
    $manifest = ConvertFrom-Json -InputObject $text
    if (-not (Test-NIVRASigningEnabled)) { return $manifest }
    # Not a JSON object: the acceptance rules refuse it.
    if ($manifest -is [System.Management.Automation.PSCustomObject]) { Assert-NIVRAPublishedPack $Repo $manifest }
    return $manifest
}

function Test-NIVRASafeJarName {
    param([string]$Name)
    return $Name -match '^[a-zA-Z0-9 _().+\-]+\.jar\z'
}

# Where the files of a pack may come from besides the site itself: the
# hosts that the ecosystem's modpack format permits, on the default port and
# written without one. Each entry is an authority as an address writes it
# (host, or host:port); the tests put their loopback CDN here.
$script:NIVRADownloadHosts = @('cdn.modrinth.com', 'github.com', 'raw.githubusercontent.com', 'gitlab.com')

# The host (lower case) and port of an https address as the transport will
# read it, or $null when its authority is anything but a plain name, an
# IPv4 address or a bracketed IPv6 one with an optional port. HasPort tells a
# written port from the default.
function Get-NIVRAAddressAuthority {
    param([string]$Address)
    if ($Address -notmatch '^(?i:https)://([^/?#]*)') { return $null }
    $text = $Matches[1]
    if ($text -notmatch '^(?<host>[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(?::(?<port>[0-9]{1,5}))?\z') { return $null }
    # An empty label is no name a resolver agrees on.
    if ($Matches['host'].Contains('..')) { return $null }
    $port = 443
    $hasPort = $Matches.ContainsKey('port') -and $Matches['port']
    if ($hasPort) {
        $port = [int]$Matches['port']
        if ($port -lt 1 -or $port -gt 65535) { return $null }
    }
    return [pscustomobject]@{ Host = $Matches['host'].ToLowerInvariant(); Port = $port; HasPort = [bool]$hasPort }
}

# Why a manifest's download address is refused, or '' when it is allowed:
# https only, no credentials, and a host of the list above as written there,
# or the web repository's own host on its own port. A folder repository has
# no host of its own: only the list's hosts serve it.
function Get-NIVRADownloadAddressProblem {
    param($Address, [string]$Repository)
    if ($Address -isnot [string] -or $Address -eq '') { return 'no es una direccion' }
    if ($Address -match '^(?i:http)://') { return 'debe usar https://' }
    if ($Address -notmatch '^(?i:https)://') { return 'no es una direccion https://' }
    # A blank, a backslash or a control character is read one way here and
    # another by some client; letters beyond ASCII in the path are sent
    # percent-encoded.
    if ($Address -match '[\x00-\x20\x7F]' -or $Address.Contains('\')) { return 'caracteres no permitidos' }
    if ($Address -match '^(?i:https)://[^/?#]*@') { return 'no puede llevar usuario ni contrasena' }
    $authority = Get-NIVRAAddressAuthority $Address
    if ($null -eq $authority) { return 'servidor no valido' }
    $problem = 'servidor no permitido'
    foreach ($allowed in @($script:NIVRADownloadHosts)) {
        $entry = Get-NIVRAAddressAuthority ('https://' + [string]$allowed)
        if ($null -eq $entry -or $entry.Host -ne $authority.Host) { continue }
        if ($entry.HasPort -eq $authority.HasPort -and $entry.Port -eq $authority.Port) { return '' }
        $problem = 'puerto no permitido'
    }
    if ($Repository -match '^(?i:https)://') {
        $site = Get-NIVRAAddressAuthority $Repository.Trim()
        if ($null -ne $site -and $site.Host -eq $authority.Host) {
            if ($site.Port -eq $authority.Port) { return '' }
            $problem = 'puerto distinto del sitio'
        }
    }
    return $problem
}

# The refusal of an address, in the words nivra-pack uses for the same
# rule, followed by the entry that gives it.
function Get-NIVRADownloadRefusal {
    param([string]$Problem, [string]$Address, [string]$Name)
    $text = switch ($Problem) {
        'debe usar https://' { 'Las descargas deben usar HTTPS: ' }
        'no puede llevar usuario ni contrasena' { 'Direccion de descarga con credenciales: ' }
        { @('servidor no permitido', 'puerto no permitido', 'puerto distinto del sitio') -contains $_ } { 'Servidor de descarga no permitido: ' }
        default { 'Direccion de descarga no valida: ' }
    }
    return ($text + $Address + ' (' + $Name + ')')
}

# An entry's `downloads`: a list of addresses (one address alone counts as a
# list of it), each allowed.
function Assert-NIVRADownloadAddresses {
    param($Entry, [string]$Name, [string]$Repository)
    foreach ($address in @($Entry.downloads)) {
        if ($null -eq $address) { continue }
        $problem = Get-NIVRADownloadAddressProblem $address $Repository
        if ($problem) { throw (Get-NIVRADownloadRefusal $problem ([string]$address) $Name) }
    }
}

function Get-NIVRADownloadAddresses {
    param($Entry)
    return @(@($Entry.downloads) | Where-Object { $_ -is [string] -and $_ -ne '' })
}

# A published size: a whole number of bytes, not negative. JSON readers hand
# numbers over as integers of several widths, or as decimals and doubles;
# one past a long comes as a big integer, and no file is that large.
function Test-NIVRASizeValue {
    param($Value)
    if ($Value -is [int] -or $Value -is [long] -or $Value -is [int16] -or $Value -is [byte] -or $Value -is [uint32] -or $Value -is [uint16]) { return $Value -ge 0 }
    if ($Value -is [decimal] -or $Value -is [double]) {
        return ($Value -ge 0 -and $Value -le [long]::MaxValue -and [Math]::Floor([double]$Value) -eq [double]$Value)
    }
    return $false
}

$script:NIVRAPackFileFolders = @{ 'config' = 'config'; 'resourcepacks' = 'resourcepack'; 'shaderpacks' = 'shaderpack' }
$script:NIVRAOutsidePackFolders = 'fuera de config/, resourcepacks/ y shaderpacks/'

# Why a path inside the game folder is refused, or '' when Windows and every
# tool that unpacks a pack read it as the same file under one of the pack's
# folders.
function Get-NIVRAPackPathProblem {
    param([string]$Path)
    if ($Path -eq '') { return 'vacia' }
    if ($Path -match '^[\\/]{2}') { return 'prefijo UNC o de dispositivo' }
    if ($Path -match '^[A-Za-z]:') { return 'letra de unidad' }
    if ($Path.StartsWith('/')) { return 'absoluta' }
    if ($Path.Contains('\')) { return 'barra invertida' }
    if ($Path -match '[\x00-\x1F\x7F]') { return 'caracter de control' }
    if ($Path.Contains(':')) { return 'dos puntos' }
    if ($Path -match '[<>"|?*]') { return 'caracter no permitido en Windows' }
    $segments = $Path.Split('/')
    foreach ($segment in $segments) {
        if ($segment -eq '') { return 'segmento vacio' }
        if ($segment -eq '.' -or $segment -eq '..') { return 'segmento . o ..' }
        if ($segment.EndsWith('.') -or $segment.EndsWith(' ')) { return 'segmento que termina en punto o blanco' }
        # CON.txt is the console as much as CON is; so are COM¹ to COM³.
        $stem = $segment.Split('.')[0].TrimEnd(' ')
        if ($stem -match '^(?i:CON|PRN|AUX|NUL|COM[1-9¹²³]|LPT[1-9¹²³])\z') { return 'nombre reservado de Windows' }
    }
    if ($segments.Count -lt 2 -or -not $script:NIVRAPackFileFolders.ContainsKey($segments[0]) -or $segments[0] -cne $segments[0].ToLowerInvariant()) {
        return $script:NIVRAOutsidePackFolders
    }
    return ''
}

# In nivra-pack's words: a path outside the pack's folders has a refusal of
# its own.
function Assert-NIVRAPackFilePath {
    param([string]$Path)
    $problem = Get-NIVRAPackPathProblem $Path
    if ($problem -eq $script:NIVRAOutsidePackFolders) { throw ('Ruta fuera de config, resourcepacks y shaderpacks: ' + $Path) }
    if ($problem) { throw ('Ruta de archivo no valida: ' + $Path) }
}

# The pack's files outside mods, in array order; paths are also unique
# ignoring case, as Windows sees them.
function Assert-NIVRAPackFiles {
    param($Manifest, [string]$Repository)
    $seen = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::OrdinalIgnoreCase)
    foreach ($file in @($Manifest.files | Where-Object { $null -ne $_ })) {
        $path = [string]$file.path
        Assert-NIVRAPackFilePath $path
        $folder = $path.Split('/')[0]
        if ([string]$file.kind -cne $script:NIVRAPackFileFolders[$folder]) { throw ('Tipo de archivo no coincide con su carpeta: ' + $path) }
        if (-not $seen.Add($path)) { throw ('Ruta repetida (sin distinguir mayusculas): ' + $path) }
        if ([string]$file.sha256 -notmatch '^[a-fA-F0-9]{64}\z') { throw ('Hash SHA256 no valido: ' + $path) }
        if (-not (Test-NIVRASizeValue $file.size)) { throw ('Tamano no valido: ' + $path) }
        if (@('required', 'optional') -notcontains [string]$file.policy) { throw ('Politica invalida: ' + $path) }
        if ($folder -eq 'config' -and [string]$file.policy -ne 'required') { throw ('Un archivo de configuracion siempre es obligatorio: ' + $path) }
        $url = [string]$file.url
        if ($url -and $url -notmatch '^https://') { throw ('Enlace de archivo debe ser HTTPS: ' + $path) }
        if (([string]$file.description).Length -gt 1200) { throw ('Descripcion demasiado larga: ' + $path) }
        # The site keeps a file under its own path, so that path's rules hold.
        $relative = [string]$file.relativePath
        if ($relative -or @(@($file.downloads) | Where-Object { $null -ne $_ }).Count -eq 0) {
            if ($relative -notmatch '^versions/[A-Za-z0-9._-]+/files/(.+)\z' -or (Get-NIVRAPackPathProblem $Matches[1])) {
                throw ('Ruta de descarga no valida: ' + $relative)
            }
        }
        Assert-NIVRADownloadAddresses $file $path $Repository
    }
}

# The acceptance rules, first failure first. Patterns must match the whole
# value: \z, because .NET's $ would also accept a final line feed.
function Assert-NIVRAManifest {
    param($Manifest, [string]$Repository = '')
    # One JSON object: an array or a bare value has no fields to accept.
    if ($Manifest -isnot [System.Management.Automation.PSCustomObject]) { throw 'Formato de manifest no compatible.' }
    if ([int]$Manifest.schema -ne 1) { throw 'Formato de manifest no compatible.' }
    if ([string]$Manifest.loader -ne 'fabric') { throw 'El pack no es Fabric.' }
    if ([string]$Manifest.minecraft -ne $script:NIVRAGameVersion) {
        throw ('Este prototipo esta preparado para Minecraft ' + $script:NIVRAGameVersion + '; el pack declara ' + [string]$Manifest.minecraft)
    }
    $mods = @($Manifest.mods | Where-Object { $null -ne $_ })
    # Each rule is written out for the common entry rather than called: a
    # start accepts every entry of a pack of a thousand mods.
    # Case-insensitive, as -match is.
    $jarName = [regex]::new('^[a-zA-Z0-9 _().+\-]+\.jar\z', 'IgnoreCase')
    $sitePath = [regex]::new('^versions/[A-Za-z0-9._-]+/mods/[A-Za-z0-9 _().+\-]+\.jar\z', 'IgnoreCase')
    $digest = [regex]::new('^[a-fA-F0-9]{64}\z', 'IgnoreCase')
    foreach ($mod in $mods) {
        $file = [string]$mod.filename
        if (-not $jarName.IsMatch($file)) { throw ('Nombre de JAR no seguro: ' + $file) }
        # An entry may come only from its downloads; a path it names is
        # still held to the site's layout.
        $relative = [string]$mod.relativePath
        $downloads = $mod.downloads
        if ($relative -or $null -eq $downloads -or @(@($downloads) | Where-Object { $null -ne $_ }).Count -eq 0) {
            if (-not $sitePath.IsMatch($relative)) { throw ('Ruta de descarga no valida: ' + $relative) }
        }
        if ($null -ne $downloads) { Assert-NIVRADownloadAddresses $mod $file $Repository }
        $size = $mod.size
        if ($null -ne $size -and -not (($size -is [long] -or $size -is [int]) -and $size -ge 0) -and -not (Test-NIVRASizeValue $size)) { throw ('Tamano no valido: ' + $file) }
        if (-not $digest.IsMatch([string]$mod.sha256)) { throw ('Hash SHA256 no valido: ' + $file) }
        $policy = [string]$mod.policy
        if ($policy -ne 'required' -and $policy -ne 'optional') { throw ('Politica invalida: ' + $file) }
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
    # Validated so that a pack whose files are wrong is refused as a whole;
    # this release installs none of them.
    Assert-NIVRAPackFiles $Manifest $Repository
}

