# The setup diagnosis and the steps of "Preparar NIVRA Minecraft": a scratch
# official game root and game folder, the launcher's discovery, its process
# and the Java process list answered by the test, Fabric's installer stood in
# for by one that writes its version file.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')
    $script:SavedEnv = @{}
    foreach ($name in @('APPDATA', 'LOCALAPPDATA', 'JAVA_HOME', 'ProgramFiles', 'ProgramFiles(x86)', 'NIVRATESTBASE')) {
        $script:SavedEnv[$name] = [System.Environment]::GetEnvironmentVariable($name)
    }
    $script:Target = 'fabric-loader-0.20.1-26.3'

    # A fresh user: official game root, no launcher files, no Java, the
    # launcher found, nothing running.
    function Reset-SetupWorld {
        $root = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:APPDATA = Join-Path $root 'roaming'
        $env:LOCALAPPDATA = Join-Path $root 'local'
        foreach ($name in @('JAVA_HOME', 'ProgramFiles', 'ProgramFiles(x86)')) { [System.Environment]::SetEnvironmentVariable($name, $null) }
        Initialize-NIVRAUpdaterData
        $script:window = $null
        $script:Official = Join-Path $env:APPDATA '.minecraft'
        [void][System.IO.Directory]::CreateDirectory($script:Official)
        $script:Classic = Join-Path $script:Official 'launcher_profiles.json'
        $script:Game = Join-Path $root 'NIVRA-juego'
        $script:Log = Join-Path $script:updaterData 'Asistente-Diagnostico.log'
        $script:LauncherCandidates = @([pscustomobject]@{ Kind = 'File'; Value = (Join-Path $root 'MinecraftLauncher.exe'); Label = 'Launcher' })
        $script:LauncherRunning = $false
        $script:JavaProcesses = @()
    }

    function Set-ProfileFile {
        param([string]$Path = $script:Classic, [string]$NivraDir = '', [string]$NivraVersion = $script:Target, [string]$OtherDir = '')
        $members = @('"vanilla":{"name":"Ultima version","type":"latest-release","lastVersionId":"latest-release"' +
            $(if ($OtherDir) { ',"gameDir":' + (ConvertTo-NIVRAJsonStringLiteral $OtherDir) } else { '' }) + '}')
        if ($NivraDir) {
            $members += '"nivra-viejo":{"name":"NIVRA Minecraft","gameDir":' + (ConvertTo-NIVRAJsonStringLiteral $NivraDir) + ',"lastVersionId":"' + $NivraVersion + '"}'
        }
        Write-TestText $Path ('{"profiles":{' + ($members -join ',') + '},"version":3}')
    }

    function Set-VersionFile {
        param([string]$Id)
        $folder = Join-Path (Join-Path $script:Official 'versions') $Id
        [void][System.IO.Directory]::CreateDirectory($folder)
        Write-TestText (Join-Path $folder ($Id + '.json')) '{}'
    }

    # A runtime the launcher downloaded, as the Java search finds it.
    function Add-LauncherJava {
        $bin = Join-Path (Join-Path (Join-Path $script:Official 'runtime') 'java-runtime-delta') 'bin'
        [void][System.IO.Directory]::CreateDirectory($bin)
        $java = Join-Path $bin 'java.exe'
        Write-TestText $java 'java'
        return $java
    }

    # Everything preparing needs, short of Fabric and the NIVRA profile.
    function Set-ReadyWorld {
        Set-ProfileFile
        Set-VersionFile '26.3'
        $script:Java = Add-LauncherJava
    }

    function Get-FileCode { param([string]$Path) if (-not [System.IO.File]::Exists($Path)) { return '<none>' } return [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($Path)) }

    # Runs "Preparar NIVRA Minecraft" with callbacks that record what the
    # dialog would have shown, in order.
    function Invoke-TestPrepare {
        param([string]$Folder = $script:Game, $Manifest = $null, [bool]$Answer = $true)
        $script:Events = New-Object System.Collections.Generic.List[string]
        $script:Question = ''
        $script:Messages = @()
        $script:Answer = $Answer
        return (Invoke-NIVRASetupPrepare -FolderText $Folder -Manifest $Manifest -PreferredLauncher 'C:\Juegos\launcher.exe' `
                -OnRefresh { param($fresh) $script:Events.Add('refresh'); $script:Refreshed = $fresh } `
                -Ask { param($question) $script:Events.Add('ask'); $script:Question = $question; return $script:Answer } `
                -OnWorking { $script:Events.Add('working') } `
                -ShowMessage { param($text, $caption, $icon) $script:Events.Add('message'); $script:Messages += [pscustomobject]@{ Text = $text; Caption = $caption; Icon = $icon } })
    }

    function New-TestManifest {
        param([object[]]$Mods = @(), [string]$Minecraft = '26.3', [string]$Loader = '')
        $manifest = [ordered]@{ schema = 1; minecraft = $Minecraft }
        if ($Loader) { $manifest.loaderVersion = $Loader }
        $manifest.mods = @($Mods)
        return ((ConvertTo-Json -InputObject $manifest -Depth 5) | ConvertFrom-Json)
    }

    # Every test: a fresh world and the stand-ins for the launcher's
    # discovery, the processes and Fabric's installer.
    function Initialize-SetupTest {
        Reset-SetupWorld
        Mock Get-NIVRALauncherCandidates { foreach ($candidate in $script:LauncherCandidates) { $candidate } }
        Mock Test-NIVRAOfficialLauncherRunning { $script:LauncherRunning }
        Mock Get-NIVRAJavaProcesses { $script:JavaProcesses }
        # Fabric's installer as far as the wizard sees it: its version file
        # appears, or it fails.
        Mock Install-NIVRAFabricClient { Set-VersionFile (Get-NIVRATargetVersion $MinecraftVersion $LoaderVersion) }
    }
}

