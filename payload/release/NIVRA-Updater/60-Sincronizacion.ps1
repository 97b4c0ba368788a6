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
    $network = Get-NIVRANetworkErrorText $exception
    if ($network) { return $network }
    return $exception.Message
}

# The network's own failure texts come in the system's language (English on
# most machines): a player reads these instead. Empty when the exception
# chain holds no network failure.
function Get-NIVRANetworkErrorText {
    param($Exception)
    $advice = ' Revisá tu conexión a internet.'
    $secure = 'No se pudo establecer una conexión segura con el servidor.'
    $found = ''
    $e = $Exception
    for ($depth = 0; $null -ne $e -and $depth -lt 8; $depth++) {
        if ($e -is [System.Net.Sockets.SocketException]) {
            $code = [string]$e.SocketErrorCode
            if (@('HostNotFound', 'NoData', 'TryAgain') -contains $code) { return ('No se encontró el servidor.' + $advice) }
            if ($code -eq 'TimedOut') { return ('El servidor no respondió a tiempo.' + $advice) }
            return ('No se pudo conectar con el servidor.' + $advice)
        }
        if ($e -is [System.Security.Authentication.AuthenticationException]) { return $secure }
        if ($e -is [System.Net.WebException]) {
            switch ([string]$e.Status) {
                'NameResolutionFailure' { $found = 'No se encontró el servidor.' + $advice }
                'ProxyNameResolutionFailure' { $found = 'No se encontró el proxy.' + $advice }
                'ConnectFailure' { $found = 'No se pudo conectar con el servidor.' + $advice }
                'Timeout' { $found = 'El servidor no respondió a tiempo.' + $advice }
                'TrustFailure' { $found = $secure }
                'SecureChannelFailure' { $found = $secure }
                'ProtocolError' {
                    $code = 0
                    if ($e.Response -is [System.Net.HttpWebResponse]) { $code = [int]$e.Response.StatusCode }
                    if ($code -eq 404) { return 'El servidor no tiene el archivo pedido (error 404).' }
                    if ($code -gt 0) { return ('El servidor respondió con el error ' + $code + '.') }
                    return 'El servidor respondió con un error.'
                }
                default { if (-not $found) { $found = 'Falló la conexión con el servidor.' + $advice } }
            }
        }
        elseif ($e.GetType().FullName -eq 'System.Net.Http.HttpRequestException' -and -not $found) {
            $found = 'Falló la conexión con el servidor.' + $advice
        }
        $e = $e.InnerException
    }
    return $found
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
        $ids = Get-NIVRAKnownModIds $files
        foreach ($file in $files) {
            # Short names let '*.jar' match longer extensions on Windows.
            if (-not $file.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
            $id = [string]$ids[$file]
            if (-not $id) { continue }
            if (-not $inventory.ContainsKey($id)) { $inventory[$id] = [System.Collections.Generic.List[string]]::new() }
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
    # The splash counts the files hashed; when none is, it counts the rows.
    $counted = @{ Any = $false }
    $progress = {
        param($Count, $Total)
        $counted.Any = $true
        if ($script:startupSplashActive -and ($Count -eq 1 -or $Count % 3 -eq 0 -or $Count -eq $Total)) {
            Set-NIVRAStartupStep ('Verificando mods instalados (' + $Count + '/' + $Total + ')...') 3
        }
    }
    $digests = @{}
    if ($mods) { $digests = Get-NIVRAKnownShas ([string[]]@(foreach ($entry in $entries) { [System.IO.Path]::Combine($mods, [string]$entry.filename) })) $progress }
    $countRows = $script:startupSplashActive -and -not $counted.Any
    $rows = New-Object System.Collections.Generic.List[object]
    for ($count = 1; $count -le $entries.Count; $count++) {
        if ($countRows -and ($count -eq 1 -or $count % 3 -eq 0 -or $count -eq $entries.Count)) { & $progress $count $entries.Count }
        $entry = $entries[$count - 1]
        $id = [string]$entry.id
        $inPlace = $false
        if ($mods) {
            $actual = [string]$digests[[System.IO.Path]::Combine($mods, [string]$entry.filename)]
            $inPlace = ($actual -ne '' -and $actual -eq [string]$entry.sha256)
        }
        $use = $true
        if ([string]$entry.policy -ne 'required') {
            if ($script:choices.Contains($id)) { $use = [bool]$script:choices[$id] } else { $use = $inPlace }
        }
        $status = 'Sin instalar'
        if ($inPlace) { $status = 'Al día' }
        elseif ($script:legacyById.ContainsKey($id)) { $status = 'Otra versión' }
        $rows.Add([pscustomobject]@{ Entry = $entry; Use = $use; Status = $status; Visible = $true; Kind = 'mod' })
    }
    foreach ($row in Get-NIVRAPackFileRows $folder) { $rows.Add($row) }
    Set-NIVRACatalogueRows $rows.ToArray()
    Update-NIVRAStats
    Apply-NIVRAFilter
    Update-NIVRAUndoButton
    # Everything a start reads of mods has been read by now.
    Save-NIVRAHuellas
}

function Invoke-NIVRACheckPack {
    try {
        $repo = (Get-NIVRARepositoryField).Trim()
        if (-not $repo) { throw 'Indica la ruta del repositorio o la URL HTTPS.' }
        if ($repo -match '^http://') { throw 'Las URL del repositorio deben usar HTTPS.' }
        $folder = (Get-NIVRAGameDirField).Trim()
        if ($folder) { Assert-NIVRAFullGameDir $folder }
        Set-NIVRAStartupStep 'Consultando el pack oficial...' 2
        $fetched = Get-RemoteManifest $repo
        Assert-NIVRAManifest $fetched $repo
        Save-NIVRAAcceptedPublished $repo $fetched
        $script:manifest = $fetched
        Set-NIVRAStartupStep 'Comprobando archivos del juego...' 3
        Refresh-Grid
        Set-NIVRAApplyEnabled (-not (Test-NIVRAJournalPending (Get-NIVRAGameDirField).Trim()))
        Set-NIVRAStatusText ('Pack ' + [string]$script:manifest.packVersion + ' actualizado. Los mods necesarios permanecen seleccionados.')
    }
    catch [System.OperationCanceledException] {
        # The player's cancel: the pack checked before stays the current one.
        Set-NIVRAStatusText $_.Exception.Message
    }
    catch {
        $message = Get-NIVRAErrorText $_
        Set-NIVRAApplyEnabled $false
        Set-NIVRAStatusText ('ERROR: ' + $message)
        # Without a manifest the indicator would keep its first text for good.
        if ($null -eq $script:manifest) { Update-NIVRAReadiness }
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
    if ($Plan.PSObject.Properties['Configs'] -and $Plan.Configs -gt 0) { $lines.Add((Get-NIVRAConfigSummaryText $Plan.Configs $Plan.KeptConfigs)) }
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

function Get-NIVRASettingsValue {
    param([string]$GameDir, [string]$Repository, $Choices, [string]$LauncherPath)
    $chosen = [ordered]@{}
    if ($Choices) {
        foreach ($key in @($Choices.Keys)) { $chosen[[string]$key] = [bool]$Choices[$key] }
    }
    $settings = [ordered]@{ gameDir = $GameDir; repository = $Repository; choices = $chosen; launcherPath = $LauncherPath }
    $kept = Get-NIVRAKeptDownloadSetting
    if ($null -ne $kept) { $settings.descargasSimultaneas = $kept }
    $services = Get-NIVRAKeptServiceSettings
    foreach ($key in @($services.Keys)) { $settings[$key] = $services[$key] }
    return $settings
}

function Save-NIVRASettingsFile {
    param([string]$GameDir, [string]$Repository, $Choices, [string]$LauncherPath)
    Save-JsonObject (Join-Path $script:updaterData 'Configuracion.json') (Get-NIVRASettingsValue $GameDir $Repository $Choices $LauncherPath)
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
# is already at the destination. On one volume it is one rename; across
# volumes a flushed copy renamed into place, then the source's delete, so
# that a kill never leaves half a file under the destination's name.
function Move-NIVRAFile {
    param([string]$Source, [string]$Destination)
    if ([System.IO.File]::Exists($Destination)) { throw ('Ya existe un archivo en ' + $Destination) }
    if ((Get-NIVRAVolumeRoot $Source) -eq (Get-NIVRAVolumeRoot ([System.IO.Path]::GetDirectoryName($Destination)))) {
        Step-NIVRAFileOperation
        [System.IO.File]::Move($Source, $Destination)
        return
    }
    Copy-NIVRAFileDurably $Source $Destination
    Step-NIVRAFileOperation
    [System.IO.File]::Delete($Source)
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
    $Work.Memory = [pscustomobject]@{ State = $script:state; Choices = $script:choices; FileState = $script:fileState }
}

function Restore-NIVRARecordSnapshot {
    param($Work, $Problems)
    foreach ($record in $Work.Records) {
        try {
            if ($null -eq $record.Bytes) {
                if ([System.IO.File]::Exists($record.Path)) { [System.IO.File]::Delete($record.Path) }
                continue
            }
            if ([System.IO.File]::Exists($record.Path) -and
                [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($record.Path)) -eq [Convert]::ToBase64String($record.Bytes)) {
                continue
            }
            Write-NIVRADurableBytes $record.Path $record.Bytes
        }
        catch {
            $Problems.Add('No se pudo restaurar ' + $record.Path + ': ' + (Get-NIVRAErrorText $_))
        }
    }
    if ($Work.Memory) {
        $script:state = $Work.Memory.State
        $script:choices = $Work.Memory.Choices
        $script:fileState = $Work.Memory.FileState
    }
}

function Invoke-NIVRAApplySteps {
    param($Work)
    if ($null -eq $script:manifest) { throw 'Primero revisa el pack.' }
    $folder = (Get-NIVRAGameDirField).Trim()
    if (-not $folder) { throw 'Indica la carpeta de juego que usas con Minecraft.' }
    Assert-NIVRAFullGameDir $folder
    if (Detect-MinecraftProcess $folder) {
        throw ('Minecraft esta abierto utilizando esta carpeta: ' + $folder + '. Cierra esa instancia antes de actualizar.')
    }
    Assert-NIVRANoPendingJournal $folder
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
    $fileChoices = New-NIVRAPathMap
    foreach ($row in $rows) {
        $chosen = ([bool]$row.Use -or [string]$row.Entry.policy -eq 'required')
        if ((Get-NIVRARowKind $row) -eq 'mod') { $newChoices[[string]$row.Entry.id] = $chosen } else { $fileChoices[[string]$row.Entry.id] = $chosen }
    }
    $resolution = Resolve-NIVRAModChoices $script:manifest $newChoices
    $desired = $resolution.Desired
    foreach ($row in $rows) {
        if ((Get-NIVRARowKind $row) -ne 'mod') { continue }
        $chosen = $desired.Contains([string]$row.Entry.id)
        Set-NIVRARowUse $row $chosen
        $newChoices[[string]$row.Entry.id] = $chosen
    }
    # A pack's file is chosen by its path, which no mod id shares.
    foreach ($path in @($fileChoices.Keys)) { $newChoices[$path] = $fileChoices[$path] }
    Update-NIVRAStats
    Apply-NIVRAFilter

    $filePlan = Get-NIVRAPackFilePlan $script:manifest $folder $fileChoices
    $plan = Add-NIVRAPackFilePreview (Get-NIVRAChangePreview $desired $mods) $filePlan
    $server = Get-NIVRAServerPlan $folder $script:manifest
    if ($plan.Downloads -gt 0 -or $plan.Removes -gt 0 -or $server.Status -eq 'MISSING') {
        $question = Get-NIVRAConfirmationText $script:manifest $plan $resolution $server
        if (-not (Confirm-NIVRAQuestion $question 'NIVRA - Vista previa')) { return }
    }

    $time = Get-NIVRAApplyTime
    $Work.Backup = [System.IO.Path]::Combine((Join-Path $script:updaterData 'Backups'), $time)
    $stage = Get-NIVRAStageFolder $folder $time
    New-NIVRAStageFolder $stage
    $Work.Stage = $stage

    # Every file arrives and matches its digest before anything moves.
    $downloads = New-NIVRAIdMap
    $fetches = New-Object System.Collections.Generic.List[object]
    foreach ($id in Get-NIVRASortedIds $desired.Keys) {
        $entry = $desired[$id]
        $name = [string]$entry.filename
        if (Test-NIVRADigest ([System.IO.Path]::Combine($mods, $name)) ([string]$entry.sha256)) { continue }
        $staged = [System.IO.Path]::Combine($stage, $name)
        $fetches.Add([pscustomobject]@{ Id = $id; Name = [string]$entry.name; FileName = $name; RelativePath = [string]$entry.relativePath
                Downloads = @(Get-NIVRADownloadAddresses $entry); Target = $staged; Sha256 = [string]$entry.sha256; Size = [long]$entry.size })
        $downloads[$id] = $staged
    }
    $fileStaged = New-NIVRAPathMap
    foreach ($fetch in $filePlan.Fetches) {
        $staged = Get-NIVRAPackFileTarget $stage $fetch.Path
        [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($staged))
        $entry = $fetch.Entry
        $fetches.Add([pscustomobject]@{ Id = $fetch.Path; Name = [string]$entry.name; FileName = $fetch.Path; RelativePath = [string]$entry.relativePath
                Downloads = @(Get-NIVRADownloadAddresses $entry); Target = $staged; Stage = $stage; Sha256 = [string]$entry.sha256; Size = [long]$entry.size })
        $fileStaged[$fetch.Path] = $staged
    }
    Invoke-NIVRAFetchFiles (Get-NIVRARepositoryField).Trim() $fetches.ToArray()
    # Looked at again now that the downloads are in: the player may have
    # changed a file meanwhile, and only what is ours at the moment it moves
    # may move.
    $filePlan = Get-NIVRAPackFilePlan $script:manifest $folder $fileChoices
    foreach ($fetch in $filePlan.Fetches) {
        if (-not $fileStaged.Contains($fetch.Path)) { throw ('Un archivo del pack cambio durante la descarga: ' + $fetch.Path + '. Vuelve a intentar.') }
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

    # Every desired mod, also those already in place with the published
    # digest: the state names all that is ours, even when nothing moves.
    $newState = [ordered]@{}
    foreach ($id in Get-NIVRASortedIds $desired.Keys) {
        $entry = $desired[$id]
        $newState[$id] = [pscustomobject][ordered]@{ filename = [string]$entry.filename; sha256 = [string]$entry.sha256; version = [string]$entry.version }
    }
    $loaded = @{}
    foreach ($id in @($newState.Keys)) { $loaded[$id] = $newState[$id] }
    $statePath = Get-PerProfileStatePath $folder
    $settingsPath = Join-Path $script:updaterData 'Configuracion.json'
    $fileStatePath = Get-NIVRAFileStatePath $folder
    # A folder whose pack never had other files gets no record of them.
    $writeFileState = $filePlan.State.Count -gt 0 -or [System.IO.File]::Exists($fileStatePath)
    $recordPaths = @($statePath, $settingsPath)
    if ($writeFileState) { $recordPaths += $fileStatePath }
    $repository = (Get-NIVRARepositoryField).Trim()

    # What leaves its place, into the backup, and what takes one: the
    # pack's other files keep their paths below the backup and the stage.
    $retiring = New-Object System.Collections.Generic.List[object]
    foreach ($path in $removals) { $retiring.Add([pscustomobject]@{ From = $path; To = (Join-Path $Work.Backup ([System.IO.Path]::GetFileName($path))) }) }
    foreach ($retire in $filePlan.Retires) { $retiring.Add([pscustomobject]@{ From = $retire.Target; To = (Get-NIVRAPackFileTarget $Work.Backup $retire.Path) }) }
    $installing = New-Object System.Collections.Generic.List[object]
    foreach ($id in @($downloads.Keys)) {
        $installing.Add([pscustomobject]@{ From = $downloads[$id]; To = [System.IO.Path]::Combine($mods, [string]$desired[$id].filename); Sha256 = [string]$desired[$id].sha256 })
    }
    foreach ($fetch in $filePlan.Fetches) {
        if ($fetch.Replaces) { $retiring.Add([pscustomobject]@{ From = $fetch.Target; To = (Get-NIVRAPackFileTarget $Work.Backup $fetch.Path) }) }
        $installing.Add([pscustomobject]@{ From = $fileStaged[$fetch.Path]; To = $fetch.Target; Sha256 = [string]$fetch.Entry.sha256 })
    }
    if ($retiring.Count -eq 0 -and $installing.Count -eq 0) {
        Save-NIVRARecordSnapshot $Work $recordPaths
        Save-JsonObject $statePath $newState
        if ($writeFileState) { Save-JsonObject $fileStatePath $filePlan.State }
        $script:state = $loaded
        $script:fileState = $filePlan.State
        $script:choices = $newChoices
        Save-NIVRASettingsFile $folder $repository $newChoices ([string]$script:launcherPath)
        $outcome = Complete-NIVRAServerSetup $folder $script:manifest
        if (@('CREATED', 'ADDED') -contains $outcome.Status) { Set-NIVRAStatusText 'Sin cambios en los JAR. Servidor NIVRA agregado a Multijugador.' }
        else { Set-NIVRAStatusText 'Sin cambios en los JAR. Preferencias guardadas.' }
        Update-NIVRAReadiness
        return
    }

    # The journal is on the disk before the first file in mods moves.
    $moves = New-Object System.Collections.Generic.List[object]
    foreach ($move in $retiring) { $moves.Add([pscustomobject][ordered]@{ kind = 'move'; from = $move.From; to = $move.To; sha256 = (Get-Sha $move.From) }) }
    foreach ($move in $installing) { $moves.Add([pscustomobject][ordered]@{ kind = 'move'; from = $move.From; to = $move.To; sha256 = $move.Sha256 }) }
    $records = @(
        (New-NIVRAJournalRecord $statePath (ConvertTo-NIVRAJsonBytes $newState))
        (New-NIVRAJournalRecord $settingsPath (ConvertTo-NIVRAJsonBytes (Get-NIVRASettingsValue $folder $repository $newChoices ([string]$script:launcherPath)))))
    if ($writeFileState) { $records += New-NIVRAJournalRecord $fileStatePath (ConvertTo-NIVRAJsonBytes $filePlan.State) }
    $journal = New-NIVRAJournal 'apply' $time $folder $stage $Work.Backup $moves.ToArray() $records
    Save-NIVRAJournal $journal 'retiring'
    $Work.Journal = $journal

    Step-NIVRAFileOperation
    [void][System.IO.Directory]::CreateDirectory($Work.Backup)
    foreach ($move in $retiring) {
        [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($move.To))
        Move-NIVRAFile $move.From $move.To
        $Work.Saved.Add([pscustomobject]@{ original = $move.From; backup = $move.To })
    }
    Save-NIVRAJournal $journal 'installing'
    foreach ($move in $installing) {
        [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($move.To))
        Move-NIVRAFile $move.From $move.To
        $Work.Changed.Add($move.To)
        # The download checked its digest as it wrote it.
        Save-NIVRADigest $move.To $move.Sha256
    }

    Save-NIVRAJournal $journal 'recording'
    Save-NIVRARecordSnapshot $Work $recordPaths
    Save-JsonObject $statePath $newState
    if ($writeFileState) { Save-JsonObject $fileStatePath $filePlan.State }
    Save-NIVRASettingsFile $folder $repository $newChoices ([string]$script:launcherPath)
    $script:state = $loaded
    $script:fileState = $filePlan.State
    $script:choices = $newChoices
    Save-NIVRAJournal $journal 'done'

    Set-NIVRAStatusText ('OK - Pack ' + [string]$script:manifest.packVersion + ' instalado. Backup: ' + $Work.Backup)
    Refresh-Grid
    # The journal is finished before any box says the mods are ready: from
    # here on the apply stands, and a failure must not undo it.
    Complete-NIVRAJournal $journal
    $Work.Journal = $null
    $Work.Committed = $true
    Step-NIVRAFileOperation
    $outcome = Complete-NIVRAServerSetup $folder $script:manifest
    $serverLine = 'Servidor pendiente; revisar aviso si corresponde.'
    if (@('CREATED', 'ADDED') -contains $outcome.Status) { $serverLine = 'Servidor NIVRA agregado a Multijugador.' }
    elseif ($outcome.Status -eq 'EXISTS') { $serverLine = 'Servidor NIVRA ya estaba en Multijugador.' }
    $nl = [Environment]::NewLine
    Show-NIVRAMessageBox ('Actualizacion completa.' + $nl + $serverLine + $nl + 'Backup de mods: ' + $Work.Backup) 'NIVRA Minecraft' 'Information'
    Update-NIVRAUndoButton
}

function Invoke-NIVRARollback {
    param($Work, $ErrorRecord)
    $message = Get-NIVRAErrorText $ErrorRecord
    Write-NIVRAInstallDiagnostic ('Error instalando pack: ' + $ErrorRecord.Exception.ToString() + [Environment]::NewLine + $ErrorRecord.ScriptStackTrace)
    $problems = New-Object System.Collections.Generic.List[string]
    # A kill while this runs must still end in the rollback at the next start.
    if ($Work.Journal) {
        try { Save-NIVRAJournal $Work.Journal 'reverting' } catch { $problems.Add('No se pudo actualizar el diario: ' + (Get-NIVRAErrorText $_)) }
    }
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
    if ($Work.Journal -and $problems.Count -eq 0) {
        try { Remove-NIVRAFileStep (Get-NIVRAJournalPath $Work.Journal.gameDir) } catch { $problems.Add('No se pudo quitar el diario: ' + (Get-NIVRAErrorText $_)) }
    }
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
        Journal = $null
        Committed = $false
    }
    $keepStage = $false
    try {
        Invoke-NIVRAApplySteps $work
    }
    catch [System.OperationCanceledException] {
        # The player's cancel comes before any move: nothing to undo.
        Set-NIVRAStatusText $_.Exception.Message
    }
    catch {
        if ($work.Committed) {
            # Only the report of a finished apply failed; the status line
            # already says it is installed.
            Write-NIVRAInstallDiagnostic ('Error despues de instalar el pack: ' + $_.Exception.ToString() + [Environment]::NewLine + $_.ScriptStackTrace)
            try { Update-NIVRAUndoButton } catch { }
            return
        }
        # A failure before anything moved (a dropped connection, a file the
        # player must look at) keeps what arrived whole for the next try.
        $keepStage = ($null -eq $work.Journal)
        Invoke-NIVRARollback $work $_
    }
    finally {
        if ($work.Stage) {
            try {
                if ([System.IO.Directory]::Exists($work.Stage)) {
                    if ($keepStage) {
                        foreach ($file in [System.IO.Directory]::GetFiles($work.Stage, '*', [System.IO.SearchOption]::AllDirectories)) {
                            if (-not (Test-NIVRAStagedFileComplete $file)) { [System.IO.File]::Delete($file) }
                        }
                        if ([System.IO.Directory]::GetFileSystemEntries($work.Stage).Length -eq 0) { [System.IO.Directory]::Delete($work.Stage) }
                    }
                    else { [System.IO.Directory]::Delete($work.Stage, $true) }
                }
            }
            catch { }
            Remove-NIVRAEarlierStages $work.Stage
        }
    }
}

