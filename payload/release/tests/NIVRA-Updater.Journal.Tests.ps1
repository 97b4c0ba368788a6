# The journal's recovery at start-up, power cuts, the clean-up of leftovers
# and the undo of the last apply, in this process (the kills are in
# NIVRA-Updater.Crash.Tests.ps1).
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')
    . (Join-Path $PSScriptRoot 'CrashWorld.ps1')

    # A world with pack 2 installed and pack 3 published; -Applied runs
    # pack 3's apply as a start would. Returns the snapshot before it.
    function New-JournalWorld {
        param([switch]$Applied)
        $root = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $script:JournalRoot = $root
        $before = New-CrashWorld $root $root
        if ($Applied) { Invoke-CrashOperation $root $root 'apply' }
        return $before
    }

    # A fresh start of the world: recovery, settings, state, clean-up.
    function Start-JournalWorld {
        Enter-CrashWorld $script:JournalRoot $script:JournalRoot
        return (Initialize-NIVRAStartupData)
    }

    function Get-DataFile { param([string]$Pattern) @(Get-ChildItem -LiteralPath $script:updaterData -File -Filter $Pattern | ForEach-Object { $_.FullName }) }
}

Describe 'Reading our records' {
    BeforeEach { Reset-TestWorld }

    It 'refuses <Case> instead of reading an empty record' -ForEach @(
        @{ Case = 'an empty file'; Bytes = [byte[]]@() }
        @{ Case = 'a file of zeros'; Bytes = [byte[]]::new(64) }
        @{ Case = 'blanks and a byte-order mark'; Bytes = [byte[]](0xEF, 0xBB, 0xBF, 0x20, 0x0A) }
        @{ Case = 'a JSON array'; Bytes = [System.Text.Encoding]::UTF8.GetBytes('[1, 2]') }
        @{ Case = 'a JSON number'; Bytes = [System.Text.Encoding]::UTF8.GetBytes('7') }
        @{ Case = 'half an object'; Bytes = [System.Text.Encoding]::UTF8.GetBytes('{"sodium": {"filename": "so') }
    ) {
        $path = Join-Path $script:updaterData 'Configuracion.json'
        [System.IO.File]::WriteAllBytes($path, $Bytes)
        { Read-NIVRARecordFile $path } | Should -Throw
        $settings = Read-NIVRAStartupSettings
        $settings.Notice | Should -Match '^Archivo no valido apartado sin borrar: Configuracion\.json\.invalido_\d{8}_\d{6}$'
        $settings.Existed | Should -BeFalse
        Test-Path -LiteralPath $path | Should -BeFalse
    }

    It 'writes through a flushed temporary file and leaves none behind' {
        $path = Join-Path $script:updaterData 'x.json'
        Save-JsonObject $path ([ordered]@{ a = 1 })
        Save-JsonObject $path ([ordered]@{ a = 2 })
        (Read-NIVRARecordFile $path).a | Should -Be 2
        @(Get-ChildItem -LiteralPath $script:updaterData -Filter '*.tmp') | Should -BeNullOrEmpty
    }
}