AfterAll {
    foreach ($name in $script:SavedEnv.Keys) { [System.Environment]::SetEnvironmentVariable($name, $script:SavedEnv[$name]) }
}

Describe 'The setup diagnosis' {
    BeforeEach { Initialize-SetupTest }

    It 'reads a fresh user without a catalogue' {
        $d = Get-NIVRASetupDiagnosis '' $null 'C:\Juegos\launcher.exe'
        $d.Mc | Should -BeExactly '26.3'
        $d.Loader | Should -BeExactly '0.20.1'
        $d.VersionId | Should -BeExactly $script:Target
        $d.OfficialHome | Should -BeExactly $script:Official
        $d.Launcher | Should -BeTrue
        @($d.ProfileFiles) | Should -HaveCount 0
        @($d.MatchingProfiles) | Should -HaveCount 0
        $d.Fabric | Should -BeFalse
        $d.Java | Should -BeExactly ''
        $d.Directory | Should -BeExactly ''
        $d.GameReady | Should -BeFalse
        $d.Required | Should -Be 0
        $d.Current | Should -Be 0
        Should -Invoke Get-NIVRALauncherCandidates -Times 1 -Exactly -ParameterFilter { $PreferredPath -eq 'C:\Juegos\launcher.exe' }
    }

    It 'takes the versions <Case>' -ForEach @(
        @{ Case = 'that the catalogue names'; Minecraft = '1.21.5'; Loader = '0.17.2'; Mc = '1.21.5'; Expected = '0.17.2' }
        # A catalogue without a loader must not leave the loader blank.
        @{ Case = 'of ours where the catalogue names none'; Minecraft = ''; Loader = ''; Mc = '26.3'; Expected = '0.20.1' }
    ) {
        $d = Get-NIVRASetupDiagnosis $script:Game (New-TestManifest -Minecraft $Minecraft -Loader $Loader) ''
        $d.Mc | Should -BeExactly $Mc
        $d.Loader | Should -BeExactly $Expected
        $d.VersionId | Should -BeExactly ('fabric-loader-' + $Expected + '-' + $Mc)
    }

    It 'fails on the catalogue version <Minecraft>' -ForEach @(
        @{ Minecraft = '26.3/../x' }
        @{ Minecraft = '26 3' }
    ) {
        { Get-NIVRASetupDiagnosis $script:Game (New-TestManifest -Minecraft $Minecraft) '' } | Should -Throw -ExpectedMessage 'Versiones de Minecraft/Fabric no validas.'
    }

    It 'finds the launcher <Case>' -ForEach @(
        @{ Case = 'when a candidate exists'; Source = { [pscustomobject]@{ Kind = 'File'; Value = 'a'; Label = 'a' } }; Found = $true }
        @{ Case = 'not when there is none'; Source = { }; Found = $false }
        @{ Case = 'not when the search fails'; Source = { throw 'Acceso denegado.' }; Found = $false }
    ) {
        Mock Get-NIVRALauncherCandidates $Source
        (Get-NIVRASetupDiagnosis '' $null '').Launcher | Should -Be $Found
    }

    It 'stops looking for the launcher at the first candidate' {
        $script:SecondAsked = $false
        Mock Get-NIVRALauncherCandidates {
            [pscustomobject]@{ Kind = 'File'; Value = 'a'; Label = 'a' }
            $script:SecondAsked = $true
            [pscustomobject]@{ Kind = 'File'; Value = 'b'; Label = 'b' }
        }
        (Get-NIVRASetupDiagnosis '' $null '').Launcher | Should -BeTrue
        $script:SecondAsked | Should -BeFalse
    }

    It 'reads the game folder <Case>' -ForEach @(
        @{ Case = 'trimmed, with its references expanded'; Text = '  %NIVRATESTBASE%/NIVRA-juego  '; Make = $true; Ready = $true }
        @{ Case = 'that does not exist yet'; Text = '%NIVRATESTBASE%/NIVRA-juego'; Make = $false; Ready = $false }
        # Relative text names a folder only by accident of the working folder.
        @{ Case = 'relative'; Text = 'NIVRA-juego'; Make = $true; Ready = $false }
        @{ Case = 'blank'; Text = '   '; Make = $true; Ready = $false }
    ) {
        $env:NIVRATESTBASE = Split-Path -Parent $script:Game
        if ($Make) { [void][System.IO.Directory]::CreateDirectory($script:Game) }
        # The relative name would find the folder from where the process stands.
        $saved = [System.Environment]::CurrentDirectory
        [System.Environment]::CurrentDirectory = Split-Path -Parent $script:Game
        try { $d = Get-NIVRASetupDiagnosis $Text $null '' } finally { [System.Environment]::CurrentDirectory = $saved }
        $d.Directory | Should -BeExactly ([System.Environment]::ExpandEnvironmentVariables($Text.Trim()))
        $d.GameReady | Should -Be $Ready
    }

    It 'counts the required mods that are in place with their digest' {
        $mods = Join-Path $script:Game 'mods'
        $right = New-TestJar (Join-Path $mods 'bien.jar') 'bien' 'bien-1'
        $upper = New-TestJar (Join-Path $mods 'mayusculas.jar') 'mayusculas' 'mayusculas-1'
        [void](New-TestJar (Join-Path $mods 'viejo.jar') 'viejo' 'viejo-1')
        $optional = New-TestJar (Join-Path $mods 'opcional.jar') 'opcional' 'opcional-1'
        $manifest = New-TestManifest -Mods @(
            @{ id = 'bien'; filename = 'bien.jar'; sha256 = $right; policy = 'required' }
            # Digests in a catalogue may come in upper case.
            @{ id = 'mayusculas'; filename = 'mayusculas.jar'; sha256 = $upper.ToUpperInvariant(); policy = 'required' }
            @{ id = 'viejo'; filename = 'viejo.jar'; sha256 = ('0' * 64); policy = 'required' }
            @{ id = 'falta'; filename = 'falta.jar'; sha256 = ('1' * 64); policy = 'required' }
            @{ id = 'opcional'; filename = 'opcional.jar'; sha256 = $optional; policy = 'optional' })
        $d = Get-NIVRASetupDiagnosis $script:Game $manifest ''
        $d.Required | Should -Be 4
        $d.Current | Should -Be 2
    }

    It 'reads the launcher files, Fabric and Java, and passes over a damaged launcher file' {
        Set-ProfileFile -OtherDir $script:Game
        Write-TestText (Join-Path $script:Official 'launcher_profiles_microsoft_store.json') '{"profiles": {"roto": '
        Set-VersionFile $script:Target
        $java = Add-LauncherJava
        $d = Get-NIVRASetupDiagnosis $script:Game $null ''
        @($d.ProfileFiles) | Should -Be @($script:Classic, (Join-Path $script:Official 'launcher_profiles_microsoft_store.json'))
        @($d.MatchingProfiles).Name | Should -Be @('Ultima version')
        $d.Fabric | Should -BeTrue
        $d.Java | Should -BeExactly $java
    }
}

