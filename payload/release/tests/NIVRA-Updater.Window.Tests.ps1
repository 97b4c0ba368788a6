# What the main window shows and what its buttons do, decided by plain
# functions over the catalogue records: rows, chips, summary, filter,
# details, readiness, layout and the buttons that reach other modules.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')

    function New-Row {
        param([string]$Id, [string]$Policy = 'optional', [bool]$Use = $false, [string]$Status = 'Sin instalar', [string]$Description = '',
            [string[]]$Requires = @(), [string]$Name = $Id)
        $entry = [pscustomobject]@{ id = $Id; name = $Name; policy = $Policy; description = $Description; requires = $Requires
            filename = ($Id + '.jar'); sha256 = ('0' * 64); version = '1.0'; url = '' }
        return [pscustomobject]@{ Entry = $entry; Use = $Use; Status = $Status; Visible = $true }
    }

    # A resource or shader pack row as the catalogue makes it from a
    # manifest entry; the kind follows the folder.
    function New-FileRow {
        param([string]$Path, [string]$Policy = 'optional', [bool]$Use = $false, [string]$Status = 'Sin instalar', [string]$Name = '', [string]$Description = '')
        $kind = @{ resourcepacks = 'resourcepack'; shaderpacks = 'shaderpack' }[$Path.Split('/')[0]]
        $entry = [pscustomobject]@{ path = $Path; kind = $kind; name = $Name; description = $Description; url = ''; policy = $Policy; sha256 = ('0' * 64) }
        return [pscustomobject]@{ Entry = (ConvertTo-NIVRAPackFileRowEntry $entry); Use = $Use; Status = $Status; Visible = $true; Kind = $kind }
    }
}

Describe 'Short descriptions' {
    It '<Case>' -ForEach @(
        @{ Case = 'a known id takes the table text over the manifest'; Id = 'sodium'; Text = 'otra cosa'; Expected = 'Mejora los FPS y la fluidez de Minecraft.' }
        @{ Case = 'the table is looked up by the exact id'; Id = 'Sodium'; Text = 'Texto del pack'; Expected = 'Texto del pack' }
        @{ Case = 'runs of line breaks become one blank'; Id = 'x'; Text = "  Uno`r`n`r`nDos`nTres  "; Expected = 'Uno Dos Tres' }
        @{ Case = '97 characters stay whole'; Id = 'x'; Text = ('a' * 97); Expected = ('a' * 97) }
        @{ Case = '150 characters become 94 and three dots'; Id = 'x'; Text = ('b' * 150); Expected = ('b' * 94 + '...') }
        @{ Case = 'blanks before the cut are dropped'; Id = 'x'; Text = ('c' * 90 + '      ' + 'd' * 10); Expected = ('c' * 90 + '...') }
    ) {
        Get-NIVRAFriendlyDescription $Id $Text | Should -BeExactly $Expected
    }

    It 'shows the whole description in the tooltip and a fixed text for a blank one' {
        $long = New-Row 'x' -Description ('e' * 150)
        (Get-NIVRARowView $long 0).Description.Length | Should -Be 97
        (Get-NIVRARowView $long 0).Tooltip | Should -Be ('e' * 150)
        (Get-NIVRARowView (New-Row 'y' -Description '   ') 0).Tooltip | Should -Be 'Sin descripcion publicada.'
    }
}

Describe 'Row styles and chips' {
    It '<Case>' -ForEach @(
        @{ Case = 'a required row'; Policy = 'required'; Use = $true; Status = 'Al día'; Index = 0
            Expected = 'NECESARIO Panel Text Amber Green True'; Chips = 'AmberDim/Amber GreenDim/Green' }
        @{ Case = 'a ticked optional row on an odd index'; Policy = 'optional'; Use = $true; Status = 'Sin instalar'; Index = 1
            Expected = 'OPCIONAL RowAlt Text Green Blue False'; Chips = 'GreenDim/Green BlueDim/Blue' }
        @{ Case = 'an unticked optional row'; Policy = 'optional'; Use = $false; Status = 'Sin instalar'; Index = 2
            Expected = 'OPCIONAL Panel Gray Muted Muted False'; Chips = 'Panel2/Muted Panel2/Muted' }
        @{ Case = 'another version, unticked'; Policy = 'optional'; Use = $false; Status = 'Otra versión'; Index = 3
            Expected = 'OPCIONAL RowAlt Gray Muted Amber False'; Chips = 'Panel2/Muted AmberDim/Amber' }
    ) {
        $row = New-Row 'm' -Policy $Policy -Use $Use -Status $Status
        $view = Get-NIVRARowView $row $Index
        (@($view.Policy, $view.Back, $view.Fore, $view.PolicyFore, $view.StatusFore, $view.ReadOnly) -join ' ') | Should -Be $Expected
        $painted = foreach ($column in @('Politica', 'Estado')) { $c = Get-NIVRAChipColors $column $row; $c.Back + '/' + $c.Fore }
        ($painted -join ' ') | Should -Be $Chips
        foreach ($name in @($view.Back, $view.Fore, $view.PolicyFore, $view.StatusFore)) { $script:NIVRAPalette.Contains($name) | Should -BeTrue }
    }

    It 'centres a chip 23 high, as wide as the text plus 16 but at most the cell less 10, and none under 10' {
        $chip = Get-NIVRAChipBounds 100 40 120 41 60
        @($chip.X, $chip.Y, $chip.Width, $chip.Height) | Should -Be @(122, 49, 76, 23)
        (Get-NIVRAChipBounds 0 0 50 41 200).Width | Should -Be 40
        Get-NIVRAChipBounds 0 0 19 41 30 | Should -BeNullOrEmpty
    }
}