Describe 'A power cut after a write' {
    BeforeEach {
        $script:before = New-JournalWorld -Applied
        $script:after = Get-CrashSnapshot
    }

    # The file as a power cut leaves it when its data never reached the
    # disk: the right length of zeros, or only its first half; its time stays.
    It 'sets the <File> aside with a notice and recovers it, when it is <Damage>' -ForEach @(
        foreach ($damage in @('zeros', 'truncated')) {
            @{ File = 'settings'; Damage = $damage }
            @{ File = 'state'; Damage = $damage }
            @{ File = 'last apply record'; Damage = $damage }
            @{ File = 'servers.dat'; Damage = $damage }
        }
    ) {
        $path = switch ($File) {
            'settings' { Join-Path $script:updaterData 'Configuracion.json' }
            'state' { Get-PerProfileStatePath $script:World.Game }
            'last apply record' { Get-NIVRALastApplyPath $script:World.Game }
            'servers.dat' { Join-Path $script:World.Game 'servers.dat' }
        }
        $bytes = [System.IO.File]::ReadAllBytes($path)
        $time = [System.IO.File]::GetLastWriteTime($path)
        if ($Damage -eq 'zeros') { $damaged = [byte[]]::new($bytes.Length) } else { $damaged = [byte[]]$bytes[0..([int]($bytes.Length / 2) - 1)] }
        [System.IO.File]::WriteAllBytes($path, $damaged)
        [System.IO.File]::SetLastWriteTime($path, $time)

        $notice = Start-JournalWorld
        $now = Get-CrashSnapshot
        $now.Mods | Should -Be $script:after.Mods
        $now.Options | Should -Be $script:before.Options
        switch ($File) {
            'settings' {
                $notice | Should -Match 'Archivo no valido apartado sin borrar: Configuracion\.json\.invalido_\d{8}_\d{6}\. Se recuperaron los ajustes de la ultima actualizacion\.'
                $now.Settings | Should -Be $script:after.Settings
                $script:ui.GameDir | Should -Be $script:World.Game
            }
            'state' {
                $notice | Should -Match 'Archivo no valido apartado sin borrar: Instalados_[0-9A-F]{24}\.json\.invalido_\d{8}_\d{6}\. Se reconstruyo el registro de mods desde la ultima actualizacion\.'
                $now.State | Should -Be $script:after.State
                $script:state['lithium'].filename | Should -Be 'lithium.jar'
            }
            'last apply record' {
                $notice | Should -Match 'Archivo no valido apartado sin borrar: Ultima_[0-9A-F]{24}\.json\.invalido_\d{8}_\d{6}\. No se podra deshacer la ultima actualizacion\.'
                $now.State | Should -Be $script:after.State
                Test-NIVRAUndoAvailable | Should -BeFalse
            }
            'servers.dat' {
                $notice | Should -Be 'Se restauro tu lista de servidores desde su copia de seguridad.'
                # Our newest backup is the player's list before the entry;
                # the next apply adds the entry again.
                $now.Servers | Should -Be $script:before.Servers
                Get-Content -Raw (Join-Path $script:updaterData 'Servidores-Diagnostico.log') | Should -Match 'servers\.dat no se podia leer en .*; se restauro desde servers\.dat\.NIVRA_\d{8}_\d{6}_\d{3}_[0-9a-f]{8}\.bak y el archivo danado quedo como servers\.dat\.invalido_'
                Invoke-NIVRACheckPack
                Invoke-NIVRAApplyChanges
                (Get-CrashSnapshot).Servers | Should -Be $script:after.Servers
            }
        }
        $aside = @(Get-ChildItem -LiteralPath (Split-Path -Parent $path) -File -Filter ((Split-Path -Leaf $path) + '.invalido_*'))
        $aside.Count | Should -Be 1
        [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($aside[0].FullName)) | Should -Be ([Convert]::ToBase64String($damaged))
        Get-CrashLeftovers | Should -BeNullOrEmpty
    }

    It 'leaves a servers.dat the game rewrote after our backup as it is' {
        $path = Join-Path $script:World.Game 'servers.dat'
        [System.IO.File]::WriteAllBytes($path, [byte[]](0x1f, 0x8b, 8, 0))
        [System.IO.File]::SetLastWriteTime($path, (Get-Date).AddHours(1))
        Start-JournalWorld | Should -Be ''
        [System.IO.File]::ReadAllBytes($path).Length | Should -Be 4
    }
}

