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
        # A relative folder is whatever the launcher's own working folder
        # makes of it, never one that this process would resolve it to.
        $directory = Get-NIVRAProfileDirectory $launcherProfile.GameDir
        if (-not (Test-NIVRARootedPath $directory)) { continue }
        try { $folder = ConvertTo-NIVRAProfileFolder $directory } catch { continue }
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
        $existingFolder = $existing.Directory
        if (Test-NIVRARootedPath $existing.Directory) {
            try { $existingFolder = ConvertTo-NIVRAProfileFolder $existing.Directory } catch { $existingFolder = $existing.Directory }
        }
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