Describe 'Summary and filter' {
    BeforeAll {
        $script:rows = @(
            (New-Row 'fabric-api' -Policy 'required' -Use $true -Name 'Fabric API' -Description 'Base de todo')
            (New-Row 'sodium' -Use $true -Name 'Sodium' -Description 'Rendimiento grafico')
            (New-Row 'freecam' -Use $false -Name 'Freecam' -Description 'Camara libre, sin rendimiento extra')
            (New-Row 'jade' -Use $false -Name 'Jade' -Description 'Informacion del bloque')
        )
    }

    It 'counts all rows and the ticked ones, in the singular for one' {
        Get-NIVRASummaryText $script:rows | Should -BeExactly '4 mods   ·   2 seleccionados'
        Get-NIVRASummaryText @($script:rows[0]) | Should -BeExactly '1 mod   ·   1 seleccionado'
        Get-NIVRASummaryText @($script:rows[2]) | Should -BeExactly '1 mod   ·   0 seleccionados'
    }

    It 'shows for <Mode> and "<Search>": <Shown>' -ForEach @(
        @{ Mode = 'Todos'; Search = ''; Shown = 'fabric-api sodium freecam jade' }
        @{ Mode = 'Obligatorios'; Search = ''; Shown = 'fabric-api' }
        @{ Mode = 'Opcionales'; Search = ''; Shown = 'sodium freecam jade' }
        @{ Mode = 'Activados'; Search = ''; Shown = 'fabric-api sodium' }
        @{ Mode = 'Desactivados'; Search = ''; Shown = 'freecam jade' }
        @{ Mode = 'Desactivados'; Search = ' RENDIMIENTO '; Shown = 'freecam' }
        @{ Mode = 'Todos'; Search = 'jad'; Shown = 'jade' }
        @{ Mode = 'Todos'; Search = 'nada de esto'; Shown = '' }
    ) {
        $script:ui.FilterMode = $Mode
        $script:ui.SearchText = $Search
        $script:catalogueRows = $script:rows
        Apply-NIVRAFilter
        (@($script:rows | Where-Object { $_.Visible } | ForEach-Object { $_.Entry.id }) -join ' ') | Should -Be $Shown
    }
}

Describe 'Details of a selection' {
    It '<Case>' -ForEach @(
        @{ Case = 'with a version and an https page'; Version = '0.6.1'; Url = 'https://modrinth.com/mod/sodium'; Title = 'Sodium  ·  v0.6.1'; Page = $true }
        @{ Case = 'without a version'; Version = ''; Url = 'https://x.example'; Title = 'Sodium'; Page = $true }
        @{ Case = 'with a page that is not https'; Version = '1'; Url = 'http://x.example'; Title = 'Sodium  ·  v1'; Page = $false }
    ) {
        $entry = [pscustomobject]@{ id = 'sodium'; name = 'Sodium'; version = $Version; url = $Url; description = '' }
        $details = Get-NIVRASelectionDetails $entry
        $details.Title | Should -BeExactly $Title
        $details.Text | Should -Be 'Mejora los FPS y la fluidez de Minecraft.'
        $details.PageEnabled | Should -Be $Page
    }

    It 'reads the fixed texts before any selection' {
        $details = Get-NIVRASelectionDetails $null
        $details.Title | Should -Be 'Selecciona un mod para ver sus detalles.'
        $details.Text | Should -Be 'Las descripciones y paginas se publican desde el panel de administracion NIVRA.'
        $details.PageEnabled | Should -BeFalse
    }
}