Describe 'Recovery at start-up' {
    It 'never touches a file in mods whose content the journal does not name' {
        [void](New-JournalWorld)
        $mods = $script:World.Mods
        $stage = Get-NIVRAStageFolder $script:World.Game '20261221_100000'
        [void][System.IO.Directory]::CreateDirectory($stage)
        # The player put their own lithium.jar where the apply was to install.
        $mine = Add-TestGameJar 'lithium.jar' 'lithium' 'mia'
        $moves = @([pscustomobject]@{ kind = 'move'; from = (Join-Path $stage 'lithium.jar'); to = (Join-Path $mods 'lithium.jar'); sha256 = ('a' * 64) })
        $journal = New-NIVRAJournal 'apply' '20261221_100000' $script:World.Game $stage (Join-Path (Join-Path $script:updaterData 'Backups') '20261221_100000') $moves @()
        Save-NIVRAJournal $journal 'installing'
        Start-JournalWorld | Should -Be 'La ultima actualizacion se interrumpio; se restauro el pack anterior.'
        Get-Sha (Join-Path $mods 'lithium.jar') | Should -Be $mine
        Test-Path -LiteralPath $stage | Should -BeFalse
        Get-DataFile 'Diario_*' | Should -BeNullOrEmpty
    }

    It 'keeps a journal it cannot finish, says what blocks it, keeps the apply off, and finishes at the next start' {
        [void](New-JournalWorld)
        $statePath = Get-PerProfileStatePath $script:World.Game
        $stateBefore = Get-TestFileText $statePath
        $backup = Join-Path (Join-Path $script:updaterData 'Backups') '20261221_100000'
        [void][System.IO.Directory]::CreateDirectory($backup)
        $jade = Join-Path $script:World.Mods 'jade.jar'
        $sha = Get-Sha $jade
        $moves = @([pscustomobject]@{ kind = 'move'; from = $jade; to = (Join-Path $backup 'jade.jar'); sha256 = $sha })
        $journal = New-NIVRAJournal 'apply' '20261221_100000' $script:World.Game '' $backup $moves @((New-NIVRAJournalRecord $statePath ([byte[]]@(123, 125))))
        Save-NIVRAJournal $journal 'retiring'
        Move-NIVRAFile $jade (Join-Path $backup 'jade.jar')
        Write-TestText $statePath '{}'

        Mock Move-NIVRAFile { throw 'El archivo esta en uso por otro proceso.' }
        $notice = Start-JournalWorld
        $notice | Should -Be ('La ultima actualizacion se interrumpio y no se pudo revertir: No se pudo restaurar ' + $jade +
            ': El archivo esta en uso por otro proceso.. Se reintentara al iniciar NIVRA; hasta entonces no se aplican cambios.')
        Get-DataFile 'Diario_*' | Should -HaveCount 1
        Invoke-NIVRACheckPack
        $script:ui.ApplyEnabled | Should -BeFalse
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -BeLike 'ERROR, se intento revertir: La ultima actualizacion se interrumpio y no se pudo revertir: *'
        Test-Path -LiteralPath $jade | Should -BeFalse

        Mock Move-NIVRAFile { [System.IO.File]::Move($Source, $Destination) }
        Start-JournalWorld | Should -Be 'La ultima actualizacion se interrumpio; se restauro el pack anterior.'
        Get-Sha $jade | Should -Be $sha
        Get-TestFileText $statePath | Should -Be $stateBefore
        Get-DataFile 'Diario_*' | Should -BeNullOrEmpty
        Invoke-NIVRACheckPack
        $script:ui.ApplyEnabled | Should -BeTrue
    }

    It 'keeps the journal of a game folder that is not there now, and finishes once it is back' {
        [void](New-JournalWorld)
        $game = $script:World.Game
        $jade = Join-Path $script:World.Mods 'jade.jar'
        $sha = Get-Sha $jade
        $backup = Join-Path (Join-Path $script:updaterData 'Backups') '20261221_100000'
        [void][System.IO.Directory]::CreateDirectory($backup)
        $journal = New-NIVRAJournal 'apply' '20261221_100000' $game '' $backup @([pscustomobject]@{ kind = 'move'; from = $jade; to = (Join-Path $backup 'jade.jar'); sha256 = $sha }) @()
        Save-NIVRAJournal $journal 'retiring'
        Move-NIVRAFile $jade (Join-Path $backup 'jade.jar')
        $away = $game + '-fuera'
        [System.IO.Directory]::Move($game, $away)
        Start-JournalWorld | Should -Match ('no se pudo revertir: La carpeta del juego no esta disponible: ' + [regex]::Escape($game))
        Get-DataFile 'Diario_*' | Should -HaveCount 1
        [System.IO.Directory]::Move($away, $game)
        Start-JournalWorld | Should -Be 'La ultima actualizacion se interrumpio; se restauro el pack anterior.'
        Get-Sha $jade | Should -Be $sha
    }

    It 'removes the leftovers of ours that no journal names, and nothing else, and nothing a live process may be writing' {
        [void](New-JournalWorld)
        $game = $script:World.Game
        # The newest stage beside the game keeps what arrived whole, for the
        # next apply to reuse; its partial files and older stages go.
        $resumable = Join-Path $game '.NIVRA-Stage_20260102_000000'
        $kept = @(Join-Path $resumable 'lithium.jar')
        $ours = @(
            (Join-Path (Join-Path $script:updaterData 'Stage_20260101_000000') 'sodium.jar')
            (Join-Path (Join-Path $game '.NIVRA-Stage_20260101_000000') 'sodium.jar')
            (Join-Path $resumable 'iris.jar.parcial')
            (Join-Path $script:World.Mods 'lithium.jar.nivra-part')
            ((Get-PerProfileStatePath $game) + '.tmp')
            (Join-Path $script:updaterData 'Configuracion.json.tmp')
            (New-NIVRATemporaryName (Join-Path $script:updaterData 'Configuracion.json'))
            (New-NIVRATemporaryName (Join-Path $script:updaterData 'manifest-descargado.json'))
            (Join-Path $game ('servers.dat.nivra-' + [guid]::NewGuid().ToString('N') + '.tmp'))
        )
        $theirs = @(
            (Join-Path $game 'servers.dat.nivra-notas.tmp')
            (Join-Path $script:World.Mods 'notas.tmp')
            (Join-Path (Join-Path $game 'Stage_mio') 'x.txt')
        )
        # Written since the start: another process's, which it still needs.
        $live = @(
            (Join-Path (Join-Path $game '.NIVRA-Stage_20260103_000000') 'sodium.jar.parcial')
            (Join-Path $script:World.Mods 'jade.jar.nivra-part')
            (New-NIVRATemporaryName (Get-PerProfileStatePath $game))
        )
        $before = Get-CrashSnapshot
        # What a process that died left is older than the start that finds it.
        $old = [DateTime]::UtcNow.AddHours(-1)
        foreach ($path in $ours + $theirs + $kept) {
            [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path)); Write-TestText $path 'x'
            [System.IO.File]::SetLastWriteTimeUtc($path, $old)
        }
        foreach ($path in $ours + $kept) { [System.IO.Directory]::SetLastWriteTimeUtc((Split-Path -Parent $path), $old) }
        # This start took its lock a while ago; the live files came after.
        Mock Enter-NIVRAUpdaterLock {
            $script:NIVRALockTakenUtc = [DateTime]::UtcNow.AddSeconds(-5)
            foreach ($path in $live) { [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path)); Write-TestText $path 'x' }
            $true
        }
        Start-JournalWorld | Should -Be ''
        foreach ($path in $ours) { Test-Path -LiteralPath $path | Should -BeFalse -Because $path }
        foreach ($path in $kept + $live) { Test-Path -LiteralPath $path | Should -BeTrue -Because $path }
        Test-Path -LiteralPath (Join-Path $script:updaterData 'Stage_20260101_000000') | Should -BeFalse
        Test-Path -LiteralPath (Join-Path $game '.NIVRA-Stage_20260101_000000') | Should -BeFalse
        foreach ($path in $theirs) { Test-Path -LiteralPath $path | Should -BeTrue -Because $path }
        (@((Get-CrashSnapshot).Mods -split "`n" | Where-Object { $_ -notmatch '(notas\.tmp|jade\.jar\.nivra-part)=' }) -join "`n") | Should -Be $before.Mods
    }
}

