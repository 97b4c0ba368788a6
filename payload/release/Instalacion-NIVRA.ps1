# Instalacion-NIVRA.ps1: la preparacion del juego (perfil del launcher oficial,
# Fabric) y la revision del contenido personal. Cargado por NIVRA-Updater.ps1
# en su propio ambito: solo define funciones.

# ---- Perfil del launcher oficial y Fabric

# Where Fabric publishes its installer. Tests point these at their own server;
# the maven host is the host (and port, if any) of every accepted address.
$script:NIVRAFabricMetaBase = 'https://meta.fabricmc.net'
$script:NIVRAFabricMavenHost = 'maven.fabricmc.net'
$script:NIVRAFabricTimeoutSeconds = 30
# The installer list is a few kilobytes; an answer far larger is no list.
$script:NIVRAFabricListLimitBytes = 1048576

$script:NIVRAProfileName = 'NIVRA Minecraft'
$script:NIVRAProfileId = 'NIVRA-Minecraft'
$script:NIVRALauncherProcessNames = @('MinecraftLauncher', 'MinecraftLauncherBeta', 'Minecraft', 'MinecraftLauncherApp')

# ---------------------------------------------------------------------------
# What the launcher's files say
# ---------------------------------------------------------------------------

function Get-NIVRAOfficialMinecraftRoot {
    if ([string]::IsNullOrEmpty($env:APPDATA)) { throw 'No se encuentra APPDATA de este usuario.' }
    return [System.IO.Path]::Combine($env:APPDATA, '.minecraft')
}

function Get-NIVRAProfileFiles {
    $root = Get-NIVRAOfficialMinecraftRoot
    foreach ($name in @('launcher_profiles.json', 'launcher_profiles_microsoft_store.json')) {
        $path = [System.IO.Path]::Combine($root, $name)
        if ([System.IO.File]::Exists($path)) { $path }
    }
}

function Get-NIVRATargetVersion {
    param([string]$MinecraftVersion, [string]$LoaderVersion)
    $pattern = '^[0-9A-Za-z._+-]+\z'
    if ($MinecraftVersion -cnotmatch $pattern -or $LoaderVersion -cnotmatch $pattern) { throw 'Versiones de Minecraft/Fabric no validas.' }
    return ('fabric-loader-' + $LoaderVersion + '-' + $MinecraftVersion)
}

function Get-NIVRADefaultGameDirectory {
    if ([string]::IsNullOrEmpty($env:APPDATA)) { throw 'No se encuentra APPDATA de este usuario.' }
    return [System.IO.Path]::Combine($env:APPDATA, '.minecraft-nivra')
}

# A drive letter or a network share: rooted the Windows way on any host.
function Test-NIVRAWindowsRootedPath { param([string]$Path) return ($Path -match '^(?:[A-Za-z]:[\\/]|\\\\)') }

function Test-NIVRARootedPath {
    param([string]$Path)
    if (Test-NIVRAWindowsRootedPath $Path) { return $true }
    if ($Path -match '^[A-Za-z]:') { return $false }
    return [System.IO.Path]::IsPathRooted($Path)
}