Describe 'The diagnosis report' {
    BeforeEach { Initialize-SetupTest }

    It 'shows a fresh user what is missing' {
        $fresh = Get-NIVRASetupRefresh "  $($script:Game)  " $null ''
        $fresh.Diagnosis | Should -Not -BeNullOrEmpty
        $fresh.Report | Should -BeExactly ((@(
                    'Minecraft: 26.3 | Fabric Loader: 0.20.1',
                    'Launcher oficial: DETECTADO',
                    'Datos del launcher: PENDIENTES: abrir launcher una vez',
                    'Minecraft base 26.3: PENDIENTE: ejecutar vanilla una vez',
                    'Fabric 0.20.1: PENDIENTE',
                    'Java del instalador: NO DETECTADO; ejecutar vanilla y revisar runtime',
                    'Perfil de JUEGO NIVRA Minecraft: AUN NO CREADO (solo se agrega cuando confirmes)',
                    ('Carpeta NIVRA: ' + $script:Game),
                    'Carpeta NIVRA ya existente: NO, se creara al confirmar',
                    'Mods obligatorios al dia: Sin catalogo; pulsa Buscar actualizaciones',
                    '',
                    'Este diagnostico es de SOLO LECTURA. Preparar requiere confirmacion.') -join "`r`n"))
    }

    It 'shows a prepared user everything in place' {
        Set-ReadyWorld
        Set-VersionFile $script:Target
        Set-ProfileFile -NivraDir $script:Game
        $sha = New-TestJar (Join-Path (Join-Path $script:Game 'mods') 'base.jar') 'base' 'base-1'
        $manifest = New-TestManifest -Mods @(@{ id = 'base'; filename = 'base.jar'; sha256 = $sha; policy = 'required' })
        $script:LauncherCandidates = @()
        $lines = (Get-NIVRASetupRefresh $script:Game $manifest '').Report -split "`r`n"
        $lines[1] | Should -BeExactly 'Launcher oficial: NO DETECTADO'
        $lines[2..9] | Should -Be @(
            'Datos del launcher: OK',
            'Minecraft base 26.3: DESCARGADO',
            'Fabric 0.20.1: INSTALADO',
            ('Java del instalador: DETECTADO: ' + $script:Java),
            ('Perfil de JUEGO NIVRA Minecraft: EXISTENTE: ' + $script:Target + ' | ' + $script:Game),
            ('Carpeta NIVRA: ' + $script:Game),
            'Carpeta NIVRA ya existente: SI',
            'Mods obligatorios al dia: 1 / 1')
    }

    It 'turns a failing diagnosis into its message, keeps no diagnosis and logs the error' {
        $fresh = Get-NIVRASetupRefresh $script:Game (New-TestManifest -Minecraft '26 3') ''
        $fresh.Diagnosis | Should -BeNullOrEmpty
        $fresh.Report | Should -BeExactly 'Error de diagnostico: Versiones de Minecraft/Fabric no validas.'
        Get-Content -Raw $script:Log | Should -Match 'RuntimeException: Versiones de Minecraft/Fabric no validas\.'
    }
}

