# A game folder and data folder for killing the apply and the undo: pack 2
# installed and managed, a personal JAR, a personal file and two servers of
# the player's; pack 3 replaces one mod's content, renames another, retires
# a third, adds a fourth and the server entry. Dot-sourced after the main
# script and TestPack.ps1, in the suite and in the processes it kills.

# The player: answers Yes, reads no box, runs no Minecraft.
function Confirm-NIVRAQuestion { param([string]$Text, [string]$Title, [string]$Icon) return $true }
function Show-NIVRAMessageBox { param([string]$Text, [string]$Title, [string]$Icon) }
function Get-NIVRAJavaProcesses { return @() }

$script:CrashServers = Join-Path (Join-Path (Join-Path $PSScriptRoot 'fixtures') 'servers-dat') 'dos-servidores.dat'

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

function New-CrashWorld {
    param([string]$Root, [string]$GameParent)
    Enter-CrashWorld $Root $GameParent
    [void][System.IO.Directory]::CreateDirectory($script:World.Mods)
    $jade = Add-TestGameJar 'jade.jar' 'jade' 'jade-1'
    $sodium = Add-TestGameJar 'sodium-1.jar' 'sodium' 'sodium-1'
    $freecam = Add-TestGameJar 'freecam.jar' 'freecam' 'freecam-1'
    [void](Add-TestGameJar 'mio.jar' 'mio' 'mio')
    Write-TestText (Join-Path $script:World.Game 'options.txt') "fov:0.5`n"
    [System.IO.File]::Copy($script:CrashServers, (Join-Path $script:World.Game 'servers.dat'))
    Set-TestState @{ jade = @('jade.jar', $jade); sodium = @('sodium-1.jar', $sodium); freecam = @('freecam.jar', $freecam) }
    Write-TestText (Join-Path $script:updaterData 'Configuracion.json') (ConvertTo-Json -InputObject ([ordered]@{
                gameDir = $script:World.Game; repository = $script:World.Repo; choices = [ordered]@{ freecam = $true }; launcherPath = '' }))
    [void](Publish-TestPack @(
            @{ Id = 'jade'; File = 'jade.jar'; Content = 'jade-2'; Policy = 'required' }
            @{ Id = 'sodium'; File = 'sodium-2.jar'; Content = 'sodium-2'; Policy = 'required' }
            @{ Id = 'lithium'; File = 'lithium.jar'; Policy = 'required' }) -PackVersion '3' -ServerAddress 'play.nivra.example')
    return (Get-CrashSnapshot)
}

# What a start does, then the operation: "apply" or "undo".
function Invoke-CrashOperation {
    param([string]$Root, [string]$GameParent, [string]$Operation)
    Enter-CrashWorld $Root $GameParent
    [void](Initialize-NIVRAStartupData)
    if ($Operation -eq 'undo') { Invoke-NIVRAUndoLastApply; return }
    Invoke-NIVRACheckPack
    Invoke-NIVRAApplyChanges
}

function Get-CrashSnapshot {
    return [pscustomobject]@{
        Mods = Get-TestTreeText $script:World.Mods
        State = Get-TestFileText (Get-PerProfileStatePath $script:World.Game)
        Settings = Get-TestFileText (Join-Path $script:updaterData 'Configuracion.json')
        Options = Get-TestFileText (Join-Path $script:World.Game 'options.txt')
        Servers = Get-TestFileText (Join-Path $script:World.Game 'servers.dat')
    }
}

# Files of ours that must not outlive an operation or its recovery.
function Get-CrashLeftovers {
    param([switch]$AllowResumable, [string]$NewMods)
    $found = New-Object System.Collections.Generic.List[string]
    foreach ($folder in @($script:updaterData, $script:World.Game)) {
        if (-not [System.IO.Directory]::Exists($folder)) { continue }
        foreach ($path in [System.IO.Directory]::GetFileSystemEntries($folder, '*', [System.IO.SearchOption]::AllDirectories)) {
            $name = [System.IO.Path]::GetFileName($path)
            # After a kill during the downloads one stage beside the game may
            # stay with whole files of the new pack only, for the next apply.
            if ($AllowResumable -and (Test-CrashResumable $path $NewMods)) { continue }
            if ($name -match '^(Stage_|\.NIVRA-Stage_|Diario_)' -or $name -match '\.(nivra-part|parcial|tmp)\z') { $found.Add($path) }
        }
    }
    return $found.ToArray()
}

