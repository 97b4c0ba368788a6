# The pack's files outside mods through the check, the apply and the undo:
# configs that become the player's once they change them, resource and
# shader packs owned like mods. A folder repository, the window replaced by
# recording stand-ins.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')

    function Get-TestGamePath { param([string]$Path) return (Get-NIVRAPackFileTarget $script:World.Game $Path) }
    function Set-TestGameText {
        param([string]$Path, [string]$Text)
        $target = Get-TestGamePath $Path
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $target))
        Write-TestText $target $Text
    }
    function Get-TestGameText {
        param([string]$Path)
        $target = Get-TestGamePath $Path
        if (-not [System.IO.File]::Exists($target)) { return '<none>' }
        return [System.IO.File]::ReadAllText($target)
    }
    # The game folder but mods, path=digest, for "nothing moved".
    function Get-TestPackTree {
        return (@('config', 'resourcepacks', 'shaderpacks') | ForEach-Object { $_ + ':' + (Get-TestTreeText (Join-Path $script:World.Game $_)) }) -join "`n"
    }
    function Get-TestFileState {
        $read = Read-JsonObject (Get-NIVRAFileStatePath $script:World.Game)
        if ($null -eq $read) { return @() }
        return @($read.PSObject.Properties | ForEach-Object { $_.Name + '=' + $_.Value.owner })
    }
    function Invoke-TestApply {
        param([hashtable]$Ticks = @{})
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Match '^Pack .* actualizado\.'
        foreach ($row in Get-NIVRACatalogueRows) { if ($Ticks.ContainsKey([string]$row.Entry.id)) { $row.Use = $Ticks[[string]$row.Entry.id] } }
        Invoke-NIVRAApplyChanges
    }
    function Get-TestBackup { @(Get-ChildItem -LiteralPath (Join-Path $script:updaterData 'Backups') -Directory -ErrorAction SilentlyContinue | Sort-Object Name) }

    # Pack 2: a mod, two configs (one nested), a required resource pack and
    # an optional shader pack.
    function Publish-TestWholePack {
        param([string]$Version = '2', [string]$Options = 'vsync=true', [string]$Minimap = 'zoom=1', [string]$Textures = 'texturas-1', [switch]$WithoutMinimap)
        $files = @(
            @{ Path = 'config/sodium-options.json'; Content = $Options }
            @{ Path = 'resourcepacks/NIVRA Texturas.zip'; Content = $Textures; Name = 'Texturas NIVRA' }
            @{ Path = 'shaderpacks/Sombras.zip'; Content = 'sombras-1'; Policy = 'optional'; Name = 'Sombras' })
        if (-not $WithoutMinimap) { $files += @{ Path = 'config/xaero/minimap.txt'; Content = $Minimap } }
        return (Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -PackVersion $Version -Files $files)
    }
}