Describe 'The diagnostic log' {
    BeforeEach { Initialize-SetupTest }

    It 'creates its folder and appends stamped lines <Case>' -ForEach @(
        @{ Case = 'in the updater data folder'; Data = 'propia' }
        # The wizard may be asked for before start-up set the folder.
        @{ Case = 'where start-up puts that folder'; Data = '' }
    ) {
        $folder = Join-Path (Join-Path (Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))) 'MinecraftNivra') 'Updater'
        $script:updaterData = ''
        $env:LOCALAPPDATA = Split-Path -Parent (Split-Path -Parent $folder)
        if ($Data) { $folder = Join-Path $TestDrive ([guid]::NewGuid().ToString('N')); $script:updaterData = $folder }
        Write-NIVRASetupDiagnostic 'primera'
        Write-NIVRASetupDiagnostic "segunda`ncon dos lineas"
        $text = [System.IO.File]::ReadAllText((Join-Path $folder 'Asistente-Diagnostico.log'))
        $text | Should -Match '\A\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] primera\r\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] segunda\ncon dos lineas\r\n\z'
    }

    It 'never fails, even where it cannot write' {
        $blocker = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        Write-TestText $blocker 'un archivo, no una carpeta'
        $script:updaterData = $blocker
        { Write-NIVRASetupDiagnostic 'nada' } | Should -Not -Throw
    }
}

