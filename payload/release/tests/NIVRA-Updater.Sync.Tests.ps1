# The check and apply operations against a folder repository of real JARs,
# with the window replaced by recording stand-ins.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')

    # Publishes, checks and ticks: the state of the window just before the
    # player clicks "Aplicar cambios". Use: ids to tick (others unticked).
    function Open-TestCatalogue {
        param([string[]]$Use)
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Match '^Pack .* actualizado\.'
        if ($PSBoundParameters.ContainsKey('Use')) {
            foreach ($row in Get-NIVRACatalogueRows) { $row.Use = ($Use -contains $row.Entry.id) }
        }
    }

    function Get-BackupFolders { @(Get-ChildItem -LiteralPath (Join-Path $script:updaterData 'Backups') -Directory -ErrorAction SilentlyContinue) }
    function Get-StageFolders { @(Get-ChildItem -LiteralPath $script:updaterData -Directory -Filter 'Stage_*') }
}

Describe 'The check operation' {
    BeforeEach {
        Reset-TestWorld
        Mock Show-NIVRAMessageBox { }
    }

    It 'refuses <Case> with the status line and a message box' -ForEach @(
        @{ Case = 'an empty address'; Repo = '  '; Message = 'Indica la ruta del repositorio o la URL HTTPS.' }
        @{ Case = 'an http address in capitals'; Repo = 'HTTP://pack.example'; Message = 'Las URL del repositorio deben usar HTTPS.' }
    ) {
        $script:ui.Repository = $Repo
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Be ('ERROR: ' + $Message)
        $script:ui.ApplyEnabled | Should -BeFalse
        Should -Invoke Show-NIVRAMessageBox -Times 1 -ParameterFilter { $Text -eq $Message -and $Title -eq 'NIVRA - Revisar pack' }
    }

    # The manifest comes through the download engine, which names the file
    # and the server.
    It 'tells in Spanish why <Case> could not be reached, and the indicator leaves its first text' -ForEach @(
        @{ Case = 'a loopback port that refuses'; Repo = 'https://127.0.0.1:9/'
            Expected = 'No se pudo descargar manifest.json: el servidor 127.0.0.1 rechazo la conexion o no esta disponible.' }
        @{ Case = 'a name that does not resolve'; Repo = 'https://nivra-sin-servidor.invalid/'
            Expected = 'No se pudo descargar manifest.json: no se encontro el servidor nivra-sin-servidor.invalid. Revisa tu conexion a internet.' }
    ) {
        $script:manifest = $null
        $script:ui.Repository = $Repo
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Be ('ERROR: ' + $Expected)
        $script:ui.Readiness.Text | Should -Be 'Pack sin comprobar'
    }

    It 'reads a network failure of <Case> in Spanish and leaves other errors as they are' -ForEach @(
        @{ Case = 'a name lookup (.NET Framework)'; Make = { New-Object System.Net.WebException('The remote name could not be resolved', [System.Net.WebExceptionStatus]::NameResolutionFailure) }
            Expected = 'No se encontró el servidor. Revisá tu conexión a internet.' }
        @{ Case = 'a name lookup under a request error'; Make = { New-Object System.Net.WebException('Host not found. (x:443)', (New-Object System.Net.Http.HttpRequestException('Host not found. (x:443)', (New-Object System.Net.Sockets.SocketException(11001))))) }
            Expected = 'No se encontró el servidor. Revisá tu conexión a internet.' }
        @{ Case = 'a time-out'; Make = { New-Object System.Net.WebException('The operation has timed out', [System.Net.WebExceptionStatus]::Timeout) }
            Expected = 'El servidor no respondió a tiempo. Revisá tu conexión a internet.' }
        @{ Case = 'an untrusted certificate'; Make = { New-Object System.Net.WebException('Could not establish trust relationship', [System.Net.WebExceptionStatus]::TrustFailure) }
            Expected = 'No se pudo establecer una conexión segura con el servidor.' }
        @{ Case = 'an answer without a status'; Make = { New-Object System.Net.WebException('The remote server returned an error', [System.Net.WebExceptionStatus]::ProtocolError) }
            Expected = 'El servidor respondió con un error.' }
        @{ Case = 'no network at all'; Make = { New-Object System.IO.IOException('Falta archivo en el repositorio: x') }; Expected = 'Falta archivo en el repositorio: x' }
    ) {
        $record = New-Object System.Management.Automation.ErrorRecord((& $Make), 'x', 'NotSpecified', $null)
        Get-NIVRAErrorText $record | Should -BeExactly $Expected
    }

    It 'accepts a pack, ticks and marks the rows, and keeps manifest and rows when a later check fails' {
        [void](Publish-TestPack @(
                @{ Id = 'fabric-api'; File = 'fabric-api.jar'; Policy = 'required' }
                @{ Id = 'sodium'; File = 'sodium.jar' }
                @{ Id = 'jade'; File = 'jade.jar' }
                @{ Id = 'modmenu'; File = 'modmenu.jar' }
            ) -PackVersion '7')
        [void](Add-TestGameJar 'sodium.jar' 'sodium' 'sodium-1')
        [void](Add-TestGameJar 'jade-viejo.jar' 'jade' 'jade-0')
        $script:choices = @{ modmenu = $true }
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Be 'Pack 7 actualizado. Los mods necesarios permanecen seleccionados.'
        $script:ui.ApplyEnabled | Should -BeTrue
        $rows = Get-NIVRACatalogueRows
        ($rows | ForEach-Object { $_.Entry.id + ':' + $_.Use + ':' + $_.Status }) | Should -Be @(
            'fabric-api:True:Sin instalar', 'sodium:True:Al día', 'jade:False:Otra versión', 'modmenu:True:Sin instalar')
        $script:legacyById['JADE'] | Should -Be @(Join-Path $script:World.Mods 'jade-viejo.jar')

        Write-TestText (Join-Path $script:World.Repo 'manifest.json') '{"schema": 2}'
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Be 'ERROR: Formato de manifest no compatible.'
        $script:ui.ApplyEnabled | Should -BeFalse
        $script:manifest.packVersion | Should -Be '7'
        @(Get-NIVRACatalogueRows).Count | Should -Be 4
    }

    It 'shows no box during the start-up check, moves the splash to its last steps and clears the flag' {
        Mock Set-NIVRAStartupStep { }
        Mock Close-NIVRAStartupSplash { }
        $script:ui.Repository = Join-Path $script:World.Root 'no-existe'
        Invoke-NIVRAStartupCheck
        $script:ui.Status | Should -BeLike 'ERROR: Falta archivo en el repositorio: *manifest.json'
        $script:silentStartupCheck | Should -BeFalse
        Should -Invoke Show-NIVRAMessageBox -Times 0
        Should -Invoke Set-NIVRAStartupStep -Times 1 -ParameterFilter { $Step -eq 4 -and $Text -eq 'No se pudo comprobar el pack; abriendo interfaz...' }
        Should -Invoke Set-NIVRAStartupStep -Times 1 -ParameterFilter { $Step -eq 4 -and $Text -eq 'Finalizando preparacion...' }
        Should -Invoke Close-NIVRAStartupSplash -Times 1
    }

    It 'counts the splash through <Count> mods as <Steps>' -ForEach @(
        @{ Count = 24; Steps = '1 3 6 9 12 15 18 21 24' }
        @{ Count = 25; Steps = '1 3 6 9 12 15 18 21 24 25' }
    ) {
        $script:manifest = [pscustomobject]@{ mods = @(1..$Count | ForEach-Object { [pscustomobject]@{ id = "m$_"; filename = "m$_.jar"; sha256 = ('a' * 64); policy = 'optional' } }) }
        $script:startupSplashActive = $true
        $script:steps = New-Object System.Collections.Generic.List[string]
        Mock Set-NIVRAStartupStep { $script:steps.Add($Text) }
        try { Refresh-Grid } finally { $script:startupSplashActive = $false }
        $script:steps | Should -Be @($Steps.Split(' ') | ForEach-Object { "Verificando mods instalados ($_/$Count)..." })
    }
}

