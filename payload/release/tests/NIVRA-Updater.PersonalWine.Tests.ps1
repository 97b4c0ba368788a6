# "Mis mods" as a player meets it: the assembled updater under Wine, the
# personal content manager opened from the main window's button and read
# through its real windows. Screenshots stay in build/artefacts/personal.
BeforeDiscovery {
    . (Join-Path (Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))) (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))
    $script:SkipReason = Get-WineTierSkipReason
}

BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    . (Join-Path $script:RepoRoot (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))
    . (Join-Path $PSScriptRoot 'Release.ps1')
    Add-Type -AssemblyName System.IO.Compression
    $script:Artefacts = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'artefacts' 'personal'))
    $script:MainTitle = '^NIVRA Minecraft  \|  v\d+\.\d+\.\d+$'

    # A personal mod that declares another Minecraft: blocked, so the
    # manager has nothing to ask Modrinth about it.
    function New-BlockedJar {
        param([string]$Path, [string]$Id)
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
        $stream = [System.IO.File]::Create($Path)
        try {
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
            $writer = New-Object System.IO.StreamWriter($archive.CreateEntry('fabric.mod.json').Open())
            $writer.Write('{"schemaVersion": 1, "id": "' + $Id + '", "version": "1.0.0", "name": "Mod ' + $Id + '", "depends": {"minecraft": "1.20.1"}}')
            $writer.Dispose()
            $archive.Dispose()
        }
        finally { $stream.Dispose() }
    }

    # A JAR of real metadata, with JARs nested in it as its "jars" names them.
    function New-RealJar {
        param([string]$Path, [string]$Metadata, [System.Collections.IDictionary]$Nested = @{})
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
        $stream = [System.IO.File]::Create($Path)
        try {
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
            $entries = [ordered]@{ 'fabric.mod.json' = (New-Object System.Text.UTF8Encoding $false).GetBytes($Metadata) }
            foreach ($name in $Nested.Keys) { $entries[$name] = $Nested[$name] }
            foreach ($name in $entries.Keys) {
                $out = $archive.CreateEntry($name).Open()
                $out.Write($entries[$name], 0, $entries[$name].Length)
                $out.Dispose()
            }
            $archive.Dispose()
        }
        finally { $stream.Dispose() }
    }

    if (-not (Get-WineTierSkipReason)) {
        [void][System.IO.Directory]::CreateDirectory($script:Artefacts)
        $script:Session = New-WineSession -ArtefactsPath $script:Artefacts
        [void](Get-NIVRATestRelease (Join-Path $script:Session.DriveC 'nivra'))
        $data = [System.IO.Path]::Combine($script:Session.UserProfile, 'AppData', 'Local', 'MinecraftNivra', 'Updater')
        $game = Join-Path $script:Session.DriveC 'juego'
        foreach ($folder in @($data, $game)) { if (Test-Path -LiteralPath $folder) { Remove-Item -LiteralPath $folder -Recurse -Force } }
        [void][System.IO.Directory]::CreateDirectory($data)
        New-BlockedJar (Join-Path (Join-Path $game 'mods') 'viejo-uno.jar') 'viejouno'
        New-BlockedJar (Join-Path (Join-Path $game 'mods') 'viejo-dos.jar') 'viejodos'
        # To add through the dialog: Fabric API, which provides "fabric" and
        # nests two of its real modules, then two real mods that need it.
        $candidates = Join-Path $script:Session.DriveC 'candidatos'
        if (Test-Path -LiteralPath $candidates) { Remove-Item -LiteralPath $candidates -Recurse -Force }
        $modules = [ordered]@{}
        foreach ($name in @('23-FabricMC__fabric__fabric-api-base', '25-FabricMC__fabric__fabric-screen-api-v1_src_client_resources')) {
            $module = Join-Path $candidates ($name + '.jar')
            New-RealJar $module (Get-NIVRATestRealText ('mods/' + $name + '.fabric.mod.json'))
            $modules['META-INF/jars/' + $name + '.jar'] = [System.IO.File]::ReadAllBytes($module)
            Remove-Item -LiteralPath $module
        }
        New-RealJar (Join-Path $candidates 'fabric-api.jar') ('{"schemaVersion": 1, "id": "fabric-api", "version": "0.140.0+26.3", "name": "Fabric API", "provides": ["fabric"],' +
            ' "depends": {"fabricloader": ">=0.16.7", "minecraft": "~26.3"}, "jars": [' + ((@($modules.Keys) | ForEach-Object { '{"file": "' + $_ + '"}' }) -join ', ') + ']}') $modules
        New-RealJar (Join-Path $candidates 'fantasy.jar') (Get-NIVRATestRealText 'mods/41-NucleoidMC__fantasy.fabric.mod.json')
        New-RealJar (Join-Path $candidates 'encantamientos.jar') (Get-NIVRATestRealText 'mods/03-03-JS__Extra-Enchantments-and-Curses.fabric.mod.json')
        # A folder pack has no hash either: nothing to ask about.
        $pack = [System.IO.Path]::Combine($game, 'resourcepacks', 'texturas')
        [void][System.IO.Directory]::CreateDirectory($pack)
        [System.IO.File]::WriteAllText((Join-Path $pack 'pack.mcmeta'), '{"pack": {"description": "Texturas", "min_format": 97, "max_format": 98}}')

        # Modrinth is our loopback server, its authority trusted in the
        # prefix, answering as the API does: a map from each file's SHA-1 to
        # its version, and the update of each for the loader and game asked.
        # Fabric API is up to date, fantasy has a newer stable version and
        # the last mod is not published.
        $testing = Join-Path $script:RepoRoot (Join-Path 'tools' 'testing')
        . (Join-Path $testing 'TestServer.ps1')
        $ca = Join-Path $TestDrive 'ca'
        $script:Trusted = Add-WineTestAuthority -Session $script:Session -Folder $ca
        $sha1 = @{}
        foreach ($name in @('fabric-api', 'fantasy', 'encantamientos')) { $sha1[$name] = (Get-FileHash -Algorithm SHA1 -LiteralPath (Join-Path $candidates ($name + '.jar'))).Hash.ToLowerInvariant() }
        $script:LookupHashes = @($sha1.Values)
        $file = @{ hashes = @{ sha512 = ('ab' * 64) }; url = 'https://cdn.modrinth.com/data/x/versions/y/x.jar'; primary = $true }
        $known = @{ $sha1['fabric-api'] = @{ id = 'FAPI0140'; version_number = '0.140.0+26.3'; version_type = 'release' }
            $sha1['fantasy'] = @{ id = 'FANT0082'; version_number = '0.8.2'; version_type = 'release' } }
        $updates = @{ $sha1['fabric-api'] = @{ id = 'FAPI0140'; version_number = '0.140.0+26.3'; version_type = 'release'; files = @($file) }
            $sha1['fantasy'] = @{ id = 'FANT0090'; version_number = '0.9.0'; version_type = 'release'; files = @($file) } }
        $answers = Join-Path $script:Artefacts 'modrinth-respuestas.json'
        [System.IO.File]::WriteAllText($answers, (ConvertTo-Json -InputObject @{ 'POST /v2/version_files' = @{ json = $known }; 'POST /v2/version_files/update' = @{ json = $updates } } -Depth 10 -Compress))
        $script:ModrinthLog = Join-Path $script:Artefacts 'modrinth.jsonl'
        if (Test-Path -LiteralPath $script:ModrinthLog) { Remove-Item -LiteralPath $script:ModrinthLog }
        $script:Modrinth = Start-NIVRATestHttpsServer -Root $candidates -Ca $ca -Log $script:ModrinthLog -Answers $answers

        # A repository that is not there: the window opens all the same.
        # Wine checks a certificate's names but not its addresses.
        $settings = ConvertTo-Json -InputObject ([ordered]@{ gameDir = 'C:\juego'; repository = 'C:\sin-repo'; choices = @{}; launcherPath = ''
                modrinthApi = 'https://localhost:' + $script:Modrinth.Port; contacto = 'pruebas@nivra-minecraft.example' })
        [System.IO.File]::WriteAllText((Join-Path $data 'Configuracion.json'), $settings, (New-Object System.Text.UTF8Encoding $false))
    }

    function Get-Text { param($Window, [string]$Class, [string]$Text) return @(Find-WineControl -Window $Window -Class $Class -Text $Text -VisibleOnly) }

    function Get-ModrinthRequests {
        if (-not (Test-Path -LiteralPath $script:ModrinthLog)) { return @() }
        return @(Get-Content -LiteralPath $script:ModrinthLog | ForEach-Object { $_ | ConvertFrom-Json })
    }

    # The details box of the dialog as the player reads it, one selected
    # row after another: the grid paints its cells itself, the box is a
    # window of its own. File name to the box's "Modrinth:" line.
    function Read-RemoteDetails {
        param($Dialog, [int]$Count)
        $grid = @(Find-WineControl -Window $Dialog -Class '^Window$' -VisibleOnly | Sort-Object { $_.height } -Descending)[0]
        # Below the column headers, in the first row.
        Invoke-WineClick -Session $script:Session -Control $grid -OffsetX 40 -OffsetY 45
        Wait-WineFocus -Session $script:Session -Control $grid
        $seen = [ordered]@{}
        for ($i = 0; $i -lt $Count; $i++) {
            if ($i -gt 0) { Send-WineKeys -Session $script:Session -Keys @('Down') }
            $deadline = [datetime]::UtcNow.AddSeconds(10)
            do {
                $window = @(Get-WineWindows -Session $script:Session -Title '^NIVRA . Mods personales')[0]
                $text = [string]@(Find-WineControl -Window $window -Class 'Edit' -Text '^Archivo: ' -VisibleOnly)[0].text
                $file = [regex]::Match($text, '^Archivo: (.+?)\r?$', 'Multiline').Groups[1].Value
                if ($file -and -not $seen.Contains($file)) { break }
                Start-Sleep -Milliseconds 200
            } while ([datetime]::UtcNow -lt $deadline)
            $seen[$file] = [regex]::Match($text, '^Modrinth: (.*?)\r?$', 'Multiline').Groups[1].Value
        }
        return $seen
    }

    # How many lines of text a control shows in a screenshot: the bands of
    # pixel rows, inside its border, that hold a light (text) pixel.
    function Get-TextLineCount {
        param([string]$Png, $Control)
        $crop = '{0}x{1}+{2}+{3}' -f ($Control.width - 6), ($Control.height - 6), ($Control.x + 3), ($Control.y + 3)
        $rows = @{}
        foreach ($line in & convert $Png -crop $crop +repage -colorspace Gray -depth 8 txt:- 2>$null) {
            $m = [regex]::Match($line, '^(\d+),(\d+): \((\d+)')
            if ($m.Success -and [int]$m.Groups[3].Value -gt 170) { $rows[[int]$m.Groups[2].Value] = $true }
        }
        $bands = 0
        $previous = -2
        foreach ($row in @($rows.Keys | Sort-Object)) { if ($row -gt $previous + 1) { $bands++ }; $previous = $row }
        return $bands
    }

    # The dialog's bottom row: each button on one line, none over another.
    function Assert-ButtonRow {
        param($Dialog, [string]$Png, [string[]]$Captions)
        $buttons = @(foreach ($caption in $Captions) { (Get-Text $Dialog 'Button' ('^' + $caption + '$'))[0] })
        foreach ($b in $buttons) {
            Get-TextLineCount $Png $b | Should -Be 1 -Because ('"' + $b.text + '" en una linea')
            foreach ($o in $buttons) {
                if ($o.handle -eq $b.handle) { continue }
                ($b.x -lt $o.x + $o.width -and $o.x -lt $b.x + $b.width -and $b.y -lt $o.y + $o.height -and $o.y -lt $b.y + $b.height) |
                    Should -BeFalse -Because ('"' + $b.text + '" y "' + $o.text + '"')
            }
            ($b.x + $b.width) | Should -BeLessOrEqual ($Dialog.x + $Dialog.width)
        }
    }
}