Describe 'A journal or record that names what no apply writes' {
    BeforeEach {
        [void](New-JournalWorld)
        $script:Time = '20261221_100000'
        # The player's files outside what an apply writes.
        $script:Outside = Join-Path $script:JournalRoot 'fuera'
        foreach ($name in @('victima.txt', 'victima.nivra-part', 'victima.json.tmp', (Join-Path 'carpeta' 'dentro.txt'))) {
            $path = Join-Path $script:Outside $name
            [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path))
            Write-TestText $path ('del jugador: ' + $name)
        }
        [void][System.IO.Directory]::CreateDirectory((Join-Path $script:World.Game 'saves'))
        Write-TestText (Join-Path (Join-Path $script:World.Game 'saves') 'mundo.dat') 'mundo'

        # Everything the player has, in and around the game folder, and our
        # state and settings.
        function Get-PlayerSnapshot {
            $lines = @((Get-TestTreeText $script:Outside), (Get-TestTreeText $script:World.Game),
                (Get-TestFileText (Get-PerProfileStatePath $script:World.Game)), (Get-TestFileText (Join-Path $script:updaterData 'Configuracion.json')))
            return ($lines -join "`n--`n")
        }

        # An interrupted apply as ours writes it, with no moves yet.
        function New-HonestJournal {
            $backup = [System.IO.Path]::Combine((Join-Path $script:updaterData 'Backups'), $script:Time)
            return (New-NIVRAJournal 'apply' $script:Time $script:World.Game (Get-NIVRAStageFolder $script:World.Game $script:Time) $backup @() @())
        }
    }

    # Each row names one path that recovery, trusting the journal, would
    # delete, overwrite or move a file into; on the control row recovery runs.
    It 'sets the journal aside with a notice and touches nothing, when it has <Case>' -ForEach @(
        @{ Case = 'nothing outside (control)'; Edit = { param($j) } }
        @{ Case = 'a stage outside the game folder'; Edit = { param($j) $j.stage = Join-Path $script:Outside 'carpeta' } }
        @{ Case = 'the game folder as its stage'; Edit = { param($j) $j.stage = $script:World.Game } }
        @{ Case = 'a folder of the game of another name as its stage'; Edit = { param($j) $j.stage = Join-Path $script:World.Game 'saves' } }
        @{ Case = 'the stage of another time'; Edit = { param($j) $j.stage = Get-NIVRAStageFolder $script:World.Game '20200101_000000'; [void][System.IO.Directory]::CreateDirectory($j.stage); Write-TestText (Join-Path $j.stage 'x.jar') 'x' } }
        @{ Case = 'a temporary file of another kind in mods'; Edit = { param($j) $j.temporaries = @(Join-Path $script:World.Mods 'mio.jar') } }
        @{ Case = 'a part file outside'; Edit = { param($j) $j.temporaries = @(Join-Path $script:Outside 'victima.nivra-part') } }
        @{ Case = 'a temporary file that leads out of mods'; Edit = { param($j) $j.temporaries = @([System.IO.Path]::Combine($script:World.Mods, '..', '..', 'fuera', 'victima.json.tmp')) } }
        @{ Case = 'a record outside, to be deleted'; Edit = { param($j) $j.records = @([pscustomobject]@{ path = Join-Path $script:Outside 'victima.txt'; before = $null; after = $null }) } }
        @{ Case = 'a record outside, to be written'; Edit = { param($j) $j.records = @([pscustomobject]@{ path = Join-Path $script:Outside 'victima.txt'; before = 'eA=='; after = $null }) } }
        @{ Case = 'a move that takes a file out of mods'; Edit = { param($j)
                $jade = Join-Path $script:World.Mods 'jade.jar'
                $j.moves = @([pscustomobject]@{ kind = 'move'; from = (Join-Path $script:Outside 'jade.jar'); to = $jade; sha256 = (Get-Sha $jade) }) } }
        @{ Case = 'a move between two files of mods'; Edit = { param($j)
                $jade = Join-Path $script:World.Mods 'jade.jar'
                [System.IO.File]::Copy($jade, (Join-Path $script:World.Mods 'copia.jar'))
                $j.moves = @([pscustomobject]@{ kind = 'move'; from = $jade; to = (Join-Path $script:World.Mods 'copia.jar'); sha256 = (Get-Sha $jade) }) } }
        @{ Case = 'a move into a folder inside mods'; Edit = { param($j)
                $jade = Join-Path $script:World.Mods 'jade.jar'
                $j.moves = @([pscustomobject]@{ kind = 'move'; from = [System.IO.Path]::Combine($script:World.Mods, 'dentro', 'jade.jar'); to = $jade; sha256 = (Get-Sha $jade) }) } }
        @{ Case = 'a part file in a folder inside mods'; Edit = { param($j)
                $part = [System.IO.Path]::Combine($script:World.Mods, 'dentro', 'x.nivra-part')
                [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $part)); Write-TestText $part 'del jugador'
                $j.temporaries = @($part) } }
        @{ Case = 'a move into the game folder beside mods'; Edit = { param($j)
                $jade = Join-Path $script:World.Mods 'jade.jar'
                $j.moves = @([pscustomobject]@{ kind = 'move'; from = [System.IO.Path]::Combine($script:World.Game, 'config', 'jade.jar'); to = $jade; sha256 = (Get-Sha $jade) }) } }
        # The pack's other files keep their path below the game folder, the
        # stage and the backup.
        @{ Case = 'a move of a config to another path in the backup'; Edit = { param($j)
                $mundo = [System.IO.Path]::Combine($script:World.Game, 'saves', 'mundo.dat')
                $j.moves = @([pscustomobject]@{ kind = 'move'; from = [System.IO.Path]::Combine($j.backup, 'config', 'a.json'); to = [System.IO.Path]::Combine($script:World.Game, 'config', 'b.json'); sha256 = (Get-Sha $mundo) }) } }
        @{ Case = 'a move of a config that leads out with ..'; Edit = { param($j)
                $mundo = [System.IO.Path]::Combine($script:World.Game, 'saves', 'mundo.dat')
                $j.moves = @([pscustomobject]@{ kind = 'move'; from = [System.IO.Path]::Combine($script:World.Game, 'config', '..', 'saves', 'mundo.dat')
                        to = [System.IO.Path]::Combine($j.backup, 'config', '..', 'saves', 'mundo.dat'); sha256 = (Get-Sha $mundo) }) } }
        @{ Case = 'a move of a shader pack between the stage and the backup'; Edit = { param($j)
                $mundo = [System.IO.Path]::Combine($script:World.Game, 'saves', 'mundo.dat')
                $j.moves = @([pscustomobject]@{ kind = 'move'; from = [System.IO.Path]::Combine($j.stage, 'shaderpacks', 'a.zip'); to = [System.IO.Path]::Combine($j.backup, 'shaderpacks', 'a.zip'); sha256 = (Get-Sha $mundo) }) } }
        @{ Case = 'a part file that leads out of config'; Edit = { param($j)
                Write-TestText ([System.IO.Path]::Combine($script:World.Game, 'saves', 'mundo.nivra-part')) 'del jugador'
                $j.temporaries = @([System.IO.Path]::Combine($script:World.Game, 'config', '..', 'saves', 'mundo.nivra-part')) } }
    ) {
        $journal = New-HonestJournal
        & $Edit $journal
        Save-NIVRAJournal $journal 'installing'
        $path = Get-NIVRAJournalPath $script:World.Game
        $bytes = Get-TestFileText $path
        $before = Get-PlayerSnapshot
        $notice = Start-JournalWorld
        Get-PlayerSnapshot | Should -Be $before
        Get-DataFile 'Diario_*.json' | Should -BeNullOrEmpty
        if ($Case -like '*(control)') {
            $notice | Should -Be 'La ultima actualizacion se interrumpio; se restauro el pack anterior.'
            return
        }
        $notice | Should -Match '^Archivo no valido apartado sin borrar: Diario_[0-9A-F]{24}\.json\.invalido_\d{8}_\d{6}\. Revisa la carpeta mods antes de actualizar\.$'
        $aside = @(Get-ChildItem -LiteralPath $script:updaterData -File -Filter ((Split-Path -Leaf $path) + '.invalido_*'))
        $aside.Count | Should -Be 1
        Get-TestFileText $aside[0].FullName | Should -Be $bytes
        Get-Content -Raw (Join-Path $script:updaterData 'Instalacion-Diagnostico.log') | Should -Match 'Diario no valido, no se aplica: Diario_'
        # Set aside, it is not read again.
        Start-JournalWorld | Should -Be ''
    }

    # A journal under the name of another folder's key: what was read is what
    # ends, or it would run again at every start.
    It 'ends the very file it read, when its name is not its game folder''s' {
        $journal = New-HonestJournal
        $journal.step = 'done'
        Save-JsonObject (Get-NIVRAJournalPath ($script:World.Game + '-otro')) $journal
        Start-JournalWorld | Should -Be ''
        Get-DataFile 'Diario_*.json' | Should -BeNullOrEmpty
        (Read-JsonObject (Get-NIVRALastApplyPath $script:World.Game)).time | Should -Be $script:Time
        Start-JournalWorld | Should -Be ''
    }

    # The undo trusts its record as recovery trusts a journal.
    It 'offers no undo and writes nothing when the last-apply record names a file outside, <When>' -ForEach @(
        @{ When = 'found at the start'; Late = $false }
        @{ When = 'written after the start'; Late = $true }
    ) {
        Invoke-CrashOperation $script:JournalRoot $script:JournalRoot 'apply'
        $last = Get-NIVRALastApplyPath $script:World.Game
        $record = Read-JsonObject $last
        $victim = Join-Path $script:Outside 'victima.txt'
        $record.records = @($record.records) + @([pscustomobject]@{ path = $victim; before = 'eA=='; after = $null })
        $craft = { Save-JsonObject $last $record }
        if (-not $Late) { & $craft }
        $before = Get-PlayerSnapshot
        $notice = Start-JournalWorld
        if ($Late) { & $craft; $before = Get-PlayerSnapshot }
        else { $notice | Should -Match 'Archivo no valido apartado sin borrar: Ultima_[0-9A-F]{24}\.json\.invalido_\d{8}_\d{6}\. No se podra deshacer la ultima actualizacion\.' }
        Test-NIVRAUndoAvailable | Should -BeFalse
        $script:boxes = New-Object System.Collections.Generic.List[string]
        Mock Show-NIVRAMessageBox { $script:boxes.Add($Text) }
        Invoke-NIVRAUndoLastApply
        $script:boxes | Should -Be @('No se pudo deshacer la ultima actualizacion: No hay una actualizacion anterior para deshacer en esta carpeta.')
        Get-PlayerSnapshot | Should -Be $before
    }
}

