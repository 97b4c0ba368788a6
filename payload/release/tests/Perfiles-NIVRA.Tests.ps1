# Game folders and launcher profiles on a scratch machine: the official game
# root, the product folder, TLauncher and Prism reached through APPDATA and
# LOCALAPPDATA; the launcher and game processes through their one function.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')
    $script:Fixtures = Join-Path (Join-Path $PSScriptRoot 'fixtures') 'perfiles'
    $script:SavedVariables = @{}
    foreach ($name in @('APPDATA', 'LOCALAPPDATA', 'USERPROFILE')) { $script:SavedVariables[$name] = [Environment]::GetEnvironmentVariable($name) }

    # A user with nothing installed: the roaming and local folders exist,
    # nothing under them.
    function Reset-Machine {
        $script:Machine = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:APPDATA = Join-Path $script:Machine 'roaming'
        $env:LOCALAPPDATA = Join-Path $script:Machine 'local'
        $env:USERPROFILE = Join-Path $script:Machine 'perfil'
        foreach ($folder in @($env:APPDATA, $env:LOCALAPPDATA, $env:USERPROFILE)) { [void][System.IO.Directory]::CreateDirectory($folder) }
        $script:Root = Join-Path $env:APPDATA '.minecraft'
        $script:Product = Join-Path (Join-Path $env:LOCALAPPDATA 'MinecraftNivra') 'Cliente'
        Initialize-NIVRAUpdaterData
    }

    function New-Folder {
        param([string]$Path, [int]$Jars = 0)
        [void][System.IO.Directory]::CreateDirectory($Path)
        if ($Jars -gt 0) {
            $mods = Join-Path $Path 'mods'
            [void][System.IO.Directory]::CreateDirectory($mods)
            for ($i = 1; $i -le $Jars; $i++) { Write-TestText (Join-Path $mods ('mod' + $i + '.jar')) 'PK' }
        }
        return $Path
    }

    # A fixture copied in as the named file of the official game root.
    function Copy-Fixture {
        param([string]$Fixture, [string]$As)
        [void][System.IO.Directory]::CreateDirectory($script:Root)
        $target = Join-Path $script:Root $As
        [System.IO.File]::Copy((Join-Path $script:Fixtures $Fixture), $target, $true)
        return $target
    }

    # A classic profile file holding the given profiles (Id, Name, Version,
    # GameDir; GameDir $null leaves the member out).
    function Write-Profiles {
        param([object[]]$Profiles, [string]$As = 'launcher_profiles.json')
        $members = @()
        foreach ($launcherProfile in $Profiles) {
            $fields = @(('"name" : ' + (ConvertTo-Json -InputObject ([string]$launcherProfile.Name))),
                ('"lastVersionId" : ' + (ConvertTo-Json -InputObject ([string]$launcherProfile.Version))), '"type" : "custom"')
            if ($null -ne $launcherProfile.GameDir) { $fields += '"gameDir" : ' + (ConvertTo-Json -InputObject ([string]$launcherProfile.GameDir)) }
            $members += '    ' + (ConvertTo-Json -InputObject ([string]$launcherProfile.Id)) + ' : { ' + ($fields -join ', ') + ' }'
        }
        [void][System.IO.Directory]::CreateDirectory($script:Root)
        $path = Join-Path $script:Root $As
        Write-TestText $path ("{`n  `"profiles`" : {`n" + ($members -join ",`n") + "`n  },`n  `"version`" : 3`n}`n")
        return $path
    }

    function Get-Found { return @(Get-GameDirCandidates) }
}

AfterAll {
    foreach ($name in $script:SavedVariables.Keys) { [Environment]::SetEnvironmentVariable($name, $script:SavedVariables[$name]) }
}