Describe 'Resource and shader packs in the catalogue' {
    It 'shows <Case> as "<Policy>" with the chips <Chips>' -ForEach @(
        @{ Case = 'a required resource pack'; Path = 'resourcepacks/Texturas.zip'; Required = $true; Use = $true; Status = 'Al día'
            Policy = 'RECURSOS · NECESARIO'; Fores = 'Amber Green True'; Chips = 'AmberDim/Amber GreenDim/Green' }
        @{ Case = 'a ticked optional resource pack'; Path = 'resourcepacks/Texturas.zip'; Required = $false; Use = $true; Status = 'Sin instalar'
            Policy = 'RECURSOS · OPCIONAL'; Fores = 'Green Blue False'; Chips = 'GreenDim/Green BlueDim/Blue' }
        @{ Case = 'a required shader pack in another version'; Path = 'shaderpacks/Sombras.zip'; Required = $true; Use = $true; Status = 'Otra versión'
            Policy = 'SHADERS · NECESARIO'; Fores = 'Amber Amber True'; Chips = 'AmberDim/Amber AmberDim/Amber' }
        @{ Case = 'an unticked optional shader pack'; Path = 'shaderpacks/Sombras.zip'; Required = $false; Use = $false; Status = 'Sin instalar'
            Policy = 'SHADERS · OPCIONAL'; Fores = 'Muted Muted False'; Chips = 'Panel2/Muted Panel2/Muted' }
    ) {
        $published = 'optional'
        if ($Required) { $published = 'required' }
        $row = New-FileRow $Path -Policy $published -Use $Use -Status $Status -Name 'Paquete'
        $view = Get-NIVRARowView $row 0
        $view.Policy | Should -BeExactly $Policy
        (@($view.PolicyFore, $view.StatusFore, $view.ReadOnly) -join ' ') | Should -Be $Fores
        $painted = foreach ($column in @('Politica', 'Estado')) { $c = Get-NIVRAChipColors $column $row; $c.Back + '/' + $c.Fore }
        ($painted -join ' ') | Should -Be $Chips
    }

    It 'keeps a mod row that names its kind as a mod: "<Expected>"' -ForEach @(
        @{ Policy = 'required'; Expected = 'NECESARIO' }
        @{ Policy = 'optional'; Expected = 'OPCIONAL' }
    ) {
        $row = New-Row 'sodium' -Policy $Policy
        $row | Add-Member -NotePropertyName Kind -NotePropertyValue 'mod'
        (Get-NIVRARowView $row 0).Policy | Should -BeExactly $Expected
    }

    Context 'the filter' {
        BeforeAll {
            $script:mixed = @(
                (New-Row 'fabric-api' -Policy 'required' -Use $true -Name 'Fabric API' -Description 'Base de todo')
                (New-Row 'iris' -Use $false -Name 'Iris' -Description 'Carga shaders de noche')
                (New-FileRow 'resourcepacks/Texturas.zip' -Policy 'required' -Use $true -Name 'Texturas NIVRA' -Description 'Bloques del servidor')
                (New-FileRow 'resourcepacks/Fuentes.zip' -Use $true -Description 'Letras mas claras')
                (New-FileRow 'shaderpacks/Sombras.zip' -Use $false -Name 'Sombras' -Description 'Sombras suaves de noche')
                (New-FileRow 'shaderpacks/Brillo.zip' -Policy 'required' -Use $true -Name 'Brillo')
            )
        }

        It 'shows for <Mode> and "<Search>": <Shown>' -ForEach @(
            @{ Mode = 'Todos'; Search = ''; Shown = 'fabric-api iris resourcepacks/Texturas.zip resourcepacks/Fuentes.zip shaderpacks/Sombras.zip shaderpacks/Brillo.zip' }
            @{ Mode = 'Mods'; Search = ''; Shown = 'fabric-api iris' }
            @{ Mode = 'Paquetes de recursos'; Search = ''; Shown = 'resourcepacks/Texturas.zip resourcepacks/Fuentes.zip' }
            @{ Mode = 'Shaders'; Search = ''; Shown = 'shaderpacks/Sombras.zip shaderpacks/Brillo.zip' }
            @{ Mode = 'Obligatorios'; Search = ''; Shown = 'fabric-api resourcepacks/Texturas.zip shaderpacks/Brillo.zip' }
            @{ Mode = 'Opcionales'; Search = ''; Shown = 'iris resourcepacks/Fuentes.zip shaderpacks/Sombras.zip' }
            @{ Mode = 'Activados'; Search = ''; Shown = 'fabric-api resourcepacks/Texturas.zip resourcepacks/Fuentes.zip shaderpacks/Brillo.zip' }
            @{ Mode = 'Desactivados'; Search = ''; Shown = 'iris shaderpacks/Sombras.zip' }
            # The name, the file name when there is no name, and the
            # description are searched; the folder is not.
            @{ Mode = 'Todos'; Search = 'NOCHE'; Shown = 'iris shaderpacks/Sombras.zip' }
            @{ Mode = 'Shaders'; Search = 'noche'; Shown = 'shaderpacks/Sombras.zip' }
            @{ Mode = 'Mods'; Search = 'noche'; Shown = 'iris' }
            @{ Mode = 'Todos'; Search = 'fuentes'; Shown = 'resourcepacks/Fuentes.zip' }
            @{ Mode = 'Todos'; Search = 'shaderpacks'; Shown = '' }
            @{ Mode = 'Paquetes de recursos'; Search = 'sombras'; Shown = '' }
        ) {
            $script:ui.FilterMode = $Mode
            $script:ui.SearchText = $Search
            $script:catalogueRows = $script:mixed
            Apply-NIVRAFilter
            (@($script:mixed | Where-Object { $_.Visible } | ForEach-Object { $_.Entry.id }) -join ' ') | Should -Be $Shown
        }
    }

    It 'counts <Case> in the summary: <Expected>' -ForEach @(
        @{ Case = 'mods only, as it always did'; Mods = 24; Resources = 0; Shaders = 0; Ticked = 20; Expected = '24 mods   ·   20 seleccionados' }
        @{ Case = 'one resource pack and two shader packs'; Mods = 24; Resources = 1; Shaders = 2; Ticked = 20
            Expected = '24 mods   ·   1 paquete de recursos   ·   2 shaders   ·   20 seleccionados' }
        @{ Case = 'two resource packs and one shader pack'; Mods = 1; Resources = 2; Shaders = 1; Ticked = 1
            Expected = '1 mod   ·   2 paquetes de recursos   ·   1 shader   ·   1 seleccionado' }
        @{ Case = 'shader packs without resource packs'; Mods = 3; Resources = 0; Shaders = 3; Ticked = 6
            Expected = '3 mods   ·   3 shaders   ·   6 seleccionados' }
        @{ Case = 'a pack without mods'; Mods = 0; Resources = 1; Shaders = 0; Ticked = 0
            Expected = '0 mods   ·   1 paquete de recursos   ·   0 seleccionados' }
    ) {
        $rows = @(
            for ($i = 0; $i -lt $Mods; $i++) { New-Row ('m' + $i) }
            for ($i = 0; $i -lt $Resources; $i++) { New-FileRow ('resourcepacks/r' + $i + '.zip') }
            for ($i = 0; $i -lt $Shaders; $i++) { New-FileRow ('shaderpacks/s' + $i + '.zip') }
        )
        # The ticks fall on the last rows, so that pack rows count too.
        for ($i = 0; $i -lt $Ticked; $i++) { $rows[$rows.Count - 1 - $i].Use = $true }
        Get-NIVRASummaryText $rows | Should -BeExactly $Expected
    }

    It 'tells with nothing selected what pack <Version> carries: "<Expected>"' -ForEach @(
        @{ Version = '3'; Mods = 24; Kinds = @{ resourcepack = 1; shaderpack = 1; config = 5 }
            Expected = 'El pack 3 incluye 24 mods, 1 paquete de recursos, 1 shader y 5 archivos de configuración.' }
        @{ Version = '4'; Mods = 1; Kinds = @{ config = 1 }; Expected = 'El pack 4 incluye 1 mod y 1 archivo de configuración.' }
        @{ Version = '5'; Mods = 2; Kinds = @{ resourcepack = 3; shaderpack = 2 }; Expected = 'El pack 5 incluye 2 mods, 3 paquetes de recursos y 2 shaders.' }
        @{ Version = '6'; Mods = 0; Kinds = @{ shaderpack = 2 }; Expected = 'El pack 6 incluye 2 shaders.' }
        @{ Version = '7'; Mods = 0; Kinds = @{ resourcepack = 1; config = 2 }; Expected = 'El pack 7 incluye 1 paquete de recursos y 2 archivos de configuración.' }
        @{ Version = '8'; Mods = 9; Kinds = @{}; Expected = 'Las descripciones y paginas se publican desde el panel de administracion NIVRA.' }
    ) {
        $folders = @{ resourcepack = 'resourcepacks'; shaderpack = 'shaderpacks'; config = 'config' }
        $files = @(foreach ($kind in @('shaderpack', 'config', 'resourcepack')) {
                for ($i = 0; $i -lt [int]$Kinds[$kind]; $i++) { [pscustomobject]@{ path = ($folders[$kind] + '/f' + $i); kind = $kind; policy = 'required' } }
            })
        $manifest = [pscustomobject]@{ packVersion = $Version; mods = @(for ($i = 0; $i -lt $Mods; $i++) { [pscustomobject]@{ id = ('m' + $i) } }); files = $files }
        $details = Get-NIVRASelectionDetails $null $manifest
        $details.Text | Should -BeExactly $Expected
        $details.Title | Should -Be 'Selecciona un mod para ver sus detalles.'
        $details.PageEnabled | Should -BeFalse
    }

    It 'tells what the checked pack carries, and its rows count and filter as the summary says' {
        Reset-TestWorld
        Mock Show-NIVRAMessageBox { }
        [void](Publish-TestPack @(@{ Id = 'sodium'; Name = 'Sodium'; File = 'sodium.jar'; Policy = 'required' }) -PackVersion '3' -Files @(
                @{ Path = 'config/sodium-options.json'; Content = 'vsync=true' }
                @{ Path = 'resourcepacks/NIVRA Texturas.zip'; Content = 'texturas'; Name = 'Texturas NIVRA' }
                @{ Path = 'shaderpacks/Sombras.zip'; Content = 'sombras'; Policy = 'optional'; Name = 'Sombras' }))
        Invoke-NIVRACheckPack
        (Get-NIVRASelectionDetails $null).Text | Should -BeExactly 'El pack 3 incluye 1 mod, 1 paquete de recursos, 1 shader y 1 archivo de configuración.'
        $script:ui.Summary | Should -BeExactly '1 mod   ·   1 paquete de recursos   ·   1 shader   ·   2 seleccionados'
        $shader = @(Get-NIVRACatalogueRows)[-1]
        (Get-NIVRARowView $shader 2).Policy | Should -BeExactly 'SHADERS · OPCIONAL'
        $script:ui.FilterMode = 'Shaders'
        $script:ui.SearchText = ''
        Apply-NIVRAFilter
        @(Get-NIVRACatalogueRows | Where-Object { $_.Visible } | ForEach-Object { $_.Entry.name }) | Should -Be @('Sombras')
        $script:ui.FilterMode = 'Todos'
        # Without a pack checked the fixed texts come back.
        (Get-NIVRASelectionDetails $null $null).Text | Should -Be 'Las descripciones y paginas se publican desde el panel de administracion NIVRA.'
    }

    It 'details a selected pack row by its name and description, without a version: <Case>' -ForEach @(
        @{ Case = 'named, with an https page'; Name = 'Sombras'; Description = 'Sombras suaves.'; Url = 'https://example.org/sombras'
            Title = 'Sombras'; Text = 'Sombras suaves.'; Page = $true }
        @{ Case = 'without a name or a description'; Name = ''; Description = ''; Url = ''
            Title = 'Sombras.zip'; Text = 'Sin descripcion publicada.'; Page = $false }
    ) {
        $entry = ConvertTo-NIVRAPackFileRowEntry ([pscustomobject]@{ path = 'shaderpacks/Sombras.zip'; kind = 'shaderpack'; name = $Name
                description = $Description; url = $Url; policy = 'optional'; sha256 = ('0' * 64) })
        $details = Get-NIVRASelectionDetails $entry
        $details.Title | Should -BeExactly $Title
        $details.Text | Should -BeExactly $Text
        $details.PageEnabled | Should -Be $Page
    }
}

