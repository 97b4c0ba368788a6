# The personal content manager over its plain functions: what each scope
# lists and allows, the details text, the add and retire decisions with
# real files, and the Modrinth look-up in a second engine, polled the way
# the dialog's timer polls it.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')

    function New-TestZip {
        param([string]$Path, [System.Collections.IDictionary]$Entries)
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
        $stream = [System.IO.File]::Create($Path)
        try {
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
            foreach ($name in $Entries.Keys) {
                $bytes = (New-Object System.Text.UTF8Encoding $false).GetBytes([string]$Entries[$name])
                $out = $archive.CreateEntry($name).Open()
                $out.Write($bytes, 0, $bytes.Length)
                $out.Dispose()
            }
            $archive.Dispose()
        }
        finally { $stream.Dispose() }
        return $Path
    }

    # A Fabric mod as mods ship it; Depends null leaves the member out.
    function New-PersonalJar {
        param([string]$Path, [string]$Id, [string]$Version = '1.2.0', $Depends = @{ minecraft = '>=26.3'; fabricloader = '>=0.15.0' })
        $meta = [ordered]@{ schemaVersion = 1; id = $Id; version = $Version; name = ('Mod ' + $Id); environment = 'client'
            entrypoints = [ordered]@{ client = @('ejemplo.Mod') } }
        if ($null -ne $Depends) { $meta.depends = $Depends }
        return (New-TestZip $Path ([ordered]@{ 'fabric.mod.json' = (ConvertTo-Json -InputObject $meta -Depth 5); 'ejemplo/Mod.class' = 'cafebabe' }))
    }

    function Get-McmetaText {
        param($Min, $Max)
        $pack = [ordered]@{ description = 'Un pack de prueba' }
        if ($null -ne $Min) { $pack.min_format = $Min }
        if ($null -ne $Max) { $pack.max_format = $Max }
        return (ConvertTo-Json -InputObject ([ordered]@{ pack = $pack }) -Depth 5)
    }

    function New-PackZip { param([string]$Path, $Min = 80, $Max = 121) return (New-TestZip $Path ([ordered]@{ 'pack.mcmeta' = (Get-McmetaText $Min $Max); 'data/x/function/a.mcfunction' = 'say hola' })) }

    function New-PackFolder {
        param([string]$Path, $Min = 80, $Max = 121)
        [void][System.IO.Directory]::CreateDirectory((Join-Path (Join-Path $Path 'data') 'x'))
        Write-TestText (Join-Path $Path 'pack.mcmeta') (Get-McmetaText $Min $Max)
        Write-TestText (Join-Path (Join-Path (Join-Path $Path 'data') 'x') 'a.mcfunction') 'say hola'
        Write-TestText (Join-Path $Path 'pack.png') 'png'
        return $Path
    }

    function New-TestWorld {
        param([string]$Name, [switch]$NoLevel)
        $folder = Join-Path (Join-Path $script:World.Game 'saves') $Name
        [void][System.IO.Directory]::CreateDirectory($folder)
        if (-not $NoLevel) { Write-TestText (Join-Path $folder 'level.dat') 'nbt' }
        return $folder
    }

    function Get-Outside { param([string]$Name) return (Join-Path (Join-Path $script:World.Root 'descargas') $Name) }
    function Get-UsualFolder { param([string]$Name) return (Join-Path (Join-Path $env:APPDATA '.minecraft') $Name) }

    # Opens the manager's model as the dialog does, without a window.
    function Open-TestManager {
        param([string]$Kind)
        $opening = Get-NIVRAPersonalOpening $Kind $script:World.Game
        $opening.Error | Should -BeNullOrEmpty
        $script:personalWindow = $opening.Context
        Update-NIVRAPersonalList
        return $script:personalWindow
    }

    function Get-ListedNames { return (@($script:personalWindow.Rows | ForEach-Object { $_.Name }) -join ',') }

    # What the boxes over the dialog said, and what the questions answered.
    function Use-TestBoxes {
        $script:Boxes = New-Object System.Collections.Generic.List[object]
        $script:Questions = New-Object System.Collections.Generic.List[object]
        $script:Answer = $true
        $script:GameRunning = $false
        Mock Show-NIVRAPersonalBox { $script:Boxes.Add([pscustomobject]@{ Text = $Text; Title = $Title; Icon = $Icon }) }
        Mock Confirm-NIVRAPersonalQuestion { $script:Questions.Add([pscustomobject]@{ Text = $Text; Title = $Title }); return $script:Answer }
        Mock Detect-MinecraftProcess { return $script:GameRunning }
        Mock Start-NIVRAPersonalRemoteCheck { }
        Mock Update-NIVRAReadiness { }
    }

    function Get-FreePort {
        $listener = New-Object System.Net.Sockets.TcpListener([System.Net.IPAddress]::Loopback, 0)
        $listener.Start()
        $port = $listener.LocalEndpoint.Port
        $listener.Stop()
        return $port
    }

    function New-FakeTimer {
        $timer = [pscustomobject]@{ Stops = 0; Disposals = 0 }
        $timer | Add-Member -MemberType ScriptMethod -Name Stop -Value { $this.Stops++ }
        $timer | Add-Member -MemberType ScriptMethod -Name Dispose -Value { $this.Disposals++ }
        return $timer
    }

    # Polls as the timer does, with a bound so a hung engine fails the test.
    function Wait-RemoteJob {
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        while ($null -ne $script:personalRemoteJob) {
            if ($watch.ElapsedMilliseconds -gt 20000) { throw 'the look-up did not end' }
            Invoke-NIVRAPersonalRemoteTick
            if ($null -ne $script:personalRemoteJob) { [void]$script:personalRemoteJob.Handle.AsyncWaitHandle.WaitOne(50) }
        }
    }
}

AfterAll { $script:personalWindow = $null }

