# The player's whole journey under Wine, run once by tools/wine/journey/journey.sh:
# installer, shortcut, bootstrap update, window, set-up wizard, apply, play,
# uninstall, each step checked there through the windows, the files and the
# logs. Each step is one case here; screenshots stay in build/artefacts/recorrido.
BeforeDiscovery {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    . (Join-Path $script:RepoRoot (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))
    $script:SkipReason = Get-WineTierSkipReason
    if (-not $script:SkipReason) {
        # The journey's site and Fabric stand-ins live in a private network
        # and mount namespace.
        $probe = & unshare -m -n true 2>&1
        if ($LASTEXITCODE -ne 0) { $script:SkipReason = 'unshare -m -n no funciona aqui (hace falta root): ' + $probe }
    }
    if (-not $script:SkipReason -and -not (Test-Path -LiteralPath (Join-Path $script:RepoRoot 'build/linux-release/tools/pack/nivra-pack'))) {
        $script:SkipReason = 'falta build/linux-release (./build.sh)'
    }
    $script:Steps = @(
        @{ Key = 'prefijo'; What = 'a fresh prefix with PowerShell''s Windows build as powershell.exe and a stand-in launcher and Java' }
        @{ Key = 'instalador'; What = 'the installer built for the demo site installs and its real PowerShell command makes both shortcuts' }
        @{ Key = 'acceso directo del menu Inicio'; What = 'the Start-menu shortcut''s command line, through wscript and the .vbs, runs the bootstrap, which updates to the newer release' }
        @{ Key = 'ventana principal'; What = 'the newer release''s window opens with the demo site''s catalogue and asks the welcome question' }
        @{ Key = 'preparar juego'; What = 'the set-up wizard installs Fabric from the loopback stand-ins and adds the NIVRA profile' }
        @{ Key = 'aplicar'; What = 'an apply puts the demo pack''s mods into the NIVRA game folder' }
        @{ Key = 'elegir perfil'; What = 'the advanced area opens and the profile picker shows in the product''s dark look' }
        @{ Key = 'jugar'; What = '"JUGAR MINECRAFT" starts the stand-in placed where the official launcher is looked for' }
        @{ Key = 'cerrar'; What = 'closing the window ends the release and the bootstrap' }
        @{ Key = 'desinstalar'; What = 'the uninstaller removes the program, its shortcuts and its copy, and leaves the game data' }
    )
}

BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    . (Join-Path $script:RepoRoot (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))
    $script:Results = @{}
    if (-not (Get-WineTierSkipReason)) {
        $artefacts = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'artefacts' 'recorrido'))
        $resultFile = Join-Path $TestDrive 'recorrido.jsonl'
        $script:Output = & bash (Join-Path $script:RepoRoot 'tools/wine/journey/journey.sh') $artefacts $resultFile 0 2>&1
        if (Test-Path -LiteralPath $resultFile) {
            foreach ($line in [System.IO.File]::ReadAllLines($resultFile)) {
                if ($line) { $record = $line | ConvertFrom-Json; $script:Results[$record.key] = $record }
            }
        }
    }
}

Describe 'The player''s journey under Wine' -Skip:([bool]$script:SkipReason) {
    It '<What>' -ForEach $script:Steps {
        $record = $script:Results[$Key]
        $record | Should -Not -BeNullOrEmpty -Because ('el recorrido no registro el paso "' + $Key + '"; salida: ' + ($script:Output -join "`n"))
        $record.message | Should -BeNullOrEmpty -Because $record.step
        $record.passed | Should -BeTrue
    }
}
