# The record of what a start read from the JARs of a game folder's mods:
# which files a start opens again, what a damaged record costs, and that the
# apply never takes the record's word for a file it moves. Every read of a
# file's content goes through the list in NIVRAContentReads.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')

    # The names of the files read since the list was set, each once; Kind
    # keeps one kind of read (sha256, modId, fabric, sha1).
    function Get-TestReads {
        param([string]$Kind = '')
        $names = foreach ($read in $script:NIVRAContentReads) {
            $cut = $read.IndexOf('|')
            if ($Kind -and $read.Substring(0, $cut) -ne $Kind) { continue }
            [System.IO.Path]::GetFileName($read.Substring($cut + 1))
        }
        return [string[]]@($names | Sort-Object -Unique)
    }

    # One start of the product as a new process makes it: nothing in memory,
    # the silent check, and the catalogue filled. Returns the files it read.
    function Invoke-TestStart {
        Clear-TestSession
        $script:loadedStateDir = ''
        $script:NIVRAContentReads = New-Object System.Collections.Generic.List[string]
        Invoke-NIVRAStartupCheck
        $script:ui.Status | Should -Match '^Pack .* actualizado\.'
        $read = Get-TestReads
        $script:NIVRAContentReads = $null
        return $read
    }

    function Get-TestStatus {
        param([string]$Id)
        return (@(Get-NIVRACatalogueRows) | Where-Object { $_.Entry.id -eq $Id }).Status
    }

    function Get-TestRecordPath { return (Get-NIVRAHuellasPath $script:World.Game) }

    # Rewrites a JAR with other content of the same size and puts its write
    # time back, as a player's tool may.
    function Set-TestSameSizeContent {
        param([string]$Path, [string]$Id, [string]$Content)
        $info = [System.IO.FileInfo]::new($Path)
        $time = $info.LastWriteTimeUtc
        $size = $info.Length
        [void](New-TestJar $Path $Id $Content)
        ([System.IO.FileInfo]::new($Path)).Length | Should -Be $size
        [System.IO.File]::SetLastWriteTimeUtc($Path, $time)
    }

    function Set-TestOld {
        param([string[]]$Names)
        foreach ($name in $Names) { [System.IO.File]::SetLastWriteTimeUtc((Join-Path $script:World.Mods $name), [datetime]::UtcNow.AddHours(-1)) }
    }
}