Describe 'Opening the manager' {
    BeforeEach { Reset-TestWorld }

    It 'refuses <Case>' -ForEach @(
        @{ Case = 'an empty game-folder field'; Field = '   '; Expected = 'Primero elegí un perfil en Opciones avanzadas.' }
        @{ Case = 'a game folder that does not exist'; Field = 'falta'; Expected = 'La carpeta del juego todavía no existe. Prepará el juego primero.' }
    ) {
        if ($Field -eq 'falta') { $Field = Join-Path $script:World.Root 'no-existe' }
        (Get-NIVRAPersonalOpening 'datapack' $Field).Error | Should -BeExactly $Expected
    }

    It 'takes the main window''s kinds: <Kind> is <Expected>' -ForEach @(
        @{ Kind = 'Mods'; Expected = 'mod' }, @{ Kind = 'Datapacks'; Expected = 'datapack' }, @{ Kind = 'mod'; Expected = 'mod' }
    ) {
        ConvertTo-NIVRAPersonalKind $Kind | Should -BeExactly $Expected
    }

    It 'refuses a kind it does not know' {
        { ConvertTo-NIVRAPersonalKind 'Mundos' } | Should -Throw '*Mundos*'
    }

    It 'opens on the first world, in folder order, of the worlds with a level.dat' {
        [void](New-TestWorld 'Zeta')
        [void](New-TestWorld 'Alfa' -NoLevel)
        [void](New-TestWorld 'beta')
        $context = (Get-NIVRAPersonalOpening 'datapack' ('  ' + $script:World.Game + ' ')).Context
        $context.GameDir | Should -BeExactly $script:World.Game
        ($context.Worlds -join ',') | Should -BeExactly 'beta,Zeta'
        $context.Scope | Should -Be 0
        $context.World | Should -BeExactly 'beta'
        $context.WorldsVisible | Should -BeTrue
        $context.DropText | Should -BeExactly 'Soltá aquí un ZIP o carpeta de datapack'
        # The opening scope keeps the general help line.
        $context.Help | Should -BeExactly 'Datapacks: mundos locales o globales mediante mods. Resource packs: sólo el cliente. El servidor NIVRA se administra aparte.'
    }

    It 'opens a game folder without worlds on "Resource packs de este perfil"' {
        [void](New-TestWorld 'SinNivel' -NoLevel)
        $context = (Get-NIVRAPersonalOpening 'datapack' $script:World.Game).Context
        $context.Scope | Should -Be 1
        $context.World | Should -BeExactly ''
        $context.WorldsVisible | Should -BeFalse
        $context.DropText | Should -BeExactly 'Soltá aquí un ZIP o carpeta de resource pack'
    }

    It 'opens the mod kind on the mods folder with its own texts' {
        $context = (Get-NIVRAPersonalOpening 'mod' $script:World.Game).Context
        $context.DropText | Should -BeExactly '  Soltá aquí un .jar Fabric para agregarlo'
        $context.Help | Should -BeExactly 'Separados del pack NIVRA. Arrastrá un JAR Fabric para validarlo e instalarlo.'
        $context.CanChange | Should -BeTrue
        $context.Details | Should -BeExactly 'La compatibilidad se evalúa automáticamente. Seleccioná un archivo para ver los detalles.'
    }
}

Describe 'Scopes' {
    BeforeAll {
        Reset-TestWorld
        $world = New-TestWorld 'Mundo1'
        [void](New-PackZip (Join-Path (Join-Path $world 'datapacks') 'mundo.zip'))
        [void](New-PackFolder (Join-Path (Join-Path $script:World.Game 'resourcepacks') 'texturas') -Min 97.1 -Max 98)
        [void](New-PackZip (Join-Path (Join-Path $script:World.Game 'resourcepacks') 'Sonidos.ZIP') -Min 90 -Max 99)
        Write-TestText (Join-Path (Join-Path $script:World.Game 'resourcepacks') 'leeme.txt') 'no es un pack'
        [void](New-PackZip (Join-Path (Get-UsualFolder 'resourcepacks') 'habitual.zip'))
        [void](New-PackZip (Join-Path (Join-Path $script:World.Game 'datapacks') 'global.zip'))
        [void](New-PackFolder (Join-Path (Get-UsualFolder 'datapacks') 'habitualdp'))
    }
    BeforeEach { Use-TestBoxes; [void](Open-TestManager 'datapack') }

    It 'scope <Scope> lists <Listed> and <Allows>' -ForEach @(
        @{ Scope = 0; Listed = 'mundo'; Allows = 'allows changes'; Writable = $true; Worlds = $true; Type = 'datapack'
            Drop = 'Soltá aquí un ZIP o carpeta de datapack'; Help = 'Datapacks para el mundo seleccionado. Los del servidor NIVRA se administran desde el panel del servidor.' }
        @{ Scope = 1; Listed = 'Sonidos,texturas'; Allows = 'allows changes'; Writable = $true; Worlds = $false; Type = 'resourcepack'
            Drop = 'Soltá aquí un ZIP o carpeta de resource pack'; Help = 'Resource packs exclusivos del perfil NIVRA: texturas, sonidos e interfaz del cliente.' }
        @{ Scope = 2; Listed = 'habitual'; Allows = 'is read-only'; Writable = $false; Worlds = $false; Type = 'resourcepack'
            Drop = 'Soltá aquí un ZIP o carpeta de resource pack'; Help = 'Sólo lectura: resource packs de tu carpeta habitual .minecraft, fuera del perfil NIVRA.' }
        @{ Scope = 3; Listed = 'global'; Allows = 'allows changes'; Writable = $true; Worlds = $false; Type = 'datapack'
            Drop = 'Soltá aquí un ZIP o carpeta de datapack'; Help = 'Carpeta global. Requiere un mod específico para activar datapacks en distintos mundos.' }
        @{ Scope = 4; Listed = 'habitualdp'; Allows = 'is read-only'; Writable = $false; Worlds = $false; Type = 'datapack'
            Drop = 'Soltá aquí un ZIP o carpeta de datapack'; Help = 'Sólo lectura: datapacks globales de .minecraft. Debe existir un mod compatible que los cargue.' }
    ) {
        Set-NIVRAPersonalScope $Scope
        $c = $script:personalWindow
        Get-ListedNames | Should -BeExactly $Listed
        @($c.Rows | ForEach-Object { $_.Item.Type } | Select-Object -Unique) | Should -Be @($Type)
        $c.CanChange | Should -Be $Writable
        $c.WorldsVisible | Should -Be $Worlds
        $c.DropText | Should -BeExactly $Drop
        $c.Help | Should -BeExactly $Help
        @($c.Rows | Where-Object { $_.Remote -ne 'Sin consultar' }).Count | Should -Be 0
        $c.Title | Should -BeExactly ('NIVRA · Datapacks y recursos  (' + $c.Rows.Count + ')')
        Should -Invoke Start-NIVRAPersonalRemoteCheck -Times 1 -Exactly
    }

    It 'judges resource packs as resource packs and datapacks as datapacks' {
        Set-NIVRAPersonalScope 1
        $sonidos = $script:personalWindow.Rows[0]
        $sonidos.Version | Should -BeExactly 'Recursos 97.1'
        $sonidos.State | Should -BeExactly 'Compatible (formato)'
        $sonidos.Item.Hash | Should -Match '^[0-9a-f]{40}$'
        $script:personalWindow.Rows[1].Item.Hash | Should -BeExactly ''
        Set-NIVRAPersonalScope 0
        $script:personalWindow.Rows[0].Version | Should -BeExactly 'Formato 80-121'
    }

    It 'a world change refills the list only' {
        [void](New-TestWorld 'Mundo2')
        Set-NIVRAPersonalWorld 'Mundo2'
        Get-ListedNames | Should -BeExactly ''
        $script:personalWindow.Details | Should -BeExactly 'No hay archivos en la ubicación seleccionada. Podés cambiar de tipo arriba.'
        Should -Invoke Start-NIVRAPersonalRemoteCheck -Times 0 -Exactly
        Set-NIVRAPersonalWorld 'Mundo1'
        Get-ListedNames | Should -BeExactly 'mundo'
        $script:personalWindow.Details | Should -BeExactly 'Compatibilidad local comprobada automáticamente. Seleccioná un archivo para ver el detalle.'
    }

    It 'offers no add, retire or drop in scope <_>' -ForEach @(2, 4) {
        Set-NIVRAPersonalScope $_
        $zip = New-PackZip (Get-Outside 'nuevo.zip')
        $before = Get-TestTreeText $script:World.Root
        [void](Invoke-NIVRAPersonalAdd $zip)
        $script:Boxes[0].Text | Should -BeExactly 'La carpeta de Minecraft habitual está en modo lectura. Usá Resource packs de este perfil para agregar.'
        $script:Boxes[0].Title | Should -BeExactly 'NIVRA - No se instaló'
        Select-NIVRAPersonalRow 0
        Invoke-NIVRAPersonalRetire | Should -BeNullOrEmpty
        $script:Boxes[1].Text | Should -BeExactly 'La carpeta de Minecraft habitual es de solo lectura desde NIVRA.'
        $script:Questions.Count | Should -Be 0
        $script:Boxes.Clear()
        Invoke-NIVRAPersonalDrop @($zip)
        $script:Boxes.Count | Should -Be 0
        Get-TestTreeText $script:World.Root | Should -BeExactly $before
    }
}