Describe 'Two starts of one user at once' {
    BeforeAll {
        # This very PowerShell; run as a .NET tool it is dotnet with pwsh.dll.
        $script:Pwsh = (Get-Process -Id $PID).Path
        $script:PwshPrefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($script:Pwsh) -eq 'dotnet') { $script:PwshPrefix = @(Join-Path $PSHOME 'pwsh.dll') }

        # Another start of the product on the world's data folder, to its end;
        # returns what it said.
        function Invoke-SecondStart {
            param([switch]$Die)
            $result = Join-Path $script:JournalRoot ('segundo-' + [guid]::NewGuid().ToString('N') + '.txt')
            $info = New-Object System.Diagnostics.ProcessStartInfo $script:Pwsh
            foreach ($argument in $script:PwshPrefix + @('-NoProfile', '-NonInteractive', '-File', (Join-Path $PSScriptRoot 'SegundoInicio.ps1'),
                    '-Main', (Get-NIVRATestMainScript), '-Root', $script:JournalRoot, '-Result', $result) + @('-Die') * [int][bool]$Die) { $info.ArgumentList.Add($argument) }
            $info.UseShellExecute = $false
            $info.RedirectStandardOutput = $true
            $info.RedirectStandardError = $true
            $process = [System.Diagnostics.Process]::Start($info)
            $output = $process.StandardOutput.ReadToEndAsync()
            $errors = $process.StandardError.ReadToEndAsync()
            if (-not $process.WaitForExit(120000)) { $process.Kill(); throw 'El segundo inicio no termino.' }
            if (-not [System.IO.File]::Exists($result)) { throw ('El segundo inicio no dio resultado: ' + $output.Result + $errors.Result) }
            return [System.IO.File]::ReadAllText($result)
        }
    }

    # The player starts the product again while the first one shows that the
    # update is complete: that start must neither end the first one's journal
    # nor clean up under it, and the apply that was reported stays.
    It 'leaves the data folder alone during the success box of an apply, and the apply stands' {
        [void](New-JournalWorld)
        $script:boxes = New-Object System.Collections.Generic.List[string]
        $script:second = $null
        Mock Show-NIVRAMessageBox {
            $script:boxes.Add($Text)
            if ($Text -like 'Actualizacion completa.*') {
                $data = Get-TestTreeText $script:updaterData
                $script:second = [pscustomobject]@{ Said = (Invoke-SecondStart); Before = $data; After = (Get-TestTreeText $script:updaterData) }
            }
        }
        Invoke-CrashOperation $script:JournalRoot $script:JournalRoot 'apply'
        # One box, the success one: no failure and no rollback after it.
        $script:boxes.Count | Should -Be 1
        $script:boxes[0] | Should -BeLike 'Actualizacion completa.*'
        $script:ui.Status | Should -BeLike 'OK - Pack 3 instalado. Backup: *'
        @(Get-ChildItem -LiteralPath $script:World.Mods -Filter '*.jar' | ForEach-Object { $_.Name } | Sort-Object) | Should -Be @('jade.jar', 'lithium.jar', 'mio.jar', 'sodium-2.jar')
        $published = @{}
        foreach ($mod in $script:manifest.mods) { $published[[string]$mod.filename] = [string]$mod.sha256 }
        foreach ($name in $published.Keys) { Get-Sha (Join-Path $script:World.Mods $name) | Should -Be $published[$name] -Because $name }
        Get-DataFile 'Diario_*.json' | Should -BeNullOrEmpty
        $last = Get-NIVRALastApply $script:World.Game
        $last.step | Should -Be 'done'
        foreach ($move in @($last.moves | Where-Object { [System.IO.Path]::GetDirectoryName([string]$_.to) -eq $script:World.Mods })) {
            Get-Sha ([string]$move.to) | Should -Be ([string]$move.sha256)
        }
        $script:second.After | Should -Be $script:second.Before
        $script:second.Said | Should -Be 'NIVRA Minecraft ya esta abierto.'
        # Once the first has ended, the next start is the one that runs.
        Clear-TestSession
        Invoke-SecondStart | Should -Be 'iniciado'
    }

    # A start killed with the lock in hand must not keep every later start out.
    It 'takes the lock of a start that was killed' {
        [void](New-JournalWorld)
        Clear-TestSession
        Invoke-SecondStart -Die | Should -Be 'iniciado'
        Invoke-SecondStart | Should -Be 'iniciado'
        Enter-NIVRAUpdaterLock | Should -BeTrue
    }

    It 'brings the running window forward, or else says it is open, and reads nothing, when <Case>' -ForEach @(
        @{ Case = 'the window comes to the front'; Front = $true; Boxes = 0 }
        @{ Case = 'no window can come to the front'; Front = $false; Boxes = 1 }
    ) {
        Mock Enter-NIVRAUpdaterLock { $false }
        Mock Set-NIVRARunningWindowForeground { $Front }
        Mock Show-NIVRAAlreadyOpen { }
        Mock Initialize-NIVRAUpdaterData { }
        Mock Invoke-NIVRAJournalRecovery { }
        Mock Clear-NIVRALeftovers { }
        Start-NIVRAUpdater
        Should -Invoke Show-NIVRAAlreadyOpen -Times $Boxes -Exactly
        Should -Invoke Initialize-NIVRAUpdaterData -Times 0 -Exactly
        Should -Invoke Invoke-NIVRAJournalRecovery -Times 0 -Exactly
        Should -Invoke Clear-NIVRALeftovers -Times 0 -Exactly
    }
}