Describe 'Readiness' {
    BeforeAll {
        # Publishes the pack unless the test did (a JAR made again differs in
        # its time stamps), fills the grid and sets the ticks named.
        function Get-Verdict {
            param($Review = $null)
            if ($null -eq $script:manifest) { $script:manifest = Publish-TestPack $script:pack }
            Refresh-Grid
            foreach ($row in Get-NIVRACatalogueRows) { if ($script:ticks.ContainsKey($row.Entry.id)) { $row.Use = $script:ticks[$row.Entry.id] } }
            return Get-NIVRAReadiness $script:manifest (Get-NIVRACatalogueRows) $script:World.Game $Review
        }
    }

    BeforeEach {
        Reset-TestWorld
        $script:NIVRADigestCache = @{}
    }

    It 'reads "Pack sin comprobar" without a manifest and leaves play enabled' {
        $verdict = Get-NIVRAReadiness $null @() $script:World.Game $null
        @($verdict.Text, $verdict.Color, $verdict.PlayEnabled) | Should -Be @('Pack sin comprobar', 'Gray', $true)
    }

    It 'counts one missing required mod in the singular and disables play' {
        $script:pack = @(@{ Id = 'fabric-api'; Name = 'Fabric API'; File = 'fabric-api.jar'; Policy = 'required' })
        $script:ticks = @{}
        $verdict = Get-Verdict
        @($verdict.Text, $verdict.Color, $verdict.PlayEnabled, $verdict.Details) | Should -Be @('Falta 1 mod necesario', 'Amber', $false, 'Fabric API')
    }

    It 'lists a ticked missing mod, a hand-placed one that is unticked and a dependency left out, but not a ticked mod in place' {
        $script:pack = @(
            @{ Id = 'sodium'; Name = 'Sodium'; File = 'sodium.jar' }
            @{ Id = 'jade'; Name = 'Jade'; File = 'jade.jar' }
            @{ Id = 'lib'; Name = 'Lib'; File = 'lib.jar'; Requires = @('lib2') }
            @{ Id = 'lib2'; Name = 'Lib2'; File = 'lib2.jar' }
        )
        $script:manifest = Publish-TestPack $script:pack
        Copy-Item (Join-Path $script:World.Repo 'versions/2/mods/jade.jar') $script:World.Mods
        Copy-Item (Join-Path $script:World.Repo 'versions/2/mods/lib.jar') $script:World.Mods
        $script:ticks = @{ sodium = $true; jade = $false; lib = $true; lib2 = $false }
        $verdict = Get-Verdict
        $verdict.Text | Should -Be 'Cambios pendientes: 3'
        $verdict.Details | Should -Be 'Sodium, Retirar Jade, Dependencia lib2'
        $verdict.PlayEnabled | Should -BeTrue
    }

    It 'reviews only personal JARs: <Case>' -ForEach @(
        @{ Case = 'one blocked'; States = @('Bloqueado', 'Compatible'); Text = 'Atención: 1 mod personal incompatible'
            Details = 'El pack oficial está al día. En Mis mods se muestran problemas concretos: Nombre de a.jar' }
        @{ Case = 'a review that fails blocks the file name'; States = @('FALLA', 'Compatible'); Text = 'Atención: 1 mod personal incompatible'
            Details = 'El pack oficial está al día. En Mis mods se muestran problemas concretos: a.jar' }
        @{ Case = 'partial information'; States = @('Información parcial', 'Compatible'); Text = 'LISTO PARA JUGAR  |  Pack al día'
            Details = 'El pack oficial está comprobado; mods personales compatibles: 1. 1 mod personal con información parcial. Consultá los detalles si querés ampliar la revisión. La evaluación de metadatos no garantiza el funcionamiento dentro del juego.' }
        @{ Case = 'all compatible'; States = @('Compatible', 'Compatible'); Text = 'LISTO PARA JUGAR  |  Pack al día'
            Details = 'El pack oficial está comprobado; mods personales compatibles: 2. La evaluación de metadatos no garantiza el funcionamiento dentro del juego.' }
    ) {
        $script:pack = @(@{ Id = 'fabric-api'; Name = 'Fabric API'; File = 'fabric-api.jar'; Policy = 'required' })
        $script:manifest = Publish-TestPack $script:pack
        Copy-Item (Join-Path $script:World.Repo 'versions/2/mods/fabric-api.jar') $script:World.Mods
        [void](Add-TestGameJar 'a.jar' 'a' 'a')
        [void](Add-TestGameJar 'b.jar' 'b' 'b')
        $script:reviewed = New-Object System.Collections.Generic.List[string]
        $script:states = @{ 'a.jar' = $States[0]; 'b.jar' = $States[1] }
        $script:ticks = @{}
        $verdict = Get-Verdict {
            param($Path, $GameDir)
            $name = [System.IO.Path]::GetFileName($Path)
            $script:reviewed.Add($name)
            if ($script:states[$name] -eq 'FALLA') { throw 'metadatos ilegibles' }
            [pscustomobject]@{ State = $script:states[$name]; Name = ('Nombre de ' + $name) }
        }
        $verdict.Text | Should -BeExactly $Text
        $verdict.Details | Should -BeExactly $Details
        $script:reviewed | Should -Be @('a.jar', 'b.jar')
    }

    It 'hashes a file again only when its size or write time changed, and reuses what the grid hashed' {
        $path = Join-Path $script:World.Mods 'x.jar'
        [void](Add-TestGameJar 'x.jar' 'x' 'uno')
        $missing = Join-Path $script:World.Mods 'falta.jar'
        Mock Get-Sha { 'contado' }
        (Get-NIVRACachedShas @($path, $missing, $path))[$path] | Should -Be 'contado'
        (Get-NIVRACachedShas @($path))[$path] | Should -Be 'contado'
        Should -Invoke Get-Sha -Times 1 -Exactly
        [System.IO.File]::SetLastWriteTimeUtc($path, [datetime]::UtcNow.AddMinutes(-5))
        [void](Get-NIVRACachedShas @($path))
        Should -Invoke Get-Sha -Times 2 -Exactly
        [System.IO.File]::AppendAllText($path, 'mas')
        [System.IO.File]::SetLastWriteTimeUtc($path, [datetime]::UtcNow.AddMinutes(-5))
        [void](Get-NIVRACachedShas @($path))
        Should -Invoke Get-Sha -Times 3 -Exactly
        (Get-NIVRACachedShas @($missing))[$missing] | Should -Be ''
        Save-NIVRADigest $path 'del grid'
        (Get-NIVRACachedShas @($path))[$path] | Should -Be 'del grid'
        Should -Invoke Get-Sha -Times 3 -Exactly
    }

    It 'reviews each personal JAR once, again only when something in mods or the catalogue changes' {
        $script:manifest = Publish-TestPack @(@{ Id = 'fabric-api'; Name = 'Fabric API'; File = 'fabric-api.jar'; Policy = 'required' })
        Copy-Item (Join-Path $script:World.Repo 'versions/2/mods/fabric-api.jar') $script:World.Mods
        [void](Add-TestGameJar 'a.jar' 'a' 'a')
        [void](Add-TestGameJar 'b.jar' 'b' 'b')
        Refresh-Grid
        Mock Test-NIVRAPersonalMod { [pscustomobject]@{ State = 'Compatible'; Name = [System.IO.Path]::GetFileName($Path) } }
        Update-NIVRAReadiness
        Update-NIVRAReadiness
        Should -Invoke Test-NIVRAPersonalMod -Times 2 -Exactly
        $script:ui.Readiness.Details | Should -BeLike '*mods personales compatibles: 2.*'
        [void](Add-TestGameJar 'c.jar' 'c' 'c')
        Update-NIVRAReadiness
        Should -Invoke Test-NIVRAPersonalMod -Times 5 -Exactly
        $script:manifest = Publish-TestPack @(@{ Id = 'fabric-api'; Name = 'Fabric API'; File = 'fabric-api.jar'; Policy = 'required' })
        Update-NIVRAReadiness
        Should -Invoke Test-NIVRAPersonalMod -Times 8 -Exactly
    }

    It 'follows the Use boxes through the recount' {
        $script:pack = @(@{ Id = 'sodium'; Name = 'Sodium'; File = 'sodium.jar' })
        $script:manifest = Publish-TestPack $script:pack
        Refresh-Grid
        $script:ui.Readiness.Text | Should -Be 'LISTO PARA JUGAR  |  Pack al día'
        Set-NIVRARowUse (Get-NIVRACatalogueRows)[0] $true
        Update-NIVRAStats
        $script:ui.Summary | Should -Be '1 mod   ·   1 seleccionado'
        $script:ui.Readiness.Text | Should -Be 'Cambios pendientes: 1'
    }
}