Describe 'The mods list' {
    BeforeEach { Reset-TestWorld; Use-TestBoxes }

    It 'leaves out the pack''s own JARs and lists copies under another name or with another digest' {
        $official = Add-TestGameJar 'Oficial.jar' 'oficial' 'publicado'
        Copy-Item -LiteralPath (Join-Path $script:World.Mods 'Oficial.jar') -Destination (Join-Path $script:World.Mods 'copia-oficial.jar')
        [void](Add-TestGameJar 'Otra.jar' 'otra' 'local')
        $script:manifest = [pscustomobject]@{ mods = @(
                [pscustomobject]@{ id = 'oficial'; filename = 'oficial.JAR'; sha256 = $official.ToUpperInvariant() }
                [pscustomobject]@{ id = 'otra'; filename = 'Otra.jar'; sha256 = ('0' * 64) }) }
        [void](Open-TestManager 'mod')
        @($script:personalWindow.Rows | ForEach-Object { [System.IO.Path]::GetFileName($_.Item.Path) }) -join ',' | Should -BeExactly 'copia-oficial.jar,Otra.jar'
        $script:manifest = $null
        Update-NIVRAPersonalList
        @($script:personalWindow.Rows).Count | Should -Be 3
        $script:personalWindow.Title | Should -BeExactly 'NIVRA · Mods personales  (3)'
    }

    It 'lists a JAR it cannot read as blocked, with the reason' {
        Write-TestText (Join-Path $script:World.Mods 'roto.jar') 'esto no es un zip'
        [void](New-PersonalJar (Join-Path $script:World.Mods 'bueno.jar') 'bueno')
        Write-TestText (Join-Path $script:World.Mods 'notas.txt') 'no es un mod'
        [void](Open-TestManager 'mod')
        Get-ListedNames | Should -BeExactly 'Mod bueno,roto.jar'
        $broken = $script:personalWindow.Rows[1]
        @($broken.State, $broken.Version, $broken.Item.Hash, $broken.Item.Type) | Should -Be @('Bloqueado', '—', '', 'mod')
        @($broken.Item.Issues).Count | Should -Be 1
        $broken.StateTip | Should -Not -BeNullOrEmpty
        $broken.Remote | Should -BeExactly 'Sin consultar'
    }
}

Describe 'Details of a row' {
    It '<Case>' -ForEach @(
        @{ Case = 'issues and warnings, each under its heading'; Issues = @('Uno', 'Dos'); Warnings = @('Tres'); Answer = $null
            Expected = @('Archivo: x.jar', 'Versión: 1.0', 'Validación: Bloqueado', 'Problemas detectados:', '• Uno', '• Dos', 'No verificado automáticamente:', '• Tres',
                'Modrinth: comprobación pendiente o archivo sin identificar.'); Tip = 'Uno | Dos | Tres' }
        @{ Case = 'neither, with a remote answer'; Issues = @(); Warnings = @(); Answer = [pscustomobject]@{ Status = 'Actualización estable'; Version = '2.0' }
            Expected = @('Archivo: x.jar', 'Versión: 1.0', 'Validación: Bloqueado', 'Metadatos compatibles con los criterios de NIVRA. No equivale a probar Minecraft en ejecución.',
                'Modrinth: Actualización estable 2.0'); Tip = '' }
        @{ Case = 'only warnings'; Issues = @(); Warnings = @('Tres'); Answer = [pscustomobject]@{ Status = 'No verificable'; Version = '' }
            Expected = @('Archivo: x.jar', 'Versión: 1.0', 'Validación: Bloqueado', 'No verificado automáticamente:', '• Tres', 'Modrinth: No verificable '); Tip = 'Tres' }
    ) {
        $path = Join-Path (Join-Path $TestDrive 'mods') 'x.jar'
        $row = New-NIVRAPersonalRow ([pscustomobject]@{ Name = 'X'; Version = '1.0'; Path = $path; State = 'Bloqueado'; Issues = [string[]]$Issues
                Warnings = [string[]]$Warnings; Hash = ''; Type = 'mod' })
        $answers = @{}
        if ($Answer) { $answers[$path.ToUpperInvariant()] = $Answer }
        Get-NIVRAPersonalDetails $row $answers | Should -BeExactly ($Expected -join "`r`n")
        $row.StateTip | Should -BeExactly $Tip
    }

    It 'follows the selection and shows the box for "Ver detalles"' {
        Reset-TestWorld
        Use-TestBoxes
        [void](New-PersonalJar (Join-Path $script:World.Mods 'a.jar') 'amod')
        [void](Open-TestManager 'mod')
        Show-NIVRAPersonalDetails
        $script:Boxes.Count | Should -Be 0
        Select-NIVRAPersonalRow 0
        $script:personalWindow.Details | Should -BeLike 'Archivo: a.jar*'
        Show-NIVRAPersonalDetails
        $script:Boxes[0].Title | Should -BeExactly 'Detalles del archivo'
        $script:Boxes[0].Text | Should -BeExactly $script:personalWindow.Details
    }
}