Describe 'Start-up with damaged files' {
    BeforeEach { Reset-TestWorld }

    It 'sets a state file that is not JSON aside, starts with an empty state and says so after the check' {
        Write-TestText (Join-Path $script:updaterData 'Configuracion.json') (ConvertTo-Json @{ gameDir = $script:World.Game; repository = $script:World.Repo })
        $statePath = Get-PerProfileStatePath $script:World.Game
        Write-TestText $statePath '{"sodium": '
        $notice = Initialize-NIVRAStartupData
        $notice | Should -Match ('^Archivo no valido apartado sin borrar: ' + [regex]::Escape((Split-Path -Leaf $statePath)) + '\.invalido_\d{8}_\d{6}$')
        $script:state.Count | Should -Be 0
        Test-Path -LiteralPath $statePath | Should -BeFalse
        $aside = @(Get-ChildItem -LiteralPath $script:updaterData -Filter '*.invalido_*')
        [System.IO.File]::ReadAllText($aside[0].FullName) | Should -Be '{"sodium": '
        [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar' }))
        Invoke-NIVRAStartupCheck
        $script:ui.Status | Should -Be ('Pack 2 actualizado. Los mods necesarios permanecen seleccionados. | ' + $notice)
    }

    It 'sets a legacy state that is not JSON aside when it is the file read' {
        Write-TestText (Join-Path $script:updaterData 'Configuracion.json') (ConvertTo-Json @{ gameDir = $script:World.Game })
        Write-TestText (Join-Path $script:updaterData 'Instalados.json') 'roto'
        Initialize-NIVRAStartupData | Should -Match '^Archivo no valido apartado sin borrar: Instalados\.json\.invalido_'
        $script:ui.GameDir | Should -Be $script:World.Game
    }
}

Describe 'Save-UpdaterSettings' {
    BeforeEach { Reset-TestWorld }

    It 'writes the four keys in order from the fields and memory' {
        $script:ui.GameDir = '  D:\Juegos\NIVRA  '
        $script:ui.Repository = ' https://pack.example/ '
        $script:choices = @{ sodium = 1 }
        $script:launcherPath = 'C:\L\Minecraft.exe'
        Save-UpdaterSettings
        [System.IO.File]::ReadAllText((Join-Path $script:updaterData 'Configuracion.json')) -replace '\s', '' |
            Should -Be '{"gameDir":"D:\\Juegos\\NIVRA","repository":"https://pack.example/","choices":{"sodium":true},"launcherPath":"C:\\L\\Minecraft.exe"}'
    }
}

Describe 'The apply operation' {
    BeforeEach {
        Reset-TestWorld
        $script:questions = New-Object System.Collections.Generic.List[string]
        $script:boxes = New-Object System.Collections.Generic.List[string]
        $script:answer = $true
        Mock Get-NIVRAJavaProcesses { @() }
        Mock Confirm-NIVRAQuestion { $script:questions.Add($Title + '|' + $Text); $script:answer }
        Mock Show-NIVRAMessageBox { $script:boxes.Add($Title + '|' + $Text) }
        $script:settingsPath = Join-Path $script:updaterData 'Configuracion.json'
    }

    Context 'with nothing to move' {
        It 'saves the settings and a state that adopts what is in place, without asking, when the server entry is there too' {
            [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -ServerAddress 'play.nivra.example')
            [void](Add-TestGameJar 'sodium.jar' 'sodium' 'sodium-1')
            [void](Set-NIVRAServerEntry $script:World.Game ([pscustomobject]@{ serverAddress = 'play.nivra.example' }))
            Open-TestCatalogue
            Invoke-NIVRAApplyChanges
            $script:questions.Count | Should -Be 0
            $script:ui.Status | Should -Be 'Sin cambios en los JAR. Preferencias guardadas.'
            (Read-JsonObject $script:settingsPath).choices.sodium | Should -BeTrue
            $state = Read-JsonObject (Get-PerProfileStatePath $script:World.Game)
            @($state.PSObject.Properties.Name) | Should -Be @('sodium')
            $state.sodium.sha256 | Should -Be $script:manifest.mods[0].sha256
            $script:state['sodium'].filename | Should -Be 'sodium.jar'
            Get-BackupFolders | Should -BeNullOrEmpty
            Get-StageFolders | Should -BeNullOrEmpty
        }

        It 'asks with 0 and 0 and the AGREGAR line when only the server is missing' {
            [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -ServerAddress 'play.nivra.example' -PackVersion '3')
            [void](Add-TestGameJar 'sodium.jar' 'sodium' 'sodium-1')
            Open-TestCatalogue
            Invoke-NIVRAApplyChanges
            $nl = [Environment]::NewLine
            $script:questions | Should -Be @('NIVRA - Vista previa|' + (@(
                        'PACK NIVRA 3', 'Instalar/actualizar: 0', 'Retirar archivos gestionados: 0', '', 'Cambios previstos:', '',
                        'AGREGAR servidor a Multijugador: NIVRA Minecraft (play.nivra.example)',
                        'Se conservaran los servidores existentes; se creara backup de servers.dat.', '',
                        'Se crea backup antes de reemplazar archivos. Continuar?') -join $nl))
            $script:ui.Status | Should -Be 'Sin cambios en los JAR. Servidor NIVRA agregado a Multijugador.'
            Test-Path -LiteralPath (Join-Path $script:World.Game 'servers.dat') | Should -BeTrue
        }
    }

    It 'installs a renamed file and retires the old one into the backup' {
        [void](Publish-TestPack @(@{ Id = 'sodium'; Name = 'Sodium'; File = 'sodium-2.jar'; Content = 'sodium-2'; Version = '2.0'; Policy = 'required' }))
        $old = Add-TestGameJar 'sodium-1.jar' 'sodium' 'sodium-1'
        Set-TestState @{ sodium = @('sodium-1.jar', $old) }
        Open-TestCatalogue
        $plan = Get-NIVRAChangePreview (Resolve-NIVRAModChoices $script:manifest @{}).Desired $script:World.Mods
        $plan.Lines | Should -Be @('INSTALAR: Sodium', 'RETIRAR: sodium-1.jar')
        Invoke-NIVRAApplyChanges
        $backup = @(Get-BackupFolders)
        $backup.Count | Should -Be 1
        $backup[0].Name | Should -Match '^\d{8}_\d{6}$'
        Get-Sha (Join-Path $backup[0].FullName 'sodium-1.jar') | Should -Be $old
        @(Get-ChildItem -LiteralPath $script:World.Mods).Name | Should -Be @('sodium-2.jar')
        $state = Read-JsonObject (Get-PerProfileStatePath $script:World.Game)
        $state.sodium.filename | Should -Be 'sodium-2.jar'
        $state.sodium.version | Should -Be '2.0'
        $script:state['sodium'].filename | Should -Be 'sodium-2.jar'
        $script:ui.Status | Should -Be ('OK - Pack 2 instalado. Backup: ' + $backup[0].FullName)
        $script:boxes[-1] | Should -Be ('NIVRA Minecraft|Actualizacion completa.' + [Environment]::NewLine + 'Servidor pendiente; revisar aviso si corresponde.' +
            [Environment]::NewLine + 'Backup de mods: ' + $backup[0].FullName)
        Get-StageFolders | Should -BeNullOrEmpty
    }

    It 'updates a file that keeps its name: one ACTUALIZAR line, no removal, the old file in the backup' {
        [void](Publish-TestPack @(@{ Id = 'jade'; Name = 'Jade'; File = 'jade.jar'; Content = 'jade-2'; Policy = 'required' }))
        $old = Add-TestGameJar 'jade.jar' 'jade' 'jade-1'
        Set-TestState @{ jade = @('jade.jar', $old) }
        Open-TestCatalogue
        Invoke-NIVRAApplyChanges
        $script:questions[0] | Should -Match 'Instalar/actualizar: 1\r?\nRetirar archivos gestionados: 0'
        $script:questions[0] | Should -Match 'Cambios previstos:\r?\nACTUALIZAR: Jade\r?\n'
        Get-Sha (Join-Path (Get-BackupFolders)[0].FullName 'jade.jar') | Should -Be $old
        Get-Sha (Join-Path $script:World.Mods 'jade.jar') | Should -Be $script:manifest.mods[0].sha256
    }

    It 'retires an unticked managed mod and leaves an unticked hand-placed one alone' {
        [void](Publish-TestPack @(@{ Id = 'freecam'; File = 'freecam.jar' }, @{ Id = 'jade'; File = 'jade.jar' }))
        $managed = Add-TestGameJar 'freecam.jar' 'freecam' 'freecam-1'
        $hand = Add-TestGameJar 'jade.jar' 'jade' 'jade-1'
        Set-TestState @{ freecam = @('freecam.jar', $managed) }
        Open-TestCatalogue -Use @()
        Invoke-NIVRAApplyChanges
        $script:questions[0] | Should -Match 'Retirar archivos gestionados: 1'
        @(Get-ChildItem -LiteralPath $script:World.Mods).Name | Should -Be @('jade.jar')
        Get-Sha (Join-Path $script:World.Mods 'jade.jar') | Should -Be $hand
        Get-Sha (Join-Path (Get-BackupFolders)[0].FullName 'freecam.jar') | Should -Be $managed
        (Get-Content -Raw (Get-PerProfileStatePath $script:World.Game)).Trim() | Should -Be '{}'
        (Read-JsonObject $script:settingsPath).choices.freecam | Should -BeFalse
    }

    It 'adopts a mod already in place with the published digest and ticks automatically added dependencies' {
        [void](Publish-TestPack @(
                @{ Id = 'cloth-config'; Name = 'Cloth Config'; File = 'cloth.jar' }
                @{ Id = 'modmenu'; Name = 'Mod Menu'; File = 'modmenu.jar'; Requires = @('cloth-config') }
                @{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }) -NoDependencySchema)
        [void](Add-TestGameJar 'sodium.jar' 'sodium' 'sodium-1')
        Open-TestCatalogue -Use @('modmenu')
        Invoke-NIVRAApplyChanges
        $script:questions[0] | Should -Match 'Dependencias seleccionadas automaticamente:\r?\nCloth Config \(requerido por Mod Menu\)'
        $script:questions[0] | Should -Match 'AVISO: Pack anterior sin metadatos de dependencias\. La comprobacion completa requiere republicarlo con v0\.5\.'
        (Get-NIVRACatalogueRows | ForEach-Object { $_.Use }) | Should -Be @($true, $true, $true)
        $state = Read-JsonObject (Get-PerProfileStatePath $script:World.Game)
        @($state.PSObject.Properties.Name) | Should -Be @('cloth-config', 'modmenu', 'sodium')
        (Read-JsonObject $script:settingsPath).choices.'cloth-config' | Should -BeTrue
    }

    Context 'refusing before any file moves' {
        It 'stops on <Case>' -ForEach @(
            @{ Case = 'a foreign JAR with a pack file name'; Message = 'El JAR sodium.jar ya existe pero no esta gestionado por NIVRA o fue cambiado manualmente. No se sobrescribira.'
                Setup = { [void](Add-TestGameJar 'sodium.jar' 'otro' 'mio') } }
            @{ Case = 'a managed file edited by hand'; Message = 'El JAR sodium.jar ya existe pero no esta gestionado por NIVRA o fue cambiado manualmente. No se sobrescribira.'
                Setup = { [void](Add-TestGameJar 'sodium.jar' 'sodium' 'editado'); Set-TestState @{ sodium = @('sodium.jar', ('b' * 64)) } } }
            @{ Case = 'a hand-placed older copy under another name'; Message = 'Se encontro otra version instalada manualmente del mod sodium: Sodium-viejo.jar. Revisala en la carpeta mods; NIVRA no la borrara automaticamente.'
                Setup = { [void](Add-TestGameJar 'Sodium-viejo.jar' 'sodium' 'sodium-0') } }
            @{ Case = 'an edited managed file to retire'; Message = 'No se retirara un JAR administrado modificado fuera de NIVRA: freecam.jar'
                Setup = { [void](Add-TestGameJar 'freecam.jar' 'freecam' 'editado'); Set-TestState @{ freecam = @('freecam.jar', ('c' * 64)) } } }
            @{ Case = 'a wrong published digest'; Message = 'SHA256 incorrecto: sodium.jar'; WrongDigest = $true; Setup = { } }
            @{ Case = 'a conflict the catalogue declares'; Message = 'Conflicto declarado: sodium y jade. Revisa los mods seleccionados.'; Setup = { }
                Edit = { $script:manifest.mods[0] | Add-Member -NotePropertyName breaksWith -NotePropertyValue @('jade') } }
        ) {
            [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required'; WrongDigest = $WrongDigest }, @{ Id = 'jade'; File = 'jade.jar'; Policy = 'required' }))
            & $Setup
            Open-TestCatalogue
            if ($Edit) { & $Edit }
            $before = Get-TestTreeText $script:World.Mods
            $settingsBefore = Get-TestFileText $script:settingsPath
            Invoke-NIVRAApplyChanges
            $script:ui.Status | Should -Be ('ERROR, se intento revertir: ' + $Message)
            $script:boxes[-1] | Should -BeLike ('NIVRA Minecraft|La actualizacion fallo: ' + [WildcardPattern]::Escape($Message) + '*')
            Get-TestTreeText $script:World.Mods | Should -Be $before
            Get-TestFileText $script:settingsPath | Should -Be $settingsBefore
            Get-StageFolders | Should -BeNullOrEmpty
        }

        It 'refuses a game folder that a running Minecraft uses' {
            [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }))
            Open-TestCatalogue
            $folder = $script:World.Game
            Mock Get-NIVRAJavaProcesses { @([pscustomobject]@{ Name = 'javaw'; CommandLine = 'java -cp x KnotClient --gameDir "' + $folder + '"' }) }
            Invoke-NIVRAApplyChanges
            $script:ui.Status | Should -Be ('ERROR, se intento revertir: Minecraft esta abierto utilizando esta carpeta: ' + $folder + '. Cierra esa instancia antes de actualizar.')
            $script:boxes[-1] | Should -Match ('\r?\nBackup: \r?\nDiagnostico: ' + [regex]::Escape((Join-Path $script:updaterData 'Instalacion-Diagnostico.log')) + '$')
            @(Get-ChildItem -LiteralPath $script:World.Mods).Count | Should -Be 0
            Get-Content -Raw (Join-Path $script:updaterData 'Instalacion-Diagnostico.log') | Should -Match '^\[[0-9-]{10} [0-9:]{8}\] Error instalando pack: .*Minecraft esta abierto'
        }

        It 'ends quietly when the player declines the folder or the confirmation' {
            [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }))
            Open-TestCatalogue
            $script:answer = $false
            Invoke-NIVRAApplyChanges
            $script:questions[0] | Should -BeLike 'NIVRA - Vista previa|PACK NIVRA 2*'
            $script:ui.GameDir = Join-Path $script:World.Root 'nuevo'
            Invoke-NIVRAApplyChanges
            $script:questions[1] | Should -Be ('NIVRA|La carpeta aun no existe: ' + $script:ui.GameDir + '. Crear ahora?')
            $script:boxes.Count | Should -Be 0
            Test-Path -LiteralPath $script:ui.GameDir | Should -BeFalse
            Test-Path -LiteralPath $script:settingsPath | Should -BeFalse
            @(Get-ChildItem -LiteralPath $script:World.Mods).Count | Should -Be 0
            Get-StageFolders | Should -BeNullOrEmpty
        }
    }

    It 'creates a missing game folder on Yes and installs into it' {
        [void](Publish-TestPack @(@{ Id = 'sodium'; File = 'sodium.jar'; Policy = 'required' }))
        Open-TestCatalogue
        $script:ui.GameDir = Join-Path (Join-Path $script:World.Root 'nuevo') 'perfil'
        Invoke-NIVRAApplyChanges
        Get-Sha (Join-Path (Join-Path $script:ui.GameDir 'mods') 'sodium.jar') | Should -Be $script:manifest.mods[0].sha256
    }

    It 'undoes two retirements and one installation when the second installation fails' {
        [void](Publish-TestPack @(@{ Id = 'aaa'; File = 'aaa-2.jar'; Policy = 'required' }, @{ Id = 'bbb'; File = 'bbb-2.jar'; Policy = 'required' }))
        $a = Add-TestGameJar 'aaa-1.jar' 'aaa' 'aaa-0'
        $b = Add-TestGameJar 'bbb-1.jar' 'bbb' 'bbb-0'
        Set-TestState @{ aaa = @('aaa-1.jar', $a); bbb = @('bbb-1.jar', $b) }
        $statePath = Get-PerProfileStatePath $script:World.Game
        $stateBefore = Get-TestFileText $statePath
        Open-TestCatalogue
        $before = Get-TestTreeText $script:World.Mods
        $script:moves = 0
        Mock Move-NIVRAFile {
            $script:moves++
            if ($script:moves -eq 4) { throw 'disco lleno' }
            [System.IO.File]::Move($Source, $Destination)
        }
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -Be 'ERROR, se intento revertir: disco lleno'
        Get-TestTreeText $script:World.Mods | Should -Be $before
        Get-TestFileText $statePath | Should -Be $stateBefore
        $backup = @(Get-BackupFolders)
        $backup.Count | Should -Be 1
        @(Get-ChildItem -LiteralPath $backup[0].FullName).Count | Should -Be 0
        $script:boxes[-1] | Should -Match ('Backup: ' + [regex]::Escape($backup[0].FullName))
        Get-StageFolders | Should -BeNullOrEmpty
    }

    It 'says the rollback is incomplete when a retired file cannot go back' {
        [void](Publish-TestPack @(@{ Id = 'aaa'; File = 'aaa-2.jar'; Policy = 'required' }))
        $a = Add-TestGameJar 'aaa-1.jar' 'aaa' 'aaa-0'
        Set-TestState @{ aaa = @('aaa-1.jar', $a) }
        Open-TestCatalogue
        Mock Move-NIVRAFile {
            if ($Destination -like '*mods*aaa-2.jar') { throw 'disco lleno' }
            if ($Destination -like '*mods*aaa-1.jar') { throw 'acceso denegado' }
            [System.IO.File]::Move($Source, $Destination)
        }
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -Be 'ERROR: rollback incompleto. Revisar diagnostico y backup.'
        $script:boxes[-1] | Should -Match 'ATENCION: el rollback no se completo\.$'
        $log = Get-Content -Raw (Join-Path $script:updaterData 'Instalacion-Diagnostico.log')
        $log | Should -Match ('Rollback incompleto: No se pudo restaurar ' + [regex]::Escape((Join-Path $script:World.Mods 'aaa-1.jar')) + ': acceso denegado')
        Get-Sha (Join-Path (Get-BackupFolders)[0].FullName 'aaa-1.jar') | Should -Be $a
    }

    It 'shares the backup folder of an apply in the same second and rolls back on a name already there' {
        Mock Get-NIVRAApplyTime { '20261221_101500' }
        [void](Publish-TestPack @(@{ Id = 'jade'; File = 'jade.jar'; Content = 'jade-2'; Policy = 'required' }))
        $old = Add-TestGameJar 'jade.jar' 'jade' 'jade-1'
        Set-TestState @{ jade = @('jade.jar', $old) }
        Open-TestCatalogue
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -BeLike 'OK - Pack 2 instalado. Backup: *20261221_101500'
        # The pack changes jade again within the same second.
        [void](Publish-TestPack @(@{ Id = 'jade'; File = 'jade.jar'; Content = 'jade-3'; Policy = 'required' }) -PackVersion '3')
        Open-TestCatalogue
        $before = Get-TestTreeText $script:World.Mods
        Invoke-NIVRAApplyChanges
        $script:ui.Status | Should -BeLike 'ERROR, se intento revertir: *'
        Get-TestTreeText $script:World.Mods | Should -Be $before
        (Get-BackupFolders).Name | Should -Be @('20261221_101500')
        Get-Sha (Join-Path (Get-BackupFolders)[0].FullName 'jade.jar') | Should -Be $old
    }

    Context 'a failure after the state or the settings were written' {
        It 'puts back the state, the settings and the values in memory when <Case>' -ForEach @(
            @{ Case = 'the settings cannot be written'; Fail = { Mock Save-NIVRASettingsFile { throw 'sin espacio' } } }
            @{ Case = 'the grid cannot be refilled'; Fail = { Mock Refresh-Grid { throw 'ventana rota' } } }
            @{ Case = 'the final box fails'; Fail = { Mock Show-NIVRAMessageBox { if ($Text -like 'Actualizacion completa.*') { throw 'sin ventana' }; $script:boxes.Add($Title + '|' + $Text) } } }
        ) {
            [void](Publish-TestPack @(@{ Id = 'jade'; File = 'jade.jar'; Content = 'jade-2'; Policy = 'required' }, @{ Id = 'freecam'; File = 'freecam.jar' }))
            $old = Add-TestGameJar 'jade.jar' 'jade' 'jade-1'
            Set-TestState @{ jade = @('jade.jar', $old) }
            Write-TestText $script:settingsPath '{"gameDir": "antes", "choices": {"freecam": true}}'
            $statePath = Get-PerProfileStatePath $script:World.Game
            $stateBefore = Get-TestFileText $statePath
            $settingsBefore = Get-TestFileText $script:settingsPath
            Open-TestCatalogue -Use @()
            $script:choices = @{ freecam = $true }
            $before = Get-TestTreeText $script:World.Mods
            & $Fail
            Invoke-NIVRAApplyChanges
            $script:ui.Status | Should -BeLike 'ERROR, se intento revertir: *'
            Get-TestTreeText $script:World.Mods | Should -Be $before
            Get-TestFileText $statePath | Should -Be $stateBefore
            Get-TestFileText $script:settingsPath | Should -Be $settingsBefore
            Test-Path -LiteralPath ($statePath + '.tmp') | Should -BeFalse
            $script:state['jade'].sha256 | Should -Be $old
            $script:choices['freecam'] | Should -BeTrue
        }

        It 'removes a state file that did not exist before' {
            [void](Publish-TestPack @(@{ Id = 'jade'; File = 'jade.jar'; Policy = 'required' }))
            Open-TestCatalogue
            Mock Save-NIVRASettingsFile { throw 'sin espacio' }
            Invoke-NIVRAApplyChanges
            Test-Path -LiteralPath (Get-PerProfileStatePath $script:World.Game) | Should -BeFalse
            @(Get-ChildItem -LiteralPath $script:World.Mods).Count | Should -Be 0
            $script:state.Count | Should -Be 0
        }
    }
}