Describe 'Layout' {
    BeforeAll {
        # Two rectangles overlap when they share more than an edge.
        function Test-Overlap {
            param($A, $B)
            return ($A.X -lt $B.X + $B.Width -and $B.X -lt $A.X + $A.Width -and $A.Y -lt $B.Y + $B.Height -and $B.Y -lt $A.Y + $A.Height)
        }
    }

    It 'lays out nothing while the client area is under 930 by 620' {
        Get-NIVRALayout 929 706 $false | Should -BeNullOrEmpty
        Get-NIVRALayout 1060 619 $false | Should -BeNullOrEmpty
    }

    It 'stacks the regions without gaps or overlaps and gives the grid the rest, at <Width> by <Height> with the advanced area <Advanced>' -ForEach @(
        @{ Width = 1060; Height = 706; Advanced = $false }
        @{ Width = 1060; Height = 706; Advanced = $true }
        @{ Width = 1600; Height = 1000; Advanced = $true }
    ) {
        $l = Get-NIVRALayout $Width $Height $Advanced
        $l.Header.Height | Should -Be 87
        $l.Footer.Y + $l.Footer.Height | Should -Be $Height
        $l.Footer.Height | Should -Be 109
        $l.Details.Height | Should -Be 77
        $l.Advanced.Height | Should -Be ([int]$Advanced * 135)
        foreach ($pair in @(@($l.Header, $l.Intro), @($l.Intro, $l.Filter), @($l.Filter, $l.Grid), @($l.Grid, $l.Details), @($l.Details, $l.Advanced))) {
            $pair[1].Y | Should -BeGreaterOrEqual ($pair[0].Y + $pair[0].Height)
        }
        $l.Advanced.Y + $l.Advanced.Height | Should -Be $l.Footer.Y
        $l.Grid.Height | Should -BeGreaterOrEqual 128
        $l.Grid.X | Should -Be 15
        $l.Grid.Width | Should -Be ($Width - 30)
    }

    # 930 by 620 is the smallest client area laid out; a 960 by 670 window
    # has a client area a little larger than that on any frame.
    # During the downloads the readiness line is hidden and the progress bar
    # and "Cancelar" stand in the footer with the buttons.
    It 'at <Width> by <Height> with the advanced area <Advanced>, downloading <Downloading>: no control overlaps another, each lies inside its region, the grid keeps three rows' -ForEach @(
        @{ Width = 930; Height = 620; Advanced = $false; Downloading = $false }
        @{ Width = 930; Height = 620; Advanced = $true; Downloading = $false }
        @{ Width = 944; Height = 631; Advanced = $true; Downloading = $false }
        @{ Width = 1060; Height = 706; Advanced = $true; Downloading = $false }
        @{ Width = 1600; Height = 1000; Advanced = $false; Downloading = $false }
        @{ Width = 930; Height = 620; Advanced = $false; Downloading = $true }
        @{ Width = 931; Height = 620; Advanced = $true; Downloading = $true }
        @{ Width = 944; Height = 631; Advanced = $true; Downloading = $true }
        @{ Width = 1060; Height = 706; Advanced = $false; Downloading = $true }
        @{ Width = 1600; Height = 1000; Advanced = $true; Downloading = $true }
    ) {
        $l = Get-NIVRALayout $Width $Height $Advanced $Downloading
        $regions = @('Header', 'Intro', 'Filter', 'Grid', 'Details', 'Advanced', 'Footer') | Where-Object { $l.$_.Height -gt 0 }
        foreach ($name in $regions) {
            $r = $l.$name
            ($r.X -ge 0 -and $r.Y -ge 0 -and $r.X + $r.Width -le $Width -and $r.Y + $r.Height -le $Height) | Should -BeTrue -Because $name
            foreach ($other in $regions) { if ($other -ne $name) { Test-Overlap $r $l.$other | Should -BeFalse -Because ($name + ' and ' + $other) } }
        }
        $l.Grid.Height | Should -BeGreaterOrEqual (35 + 3 * 41)
        $names = @($l.Controls.Keys)
        foreach ($name in $names) {
            $c = $l.Controls[$name]
            $r = $l.($c.Region)
            $r.Height | Should -BeGreaterThan 0 -Because ($name + ' needs its region')
            ($c.X -ge 0 -and $c.Y -ge 0 -and $c.X + $c.Width -le $r.Width -and $c.Y + $c.Height -le $r.Height) | Should -BeTrue -Because ($name + ' inside ' + $c.Region)
            foreach ($otherName in $names) {
                $o = $l.Controls[$otherName]
                if ($otherName -ne $name -and $o.Region -eq $c.Region) { Test-Overlap $c $o | Should -BeFalse -Because ($name + ' and ' + $otherName) }
            }
        }
        foreach ($name in @('Apply', 'Prepare', 'Toggle', 'MyMods', 'MyPacks', 'Play', 'Status', 'Check', 'Search')) { $names | Should -Contain $name }
        if ($Downloading) {
            $names | Should -Not -Contain 'Readiness'
            # A bar a player can read the progress on, and "Cancelar" whole.
            $l.Controls['DownloadBar'].Width | Should -BeGreaterOrEqual 200
            $l.Controls['DownloadCancel'].Width | Should -BeGreaterOrEqual 100
            $l.Controls['DownloadCancel'].Height | Should -BeGreaterOrEqual 30
        }
        else { $names | Should -Contain 'Readiness'; $names | Should -Not -Contain 'DownloadBar' }
        if ($Advanced) { foreach ($name in @('GameDir', 'PickProfile', 'Configure', 'Repository', 'Diagnosis', 'Assistance', 'Undo', 'Recheck')) { $names | Should -Contain $name } }
    }

    It 'gives the details panel up before the grid goes under three rows, and keeps it while there is room' {
        (Get-NIVRALayout 944 631 $true).Details.Height | Should -Be 0
        (Get-NIVRALayout 944 631 $false).Details.Height | Should -Be 77
        (Get-NIVRALayout 1060 706 $true).Details.Height | Should -Be 77
        $l = Get-NIVRALayout 930 620 $true
        $l.Advanced.Y | Should -Be ($l.Grid.Y + $l.Grid.Height + 8)
    }

    It 'keeps the footer buttons at their widths with room to spare and shrinks them no further than their least' {
        $wide = (Get-NIVRALayout 1060 706 $false).Controls
        @('Apply', 'Prepare', 'Toggle', 'MyMods', 'MyPacks', 'Play' | ForEach-Object { $wide[$_].Width }) | Should -Be @(150, 140, 160, 110, 130, 210)
        $narrow = (Get-NIVRALayout 930 620 $false).Controls
        $narrow['Play'].X + $narrow['Play'].Width | Should -Be 915
        $narrow['Apply'].X | Should -Be 15
        foreach ($b in $script:NIVRAFooterButtons) { $narrow[$b[0]].Width | Should -BeGreaterOrEqual $b[2] }
    }
}