Describe 'Adding personal content' {
    BeforeEach { Reset-TestWorld; Use-TestBoxes }

    Context 'mods' {
        BeforeEach { [void](Open-TestManager 'mod') }

        It 'installs a compatible JAR, keeps the source and refreshes everything' {
            $source = New-PersonalJar (Get-Outside 'nuevo.jar') 'nuevo'
            $target = Invoke-NIVRAPersonalAdd $source
            $target | Should -BeExactly (Join-Path $script:World.Mods 'nuevo.jar')
            Get-TestFileText $target | Should -BeExactly (Get-TestFileText $source)
            Get-ListedNames | Should -BeExactly 'Mod nuevo'
            @([System.IO.Directory]::GetFileSystemEntries($script:World.Mods)).Count | Should -Be 1
            $script:Boxes[0].Text | Should -BeExactly 'Archivo personal instalado. Reiniciá Minecraft para activarlo.'
            $script:Boxes[0].Title | Should -BeExactly 'NIVRA'
            Should -Invoke Update-NIVRAReadiness -Times 1 -Exactly
            Should -Invoke Start-NIVRAPersonalRemoteCheck -Times 1 -Exactly
        }

        It 'refuses <Case>' -ForEach @(
            @{ Case = 'a file that is no JAR'; Make = { New-PackZip (Get-Outside 'pack.zip') }; Expected = 'Arrastrá un archivo .jar Fabric.' }
            @{ Case = 'a folder'; Make = { New-PackFolder (Get-Outside 'carpeta.jar') }; Expected = 'Arrastrá un archivo .jar Fabric.' }
            @{ Case = 'a JAR with issues, all of them'; Make = { New-PersonalJar (Get-Outside 'viejo.jar') 'viejo' '1.0-beta.2' @{ minecraft = '26.2' } }
                Expected = "No es compatible con Minecraft 26.3.`r`nLa versión parece experimental; NIVRA sólo admite versiones estables." }
            @{ Case = 'while Minecraft uses the game folder'; Running = $true; Make = { New-PersonalJar (Get-Outside 'nuevo.jar') 'nuevo' }
                Expected = 'Cerrá Minecraft antes de instalar archivos.' }
            @{ Case = 'a JAR whose name is taken'; Make = { [void](New-PersonalJar (Join-Path $script:World.Mods 'nuevo.jar') 'otro'); New-PersonalJar (Get-Outside 'nuevo.jar') 'nuevo' }
                Expected = 'Ya existe un archivo con ese nombre: {mods}nuevo.jar. No se sobrescribió.' }
            @{ Case = 'the installed JAR itself'; Make = { New-PersonalJar (Join-Path $script:World.Mods 'nuevo.jar') 'nuevo' -Depends @{} }
                Expected = 'El archivo ya está instalado aquí.' }
        ) {
            $script:GameRunning = [bool]$Running
            $source = & $Make
            $before = Get-TestTreeText $script:World.Game
            Invoke-NIVRAPersonalAdd $source | Should -BeNullOrEmpty
            $script:Boxes.Count | Should -Be 1
            $script:Boxes[0].Text | Should -BeExactly $Expected.Replace('{mods}', $script:World.Mods + [System.IO.Path]::DirectorySeparatorChar)
            $script:Boxes[0].Title | Should -BeExactly 'NIVRA - No se instaló'
            $script:Boxes[0].Icon | Should -BeExactly 'Warning'
            Get-TestTreeText $script:World.Game | Should -BeExactly $before
            Should -Invoke Update-NIVRAReadiness -Times 0 -Exactly
        }

        It 'asks about warnings and installs only on Yes: <Answer>' -ForEach @(@{ Answer = $false }, @{ Answer = $true }) {
            $script:Answer = $Answer
            $source = New-PersonalJar (Get-Outside 'parcial.jar') 'parcial' -Depends @{ minecraft = '>= 26.3'; fabricloader = '>=0.15.0' }
            $target = Invoke-NIVRAPersonalAdd $source
            $script:Questions[0].Title | Should -BeExactly 'Revisar mod'
            $script:Questions[0].Text | Should -BeExactly ("Validación parcial de Mod parcial:`r`nNo se puede confirmar el rango de Minecraft.`r`n`r`n" +
                'No podemos garantizar que funcione. ¿Instalar igualmente?')
            [System.IO.File]::Exists((Join-Path $script:World.Mods 'parcial.jar')) | Should -Be $Answer
            if ($Answer) { $target | Should -Not -BeNullOrEmpty; $script:Boxes.Count | Should -Be 1 }
            else { $target | Should -BeNullOrEmpty; $script:Boxes.Count | Should -Be 0 }
        }

        It 'ignores a path that does not exist' {
            Invoke-NIVRAPersonalAdd (Get-Outside 'nada.jar') | Should -BeNullOrEmpty
            $script:Boxes.Count | Should -Be 0
            Should -Invoke Detect-MinecraftProcess -Times 0 -Exactly
        }

        It 'installs three dropped files in turn; a failure of the second does not stop the third' {
            $paths = @((New-PersonalJar (Get-Outside 'uno.jar') 'uno'), (New-PackZip (Get-Outside 'dos.zip')), (New-PersonalJar (Get-Outside 'tres.jar') 'tres'))
            Invoke-NIVRAPersonalDrop $paths
            @($script:Boxes | ForEach-Object { $_.Title }) -join ',' | Should -BeExactly 'NIVRA,NIVRA - No se instaló,NIVRA'
            (@([System.IO.Directory]::GetFiles($script:World.Mods) | ForEach-Object { [System.IO.Path]::GetFileName($_) } | Sort-Object) -join ',') | Should -BeExactly 'tres.jar,uno.jar'
        }
    }

    Context 'packs' {
        It 'installs a compatible datapack ZIP in the selected world' {
            $world = New-TestWorld 'Mundo1'
            [void](Open-TestManager 'datapack')
            $target = Invoke-NIVRAPersonalAdd (New-PackZip (Get-Outside 'dp.zip'))
            $target | Should -BeExactly (Join-Path (Join-Path $world 'datapacks') 'dp.zip')
            [System.IO.File]::Exists($target) | Should -BeTrue
            Get-ListedNames | Should -BeExactly 'dp'
        }

        It 'copies a resource pack folder whole into the profile''s resourcepacks' {
            [void](Open-TestManager 'datapack')
            $source = New-PackFolder (Get-Outside 'Texturas') -Min 97 -Max 98
            $before = Get-TestTree $source
            $target = Invoke-NIVRAPersonalAdd $source
            $target | Should -BeExactly (Join-Path (Join-Path $script:World.Game 'resourcepacks') 'Texturas')
            (Get-TestTreeText $target) | Should -BeExactly (Get-TestTreeText $source)
            (Get-TestTree $source).Count | Should -Be $before.Count
            @([System.IO.Directory]::GetFileSystemEntries((Split-Path -Parent $target))).Count | Should -Be 1
        }

        It 'refuses <Case>' -ForEach @(
            @{ Case = 'a datapack whose format is not confirmed'; Scope = 3; Make = { New-PackZip (Get-Outside 'dp.zip') -Min $null }
                Expected = 'No se confirmó el formato para Minecraft 26.3; no se instalará automáticamente.' }
            @{ Case = 'a blocked resource pack, by its issue'; Scope = 1; Make = { New-PackZip (Get-Outside 'rp.zip') -Min 80 -Max 97 }
                Expected = 'Formato de resource pack no compatible: Minecraft 26.3 utiliza 97.1.' }
            @{ Case = 'a resource pack in partial information'; Scope = 1; Make = { New-PackFolder (Get-Outside 'rp') -Max $null }
                Expected = 'No se confirmó el formato para Minecraft 26.3; no se instalará automáticamente.' }
            @{ Case = 'a datapack that cannot be read'; Scope = 3; Make = { $p = Get-Outside 'roto.zip'; [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $p)); Write-TestText $p 'nada'; $p }
                Like = '*' }
            @{ Case = 'a world datapack without a world'; Scope = 0; Make = { New-PackZip (Get-Outside 'dp.zip') }; Expected = 'Seleccioná primero un mundo local.' }
            @{ Case = 'a world that lost its level.dat'; Scope = 0; WorldName = 'Mundo1'; Make = { Remove-Item -LiteralPath (Join-Path (New-TestWorld 'Mundo1') 'level.dat'); New-PackZip (Get-Outside 'dp.zip') }
                Expected = 'El mundo local no es válido.' }
        ) {
            [void](Open-TestManager 'datapack')
            $script:personalWindow.Scope = $Scope
            if ($WorldName) { $script:personalWindow.World = $WorldName }
            $source = & $Make
            $before = Get-TestTreeText $script:World.Game
            Invoke-NIVRAPersonalAdd $source | Should -BeNullOrEmpty
            $script:Boxes.Count | Should -Be 1
            $script:Boxes[0].Title | Should -BeExactly 'NIVRA - No se instaló'
            if ($Like) { $script:Boxes[0].Text | Should -Not -BeNullOrEmpty } else { $script:Boxes[0].Text | Should -BeExactly $Expected }
            Get-TestTreeText $script:World.Game | Should -BeExactly $before
        }

        It 'asks before a global datapack and saves it only on Yes: <Answer>' -ForEach @(@{ Answer = $false }, @{ Answer = $true }) {
            [void](Open-TestManager 'datapack')
            Set-NIVRAPersonalScope 3
            $script:Answer = $Answer
            [void](Invoke-NIVRAPersonalAdd (New-PackFolder (Get-Outside 'global')))
            $script:Questions[0].Title | Should -BeExactly 'Datapacks globales'
            $script:Questions[0].Text | Should -BeExactly 'Los datapacks globales sólo funcionan si tenés instalado un mod que los cargue. Minecraft no los activa solo. ¿Guardar igualmente en este perfil?'
            [System.IO.File]::Exists((Join-Path (Join-Path (Join-Path $script:World.Game 'datapacks') 'global') 'pack.mcmeta')) | Should -Be $Answer
        }

        It 'leaves nothing behind when a folder copy fails half way' {
            [void](Open-TestManager 'datapack')
            $source = New-PackFolder (Get-Outside 'Texturas') -Min 97 -Max 98
            $sourceTree = Get-TestTreeText $source
            $script:copies = 0
            Mock Copy-NIVRAPersonalFile {
                $script:copies++
                if ($script:copies -eq 2) { throw 'Disco lleno.' }
                [System.IO.File]::Copy($Source, $Target, $false)
            }
            Invoke-NIVRAPersonalAdd $source | Should -BeNullOrEmpty
            $script:copies | Should -Be 2
            $script:Boxes[0].Text | Should -BeExactly 'Disco lleno.'
            $script:Boxes[0].Title | Should -BeExactly 'NIVRA - No se instaló'
            @([System.IO.Directory]::GetFileSystemEntries((Join-Path $script:World.Game 'resourcepacks'))).Count | Should -Be 0
            Get-TestTreeText $source | Should -BeExactly $sourceTree
        }

        It 'leaves nothing behind when a file copy fails' {
            [void](Open-TestManager 'datapack')
            Mock Copy-NIVRAPersonalFile { [System.IO.File]::WriteAllText($Target, 'medio'); throw 'Disco lleno.' }
            Invoke-NIVRAPersonalAdd (New-PackZip (Get-Outside 'rp.zip') -Min 97 -Max 98) | Should -BeNullOrEmpty
            @([System.IO.Directory]::GetFileSystemEntries((Join-Path $script:World.Game 'resourcepacks'))).Count | Should -Be 0
        }
    }
}