Describe 'Get-GameDirCandidates: official profiles' {
    BeforeEach { Reset-Machine }

    It 'lists the profiles of a file shaped like the launcher''s, in the file''s order, with their folders' {
        $file = Copy-Fixture 'launcher_profiles.json' 'launcher_profiles.json'
        $found = @(Get-Found | Where-Object { $_.Kind -eq 'Oficial' })
        @($found | ForEach-Object { $_.ProfileId }) | Sort-Object | Should -Be @('b7d1c0a3e9f24e0c8d6a5b4c3d2e1f00', 'FabricTomas', 'PackTecnico')
        $byId = @{}
        foreach ($candidate in $found) { $byId[$candidate.ProfileId] = $candidate }
        # No gameDir: the official game root.
        $byId['b7d1c0a3e9f24e0c8d6a5b4c3d2e1f00'].Directory | Should -Be $script:Root
        $byId['b7d1c0a3e9f24e0c8d6a5b4c3d2e1f00'].Version | Should -Be 'latest-release'
        # %APPDATA% expanded, the \/ escape read as a slash, the \u escape as its letter.
        $byId['FabricTomas'].Directory | Should -Be (Join-Path $env:APPDATA '.minecraft-fabric')
        $byId['FabricTomas'].Name | Should -BeExactly 'Fabric de Tomás'
        # A Windows path with backslashes, read on any host as Windows would.
        $byId['PackTecnico'].Directory | Should -BeExactly 'C:\Juegos\Pack técnico'
        $byId['PackTecnico'].Name | Should -BeExactly 'Pack técnico ñandú'
        foreach ($candidate in $found) { $candidate.ProfileFile | Should -Be $file }
    }

    It 'reads the classic file before the Store one, each in its own order, and a file with a byte-order mark and CRLF' {
        [void](Copy-Fixture 'launcher_profiles_microsoft_store.json' 'launcher_profiles_microsoft_store.json')
        [void](Copy-Fixture 'una-linea.json' 'launcher_profiles.json')
        # Equal scores keep the order of finding.
        foreach ($folder in @('.minecraft-una', '.minecraft-tienda')) { [void](New-Folder (Join-Path $env:APPDATA $folder)) }
        $found = @(Get-Found | Where-Object { $_.Kind -eq 'Oficial' })
        @($found | ForEach-Object { $_.ProfileId }) | Should -Be @('UnaLinea', 'TiendaFabric', '5e4d3c2b1a0f49e8d7c6b5a493827160', 'Otro')
        @($found | ForEach-Object { Split-Path -Leaf $_.ProfileFile }) | Should -Be @('launcher_profiles.json', 'launcher_profiles_microsoft_store.json',
            'launcher_profiles_microsoft_store.json', 'launcher_profiles.json')
        $found[0].Name | Should -BeExactly 'Una línea'
    }

    It 'skips silently a file that <Case>' -ForEach @(
        @{ Case = 'is not complete JSON'; Fixture = 'roto.json' }
        @{ Case = 'has no profiles object'; Fixture = 'sin-perfiles.json' }
        @{ Case = 'has an empty profiles object'; Fixture = 'perfiles-vacios.json' }
    ) {
        [void](Copy-Fixture $Fixture 'launcher_profiles.json')
        [void](Copy-Fixture 'launcher_profiles_microsoft_store.json' 'launcher_profiles_microsoft_store.json')
        $found = @(Get-Found)
        @($found | Where-Object { $_.Kind -eq 'Oficial' } | ForEach-Object { Split-Path -Leaf $_.ProfileFile }) | Sort-Object -Unique |
            Should -Be @('launcher_profiles_microsoft_store.json')
        # The other places are still found.
        @($found | Where-Object { $_.Kind -eq 'Carpeta' }) | Should -HaveCount 1
    }

    It 'takes <Case>' -ForEach @(
        @{ Case = 'a blank gameDir as the official game root'; GameDir = '   '; Expected = 'root' }
        @{ Case = 'a gameDir with a trailing separator without it'; GameDir = '%APPDATA%/juego/'; Expected = 'juego' }
        @{ Case = 'a gameDir of %USERPROFILE% expanded'; GameDir = '%USERPROFILE%/MiJuego'; Expected = 'perfil' }
        @{ Case = 'no relative gameDir at all'; GameDir = 'juegos\mipack'; Expected = $null }
        @{ Case = 'no gameDir that stays relative after expansion'; GameDir = '%NIVRA_NO_EXISTE%\juego'; Expected = $null }
    ) {
        [void](Write-Profiles @(@{ Id = 'p'; Name = 'Perfil'; Version = 'latest-release'; GameDir = $GameDir }))
        $found = @(Get-Found | Where-Object { $_.Kind -eq 'Oficial' })
        if ($null -eq $Expected) { $found | Should -HaveCount 0; return }
        $want = @{ root = $script:Root; juego = (Join-Path $env:APPDATA 'juego'); perfil = (Join-Path $env:USERPROFILE 'MiJuego') }[$Expected]
        $found | Should -HaveCount 1
        $found[0].Directory | Should -Be $want
    }

    It 'passes over a profile that is not an object' {
        [void][System.IO.Directory]::CreateDirectory($script:Root)
        Write-TestText (Join-Path $script:Root 'launcher_profiles.json') '{"profiles": {"raro": 5, "bien": {"name": "Bien", "lastVersionId": "latest-release"}}}'
        @(Get-Found | Where-Object { $_.Kind -eq 'Oficial' } | ForEach-Object { $_.ProfileId }) | Should -Be @('bien')
    }
}

