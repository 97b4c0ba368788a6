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