Describe 'A row of buttons' {
    It 'flows from the left, stacks Right items from the right, and shares the shortfall: <Case>' -ForEach @(
        @{ Case = 'room to spare'; Right = 500; Expected = '0/100 110/50 400/100' }
        @{ Case = 'short by 60: each gives up the same share above its least'; Right = 210; Expected = '0/70 80/38 128/82' }
        @{ Case = 'shorter than the least: none goes under it'; Right = 100; Expected = '0/50 60/30 30/70' }
    ) {
        $items = @((New-NIVRARowItem 'a' 100 50), (New-NIVRARowItem 'b' 50 30), (New-NIVRARowItem 'c' 100 70 -Right))
        $row = Get-NIVRARowBounds $items 0 $Right 10
        (@('a', 'b', 'c' | ForEach-Object { [string]$row[$_].X + '/' + $row[$_].Width }) -join ' ') | Should -Be $Expected
    }
}

Describe 'Disabled buttons' {
    BeforeAll {
        # The contrast ratio of two #rrggbb colours, as the web's accessibility
        # guidelines define it.
        function Get-ContrastRatio {
            param([string]$A, [string]$B)
            $l = foreach ($hex in @($A, $B)) {
                $c = foreach ($i in @(1, 3, 5)) {
                    $v = [Convert]::ToInt32($hex.Substring($i, 2), 16) / 255.0
                    if ($v -le 0.04045) { $v / 12.92 } else { [Math]::Pow(($v + 0.055) / 1.055, 2.4) }
                }
                0.2126 * $c[0] + 0.7152 * $c[1] + 0.0722 * $c[2]
            }
            $hi = [Math]::Max($l[0], $l[1]); $lo = [Math]::Min($l[0], $l[1])
            return ($hi + 0.05) / ($lo + 0.05)
        }
    }

    It 'draws text on ground at a contrast of at least 4.5, with a border that is not the primary green' {
        $look = $script:NIVRADisabledButtonLook
        Get-ContrastRatio $script:NIVRAPalette[$look.Text] $script:NIVRAPalette[$look.Back] | Should -BeGreaterOrEqual 4.5
        $script:NIVRAPalette[$look.Line] | Should -Not -Be $script:NIVRAPalette['Green']
        $script:NIVRAPalette[$look.Back] | Should -Not -Be $script:NIVRAPalette['Green']
    }

    It 'gives every kind of control of the dark dialogs a text on ground of at least 4.5' {
        $script:NIVRADialogLook.Keys | Should -Contain 'Label'
        foreach ($kind in $script:NIVRADialogLook.Keys) {
            $pair = $script:NIVRADialogLook[$kind]
            Get-ContrastRatio $script:NIVRAPalette[$pair[1]] $script:NIVRAPalette[$pair[0]] | Should -BeGreaterOrEqual 4.5 -Because $kind
        }
    }

    It 'measures the check: the enabled styles read at least 4.5 too, and Muted on Panel2 would not' {
        Get-ContrastRatio $script:NIVRAPalette['Text'] $script:NIVRAPalette['Panel2'] | Should -BeGreaterOrEqual 4.5
        Get-ContrastRatio $script:NIVRAPalette['Bg'] $script:NIVRAPalette['Green'] | Should -BeGreaterOrEqual 4.5
        Get-ContrastRatio $script:NIVRAPalette['Muted'] $script:NIVRAPalette['Panel2'] | Should -BeLessThan 4.5
    }
}

