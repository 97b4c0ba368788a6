# The updater data folder: settings, per-profile state and the JSON writers.
BeforeAll {
    $script:Main = Join-Path (Split-Path -Parent $PSScriptRoot) 'NIVRA-Updater.ps1'
    . $script:Main

    function Reset-Data {
        $env:LOCALAPPDATA = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:APPDATA = Join-Path $env:LOCALAPPDATA 'Roaming'
        $script:startupSettings = $null
        Initialize-NIVRAUpdaterData
    }

    function Write-Text { param([string]$Path, [string]$Text) [System.IO.File]::WriteAllText($Path, $Text, (New-Object System.Text.UTF8Encoding $false)) }
}

Describe 'Get-PerProfileStatePath' {
    BeforeEach { Reset-Data }

    It 'names <Folder> as the example folder does' -ForEach @(
        @{ Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft' }
        @{ Folder = 'C:\Users\Ana\AppData\Roaming\.minecraft\' }
        @{ Folder = 'c:\users\ana\APPDATA\roaming\.MINECRAFT' }
        @{ Folder = 'C:/Users/Ana/AppData/Roaming/.minecraft' }
        @{ Folder = 'C:\Users\Ana\AppData\Roaming\.\Local\..\.minecraft' }
    ) {
        Split-Path -Leaf (Get-PerProfileStatePath $Folder) | Should -Be 'Instalados_7FDEBDD575FC5240B018B456.json'
    }

    It 'gives one file to one folder written two ways and another to another folder' {
        Get-PerProfileStatePath 'C:\Games\MC' | Should -Be (Get-PerProfileStatePath 'c:\games\mc\')
        Get-PerProfileStatePath 'C:\Games\MC2' | Should -Not -Be (Get-PerProfileStatePath 'C:\Games\MC')
        Split-Path -Parent (Get-PerProfileStatePath 'C:\Games\MC') | Should -Be $script:updaterData
    }

    It 'resolves a relative folder against the process''s current folder' {
        $previous = [Environment]::CurrentDirectory
        [Environment]::CurrentDirectory = $TestDrive
        try { Get-PerProfileStatePath 'juego' | Should -Be (Get-PerProfileStatePath (Join-Path $TestDrive 'juego')) }
        finally { [Environment]::CurrentDirectory = $previous }
    }
}

Describe 'Read-JsonObject and Save-JsonObject' {
    BeforeEach { Reset-Data }

    It 'reads nothing for a missing file, accepts a byte-order mark and fails on bad JSON' {
        $path = Join-Path $script:updaterData 'x.json'
        Read-JsonObject $path | Should -BeNullOrEmpty
        [System.IO.File]::WriteAllText($path, '{"gameDir": "D:\\Juegos\\mc"}', (New-Object System.Text.UTF8Encoding $true))
        (Read-JsonObject $path).gameDir | Should -Be 'D:\Juegos\mc'
        Write-Text $path '{ roto'
        { Read-JsonObject $path } | Should -Throw
    }

    It 'replaces the target, leaves no .tmp and writes UTF-8 without byte-order mark' {
        $path = Join-Path $script:updaterData 'Configuracion.json'
        Save-JsonObject $path ([ordered]@{ gameDir = 'uno' })
        Save-JsonObject $path ([ordered]@{ gameDir = 'dos'; choices = [ordered]@{ sodium = $true } })
        (Read-JsonObject $path).gameDir | Should -Be 'dos'
        [System.IO.File]::ReadAllBytes($path)[0] | Should -Be ([byte][char]'{')
        Test-Path -LiteralPath ($path + '.tmp') | Should -BeFalse
    }
}

Describe 'Load-PerProfileState' {
    BeforeEach { Reset-Data }

    It 'rereads a folder after switching away and back, never while it stays selected' {
        $one = Get-PerProfileStatePath 'C:\Juegos\uno'
        Write-Text $one '{"sodium": {"filename": "sodium.jar", "sha256": "aa", "version": "1"}}'
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state.Keys | Should -Be @('sodium')
        Write-Text $one '{"iris": {"filename": "iris.jar", "sha256": "bb", "version": "1"}}'
        Load-PerProfileState 'c:\juegos\UNO\'
        $script:state.Keys | Should -Be @('sodium')
        Load-PerProfileState 'C:\Juegos\dos'
        $script:state.Count | Should -Be 0
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state.Keys | Should -Be @('iris')
        $script:statePath | Should -Be $one
    }

    It 'answers for a catalogue id in other letter case' {
        Write-Text (Get-PerProfileStatePath 'C:\Juegos\uno') '{"Sodium": {"filename": "sodium.jar", "sha256": "aa", "version": "1"}}'
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state['sodium'].filename | Should -Be 'sodium.jar'
    }

    It 'reads the legacy state only for the folder the settings named' {
        Write-Text (Join-Path $script:updaterData 'Instalados.json') '{"viejo": {"filename": "viejo.jar", "sha256": "cc", "version": "0"}}'
        Write-Text (Join-Path $script:updaterData 'Configuracion.json') '{"gameDir": "C:\\Juegos\\uno"}'
        [void](Read-NIVRAStartupSettings)
        Load-PerProfileState 'C:\Juegos\uno'
        $script:state.Keys | Should -Be @('viejo')
        Load-PerProfileState 'C:\Juegos\dos'
        $script:state.Count | Should -Be 0
        Test-Path -LiteralPath (Join-Path $script:updaterData 'Instalados.json') | Should -BeTrue
    }

    It 'fails on a state file that is not JSON' {
        Write-Text (Get-PerProfileStatePath 'C:\Juegos\uno') '{ roto'
        { Load-PerProfileState 'C:\Juegos\uno' } | Should -Throw
    }
}

Describe 'Read-NIVRAStartupSettings' {
    BeforeEach { Reset-Data }

    It 'takes the defaults without a settings file' {
        $settings = Read-NIVRAStartupSettings
        $settings.Existed | Should -BeFalse
        $settings.gameDir | Should -Be (Join-Path $env:APPDATA '.minecraft')
        $settings.repoInput | Should -Be $script:NIVRADefaultRepository
        $settings.choices.Count | Should -Be 0
    }

    It 'keeps the default repository for an empty one and reads the choices as booleans' {
        Write-Text (Join-Path $script:updaterData 'Configuracion.json') '{"gameDir": "", "repository": "", "choices": {"sodium": true, "iris": 0}, "launcherPath": "L.exe"}'
        $settings = Read-NIVRAStartupSettings
        $settings.Existed | Should -BeTrue
        $settings.repoInput | Should -Be $script:NIVRADefaultRepository
        $settings.gameDir | Should -Be (Join-Path $env:APPDATA '.minecraft')
        $settings.choices['sodium'] | Should -BeTrue
        $settings.choices['iris'] | Should -BeFalse
        $settings.launcherPath | Should -Be 'L.exe'
    }

    It 'sets a settings file that is not JSON aside unchanged and starts with the defaults' {
        $path = Join-Path $script:updaterData 'Configuracion.json'
        Write-Text $path '{ "gameDir": roto'
        $settings = Read-NIVRAStartupSettings
        $settings.Existed | Should -BeFalse
        $settings.Notice | Should -Match '^Archivo no valido apartado sin borrar: Configuracion\.json\.invalido_\d{8}_\d{6}$'
        Test-Path -LiteralPath $path | Should -BeFalse
        $aside = @(Get-ChildItem -LiteralPath $script:updaterData -Filter 'Configuracion.json.invalido_*')
        $aside.Count | Should -Be 1
        [System.IO.File]::ReadAllText($aside[0].FullName) | Should -Be '{ "gameDir": roto'
    }
}

Describe 'The release main script' {
    It 'uses the update site of the build as its default repository' {
        $site = (Get-Content -LiteralPath (Join-Path (Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))) 'UPDATE_SITE') -TotalCount 1).Trim()
        $script:NIVRADefaultRepository | Should -Be $site
    }
}