Describe 'What the wizard starts from' {
    BeforeEach { Initialize-SetupTest }

    It 'suggests <Case>' -ForEach @(
        @{ Case = 'the default folder without a NIVRA profile'; Nivra = '' ; Expected = { Join-Path $env:APPDATA '.minecraft-nivra' } }
        @{ Case = 'the folder of the NIVRA profile, expanded'; Nivra = '%APPDATA%/NIVRA-propia'; Expected = { Join-Path $env:APPDATA 'NIVRA-propia' } }
    ) {
        Set-ProfileFile -NivraDir $Nivra
        Get-NIVRASetupSuggestedFolder | Should -BeExactly (& $Expected)
    }

    It 'suggests nothing instead of failing without APPDATA' {
        $env:APPDATA = ''
        Get-NIVRASetupSuggestedFolder | Should -BeExactly ''
    }

    It 'opens the folder picker at <Case>' -ForEach @(
        @{ Case = 'the folder when it exists'; Make = 'game'; Text = { $script:Game }; Expected = { $script:Game } }
        @{ Case = 'its parent when only that exists'; Make = 'parent'; Text = { $script:Game }; Expected = { Split-Path -Parent $script:Game } }
        @{ Case = 'no folder when neither exists'; Make = ''; Text = { Join-Path (Join-Path $script:Game 'a') 'b' }; Expected = { '' } }
        @{ Case = 'no folder for blank text'; Make = 'game'; Text = { ' ' }; Expected = { '' } }
    ) {
        if ($Make -eq 'game') { [void][System.IO.Directory]::CreateDirectory($script:Game) }
        if ($Make -eq 'parent') { [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $script:Game)) }
        Get-NIVRASetupPickerStart (& $Text) | Should -BeExactly (& $Expected)
    }
}

Describe 'Abrir launcher oficial' {
    BeforeEach { Initialize-SetupTest }

    It 'starts the first candidate only' {
        $script:LauncherCandidates = @([pscustomobject]@{ Kind = 'File'; Value = 'primero'; Label = 'a' }, [pscustomobject]@{ Kind = 'File'; Value = 'segundo'; Label = 'b' })
        Mock Invoke-NIVRALauncherCandidate { }
        Invoke-NIVRASetupOpenLauncher 'C:\elegido.exe' | Should -BeNullOrEmpty
        Should -Invoke Invoke-NIVRALauncherCandidate -Times 1 -Exactly -ParameterFilter { $Candidate.Value -eq 'primero' }
        Should -Invoke Get-NIVRALauncherCandidates -ParameterFilter { $PreferredPath -eq 'C:\elegido.exe' }
    }

    It 'points to where the launcher comes from when there is none' {
        $script:LauncherCandidates = @()
        Mock Invoke-NIVRALauncherCandidate { }
        Invoke-NIVRASetupOpenLauncher '' | Should -Match 'No se encontro Minecraft Launcher oficial.*web oficial del juego.*Microsoft Store'
        Should -Invoke Invoke-NIVRALauncherCandidate -Times 0
    }

    It 'gives the failure to start as its message' {
        Mock Invoke-NIVRALauncherCandidate { throw 'La ruta del launcher ya no existe.' }
        Invoke-NIVRASetupOpenLauncher '' | Should -BeExactly 'La ruta del launcher ya no existe.'
    }
}

