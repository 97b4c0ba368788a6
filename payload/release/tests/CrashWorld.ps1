# A game folder and data folder for killing the apply and the undo: pack 2
# installed and managed, a personal JAR, a personal file and two servers of
# the player's; pack 3 replaces one mod's content, renames another, retires
# a third, adds a fourth and the server entry. With PackFiles, beside mods
# pack 2 left a config of ours, a nested config the player changed and a
# resource pack of ours; pack 3 replaces that config, keeps the player's,
# retires the resource pack, and adds an optional shader pack the player
# ticks and a config in a folder that was not there. Dot-sourced after the
# main script and TestPack.ps1, in the suites and in the processes they
# kill.

# The player: answers Yes, reads no box, runs no Minecraft.
function Confirm-NIVRAQuestion { param([string]$Text, [string]$Title, [string]$Icon) return $true }
function Show-NIVRAMessageBox { param([string]$Text, [string]$Title, [string]$Icon) }
function Get-NIVRAJavaProcesses { return @() }

$script:CrashServers = Join-Path (Join-Path (Join-Path $PSScriptRoot 'fixtures') 'servers-dat') 'dos-servidores.dat'
# The folders of the pack's other files, and the player's own version of a
# config of the pack, which no kill and no recovery may touch.
$script:CrashPackFolders = @('config', 'resourcepacks', 'shaderpacks')
$script:CrashEditedPath = 'config/sub/x.txt'
$script:CrashEditedText = "distancia=32`nnieblas=no`n"
$script:CrashShader = 'shaderpacks/Sombras.zip'

# Points the engine at a world, as a fresh start of the product would see it.
function Enter-CrashWorld {
    param([string]$Root, [string]$GameParent)
    $env:LOCALAPPDATA = Join-Path $Root 'local'
    $env:APPDATA = Join-Path $Root 'roaming'
    $script:startupSettings = $null
    Clear-TestSession
    $game = Join-Path $GameParent 'juego'
    $script:World = [pscustomobject]@{ Root = $Root; Repo = Join-Path $Root 'repo'; Game = $game; Mods = Join-Path $game 'mods' }
    Initialize-NIVRAUpdaterData
}

# Writes a file of the pack's folders in the game; returns its digest.
function Add-CrashGameFile {
    param([string]$Path, [string]$Text)
    $target = Get-NIVRAPackFileTarget $script:World.Game $Path
    [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::GetDirectoryName($target))
    Write-TestText $target $Text
    return (Get-Sha $target)
}

function New-CrashWorld {
    param([string]$Root, [string]$GameParent, [switch]$PackFiles)
    Enter-CrashWorld $Root $GameParent
    [void][System.IO.Directory]::CreateDirectory($script:World.Mods)
    $jade = Add-TestGameJar 'jade.jar' 'jade' 'jade-1'
    $sodium = Add-TestGameJar 'sodium-1.jar' 'sodium' 'sodium-1'
    $freecam = Add-TestGameJar 'freecam.jar' 'freecam' 'freecam-1'
    [void](Add-TestGameJar 'mio.jar' 'mio' 'mio')
    Write-TestText (Join-Path $script:World.Game 'options.txt') "fov:0.5`n"
    [System.IO.File]::Copy($script:CrashServers, (Join-Path $script:World.Game 'servers.dat'))
    Set-TestState @{ jade = @('jade.jar', $jade); sodium = @('sodium-1.jar', $sodium); freecam = @('freecam.jar', $freecam) }
    $files = @()
    if ($PackFiles) {
        # The player changed the nested config before pack 2's apply, which
        # kept it theirs.
        $options = Add-CrashGameFile 'config/sodium-options.json' '{"vsync": true}'
        [void](Add-CrashGameFile $script:CrashEditedPath $script:CrashEditedText)
        $textures = Add-CrashGameFile 'resourcepacks/NIVRA Texturas.zip' 'texturas-2'
        Write-TestText (Get-NIVRAFileStatePath $script:World.Game) (ConvertTo-Json -InputObject ([ordered]@{
                    'config/sodium-options.json' = [ordered]@{ owner = 'nivra'; sha256 = $options }
                    $script:CrashEditedPath = [ordered]@{ owner = 'jugador' }
                    'resourcepacks/NIVRA Texturas.zip' = [ordered]@{ owner = 'nivra'; sha256 = $textures } }))
        $files = @(
            @{ Path = 'config/sodium-options.json'; Content = '{"vsync": false, "fps": 60}' }
            @{ Path = $script:CrashEditedPath; Content = "distancia=12`n" }
            @{ Path = 'config/xaero/minimap.txt'; Content = 'zoom=2' }
            @{ Path = $script:CrashShader; Content = 'sombras-1'; Policy = 'optional'; Name = 'Sombras' })
    }
    Write-TestText (Join-Path $script:updaterData 'Configuracion.json') (ConvertTo-Json -InputObject ([ordered]@{
                gameDir = $script:World.Game; repository = $script:World.Repo; choices = [ordered]@{ freecam = $true }; launcherPath = '' }))
    [void](Publish-TestPack @(
            @{ Id = 'jade'; File = 'jade.jar'; Content = 'jade-2'; Policy = 'required' }
            @{ Id = 'sodium'; File = 'sodium-2.jar'; Content = 'sodium-2'; Policy = 'required' }
            @{ Id = 'lithium'; File = 'lithium.jar'; Policy = 'required' }) -PackVersion '3' -ServerAddress 'play.nivra.example' -Files $files)
    return (Get-CrashSnapshot)
}