function Test-CrashResumable {
    param([string]$Path, [string]$NewMods)
    $stage = $Path
    if ([System.IO.File]::Exists($Path)) { $stage = [System.IO.Path]::GetDirectoryName($Path) }
    if (-not [System.IO.Path]::GetFileName($stage).StartsWith('.NIVRA-Stage_') -or [System.IO.Path]::GetDirectoryName($stage) -ne $script:World.Game) { return $false }
    if (@([System.IO.Directory]::GetDirectories($script:World.Game, '.NIVRA-Stage_*')).Count -ne 1 -or @(Get-CrashJournals).Count -gt 0) { return $false }
    if ([System.IO.Directory]::Exists($Path)) { return $true }
    $line = [System.IO.Path]::GetFileName($Path) + '=' + (Get-Sha $Path)
    return [bool](@($NewMods -split "`n" | Where-Object { $_.TrimStart('/', '\') -eq $line }).Count)
}

function Get-CrashJournals {
    if (-not [System.IO.Directory]::Exists($script:updaterData)) { return @() }
    return @([System.IO.Directory]::GetFiles($script:updaterData, 'Diario_*'))
}

# The world after a kill and a start: the old pack exactly or the new one,
# with a state that tells the truth. Returns the outcome and the problems.
function Test-CrashWorld {
    param($Old, $New, [switch]$AllowResumable)
    $problems = New-Object System.Collections.Generic.List[string]
    $now = Get-CrashSnapshot
    foreach ($path in Get-CrashLeftovers -AllowResumable:$AllowResumable -NewMods $New.Mods) { $problems.Add('sobra ' + $path) }
    $outcome = '?'
    if ($now.Mods -eq $Old.Mods) { $outcome = 'old' } elseif ($now.Mods -eq $New.Mods) { $outcome = 'new' } else { $problems.Add('mods: ' + ($now.Mods -replace "`n", ' ')) }
    if ($outcome -eq 'old') {
        if ($now.State -ne $Old.State) { $problems.Add('el estado no es el de antes') }
        if ($now.Settings -ne $Old.Settings) { $problems.Add('los ajustes no son los de antes') }
    }
    if ($outcome -eq 'new') {
        if ($now.State -ne $New.State) { $problems.Add('el estado no es el nuevo') }
        if ([string](Read-JsonObject (Join-Path $script:updaterData 'Configuracion.json')).gameDir -ne $script:World.Game) { $problems.Add('ajustes sin la carpeta') }
    }
    # Every JAR in mods but the personal one is recorded with its content.
    $state = Read-JsonObject (Get-PerProfileStatePath $script:World.Game)
    $recorded = @()
    if ($null -ne $state) { $recorded = @($state.PSObject.Properties | ForEach-Object { $_.Value.filename + '=' + $_.Value.sha256 } | Sort-Object) }
    $inMods = @((Get-TestTree $script:World.Mods).GetEnumerator() | Where-Object { $_.Key -notmatch 'mio\.jar$' } |
            ForEach-Object { $_.Key.TrimStart('/', '\') + '=' + $_.Value } | Sort-Object)
    if (($recorded -join ' ') -ne ($inMods -join ' ')) { $problems.Add('estado ' + ($recorded -join ' ') + ' frente a mods ' + ($inMods -join ' ')) }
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
                if ($world.Operation -eq 'undo') { Invoke-NIVRAUndoLastApply } else { Invoke-NIVRACheckPack; Invoke-NIVRAApplyChanges }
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