Describe 'What a start reads again' {
    BeforeEach {
        Reset-TestWorld
        Mock Set-NIVRAStartupStep { }
        Mock Close-NIVRAStartupSplash { }
        Mock Show-NIVRAMessageBox { }
        $script:manifest = Publish-TestPack @(@{ Id = 'jade'; Name = 'Jade'; File = 'jade.jar'; Content = 'jade-1' }
            @{ Id = 'sodium'; Name = 'Sodium'; File = 'sodium.jar'; Content = 'sodium-1' })
        Copy-Item (Join-Path $script:World.Repo 'versions/2/mods/jade.jar') $script:World.Mods
        Copy-Item (Join-Path $script:World.Repo 'versions/2/mods/sodium.jar') $script:World.Mods
        # A player's own JAR: the readiness reviews it against every JAR of
        # mods, so a start reads the metadata of all of them.
        [void](Add-TestGameJar 'propio.jar' 'propio' 'propio-1')
        Set-TestOld @('jade.jar', 'propio.jar', 'sodium.jar')
        $script:all = @('jade.jar', 'propio.jar', 'sodium.jar')
    }

    It 'opens every JAR with no record, and none the start after' {
        Invoke-TestStart | Should -Be $script:all
        Get-TestStatus 'jade' | Should -Be 'Al día'
        $record = Read-NIVRARecordFile (Get-TestRecordPath)
        $record.gameDir | Should -BeExactly (Get-NIVRANormalizedFolder $script:World.Game)
        @($record.files.path) | Should -Be @('mods/jade.jar', 'mods/propio.jar', 'mods/sodium.jar')
        @($record.files)[0].sha256 | Should -Be $script:manifest.mods[0].sha256
        @($record.files)[0].modId | Should -Be 'jade'
        @($record.files)[0].size | Should -Be ([System.IO.FileInfo]::new((Join-Path $script:World.Mods 'jade.jar'))).Length
        Invoke-TestStart | Should -BeNullOrEmpty
        Get-TestStatus 'jade' | Should -Be 'Al día'
        Get-TestStatus 'sodium' | Should -Be 'Al día'
    }

    # The record's moment is fixed; the file's time is set against it and
    # its content changes afterwards with the time restored, so only the
    # racy rule tells whether the change is seen.
    It 'a file <Seconds> s older than the record, rewritten with its size and time kept, is <Outcome>' -ForEach @(
        @{ Seconds = 0; Outcome = 'hashed again'; Read = @('jade.jar'); Status = 'Otra versión' }
        @{ Seconds = 1.9; Outcome = 'hashed again'; Read = @('jade.jar'); Status = 'Otra versión' }
        @{ Seconds = 2; Outcome = 'trusted'; Read = @(); Status = 'Al día' }
        @{ Seconds = 30; Outcome = 'trusted'; Read = @(); Status = 'Al día' }
    ) {
        $moment = [datetime]::UtcNow.AddMinutes(-10)
        Mock Get-NIVRAHuellasMoment { $moment.Ticks }
        $jade = Join-Path $script:World.Mods 'jade.jar'
        [System.IO.File]::SetLastWriteTimeUtc($jade, $moment.AddTicks(- [long]($Seconds * [TimeSpan]::TicksPerSecond)))
        Invoke-TestStart | Should -Be $script:all
        Set-TestSameSizeContent $jade 'jade' 'jade-2'
        Invoke-TestStart | Should -Be $Read
        Get-TestStatus 'jade' | Should -Be $Status
        Get-TestStatus 'sodium' | Should -Be 'Al día'
    }

    It 'hashes again a file whose <Case> changed' -ForEach @(
        @{ Case = 'size'; Change = { param($Path) [System.IO.File]::AppendAllText($Path, 'x'); [System.IO.File]::SetLastWriteTimeUtc($Path, [datetime]::UtcNow.AddHours(-1)) }; Status = 'Otra versión' }
        @{ Case = 'write time, content kept'; Change = { param($Path) [System.IO.File]::SetLastWriteTimeUtc($Path, [datetime]::UtcNow.AddHours(-2)) }; Status = 'Al día' }
        @{ Case = 'content and write time, size kept'; Change = { param($Path) Set-TestSameSizeContent $Path 'jade' 'jade-2'; [System.IO.File]::SetLastWriteTimeUtc($Path, [datetime]::UtcNow.AddHours(-2)) }; Status = 'Otra versión' }
    ) {
        [void](Invoke-TestStart)
        & $Change (Join-Path $script:World.Mods 'jade.jar')
        Invoke-TestStart | Should -Be @('jade.jar')
        Get-TestStatus 'jade' | Should -Be $Status
        Invoke-TestStart | Should -BeNullOrEmpty
    }

    It 'rebuilds <Case> with no notice' -ForEach @(
        @{ Case = 'an empty record'; Text = '' }
        @{ Case = 'a record of zeros'; Text = ([string][char]0 * 64) }
        @{ Case = 'a record cut short'; Text = '{"format": 1, "gameDir": "x", "files": [{"path": "mods/jade.jar", "si' }
        @{ Case = 'an array'; Text = '[1, 2]' }
        @{ Case = 'a record of another format'; Text = '{"format": 2, "gameDir": "GAME", "written": 0, "files": []}' }
        @{ Case = 'entries of the wrong types'; Text = '{"format": 1, "gameDir": "GAME", "written": "nunca", "files": [{"path": 3, "size": "x"}, 7, null]}' }
    ) {
        [void](Invoke-TestStart)
        $path = Get-TestRecordPath
        Write-TestText $path ($Text.Replace('GAME', (Get-NIVRANormalizedFolder $script:World.Game).Replace('\', '\\')))
        Invoke-TestStart | Should -Be $script:all
        $script:ui.Status | Should -BeExactly 'Pack 2 actualizado. Los mods necesarios permanecen seleccionados.'
        Should -Invoke Show-NIVRAMessageBox -Times 0 -Exactly
        @((Read-NIVRARecordFile $path).files.path) | Should -Be @('mods/jade.jar', 'mods/propio.jar', 'mods/sodium.jar')
        @(Get-ChildItem -LiteralPath $script:updaterData -File -Filter 'Huellas_*').Name | Should -Be @([System.IO.Path]::GetFileName($path))
        Invoke-TestStart | Should -BeNullOrEmpty
    }

    It 'ignores the record of another game folder copied under this one''s name' {
        $other = Join-Path $script:World.Root 'otro'
        [void][System.IO.Directory]::CreateDirectory((Join-Path $other 'mods'))
        Copy-Item (Join-Path $script:World.Mods '*.jar') (Join-Path $other 'mods')
        Set-TestSameSizeContent (Join-Path (Join-Path $other 'mods') 'jade.jar') 'jade' 'jade-2'
        $script:ui.GameDir = $other
        [void](Invoke-TestStart)
        Copy-Item (Get-NIVRAHuellasPath $other) (Get-TestRecordPath)
        $script:ui.GameDir = $script:World.Game
        Invoke-TestStart | Should -Be $script:all
        Get-TestStatus 'jade' | Should -Be 'Al día'
        (Read-NIVRARecordFile (Get-TestRecordPath)).gameDir | Should -BeExactly (Get-NIVRANormalizedFolder $script:World.Game)
    }

    It '"Comprobar archivos" reads every JAR again and shows what is really there' {
        [void](Invoke-TestStart)
        Set-TestSameSizeContent (Join-Path $script:World.Mods 'jade.jar') 'jade' 'jade-2'
        Invoke-TestStart | Should -BeNullOrEmpty
        Get-TestStatus 'jade' | Should -Be 'Al día'
        $script:NIVRAContentReads = New-Object System.Collections.Generic.List[string]
        Invoke-NIVRARecheckFiles
        foreach ($kind in @('sha256', 'modId', 'fabric')) { Get-TestReads $kind | Should -Be $script:all -Because $kind }
        $script:NIVRAContentReads = $null
        Get-TestStatus 'jade' | Should -Be 'Otra versión'
        $script:ui.Status | Should -BeExactly 'Se comprobaron de nuevo 3 archivos de la carpeta mods.'
        Invoke-TestStart | Should -BeNullOrEmpty
        Get-TestStatus 'jade' | Should -Be 'Otra versión'
    }

    It 'keeps what the personal review read of a player''s JAR, and "Mis mods" opens none of them' {
        Invoke-TestStart | Should -Be $script:all
        $first = $script:ui.Readiness.Details
        $first | Should -Match '1 mod personal con información parcial'
        $item = (Read-NIVRARecordFile (Get-TestRecordPath)).files | Where-Object { $_.path -eq 'mods/propio.jar' }
        $item.fabric.json.id | Should -Be 'propio'
        @($item.fabric.mods | ForEach-Object { $_.Id + ' ' + $_.Via + ' ' + $_.Depth }) | Should -Be @('propio root 0')
        $item.sha1 | Should -Match '^[0-9a-f]{40}$'
        Invoke-TestStart | Should -BeNullOrEmpty
        $script:ui.Readiness.Details | Should -BeExactly $first
        $script:NIVRAContentReads = New-Object System.Collections.Generic.List[string]
        $items = @(Get-NIVRAPersonalItems 'mod' $script:World.Game 0 '' $script:manifest)
        $script:NIVRAContentReads | Should -BeNullOrEmpty
        $script:NIVRAContentReads = $null
        @($items.Name) | Should -Be @('propio')
    }
}

Describe 'The record and the apply' {
    BeforeEach {
        Reset-TestWorld
        $script:boxes = New-Object System.Collections.Generic.List[string]
        Mock Set-NIVRAStartupStep { }
        Mock Close-NIVRAStartupSplash { }
        Mock Get-NIVRAJavaProcesses { @() }
        Mock Confirm-NIVRAQuestion { $true }
        Mock Show-NIVRAMessageBox { $script:boxes.Add($Title + '|' + $Text) }
    }

    It 'enters what it installed: the next start reads at most the files written within 2 s of the record, the start after none' {
        $script:manifest = Publish-TestPack @(@{ Id = 'jade'; File = 'jade.jar'; Policy = 'required' }
            @{ Id = 'lithium'; File = 'lithium.jar'; Policy = 'required' }
            @{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' })
        Copy-Item (Join-Path $script:World.Repo 'versions/2/mods/jade.jar') $script:World.Mods
        [void](Add-TestGameJar 'propio.jar' 'propio' 'propio-1')
        Set-TestOld @('jade.jar', 'propio.jar')
        [void](Invoke-TestStart)
        $installed = @('lithium.jar', 'sodium.jar')
        $script:NIVRAContentReads = New-Object System.Collections.Generic.List[string]
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -BeLike 'OK - Pack 2 instalado.*'
        # The apply hashes the managed file it keeps, never what it moved in;
        # their metadata is read once, for the catalogue and the review.
        Get-TestReads 'sha256' | Should -Be @('jade.jar')
        foreach ($kind in @('modId', 'fabric')) { Get-TestReads $kind | Should -Be $installed -Because $kind }
        $script:NIVRAContentReads = $null
        $record = Read-NIVRARecordFile (Get-TestRecordPath)
        foreach ($name in $installed) {
            $item = $record.files | Where-Object { $_.path -eq ('mods/' + $name) }
            $item.sha256 | Should -Be ($script:manifest.mods | Where-Object { $_.filename -eq $name }).sha256
        }

        $limit = [long]$record.written - 2 * [TimeSpan]::TicksPerSecond
        $racy = @(foreach ($item in $record.files) { if ([long]$item.time -gt $limit) { $item.path.Substring(5) } })
        $read = Invoke-TestStart
        foreach ($name in $read) { $racy | Should -Contain $name }
        @($read) | Should -Not -Contain 'jade.jar'
        @($read) | Should -Not -Contain 'propio.jar'
        foreach ($id in @('jade', 'lithium', 'sodium')) { Get-TestStatus $id | Should -Be 'Al día' }

        # The start after it, at a later moment, as a player's next game is.
        Mock Get-NIVRAHuellasMoment { [datetime]::UtcNow.AddMinutes(1).Ticks }
        [void](Invoke-TestStart)
        Mock Get-NIVRAHuellasMoment { [datetime]::UtcNow.AddMinutes(2).Ticks }
        Invoke-TestStart | Should -BeNullOrEmpty
        foreach ($id in @('jade', 'lithium', 'sodium')) { Get-TestStatus $id | Should -Be 'Al día' }
    }

    # The managed file is edited after the start that recorded it, its time
    # put back: the catalogue may still say "Al día", the apply does not
    # believe it.
    It 'refuses a managed JAR edited with its time restored, <Case>' -ForEach @(
        @{ Case = 'retired by the preview'; Edit = 'before'; Tick = @(); Message = 'No se retirara un JAR administrado modificado fuera de NIVRA: freecam.jar' }
        @{ Case = 'retired once the downloads are in'; Edit = 'during'; Tick = @(); Message = 'Archivo administrado cambiado manualmente, no se borrara: freecam.jar' }
        @{ Case = 'overwritten by its update'; Edit = 'before'; Tick = @('freecam'); Update = $true
            Message = 'El JAR freecam.jar ya existe pero no esta gestionado por NIVRA o fue cambiado manualmente. No se sobrescribira.' }
    ) {
        $content = 'freecam-1'
        if ($Update) { $content = 'freecam-2' }
        $script:manifest = Publish-TestPack @(@{ Id = 'freecam'; File = 'freecam.jar'; Content = $content }, @{ Id = 'jade'; File = 'jade.jar' })
        $managed = Add-TestGameJar 'freecam.jar' 'freecam' 'freecam-1'
        Set-TestOld @('freecam.jar')
        Set-TestState @{ freecam = @('freecam.jar', $managed) }
        $path = Join-Path $script:World.Mods 'freecam.jar'
        [void](Invoke-TestStart)
        if ($Edit -eq 'before') {
            Set-TestSameSizeContent $path 'freecam' 'freecam-9'
            Invoke-TestStart | Should -BeNullOrEmpty
            if (-not $Update) { Get-TestStatus 'freecam' | Should -Be 'Al día' }
        }
        else {
            Mock Invoke-NIVRAFetchFiles { Set-TestSameSizeContent $path 'freecam' 'freecam-9'; foreach ($f in $Files) { Copy-Item (Join-Path $script:World.Repo $f.RelativePath) $f.Target } }
        }
        $edited = New-TestJar (Join-Path $script:World.Root 'editado.jar') 'freecam' 'freecam-9'
        foreach ($row in Get-NIVRACatalogueRows) { $row.Use = ($Tick -contains $row.Entry.id) -or $row.Entry.id -eq 'jade' }
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -BeExactly ('ERROR, se intento revertir: ' + $Message)
        Get-Sha $path | Should -Be $edited
        [System.IO.File]::Exists((Join-Path $script:World.Mods 'jade.jar')) | Should -BeFalse
        @(Get-ChildItem -LiteralPath (Join-Path $script:updaterData 'Backups') -Recurse -File -ErrorAction SilentlyContinue) | Should -BeNullOrEmpty
    }
}
