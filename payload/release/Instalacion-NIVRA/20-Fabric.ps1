# ---------------------------------------------------------------------------
# Fabric
# ---------------------------------------------------------------------------

# Every bin/java.exe under a folder; folders that cannot be read are passed
# over.
function Find-NIVRAJavaExecutables {
    param([string]$Folder)
    $suffix = [System.IO.Path]::DirectorySeparatorChar + 'bin' + [System.IO.Path]::DirectorySeparatorChar + 'java.exe'
    $pending = New-Object System.Collections.Generic.Stack[string]
    $pending.Push($Folder)
    while ($pending.Count -gt 0) {
        $current = $pending.Pop()
        try {
            foreach ($file in [System.IO.Directory]::GetFiles($current, 'java.exe')) {
                if ($file.EndsWith($suffix, [System.StringComparison]::OrdinalIgnoreCase)) { $file }
            }
            foreach ($child in [System.IO.Directory]::GetDirectories($current)) { $pending.Push($child) }
        }
        catch {
            continue
        }
    }
}

function Get-NIVRAJavaSearchRoots {
    $store = 'Packages\Microsoft.4297127D64EC6_8wekyb3d8bbwe\LocalCache'
    $places = @(
        @('APPDATA', '.minecraft\runtime'),
        @('LOCALAPPDATA', ($store + '\Local\runtime')),
        @('LOCALAPPDATA', ($store + '\Roaming\.minecraft\runtime')),
        @('LOCALAPPDATA', '.minecraft\runtime'),
        @('ProgramFiles', 'Minecraft Launcher\runtime'),
        @('ProgramFiles(x86)', 'Minecraft Launcher\runtime'))
    foreach ($place in $places) {
        $base = [System.Environment]::GetEnvironmentVariable($place[0])
        if ([string]::IsNullOrEmpty($base)) { continue }
        [System.IO.Path]::Combine([string[]](@($base) + $place[1].Split('\')))
    }
}

function Get-NIVRAJavaForInstaller {
    foreach ($root in @(Get-NIVRAJavaSearchRoots)) {
        if (-not [System.IO.Directory]::Exists($root)) { continue }
        $found = [string[]]@(Find-NIVRAJavaExecutables $root)
        if ($found.Count -eq 0) { continue }
        [System.Array]::Sort($found, [System.StringComparer]::OrdinalIgnoreCase)
        return $found[$found.Count - 1]
    }
    if ($env:JAVA_HOME) {
        $candidate = [System.IO.Path]::Combine($env:JAVA_HOME, 'bin', 'java.exe')
        if ([System.IO.File]::Exists($candidate)) { return $candidate }
    }
    $command = @(Get-Command -Name 'java.exe' -CommandType Application -ErrorAction SilentlyContinue) | Select-Object -First 1
    if ($null -ne $command -and [System.IO.File]::Exists($command.Source)) { return $command.Source }
    return ''
}

function Get-NIVRAInstalledFabric {
    param([string]$MinecraftVersion, [string]$LoaderVersion)
    $id = Get-NIVRATargetVersion $MinecraftVersion $LoaderVersion
    return [System.IO.File]::Exists([System.IO.Path]::Combine((Get-NIVRAOfficialMinecraftRoot), 'versions', $id, ($id + '.json')))
}

# The only form of address an installer is fetched from.
function Test-NIVRAFabricInstallerAddress {
    param([string]$Address)
    $pattern = '^https://' + [regex]::Escape($script:NIVRAFabricMavenHost) +
        '/net/fabricmc/fabric-installer/[A-Za-z0-9.-]+/fabric-installer-[A-Za-z0-9.-]+\.jar\z'
    return [regex]::IsMatch([string]$Address, $pattern, [System.Text.RegularExpressions.RegexOptions]::IgnoreCase)
}

# The first stable entry of the list that may be used, or nothing. Read with
# our own scanner: the platform readers of 5.1 and 7 disagree on a list of
# one entry and on strings that look like dates.
function Select-NIVRAFabricInstaller {
    param([string]$ListText)
    try { $list = ConvertFrom-NIVRAJsonText $ListText } catch { return }
    if ($list.Kind -ne 'array') { return }
    foreach ($item in $list.Items) {
        if ($item.Kind -ne 'object') { continue }
        $stable = Find-NIVRAJsonMember $item 'stable'
        if ($null -eq $stable -or $stable.Node.Kind -ne 'true') { continue }
        $version = Find-NIVRAJsonMember $item 'version'
        if ($null -eq $version -or $version.Node.Kind -ne 'string' -or $version.Node.Value -cnotmatch '^[A-Za-z0-9.-]+\z') { continue }
        $url = Find-NIVRAJsonMember $item 'url'
        if ($null -eq $url -or $url.Node.Kind -ne 'string' -or -not (Test-NIVRAFabricInstallerAddress $url.Node.Value)) { continue }
        return [pscustomobject]@{ Version = $version.Node.Value; Url = $url.Node.Value }
    }
}

# One HTTPS request with our time-out: the answer as bytes, at most Limit of
# them (nothing past that), or written to Target. Redirects are not
# followed: .NET Framework would follow one from https to http, and the
# strict form of the installer's address would say nothing about where the
# bytes came from. Optional: an answer 404 gives $false instead of failing.
function Invoke-NIVRAFabricRequest {
    param([string]$Address, [string]$Target = '', [long]$Limit = 0, [switch]$Optional)
    # Windows PowerShell 5.1 offers only older TLS versions unless asked.
    [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
    $request = [System.Net.HttpWebRequest][System.Net.WebRequest]::Create($Address)
    $request.Timeout = $script:NIVRAFabricTimeoutSeconds * 1000
    $request.ReadWriteTimeout = $script:NIVRAFabricTimeoutSeconds * 1000
    $request.UserAgent = Get-NIVRAUserAgent
    $request.AllowAutoRedirect = $false
    $response = $null
    $output = $null
    try {
        try {
            $response = [System.Net.HttpWebResponse]$request.GetResponse()
        }
        catch {
            $failure = $_.Exception
            while ($null -ne $failure -and $failure -isnot [System.Net.WebException]) { $failure = $failure.InnerException }
            $answer = $null
            if ($null -ne $failure) { $answer = ([System.Net.WebException]$failure).Response }
            if ($answer -isnot [System.Net.HttpWebResponse]) { throw (Get-NIVRAErrorText $_) }
            $response = [System.Net.HttpWebResponse]$answer
            $status = [int]$response.StatusCode
            if ($Optional -and $status -eq 404) { return $false }
            if ($status -lt 300 -or $status -ge 400) { throw (Get-NIVRAErrorText $_) }
        }
        $status = [int]$response.StatusCode
        if ($status -ge 300 -and $status -lt 400) {
            throw ('Fabric redirigio ' + $Address + ' a ' + [string]$response.Headers['Location'] + '; NIVRA no sigue redirecciones.')
        }
        $stream = $response.GetResponseStream()
        if ($Target) { $output = [System.IO.File]::Create($Target) } else { $output = New-Object System.IO.MemoryStream }
        $buffer = New-Object byte[] 65536
        $total = 0
        while ($true) {
            try { $read = $stream.Read($buffer, 0, $buffer.Length) } catch { throw (Get-NIVRAErrorText $_) }
            if ($read -le 0) { break }
            $total += $read
            if ($Limit -gt 0 -and $total -gt $Limit) { return $null }
            $output.Write($buffer, 0, $read)
        }
        if (-not $Target) { return , $output.ToArray() }
    }
    finally {
        if ($null -ne $output) { $output.Dispose() }
        if ($null -ne $response) { $response.Close() }
    }
}

# The digest Fabric's Maven publishes beside an artifact, a file of the
# artifact's name plus the algorithm's, holding the hexadecimal digest as
# Gradle writes it. Every installer published with Gradle 6 or later has a
# SHA-256 there; the early ones have SHA-1 and MD5 only, so SHA-1 is taken
# where no SHA-256 exists, and never when the SHA-256 is merely unreadable.
function Get-NIVRAFabricPublishedDigest {
    param([string]$Address)
    foreach ($kind in @(@('sha256', 64, 'SHA-256'), @('sha1', 40, 'SHA-1'))) {
        $file = $Address + '.' + $kind[0]
        $answer = Invoke-NIVRAFabricRequest $file -Limit 1024 -Optional
        if ($answer -is [bool]) { continue }
        $text = ''
        if ($null -ne $answer) { $text = [System.Text.Encoding]::ASCII.GetString($answer).Trim() }
        $value = @($text -split '\s+')[0]
        if ($value -cnotmatch ('^[0-9A-Fa-f]{' + $kind[1] + '}\z')) { throw ('Suma de verificacion ilegible en ' + $file) }
        return [pscustomobject]@{ Name = $kind[2]; Value = $value.ToLowerInvariant() }
    }
    throw ('Fabric no publica una suma de verificacion para ' + $Address)
}

function Test-NIVRAFabricDigest {
    param([string]$Path, $Digest)
    if ($Digest.Name -eq 'SHA-256') { $actual = Get-Sha $Path } else { $actual = Get-NIVRAPersonalSha1 $Path }
    return ($actual -ceq $Digest.Value)
}

# Runs Fabric's installer without a window and waits: its exit code.
# What is kept of each of the installer's streams: its end, where a Java
# program says why it stopped.
$script:NIVRAFabricOutputLimit = 4096

# Runs Java and waits: ExitCode, and the end of its standard output (Output)
# and error (Errors). Both streams are read while it runs, so that neither
# fills up and stalls it.
function Invoke-NIVRAJavaProcess {
    param([string]$Java, [string]$Arguments)
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Java
    $info.Arguments = $Arguments
    $info.UseShellExecute = $false
    $info.CreateNoWindow = $true
    $info.RedirectStandardOutput = $true
    $info.RedirectStandardError = $true
    try {
        $process = [System.Diagnostics.Process]::Start($info)
    }
    catch {
        throw (Get-NIVRAErrorText $_)
    }
    try {
        $output = $process.StandardOutput.ReadToEndAsync()
        $errors = $process.StandardError.ReadToEndAsync()
        $process.WaitForExit()
        $limit = $script:NIVRAFabricOutputLimit
        $texts = foreach ($text in @($output.Result, $errors.Result)) {
            if ($text.Length -gt $limit) { $text.Substring($text.Length - $limit) } else { $text }
        }
        return [pscustomobject]@{ ExitCode = $process.ExitCode; Output = $texts[0]; Errors = $texts[1] }
    }
    finally {
        $process.Dispose()
    }
}

# The installer's last line that says something: its error stream before its
# output, without the stack frames under a Java exception.
function Get-NIVRAFabricLastMessage {
    param($Run)
    foreach ($text in @($Run.Errors, $Run.Output)) {
        $lines = @(([string]$text) -split '\r?\n' | Where-Object { $_.Trim() -ne '' -and $_ -notmatch '^\s+at\s' -and $_ -notmatch '^\s*\.\.\.\s+\d+\s+more\s*$' })
        if ($lines.Count -gt 0) { return $lines[$lines.Count - 1].Trim() }
    }
    return ''
}

# The installer of a list entry in the tools folder, downloaded when it is
# not there yet. The copy there is run only while it has the digest Fabric
# publishes now; one that no longer has it is fetched again. A download is
# kept only when it has that digest and opens as an archive.
function Get-NIVRAFabricInstallerFile {
    param($Entry)
    $tools = [System.IO.Path]::Combine($script:updaterData, 'Herramientas')
    [void][System.IO.Directory]::CreateDirectory($tools)
    $installer = [System.IO.Path]::Combine($tools, 'fabric-installer-' + $Entry.Version + '.jar')
    $digest = Get-NIVRAFabricPublishedDigest $Entry.Url
    if ([System.IO.File]::Exists($installer)) {
        if (Test-NIVRAFabricDigest $installer $digest) { return $installer }
        [System.IO.File]::Delete($installer)
    }
    $download = $installer + '.download'
    try {
        if ([System.IO.File]::Exists($download)) { [System.IO.File]::Delete($download) }
        Invoke-NIVRAFabricRequest $Entry.Url $download | Out-Null
        if (-not (Test-NIVRAFabricDigest $download $digest)) {
            throw ('Fabric Installer descargado no coincide con la suma ' + $digest.Name + ' que publica Fabric: ' + $Entry.Url)
        }
        Add-Type -AssemblyName System.IO.Compression.FileSystem
        $archive = $null
        try {
            $archive = [System.IO.Compression.ZipFile]::OpenRead($download)
            $count = $archive.Entries.Count
        }
        catch {
            throw (Get-NIVRAErrorText $_)
        }
        finally {
            if ($null -ne $archive) { $archive.Dispose() }
        }
        if ($count -lt 3) { throw 'Fabric Installer descargado parece incompleto.' }
        [System.IO.File]::Move($download, $installer)
    }
    finally {
        if ([System.IO.File]::Exists($download)) { [System.IO.File]::Delete($download) }
    }
    return $installer
}

function Install-NIVRAFabricClient {
    param([string]$MinecraftVersion, [string]$LoaderVersion, [string]$JavaPath)
    [void](Get-NIVRATargetVersion $MinecraftVersion $LoaderVersion)
    if ([string]::IsNullOrEmpty($JavaPath) -or -not [System.IO.File]::Exists($JavaPath)) {
        throw 'No se encontro Java para ejecutar Fabric Installer. Ejecuta Minecraft vanilla una vez con el launcher oficial y repite el diagnostico.'
    }
    $root = Get-NIVRAOfficialMinecraftRoot
    if (-not [System.IO.Directory]::Exists($root)) { throw 'Todavia no existe la carpeta oficial de Minecraft. Abre primero Minecraft Launcher.' }

    $list = Invoke-NIVRAFabricRequest ($script:NIVRAFabricMetaBase.TrimEnd('/') + '/v2/versions/installer') -Limit $script:NIVRAFabricListLimitBytes
    $entry = $null
    if ($null -ne $list) { $entry = Select-NIVRAFabricInstaller ((New-Object System.Text.UTF8Encoding $false).GetString($list)) }
    if ($null -eq $entry) { throw 'Fabric no devolvio un instalador estable valido.' }

    $installer = Get-NIVRAFabricInstallerFile $entry
    $arguments = '-jar "' + $installer + '" client -dir "' + $root + '" -mcversion ' + $MinecraftVersion + ' -loader ' + $LoaderVersion + ' -noprofile'
    $run = Invoke-NIVRAJavaProcess $JavaPath $arguments
    Write-NIVRASetupDiagnostic ('Fabric Installer termino con el codigo ' + $run.ExitCode + ".`nSalida (final):`n" + $run.Output + "`nErrores (final):`n" + $run.Errors)
    if ($run.ExitCode -ne 0) {
        $message = 'Fabric Installer devolvio el codigo ' + $run.ExitCode
        $last = Get-NIVRAFabricLastMessage $run
        if ($last) { $message += "`n" + 'Último mensaje del instalador: ' + $last }
        throw $message
    }
    if (-not (Get-NIVRAInstalledFabric $MinecraftVersion $LoaderVersion)) {
        throw 'Fabric Installer finalizo pero no se encontro su version instalada. Revisa el diagnostico.'
    }
}

# What preparing does once the player confirmed: Fabric when it is missing,
# the folder, then the profile, so that a failed installation leaves the
# launcher's profiles as they were. The processes are checked again right
# before the profile file is touched: the player may have opened the
# launcher while Fabric was being installed. Returns the addition's text.
function Complete-NIVRAGamePreparation {
    param([string]$Directory, [string]$MinecraftVersion, [string]$LoaderVersion, [string]$JavaPath)
    $folder = Test-NIVRAGameDirectory $Directory
    $versionId = Get-NIVRATargetVersion $MinecraftVersion $LoaderVersion
    Assert-NIVRALauncherAndGameClosed $folder
    if (-not (Get-NIVRAInstalledFabric $MinecraftVersion $LoaderVersion)) {
        Install-NIVRAFabricClient $MinecraftVersion $LoaderVersion $JavaPath
    }
    [void][System.IO.Directory]::CreateDirectory($folder)
    Assert-NIVRALauncherAndGameClosed $folder
    return (Add-NIVRAOfficialProfile $folder $versionId)
}