Describe 'Retiring personal content' {
    BeforeEach {
        Reset-TestWorld
        Use-TestBoxes
        [void](New-PersonalJar (Join-Path $script:World.Mods 'viejo.jar') 'viejo')
        $script:OldJar = Get-TestFileText (Join-Path $script:World.Mods 'viejo.jar')
        [void](Open-TestManager 'mod')
    }

    It 'does nothing without a selected row' {
        Invoke-NIVRAPersonalRetire | Should -BeNullOrEmpty
        $script:Questions.Count | Should -Be 0
        $script:Boxes.Count | Should -Be 0
    }

    It 'moves the item into a new personal backup on Yes' {
        Select-NIVRAPersonalRow 0
        $backup = Invoke-NIVRAPersonalRetire
        $script:Questions[0].Text | Should -BeExactly '¿Retirar Mod viejo? Se conservará una copia de seguridad en tu PC.'
        $script:Questions[0].Title | Should -BeExactly 'NIVRA'
        $backup | Should -BeLike (Join-Path (Join-Path $script:updaterData 'BackupsPersonales') '*')
        Get-TestFileText $backup | Should -BeExactly $script:OldJar
        [System.IO.File]::Exists((Join-Path $script:World.Mods 'viejo.jar')) | Should -BeFalse
        @($script:personalWindow.Rows).Count | Should -Be 0
        $script:Boxes[0].Text | Should -BeExactly ('Guardado en: ' + $backup)
        $script:Boxes[0].Title | Should -BeExactly 'Respaldo creado'
        Should -Invoke Update-NIVRAReadiness -Times 1 -Exactly
        Should -Invoke Start-NIVRAPersonalRemoteCheck -Times 1 -Exactly
    }

    It 'keeps the item where it was <Case>' -ForEach @(
        @{ Case = 'on No'; Answer = $false; Boxes = '' }
        @{ Case = 'while Minecraft runs'; Answer = $true; Running = $true; Boxes = 'No se pudo retirar: Cerrá Minecraft antes de retirar archivos.' }
        @{ Case = 'when the move fails'; Answer = $true; Fails = $true; Boxes = 'No se pudo retirar: Acceso denegado.' }
    ) {
        $script:Answer = $Answer
        $script:GameRunning = [bool]$Running
        if ($Fails) { Mock Move-NIVRAPersonalToBackup { throw 'Acceso denegado.' } }
        Select-NIVRAPersonalRow 0
        Invoke-NIVRAPersonalRetire | Should -BeNullOrEmpty
        (@($script:Boxes | ForEach-Object { $_.Title + ': ' + $_.Text }) -join '|') | Should -BeExactly $Boxes
        Get-TestFileText (Join-Path $script:World.Mods 'viejo.jar') | Should -BeExactly $script:OldJar
        Should -Invoke Update-NIVRAReadiness -Times 0 -Exactly
    }
}