Describe 'The pack''s other files' {
    BeforeEach {
        Reset-TestWorld
        $script:questions = New-Object System.Collections.Generic.List[string]
        $script:boxes = New-Object System.Collections.Generic.List[string]
        Mock Get-NIVRAJavaProcesses { @() }
        Mock Confirm-NIVRAQuestion { $script:questions.Add($Text); $true }
        Mock Show-NIVRAMessageBox { $script:boxes.Add($Title + '|' + $Text) }
    }

    It 'installs configs, a resource pack and a ticked shader pack, lists them and records them as ours' {
        [void](Publish-TestWholePack)
        Invoke-TestApply @{ 'shaderpacks/Sombras.zip' = $true }
        $script:ui.Status | Should -BeLike 'OK - Pack 2 instalado.*'
        $question = $script:questions[0] -split "`r?`n"
        $question | Should -Contain 'Instalar/actualizar: 5'
        $question | Should -Contain 'Configuracion del pack: 2 archivos'
        $question | Should -Contain 'INSTALAR: Texturas NIVRA'
        $question | Should -Contain 'INSTALAR: config/xaero/minimap.txt'
        Get-TestGameText 'config/xaero/minimap.txt' | Should -Be 'zoom=1'
        Get-TestGameText 'resourcepacks/NIVRA Texturas.zip' | Should -Be 'texturas-1'
        Get-TestGameText 'shaderpacks/Sombras.zip' | Should -Be 'sombras-1'
        Get-TestFileState | Should -Be @('config/sodium-options.json=nivra', 'resourcepacks/NIVRA Texturas.zip=nivra', 'shaderpacks/Sombras.zip=nivra', 'config/xaero/minimap.txt=nivra')
        (Read-JsonObject (Join-Path $script:updaterData 'Configuracion.json')).choices.'shaderpacks/Sombras.zip' | Should -BeTrue
        @(Get-ChildItem -LiteralPath $script:World.Game -Force -Filter '.NIVRA-Stage_*') | Should -BeNullOrEmpty
    }

    It 'keeps the config the player edited, replaces the untouched one, and keeps the edited one theirs at the next update' {
        [void](Publish-TestWholePack)
        Invoke-TestApply @{ 'shaderpacks/Sombras.zip' = $true }
        Set-TestGameText 'config/sodium-options.json' 'vsync=false'
        Clear-TestSession
        [void](Publish-TestWholePack -Version '3' -Options 'vsync=true;fps=60' -Minimap 'zoom=2' -Textures 'texturas-2')
        Invoke-TestApply @{ 'shaderpacks/Sombras.zip' = $false }
        $script:ui.Status | Should -BeLike 'OK - Pack 3 instalado.*'
        $question = $script:questions[-1] -split "`r?`n"
        $question | Should -Contain 'Configuracion del pack: 2 archivos (1 se mantiene tuyo)'
        $question | Should -Contain 'Se mantiene tu version de config/sodium-options.json'
        $question | Should -Contain 'ACTUALIZAR: config/xaero/minimap.txt'
        $question | Should -Contain 'RETIRAR: shaderpacks/Sombras.zip'
        Get-TestGameText 'config/sodium-options.json' | Should -Be 'vsync=false'
        Get-TestGameText 'config/xaero/minimap.txt' | Should -Be 'zoom=2'
        Get-TestGameText 'resourcepacks/NIVRA Texturas.zip' | Should -Be 'texturas-2'
        Get-TestGameText 'shaderpacks/Sombras.zip' | Should -Be '<none>'
        # What left went into the backup under its own path.
        $backup = (Get-TestBackup)[-1].FullName
        [System.IO.File]::ReadAllText((Get-NIVRAPackFileTarget $backup 'config/xaero/minimap.txt')) | Should -Be 'zoom=1'
        [System.IO.File]::ReadAllText((Get-NIVRAPackFileTarget $backup 'shaderpacks/Sombras.zip')) | Should -Be 'sombras-1'
        Get-TestFileState | Should -Be @('config/sodium-options.json=jugador', 'resourcepacks/NIVRA Texturas.zip=nivra', 'config/xaero/minimap.txt=nivra')

        # Theirs from then on, even with content the pack once had.
        Set-TestGameText 'config/sodium-options.json' 'vsync=true'
        Clear-TestSession
        [void](Publish-TestWholePack -Version '4' -Options 'vsync=true;fps=120' -Minimap 'zoom=2' -Textures 'texturas-2')
        Invoke-TestApply
        Get-TestGameText 'config/sodium-options.json' | Should -Be 'vsync=true'
        # Deleting it brings the pack's own back, and it is ours again.
        [System.IO.File]::Delete((Get-TestGamePath 'config/sodium-options.json'))
        Clear-TestSession
        Invoke-TestApply
        Get-TestGameText 'config/sodium-options.json' | Should -Be 'vsync=true;fps=120'
        Get-TestFileState | Should -Contain 'config/sodium-options.json=nivra'
    }

    It 'keeps a config that was there before the pack, without a preview of its own when nothing else changes' {
        [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -Files @(@{ Path = 'config/sodium-options.json'; Content = 'vsync=true' }))
        [void](Add-TestGameJar 'sodium.jar' 'sodium' 'sodium-1')
        Set-TestGameText 'config/sodium-options.json' 'mio'
        Invoke-TestApply
        $script:questions.Count | Should -Be 0
        $script:ui.Status | Should -Be 'Sin cambios en los JAR. Preferencias guardadas.'
        Get-TestGameText 'config/sodium-options.json' | Should -Be 'mio'
        Get-TestFileState | Should -Be @('config/sodium-options.json=jugador')
    }

    It 'stops before any move on <Case>' -ForEach @(
        @{ Case = 'a resource pack of that path that we never installed'; Prepare = { Set-TestGameText 'resourcepacks/NIVRA Texturas.zip' 'del jugador' }
            Error = 'Archivo no administrado con el mismo nombre: *NIVRA Texturas.zip. Se requiere revision manual.' }
        @{ Case = 'a shader pack of ours that the player changed and unticked'
            Prepare = { Invoke-TestApply @{ 'shaderpacks/Sombras.zip' = $true }; Set-TestGameText 'shaderpacks/Sombras.zip' 'cambiado'; Clear-TestSession; $script:ticks = @{ 'shaderpacks/Sombras.zip' = $false } }
            Error = 'Archivo administrado cambiado manualmente, no se borrara: shaderpacks/Sombras.zip' }
    ) {
        [void](Publish-TestWholePack)
        $script:ticks = @{}
        & $Prepare
        $before = Get-TestPackTree
        $mods = Get-TestTreeText $script:World.Mods
        $state = Get-TestFileText (Get-NIVRAFileStatePath $script:World.Game)
        $script:questions.Clear()
        Invoke-TestApply $script:ticks
        $script:ui.Status | Should -BeLike ('ERROR, se intento revertir: ' + $Error)
        Get-TestPackTree | Should -Be $before
        Get-TestTreeText $script:World.Mods | Should -Be $mods
        Get-TestFileText (Get-NIVRAFileStatePath $script:World.Game) | Should -Be $state
        @(Get-ChildItem -LiteralPath $script:updaterData -Filter 'Diario_*') | Should -BeNullOrEmpty
    }

    It 'retires what the pack drops where it is ours and untouched, and leaves the edited config to the player' {
        [void](Publish-TestWholePack)
        Invoke-TestApply
        Set-TestGameText 'config/xaero/minimap.txt' 'zoom=9'
        Clear-TestSession
        [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -PackVersion '3')
        Invoke-TestApply
        $script:ui.Status | Should -BeLike 'OK - Pack 3 instalado.*'
        $script:questions[-1] -split "`r?`n" | Should -Contain 'Se mantiene tu version de config/xaero/minimap.txt'
        Get-TestGameText 'config/sodium-options.json' | Should -Be '<none>'
        Get-TestGameText 'resourcepacks/NIVRA Texturas.zip' | Should -Be '<none>'
        Get-TestGameText 'config/xaero/minimap.txt' | Should -Be 'zoom=9'
        (Get-Content -Raw (Get-NIVRAFileStatePath $script:World.Game)).Trim() | Should -Be '{}'
    }

    It 'takes a pack file that a killed apply left whole in its stage, and leaves no stage after' {
        [void](Publish-TestWholePack)
        # What a kill during the downloads leaves: a stage with one whole
        # file under its path and one cut short, from an hour ago.
        $stage = Get-NIVRAStageFolder $script:World.Game '20260101_000000'
        $staged = Get-NIVRAPackFileTarget $stage 'config/xaero/minimap.txt'
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $staged))
        Write-TestText $staged 'zoom=1'
        Write-TestText ($staged + '.parcial') 'zo'
        $old = [DateTime]::UtcNow.AddHours(-1)
        foreach ($path in [System.IO.Directory]::GetFileSystemEntries($stage, '*', [System.IO.SearchOption]::AllDirectories) + @($stage)) {
            if ([System.IO.File]::Exists($path)) { [System.IO.File]::SetLastWriteTimeUtc($path, $old) } else { [System.IO.Directory]::SetLastWriteTimeUtc($path, $old) }
        }
        Clear-NIVRALeftovers @($script:World.Game)
        [System.IO.File]::Exists($staged) | Should -BeTrue
        [System.IO.File]::Exists($staged + '.parcial') | Should -BeFalse
        Invoke-TestApply
        $script:ui.Status | Should -BeLike 'OK - Pack 2 instalado.*'
        Get-TestGameText 'config/xaero/minimap.txt' | Should -Be 'zoom=1'
        Get-Content -Raw (Join-Path $script:updaterData 'Instalacion-Diagnostico.log') | Should -Match 'Descarga: 1 archivos reutilizados'
        @(Get-ChildItem -LiteralPath $script:World.Game -Force -Filter '.NIVRA-Stage_*') | Should -BeNullOrEmpty
    }

    It 'undoes an update of the pack''s files: the old ones back, the record as it was' {
        [void](Publish-TestWholePack)
        Invoke-TestApply @{ 'shaderpacks/Sombras.zip' = $true }
        $tree = Get-TestPackTree
        $record = Get-TestFileText (Get-NIVRAFileStatePath $script:World.Game)
        Clear-TestSession
        [void](Publish-TestWholePack -Version '3' -Minimap 'zoom=2' -Textures 'texturas-2' -WithoutMinimap)
        Invoke-TestApply @{ 'shaderpacks/Sombras.zip' = $false }
        Get-TestPackTree | Should -Not -Be $tree
        Invoke-NIVRAUndoLastApply
        $script:ui.Status | Should -Be 'Se deshizo la ultima actualizacion.'
        Get-TestPackTree | Should -Be $tree
        Get-TestFileText (Get-NIVRAFileStatePath $script:World.Game) | Should -Be $record
    }

    It 'reads the record of the pack''s files as none of ours where a path breaks the rules, and sets a damaged one aside' {
        [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -Files @(@{ Path = 'config/a.json'; Content = 'nuevo' }))
        $outside = Join-Path $script:World.Game 'options.txt'
        Write-TestText $outside 'fov=1'
        Write-TestText (Get-NIVRAFileStatePath $script:World.Game) (ConvertTo-Json @{ '../options.txt' = @{ owner = 'nivra'; sha256 = (Get-Sha $outside) }; 'options.txt' = @{ owner = 'nivra'; sha256 = (Get-Sha $outside) } })
        Invoke-TestApply
        $script:ui.Status | Should -BeLike 'OK - Pack 2 instalado.*'
        [System.IO.File]::ReadAllText($outside) | Should -Be 'fov=1'
        Get-TestFileState | Should -Be @('config/a.json=nivra')

        # Damaged: set aside, and rebuilt from the last apply but for what
        # changed since.
        Clear-TestSession
        [void](Publish-TestWholePack -Version '3')
        Invoke-TestApply
        Set-TestGameText 'resourcepacks/NIVRA Texturas.zip' 'cambiado'
        Write-TestText (Get-NIVRAFileStatePath $script:World.Game) '{ roto'
        Clear-TestSession
        $notice = Initialize-NIVRAStartupData
        $notice | Should -BeLike '*Archivo no valido apartado sin borrar: Archivos_*.json.invalido_*. Se reconstruyo el registro de archivos del pack desde la ultima actualizacion.*'
        Get-TestFileState | Should -Be @('config/sodium-options.json=nivra', 'config/xaero/minimap.txt=nivra')
        @($script:fileState.Keys) | Should -Be @('config/sodium-options.json', 'config/xaero/minimap.txt')
    }
}

Describe 'The preview''s line for configs' {
    It 'reads <Expected>' -ForEach @(
        @{ Count = 1; Kept = 0; Expected = 'Configuracion del pack: 1 archivo' }
        @{ Count = 3; Kept = 1; Expected = 'Configuracion del pack: 3 archivos (1 se mantiene tuyo)' }
        @{ Count = 3; Kept = 2; Expected = 'Configuracion del pack: 3 archivos (2 se mantienen tuyos)' }
    ) {
        Get-NIVRAConfigSummaryText $Count $Kept | Should -BeExactly $Expected
    }
}