AfterAll {
    if ($script:Run -and -not $script:Run.Process.HasExited) { $script:Run.Process.Kill() }
    if ($script:Modrinth -and -not $script:Modrinth.Process.HasExited) {
        $script:Modrinth.Process.StandardInput.Close()
        if (-not $script:Modrinth.Process.WaitForExit(5000)) { $script:Modrinth.Process.Kill() }
    }
    if ($script:Session) { Stop-WineSession -Session $script:Session -KeepArtefacts }
}

Describe 'Mis mods under Wine' -Skip:([bool]$script:SkipReason) {
    It 'opens from the main window, lists the personal JARs with their buttons and closes back to it' {
        $script:Run = Start-WinePwsh -Session $script:Session -ScriptPath 'C:\nivra\NIVRA-Updater.ps1' -WorkingDirectory 'C:\nivra' -TimeoutSeconds 240
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle -Run $script:Run -TimeoutSeconds 150
        Invoke-WineClick -Session $script:Session -Control (Get-Text $main 'Button' '^Mis mods$')[0]
        # The title carries the row count.
        $dialog = Wait-WineWindow -Session $script:Session -Title '^NIVRA . Mods personales  \(2\)$' -Run $script:Run -TimeoutSeconds 60
        $shot = Save-WineScreenshot -Session $script:Session -Name 'mis-mods'
        Assert-ButtonRow $dialog $shot @('Agregar archivo', 'Ver detalles', 'Comprobar versiones', 'Quitar seleccionado', 'Cerrar')
        Get-Text $dialog 'Static' '^MIS MODS PERSONALES$' | Should -HaveCount 1
        Get-Text $dialog 'Static' '^  Soltá aquí un \.jar Fabric para agregarlo$' | Should -HaveCount 1
        foreach ($caption in @('Agregar archivo', 'Ver detalles', 'Comprobar versiones', 'Quitar seleccionado', 'Cerrar')) {
            (Get-Text $dialog 'Button' ('^' + $caption + '$'))[0].enabled | Should -BeTrue -Because $caption
        }
        Get-Text $dialog 'Button' '^Agregar carpeta$' | Should -HaveCount 0
        Get-Text $dialog 'Edit' '^Compatibilidad local comprobada automáticamente\. Seleccioná un archivo para ver el detalle\.$' | Should -HaveCount 1

        # Real mods through "Agregar archivo": one that nests JARs, and two
        # whose needs it meets, "fabric" among them. Each is accepted
        # without a question and the list grows by one.
        $count = 2
        foreach ($name in @('fabric-api.jar', 'fantasy.jar', 'encantamientos.jar')) {
            # The file dialog may carry no title: it is the window that was
            # not there before the click.
            $before = @(Get-WineWindows -Session $script:Session -Title '^(Open|Abrir)?$' | ForEach-Object { $_.handle })
            Invoke-WineControl -Session $script:Session -Control (Get-Text $dialog 'Button' '^Agregar archivo$')[0] -Action Click
            $picker = Wait-WineWindow -Session $script:Session -Title '^(Open|Abrir)?$' -ExceptHandle $before -Run $script:Run -TimeoutSeconds 60
            $field = @(Find-WineControl -Window $picker -Class 'Edit' -VisibleOnly)[0]
            Invoke-WineControl -Session $script:Session -Control $field -Action SetText -Text ('C:\candidatos\' + $name)
            Invoke-WineControl -Session $script:Session -Control @(Find-WineControl -Window $picker -Class 'Button' -Text '^&?(Open|Abrir)$' -VisibleOnly)[0] -Action Click
            $box = Wait-WineWindow -Session $script:Session -Title '^(NIVRA|NIVRA - No se instaló|Revisar mod)$' -Run $script:Run -TimeoutSeconds 60
            Save-WineScreenshot -Session $script:Session -Name ('agregado-' + $name) | Out-Null
            $box.title | Should -BeExactly 'NIVRA' -Because ($name + ': ' + ((Find-WineControl -Window $box -Class 'Static') | ForEach-Object { $_.text }) -join ' ')
            Get-Text $box 'Static' '^Archivo personal instalado\. Reiniciá Minecraft para activarlo\.$' | Should -HaveCount 1
            Invoke-WineControl -Session $script:Session -Control @(Find-WineControl -Window $box -Class 'Button' -VisibleOnly)[0] -Action Click
            $count++
            $dialog = Wait-WineWindow -Session $script:Session -Title ('^NIVRA . Mods personales  \(' + $count + '\)$') -Run $script:Run -TimeoutSeconds 60
            Test-Path -LiteralPath ([System.IO.Path]::Combine($script:Session.DriveC, 'juego', 'mods', $name)) | Should -BeTrue
        }

        # "Comprobar versiones" once the look-ups of the additions are done:
        # one request for the three unblocked files, one for their updates,
        # to our Modrinth only and carrying the contact the settings name.
        $script:Trusted | Should -Be 0
        $deadline = [datetime]::UtcNow.AddSeconds(60)
        do {
            $check = (Get-Text (Wait-WineWindow -Session $script:Session -Title '^NIVRA . Mods personales') 'Button' '^Comprobar versiones$')[0]
            if ($check.enabled) { break }
            Start-Sleep -Milliseconds 200
        } while ([datetime]::UtcNow -lt $deadline)
        $check.enabled | Should -BeTrue
        $before = @(Get-ModrinthRequests).Count
        Invoke-WineControl -Session $script:Session -Control $check -Action Click
        $deadline = [datetime]::UtcNow.AddSeconds(60)
        do {
            Start-Sleep -Milliseconds 300
            $check = (Get-Text (Wait-WineWindow -Session $script:Session -Title '^NIVRA . Mods personales') 'Button' '^Comprobar versiones$')[0]
        } while ((@(Get-ModrinthRequests).Count -lt $before + 2 -or -not $check.enabled) -and [datetime]::UtcNow -lt $deadline)
        $requests = @(Get-ModrinthRequests | Select-Object -Skip $before)
        @($requests | ForEach-Object { $_.method + ' ' + $_.path }) | Should -Be @('POST /v2/version_files', 'POST /v2/version_files/update')
        foreach ($request in $requests) {
            $request.headers.'User-Agent' | Should -Match '^NIVRA-Minecraft-Updater/\d+\.\d+\.\d+ \(contact: pruebas@nivra-minecraft\.example\)$'
        }
        @(($requests[0].body | ConvertFrom-Json).hashes | Sort-Object) | Should -Be @($script:LookupHashes | Sort-Object)
        $shown = Read-RemoteDetails $dialog $count
        Save-WineScreenshot -Session $script:Session -Name 'mis-mods-modrinth' | Out-Null
        $shown['fabric-api.jar'] | Should -BeExactly 'Al día (Modrinth) 0.140.0+26.3'
        $shown['fantasy.jar'] | Should -BeExactly 'Actualización estable 0.9.0'
        $shown['encantamientos.jar'] | Should -BeExactly 'No publicado en Modrinth '
        $shown['viejo-uno.jar'] | Should -BeExactly 'comprobación pendiente o archivo sin identificar.'
        $dialog = Wait-WineWindow -Session $script:Session -Title '^NIVRA . Mods personales'

        Invoke-WineClick -Session $script:Session -Control (Get-Text $dialog 'Button' '^Cerrar$')[0]
        $deadline = [datetime]::UtcNow.AddSeconds(30)
        while (@(Get-WineWindows -Session $script:Session -Title '^NIVRA . Mods personales').Count -gt 0 -and [datetime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 200 }
        @(Get-WineWindows -Session $script:Session -Title '^NIVRA . Mods personales').Count | Should -Be 0
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
    }

    It 'opens "Mis datapacks" without worlds on the profile''s resource packs' {
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        Invoke-WineClick -Session $script:Session -Control (Get-Text $main 'Button' '^Mis datapacks$')[0]
        $dialog = Wait-WineWindow -Session $script:Session -Title '^NIVRA . Datapacks y recursos  \(1\)$' -Run $script:Run -TimeoutSeconds 60
        $shot = Save-WineScreenshot -Session $script:Session -Name 'mis-datapacks'
        Assert-ButtonRow $dialog $shot @('Agregar archivo', 'Agregar carpeta', 'Ver detalles', 'Comprobar versiones', 'Quitar seleccionado', 'Cerrar')
        Get-Text $dialog 'Static' '^MIS DATAPACKS Y RECURSOS$' | Should -HaveCount 1
        Get-Text $dialog 'Static' '^Soltá aquí un ZIP o carpeta de resource pack$' | Should -HaveCount 1
        (Get-Text $dialog 'Button' '^Agregar carpeta$')[0].enabled | Should -BeTrue
        Invoke-WineClick -Session $script:Session -Control (Get-Text $dialog 'Button' '^Cerrar$')[0]
        $deadline = [datetime]::UtcNow.AddSeconds(30)
        while (@(Get-WineWindows -Session $script:Session -Title '^NIVRA . Datapacks').Count -gt 0 -and [datetime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 200 }
        @(Get-WineWindows -Session $script:Session -Title '^NIVRA . Datapacks').Count | Should -Be 0
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        Send-WineKeys -Session $script:Session -Window $main -Keys @('alt+F4')
        (Wait-WineProcess -Run $script:Run -TimeoutSeconds 30).ExitCode | Should -Be 0
    }
}