Describe 'The background look-up' {
    BeforeAll {
        # Nothing listens there: every look-up fails at once, as an
        # unreachable Modrinth would.
        $script:SavedBase = $script:NIVRAModrinthBase
        $script:NIVRAModrinthBase = 'https://127.0.0.1:' + (Get-FreePort)
    }
    AfterAll { $script:NIVRAModrinthBase = $script:SavedBase }
    BeforeEach {
        Reset-TestWorld
        $script:personalRemoteJob = $null
        $script:Timers = New-Object System.Collections.Generic.List[object]
        Mock New-NIVRAPersonalPollTimer { $timer = New-FakeTimer; $script:Timers.Add($timer); return $timer }
        [void](New-PersonalJar (Join-Path $script:World.Mods 'a.jar') 'amod')
        [void](New-PersonalJar (Join-Path $script:World.Mods 'b.jar') 'bmod' '1.0-beta.1')
        [void](Open-TestManager 'mod')
    }
    AfterEach {
        if ($script:personalRemoteJob) { Wait-RemoteJob }
    }

    It 'asks only about rows with a SHA-1 that are not blocked' {
        $rows = @(
            New-NIVRAPersonalRow ([pscustomobject]@{ Path = 'a.zip'; Hash = ('ab' * 20); State = 'Compatible (formato)'; Type = 'datapack' })
            New-NIVRAPersonalRow ([pscustomobject]@{ Path = 'carpeta'; Hash = ''; State = 'Compatible (formato)'; Type = 'datapack' })
            New-NIVRAPersonalRow ([pscustomobject]@{ Path = 'b.zip'; Hash = ('ab' * 20); State = 'Bloqueado'; Type = 'resourcepack' })
            New-NIVRAPersonalRow ([pscustomobject]@{ Path = 'c.zip'; Hash = ('ab' * 19 + 'a'); State = 'Información parcial'; Type = 'resourcepack' })
            New-NIVRAPersonalRow ([pscustomobject]@{ Path = 'd.jar'; Hash = ('CD' * 20); State = 'Información parcial'; Type = 'mod' })
        )
        $work = @(Get-NIVRAPersonalWorkItems $rows)
        (@($work | ForEach-Object { $_.Path + '/' + $_.Type }) -join ',') | Should -BeExactly 'a.zip/datapack,d.jar/mod'
        (@($rows | ForEach-Object { $_.Remote }) -join ',') | Should -BeExactly 'Consultando...,No verificable,No verificable,No verificable,Consultando...'
    }

    It 'hands the second engine a script that parses and carries the look-up' {
        $tokens = $null
        $errors = $null
        $ast = [System.Management.Automation.Language.Parser]::ParseInput((Get-NIVRAPersonalRemoteScript), [ref]$tokens, [ref]$errors)
        @($errors).Count | Should -Be 0
        @($ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $true) | ForEach-Object { $_.Name }) |
            Should -Be @('Get-NIVRAModrinthUpdates')
    }

    It 'runs in a second engine, polled, and releases itself and its timer' {
        $c = $script:personalWindow
        Select-NIVRAPersonalRow 0
        Start-NIVRAPersonalRemoteCheck
        $job = $script:personalRemoteJob
        $job | Should -Not -BeNullOrEmpty
        $job.Runspace.Id | Should -Not -Be ([runspace]::DefaultRunspace.Id)
        $c.CheckEnabled | Should -BeFalse
        (@($c.Rows | ForEach-Object { $_.Remote }) -join ',') | Should -BeExactly 'Consultando...,No verificable'
        # At most one at a time.
        Start-NIVRAPersonalRemoteCheck
        $script:personalRemoteJob | Should -Be $job
        $script:Timers.Count | Should -Be 1
        Wait-RemoteJob
        $c.Rows[0].Remote | Should -BeExactly 'No verificable'
        $c.Rows[0].RemoteTip | Should -BeExactly 'No se confirmó versión nueva compatible'
        $c.Remote[$c.Rows[0].Item.Path].Status | Should -BeExactly 'No verificable'
        $c.Remote.ContainsKey($c.Rows[1].Item.Path) | Should -BeFalse
        $c.CheckEnabled | Should -BeTrue
        $c.Details | Should -BeLike '*Modrinth: No verificable *'
        @($script:Timers[0].Stops, $script:Timers[0].Disposals) | Should -Be @(1, 1)
        $job.Runspace.RunspaceStateInfo.State | Should -Be 'Closed'
    }

    It 'outlives a closed dialog, drops its answers and leaves no timer' {
        $c = $script:personalWindow
        Start-NIVRAPersonalRemoteCheck
        $script:personalWindow = $null
        Wait-RemoteJob
        $script:personalRemoteJob | Should -BeNullOrEmpty
        @($script:Timers[0].Stops, $script:Timers[0].Disposals) | Should -Be @(1, 1)
        $c.Rows[0].Remote | Should -BeExactly 'Consultando...'
        $c.Remote.Count | Should -Be 0
        # Nothing to start without a dialog.
        Start-NIVRAPersonalRemoteCheck
        $script:personalRemoteJob | Should -BeNullOrEmpty
    }

    It 'starts nothing without rows worth asking about' {
        Remove-Item -LiteralPath (Join-Path $script:World.Mods 'a.jar')
        Update-NIVRAPersonalList
        Start-NIVRAPersonalRemoteCheck
        $script:personalRemoteJob | Should -BeNullOrEmpty
        $script:personalWindow.Rows[0].Remote | Should -BeExactly 'No verificable'
        $script:Timers.Count | Should -Be 0
    }

    It 'reads "No verificable" where the answers cannot be collected' {
        Mock Get-NIVRAPersonalRemoteScript { return 'throw "roto"' }
        Start-NIVRAPersonalRemoteCheck
        Wait-RemoteJob
        $script:personalWindow.Rows[0].Remote | Should -BeExactly 'No verificable'
        $script:personalWindow.CheckEnabled | Should -BeTrue
        @($script:Timers[0].Stops, $script:Timers[0].Disposals) | Should -Be @(1, 1)
    }

    It 'clears the job and enables the button when it cannot start' {
        Mock Get-NIVRAPersonalRemoteScript { throw 'sin motor' }
        Start-NIVRAPersonalRemoteCheck
        $script:personalRemoteJob | Should -BeNullOrEmpty
        $script:personalWindow.CheckEnabled | Should -BeTrue
        $script:personalWindow.Rows[0].Remote | Should -BeExactly 'No verificable'
    }
}