Describe 'Get-GameDirCandidates: scores and order' {
    BeforeEach { Reset-Machine }

    # Each case is one official profile; Folder 'product' is the product
    # game folder, 'own' a folder of its own, 'missing' one that does not exist.
    It '<Case> scores <Score>' -ForEach @(
        @{ Case = 'a Fabric 26.3 profile with 30 jars'; Name = 'Mi perfil'; Version = 'fabric-loader-0.16.0-26.3'; Folder = 'own'; Jars = 30; Score = 225 }
        @{ Case = 'a 1.20.1 profile without mods'; Name = 'Viejo'; Version = '1.20.1'; Folder = 'own'; Jars = 0; Score = 45 }
        @{ Case = 'the NIVRA profile in the product folder with 3 jars'; Name = 'nivra minecraft'; Version = 'fabric-loader-0.16.0-26.3'; Folder = 'product'; Jars = 3; Score = 293 }
        @{ Case = 'a Fabric profile of another game version'; Name = 'Otro'; Version = 'Fabric-Loader-0.16.0-1.21.4'; Folder = 'own'; Jars = 0; Score = 130 }
        @{ Case = 'a profile whose folder is missing'; Name = 'Falta'; Version = 'latest-release'; Folder = 'missing'; Jars = 0; Score = 110 }
        @{ Case = 'a profile with 40 jars, counted up to 25'; Name = 'Lleno'; Version = 'latest-release'; Folder = 'own'; Jars = 40; Score = 165 }
        @{ Case = 'a 1. version that is 26.3 all the same'; Name = 'Raro'; Version = '1.26.3'; Folder = 'own'; Jars = 0; Score = 115 }
    ) {
        $directory = @{ product = $script:Product; own = (Join-Path $script:Machine 'propia'); missing = (Join-Path $script:Machine 'falta') }[$Folder]
        if ($Folder -ne 'missing') { [void](New-Folder $directory $Jars) }
        [void](Write-Profiles @(@{ Id = 'p'; Name = $Name; Version = $Version; GameDir = $directory }))
        $candidate = @(Get-Found | Where-Object { $_.Kind -eq 'Oficial' })[0]
        $candidate.ModCount | Should -Be ([Math]::Max(0, $Jars))
        $candidate.Score | Should -Be $Score
    }

    It 'counts only the .jar files directly in mods, in any letter case' {
        $folder = New-Folder (Join-Path $script:Machine 'propia')
        $mods = Join-Path $folder 'mods'
        [void][System.IO.Directory]::CreateDirectory((Join-Path $mods 'sub'))
        foreach ($name in @('a.jar', 'B.JAR', 'c.jar.disabled', 'd.txt', 'e.jarx', (Join-Path 'sub' 'f.jar'))) { Write-TestText (Join-Path $mods $name) 'PK' }
        [void][System.IO.Directory]::CreateDirectory((Join-Path $mods 'carpeta.jar'))
        [void](Write-Profiles @(@{ Id = 'p'; Name = 'P'; Version = 'latest-release'; GameDir = $folder }))
        @(Get-Found | Where-Object { $_.Kind -eq 'Oficial' })[0].ModCount | Should -Be 2
    }

    It 'ranks launcher-configured places above loose folders and keeps finding order on equal scores' {
        [void](New-Folder $script:Product 2)
        [void](New-Folder (Join-Path $env:APPDATA '.minecraft-fabric') 5)
        [void](Copy-Fixture 'launcher_profiles.json' 'launcher_profiles.json')
        [void](New-Folder (Join-Path (Join-Path (Join-Path (Join-Path $env:APPDATA 'PrismLauncher') 'instances') 'Survival') '.minecraft'))
        $tlauncher = Join-Path $env:APPDATA '.tlauncher'
        [void][System.IO.Directory]::CreateDirectory($tlauncher)
        Write-TestText (Join-Path $tlauncher 'tlauncher-2.0.properties') ('minecraft.gamedir=' + $script:Root)
        $found = @(Get-Found)
        # Fabric 26.3 with 5 jars: 110 + 60 + 30 + 5; the product folder with
        # 2 jars: 45 + 45 + 27 + 5; the unnamed profile and TLauncher, both
        # the existing root: 115 each, in finding order; Prism 85; the 1.20.1
        # profile in a missing folder: 40; the root itself: 5.
        @($found | ForEach-Object { $_.Kind + ':' + $_.Name + ':' + $_.Score }) | Should -Be @(
            'Oficial:Fabric de Tomás:205', 'NIVRA:Carpeta NIVRA predeterminada:122', 'Oficial::115',
            'TLauncher:TLauncher (detectado):115', 'Prism:Survival:85', 'Oficial:Pack técnico ñandú:40',
            'Carpeta:Minecraft estandar / TLauncher posible:5') -Because 'sorted by score'
    }

    It 'looks for nothing under an empty APPDATA, and still finds the product folder' {
        [void](New-Folder $script:Product)
        # A relative .minecraft in the working folder, with a profile, that an
        # empty variable would silently point at.
        $here = New-Folder (Join-Path $script:Machine 'aqui')
        [void](New-Folder (Join-Path $here '.minecraft'))
        Write-TestText (Join-Path (Join-Path $here '.minecraft') 'launcher_profiles.json') '{"profiles": {"p": {"name": "P", "gameDir": "/tmp"}}}'
        $env:APPDATA = ''
        $saved = [System.IO.Directory]::GetCurrentDirectory()
        [System.IO.Directory]::SetCurrentDirectory($here)
        try { $kinds = @(Get-Found | ForEach-Object { $_.Kind }) } finally { [System.IO.Directory]::SetCurrentDirectory($saved) }
        $kinds | Should -Be @('NIVRA')
    }

    It 'finds nothing on a PC without any game, and only the product folder where it exists' {
        @(Get-Found) | Should -HaveCount 0
        [void](New-Folder $script:Product)
        $found = @(Get-Found)
        $found | Should -HaveCount 1
        $found[0].Kind | Should -Be 'NIVRA'
        $found[0].Version | Should -Be '-'
        $found[0].ProfileId | Should -Be ''
        $found[0].ProfileFile | Should -Be ''
    }
}