Describe 'A failure inside the apply' {
    It 'rolls back and removes its journal, or leaves it for the next start when the rollback is incomplete' {
        $before = New-JournalWorld
        Enter-CrashWorld $script:JournalRoot $script:JournalRoot
        [void](Initialize-NIVRAStartupData)
        Invoke-NIVRACheckPack
        Mock Move-NIVRAFile {
            if ($Destination -like '*mods*lithium.jar') { throw 'disco lleno' }
            if ($Destination -like '*mods*freecam.jar') { throw 'acceso denegado' }
            [System.IO.File]::Move($Source, $Destination)
        }
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -Be 'ERROR: rollback incompleto. Revisar diagnostico y backup.'
        $journal = Read-NIVRARecordFile (Get-NIVRAJournalPath $script:World.Game)
        $journal.step | Should -Be 'reverting'
        Test-Path -LiteralPath (Get-NIVRALastApplyPath $script:World.Game) | Should -BeFalse

        Mock Move-NIVRAFile { [System.IO.File]::Move($Source, $Destination) }
        Start-JournalWorld | Should -Be 'La ultima actualizacion se interrumpio; se restauro el pack anterior.'
        $now = Get-CrashSnapshot
        $now.Mods | Should -Be $before.Mods
        $now.State | Should -Be $before.State
        $now.Settings | Should -Be $before.Settings
        Get-CrashLeftovers | Should -BeNullOrEmpty

        Mock Move-NIVRAFile { if ($Destination -like '*mods*lithium.jar') { throw 'disco lleno' }; [System.IO.File]::Move($Source, $Destination) }
        Invoke-NIVRACheckPack
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -Be 'ERROR, se intento revertir: disco lleno'
        Get-DataFile 'Diario_*' | Should -BeNullOrEmpty
        (Get-CrashSnapshot).Mods | Should -Be $before.Mods
        Get-CrashLeftovers | Should -BeNullOrEmpty
    }
}