BeforeDiscovery {
    $sha512 = 'ab' * 64
    $current = @{ id = 'AAAA1111'; version_number = '1.4.0'; version_type = 'release'; files = @(@{ hashes = @{ sha512 = $sha512 }; url = 'https://cdn.ejemplo.test/a.jar'; primary = $true }) }
    $newer = @{ id = 'BBBB2222'; version_number = '1.5.0'; version_type = 'release'; files = @(@{ hashes = @{ sha512 = $sha512 }; url = 'https://cdn.ejemplo.test/b.zip'; primary = $true }) }
    $beta = @{ id = 'CCCC3333'; version_number = '2.0.0-beta.1'; version_type = 'beta'; files = @(@{ hashes = @{ sha512 = $sha512 }; url = 'https://cdn.ejemplo.test/c.zip'; primary = $true }) }
    $plain = @{ id = 'DDDD4444'; version_number = '1.6.0'; version_type = 'release'; files = @(@{ hashes = @{ sha512 = $sha512 }; url = 'http://cdn.ejemplo.test/d.jar'; primary = $true }) }
    # Known: in the answer of the first request. Update: this file's entry
    # in the answer for its loader, none when absent.
    $script:BackgroundCases = @(
        @{ Case = 'up to date'; File = 'a.jar'; Type = 'mod'; Loader = 'fabric'; Known = $true; Update = $current; Remote = 'Al día (Modrinth)'; Tip = 'Versión estable: 1.4.0' }
        @{ Case = 'a newer stable version'; File = 'b.zip'; Type = 'resourcepack'; Loader = 'minecraft'; Known = $true; Update = $newer; Remote = 'Actualización estable'; Tip = 'Versión estable: 1.5.0' }
        @{ Case = 'a beta answer'; File = 'c.zip'; Type = 'datapack'; Loader = 'datapack'; Known = $true; Update = $beta; Remote = 'Sin versión estable 26.3'; Tip = 'No se confirmó versión nueva compatible' }
        @{ Case = 'no stable version for 26.3'; File = 'd.jar'; Type = 'mod'; Loader = 'fabric'; Known = $true; Remote = 'Sin versión estable 26.3'; Tip = 'No se confirmó versión nueva compatible' }
        @{ Case = 'a file Modrinth does not know'; File = 'e.jar'; Type = 'mod'; Loader = 'fabric'; Known = $false; Remote = 'No publicado en Modrinth'; Tip = 'No se confirmó versión nueva compatible' }
        @{ Case = 'a download that is not https'; File = 'i.jar'; Type = 'mod'; Loader = 'fabric'; Known = $true; Update = $plain; Remote = 'No verificable'; Tip = 'No se confirmó versión nueva compatible' }
    )
    for ($i = 0; $i -lt $script:BackgroundCases.Count; $i++) { $script:BackgroundCases[$i].Sha1 = ('{0:x2}' -f ($i + 160)) * 20 }
}