Describe 'The confirmation text' {
    It 'shows the first 28 of 30 plan lines, then "... y mas archivos." and the server notice for <Status>' -ForEach @(
        @{ Status = 'NAME_CONFLICT'; Notice = 'AVISO: existe una entrada NIVRA Minecraft con otra direccion; no se modificara.' }
        @{ Status = 'ERROR'; Notice = 'AVISO: no se pudo revisar servers.dat; se conservara sin cambios.' }
    ) {
        $plan = [pscustomobject]@{ Lines = @(1..30 | ForEach-Object { "INSTALAR: mod $_" }); Downloads = 30; Removes = 0 }
        $text = Get-NIVRAConfirmationText ([pscustomobject]@{ packVersion = '9'; dependencySchema = $null }) $plan ([pscustomobject]@{ AutoSelected = @() }) ([pscustomobject]@{ Status = $Status })
        $lines = $text -split [regex]::Escape([Environment]::NewLine)
        $lines | Should -Be (@('PACK NIVRA 9', 'Instalar/actualizar: 30', 'Retirar archivos gestionados: 0', '', 'Cambios previstos:') +
            @(1..28 | ForEach-Object { "INSTALAR: mod $_" }) + @('... y mas archivos.', '', $Notice, '', 'Se crea backup antes de reemplazar archivos. Continuar?'))
    }

    It 'comes from a real plan of 30 installations' {
        Reset-TestWorld
        $manifest = Publish-TestPack @(1..30 | ForEach-Object { @{ Id = ('m{0:D2}' -f $_); File = ('m{0:D2}.jar' -f $_); Policy = 'required' } })
        Load-PerProfileState $script:World.Game
        $plan = Get-NIVRAChangePreview (Resolve-NIVRAModChoices $manifest @{}).Desired $script:World.Mods
        $plan.Downloads | Should -Be 30
        $text = Get-NIVRAConfirmationText $manifest $plan ([pscustomobject]@{ AutoSelected = @() }) ([pscustomobject]@{ Status = 'NO_ADDRESS' })
        $text | Should -Match 'INSTALAR: m28\r?\n\.\.\. y mas archivos\.\r?\n'
        $text | Should -Not -Match 'm29'
    }
}