Describe 'The buttons that reach other modules' {
    BeforeEach {
        Reset-TestWorld
        Mock Show-NIVRAMessageBox { $script:boxes.Add($Title + ': ' + $Text) }
        $script:boxes = New-Object System.Collections.Generic.List[string]
    }

    It 'takes the folder the setup wizard returns, saves it and refills the grid' {
        $script:manifest = Publish-TestPack @(@{ Id = 'sodium'; Name = 'Sodium'; File = 'sodium.jar' })
        $chosen = Join-Path $script:World.Root 'perfil-nivra'
        function Show-NIVRASetupWizard { param($SelectedGameDir, $Manifest, $PreferredLauncher) $script:asked = $SelectedGameDir; [pscustomobject]@{ Directory = $chosen } }
        $script:launcherPath = 'C:\L\MinecraftLauncher.exe'
        Invoke-NIVRASetupWizardButton
        $script:asked | Should -Be $script:World.Game
        Get-NIVRAGameDirField | Should -Be $chosen
        (Read-JsonObject (Join-Path $script:updaterData 'Configuracion.json')).gameDir | Should -Be $chosen
        @(Get-NIVRACatalogueRows).Count | Should -Be 1
        Get-NIVRAStatusText | Should -Be 'Perfil NIVRA listo. Busca actualizaciones y aplica la seleccion para esta carpeta.'
    }

    It 'tells of a cancelled wizard only for "Preparar juego"' {
        function Show-NIVRASetupWizard { param($SelectedGameDir, $Manifest, $PreferredLauncher) }
        Invoke-NIVRASetupWizardButton
        Get-NIVRAStatusText | Should -Be 'Preparacion cancelada. No se cambio la carpeta del juego.'
        Set-NIVRAStatusText 'antes'
        Invoke-NIVRASetupWizardButton -Diagnosis
        Get-NIVRAStatusText | Should -Be 'antes'
        Get-NIVRAGameDirField | Should -Be $script:World.Game
        Test-Path (Join-Path $script:updaterData 'Configuracion.json') | Should -BeFalse
    }

    It 'logs a failing wizard whole and shows its message titled for <Case>' -ForEach @(
        @{ Case = 'the wizard'; Diagnosis = $false; Title = 'NIVRA - Revisar Fabric' }
        @{ Case = 'the diagnosis'; Diagnosis = $true; Title = 'NIVRA - Diagnostico' }
    ) {
        function Show-NIVRASetupWizard { param($SelectedGameDir, $Manifest, $PreferredLauncher) throw 'Falta Java para Fabric.' }
        Invoke-NIVRASetupWizardButton -Diagnosis:$Diagnosis
        $script:boxes | Should -Be @($Title + ': Falta Java para Fabric.')
        Get-Content -Raw (Join-Path $script:updaterData 'Asistente-Diagnostico.log') | Should -Match 'Falta Java para Fabric\.[\s\S]*Show-NIVRASetupWizard'
    }

    It 'explains that an operation this release does not carry is not there yet, and shows a failing one in a box' {
        { Invoke-NIVRAFeature 'Show-NIVRAOperacionAusente' } | Should -Throw 'Esta opcion todavia no esta disponible en esta version de NIVRA Minecraft.'
        Invoke-NIVRAFeature 'Get-NIVRASummaryText' @{ Rows = @() } | Should -Be '0 mods   ·   0 seleccionados'
        Invoke-NIVRAFeature 'Get-NIVRAFriendlyDescription' @('x', 'texto') | Should -Be 'texto'
        function Show-NIVRAPersonalManager { param([string]$Kind) throw ('Sin acceso a ' + $Kind) }
        Invoke-NIVRAPersonalButton 'Datapacks'
        $script:boxes | Should -Be @('NIVRA Minecraft: Sin acceso a Datapacks')
    }

    It 'puts the picked profile in the field, reloads its state and names it in the status line without saving' {
        $pick = Join-Path $script:World.Root 'otro'
        function Show-GameProfilePicker { param($Current) $script:current = $Current; [pscustomobject]@{ Directory = $pick; Source = 'Prism' } }
        Invoke-NIVRAProfilePickerButton
        $script:current | Should -Be $script:World.Game
        Get-NIVRAGameDirField | Should -Be $pick
        $script:statePath | Should -Be (Get-PerProfileStatePath $pick)
        Get-NIVRAStatusText | Should -Be ('Instalacion elegida: Prism | ' + $pick)
        Test-Path (Join-Path $script:updaterData 'Configuracion.json') | Should -BeFalse
    }

    It 'shows what assistance returns, or its failure' {
        function Start-NIVRARequestedSupport { param($ScriptDirectory) 'AnyDesk abierto.' }
        Invoke-NIVRAAssistanceButton
        Get-NIVRAStatusText | Should -Be 'AnyDesk abierto.'
        function Start-NIVRARequestedSupport { param($ScriptDirectory) throw 'Firma no valida.' }
        Invoke-NIVRAAssistanceButton
        Get-NIVRAStatusText | Should -Be 'No se pudo abrir asistencia.'
        $script:boxes | Should -Be @('NIVRA - Asistencia: Firma no valida.')
    }

    It 'asks the welcome question only on a first run, and Yes opens the wizard' {
        Mock Confirm-NIVRAQuestion { $script:question = $Title; $true }
        Mock Invoke-NIVRASetupWizardButton { }
        $script:settingsExisted = $true
        Invoke-NIVRAWelcome
        Should -Invoke Confirm-NIVRAQuestion -Times 0 -Exactly
        $script:settingsExisted = $false
        Invoke-NIVRAWelcome
        $script:question | Should -Be 'Bienvenido a NIVRA Minecraft'
        Should -Invoke Invoke-NIVRASetupWizardButton -Times 1 -Exactly
    }

    It 'shows the readiness details in a box only when there are some' {
        $script:ui.Readiness = [pscustomobject]@{ Text = 'x'; Color = 'Gray'; PlayEnabled = $true; Details = '' }
        Show-NIVRAReadinessDetails
        $script:ui.Readiness.Details = 'Sodium, Jade'
        Show-NIVRAReadinessDetails
        $script:boxes | Should -Be @('Estado de NIVRA Minecraft: Sodium, Jade')
    }
}