Describe 'Preparar NIVRA Minecraft' {
    BeforeEach { Initialize-SetupTest }

    It 'installs Fabric, creates the folder and adds the profile after the player confirms' {
        Set-ReadyWorld
        $outcome = Invoke-TestPrepare
        $outcome.Directory | Should -BeExactly $script:Game
        @($script:Events) | Should -Be @('refresh', 'ask', 'working', 'message')
        $script:Question | Should -BeExactly ((@(
                    'Se preparara un PERFIL DE JUEGO en Minecraft Launcher:', '',
                    'Nombre: NIVRA Minecraft',
                    ('Version: ' + $script:Target),
                    ('Carpeta de juego (independiente): ' + $script:Game), '',
                    'Se instalara Fabric Loader 0.20.1 desde el instalador oficial.', '',
                    'NO crea usuarios de Windows.',
                    'NO modifica el perfil normal ni los mundos existentes.',
                    'Se guarda respaldo del JSON del launcher antes de agregar la entrada.',
                    'Los mods se descargan despues, al pulsar Aplicar seleccion.', '',
                    'Continuar?') -join "`n"))
        Should -Invoke Install-NIVRAFabricClient -Times 1 -Exactly -ParameterFilter { $MinecraftVersion -eq '26.3' -and $LoaderVersion -eq '0.20.1' -and $JavaPath -eq $script:Java }
        [System.IO.Directory]::Exists($script:Game) | Should -BeTrue
        $nivra = Get-NIVRAExistingProfile
        $nivra.Version | Should -BeExactly $script:Target
        $nivra.Directory | Should -BeExactly $script:Game
        $message = $script:Messages[0]
        $message.Caption | Should -BeExactly 'NIVRA Minecraft - Perfil listo'
        $message.Text | Should -Match ('\APreparacion terminada\.\n\nPerfil NIVRA Minecraft creado\. Respaldo: [^\n]+\.bak\n\n' +
            'Se seleccionara la carpeta NIVRA en el Updater\.\nPulsá Buscar actualizaciones y Aplicar seleccion para descargar los mods\.\n' +
            'Después, en Minecraft Launcher elegí NIVRA Minecraft para jugar\.\z')
        Get-Content -Raw $script:Log | Should -Match ([regex]::Escape('Perfil creado/reutilizado para ' + $script:Game + '. Perfil NIVRA Minecraft creado. Respaldo: '))
        # The record the main window takes the folder from.
        $result = Get-NIVRASetupWizardResult $true $outcome.Directory
        $result.Directory | Should -BeExactly $script:Game
        $result.ProfileCreated | Should -BeTrue
    }

    It 'prepares a second time without installing Fabric or writing the launcher file' {
        Set-ReadyWorld
        [void](Invoke-TestPrepare)
        $before = Get-FileCode $script:Classic
        $backups = @(Get-ChildItem -LiteralPath $script:Official -Filter '*.bak').Count
        $outcome = Invoke-TestPrepare
        $outcome.Directory | Should -BeExactly $script:Game
        $script:Question | Should -Match 'Fabric ya esta instalado; no se reinstalara\.'
        $script:Messages[0].Text | Should -Match 'El perfil NIVRA Minecraft ya estaba creado correctamente\. Sin cambios en el launcher\.'
        Should -Invoke Install-NIVRAFabricClient -Times 1 -Exactly
        Get-FileCode $script:Classic | Should -BeExactly $before
        @(Get-ChildItem -LiteralPath $script:Official -Filter '*.bak').Count | Should -Be $backups
    }

    It 'needs no Java when Fabric is already installed' {
        Set-ReadyWorld
        Remove-Item -Recurse -LiteralPath (Join-Path $script:Official 'runtime')
        Set-VersionFile $script:Target
        (Invoke-TestPrepare).Directory | Should -BeExactly $script:Game
        Should -Invoke Install-NIVRAFabricClient -Times 0
    }

    It 'stops <Case> before asking' -ForEach @(
        @{ Case = 'after a failing diagnosis'; MakeManifest = { New-TestManifest -Minecraft '26 3' }
            Message = 'El diagnostico fallo. Revisa el informe antes de continuar.' }
        @{ Case = 'on the official game root, also without a launcher'; Setup = { $script:LauncherCandidates = @() }; FolderOf = { $script:Official }
            Message = 'Elegí una carpeta separada de .minecraft para no mezclar mods ni mundos.' }
        @{ Case = 'on a folder of another profile'; Setup = { Set-ProfileFile -OtherDir $script:Game }
            Message = 'La carpeta seleccionada ya pertenece al perfil del launcher "Ultima version". Elegí otra.' }
        @{ Case = 'without a launcher, also without its files'; Setup = { $script:LauncherCandidates = @(); Remove-Item -LiteralPath $script:Classic }
            Message = 'No se encontro Minecraft Launcher oficial. Instalalo y abrilo una vez.' }
        @{ Case = 'without launcher files'; Setup = { Remove-Item -LiteralPath $script:Classic }
            Message = 'Abri Minecraft Launcher y cerralo al menos una vez para que guarde los perfiles.' }
        @{ Case = 'without the base game'; Setup = { Remove-Item -Recurse -LiteralPath (Join-Path $script:Official 'versions') }
            Message = 'Falta Minecraft 26.3. Abrilo una vez en el launcher (vanilla) y volve a intentar.' }
        # Only the file the launcher writes counts, not a folder of that name.
        @{ Case = 'with a folder where the base game file belongs'; Setup = {
                $marker = Join-Path (Join-Path (Join-Path $script:Official 'versions') '26.3') '26.3.json'
                Remove-Item -LiteralPath $marker; [void][System.IO.Directory]::CreateDirectory($marker) }
            Message = 'Falta Minecraft 26.3. Abrilo una vez en el launcher (vanilla) y volve a intentar.' }
        @{ Case = 'with a NIVRA profile in another folder'; Setup = { Set-ProfileFile -NivraDir ($script:Game + '-otra') }
            Message = 'Ya existe un perfil NIVRA Minecraft con otra version o carpeta. No lo modificaremos. Revisa su ubicacion en el launcher.' }
        @{ Case = 'with a NIVRA profile of another version'; Setup = { Set-ProfileFile -NivraDir $script:Game -NivraVersion 'fabric-loader-0.19.0-26.3' }
            Message = 'Ya existe un perfil NIVRA Minecraft con otra version o carpeta. No lo modificaremos. Revisa su ubicacion en el launcher.' }
        @{ Case = 'without Fabric and without Java'; Setup = { Remove-Item -Recurse -LiteralPath (Join-Path $script:Official 'runtime') }
            Message = 'No se detecto Java para Fabric Installer. Abri Minecraft 26.3 vanilla una vez; el launcher descargara su runtime. Luego revisa de nuevo.' }
        @{ Case = 'while the launcher runs'; Setup = { $script:LauncherRunning = $true }
            Message = 'Cierra primero Minecraft Launcher y Minecraft antes de preparar el perfil. Asi no se pisan los cambios del launcher.' }
        @{ Case = 'while the game runs from the folder'; Setup = { $script:JavaProcesses = @([pscustomobject]@{ Name = 'javaw'; CommandLine = ('net.minecraft.client.main.Main --gameDir "' + $script:Game + '"') }) }
            Message = 'Cierra primero Minecraft Launcher y Minecraft antes de preparar el perfil. Asi no se pisan los cambios del launcher.' }
    ) {
        Set-ReadyWorld
        if ($Setup) { & $Setup }
        $gameText = $script:Game
        if ($FolderOf) { $gameText = & $FolderOf }
        $catalogue = $null
        if ($MakeManifest) { $catalogue = & $MakeManifest }
        $before = Get-FileCode $script:Classic
        $outcome = Invoke-TestPrepare -Folder $gameText -Manifest $catalogue
        $outcome.Directory | Should -BeExactly ''
        @($script:Events) | Should -Be @('refresh', 'message')
        $script:Messages[0].Caption | Should -BeExactly 'NIVRA - Error controlado'
        $script:Messages[0].Text | Should -BeExactly ('No se pudo preparar NIVRA Minecraft:' + "`n" + $Message + "`n`n" + 'Log: ' + $script:Log)
        $log = Get-Content -Raw $script:Log
        $log.Contains($Message) | Should -BeTrue
        $log | Should -Match 'at Assert-NIVRASetupReady'
        Should -Invoke Install-NIVRAFabricClient -Times 0
        [System.IO.Directory]::Exists($script:Game) | Should -BeFalse
        Get-FileCode $script:Classic | Should -BeExactly $before
    }

    It 'changes nothing when the player declines' {
        Set-ReadyWorld
        $before = Get-FileCode $script:Classic
        $outcome = Invoke-TestPrepare -Answer $false
        $outcome.Directory | Should -BeExactly ''
        @($script:Events) | Should -Be @('refresh', 'ask')
        Should -Invoke Install-NIVRAFabricClient -Times 0
        [System.IO.Directory]::Exists($script:Game) | Should -BeFalse
        Get-FileCode $script:Classic | Should -BeExactly $before
    }

    It 'adds no profile when <Case>' -ForEach @(
        @{ Case = 'Fabric''s installer fails'; Install = { throw 'Fabric Installer devolvio el codigo 1' }; Message = 'Fabric Installer devolvio el codigo 1' }
        # The player may open the launcher while Fabric is being installed.
        @{ Case = 'the launcher was opened during the installation'; Install = { Set-VersionFile $script:Target; $script:LauncherRunning = $true }
            Message = 'Cierra primero Minecraft Launcher y Minecraft antes de preparar el perfil. Asi no se pisan los cambios del launcher.' }
    ) {
        Set-ReadyWorld
        Mock Install-NIVRAFabricClient $Install
        $before = Get-FileCode $script:Classic
        $outcome = Invoke-TestPrepare
        $outcome.Directory | Should -BeExactly ''
        @($script:Events) | Should -Be @('refresh', 'ask', 'working', 'message')
        $script:Messages[0].Caption | Should -BeExactly 'NIVRA - Error controlado'
        $script:Messages[0].Text | Should -BeExactly ('No se pudo preparar NIVRA Minecraft:' + "`n" + $Message + "`n`n" + 'Log: ' + $script:Log)
        Get-FileCode $script:Classic | Should -BeExactly $before
        Get-NIVRAExistingProfile | Should -BeNullOrEmpty
    }
}