# The check and the apply as the player runs them, ticking the shader pack
# where the pack has it.
function Invoke-CrashApply {
    Invoke-NIVRACheckPack
    foreach ($row in Get-NIVRACatalogueRows) { if ([string]$row.Entry.id -eq $script:CrashShader) { $row.Use = $true } }
    Invoke-NIVRAApplyChanges
}

# What a start does, then the operation: "apply" or "undo".
function Invoke-CrashOperation {
    param([string]$Root, [string]$GameParent, [string]$Operation)
    Enter-CrashWorld $Root $GameParent
    [void](Initialize-NIVRAStartupData)
    if ($Operation -eq 'undo') { Invoke-NIVRAUndoLastApply; return }
    Invoke-CrashApply
}

# The pack's folders in the game as path=digest lines, the paths as the
# manifest writes them.
function Get-CrashPackFiles {
    $lines = foreach ($folder in $script:CrashPackFolders) {
        foreach ($item in (Get-TestTree (Join-Path $script:World.Game $folder)).GetEnumerator()) { $folder + $item.Key.Replace('\', '/') + '=' + $item.Value }
    }
    return (@($lines) -join "`n")
}

function Get-CrashSnapshot {
    return [pscustomobject]@{
        Mods = Get-TestTreeText $script:World.Mods
        Files = Get-CrashPackFiles
        State = Get-TestFileText (Get-PerProfileStatePath $script:World.Game)
        FileState = Get-TestFileText (Get-NIVRAFileStatePath $script:World.Game)
        Settings = Get-TestFileText (Join-Path $script:updaterData 'Configuracion.json')
        Options = Get-TestFileText (Join-Path $script:World.Game 'options.txt')
        Servers = Get-TestFileText (Join-Path $script:World.Game 'servers.dat')
        Edited = Get-TestFileText (Get-NIVRAPackFileTarget $script:World.Game $script:CrashEditedPath)
    }
}

# Files of ours that must not outlive an operation or its recovery, at any
# depth. After a kill during the downloads one stage beside the game may
# stay (AllowResumable), with no journal, for the next apply: then it holds
# whole files of the new pack (New, a snapshot) only.
function Get-CrashLeftovers {
    param([switch]$AllowResumable, $New)
    $stage = ''
    if ($AllowResumable) { $stage = Get-CrashResumableStage }
    $whole = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::Ordinal)
    if ($stage) { foreach ($line in @([string]$New.Mods -split "`n") + @([string]$New.Files -split "`n")) { [void]$whole.Add($line.TrimStart('/', '\')) } }
    $found = New-Object System.Collections.Generic.List[string]
    foreach ($folder in @($script:updaterData, $script:World.Game)) {
        if (-not [System.IO.Directory]::Exists($folder)) { continue }
        foreach ($path in [System.IO.Directory]::GetFileSystemEntries($folder, '*', [System.IO.SearchOption]::AllDirectories)) {
            if ($stage -and ($path -eq $stage -or $path.StartsWith($stage + [System.IO.Path]::DirectorySeparatorChar, [System.StringComparison]::Ordinal))) {
                if ([System.IO.Directory]::Exists($path)) { continue }
                if (-not $whole.Contains($path.Substring($stage.Length + 1).Replace('\', '/') + '=' + (Get-Sha $path))) { $found.Add($path) }
                continue
            }
            $name = [System.IO.Path]::GetFileName($path)
            if ($name -match '^(Stage_|\.NIVRA-Stage_|Diario_)' -or $name -match '\.(nivra-part|parcial|tmp)\z') { $found.Add($path) }
        }
    }
    return $found.ToArray()
}

function Get-CrashResumableStage {
    if (-not [System.IO.Directory]::Exists($script:World.Game)) { return '' }
    $stages = @([System.IO.Directory]::GetDirectories($script:World.Game, '.NIVRA-Stage_*'))
    if ($stages.Count -ne 1 -or @(Get-CrashJournals).Count -gt 0) { return '' }
    return $stages[0]
}

function Get-CrashJournals {
    if (-not [System.IO.Directory]::Exists($script:updaterData)) { return @() }
    return @([System.IO.Directory]::GetFiles($script:updaterData, 'Diario_*'))
}

# The world after a kill and a start: the old pack exactly or the new one,
# mods and the pack's other files alike, with a state and a record of those
# files that tell the truth. Returns the outcome and the problems.
function Test-CrashWorld {
    param($Old, $New, [switch]$AllowResumable)
    $problems = New-Object System.Collections.Generic.List[string]
    $now = Get-CrashSnapshot
    foreach ($path in Get-CrashLeftovers -AllowResumable:$AllowResumable -New $New) { $problems.Add('sobra ' + $path) }
    $outcome = '?'
    if ($now.Mods -eq $Old.Mods -and $now.Files -eq $Old.Files) { $outcome = 'old' }
    elseif ($now.Mods -eq $New.Mods -and $now.Files -eq $New.Files) { $outcome = 'new' }
    else {
        # Which side each part matches, for the report: mods of one pack with
        # the other files of the other is no pack at all.
        $side = { param($Now, $Before, $After) if ($Now -eq $Before) { 'old' } elseif ($Now -eq $After) { 'new' } else { $Now -replace "`n", ' ' } }
        $problems.Add('mods: ' + (& $side $now.Mods $Old.Mods $New.Mods) + '; archivos: ' + (& $side $now.Files $Old.Files $New.Files))
    }
    if ($outcome -eq 'old') {
        if ($now.State -ne $Old.State) { $problems.Add('el estado no es el de antes') }
        if ($now.FileState -ne $Old.FileState) { $problems.Add('el registro de archivos no es el de antes') }
        if ($now.Settings -ne $Old.Settings) { $problems.Add('los ajustes no son los de antes') }
    }
    if ($outcome -eq 'new') {
        if ($now.State -ne $New.State) { $problems.Add('el estado no es el nuevo') }
        if ($now.FileState -ne $New.FileState) { $problems.Add('el registro de archivos no es el nuevo') }
        if ([string](Read-JsonObject (Join-Path $script:updaterData 'Configuracion.json')).gameDir -ne $script:World.Game) { $problems.Add('ajustes sin la carpeta') }
    }
    # Every JAR in mods but the personal one is recorded with its content.
    $state = Read-JsonObject (Get-PerProfileStatePath $script:World.Game)
    $recorded = @()
    if ($null -ne $state) { $recorded = @($state.PSObject.Properties | ForEach-Object { $_.Value.filename + '=' + $_.Value.sha256 } | Sort-Object) }
    $inMods = @((Get-TestTree $script:World.Mods).GetEnumerator() | Where-Object { $_.Key -notmatch 'mio\.jar$' } |
            ForEach-Object { $_.Key.TrimStart('/', '\') + '=' + $_.Value } | Sort-Object)
    if (($recorded -join ' ') -ne ($inMods -join ' ')) { $problems.Add('estado ' + ($recorded -join ' ') + ' frente a mods ' + ($inMods -join ' ')) }
    # Every file in the pack's folders is recorded, none of them the
    # player's but their config, and each of ours with the content it has.
    $fileState = Read-JsonObject (Get-NIVRAFileStatePath $script:World.Game)
    $named = @()
    if ($null -ne $fileState) {
        foreach ($property in $fileState.PSObject.Properties) {
            $named += $property.Name
            $owner = [string]$property.Value.owner
            $mine = $owner -eq 'jugador' -and $property.Name -eq $script:CrashEditedPath
            if (-not $mine -and ($owner -ne 'nivra' -or (Get-Sha (Get-NIVRAPackFileTarget $script:World.Game $property.Name)) -ne [string]$property.Value.sha256)) {
                $problems.Add('registro de archivos falso: ' + $property.Name + ' ' + $owner + ' ' + [string]$property.Value.sha256)
            }
        }
    }
    $onDisk = @($now.Files -split "`n" | Where-Object { $_ } | ForEach-Object { $_.Substring(0, $_.LastIndexOf('=')) })
    if ((@($named | Sort-Object) -join ' | ') -ne (@($onDisk | Sort-Object) -join ' | ')) { $problems.Add('registro de archivos ' + ($named -join ' | ') + ' frente a ' + ($onDisk -join ' | ')) }
    $edited = '<none>'
    if ($Old.Files) { $edited = [Convert]::ToBase64String((New-Object System.Text.UTF8Encoding $false).GetBytes($script:CrashEditedText)) }
    if ($now.Edited -ne $edited) { $problems.Add($script:CrashEditedPath + ' del jugador cambio') }
    if ($now.Options -ne $Old.Options) { $problems.Add('options.txt cambio') }
    $personal = { param($Tree) [string]@($Tree -split "`n" | Where-Object { $_ -match 'mio\.jar=' }) }
    if ((& $personal $now.Mods) -ne (& $personal $Old.Mods) -or -not (& $personal $Old.Mods)) { $problems.Add('mio.jar cambio') }
    if (@($Old.Servers, $New.Servers) -notcontains $now.Servers) { $problems.Add('servers.dat no es ni el del jugador ni el nuevo') }
    return [pscustomobject]@{ Outcome = $outcome; Problems = $problems.ToArray() }
}

# The fresh start after the kills, one process for every world: the start-up
# recovery, its checks, then the operation again, which must succeed.
function Invoke-CrashRecovery {
    param([string]$ListFile, [string]$ResultFile)
    $results = New-Object System.Collections.Generic.List[object]
    foreach ($world in @(Get-Content -Raw -LiteralPath $ListFile | ConvertFrom-Json)) {
        $row = [ordered]@{ K = $world.K; Outcome = ''; Notice = ''; Problems = @(); Again = @() }
        try {
            Enter-CrashWorld $world.Root $world.GameParent
            $row.Notice = [string](Initialize-NIVRAStartupData)
            $first = Test-CrashWorld $world.Old $world.New -AllowResumable
            $row.Outcome = $first.Outcome
            $row.Problems = @($first.Problems)
            # Old and New are the world before and after the operation that
            # was killed; after a rollback it runs again and must succeed.
            $second = $first
            if ($first.Outcome -eq 'old') {
                if ($world.Operation -eq 'undo') { Invoke-NIVRAUndoLastApply } else { Invoke-CrashApply }
                $second = Test-CrashWorld $world.Old $world.New
            }
            $again = @($second.Problems)
            if ($second.Outcome -ne 'new') { $again += ('despues: ' + $second.Outcome + ' en vez de new') }
            $row.Again = $again
        }
        catch {
            $row.Problems = @($row.Problems) + @('fallo: ' + $_.Exception.Message)
        }
        $results.Add([pscustomobject]$row)
    }
    [System.IO.File]::WriteAllText($ResultFile, (ConvertTo-Json -InputObject $results.ToArray() -Depth 5))
}