Describe 'Get-GameDirCandidates: TLauncher and Prism' {
    BeforeEach { Reset-Machine }

    It 'reads the last minecraft.gamedir line of the fixture, unescaped' {
        $tlauncher = Join-Path $env:APPDATA '.tlauncher'
        [void][System.IO.Directory]::CreateDirectory($tlauncher)
        $file = Join-Path $tlauncher 'tlauncher-2.0.properties'
        [System.IO.File]::Copy((Join-Path $script:Fixtures 'tlauncher-2.0.properties'), $file)
        $found = @(Get-Found | Where-Object { $_.Kind -eq 'TLauncher' })
        $found | Should -HaveCount 1
        $found[0].Directory | Should -BeExactly 'C:\Users\Ana\AppData\Roaming\.tlauncher\juego'
        $found[0].Name | Should -Be 'TLauncher (detectado)'
        $found[0].Version | Should -Be 'Config local'
        $found[0].ProfileFile | Should -Be $file
        $found[0].Score | Should -Be 110
    }

    It 'reads the settings file of the official game root after TLauncher''s own' {
        $tlauncher = Join-Path $env:APPDATA '.tlauncher'
        [void][System.IO.Directory]::CreateDirectory($tlauncher)
        [void][System.IO.Directory]::CreateDirectory($script:Root)
        Write-TestText (Join-Path $tlauncher 'tlauncher-2.0.properties') 'minecraft.gamedir=C\:\\Uno'
        Write-TestText (Join-Path $script:Root 'tlauncher-2.0.properties') 'minecraft.gamedir=C\:\\Dos'
        @(Get-Found | Where-Object { $_.Kind -eq 'TLauncher' } | ForEach-Object { $_.Directory }) | Should -Be @('C:\Uno', 'C:\Dos')
    }

    It 'takes <Case>' -ForEach @(
        @{ Case = 'an escaped colon and doubled backslashes as a plain path'; Lines = @('minecraft.gamedir=D\:\\Juegos\\MC'); Expected = 'D:\Juegos\MC' }
        @{ Case = 'the last of two lines'; Lines = @('minecraft.gamedir=C\:\\A', 'minecraft.gamedir=C\:\\B'); Expected = 'C:\B' }
        @{ Case = 'the key in any case, after blanks, with blanks before ='; Lines = @("`t MINECRAFT.GAMEDIR  =  C\:\\X  "); Expected = 'C:\X' }
        @{ Case = 'no longer key that begins with this one'; Lines = @('minecraft.gamedir=C\:\\Si', 'minecraft.gamedirs=C\:\\No', 'minecraft.gamedir.old=C\:\\No'); Expected = 'C:\Si' }
        @{ Case = 'environment variables expanded'; Lines = @('minecraft.gamedir=%NIVRA_TL%\\juego'); Expected = 'E:\tl\juego' }
        @{ Case = 'a quadrupled backslash as a doubled one, after the colons'; Lines = @('minecraft.gamedir=\\\\servidor\\mc'); Expected = '\\servidor\mc' }
        @{ Case = 'nothing from a blank value'; Lines = @('minecraft.gamedir=   '); Expected = '' }
        @{ Case = 'nothing without the key'; Lines = @('# minecraft.gamedir=C\:\\Comentario', 'client=1'); Expected = '' }
    ) {
        $env:NIVRA_TL = 'E:\tl'
        try { Get-NIVRATLauncherGameDir $Lines | Should -BeExactly $Expected } finally { $env:NIVRA_TL = $null }
    }

    It 'lists Prism instances of both roots in name order, .minecraft before minecraft' {
        $roaming = Join-Path (Join-Path $env:APPDATA 'PrismLauncher') 'instances'
        $local = Join-Path (Join-Path $env:LOCALAPPDATA 'PrismLauncher') 'instances'
        [void](New-Folder (Join-Path (Join-Path $roaming 'zeta') 'minecraft'))
        [void](New-Folder (Join-Path (Join-Path $roaming 'Alfa') '.minecraft') 2)
        [void](New-Folder (Join-Path (Join-Path $roaming 'Alfa') 'minecraft') 7)
        [void](New-Folder (Join-Path (Join-Path $roaming 'vacia') 'saves'))
        [void](New-Folder (Join-Path (Join-Path $local 'Local') '.minecraft'))
        $found = @(Get-Found)
        @($found | ForEach-Object { $_.Name + '|' + (Split-Path -Leaf $_.Directory) + '|' + $_.Score }) |
            Should -Be @('Alfa|.minecraft|112', 'zeta|minecraft|85', 'Local|.minecraft|85')
        @($found | ForEach-Object { $_.Version } | Sort-Object -Unique) | Should -Be @('Instancia Prism')
    }
}