Describe 'Start-up without a window' {
    It 'ends with exit code 1, before creating anything, when Windows Forms cannot be loaded' {
        $local = Join-Path $TestDrive 'sin-ventanas'
        # PowerShell installed as a .NET tool runs as dotnet on pwsh.dll.
        $info = New-Object System.Diagnostics.ProcessStartInfo((Get-Process -Id $PID).Path)
        $prefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($info.FileName) -eq 'dotnet') { $prefix = @(Join-Path $PSHOME 'pwsh.dll') }
        foreach ($argument in $prefix + @('-NoProfile', '-File', (Get-NIVRATestMainScript))) { $info.ArgumentList.Add($argument) }
        $info.Environment['LOCALAPPDATA'] = $local
        $info.RedirectStandardOutput = $true
        $info.RedirectStandardError = $true
        $info.UseShellExecute = $false
        $process = [System.Diagnostics.Process]::Start($info)
        $errors = $process.StandardError.ReadToEndAsync()
        [void]$process.StandardOutput.ReadToEnd()
        $process.WaitForExit(60000) | Should -BeTrue
        $process.ExitCode | Should -Be 1
        $errors.Result | Should -Match 'System.Windows.Forms'
        Test-Path -LiteralPath $local | Should -BeFalse
    }

    It 'checks the pack for a configured game folder that does not exist without creating it' {
        Reset-TestWorld
        $script:manifest = $null
        [void](Publish-TestPack @(@{ Id = 'fabric-api'; Name = 'Fabric API'; File = 'fabric-api.jar'; Policy = 'required' }))
        $missing = Join-Path $script:World.Root 'no-existe'
        Write-TestText (Join-Path $script:updaterData 'Configuracion.json') (ConvertTo-Json -InputObject ([ordered]@{
                    gameDir = $missing; repository = $script:World.Repo; choices = @{}; launcherPath = '' }))
        [void](Initialize-NIVRAStartupData)
        Invoke-NIVRAStartupCheck
        Get-NIVRAStatusText | Should -Be 'Pack 2 actualizado. Los mods necesarios permanecen seleccionados.'
        $script:ui.Readiness.Text | Should -Be 'Falta 1 mod necesario'
        Test-Path -LiteralPath $missing | Should -BeFalse
    }
}

Describe 'The splash during the start-up check' {
    BeforeEach {
        Reset-TestWorld
        $script:pumps = 0
        Mock Invoke-NIVRAWindowEvents { $script:pumps++ }
        Mock Test-NIVRAPersonalMod { [pscustomobject]@{ State = 'Compatible'; Name = 'x' } }
        $script:manifest = Publish-TestPack @(1..4 | ForEach-Object { @{ Id = ('m' + $_); Name = ('M' + $_); File = ('m' + $_ + '.jar') } })
        foreach ($name in @('m1.jar', 'personal-a.jar', 'personal-b.jar', 'personal-c.jar')) { [System.IO.File]::WriteAllText((Join-Path $script:World.Mods $name), 'x') }
        $script:splash = [pscustomobject]@{ Status = [pscustomobject]@{ Text = '' }; Step = [pscustomobject]@{ Text = '' } }
        $script:startupSplashActive = $true
    }

    AfterEach {
        $script:startupSplashActive = $false
        $script:splash = $null
        $script:NIVRASplashPumpMs = 40
    }

    It 'pumps the window between every file it reads, hashes and reviews, not only at its step texts' {
        $script:NIVRASplashPumpMs = 0
        Refresh-Grid
        # Four JARs read for the inventory, the one entry in mods hashed, three personal JARs reviewed.
        $script:pumps | Should -BeGreaterOrEqual 8
    }

    It 'pumps at most once in its interval between step texts' {
        $script:NIVRASplashPumpMs = 600000
        $script:NIVRASplashPumpedAt = [DateTime]::UtcNow
        for ($i = 0; $i -lt 50; $i++) { Invoke-NIVRASplashEvents }
        $script:pumps | Should -Be 0
        $script:NIVRASplashPumpedAt = [DateTime]::MinValue
        for ($i = 0; $i -lt 50; $i++) { Invoke-NIVRASplashEvents }
        $script:pumps | Should -Be 1
    }
}