Describe 'The wizard dialog' {
    BeforeEach { Initialize-SetupTest }

    It 'lays out <Name> as "<Text>"' -ForEach @(
        @{ Name = 'Heading'; Kind = 'Label'; Text = 'Crea una instalacion de juego NIVRA Minecraft. No crea usuarios de Windows ni reemplaza perfiles.'; Bounds = @(16, 14, 756, 42); Anchor = 'Top, Left, Right' }
        @{ Name = 'Report'; Kind = 'TextBox'; Text = ''; Bounds = @(16, 62, 756, 316); Anchor = 'Top, Bottom, Left, Right' }
        @{ Name = 'FolderLabel'; Kind = 'Label'; Text = 'Carpeta independiente para la instalacion NIVRA Minecraft:'; Bounds = @(16, 392, 754, 23); Anchor = 'Bottom, Left, Right' }
        @{ Name = 'Folder'; Kind = 'TextBox'; Text = ''; Bounds = @(16, 419, 623, 28); Anchor = 'Bottom, Left, Right' }
        @{ Name = 'Browse'; Kind = 'Button'; Text = 'Elegir...'; Bounds = @(650, 419, 122, 28); Anchor = 'Bottom, Right' }
        @{ Name = 'Note'; Kind = 'Label'; Text = 'Minecraft 26.3 debe haberse iniciado una vez. Fabric se instala si falta. El perfil se agrega al launcher solo al confirmar; los mods se instalan luego desde la ventana principal.'; Bounds = @(16, 461, 754, 62); Anchor = 'Bottom, Left, Right' }
        @{ Name = 'Prepare'; Kind = 'Button'; Text = 'Preparar NIVRA Minecraft'; Bounds = @(16, 551, 238, 42); Anchor = 'Bottom, Left' }
        @{ Name = 'Launcher'; Kind = 'Button'; Text = 'Abrir launcher oficial'; Bounds = @(266, 551, 178, 42); Anchor = 'Bottom, Left' }
        @{ Name = 'Recheck'; Kind = 'Button'; Text = 'Revisar otra vez'; Bounds = @(454, 551, 153, 42); Anchor = 'Bottom, Left' }
        @{ Name = 'Close'; Kind = 'Button'; Text = 'Cerrar'; Bounds = @(618, 551, 154, 42); Anchor = 'Bottom, Right' }
    ) {
        $control = @(Get-NIVRASetupWizardLayout | Where-Object { $_.Name -eq $Name })
        $control | Should -HaveCount 1
        $control[0].Kind | Should -BeExactly $Kind
        $control[0].Text | Should -BeExactly $Text
        $control[0].Bounds | Should -Be $Bounds
        $control[0].Anchor | Should -BeExactly $Anchor
    }

    It 'is titled with the release it belongs to' {
        $version = (Get-NIVRATestUserAgent) -replace '^NIVRA-Minecraft-Updater/([0-9.]+) .*$', '$1'
        Get-NIVRASetupWizardTitle | Should -BeExactly ('NIVRA Minecraft - Instalacion asistida v' + $version)
    }

    It 'returns a folder only when <Case>' -ForEach @(
        @{ Case = 'accepted with a folder'; Accepted = $true; Directory = 'D:\NIVRA'; Returned = $true }
        @{ Case = 'not when accepted without one'; Accepted = $true; Directory = ''; Returned = $false }
        @{ Case = 'not when closed'; Accepted = $false; Directory = 'D:\NIVRA'; Returned = $false }
    ) {
        $result = Get-NIVRASetupWizardResult $Accepted $Directory
        if ($Returned) { $result.Directory | Should -BeExactly $Directory; $result.ProfileCreated | Should -BeTrue }
        else { $result | Should -BeNullOrEmpty }
    }

    It 'takes what the main window passes' {
        (Get-Command Show-NIVRASetupWizard).Parameters.Keys | Should -Be @('SelectedGameDir', 'Manifest', 'PreferredLauncher')
    }
}