Describe 'Undo of the last apply' {
    BeforeEach {
        $script:questions = New-Object System.Collections.Generic.List[string]
        $script:answer = $true
        Mock Confirm-NIVRAQuestion { $script:questions.Add($Title + '|' + $Text); $script:answer }
    }

    It 'is offered only after an apply of this folder whose backup is still there' {
        [void](New-JournalWorld)
        Test-NIVRAUndoAvailable | Should -BeFalse
        Invoke-CrashOperation $script:JournalRoot $script:JournalRoot 'apply'
        Test-NIVRAUndoAvailable | Should -BeTrue
        $script:ui.GameDir = Join-Path $TestDrive 'otro'
        Test-NIVRAUndoAvailable | Should -BeFalse
        $script:ui.GameDir = $script:World.Game
        [System.IO.Directory]::Delete((Read-NIVRARecordFile (Get-NIVRALastApplyPath $script:World.Game)).backup, $true)
        Test-NIVRAUndoAvailable | Should -BeFalse
    }

    It 'asks with the list of changes, then restores mods, state and settings byte for byte' {
        $before = New-JournalWorld -Applied
        $script:questions.Clear()
        $backup = [string](Read-NIVRARecordFile (Get-NIVRALastApplyPath $script:World.Game)).backup
        Invoke-NIVRAUndoLastApply
        $nl = [Environment]::NewLine
        $script:questions | Should -HaveCount 1
        $script:questions[0] | Should -BeLike ('NIVRA - Deshacer ultima actualizacion|Deshacer la ultima actualizacion de esta carpeta de juego.' + $nl + '*')
        $lines = ($script:questions[0] -split [regex]::Escape($nl))
        @($lines | Where-Object { $_ -match '^(QUITAR|RESTAURAR): ' } | Sort-Object) | Should -Be @(
            'QUITAR: jade.jar', 'QUITAR: lithium.jar', 'QUITAR: sodium-2.jar', 'RESTAURAR: freecam.jar', 'RESTAURAR: jade.jar', 'RESTAURAR: sodium-1.jar')
        $now = Get-CrashSnapshot
        $now.Mods | Should -Be $before.Mods
        $now.State | Should -Be $before.State
        $now.Settings | Should -Be $before.Settings
        $script:ui.Status | Should -Be 'Se deshizo la ultima actualizacion.'
        $script:state['freecam'].filename | Should -Be 'freecam.jar'
        $script:choices['freecam'] | Should -BeTrue
        # The apply's backup keeps its files; what the undo took out has its own.
        @(Get-ChildItem -LiteralPath $backup).Count | Should -Be 3
        $own = @(Get-ChildItem -LiteralPath (Split-Path -Parent $backup) -Directory -Filter '*_deshacer')
        $own | Should -HaveCount 1
        @(Get-ChildItem -LiteralPath $own[0].FullName | ForEach-Object { $_.Name } | Sort-Object) | Should -Be @('jade.jar', 'lithium.jar', 'sodium-2.jar')
        Test-NIVRAUndoAvailable | Should -BeFalse
        Get-CrashLeftovers | Should -BeNullOrEmpty
        # The next check shows the pack's mods as pending again.
        Invoke-NIVRACheckPack
        @(Get-NIVRACatalogueRows | Where-Object { $_.Status -ne 'Al día' }).Count | Should -Be 3
    }

    It 'leaves a file the player changed since the apply, and lists it' {
        $before = New-JournalWorld -Applied
        $script:questions.Clear()
        $changed = Add-TestGameJar 'lithium.jar' 'lithium' 'editado'
        Invoke-NIVRAUndoLastApply
        $script:questions[0] | Should -Match 'Se dejan como estan:\r?\nlithium\.jar \(cambiado desde la actualizacion\)'
        $script:questions[0] | Should -Not -Match 'QUITAR: lithium\.jar'
        Get-Sha (Join-Path $script:World.Mods 'lithium.jar') | Should -Be $changed
        $script:ui.Status | Should -Be 'Se deshizo la ultima actualizacion. Sin tocar: lithium.jar (cambiado desde la actualizacion)'
        @((Get-CrashSnapshot).Mods -split "`n" | Sort-Object) | Should -Be @(@($before.Mods -split "`n") + @('/lithium.jar=' + $changed) | Sort-Object)
    }

    It 'keeps the state truthful when a file the apply replaced was changed since: the old one stays in the backup' {
        [void](New-JournalWorld -Applied)
        $script:questions.Clear()
        $changed = Add-TestGameJar 'jade.jar' 'jade' 'editado'
        Invoke-NIVRAUndoLastApply
        $script:questions[0] | Should -Match 'Se dejan como estan:\r?\njade\.jar \(cambiado desde la actualizacion\)\r?\njade\.jar \(ocupado por otro archivo\)'
        Get-Sha (Join-Path $script:World.Mods 'jade.jar') | Should -Be $changed
        $state = Read-JsonObject (Get-PerProfileStatePath $script:World.Game)
        @($state.PSObject.Properties.Name | Sort-Object) | Should -Be @('freecam', 'sodium')
        foreach ($property in $state.PSObject.Properties) { Get-Sha (Join-Path $script:World.Mods $property.Value.filename) | Should -Be $property.Value.sha256 }
    }

    It 'changes nothing when the player says No' {
        [void](New-JournalWorld -Applied)
        $after = Get-CrashSnapshot
        $script:answer = $false
        Invoke-NIVRAUndoLastApply
        (Get-CrashSnapshot | ConvertTo-Json) | Should -Be ($after | ConvertTo-Json)
        Test-NIVRAUndoAvailable | Should -BeTrue
        Get-DataFile 'Diario_*' | Should -BeNullOrEmpty
    }

    It 'puts everything back when a file cannot come back' {
        [void](New-JournalWorld -Applied)
        $after = Get-CrashSnapshot
        Mock Copy-NIVRAFileDurably { throw 'disco lleno' }
        Mock Show-NIVRAMessageBox { }
        Invoke-NIVRAUndoLastApply
        $script:ui.Status | Should -Be 'ERROR: no se pudo deshacer: disco lleno'
        $now = Get-CrashSnapshot
        $now.Mods | Should -Be $after.Mods
        $now.State | Should -Be $after.State
        $now.Settings | Should -Be $after.Settings
        Get-DataFile 'Diario_*' | Should -BeNullOrEmpty
        Test-NIVRAUndoAvailable | Should -BeTrue
    }
}