Describe 'The picker''s rows and verdicts' {
    BeforeAll {
        function New-Candidate {
            param([string]$Kind = 'Oficial', [string]$Name = 'Perfil', [int]$Score = 100, [string]$Directory = 'C:\Juegos\A')
            return [pscustomobject]@{ Kind = $Kind; Name = $Name; Version = 'fabric-loader-0.16.0-26.3'; Directory = $Directory; ModCount = 7
                Score = $Score; ProfileId = 'id'; ProfileFile = 'C:\x\launcher_profiles.json' }
        }
    }

    It 'shows the cells in candidate order and suggests only the first row' {
        $rows = @(Get-NIVRAProfilePickerRows @((New-Candidate -Name 'Uno' -Score 31), (New-Candidate -Kind 'Prism' -Name 'Dos' -Score 200 -Directory 'D:\p')))
        $rows | Should -HaveCount 2
        @($rows[0].Perfil, $rows[0].Version, $rows[0].Mods, $rows[0].Origen, $rows[0].Directorio) |
            Should -Be @('[SUGERIDO] Uno', 'fabric-loader-0.16.0-26.3', '7', 'Oficial', 'C:\Juegos\A')
        $rows[1].Perfil | Should -Be 'Dos'
        $rows[1].Origen | Should -Be 'Prism'
    }

    It 'suggests nothing when the best candidate scores <Score>' -ForEach @(@{ Score = 30 }, @{ Score = 5 }) {
        @(Get-NIVRAProfilePickerRows @(New-Candidate -Score $Score))[0].Perfil | Should -Be 'Perfil'
    }

    It 'has no rows for no candidates' {
        @(Get-NIVRAProfilePickerRows @()) | Should -HaveCount 0
    }

    It 'uses the selected row''s folder with its name, without the suggestion mark' {
        $row = @(Get-NIVRAProfilePickerRows @(New-Candidate -Name 'Uno'))[0]
        $result = Get-NIVRAPickerRowResult $row
        $result.Directory | Should -Be 'C:\Juegos\A'
        $result.Source | Should -BeExactly 'Uno'
        Get-NIVRAPickerRowResult $null | Should -BeNullOrEmpty
    }

    It 'takes a chosen folder as a manual choice and a cancelled browser as nothing' {
        $result = Get-NIVRAPickerManualResult 'E:\Otra'
        $result.Directory | Should -Be 'E:\Otra'
        $result.Source | Should -Be 'Seleccion manual'
        Get-NIVRAPickerManualResult '' | Should -BeNullOrEmpty
    }

    It 'opens the browsers at <Case>' -ForEach @(
        @{ Case = 'the window''s folder when it exists'; Folder = 'existe'; Expected = 'existe' }
        @{ Case = 'their default for a folder that does not exist'; Folder = 'falta'; Expected = '' }
        @{ Case = 'their default for a blank folder'; Folder = ''; Expected = '' }
    ) {
        $existing = New-Item -ItemType Directory -Path (Join-Path $TestDrive ([guid]::NewGuid().ToString('N')))
        $text = @{ existe = $existing.FullName; falta = (Join-Path $existing.FullName 'falta'); '' = '' }[$Folder]
        $want = @{ existe = $existing.FullName; '' = '' }[$Expected]
        Get-NIVRAPickerStartFolder $text | Should -Be $want
    }

    It 'lets "Cambiar carpeta del perfil oficial" go on for <Case>' -ForEach @(
        @{ Case = 'no row, silently'; Kind = $null; Action = 'Nada' }
        @{ Case = 'an official profile'; Kind = 'Oficial'; Action = 'Elegir' }
        @{ Case = 'TLauncher, with the advice'; Kind = 'TLauncher'; Action = 'Aviso' }
        @{ Case = 'a Prism instance, with the advice'; Kind = 'Prism'; Action = 'Aviso' }
        @{ Case = 'the product folder, with the advice'; Kind = 'NIVRA'; Action = 'Aviso' }
        @{ Case = 'the official game root, with the advice'; Kind = 'Carpeta'; Action = 'Aviso' }
    ) {
        $row = $null
        if ($Kind) { $row = @(Get-NIVRAProfilePickerRows @(New-Candidate -Kind $Kind))[0] }
        $start = Get-NIVRAProfileChangeStart $row
        $start.Action | Should -Be $Action
        if ($Action -eq 'Aviso') {
            $start.Message | Should -BeExactly 'Selecciona primero un perfil del launcher oficial. Para TLauncher, cambia la carpeta en la configuracion de TLauncher.'
        }
        else { $start.Message | Should -Be '' }
    }

    It 'asks with both folders and what will and will not happen' {
        $row = @(Get-NIVRAProfilePickerRows @(New-Candidate -Name 'Fabric de Tomás'))[0]
        Get-NIVRAProfileChangeQuestion $row 'E:\Nueva' | Should -BeExactly ("Perfil: Fabric de Tomás`nCarpeta anterior: C:\Juegos\A`nCarpeta nueva: E:\Nueva`n`n" +
            "Se actualizara el directorio de ese perfil oficial. NO se moveran mods ni mundos.`n" +
            'Se creara una copia de seguridad del archivo de perfiles. Cierra Minecraft Launcher antes de continuar.')
    }

    It 'reports a done change with its backup and closes on the new folder' {
        Mock Update-OfficialProfileDirectory { 'C:\x\launcher_profiles.json.NIVRA.20261221_150000.bak' }
        $row = @(Get-NIVRAProfilePickerRows @(New-Candidate -Name 'Uno'))[0]
        $change = Invoke-NIVRAProfileChange $row 'E:\Nueva'
        $change.Message | Should -BeExactly "Perfil actualizado.`nRespaldo: C:\x\launcher_profiles.json.NIVRA.20261221_150000.bak"
        $change.Caption | Should -Be 'NIVRA Minecraft'
        $change.Result.Directory | Should -Be 'E:\Nueva'
        $change.Result.Source | Should -BeExactly 'Perfil oficial: Uno'
        Should -Invoke Update-OfficialProfileDirectory -Times 1 -Exactly -ParameterFilter { $NewDirectory -eq 'E:\Nueva' -and $OfficialProfile.Name -eq 'Uno' }
    }

    It 'shows a refused change with its own message and stays open' {
        Mock Update-OfficialProfileDirectory { throw 'Cierra el launcher y Minecraft antes de modificar el perfil.' }
        $change = Invoke-NIVRAProfileChange @(Get-NIVRAProfilePickerRows @(New-Candidate))[0] 'E:\Nueva'
        $change.Message | Should -BeExactly 'Cierra el launcher y Minecraft antes de modificar el perfil.'
        $change.Caption | Should -BeExactly 'NIVRA Minecraft - No se modifico el perfil'
        $change.Result | Should -BeNullOrEmpty
    }
}