Describe 'The background look-up against Modrinth' -ForEach @(@{ Cases = $script:BackgroundCases }) {
    BeforeAll {
        $repoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
        $testing = Join-Path $repoRoot (Join-Path 'tools' 'testing')
        $ca = Join-Path $TestDrive 'ca-fondo'
        & bash (Join-Path $testing 'make_test_ca.sh') $ca | Out-Null
        # One answer for all the files, and one for the update of all of
        # them, each shaped as Modrinth's: a map from hash to version.
        $known = @{}
        $updates = @{}
        foreach ($case in $Cases) {
            if ($case.Known) { $known[$case.Sha1] = @{ id = 'AAAA1111'; version_number = '1.4.0'; version_type = 'release' } }
            if ($case.Update) { $updates[$case.Sha1] = $case.Update }
        }
        $answers = @{ 'POST /v2/version_files' = @{ json = $known }; 'POST /v2/version_files/update' = @{ json = $updates } }
        $answersFile = Join-Path $TestDrive 'fondo-answers.json'
        Write-TestText $answersFile (ConvertTo-Json -InputObject $answers -Depth 10 -Compress)
        $log = Join-Path $TestDrive 'fondo.jsonl'
        . (Join-Path $testing 'TestServer.ps1')
        $started = Start-NIVRATestHttpsServer -Root $TestDrive -Ca $ca -Log $log -Answers $answersFile
        $script:FondoServer = $started.Process
        $base = $started.Base

        # .NET reads SSL_CERT_FILE when a process starts: the dialog's model
        # and its look-up run in a PowerShell of their own that trusts our
        # authority, polled as the timer polls, once with the dialog open
        # and once closed right after the start.
        $rows = @(foreach ($case in $Cases) { @{ Path = (Join-Path $TestDrive $case.File); Hash = $case.Sha1; Type = $case.Type } })
        $rowsFile = Join-Path $TestDrive 'fondo-rows.json'
        Write-TestText $rowsFile (ConvertTo-Json -InputObject $rows -Depth 5)
        $out = Join-Path $TestDrive 'fondo-out.json'
        $child = Join-Path $TestDrive 'fondo-child.ps1'
        Write-TestText $child @'
param([string]$Main, [string]$Base, [string]$Rows, [string]$Out)
. $Main
$script:NIVRAModrinthBase = $Base
$script:NIVRAModrinthTimeoutsMs = @(1500, 1500)
$script:timers = New-Object System.Collections.Generic.List[object]
function New-NIVRAPersonalPollTimer {
    $timer = [pscustomobject]@{ Stops = 0; Disposals = 0 }
    $timer | Add-Member -MemberType ScriptMethod -Name Stop -Value { $this.Stops++ }
    $timer | Add-Member -MemberType ScriptMethod -Name Dispose -Value { $this.Disposals++ }
    $script:timers.Add($timer)
    return $timer
}
function New-Context {
    $context = New-NIVRAPersonalContext 'datapack' $PSScriptRoot
    $context.Rows = @(foreach ($row in @(Get-Content -Raw -LiteralPath $Rows | ConvertFrom-Json)) {
            New-NIVRAPersonalRow ([pscustomobject]@{ Name = $row.Path; Version = '1'; Path = $row.Path; State = 'Compatible (formato)'; Issues = @(); Warnings = @()
                    Hash = $row.Hash; Type = $row.Type })
        })
    return $context
}
function Wait-Job {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    while ($null -ne $script:personalRemoteJob -and $watch.ElapsedMilliseconds -lt 30000) {
        Invoke-NIVRAPersonalRemoteTick
        Start-Sleep -Milliseconds 50
    }
    return [int]$watch.ElapsedMilliseconds
}
$result = [ordered]@{}
$open = New-Context
$script:personalWindow = $open
Start-NIVRAPersonalRemoteCheck
$result.Started = ($null -ne $script:personalRemoteJob)
$result.Ms = Wait-Job
$result.Rows = @($open.Rows | ForEach-Object { [ordered]@{ Path = $_.Item.Path; Remote = $_.Remote; Tip = $_.RemoteTip } })
$result.Remote = @($open.Remote.Keys | ForEach-Object { [ordered]@{ Path = $_; Status = $open.Remote[$_].Status; Version = $open.Remote[$_].Version } })
$result.CheckEnabled = $open.CheckEnabled
$closed = New-Context
$script:personalWindow = $closed
Start-NIVRAPersonalRemoteCheck
$result.ClosedStarted = ($null -ne $script:personalRemoteJob)
$script:personalWindow = $null
[void](Wait-Job)
$result.ClosedJobLeft = ($null -ne $script:personalRemoteJob)
$result.ClosedRows = @($closed.Rows | ForEach-Object { $_.Remote } | Select-Object -Unique)
$result.ClosedRemote = $closed.Remote.Count
$result.Timers = @($script:timers | ForEach-Object { [string]$_.Stops + '/' + [string]$_.Disposals })
[System.IO.File]::WriteAllText($Out, (ConvertTo-Json -InputObject $result -Depth 6))
'@
        $pwsh = (Get-Process -Id $PID).Path
        $prefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($pwsh) -eq 'dotnet') { $prefix = @(Join-Path $PSHOME 'pwsh.dll') }
        $start = New-Object System.Diagnostics.ProcessStartInfo
        $start.FileName = $pwsh
        foreach ($argument in $prefix + @('-NoProfile', '-File', $child, (Get-NIVRATestMainScript), $base, $rowsFile, $out)) { $start.ArgumentList.Add($argument) }
        $start.UseShellExecute = $false
        $start.Environment['SSL_CERT_FILE'] = Join-Path $ca 'ca.pem'
        $start.Environment['LOCALAPPDATA'] = Join-Path $TestDrive 'fondo-home'
        $process = [System.Diagnostics.Process]::Start($start)
        $process.WaitForExit()
        $script:Fondo = Get-Content -Raw -LiteralPath $out | ConvertFrom-Json
        $script:FondoRequests = @(Get-Content -LiteralPath $log | ForEach-Object { $_ | ConvertFrom-Json })
    }
    AfterAll {
        if ($script:FondoServer -and -not $script:FondoServer.HasExited) {
            $script:FondoServer.StandardInput.Close()
            if (-not $script:FondoServer.WaitForExit(5000)) { $script:FondoServer.Kill() }
        }
    }

    It '<Case> reads "<Remote>"' -ForEach $Cases {
        $script:Fondo.Started | Should -BeTrue
        $path = Join-Path $TestDrive $File
        $row = @($script:Fondo.Rows | Where-Object { $_.Path -eq $path })
        $row.Count | Should -Be 1
        $row[0].Remote | Should -BeExactly $Remote
        $row[0].Tip | Should -BeExactly $Tip
        $stored = @($script:Fondo.Remote | Where-Object { $_.Path -eq $path })
        $stored[0].Status | Should -BeExactly $Remote
    }

    It 'asks for every file in one request, then once per loader, with the dialog open and again closed' {
        $script:FondoRequests | Should -HaveCount 8
        foreach ($request in $script:FondoRequests) {
            $request.method | Should -BeExactly 'POST'
            $request.headers.'User-Agent' | Should -BeExactly (Get-NIVRATestUserAgent)
            $request.headers.'Content-Type' | Should -BeExactly 'application/json'
        }
        $all = '[' + (($Cases | ForEach-Object { '"' + $_.Sha1 + '"' }) -join ',') + ']'
        foreach ($run in @(0, 4)) {
            $script:FondoRequests[$run].path | Should -BeExactly '/v2/version_files'
            $script:FondoRequests[$run].body | Should -BeExactly ('{"hashes":' + $all + ',"algorithm":"sha1"}')
            foreach ($loader in @('fabric', 'minecraft', 'datapack')) {
                $group = '[' + (($Cases | Where-Object { $_.Known -and $_.Loader -eq $loader } | ForEach-Object { '"' + $_.Sha1 + '"' }) -join ',') + ']'
                $body = '{"hashes":' + $group + ',"algorithm":"sha1","loaders":["' + $loader + '"],"game_versions":["26.3"],"version_types":["release"]}'
                @($script:FondoRequests[($run + 1)..($run + 3)] | Where-Object { $_.path -eq '/v2/version_files/update' -and $_.body -ceq $body }) | Should -HaveCount 1
            }
        }
    }

    It 'ends with the button enabled and the timer stopped and released' {
        $script:Fondo.CheckEnabled | Should -BeTrue
        $script:Fondo.Timers[0] | Should -BeExactly '1/1'
    }

    It 'outlives a dialog closed before the answer, drops the answers and leaves no timer' {
        $script:Fondo.ClosedStarted | Should -BeTrue
        $script:Fondo.ClosedJobLeft | Should -BeFalse
        @($script:Fondo.ClosedRows) | Should -Be @('Consultando...')
        $script:Fondo.ClosedRemote | Should -Be 0
        @($script:Fondo.Timers) | Should -Be @('1/1', '1/1')
    }
}