# A folder as the launcher's files are compared: full, without trailing
# separator. On a test host a path that is not a Windows one still reads
# backslashes as separators, as Windows would. Fails with the system's
# words when the text is no path.
function ConvertTo-NIVRAProfileFolder {
    param([string]$Path)
    $text = $Path
    if (-not (Test-NIVRAWindowsHost) -and -not (Test-NIVRAWindowsRootedPath $text)) { $text = $text.Replace('\', '/') }
    if (-not (Test-NIVRAWindowsRootedPath $text)) {
        try {
            $text = [System.IO.Path]::GetFullPath($text)
        }
        catch {
            throw (Get-NIVRAErrorText $_)
        }
    }
    $full = Get-NIVRAFullFolder $text
    if ($null -eq $full) { throw ('Ruta no valida: ' + $Path) }
    return $full
}

# The root of a normalised folder, without trailing separator ("D:", a share,
# or "/" on a test host).
function Get-NIVRAFolderRoot {
    param([string]$Folder)
    if ($Folder -match '^[A-Za-z]:') { return $Folder.Substring(0, 2) }
    if ($Folder -match '^\\\\[^\\]+\\[^\\]+') { return $Matches[0] }
    $root = [System.IO.Path]::GetPathRoot($Folder)
    if ($root.Length -gt 1) { $root = $root.TrimEnd('\', '/') }
    return $root
}

function Test-NIVRAFolderBelow {
    param([string]$Folder, [string]$Parent)
    foreach ($separator in @('\', '/')) {
        if ($Folder.StartsWith($Parent.TrimEnd('\', '/') + $separator, [System.StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    return $false
}

# The profiles object of a parsed launcher file: the one object member named
# "profiles", or nothing when there is none, or more than one.
function Get-NIVRAProfilesNode {
    param($Root)
    $found = @(Find-NIVRAJsonMember $Root 'profiles' -All)
    if ($found.Count -ne 1 -or $found[0].Node.Kind -ne 'object') { return $null }
    return $found[0].Node
}

function Get-NIVRAProfileField {
    param($ProfileNode, [string]$Key)
    $member = Find-NIVRAJsonMember $ProfileNode $Key
    if ($null -eq $member -or $member.Node.Kind -ne 'string') { return '' }
    return [string]$member.Node.Value
}

# Every profile of every readable launcher file: File, Id, Name, Version,
# GameDir (as written). Files that cannot be read are passed over: a damaged
# launcher file must not block the rest of the updater.
function Get-NIVRALauncherProfiles {
    foreach ($file in @(Get-NIVRAProfileFiles)) {
        $profiles = $null
        try {
            $profiles = Get-NIVRAProfilesNode (Read-NIVRAJsonDocument $file).Root
        }
        catch {
            continue
        }
        if ($null -eq $profiles) { continue }
        foreach ($member in $profiles.Members) {
            if ($member.Node.Kind -ne 'object') { continue }
            [pscustomobject]@{ File = $file; Id = $member.Key; Name = (Get-NIVRAProfileField $member.Node 'name')
                Version = (Get-NIVRAProfileField $member.Node 'lastVersionId'); GameDir = (Get-NIVRAProfileField $member.Node 'gameDir') }
        }
    }
}

# The folder a profile plays in, environment references expanded.
function Get-NIVRAProfileDirectory {
    param([string]$GameDir)
    if ([string]::IsNullOrWhiteSpace($GameDir)) { return (Get-NIVRAOfficialMinecraftRoot) }
    return [System.Environment]::ExpandEnvironmentVariables($GameDir)
}

function Get-NIVRAProfilesForDirectory {
    param([string]$Directory)
    $requested = [System.Environment]::ExpandEnvironmentVariables(([string]$Directory).Trim())
    if ($requested -eq '' -or -not (Test-NIVRARootedPath $requested)) { return }
    try { $requested = ConvertTo-NIVRAProfileFolder $requested } catch { return }
    foreach ($launcherProfile in @(Get-NIVRALauncherProfiles)) {
        try { $folder = ConvertTo-NIVRAProfileFolder (Get-NIVRAProfileDirectory $launcherProfile.GameDir) } catch { continue }
        if ([string]::Equals($folder, $requested, [System.StringComparison]::OrdinalIgnoreCase)) {
            [pscustomobject]@{ Name = $launcherProfile.Name; Version = $launcherProfile.Version; File = $launcherProfile.File; Id = $launcherProfile.Id }
        }
    }
}

function Get-NIVRAExistingProfile {
    foreach ($launcherProfile in @(Get-NIVRALauncherProfiles)) {
        if ([string]::Equals($launcherProfile.Name, $script:NIVRAProfileName, [System.StringComparison]::OrdinalIgnoreCase)) {
            return [pscustomobject]@{ File = $launcherProfile.File; Id = $launcherProfile.Id; Directory = (Get-NIVRAProfileDirectory $launcherProfile.GameDir); Version = $launcherProfile.Version }
        }
    }
}

function Test-NIVRAGameDirectory {
    param([string]$Directory)
    if ([string]::IsNullOrWhiteSpace($Directory)) { throw 'Indica una carpeta para el perfil de juego NIVRA.' }
    $expanded = [System.Environment]::ExpandEnvironmentVariables($Directory.Trim())
    if (-not (Test-NIVRARootedPath $expanded)) { throw 'La carpeta NIVRA tiene que ser una ruta absoluta.' }
    $folder = ConvertTo-NIVRAProfileFolder $expanded
    $official = ConvertTo-NIVRAProfileFolder (Get-NIVRAOfficialMinecraftRoot)
    if ([string]::Equals($folder, (Get-NIVRAFolderRoot $folder), [System.StringComparison]::OrdinalIgnoreCase)) {
        throw 'No se puede usar la raiz de un disco como carpeta NIVRA.'
    }
    if ([string]::Equals($folder, $official, [System.StringComparison]::OrdinalIgnoreCase)) {
        throw 'Elegí una carpeta separada de .minecraft para no mezclar mods ni mundos.'
    }
    if (Test-NIVRAFolderBelow $folder $official) {
        throw 'La carpeta NIVRA debe estar FUERA de .minecraft, para mantener los datos separados.'
    }
    foreach ($match in @(Get-NIVRAProfilesForDirectory $folder)) {
        if (-not [string]::Equals($match.Name, $script:NIVRAProfileName, [System.StringComparison]::OrdinalIgnoreCase)) {
            throw ('La carpeta seleccionada ya pertenece al perfil del launcher "' + $match.Name + '". Elegí otra.')
        }
    }
    return $folder
}

# ---------------------------------------------------------------------------
# Adding the NIVRA profile
# ---------------------------------------------------------------------------

# The clock of the profile times and backup names, one reading per addition.
function Get-NIVRAProfileTime { return [DateTime]::Now }

function Test-NIVRAOfficialLauncherRunning {
    return (@(Get-Process -Name $script:NIVRALauncherProcessNames -ErrorAction SilentlyContinue).Count -gt 0)
}

# The launcher rewrites its profile files while it runs, and a game running
# from the folder would see it change under it.
function Assert-NIVRALauncherAndGameClosed {
    param([string]$Directory)
    if ((Test-NIVRAOfficialLauncherRunning) -or (Detect-MinecraftProcess $Directory)) {
        throw 'Cierra primero Minecraft Launcher y Minecraft antes de preparar el perfil. Asi no se pisan los cambios del launcher.'
    }
}

function New-NIVRAProfileValue {
    param([string]$Directory, [string]$VersionId, [DateTime]$Time)
    $stamp = $Time.ToUniversalTime().ToString("yyyy-MM-dd'T'HH:mm:ss.fff'Z'", [System.Globalization.CultureInfo]::InvariantCulture)
    $value = [ordered]@{}
    $value['name'] = $script:NIVRAProfileName
    $value['type'] = 'custom'
    $value['created'] = $stamp
    $value['lastUsed'] = $stamp
    $value['lastVersionId'] = $VersionId
    $value['gameDir'] = $Directory
    $value['icon'] = 'Furnace'
    return $value
}

function Test-NIVRASameBytes {
    param([byte[]]$Left, [byte[]]$Right)
    if ($Left.Length -ne $Right.Length) { return $false }
    for ($index = 0; $index -lt $Left.Length; $index++) { if ($Left[$index] -ne $Right[$index]) { return $false } }
    return $true
}

function Add-NIVRAOfficialProfile {
    param([string]$Directory, [string]$VersionId)
    $folder = Test-NIVRAGameDirectory $Directory
    $existing = Get-NIVRAExistingProfile
    if ($null -ne $existing) {
        $existingFolder = ''
        try { $existingFolder = ConvertTo-NIVRAProfileFolder $existing.Directory } catch { $existingFolder = $existing.Directory }
        if ([string]::Equals($existing.Version, $VersionId, [System.StringComparison]::OrdinalIgnoreCase) -and
            [string]::Equals($existingFolder, $folder, [System.StringComparison]::OrdinalIgnoreCase)) {
            return 'El perfil NIVRA Minecraft ya estaba creado correctamente. Sin cambios en el launcher.'
        }
        throw ('Ya existe un perfil NIVRA Minecraft con otros ajustes en ' + $existing.File + '. No se reemplazara. Usa su carpeta o revisalo manualmente.')
    }
    $files = @(Get-NIVRAProfileFiles)
    if ($files.Count -eq 0) { throw 'El launcher no creó aún sus perfiles. Abrilo una vez, cerralo y volvé a intentar.' }
    $file = $files[$files.Count - 1]
    $document = Read-NIVRAJsonDocument $file
    $profiles = Get-NIVRAProfilesNode $document.Root
    if ($null -eq $profiles) { throw ('El archivo de perfiles no tiene un objeto profiles valido: ' + $file) }
    if (@(Find-NIVRAJsonMember $profiles $script:NIVRAProfileId -IgnoreCase).Count -gt 0) {
        throw 'Ya existe un perfil con el ID NIVRA-Minecraft. No se modificara.'
    }

    $time = Get-NIVRAProfileTime
    $value = New-NIVRAProfileValue $folder $VersionId $time
    $text = Add-NIVRAJsonMember $document.Text $document.Root $profiles $script:NIVRAProfileId $value
    $temporary = $file + '.NIVRA.tmp'
    $backup = $file + '.NIVRA.' + $time.ToString('yyyyMMdd_HHmmss_fff', [System.Globalization.CultureInfo]::InvariantCulture) + '.bak'
    try {
        # The new text must read as the old document plus our profile alone.
        $after = ConvertFrom-NIVRAJsonText $text
        $afterProfiles = Get-NIVRAProfilesNode $after
        $added = $null
        if ($null -ne $afterProfiles -and $afterProfiles.Members.Count -eq $profiles.Members.Count + 1) {
            $added = $afterProfiles.Members[$afterProfiles.Members.Count - 1]
        }
        $expected = ConvertFrom-NIVRAJsonText (ConvertTo-NIVRAJsonValueText $value (Get-NIVRAJsonStyle '{}' (ConvertFrom-NIVRAJsonText '{}')))
        if ($null -eq $added -or $added.Key -cne $script:NIVRAProfileId -or -not (Compare-NIVRAJsonNode $document.Root $after @($added)) -or
            -not (Compare-NIVRAJsonNode $expected $added.Node)) {
            throw 'No se pudo validar el nuevo perfil de juego.'
        }

        $bytes = ConvertTo-NIVRAJsonDocumentBytes $text $document.Bom
        [System.IO.File]::WriteAllBytes($temporary, $bytes)
        $written = $null
        try { $written = Read-NIVRAJsonDocument $temporary } catch { throw 'No se pudo validar el nuevo perfil de juego.' }
        $writtenProfiles = Get-NIVRAProfilesNode $written.Root
        $writtenProfile = $null
        if ($null -ne $writtenProfiles) { $writtenProfile = Find-NIVRAJsonMember $writtenProfiles $script:NIVRAProfileId }
        if ($null -eq $writtenProfile -or (Get-NIVRAProfileField $writtenProfile.Node 'gameDir') -cne $folder -or
            -not (Test-NIVRASameBytes $written.Bytes $bytes)) {
            throw 'No se pudo validar el nuevo perfil de juego.'
        }
        # What we edited must still be what is there: a launcher that saved
        # meanwhile would lose its change to ours.
        if (-not (Test-NIVRASameBytes ([System.IO.File]::ReadAllBytes($file)) $document.Bytes)) {
            throw 'El launcher cambio sus perfiles mientras se agregaba el perfil NIVRA. Cierra Minecraft Launcher y volve a intentar.'
        }
        [System.IO.File]::Replace($temporary, $file, $backup)
    }
    finally {
        if ([System.IO.File]::Exists($temporary)) { [System.IO.File]::Delete($temporary) }
    }
    return ('Perfil NIVRA Minecraft creado. Respaldo: ' + $backup)
}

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
# them, or written to Target.
function Invoke-NIVRAFabricRequest {
    param([string]$Address, [string]$Target = '', [long]$Limit = 0)
    # Windows PowerShell 5.1 offers only older TLS versions unless asked.
    [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
    $request = [System.Net.HttpWebRequest][System.Net.WebRequest]::Create($Address)
    $request.Timeout = $script:NIVRAFabricTimeoutSeconds * 1000
    $request.ReadWriteTimeout = $script:NIVRAFabricTimeoutSeconds * 1000
    $request.UserAgent = 'NIVRA-Minecraft-Updater'
    $response = $null
    $output = $null
    try {
        try {
            $response = $request.GetResponse()
        }
        catch {
            throw (Get-NIVRAErrorText $_)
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

# Runs Fabric's installer without a window and waits: its exit code.
function Invoke-NIVRAJavaProcess {
    param([string]$Java, [string]$Arguments)
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Java
    $info.Arguments = $Arguments
    $info.UseShellExecute = $false
    $info.CreateNoWindow = $true
    try {
        $process = [System.Diagnostics.Process]::Start($info)
    }
    catch {
        throw (Get-NIVRAErrorText $_)
    }
    try {
        $process.WaitForExit()
        return $process.ExitCode
    }
    finally {
        $process.Dispose()
    }
}

# The installer of a list entry in the tools folder, downloaded when it is
# not there yet. A download is kept only when it opens as an archive.
function Get-NIVRAFabricInstallerFile {
    param($Entry)
    $tools = [System.IO.Path]::Combine($script:updaterData, 'Herramientas')
    [void][System.IO.Directory]::CreateDirectory($tools)
    $installer = [System.IO.Path]::Combine($tools, 'fabric-installer-' + $Entry.Version + '.jar')
    if ([System.IO.File]::Exists($installer)) { return $installer }
    $download = $installer + '.download'
    try {
        if ([System.IO.File]::Exists($download)) { [System.IO.File]::Delete($download) }
        Invoke-NIVRAFabricRequest $Entry.Url $download | Out-Null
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
    $code = Invoke-NIVRAJavaProcess $JavaPath $arguments
    if ($code -ne 0) { throw ('Fabric Installer devolvio el codigo ' + $code) }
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


# ---- Diagnostico y asistente de preparacion

# Versions the wizard prepares when no catalogue says otherwise.
$script:NIVRASetupDefaultMinecraft = '26.3'
$script:NIVRASetupDefaultLoader = '0.20.1'
$script:NIVRASetupLogName = 'Asistente-Diagnostico.log'

# ---------------------------------------------------------------------------
# The diagnosis and its log
# ---------------------------------------------------------------------------

# The updater data folder as start-up set it, or where start-up would put it
# when the wizard runs before that.
function Get-NIVRASetupLogPath {
    $folder = [string]$script:updaterData
    if (-not $folder) {
        $localAppData = [string]$env:LOCALAPPDATA
        if (-not $localAppData) { $localAppData = [Environment]::GetFolderPath('LocalApplicationData') }
        $folder = [System.IO.Path]::Combine($localAppData, 'MinecraftNivra', 'Updater')
    }
    return [System.IO.Path]::Combine($folder, $script:NIVRASetupLogName)
}

function Write-NIVRASetupDiagnostic {
    param([string]$Message)
    try {
        $path = Get-NIVRASetupLogPath
        [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($path))
        $stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss', [System.Globalization.CultureInfo]::InvariantCulture)
        [System.IO.File]::AppendAllText($path, ('[' + $stamp + '] ' + $Message + "`r`n"), (New-Object System.Text.UTF8Encoding $false))
    }
    catch {
        # Whatever goes wrong here must not hide the failure being logged.
    }
}

# A catalogue's own versions win over ours, but only when it names them.
function Get-NIVRASetupVersions {
    param($Manifest)
    $versions = [pscustomobject]@{ Mc = $script:NIVRASetupDefaultMinecraft; Loader = $script:NIVRASetupDefaultLoader }
    if ($null -ne $Manifest) {
        if (-not [string]::IsNullOrEmpty([string]$Manifest.minecraft)) { $versions.Mc = [string]$Manifest.minecraft }
        if (-not [string]::IsNullOrEmpty([string]$Manifest.loaderVersion)) { $versions.Loader = [string]$Manifest.loaderVersion }
    }
    return $versions
}

# Asking for the candidates one at a time and taking the first keeps the
# slower sources from being searched at all.
function Test-NIVRASetupLauncherFound {
    param([string]$PreferredLauncher)
    try {
        return ($null -ne (Get-NIVRALauncherCandidates -PreferredPath $PreferredLauncher | Select-Object -First 1))
    }
    catch {
        return $false
    }
}

function Get-NIVRASetupDiagnosis {
    param([string]$GameDir, $Manifest, [string]$PreferredLauncher)
    $versions = Get-NIVRASetupVersions $Manifest
    $versionId = Get-NIVRATargetVersion $versions.Mc $versions.Loader
    $launcher = Test-NIVRASetupLauncherFound $PreferredLauncher
    $officialHome = Get-NIVRAOfficialMinecraftRoot
    $profileFiles = @(Get-NIVRAProfileFiles)
    $fabric = [bool](Get-NIVRAInstalledFabric $versions.Mc $versions.Loader)
    $java = [string](Get-NIVRAJavaForInstaller)
    $directory = [System.Environment]::ExpandEnvironmentVariables(([string]$GameDir).Trim())
    $gameReady = ($directory -ne '' -and (Test-NIVRARootedPath $directory) -and [System.IO.Directory]::Exists($directory))

    $required = 0
    $current = 0
    if ($null -ne $Manifest) {
        foreach ($mod in @($Manifest.mods)) {
            if ($null -eq $mod -or [string]$mod.policy -ne 'required') { continue }
            $required++
            # A folder that is not there has no mods; hashing a relative name
            # would read whatever the working folder holds.
            if (-not $gameReady) { continue }
            $expected = ([string]$mod.sha256).ToLowerInvariant()
            $path = [System.IO.Path]::Combine($directory, 'mods', [string]$mod.filename)
            if ($expected -ne '' -and [System.IO.File]::Exists($path) -and (Get-Sha $path) -eq $expected) { $current++ }
        }
    }
    $matching = @(Get-NIVRAProfilesForDirectory $directory)

    return [pscustomobject]@{
        Mc = $versions.Mc; Loader = $versions.Loader; VersionId = $versionId; OfficialHome = $officialHome
        Launcher = $launcher; ProfileFiles = $profileFiles; MatchingProfiles = $matching; Fabric = $fabric; Java = $java
        Directory = $directory; GameReady = $gameReady; Required = $required; Current = $current
    }
}

# The launcher has downloaded the base game once it wrote its version file.
function Test-NIVRABaseGameDownloaded {
    param([string]$MinecraftVersion)
    $root = Get-NIVRAOfficialMinecraftRoot
    return [System.IO.File]::Exists([System.IO.Path]::Combine($root, 'versions', $MinecraftVersion, ($MinecraftVersion + '.json')))
}

function Get-NIVRASetupReportLines {
    param($Diagnosis, $ExistingProfile, [bool]$BaseGame, [bool]$HasManifest)
    $d = $Diagnosis
    $launcher = 'NO DETECTADO'
    if ($d.Launcher) { $launcher = 'DETECTADO' }
    $files = 'PENDIENTES: abrir launcher una vez'
    if (@($d.ProfileFiles).Count -gt 0) { $files = 'OK' }
    $base = 'PENDIENTE: ejecutar vanilla una vez'
    if ($BaseGame) { $base = 'DESCARGADO' }
    $fabric = 'PENDIENTE'
    if ($d.Fabric) { $fabric = 'INSTALADO' }
    $java = 'NO DETECTADO; ejecutar vanilla y revisar runtime'
    if ($d.Java) { $java = 'DETECTADO: ' + $d.Java }
    $nivraProfile = 'AUN NO CREADO (solo se agrega cuando confirmes)'
    if ($null -ne $ExistingProfile) { $nivraProfile = 'EXISTENTE: ' + $ExistingProfile.Version + ' | ' + $ExistingProfile.Directory }
    $exists = 'NO, se creara al confirmar'
    if ($d.GameReady) { $exists = 'SI' }
    $mods = 'Sin catalogo; pulsa Buscar actualizaciones'
    if ($HasManifest) { $mods = [string]$d.Current + ' / ' + [string]$d.Required }
    return @(
        ('Minecraft: ' + $d.Mc + ' | Fabric Loader: ' + $d.Loader),
        ('Launcher oficial: ' + $launcher),
        ('Datos del launcher: ' + $files),
        ('Minecraft base ' + $d.Mc + ': ' + $base),
        ('Fabric ' + $d.Loader + ': ' + $fabric),
        ('Java del instalador: ' + $java),
        ('Perfil de JUEGO NIVRA Minecraft: ' + $nivraProfile),
        ('Carpeta NIVRA: ' + $d.Directory),
        ('Carpeta NIVRA ya existente: ' + $exists),
        ('Mods obligatorios al dia: ' + $mods),
        '',
        'Este diagnostico es de SOLO LECTURA. Preparar requiere confirmacion.')
}

# One refresh of the wizard: the diagnosis, the NIVRA profile, the base game
# and the report built from them. A failure leaves no diagnosis, so that
# preparing cannot go on from an older one.
function Get-NIVRASetupRefresh {
    param([string]$GameDir, $Manifest, [string]$PreferredLauncher)
    try {
        $diagnosis = Get-NIVRASetupDiagnosis ([string]$GameDir).Trim() $Manifest $PreferredLauncher
        $existing = Get-NIVRAExistingProfile
        $baseGame = Test-NIVRABaseGameDownloaded $diagnosis.Mc
        $lines = Get-NIVRASetupReportLines $diagnosis $existing $baseGame ($null -ne $Manifest)
        return [pscustomobject]@{ Diagnosis = $diagnosis; Existing = $existing; BaseGame = $baseGame; Report = ($lines -join "`r`n") }
    }
    catch {
        Write-NIVRASetupDiagnostic $_.Exception.ToString()
        return [pscustomobject]@{ Diagnosis = $null; Existing = $null; BaseGame = $false; Report = ('Error de diagnostico: ' + (Get-NIVRAErrorText $_)) }
    }
}

# ---------------------------------------------------------------------------
# What the wizard's buttons decide
# ---------------------------------------------------------------------------

# The wizard proposes the folder of the NIVRA profile the launcher already
# has; the player's current folder plays no part.
function Get-NIVRASetupSuggestedFolder {
    try {
        $existing = Get-NIVRAExistingProfile
        if ($null -ne $existing -and $existing.Directory) { return [string]$existing.Directory }
        return (Get-NIVRADefaultGameDirectory)
    }
    catch {
        return ''
    }
}

function Get-NIVRASetupPickerStart {
    param([string]$FolderText)
    $folder = [System.Environment]::ExpandEnvironmentVariables(([string]$FolderText).Trim())
    if ($folder -eq '') { return '' }
    if ([System.IO.Directory]::Exists($folder)) { return $folder }
    try { $parent = [System.IO.Path]::GetDirectoryName($folder) } catch { return '' }
    if ($parent -and [System.IO.Directory]::Exists($parent)) { return $parent }
    return ''
}

$script:NIVRASetupNoLauncherText = 'No se encontro Minecraft Launcher oficial en esta PC. Instalalo desde la web oficial del juego (https://www.minecraft.net) o desde Microsoft Store, abrilo una vez y volve a intentar.'

# "Abrir launcher oficial": the text to show the player, or nothing when the
# launcher was started.
function Invoke-NIVRASetupOpenLauncher {
    param([string]$PreferredLauncher)
    try {
        $candidate = Get-NIVRALauncherCandidates -PreferredPath $PreferredLauncher | Select-Object -First 1
        if ($null -eq $candidate) { return $script:NIVRASetupNoLauncherText }
        Invoke-NIVRALauncherCandidate $candidate
    }
    catch {
        return (Get-NIVRAErrorText $_)
    }
}

# The checks before the player is asked, in the order the player fixes
# them. Returns what preparing needs, or fails with what to fix first.
function Assert-NIVRASetupReady {
    param($Refresh, [string]$FolderText)
    $d = $null
    if ($null -ne $Refresh) { $d = $Refresh.Diagnosis }
    if ($null -eq $d) { throw 'El diagnostico fallo. Revisa el informe antes de continuar.' }
    $folder = Test-NIVRAGameDirectory $FolderText
    if (-not $d.Launcher) { throw 'No se encontro Minecraft Launcher oficial. Instalalo y abrilo una vez.' }
    if (@($d.ProfileFiles).Count -eq 0) { throw 'Abri Minecraft Launcher y cerralo al menos una vez para que guarde los perfiles.' }
    if (-not $Refresh.BaseGame) { throw ('Falta Minecraft ' + $d.Mc + '. Abrilo una vez en el launcher (vanilla) y volve a intentar.') }
    $existing = $Refresh.Existing
    if ($null -ne $existing) {
        $existingFolder = [string]$existing.Directory
        try { $existingFolder = ConvertTo-NIVRAProfileFolder $existingFolder } catch { $existingFolder = [string]$existing.Directory }
        if (-not [string]::Equals([string]$existing.Version, $d.VersionId, [System.StringComparison]::OrdinalIgnoreCase) -or
            -not [string]::Equals($existingFolder, $folder, [System.StringComparison]::OrdinalIgnoreCase)) {
            throw 'Ya existe un perfil NIVRA Minecraft con otra version o carpeta. No lo modificaremos. Revisa su ubicacion en el launcher.'
        }
    }
    if (-not $d.Fabric -and -not $d.Java) {
        throw 'No se detecto Java para Fabric Installer. Abri Minecraft 26.3 vanilla una vez; el launcher descargara su runtime. Luego revisa de nuevo.'
    }
    Assert-NIVRALauncherAndGameClosed $folder
    return [pscustomobject]@{ Folder = $folder; VersionId = $d.VersionId; Mc = $d.Mc; Loader = $d.Loader; Fabric = $d.Fabric; Java = $d.Java }
}

function Get-NIVRASetupConfirmationText {
    param($Plan)
    $fabric = 'Se instalara Fabric Loader ' + $Plan.Loader + ' desde el instalador oficial.'
    if ($Plan.Fabric) { $fabric = 'Fabric ya esta instalado; no se reinstalara.' }
    return (@(
            'Se preparara un PERFIL DE JUEGO en Minecraft Launcher:',
            '',
            'Nombre: NIVRA Minecraft',
            ('Version: ' + $Plan.VersionId),
            ('Carpeta de juego (independiente): ' + $Plan.Folder),
            '',
            $fabric,
            '',
            'NO crea usuarios de Windows.',
            'NO modifica el perfil normal ni los mundos existentes.',
            'Se guarda respaldo del JSON del launcher antes de agregar la entrada.',
            'Los mods se descargan despues, al pulsar Aplicar seleccion.',
            '',
            'Continuar?') -join "`n")
}

function Get-NIVRASetupDoneText {
    param([string]$ResultText)
    return (@('Preparacion terminada.', '', $ResultText, '', 'Se seleccionara la carpeta NIVRA en el Updater.',
            'Pulsá Buscar actualizaciones y Aplicar seleccion para descargar los mods.',
            'Después, en Minecraft Launcher elegí NIVRA Minecraft para jugar.') -join "`n")
}

function Get-NIVRASetupFailureText {
    param([string]$Message)
    return ('No se pudo preparar NIVRA Minecraft:' + "`n" + $Message + "`n`n" + 'Log: ' + (Get-NIVRASetupLogPath))
}

# "Preparar NIVRA Minecraft" from start to end. The dialog passes what only
# it can do: show the fresh report (OnRefresh, given the refresh), ask
# (Ask, given the question; true for Yes), show that the blocking work
# starts (OnWorking) and show a message (ShowMessage, given text, caption
# and icon). Returns the refresh and the prepared folder (empty when
# nothing was prepared).
function Invoke-NIVRASetupPrepare {
    param([string]$FolderText, $Manifest, [string]$PreferredLauncher, [scriptblock]$OnRefresh, [scriptblock]$Ask,
        [scriptblock]$OnWorking, [scriptblock]$ShowMessage)
    $setupRefresh = Get-NIVRASetupRefresh $FolderText $Manifest $PreferredLauncher
    & $OnRefresh $setupRefresh
    $setupOutcome = [pscustomobject]@{ Refresh = $setupRefresh; Directory = '' }
    try {
        $setupPlan = Assert-NIVRASetupReady $setupRefresh $FolderText
        if (-not (& $Ask (Get-NIVRASetupConfirmationText $setupPlan))) { return $setupOutcome }
        & $OnWorking
        $setupText = Complete-NIVRAGamePreparation $setupPlan.Folder $setupPlan.Mc $setupPlan.Loader $setupPlan.Java
        Write-NIVRASetupDiagnostic ('Perfil creado/reutilizado para ' + $setupPlan.Folder + '. ' + $setupText)
        & $ShowMessage (Get-NIVRASetupDoneText $setupText) 'NIVRA Minecraft - Perfil listo' 'Information'
        $setupOutcome.Directory = $setupPlan.Folder
    }
    catch {
        Write-NIVRASetupDiagnostic ($_.Exception.ToString() + "`n" + $_.ScriptStackTrace)
        & $ShowMessage (Get-NIVRASetupFailureText (Get-NIVRAErrorText $_)) 'NIVRA - Error controlado' 'Warning'
    }
    return $setupOutcome
}

# The wizard's controls: Kind, Name, Text, Bounds (x, y, width, height),
# Anchor.
function Get-NIVRASetupWizardLayout {
    $note = 'Minecraft 26.3 debe haberse iniciado una vez. Fabric se instala si falta. El perfil se agrega al launcher solo al confirmar; los mods se instalan luego desde la ventana principal.'
    $controls = @(
        @('Label', 'Heading', 'Crea una instalacion de juego NIVRA Minecraft. No crea usuarios de Windows ni reemplaza perfiles.', @(16, 14, 756, 42), 'Top, Left, Right'),
        @('TextBox', 'Report', '', @(16, 62, 756, 316), 'Top, Bottom, Left, Right'),
        @('Label', 'FolderLabel', 'Carpeta independiente para la instalacion NIVRA Minecraft:', @(16, 392, 754, 23), 'Bottom, Left, Right'),
        @('TextBox', 'Folder', '', @(16, 419, 623, 28), 'Bottom, Left, Right'),
        @('Button', 'Browse', 'Elegir...', @(650, 419, 122, 28), 'Bottom, Right'),
        @('Label', 'Note', $note, @(16, 461, 754, 62), 'Bottom, Left, Right'),
        @('Button', 'Prepare', 'Preparar NIVRA Minecraft', @(16, 551, 238, 42), 'Bottom, Left'),
        @('Button', 'Launcher', 'Abrir launcher oficial', @(266, 551, 178, 42), 'Bottom, Left'),
        @('Button', 'Recheck', 'Revisar otra vez', @(454, 551, 153, 42), 'Bottom, Left'),
        @('Button', 'Close', 'Cerrar', @(618, 551, 154, 42), 'Bottom, Right'))
    foreach ($control in $controls) {
        [pscustomobject]@{ Kind = $control[0]; Name = $control[1]; Text = $control[2]; Bounds = $control[3]; Anchor = $control[4] }
    }
}

function Get-NIVRASetupWizardResult {
    param([bool]$Accepted, [string]$Directory)
    if (-not $Accepted -or [string]::IsNullOrWhiteSpace($Directory)) { return $null }
    return [pscustomobject]@{ Directory = $Directory; ProfileCreated = $true }
}

# ---------------------------------------------------------------------------
# The wizard dialog
# ---------------------------------------------------------------------------

function Show-NIVRASetupWizard {
    param([string]$SelectedGameDir = '', $Manifest = $null, [string]$PreferredLauncher = '')
    Add-Type -AssemblyName System.Windows.Forms
    Add-Type -AssemblyName System.Drawing

    # Everything the handlers share lives here, under a name nothing they
    # call uses, since handlers see their caller's variables.
    $setupWizard = @{ Diagnosis = $null; Directory = ''; Manifest = $Manifest; Launcher = $PreferredLauncher; Controls = @{} }
    $form = New-Object System.Windows.Forms.Form
    $setupWizard.Form = $form
    $form.Text = 'NIVRA Minecraft - Instalacion asistida v0.6.3'
    $form.ClientSize = New-Object System.Drawing.Size(790, 610)
    $form.MinimumSize = New-Object System.Drawing.Size(810, 640)
    $form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterParent
    $form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::Sizable
    $form.ShowInTaskbar = $false

    foreach ($spec in @(Get-NIVRASetupWizardLayout)) {
        $control = New-Object ('System.Windows.Forms.' + $spec.Kind)
        $control.Text = $spec.Text
        $control.SetBounds($spec.Bounds[0], $spec.Bounds[1], $spec.Bounds[2], $spec.Bounds[3])
        $control.Anchor = [System.Windows.Forms.AnchorStyles]$spec.Anchor
        $form.Controls.Add($control)
        $setupWizard.Controls[$spec.Name] = $control
    }
    $ui = $setupWizard.Controls
    $ui.Heading.Font = New-Object System.Drawing.Font('Segoe UI', 10, [System.Drawing.FontStyle]::Bold)
    $ui.Report.Multiline = $true
    $ui.Report.ReadOnly = $true
    $ui.Report.ScrollBars = [System.Windows.Forms.ScrollBars]::Vertical
    $ui.Report.WordWrap = $true
    $ui.Report.Font = New-Object System.Drawing.Font('Consolas', 10)
    $ui.Folder.Text = Get-NIVRASetupSuggestedFolder
    $ui.Close.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
    $form.CancelButton = $ui.Close

    $setupWizard.Refresh = {
        $fresh = Get-NIVRASetupRefresh $setupWizard.Controls.Folder.Text $setupWizard.Manifest $setupWizard.Launcher
        $setupWizard.Diagnosis = $fresh.Diagnosis
        $setupWizard.Controls.Report.Text = $fresh.Report
    }
    $form.Add_Shown({ & $setupWizard.Refresh })
    $ui.Recheck.Add_Click({ & $setupWizard.Refresh })
    $ui.Browse.Add_Click({
            $start = Get-NIVRASetupPickerStart $setupWizard.Controls.Folder.Text
            $chosen = Show-NIVRAFolderBrowser $setupWizard.Form 'Elegí una carpeta exclusiva para NIVRA Minecraft (no la .minecraft de otros juegos)' $start
            if (-not $chosen) { return }
            $setupWizard.Controls.Folder.Text = $chosen
            & $setupWizard.Refresh
        })
    $ui.Launcher.Add_Click({
            $message = Invoke-NIVRASetupOpenLauncher $setupWizard.Launcher
            if ($message) {
                [void][System.Windows.Forms.MessageBox]::Show($setupWizard.Form, $message, 'NIVRA Minecraft', [System.Windows.Forms.MessageBoxButtons]::OK,
                    [System.Windows.Forms.MessageBoxIcon]::Information)
            }
        })
    $ui.Prepare.Add_Click({
            try {
                $outcome = Invoke-NIVRASetupPrepare -FolderText $setupWizard.Controls.Folder.Text -Manifest $setupWizard.Manifest `
                    -PreferredLauncher $setupWizard.Launcher `
                    -OnRefresh { param($fresh) $setupWizard.Diagnosis = $fresh.Diagnosis; $setupWizard.Controls.Report.Text = $fresh.Report } `
                    -Ask {
                    param($question)
                    $answer = [System.Windows.Forms.MessageBox]::Show($setupWizard.Form, $question, 'Confirmar perfil de juego NIVRA',
                        [System.Windows.Forms.MessageBoxButtons]::YesNo, [System.Windows.Forms.MessageBoxIcon]::Question)
                    return ($answer -eq [System.Windows.Forms.DialogResult]::Yes)
                } `
                    -OnWorking {
                    $setupWizard.Controls.Prepare.Enabled = $false
                    $setupWizard.Controls.Report.AppendText("`r`n" + 'Preparando Fabric y perfil de juego NIVRA Minecraft...')
                    $setupWizard.Form.Refresh()
                } `
                    -ShowMessage {
                    param($text, $caption, $icon)
                    [void][System.Windows.Forms.MessageBox]::Show($setupWizard.Form, $text, $caption, [System.Windows.Forms.MessageBoxButtons]::OK,
                        [System.Windows.Forms.MessageBoxIcon]$icon)
                }
                if ($outcome.Directory) {
                    $setupWizard.Directory = $outcome.Directory
                    $setupWizard.Form.DialogResult = [System.Windows.Forms.DialogResult]::OK
                }
            }
            finally {
                $setupWizard.Controls.Prepare.Enabled = $true
            }
        })

    try {
        $owner = $null
        if ($script:window) { $owner = $script:window.Form }
        if ($owner) { $answer = $form.ShowDialog($owner) } else { $answer = $form.ShowDialog() }
        return (Get-NIVRASetupWizardResult ($answer -eq [System.Windows.Forms.DialogResult]::OK) $setupWizard.Directory)
    }
    finally {
        $form.Dispose()
    }
}

# ---- Contenido personal

# What personal content is judged against: the pack's own game, not whatever
# a manifest says, so a broken manifest cannot widen what passes.
$script:NIVRAPersonalMinecraft = '26.3'
$script:NIVRAPersonalFabricLoader = '0.20.1'
$script:NIVRAPersonalJava = '25.0'
$script:NIVRAPersonalDatapackFormat = 121
$script:NIVRAPersonalResourceFormat = 97.001
$script:NIVRAPersonalMaxArchive = 157286400
$script:NIVRAPersonalMaxEntries = 15000
$script:NIVRAPersonalMaxMetadata = 1048576
# Modrinth's public API; tests point it at a loopback stand-in.
$script:NIVRAModrinthBase = 'https://api.modrinth.com'

# The lenient JSON readers accept comments, single quotes, bare names and
# trailing commas; mods that need them would load differently elsewhere, so
# the text must be plain JSON before it is converted.
function Test-NIVRAStrictJsonText {
    param([string]$Text)
    $pattern = '\G(?:(?<ws>[ \t\r\n]+)|(?<s>"(?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*")|' +
        '(?<n>-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)|(?<l>true|false|null)|(?<p>[\{\}\[\]:,]))'
    $regex = New-Object System.Text.RegularExpressions.Regex($pattern, [System.Text.RegularExpressions.RegexOptions]::CultureInvariant)
    $tokens = New-Object System.Collections.Generic.List[string]
    $at = 0
    while ($at -lt $Text.Length) {
        $match = $regex.Match($Text, $at)
        if (-not $match.Success -or $match.Length -eq 0) { return $false }
        $at += $match.Length
        if ($match.Groups['ws'].Success) { continue }
        if ($match.Groups['p'].Success) { $tokens.Add($match.Value) }
        elseif ($match.Groups['s'].Success) { $tokens.Add('s') }
        else { $tokens.Add('v') }
    }
    # The open brackets, innermost last, and what the grammar allows next.
    $stack = New-Object System.Collections.Generic.List[string]
    $expect = 'value'
    $done = $false
    foreach ($token in $tokens) {
        if ($done) { return $false }
        if ($expect -eq 'value' -or $expect -eq 'value-or-end') {
            if ($token -eq ']' -and $expect -eq 'value-or-end') { $stack.RemoveAt($stack.Count - 1); $expect = 'after' }
            elseif ($token -eq '{') { $stack.Add('{'); $expect = 'key-or-end' }
            elseif ($token -eq '[') { $stack.Add('['); $expect = 'value-or-end' }
            elseif ($token -eq 's' -or $token -eq 'v') { $expect = 'after' }
            else { return $false }
        }
        elseif ($expect -eq 'key' -or $expect -eq 'key-or-end') {
            if ($token -eq '}' -and $expect -eq 'key-or-end') { $stack.RemoveAt($stack.Count - 1); $expect = 'after' }
            elseif ($token -eq 's') { $expect = 'colon' }
            else { return $false }
        }
        elseif ($expect -eq 'colon') {
            if ($token -ne ':') { return $false }
            $expect = 'value'
        }
        else {
            $top = $stack[$stack.Count - 1]
            if ($token -eq ',') {
                if ($top -eq '{') { $expect = 'key' } else { $expect = 'value' }
            }
            elseif (($token -eq '}' -and $top -eq '{') -or ($token -eq ']' -and $top -eq '[')) { $stack.RemoveAt($stack.Count - 1) }
            else { return $false }
        }
        if ($expect -eq 'after' -and $stack.Count -eq 0) { $done = $true }
    }
    return $done
}

function ConvertFrom-NIVRAPersonalJson {
    param([string]$Text, [string]$Name)
    if ($Text.Length -gt 0 -and $Text[0] -eq [char]0xFEFF) { $Text = $Text.Substring(1) }
    if (-not (Test-NIVRAStrictJsonText $Text)) { throw ('JSON inválido en ' + $Name + '.') }
    return (ConvertFrom-Json -InputObject $Text)
}

# Reads at most Limit bytes; a longer stream is refused rather than trusted
# for its declared size, which an archive can misstate.
function Read-NIVRAPersonalBoundedText {
    param([System.IO.Stream]$Stream, [long]$Limit, [string]$TooLarge)
    $buffer = New-Object System.IO.MemoryStream
    try {
        $chunk = New-Object byte[] 65536
        while ($true) {
            $read = $Stream.Read($chunk, 0, $chunk.Length)
            if ($read -le 0) { break }
            $buffer.Write($chunk, 0, $read)
            if ($buffer.Length -gt $Limit) { throw $TooLarge }
        }
        return (New-Object System.Text.UTF8Encoding $false).GetString($buffer.ToArray())
    }
    finally {
        $buffer.Dispose()
    }
}

function Read-NIVRAPersonalZipJson {
    param([string]$Path, [string]$EntryName)
    if ((New-Object System.IO.FileInfo($Path)).Length -gt $script:NIVRAPersonalMaxArchive) { throw 'Archivo demasiado grande (máximo 150 MB).' }
    Add-Type -AssemblyName System.IO.Compression
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Read)
        try {
            if ($archive.Entries.Count -gt $script:NIVRAPersonalMaxEntries) { throw 'Archivo ZIP con demasiadas entradas.' }
            $entry = $archive.GetEntry($EntryName)
            if ($null -eq $entry) { throw ('No contiene ' + $EntryName + ' en la raíz.') }
            $tooLarge = 'Metadatos demasiado grandes: ' + $EntryName
            if ($entry.Length -gt $script:NIVRAPersonalMaxMetadata) { throw $tooLarge }
            $content = $entry.Open()
            try { $text = Read-NIVRAPersonalBoundedText $content $script:NIVRAPersonalMaxMetadata $tooLarge } finally { $content.Dispose() }
        }
        finally {
            $archive.Dispose()
        }
    }
    finally {
        $stream.Dispose()
    }
    return (ConvertFrom-NIVRAPersonalJson $text $EntryName)
}

# 2 to 4 dot-separated numbers that fit 32 bits, as a list of integers, or
# nothing.
function ConvertTo-NIVRAVersionParts {
    param([string]$Text)
    if ($Text -notmatch '^[0-9]+(\.[0-9]+){1,3}\z') { return $null }
    $parts = New-Object System.Collections.Generic.List[int]
    foreach ($piece in $Text.Split('.')) {
        $number = 0
        if (-not [int]::TryParse($piece, [System.Globalization.NumberStyles]::None, [System.Globalization.CultureInfo]::InvariantCulture, [ref]$number)) { return $null }
        $parts.Add($number)
    }
    return , $parts.ToArray()
}

# A missing part sorts below any present one: 26.3 comes before 26.3.0.
function Compare-NIVRAVersionParts {
    param([int[]]$Left, [int[]]$Right)
    $count = [Math]::Max($Left.Count, $Right.Count)
    for ($i = 0; $i -lt $count; $i++) {
        if ($i -ge $Left.Count) { return -1 }
        if ($i -ge $Right.Count) { return 1 }
        if ($Left[$i] -ne $Right[$i]) { return $Left[$i].CompareTo($Right[$i]) }
    }
    return 0
}

# Only the forms it understands can say yes; anything else is unknown and
# never counts as compatible.
function Get-NIVRAVersionPredicate {
    param($Predicate, [string]$Actual)
    if ($null -eq $Predicate) { return 'unknown' }
    $list = @($Predicate)
    if ($list.Count -eq 0) { return 'unknown' }
    $numeric = $Actual
    if ($Actual -match '^([0-9]+(?:\.[0-9]+){1,3})(?:\+[A-Za-z0-9._-]+)?\z') { $numeric = $Matches[1] }
    $ignoreCase = [System.StringComparison]::OrdinalIgnoreCase
    $unknown = $false
    foreach ($item in $list) {
        if ($null -eq $item) { $unknown = $true; continue }
        $text = ([string]$item).Trim()
        if ($text -eq '*' -or [string]::Equals($text, $Actual, $ignoreCase) -or [string]::Equals($text, $numeric, $ignoreCase) -or
            [string]::Equals($text, $numeric + '.x', $ignoreCase)) { return 'yes' }
        if ($text -match '^[0-9]+(\.[0-9]+){1,3}\z') { continue }
        if ($text -match '^(>=|<=|>|<|=)\s*(.*)\z') {
            $operator = $Matches[1]
            $wanted = ConvertTo-NIVRAVersionParts $Matches[2]
            $have = ConvertTo-NIVRAVersionParts $numeric
            if ($null -eq $wanted -or $null -eq $have) { $unknown = $true; continue }
            $order = Compare-NIVRAVersionParts $have $wanted
            $holds = $false
            switch ($operator) {
                '>=' { $holds = $order -ge 0 }
                '<=' { $holds = $order -le 0 }
                '>' { $holds = $order -gt 0 }
                '<' { $holds = $order -lt 0 }
                '=' { $holds = $order -eq 0 }
            }
            if ($holds) { return 'yes' }
            continue
        }
        $unknown = $true
    }
    if ($unknown) { return 'unknown' }
    return 'no'
}

function Get-NIVRAJsonMember {
    param($Object, [string]$Name)
    if ($null -eq $Object -or $Object -isnot [System.Management.Automation.PSCustomObject]) { return $null }
    $property = $Object.PSObject.Properties[$Name]
    if ($null -eq $property) { return $null }
    return , $property.Value
}

function Get-NIVRAPersonalSha1 {
    param([string]$Path)
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $sha = [System.Security.Cryptography.SHA1]::Create()
        try { $digest = $sha.ComputeHash($stream) } finally { $sha.Dispose() }
    }
    finally {
        $stream.Dispose()
    }
    return ([System.BitConverter]::ToString($digest) -replace '-', '').ToLowerInvariant()
}

function Get-NIVRAPersonalModMetadata {
    param([string]$Path)
    $json = Read-NIVRAPersonalZipJson $Path 'fabric.mod.json'
    $id = Get-NIVRAJsonMember $json 'id'
    if ($id -isnot [string] -or $id -cnotmatch '^[A-Za-z0-9_-]{2,64}\z') { throw 'fabric.mod.json tiene un ID inválido.' }
    $name = Get-NIVRAJsonMember $json 'name'
    if ($name -is [string]) { $name = $name.Trim() } else { $name = '' }
    if ($name -eq '') { $name = $id }
    $version = Get-NIVRAJsonMember $json 'version'
    if ($null -eq $version -or $version -is [System.Management.Automation.PSCustomObject] -or $version -is [array]) { $version = '' }
    $version = ([string]$version).Trim()
    if ($version -eq '') { $version = 'Desconocida' }
    $deps = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    $breaks = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    foreach ($pair in @(@('depends', $deps), @('breaks', $breaks), @('conflicts', $breaks))) {
        $section = Get-NIVRAJsonMember $json $pair[0]
        if ($section -isnot [System.Management.Automation.PSCustomObject]) { continue }
        foreach ($property in $section.PSObject.Properties) { $pair[1][$property.Name] = $property.Value }
    }
    return [pscustomobject]@{ id = $id; name = $name; version = $version; deps = $deps; breaks = $breaks; file = $Path
        sha1 = (Get-NIVRAPersonalSha1 $Path) }
}

function Get-NIVRAAvailableModIds {
    param([string]$GameDir, [string]$Exclude)
    $ids = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    $mods = Join-Path $GameDir 'mods'
    if (-not [System.IO.Directory]::Exists($mods)) { return , $ids }
    $left = ''
    if (-not [string]::IsNullOrEmpty($Exclude)) { $left = [System.IO.Path]::GetFullPath($Exclude) }
    # Every file, filtered here: a pattern matches extensions longer than
    # '.jar' through short names on Windows, and only one case elsewhere.
    $files = [string[]][System.IO.Directory]::GetFiles($mods)
    [Array]::Sort($files, [System.StringComparer]::OrdinalIgnoreCase)
    foreach ($file in $files) {
        if (-not $file.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        if ($left -and [string]::Equals([System.IO.Path]::GetFullPath($file), $left, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        $id = Get-JarModId $file
        if ([string]::IsNullOrEmpty($id)) { continue }
        if (-not $ids.ContainsKey($id)) { $ids[$id] = New-Object System.Collections.Generic.List[string] }
        $ids[$id].Add($file)
    }
    return , $ids
}

function Test-NIVRAPersonalMod {
    param([string]$Path, [string]$GameDir)
    $meta = Get-NIVRAPersonalModMetadata $Path
    $present = Get-NIVRAAvailableModIds $GameDir $Path
    $issues = New-Object System.Collections.Generic.List[string]
    $warnings = New-Object System.Collections.Generic.List[string]
    $id = $meta.id
    if ($present.ContainsKey($id)) { $issues.Add('Ya existe otro JAR con ID ' + $id) }
    if ($null -ne $script:manifest) {
        foreach ($entry in @($script:manifest.mods)) {
            if ($null -ne $entry -and [string]::Equals([string]$entry.id, $id, [System.StringComparison]::OrdinalIgnoreCase)) {
                $issues.Add('El ID ' + $id + ' pertenece al catálogo oficial NIVRA.')
            }
        }
    }
    foreach ($dependency in $meta.deps.Keys) {
        $wanted = $meta.deps[$dependency]
        switch ($dependency.ToLowerInvariant()) {
            'minecraft' {
                $verdict = Get-NIVRAVersionPredicate $wanted $script:NIVRAPersonalMinecraft
                if ($verdict -eq 'no') { $issues.Add('No es compatible con Minecraft 26.3.') }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se puede confirmar el rango de Minecraft.') }
            }
            'fabricloader' {
                $verdict = Get-NIVRAVersionPredicate $wanted $script:NIVRAPersonalFabricLoader
                if ($verdict -eq 'no') { $issues.Add('Requiere otra versión de Fabric Loader (actual: 0.20.1).') }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se puede confirmar el rango de Fabric Loader.') }
            }
            'java' {
                $verdict = Get-NIVRAVersionPredicate $wanted $script:NIVRAPersonalJava
                if ($verdict -eq 'no') { $issues.Add('Requiere otra versión de Java (referencia: 25).') }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se pudo validar la restricción de Java.') }
            }
            default {
                if (-not $present.ContainsKey($dependency)) {
                    if (-not [string]::Equals($dependency, $id, [System.StringComparison]::OrdinalIgnoreCase)) {
                        $issues.Add('Falta dependencia obligatoria: ' + $dependency)
                    }
                    break
                }
                $installed = ''
                $carriers = $present[$dependency]
                if ($carriers.Count -eq 1) {
                    try {
                        $value = Get-NIVRAJsonMember (Read-NIVRAPersonalZipJson $carriers[0] 'fabric.mod.json') 'version'
                        if ($value -is [string]) { $installed = $value.Trim() }
                    }
                    catch {
                        $installed = ''
                    }
                }
                if ($installed -eq '') {
                    $warnings.Add('Dependencia ' + $dependency + ' presente, versión no verificable.')
                    break
                }
                $verdict = Get-NIVRAVersionPredicate $wanted $installed
                if ($verdict -eq 'no') {
                    $issues.Add('La dependencia ' + $dependency + ' tiene una versión que no cumple el requisito (instalada: ' + $installed + ').')
                }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se pudo confirmar el rango de ' + $dependency + ' (' + $installed + ').') }
            }
        }
    }
    foreach ($conflict in $meta.breaks.Keys) {
        if ($present.ContainsKey($conflict)) { $issues.Add('Conflicto declarado con ' + $conflict) }
    }
    if (-not $meta.deps.ContainsKey('minecraft')) { $warnings.Add('El mod no declara su versión de Minecraft.') }
    if ($meta.version -match '(?i)alpha|beta|snapshot|(pre|preview|prerelease)[-._]?[0-9]|rc[0-9]') {
        $issues.Add('La versión parece experimental; NIVRA sólo admite versiones estables.')
    }
    $state = 'Compatible (metadatos)'
    if ($issues.Count -gt 0) { $state = 'Bloqueado' } elseif ($warnings.Count -gt 0) { $state = 'Información parcial' }
    return [pscustomobject]@{ Name = $meta.name; Id = $id; Version = $meta.version; Path = $Path; State = $state
        Issues = [string[]]$issues.ToArray(); Warnings = [string[]]$warnings.ToArray(); Hash = $meta.sha1; Type = 'mod' }
}

function Get-NIVRAPackFormatNumber {
    param($Value)
    if ($null -eq $Value) { return [double]-1 }
    $invariant = [System.Globalization.CultureInfo]::InvariantCulture
    $number = [double]0
    $float = [System.Globalization.NumberStyles]::Float
    if ($Value -is [array] -or ($Value -is [System.Collections.IList] -and $Value -isnot [string])) {
        $items = @($Value)
        if ($items.Count -eq 0) { return [double]-1 }
        $minor = 0
        if ($items.Count -gt 1) { $minor = $items[1] }
        $major = [decimal]0
        $second = [decimal]0
        if ($null -eq $items[0] -or $items[0] -is [bool] -or -not [decimal]::TryParse([string]$items[0], $float, $invariant, [ref]$major)) { return [double]-1 }
        if ($null -eq $minor -or $minor -is [bool] -or -not [decimal]::TryParse([string]$minor, $float, $invariant, [ref]$second)) { return [double]-1 }
        # In decimal, so [97, 1] and "97.1" land on the same double as 97.001.
        $number = [double]($major + $second / 1000)
    }
    elseif ($Value -is [bool]) { return [double]-1 }
    else {
        $text = ([string]$Value).Trim()
        if ($text -match '^([0-9]+)\.([0-9]+)\z') {
            $major = [decimal]0
            $second = [decimal]0
            if (-not [decimal]::TryParse($Matches[1], $float, $invariant, [ref]$major) -or -not [decimal]::TryParse($Matches[2], $float, $invariant, [ref]$second)) {
                return [double]-1
            }
            $number = [double]($major + $second / 1000)
        }
        elseif (-not [double]::TryParse($text, $float, $invariant, [ref]$number)) { return [double]-1 }
    }
    if ([double]::IsNaN($number) -or [double]::IsInfinity($number)) { return [double]-1 }
    return $number
}

function Format-NIVRAPackFormatNumber {
    param([double]$Number)
    $invariant = [System.Globalization.CultureInfo]::InvariantCulture
    if ([Math]::Abs($Number) -lt 1e15) { return ([decimal]$Number).ToString('0.###############', $invariant) }
    return $Number.ToString('R', $invariant)
}

# The pack.mcmeta of a folder or a ZIP, with the file's digest (empty for a
# folder).
function Read-NIVRAPackMcmeta {
    param([string]$Path)
    if ([System.IO.Directory]::Exists($Path)) {
        $file = Join-Path $Path 'pack.mcmeta'
        if (-not [System.IO.File]::Exists($file)) { throw 'Falta pack.mcmeta en la raíz de la carpeta.' }
        $tooLarge = 'pack.mcmeta demasiado grande.'
        if ((New-Object System.IO.FileInfo($file)).Length -gt $script:NIVRAPersonalMaxMetadata) { throw $tooLarge }
        $stream = [System.IO.File]::OpenRead($file)
        try { $text = Read-NIVRAPersonalBoundedText $stream $script:NIVRAPersonalMaxMetadata $tooLarge } finally { $stream.Dispose() }
        return [pscustomobject]@{ Json = (ConvertFrom-NIVRAPersonalJson $text 'pack.mcmeta'); Hash = '' }
    }
    if (-not $Path.EndsWith('.zip', [System.StringComparison]::OrdinalIgnoreCase)) { throw 'Los datapacks deben ser ZIP o carpetas.' }
    return [pscustomobject]@{ Json = (Read-NIVRAPersonalZipJson $Path 'pack.mcmeta'); Hash = (Get-NIVRAPersonalSha1 $Path) }
}

function Get-NIVRAPackFormatRange {
    param($Json)
    $pack = Get-NIVRAJsonMember $Json 'pack'
    if ($pack -isnot [System.Management.Automation.PSCustomObject]) { throw 'El archivo pack.mcmeta no tiene la sección pack.' }
    return [pscustomobject]@{ Min = (Get-NIVRAPackFormatNumber (Get-NIVRAJsonMember $pack 'min_format'))
        Max = (Get-NIVRAPackFormatNumber (Get-NIVRAJsonMember $pack 'max_format')) }
}

function Get-NIVRAPersonalPackName {
    param([string]$Path)
    return [System.IO.Path]::GetFileNameWithoutExtension($Path.TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar)))
}

function Test-NIVRAPersonalDatapack {
    param([string]$Path)
    $read = Read-NIVRAPackMcmeta $Path
    $range = Get-NIVRAPackFormatRange $read.Json
    $issues = @()
    $warnings = @()
    $target = [double]$script:NIVRAPersonalDatapackFormat
    if ($range.Min -lt 0 -or $range.Max -lt 0) {
        $state = 'No verificable'
        $warnings = @('No declara min_format y max_format para Minecraft 26.3.')
    }
    elseif ($range.Min -le $target -and $target -le $range.Max) { $state = 'Compatible (formato)' }
    else {
        $state = 'Bloqueado'
        $issues = @('Admite formatos ' + (Format-NIVRAPackFormatNumber $range.Min) + ' a ' + (Format-NIVRAPackFormatNumber $range.Max) + '; Minecraft 26.3 usa 121.')
    }
    $name = Get-NIVRAPersonalPackName $Path
    return [pscustomobject]@{ Name = $name; Id = $name
        Version = ('Formato ' + (Format-NIVRAPackFormatNumber $range.Min) + '-' + (Format-NIVRAPackFormatNumber $range.Max))
        Path = $Path; State = $state; Issues = [string[]]$issues; Warnings = [string[]]$warnings; Hash = $read.Hash; Type = 'datapack' }
}

function Test-NIVRAPersonalResourcepack {
    param([string]$Path)
    $datapack = Test-NIVRAPersonalDatapack $Path
    $range = Get-NIVRAPackFormatRange (Read-NIVRAPackMcmeta $Path).Json
    $issues = @()
    $warnings = @()
    $target = [double]$script:NIVRAPersonalResourceFormat
    if ($range.Min -lt 0 -or $range.Max -lt 0) {
        $state = 'Información parcial'
        $warnings = @('No declara un rango min_format/max_format verificable para resource packs 97.1. Revisá el paquete dentro de Minecraft.')
    }
    elseif ($range.Min -gt $target -or $range.Max -lt $target) {
        $state = 'Bloqueado'
        $issues = @('Formato de resource pack no compatible: Minecraft 26.3 utiliza 97.1.')
    }
    else { $state = 'Compatible (formato)' }
    return [pscustomobject]@{ Name = $datapack.Name; Id = $datapack.Id; Version = 'Recursos 97.1'; Path = $Path; State = $state
        Issues = [string[]]$issues; Warnings = [string[]]$warnings; Hash = $datapack.Hash; Type = 'resourcepack' }
}

# Runs on its own in a background script engine, where none of this
# module's functions or variables exist: everything it needs is inside, and
# the settings it reads fall back to the product's values there. ApiBase
# lets that engine's caller hand over the address in use here.
function Get-NIVRAStableModrinthUpdate {
    param([string]$Sha1, [string]$Type, [string]$ApiBase)
    if ($Sha1 -cnotmatch '^[0-9a-fA-F]{40}\z') { return $null }
    $base = $ApiBase
    if ([string]::IsNullOrEmpty($base)) { $base = [string]$script:NIVRAModrinthBase }
    if ($base -eq '') { $base = 'https://api.modrinth.com' }
    $base = $base.TrimEnd('/')
    $getTimeout = 15000
    $postTimeout = 20000
    if ($script:NIVRAModrinthTimeoutsMs) { $getTimeout = $script:NIVRAModrinthTimeoutsMs[0]; $postTimeout = $script:NIVRAModrinthTimeoutsMs[1] }
    [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
    $agent = 'NIVRA-Minecraft-Updater/0.7.6 (contact: nivra-minecraft.example)'
    # An answer is a few kilobytes; anything far larger is not Modrinth's.
    $limit = 1048576
    $ask = {
        param([string]$Method, [string]$Address, [int]$Timeout, [string]$Body)
        $request = [System.Net.HttpWebRequest][System.Net.WebRequest]::Create($Address)
        $request.Method = $Method
        $request.UserAgent = $agent
        $request.Accept = 'application/json'
        $request.Timeout = $Timeout
        $request.ReadWriteTimeout = $Timeout
        $request.AllowAutoRedirect = $false
        if ($Method -eq 'POST') {
            $bytes = (New-Object System.Text.UTF8Encoding $false).GetBytes($Body)
            $request.ContentType = 'application/json'
            $request.ContentLength = $bytes.Length
            $out = $request.GetRequestStream()
            try { $out.Write($bytes, 0, $bytes.Length) } finally { $out.Dispose() }
        }
        $response = $request.GetResponse()
        try {
            if ([int]$response.StatusCode -eq 204) { return $null }
            if ([int]$response.StatusCode -ne 200) { throw ('Modrinth respondió ' + [int]$response.StatusCode + '.') }
            $stream = $response.GetResponseStream()
            $buffer = New-Object System.IO.MemoryStream
            try {
                $chunk = New-Object byte[] 65536
                while ($true) {
                    $read = $stream.Read($chunk, 0, $chunk.Length)
                    if ($read -le 0) { break }
                    $buffer.Write($chunk, 0, $read)
                    if ($buffer.Length -gt $limit) { throw 'Respuesta de Modrinth demasiado grande.' }
                }
                $text = (New-Object System.Text.UTF8Encoding $false).GetString($buffer.ToArray())
            }
            finally {
                $buffer.Dispose()
                $stream.Dispose()
            }
        }
        finally {
            $response.Close()
        }
        if ($text.Trim() -eq '') { return $null }
        try { $json = ConvertFrom-Json -InputObject $text } catch { throw 'Respuesta de Modrinth ilegible.' }
        # The reader unwraps a list of one, so the text itself says whether
        # the answer was an object.
        if ($null -ne $json -and ($json -isnot [System.Management.Automation.PSCustomObject] -or -not $text.TrimStart().StartsWith('{'))) {
            throw 'Respuesta de Modrinth inesperada.'
        }
        return $json
    }
    $textOf = {
        param($Object, [string]$Name)
        if ($null -eq $Object) { return $null }
        $property = $Object.PSObject.Properties[$Name]
        if ($null -eq $property -or $property.Value -isnot [string]) { return $null }
        return $property.Value
    }
    $current = & $ask 'GET' ($base + '/v2/version_file/' + $Sha1 + '?algorithm=sha1') $getTimeout ''
    $currentId = & $textOf $current 'id'
    if ($null -eq $currentId -or $currentId -cnotmatch '^[A-Za-z0-9]{1,64}\z') { throw 'Respuesta de Modrinth inesperada.' }
    $loader = 'datapack'
    if ($Type -eq 'mod') { $loader = 'fabric' } elseif ($Type -eq 'resourcepack') { $loader = 'minecraft' }
    $body = '{"loaders":["' + $loader + '"],"game_versions":["26.3"],"version_types":["release"]}'
    $answer = & $ask 'POST' ($base + '/v2/version_file/' + $Sha1 + '/update?algorithm=sha1') $postTimeout $body
    $none = [pscustomobject]@{ Status = 'Sin versión estable 26.3'; Version = ''; Url = ''; Sha512 = '' }
    if ($null -eq $answer -or @($answer.PSObject.Properties).Count -eq 0) { return $none }
    if ((& $textOf $answer 'version_type') -ne 'release') { return $none }
    $id = & $textOf $answer 'id'
    $number = & $textOf $answer 'version_number'
    if ($null -eq $id -or $id -cnotmatch '^[A-Za-z0-9]{1,64}\z' -or $null -eq $number -or $number.Length -gt 128 -or $number -match '[\x00-\x1f]') {
        throw 'Respuesta de Modrinth inesperada.'
    }
    $files = $answer.PSObject.Properties['files']
    if ($null -eq $files -or $files.Value -isnot [array] -or @($files.Value).Count -eq 0) { throw 'Respuesta de Modrinth inesperada.' }
    $chosen = $null
    foreach ($file in @($files.Value)) {
        if ($file -isnot [System.Management.Automation.PSCustomObject]) { throw 'Respuesta de Modrinth inesperada.' }
        $primary = $file.PSObject.Properties['primary']
        if ($null -eq $chosen -and $null -ne $primary -and $primary.Value -is [bool] -and $primary.Value) { $chosen = $file }
    }
    if ($null -eq $chosen) { $chosen = @($files.Value)[0] }
    $url = & $textOf $chosen 'url'
    $uri = $null
    if ($null -eq $url -or -not [System.Uri]::TryCreate($url, [System.UriKind]::Absolute, [ref]$uri) -or $uri.Scheme -ne 'https') {
        throw 'Respuesta de Modrinth con un enlace que no es HTTPS.'
    }
    $hashes = $chosen.PSObject.Properties['hashes']
    $sha512 = $null
    if ($null -ne $hashes -and $hashes.Value -is [System.Management.Automation.PSCustomObject]) { $sha512 = & $textOf $hashes.Value 'sha512' }
    if ($null -eq $sha512 -or $sha512 -cnotmatch '^[0-9a-fA-F]{128}\z') { throw 'Respuesta de Modrinth inesperada.' }
    $status = 'Actualización estable'
    if ($id -ceq $currentId) { $status = 'Al día (Modrinth)' }
    return [pscustomobject]@{ Status = $status; Version = $number; Url = $url; Sha512 = $sha512.ToLowerInvariant(); Id = $id }
}

function Move-NIVRAPersonalToBackup {
    param([string]$Path)
    $isFolder = [System.IO.Directory]::Exists($Path)
    if (-not $isFolder -and -not [System.IO.File]::Exists($Path)) { throw ('No se encontró ' + $Path) }
    if ([string]::IsNullOrEmpty($script:updaterData)) { throw 'Carpeta de datos del actualizador no inicializada.' }
    $root = Join-Path $script:updaterData 'BackupsPersonales'
    $folder = ''
    for ($try = 0; $try -lt 5 -and $folder -eq ''; $try++) {
        $candidate = Join-Path $root ((Get-Date).ToString('yyyyMMdd_HHmmss') + '_' + [guid]::NewGuid().ToString('N').Substring(0, 6))
        if (-not [System.IO.Directory]::Exists($candidate)) { $folder = $candidate }
    }
    if ($folder -eq '') { throw 'No se pudo crear una carpeta de respaldo nueva.' }
    [void][System.IO.Directory]::CreateDirectory($folder)
    $name = [System.IO.Path]::GetFileName($Path.TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar)))
    $target = Join-Path $folder $name
    try {
        if ([System.IO.File]::Exists($target) -or [System.IO.Directory]::Exists($target)) { throw ('Ya existe ' + $target) }
        if ($isFolder) { [System.IO.Directory]::Move($Path, $target) } else { [System.IO.File]::Move($Path, $target) }
    }
    catch {
        # Only the folder made for this move goes, and only while empty.
        try { [System.IO.Directory]::Delete($folder, $false) } catch { }
        throw
    }
    return $target
}