Describe 'Update-OfficialProfileDirectory' {
    BeforeEach {
        Reset-Machine
        $script:Target = New-Folder (Join-Path $script:Machine 'Juego nuevo')
        Mock Get-NIVRAProfileChangeBlockers { }
        Mock Get-NIVRAProfileBackupStamp { '20261221_150000' }
    }

    BeforeAll {
        function New-Official {
            param([string]$File, [string]$Id, [string]$Kind = 'Oficial')
            return [pscustomobject]@{ Kind = $Kind; Name = 'Perfil'; Version = 'latest-release'; Directory = $script:Root; ModCount = 0; Score = 115
                ProfileId = $Id; ProfileFile = $File }
        }

        function Get-Bytes { param([string]$Path) return , [System.IO.File]::ReadAllBytes($Path) }

        # The file's bytes with one piece of text replaced, the byte-order
        # mark and every other byte as they were.
        function Get-ExpectedBytes {
            param([byte[]]$Original, [string]$Old, [string]$New)
            $text = [System.Text.Encoding]::UTF8.GetString($Original)
            $at = $text.IndexOf($Old, [System.StringComparison]::Ordinal)
            $at | Should -BeGreaterOrEqual 0
            $text.IndexOf($Old, $at + 1, [System.StringComparison]::Ordinal) | Should -Be -1 -Because 'the piece to replace is unique in the fixture'
            return , (New-Object System.Text.UTF8Encoding $false).GetBytes($text.Substring(0, $at) + $New + $text.Substring($at + $Old.Length))
        }

        function Get-Leftovers { return @(Get-ChildItem -LiteralPath $script:Root -Force | Where-Object { $_.Name -like '*.NIVRA.*' } | ForEach-Object { $_.Name }) }
    }

    It 'changes only <Case>' -ForEach @(
        @{ Case = 'the gameDir value with %APPDATA% and an escaped slash'; Fixture = 'launcher_profiles.json'; Id = 'FabricTomas'
            Old = '"gameDir" : "%APPDATA%\/.minecraft-fabric"'; New = '"gameDir" : "{T}"' }
        @{ Case = 'the gameDir value with backslashes and a \u escape'; Fixture = 'launcher_profiles.json'; Id = 'PackTecnico'
            Old = '"gameDir" : "C:\\Juegos\\Pack t\u00e9cnico"'; New = '"gameDir" : "{T}"' }
        @{ Case = 'a gameDir added after the last member of a profile without one'; Fixture = 'launcher_profiles.json'; Id = 'b7d1c0a3e9f24e0c8d6a5b4c3d2e1f00'
            Old = '"type" : "latest-release"'; New = "`"type`" : `"latest-release`",`n      `"gameDir`" : `"{T}`"" }
        @{ Case = 'the gameDir value in a file with a byte-order mark and CRLF'; Fixture = 'launcher_profiles_microsoft_store.json'; Id = 'TiendaFabric'
            Old = '"gameDir" : "%APPDATA%\/.minecraft-tienda"'; New = '"gameDir" : "{T}"' }
        @{ Case = 'a gameDir added on its own CRLF line'; Fixture = 'launcher_profiles_microsoft_store.json'; Id = '5e4d3c2b1a0f49e8d7c6b5a493827160'
            Old = '"type" : "latest-release"'; New = "`"type`" : `"latest-release`",`r`n      `"gameDir`" : `"{T}`"" }
        @{ Case = 'a gameDir added to a file written on one line, on that line'; Fixture = 'una-linea.json'; Id = 'Otro'
            Old = '"name":"Otro","type":"custom"'; New = '"name":"Otro","type":"custom","gameDir":"{T}"' }
        @{ Case = 'the profile named by an id in another letter case'; Fixture = 'una-linea.json'; Id = 'unalinea'
            Old = '"gameDir":"%APPDATA%\/.minecraft-una"'; New = '"gameDir":"{T}"' }
    ) {
        $file = Copy-Fixture $Fixture 'launcher_profiles.json'
        $original = Get-Bytes $file
        $backup = Update-OfficialProfileDirectory (New-Official $file $Id) $script:Target
        $backup | Should -Be ($file + '.NIVRA.20261221_150000.bak')
        $expected = Get-ExpectedBytes $original $Old $New.Replace('{T}', $script:Target)
        [System.Convert]::ToBase64String((Get-Bytes $file)) | Should -Be ([System.Convert]::ToBase64String($expected))
        [System.Convert]::ToBase64String((Get-Bytes $backup)) | Should -Be ([System.Convert]::ToBase64String($original))
        Get-Leftovers | Should -Be @('launcher_profiles.json.NIVRA.20261221_150000.bak')
    }

    It 'refuses <Case>, leaving the file as it was' -ForEach @(
        @{ Case = 'a TLauncher candidate'; Kind = 'TLauncher'; Message = 'Solo se pueden modificar automaticamente los perfiles del launcher oficial.' }
        @{ Case = 'an official candidate without its file'; NoFile = $true; Message = 'Solo se pueden modificar automaticamente los perfiles del launcher oficial.' }
        @{ Case = 'an official candidate without its id'; Id = ''; Message = 'Solo se pueden modificar automaticamente los perfiles del launcher oficial.' }
        @{ Case = 'a relative folder'; Folder = 'juegos\mipack'; Message = 'La carpeta debe tener una ruta absoluta.' }
        @{ Case = 'a blank folder'; Folder = '  '; Message = 'La carpeta debe tener una ruta absoluta.' }
        @{ Case = 'a folder that stays relative after expansion'; Folder = '%NIVRA_NO_EXISTE%\juego'; Message = 'La carpeta debe tener una ruta absoluta.' }
        @{ Case = 'a folder that does not exist'; Folder = 'falta'; Message = 'Primero debe existir la carpeta seleccionada.' }
        @{ Case = 'while the launcher runs'; Running = 'MinecraftLauncher'; Message = 'Cierra el launcher y Minecraft antes de modificar el perfil.' }
        @{ Case = 'while any javaw runs'; Running = 'javaw'; Message = 'Cierra el launcher y Minecraft antes de modificar el perfil.' }
        @{ Case = 'a profile no longer in the file'; Id = 'Borrado'; Message = 'El perfil seleccionado ya no existe en el archivo. Vuelve a detectar los perfiles.' }
        @{ Case = 'a file without a profiles object'; Fixture = 'sin-perfiles.json'; Message = 'El perfil seleccionado ya no existe en el archivo. Vuelve a detectar los perfiles.' }
        @{ Case = 'a file with an empty profiles object'; Fixture = 'perfiles-vacios.json'; Message = 'El perfil seleccionado ya no existe en el archivo. Vuelve a detectar los perfiles.' }
        @{ Case = 'a file that is not complete JSON'; Fixture = 'roto.json'; Message = 'JSON no valido cerca del caracter *' }
    ) {
        $source = 'launcher_profiles.json'
        if ($Fixture) { $source = $Fixture }
        $file = Copy-Fixture $source 'launcher_profiles.json'
        $original = Get-Bytes $file
        $candidateKind = 'Oficial'
        if ($Kind) { $candidateKind = $Kind }
        $candidateId = 'FabricTomas'
        if ($null -ne $Id) { $candidateId = $Id }
        $candidate = New-Official $file $candidateId $candidateKind
        if ($NoFile) { $candidate.ProfileFile = '' }
        $requested = $script:Target
        if ($Folder -eq 'falta') { $requested = Join-Path $script:Machine 'falta' }
        elseif ($Folder) { $requested = $Folder }
        if ($Running) { Mock Get-NIVRAProfileChangeBlockers { $Running } }
        { Update-OfficialProfileDirectory $candidate $requested } | Should -Throw -ExpectedMessage $Message
        [System.Convert]::ToBase64String((Get-Bytes $file)) | Should -Be ([System.Convert]::ToBase64String($original))
        Get-Leftovers | Should -HaveCount 0
    }

    # Our own edit or write going wrong: the checks before the replace catch it.
    It 'refuses <Case> with the validation message, leaving the file as it was' -ForEach @(
        @{ Case = 'an edit that also changes another member'; Edit = 'otro' }
        @{ Case = 'an edit that sets another folder'; Edit = 'carpeta' }
        @{ Case = 'an edit that is no JSON'; Edit = 'roto' }
        @{ Case = 'a written file that does not read back with the new folder'; Edit = 'escrito' }
    ) {
        $file = Copy-Fixture 'launcher_profiles.json' 'launcher_profiles.json'
        $original = Get-Bytes $file
        if ($Edit -eq 'escrito') {
            Mock ConvertTo-NIVRAJsonDocumentBytes { , (New-Object System.Text.UTF8Encoding $false).GetBytes($Text.Replace($script:Target, 'C:/otra')) }
        }
        else {
            Mock Set-NIVRAProfileGameDirText {
                $text = $Document.Text.Replace('%APPDATA%\/.minecraft-fabric', $Directory)
                if ($Edit -eq 'otro') { $text = $text.Replace('0a1b2c3d-4e5f', '0a1b2c3d-0000') }
                if ($Edit -eq 'carpeta') { $text = $Document.Text.Replace('%APPDATA%\/.minecraft-fabric', 'C:/otra') }
                if ($Edit -eq 'roto') { $text = $text.Substring(0, $text.Length - 3) }
                $text
            }
        }
        { Update-OfficialProfileDirectory (New-Official $file 'FabricTomas') $script:Target } | Should -Throw -ExpectedMessage 'Error al validar el perfil modificado.'
        [System.Convert]::ToBase64String((Get-Bytes $file)) | Should -Be ([System.Convert]::ToBase64String($original))
        Get-Leftovers | Should -HaveCount 0
    }

    It 're-points a profile to <Case>' -ForEach @(
        @{ Case = 'the root of the drive, as given'; Folder = 'raiz' }
        @{ Case = 'the official game root'; Folder = 'oficial' }
        @{ Case = 'a folder below the official game root'; Folder = 'debajo' }
        @{ Case = '%USERPROFILE% expanded'; Folder = 'perfil' }
        @{ Case = 'the folder of another profile'; Folder = 'otro' }
    ) {
        $file = Copy-Fixture 'launcher_profiles.json' 'launcher_profiles.json'
        [void](New-Folder (Join-Path $env:APPDATA '.minecraft-fabric'))
        [void](New-Folder (Join-Path $script:Root 'versiones'))
        [void](New-Folder (Join-Path $env:USERPROFILE 'MiJuego'))
        $given = @{ raiz = [System.IO.Path]::GetPathRoot($script:Machine); oficial = $script:Root; debajo = (Join-Path $script:Root 'versiones')
            perfil = '%USERPROFILE%/MiJuego'; otro = (Join-Path $env:APPDATA '.minecraft-fabric') }[$Folder]
        $expected = @{ raiz = [System.IO.Path]::GetPathRoot($script:Machine); oficial = $script:Root; debajo = (Join-Path $script:Root 'versiones')
            perfil = (Join-Path $env:USERPROFILE 'MiJuego'); otro = (Join-Path $env:APPDATA '.minecraft-fabric') }[$Folder]
        [void](Update-OfficialProfileDirectory (New-Official $file 'PackTecnico') $given)
        $changed = @(Get-Found | Where-Object { $_.ProfileId -eq 'PackTecnico' })[0]
        $changed.Directory | Should -Be $expected
        $document = Read-NIVRAJsonDocument $file
        (Find-NIVRAJsonMember (Find-NIVRAJsonMember (Find-NIVRAJsonMember $document.Root 'profiles').Node 'PackTecnico').Node 'gameDir').Node.Value |
            Should -BeExactly $expected
    }

    It 'picks the profile written exactly so among ids that differ only in case, and refuses when none is' {
        [void][System.IO.Directory]::CreateDirectory($script:Root)
        $file = Join-Path $script:Root 'launcher_profiles.json'
        Write-TestText $file '{"profiles": {"Abc": {"name": "Uno", "gameDir": "C:\\uno"}, "ABC": {"name": "Dos", "gameDir": "C:\\dos"}}}'
        [void](Update-OfficialProfileDirectory (New-Official $file 'ABC') $script:Target)
        [System.IO.File]::ReadAllText($file) | Should -BeExactly ('{"profiles": {"Abc": {"name": "Uno", "gameDir": "C:\\uno"}, "ABC": {"name": "Dos", "gameDir": "' + $script:Target + '"}}}')
        $before = [System.IO.File]::ReadAllText($file)
        { Update-OfficialProfileDirectory (New-Official $file 'abc') $script:Target } |
            Should -Throw -ExpectedMessage 'El perfil seleccionado ya no existe en el archivo. Vuelve a detectar los perfiles.'
        [System.IO.File]::ReadAllText($file) | Should -BeExactly $before
    }

    It 'sets every gameDir of a profile that repeats it, and nothing of another profile' {
        [void][System.IO.Directory]::CreateDirectory($script:Root)
        $file = Join-Path $script:Root 'launcher_profiles.json'
        Write-TestText $file '{"profiles": {"p": {"gameDir": "C:\\a", "name": "P", "gameDir": "C:\\b"}, "q": {"gameDir": "C:\\a"}}}'
        [void](Update-OfficialProfileDirectory (New-Official $file 'p') $script:Target)
        [System.IO.File]::ReadAllText($file) | Should -BeExactly ('{"profiles": {"p": {"gameDir": "' + $script:Target + '", "name": "P", "gameDir": "' + $script:Target + '"}, "q": {"gameDir": "C:\\a"}}}')
    }

    It 'keeps a launcher''s save made meanwhile and replaces nothing' {
        $file = Copy-Fixture 'launcher_profiles.json' 'launcher_profiles.json'
        Mock Get-NIVRAProfileBackupStamp {
            [System.IO.File]::AppendAllText((Join-Path $script:Root 'launcher_profiles.json'), ' ')
            '20261221_150000'
        }
        $saved = $null
        { Update-OfficialProfileDirectory (New-Official $file 'FabricTomas') $script:Target } |
            Should -Throw -ExpectedMessage 'Cierra el launcher y Minecraft antes de modificar el perfil.'
        $saved = [System.IO.File]::ReadAllText($file)
        $saved | Should -BeExactly ([System.IO.File]::ReadAllText((Join-Path $script:Fixtures 'launcher_profiles.json')) + ' ')
        Get-Leftovers | Should -HaveCount 0
    }

    It 'never overwrites a backup: a second change in the same second gets its own' {
        $file = Copy-Fixture 'launcher_profiles.json' 'launcher_profiles.json'
        $original = Get-Bytes $file
        $second = New-Folder (Join-Path $script:Machine 'Otro juego')
        $first = Update-OfficialProfileDirectory (New-Official $file 'FabricTomas') $script:Target
        $between = Get-Bytes $file
        $next = Update-OfficialProfileDirectory (New-Official $file 'FabricTomas') $second
        $next | Should -Be ($file + '.NIVRA.20261221_150000_2.bak')
        [System.Convert]::ToBase64String((Get-Bytes $first)) | Should -Be ([System.Convert]::ToBase64String($original))
        [System.Convert]::ToBase64String((Get-Bytes $next)) | Should -Be ([System.Convert]::ToBase64String($between))
        @(Get-Found | Where-Object { $_.ProfileId -eq 'FabricTomas' })[0].Directory | Should -Be $second
    }
}