Describe 'The server stage' {
    BeforeEach {
        Reset-TestWorld
        Mock Show-NIVRAMessageBox { }
    }

    It 'warns and logs when servers.dat cannot be read, and leaves it unchanged' {
        $file = Join-Path $script:World.Game 'servers.dat'
        [System.IO.File]::WriteAllBytes($file, [byte[]](0x1f, 0x8b, 8, 0))
        $outcome = Complete-NIVRAServerSetup $script:World.Game ([pscustomobject]@{ serverAddress = 'play.nivra.example' })
        $outcome.Status | Should -Be 'ERROR'
        [System.IO.File]::ReadAllBytes($file).Length | Should -Be 4
        Should -Invoke Show-NIVRAMessageBox -Times 1 -ParameterFilter {
            $Title -eq 'NIVRA Minecraft - Servidor pendiente' -and $Text -like 'Los mods estan listos, pero NO se pudo agregar el servidor a Multijugador.*play.nivra.example*Servidores-Diagnostico.log'
        }
        Get-Content -Raw (Join-Path $script:updaterData 'Servidores-Diagnostico.log') | Should -Match ('No se pudo actualizar servers\.dat para ' + [regex]::Escape($script:World.Game) + ': ')
    }

    It 'tells of a name already used with another address' {
        [void](Set-NIVRAServerEntry $script:World.Game ([pscustomobject]@{ serverAddress = 'otro.example' }))
        (Complete-NIVRAServerSetup $script:World.Game ([pscustomobject]@{ serverAddress = 'play.nivra.example' })).Status | Should -Be 'NAME_CONFLICT'
        Should -Invoke Show-NIVRAMessageBox -Times 1 -ParameterFilter { $Title -eq 'NIVRA Minecraft - Revisar servidor' }
        Get-Content -Raw (Join-Path $script:updaterData 'Servidores-Diagnostico.log') | Should -Match 'Nombre NIVRA Minecraft ya utilizado con otra direccion en '
    }

    It 'never fails, even when the server list call does' {
        Mock Set-NIVRAServerEntry { throw 'roto' }
        (Complete-NIVRAServerSetup $script:World.Game ([pscustomobject]@{ serverAddress = 'a.example' })).Error | Should -Be 'roto'
    }
}
