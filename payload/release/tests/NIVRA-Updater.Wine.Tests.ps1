# The updater as a player meets it: the assembled NIVRA-Updater.ps1 started
# as the bootstrap starts it (hidden console, single-threaded apartment, the
# release folder as working folder) in Windows PowerShell's place under Wine,
# read through the real windows it shows and the files it leaves, driven with
# the mouse and the keyboard. Screenshots stay in build/artefacts/ventana.
BeforeDiscovery {
    . (Join-Path (Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))) (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))
    $script:SkipReason = Get-WineTierSkipReason
}

BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    . (Join-Path $script:RepoRoot (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $script:Artefacts = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'artefacts' 'ventana'))
    if (-not (Get-WineTierSkipReason)) {
        [void][System.IO.Directory]::CreateDirectory($script:Artefacts)
        $script:Session = New-WineSession -ArtefactsPath $script:Artefacts
        $script:Release = Join-Path $script:Session.DriveC 'nivra'
        [void](Get-NIVRATestRelease $script:Release)
        $script:Data = [System.IO.Path]::Combine($script:Session.UserProfile, 'AppData', 'Local', 'MinecraftNivra', 'Updater')
        $script:Repo = Join-Path $script:Session.DriveC 'repo'
        & (Join-Path $script:RepoRoot (Join-Path '.tools' (Join-Path 'pwsh' 'pwsh'))) -NoProfile -File (
            Join-Path $script:RepoRoot (Join-Path 'tools' (Join-Path 'demo' 'New-NIVRASamplePack.ps1'))) -Path $script:Repo | Out-Null
        $script:Game = Join-Path $script:Session.DriveC 'juego'
    }

    $script:MainTitle = '^NIVRA Minecraft  \|  v\d+\.\d+\.\d+$'

    # A fresh updater data folder and game folder; Settings, when given,
    # becomes Configuracion.json.
    function Reset-Player {
        param([hashtable]$Settings)
        foreach ($folder in @($script:Data, $script:Game)) { if (Test-Path -LiteralPath $folder) { Remove-Item -LiteralPath $folder -Recurse -Force } }
        [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Game 'mods'))
        [void][System.IO.Directory]::CreateDirectory($script:Data)
        if ($Settings) {
            $text = ConvertTo-Json -InputObject ([ordered]@{ gameDir = 'C:\juego'; repository = $Settings.repository; choices = @{}; launcherPath = '' })
            [System.IO.File]::WriteAllText((Join-Path $script:Data 'Configuracion.json'), $text, (New-Object System.Text.UTF8Encoding $false))
        }
    }

    function Start-Updater {
        param([string]$Folder = 'C:\nivra')
        return Start-WinePwsh -Session $script:Session -ScriptPath ($Folder + '\NIVRA-Updater.ps1') -WorkingDirectory $Folder -TimeoutSeconds 180
    }

    # Closes the main window as a player does and returns the exit code.
    function Stop-Updater {
        param($Run, $Window)
        Send-WineKeys -Session $script:Session -Window $Window -Keys @('alt+F4')
        return (Wait-WineProcess -Run $Run -TimeoutSeconds 30).ExitCode
    }

    function Get-Text { param($Window, [string]$Class, [string]$Text) return @(Find-WineControl -Window $Window -Class $Class -Text $Text -VisibleOnly) }

    # The grid is the tallest region of the main window; its cells are no
    # windows, so a row is found by the header (35) and row (41) heights.
    function Get-Grid {
        param($Window)
        return @($Window.children | Where-Object { $_.visible } | Sort-Object height -Descending)[0]
    }

    function Get-RowPoint {
        param($Grid, [int]$Row, [double]$Column = 0.035)
        return @(($Grid.x + [int]($Grid.width * $Column)), ($Grid.y + 35 + 41 * $Row + 20))
    }

    # The colour a screenshot has at a point, as #rrggbb.
    function Get-Pixel {
        param([string]$Png, [int]$X, [int]$Y)
        $text = & convert $Png -crop ('1x1+' + $X + '+' + $Y) -depth 8 txt:- 2>$null
        return ([regex]::Match(($text -join "`n"), '#[0-9A-Fa-f]{6}')).Value.ToUpperInvariant()
    }
}

AfterAll {
    if ($script:Session) { Stop-WineSession -Session $script:Session -KeepArtefacts }
    if ($script:Stall -and -not $script:Stall.HasExited) { $script:Stall.Kill() }
}

Describe 'The updater under Wine' -Skip:([bool]$script:SkipReason) {
    # System.Drawing runs only on Windows: the brand picture of the
    # assembled updater, made by its own function on Windows' .NET.
    It 'makes an independent 144 by 144 image from the brand PNG' {
        $probe = Join-Path $script:Session.DriveC 'marca.ps1'
        [System.IO.File]::WriteAllText($probe, ([char]0xFEFF + @'
$ast = [System.Management.Automation.Language.Parser]::ParseFile('C:\nivra\NIVRA-Updater.ps1', [ref]$null, [ref]$null)
$brand = $ast.Find({ param($n) $n -is [System.Management.Automation.Language.AssignmentStatementAst] -and $n.Left.Extent.Text -eq '$script:NIVRABrandPng' }, $true)
$make = $ast.Find({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] -and $n.Name -eq 'New-NIVRABrandImage' }, $true)
. ([scriptblock]::Create($brand.Extent.Text + "`n" + $make.Extent.Text))
$image = New-NIVRABrandImage
if ($null -eq $image) { 'sin imagen'; exit 1 }
'{0}x{1} {2}' -f $image.Width, $image.Height, $image.GetType().FullName
$image.Dispose()
'@), (New-Object System.Text.UTF8Encoding $false))
        $result = Wait-WineProcess -Run (Start-WinePwsh -Session $script:Session -ScriptPath 'C:\marca.ps1' -TimeoutSeconds 60)
        $result.ExitCode | Should -Be 0
        $result.Output | Should -Match '144x144 System\.Drawing\.Bitmap'
    }

    It 'ends with exit code 1 and shows no window when a module fails to load' {
        Reset-Player @{ repository = 'C:\repo' }
        $broken = Join-Path $script:Session.DriveC 'roto'
        if (-not (Test-Path -LiteralPath $broken)) {
            Copy-Item -LiteralPath $script:Release -Destination $broken -Recurse
            [System.IO.File]::WriteAllText((Join-Path $broken 'Servidor-NIVRA.ps1'), ([char]0xFEFF + "throw 'modulo danado'`n"), (New-Object System.Text.UTF8Encoding $false))
        }
        $run = Start-Updater 'C:\roto'
        $seen = @()
        while (-not $run.Process.HasExited) {
            $seen += @(Get-WineWindows -Session $script:Session | ForEach-Object { $_.Title })
            Start-Sleep -Milliseconds 300
        }
        $result = Wait-WineProcess -Run $run -TimeoutSeconds 30
        $result.ExitCode | Should -Be 1
        $result.Output | Should -Match 'modulo danado'
        @($seen | Where-Object { $_ -match '^NIVRA' }) | Should -BeNullOrEmpty
        @(Get-ChildItem -LiteralPath (Join-Path $script:Game 'mods')).Count | Should -Be 0
    }

    It 'keeps the splash through Alt+F4 and its steps, then opens the window with the reason when the repository does not answer' {
        # A loopback server that takes the connection and never answers: the
        # start-up check gives up after its 25 seconds.
        $info = New-Object System.Diagnostics.ProcessStartInfo('python3')
        foreach ($argument in @('-c', 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8); print(s.getsockname()[1], flush=True); held = [s.accept() for _ in iter(int, 1)]')) {
            $info.ArgumentList.Add($argument)
        }
        $info.RedirectStandardOutput = $true
        $info.UseShellExecute = $false
        $script:Stall = [System.Diagnostics.Process]::Start($info)
        $port = $script:Stall.StandardOutput.ReadLine().Trim()
        Reset-Player @{ repository = ('https://127.0.0.1:' + $port) }

        $run = Start-Updater
        $splash = Wait-WineWindow -Session $script:Session -Title '^NIVRA Minecraft$' -Run $run -TimeoutSeconds 90
        $step = Wait-WineControl -Session $script:Session -Title '^NIVRA Minecraft$' -Class 'Static' -Text '^ETAPA 2 DE 4$'
        $step | Should -Not -BeNullOrEmpty
        Get-Text $splash 'Static' '^NIVRA MINECRAFT$' | Should -HaveCount 1
        # The letter stands in only when the embedded brand image cannot be made.
        Get-Text $splash 'Static' '^X$' | Should -BeNullOrEmpty
        Get-Text $splash 'Static' '^v\d+\.\d+\.\d+  \|  Minecraft 26\.3$' | Should -HaveCount 1
        Save-WineScreenshot -Session $script:Session -Name 'arranque-splash' | Out-Null
        Send-WineKeys -Session $script:Session -Window $splash -Keys @('alt+F4')
        Start-Sleep -Seconds 2
        Get-WineWindows -Session $script:Session -Title '^NIVRA Minecraft$' | Should -Not -BeNullOrEmpty
        Wait-WineControl -Session $script:Session -Title '^NIVRA Minecraft$' -Class 'Static' -Text '^Consultando el pack oficial\.\.\.$' | Should -Not -BeNullOrEmpty

        $titles = @()
        $main = $null
        $deadline = [datetime]::UtcNow.AddSeconds(60)
        while (-not $main -and [datetime]::UtcNow -lt $deadline) {
            $windows = @(Get-WineWindows -Session $script:Session)
            $titles += @($windows | ForEach-Object { $_.Title })
            $main = $windows | Where-Object { $_.Title -match $script:MainTitle } | Select-Object -First 1
            if (-not $main) { Start-Sleep -Milliseconds 300 }
        }
        $main | Should -Not -BeNullOrEmpty
        Start-Sleep -Seconds 1
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        Save-WineScreenshot -Session $script:Session -Name 'arranque-sin-repositorio' | Out-Null
        # No box before the window; the splash never shows beside it.
        @($titles | Where-Object { $_ -ne 'NIVRA Minecraft' -and $_ -notmatch $script:MainTitle }) | Should -BeNullOrEmpty
        Get-WineWindows -Session $script:Session -Title '^NIVRA Minecraft$' | Should -BeNullOrEmpty
        Get-Text $main 'Static' '^ERROR: La consulta inicial supero 25 segundos\. Revisa tu conexion\.$' | Should -HaveCount 1
        Get-Text $main 'Static' '^Cargando catálogo\.\.\.$' | Should -HaveCount 1
        Get-Text $main 'Static' '^Pack sin comprobar$' | Should -HaveCount 1
        (Get-Text $main 'Button' '^Aplicar cambios$')[0].enabled | Should -BeFalse
        (Get-Text $main 'Button' '^JUGAR MINECRAFT$')[0].enabled | Should -BeTrue
        Stop-Updater $run $main | Should -Be 0
        @(Get-ChildItem -LiteralPath (Join-Path $script:Game 'mods')).Count | Should -Be 0
    }

    It 'asks the welcome question of a first run only once the window is on screen' {
        Reset-Player
        $run = Start-Updater
        $box = Wait-WineWindow -Session $script:Session -Title '^Bienvenido a NIVRA Minecraft$' -Run $run -TimeoutSeconds 120
        $main = Get-WineWindows -Session $script:Session -Title $script:MainTitle
        $main | Should -Not -BeNullOrEmpty
        Get-Text $box 'Static' 'PERFIL DE JUEGO' | Should -Not -BeNullOrEmpty
        Save-WineScreenshot -Session $script:Session -Name 'bienvenida' | Out-Null
        Send-WineKeys -Session $script:Session -Window $box -Keys @('n')
        Start-Sleep -Seconds 1
        Get-WineWindows -Session $script:Session -Title '^Bienvenido a NIVRA Minecraft$' | Should -BeNullOrEmpty
        Stop-Updater $run $main | Should -Be 0
        # Declined and closed: nothing of the player's was written.
        Test-Path -LiteralPath (Join-Path $script:Data 'Configuracion.json') | Should -BeFalse
    }

    Context 'with the sample pack in a folder repository' {
        BeforeAll {
            Reset-Player @{ repository = 'C:\repo' }
            $script:Run = Start-Updater
            $script:Main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle -Run $script:Run -TimeoutSeconds 120
            Start-Sleep -Seconds 1
            $script:Main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            $script:Grid = Get-Grid $script:Main
            Save-WineScreenshot -Session $script:Session -Name 'ventana-principal' | Out-Null
        }

        AfterAll {
            if ($script:Run -and -not $script:Run.Process.HasExited) { $script:Run.Process.Kill() }
        }

        It 'fills the catalogue and keeps play disabled while the required mods are missing' {
            Get-Text $script:Main 'Static' '^8 mods   ·   2 seleccionados$' | Should -HaveCount 1
            Get-Text $script:Main 'Static' '^Faltan 2 mods necesarios$' | Should -HaveCount 1
            (Get-Text $script:Main 'Button' '^JUGAR MINECRAFT$')[0].enabled | Should -BeFalse
            (Get-Text $script:Main 'Button' '^Aplicar cambios$')[0].enabled | Should -BeTrue
            Get-Text $script:Main 'Static' '^Selecciona un mod para ver sus detalles\.$' | Should -HaveCount 1
        }

        It 'shows and hides the advanced area' {
            Invoke-WineClick -Session $script:Session -Control (Get-Text $script:Main 'Button' '^Opciones avanzadas$')[0]
            $hide = Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Ocultar opciones$'
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Get-Text $window 'Static' '^CONFIGURACIÓN AVANZADA   ·   Perfil, origen de archivos y soporte$' | Should -HaveCount 1
            (Get-Text $window 'Edit' '^C:\\juego$').Count | Should -Be 1
            Save-WineScreenshot -Session $script:Session -Name 'opciones-avanzadas' | Out-Null
            Invoke-WineClick -Session $script:Session -Control $hide
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Opciones avanzadas$')
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Get-Text $window 'Static' '^CONFIGURACIÓN AVANZADA' | Should -BeNullOrEmpty
        }

        It 'ticks an optional mod, hides it with the search and still installs it, confirmed with the keyboard' {
            $point = Get-RowPoint $script:Grid 2
            Invoke-WineClick -Session $script:Session -X $point[0] -Y $point[1]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^8 mods   ·   3 seleccionados$')
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Sodium  ·  v1\.0\.0$')

            Invoke-WineClick -Session $script:Session -Control (Get-Text $script:Main 'Edit' '^$')[0]
            Send-WineText -Session $script:Session -Text 'jade'
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Edit' -Text '^jade$')
            Start-Sleep -Milliseconds 500
            $shot = Save-WineScreenshot -Session $script:Session -Name 'busqueda'
            $background = Get-Pixel $shot (Get-RowPoint $script:Grid 1 0.01)[0] (Get-RowPoint $script:Grid 1)[1]
            $firstRow = Get-Pixel $shot (Get-RowPoint $script:Grid 0 0.01)[0] (Get-RowPoint $script:Grid 0)[1]
            $background | Should -Be '#11161B' -Because 'one row is left, the grid background below it'
            $firstRow | Should -Not -Be '#11161B'

            Invoke-WineClick -Session $script:Session -Control (Get-Text $script:Main 'Button' '^Aplicar cambios$')[0]
            $preview = Wait-WineWindow -Session $script:Session -Title '^NIVRA - Vista previa$' -TimeoutSeconds 60
            Get-Text $preview 'Static' 'INSTALAR: Sodium' | Should -Not -BeNullOrEmpty
            Save-WineScreenshot -Session $script:Session -Name 'vista-previa' | Out-Null
            Send-WineKeys -Session $script:Session -Window $preview -Keys @('Return')
            $done = Wait-WineWindow -Session $script:Session -Title '^NIVRA Minecraft$' -TimeoutSeconds 60
            Get-Text $done 'Static' '^Actualizacion completa\.' | Should -Not -BeNullOrEmpty
            Send-WineKeys -Session $script:Session -Window $done -Keys @('Return')

            $mods = @(Get-ChildItem -LiteralPath (Join-Path $script:Game 'mods') -Name | Sort-Object)
            $mods | Should -Be @('cloth-config-1.0.0.jar', 'fabric-api-1.0.0.jar', 'sodium-1.0.0.jar')
            $state = Get-ChildItem -LiteralPath $script:Data -Filter 'Instalados_*.json'
            $state | Should -HaveCount 1
            $recorded = (Get-Content -Raw -LiteralPath $state[0].FullName | ConvertFrom-Json).PSObject.Properties.Name | Sort-Object
            $recorded | Should -Be @('cloth-config', 'fabric-api', 'sodium')
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^LISTO PARA JUGAR  \|  Pack al día$')
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            (Get-Text $window 'Button' '^JUGAR MINECRAFT$')[0].enabled | Should -BeTrue
            Save-WineScreenshot -Session $script:Session -Name 'aplicado' | Out-Null
        }

        It 'reads every file of mods again with "Comprobar archivos" in the advanced area' {
            $record = @(Get-ChildItem -LiteralPath $script:Data -Filter 'Huellas_*.json')
            $record | Should -HaveCount 1
            @((Get-Content -Raw -LiteralPath $record[0].FullName | ConvertFrom-Json).files.path) | Should -Be @('mods/cloth-config-1.0.0.jar', 'mods/fabric-api-1.0.0.jar', 'mods/sodium-1.0.0.jar')
            Invoke-WineClick -Session $script:Session -Control (Get-Text $script:Main 'Button' '^Opciones avanzadas$')[0]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Ocultar opciones$')
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            $recheck = @(Get-Text $window 'Button' '^Comprobar archivos$')
            $recheck | Should -HaveCount 1
            Save-WineScreenshot -Session $script:Session -Name 'comprobar-archivos' | Out-Null
            Invoke-WineClick -Session $script:Session -Control $recheck[0]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Se comprobaron de nuevo 3 archivos de la carpeta mods\.$' -TimeoutSeconds 60)
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^LISTO PARA JUGAR  \|  Pack al día$')
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Invoke-WineClick -Session $script:Session -Control (Get-Text $window 'Button' '^Ocultar opciones$')[0]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Opciones avanzadas$')
        }

        It 'undoes that apply with the button of the advanced area, after asking with the list of changes' {
            Invoke-WineClick -Session $script:Session -Control (Get-Text $script:Main 'Button' '^Opciones avanzadas$')[0]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Ocultar opciones$')
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            $undo = @(Get-Text $window 'Button' '^Deshacer ultima actualizacion$')
            $undo | Should -HaveCount 1
            $undo[0].enabled | Should -BeTrue
            Save-WineScreenshot -Session $script:Session -Name 'deshacer-boton' | Out-Null
            Invoke-WineClick -Session $script:Session -Control $undo[0]
            $question = Wait-WineWindow -Session $script:Session -Title '^NIVRA - Deshacer ultima actualizacion$' -TimeoutSeconds 60
            foreach ($name in @('cloth-config-1.0.0.jar', 'fabric-api-1.0.0.jar', 'sodium-1.0.0.jar')) { Get-Text $question 'Static' ('QUITAR: ' + [regex]::Escape($name)) | Should -Not -BeNullOrEmpty }
            Save-WineScreenshot -Session $script:Session -Name 'deshacer-pregunta' | Out-Null
            Send-WineKeys -Session $script:Session -Window $question -Keys @('Return')
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Se deshizo la ultima actualizacion\.$' -TimeoutSeconds 60)
            @(Get-ChildItem -LiteralPath (Join-Path $script:Game 'mods')).Count | Should -Be 0
            # There was no record of installed mods before that apply.
            Get-ChildItem -LiteralPath $script:Data -Filter 'Instalados_*.json' | Should -BeNullOrEmpty
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            (Get-Text $window 'Button' '^Deshacer ultima actualizacion$')[0].enabled | Should -BeFalse
            Invoke-WineClick -Session $script:Session -Control (Get-Text $window 'Button' '^Ocultar opciones$')[0]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Opciones avanzadas$')
        }

        # A second start while this one runs: the running window comes to
        # the front where Windows lets it, or a box says the product is open;
        # that start ends with 0 and leaves the data folder as it was.
        It 'answers a second start with this window or the open box, and that start writes nothing' {
            $tree = { @(Get-ChildItem -LiteralPath $script:Data -Recurse -File | Sort-Object FullName | ForEach-Object { $_.FullName + '=' + (Get-FileHash -LiteralPath $_.FullName).Hash }) -join "`n" }
            $before = & $tree
            $second = Start-Updater
            $deadline = [datetime]::UtcNow.AddSeconds(120)
            $said = ''
            while (-not $second.Process.HasExited -and [datetime]::UtcNow -lt $deadline) {
                $box = @(Get-WineWindows -Session $script:Session -Title '^NIVRA Minecraft$')
                if ($box.Count -gt 0) {
                    $said = (@(Find-WineControl -Window $box[0] -Class 'Static' -VisibleOnly) | ForEach-Object { $_.text }) -join ' '
                    Send-WineKeys -Session $script:Session -Window $box[0] -Keys @('Return')
                    break
                }
                Start-Sleep -Milliseconds 500
            }
            (Wait-WineProcess -Run $second -TimeoutSeconds 60).ExitCode | Should -Be 0
            if ($said) { $said | Should -Be 'NIVRA Minecraft ya esta abierto.' }
            & $tree | Should -Be $before
            @(Get-WineWindows -Session $script:Session -Title $script:MainTitle) | Should -HaveCount 1
        }

        It 'ends with exit code 0 when the player closes the window' {
            Stop-Updater $script:Run (Wait-WineWindow -Session $script:Session -Title $script:MainTitle) | Should -Be 0
        }
    }

    # A pack of one mod with two configs, a required resource pack and an
    # optional shader pack; the player has one of the configs already, with
    # content of their own.
    Context 'with a pack that carries configs, a resource pack and a shader pack' {
        BeforeAll {
            $repo = Join-Path $script:Session.DriveC 'repo-archivos'
            if (Test-Path -LiteralPath $repo) { Remove-Item -LiteralPath $repo -Recurse -Force }
            & (Join-Path $script:RepoRoot (Join-Path '.tools' (Join-Path 'pwsh' 'pwsh'))) -NoProfile -File (
                Join-Path $script:RepoRoot (Join-Path 'tools' (Join-Path 'demo' 'New-NIVRASamplePack.ps1'))) -Path $repo -Mods @('fabric-api') -Required @('fabric-api') -PackVersion '5' | Out-Null
            $manifest = Get-Content -Raw -LiteralPath (Join-Path $repo 'manifest.json') | ConvertFrom-Json
            $manifest.serverAddress = ''
            $kinds = @{ config = 'config'; resourcepacks = 'resourcepack'; shaderpacks = 'shaderpack' }
            $files = @(foreach ($file in @(
                        @{ path = 'config/nivra-a.json'; content = 'a=1' }
                        @{ path = 'config/nivra-b.json'; content = 'b=1' }
                        @{ path = 'resourcepacks/NIVRA Texturas.zip'; content = 'texturas'; name = 'Texturas NIVRA' }
                        @{ path = 'shaderpacks/Sombras.zip'; content = 'sombras'; name = 'Sombras'; description = 'Sombras suaves para la noche.'; policy = 'optional' })) {
                    $relative = 'versions/5/files/' + $file.path
                    $target = $repo
                    foreach ($segment in $relative.Split('/')) { $target = Join-Path $target $segment }
                    [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $target))
                    [System.IO.File]::WriteAllText($target, $file.content)
                    $entry = [ordered]@{ path = $file.path; kind = $kinds[$file.path.Split('/')[0]]; sha256 = (Get-FileHash -Algorithm SHA256 -LiteralPath $target).Hash.ToLowerInvariant()
                        size = $file.content.Length; policy = 'required'; relativePath = $relative }
                    foreach ($name in @('name', 'description', 'policy')) { if ($file.ContainsKey($name)) { $entry[$name] = $file[$name] } }
                    [pscustomobject]$entry
                })
            $manifest | Add-Member -NotePropertyName files -NotePropertyValue $files
            [System.IO.File]::WriteAllText((Join-Path $repo 'manifest.json'), (ConvertTo-Json -InputObject $manifest -Depth 8), (New-Object System.Text.UTF8Encoding $false))
            Reset-Player @{ repository = 'C:\repo-archivos' }
            [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Game 'config'))
            [System.IO.File]::WriteAllText((Join-Path (Join-Path $script:Game 'config') 'nivra-b.json'), 'b=mio')

            # The widths that the product's fonts give texts here, and the
            # text on Windows' clipboard, from another PowerShell of the
            # prefix: the grid's cells are no windows, but the grid copies
            # the selected row's cells as text with Ctrl+C.
            [System.IO.File]::WriteAllText((Join-Path $script:Session.DriveC 'medidas.ps1'), ([char]0xFEFF + @'
Add-Type -AssemblyName System.Windows.Forms, System.Drawing
$ast = [System.Management.Automation.Language.Parser]::ParseFile('C:\nivra\NIVRA-Updater.ps1', [ref]$null, [ref]$null)
. ([scriptblock]::Create($ast.Find({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] -and $n.Name -eq 'New-NIVRAFont' }, $true).Extent.Text))
$chip = New-NIVRAFont 8 -Bold
$widths = [ordered]@{}
foreach ($text in @('NECESARIO', 'RECURSOS · NECESARIO', 'SHADERS · OPCIONAL')) { $widths[$text] = [System.Windows.Forms.TextRenderer]::MeasureText($text, $chip).Width }
$widths['resumen'] = [System.Windows.Forms.TextRenderer]::MeasureText('1 mod   ·   1 paquete de recursos   ·   1 shader   ·   3 seleccionados', (New-NIVRAFont 9 -Bold)).Width
'MEDIDAS ' + (ConvertTo-Json -Compress -EscapeHandling EscapeNonAscii -InputObject ([ordered]@{ widths = $widths; clipboard = [System.Windows.Forms.Clipboard]::GetText() }))
'@), (New-Object System.Text.UTF8Encoding $false))

            # The runs of one colour, at least 20 pixels long, along a line of
            # a screenshot: X and Width of each.
            function Get-ColourRuns {
                param([string]$Png, [int]$X, [int]$Y, [int]$Width, [string]$Colour)
                $runs = New-Object System.Collections.Generic.List[object]
                $start = -1
                $last = -2
                foreach ($line in @(& convert $Png -crop ('{0}x1+{1}+{2}' -f $Width, $X, $Y) -depth 8 txt:- 2>$null) + @('end')) {
                    $m = [regex]::Match($line, '^(\d+),0: .*?(#[0-9A-Fa-f]{6})')
                    $at = -1
                    if ($m.Success -and $m.Groups[2].Value.ToUpperInvariant() -eq $Colour) { $at = [int]$m.Groups[1].Value }
                    if ($at -ge 0 -and $at -eq $last + 1) { $last = $at; continue }
                    if ($start -ge 0 -and $last - $start + 1 -ge 20) { $runs.Add([pscustomobject]@{ X = $X + $start; Width = $last - $start + 1 }) }
                    $start = $at
                    $last = $at
                }
                return $runs.ToArray()
            }

            # Along a row of the grid, above the text of its chips.
            function Get-ChipRuns {
                param([string]$Png, $Grid, [int]$Row, [string]$Colour)
                return @(Get-ColourRuns $Png $Grid.x ($Grid.y + 35 + 41 * $Row + 11) $Grid.width $Colour)
            }

            $script:Run = Start-Updater
            [void](Wait-WineWindow -Session $script:Session -Title $script:MainTitle -Run $script:Run -TimeoutSeconds 120)
        }

        AfterAll {
            if ($script:Run -and -not $script:Run.Process.HasExited) { $script:Run.Process.Kill() }
        }

        It 'shows the shader pack as a row of its kind that the player may tick, and the preview keeps the config the player had' {
            $summary = Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^1 mod   ·   1 paquete de recursos   ·   1 shader   ·   2 seleccionados$'
            $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Get-Text $main 'Static' '^El pack 5 incluye 1 mod, 1 paquete de recursos, 1 shader y 2 archivos de configuración\.$' | Should -HaveCount 1
            $grid = Get-Grid $main
            $before = Save-WineScreenshot -Session $script:Session -Name 'archivos-catalogo'

            # Rows: the mod, the resource pack, the shader pack.
            $point = Get-RowPoint $grid 2 0.2
            Invoke-WineClick -Session $script:Session -X $point[0] -Y $point[1]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Sombras suaves para la noche\.$')
            $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Get-Text $main 'Static' '^Sombras$' | Should -HaveCount 1
            Send-WineKeys -Session $script:Session -Keys @('ctrl+c')
            $probe = Wait-WineProcess -Run (Start-WinePwsh -Session $script:Session -ScriptPath 'C:\medidas.ps1' -TimeoutSeconds 90)
            $probe.ExitCode | Should -Be 0
            $measured = ([regex]::Match($probe.Output, '(?m)^MEDIDAS (\{.*\})\r?$').Groups[1].Value) | ConvertFrom-Json
            $measured | Should -Not -BeNullOrEmpty -Because $probe.Output
            $measured.clipboard.TrimEnd() -split "`t" | Should -Be @('False', 'Sombras', 'Sombras suaves para la noche.', 'SHADERS · OPCIONAL', 'Sin instalar')

            # Each "Tipo" chip as wide as its text and the chip's margins at
            # the window's first size: none is cut. The unticked shader pack's
            # chip comes before its "Sin instalar" one, both Panel2.
            $widths = $measured.widths
            $chips = @(Get-ChipRuns $before $grid 2 '#252F39')
            $chips | Should -HaveCount 2
            $chips[0].Width | Should -Be ($widths.'SHADERS · OPCIONAL' + 16)
            $mod = @(Get-ChipRuns $before $grid 0 '#443820')
            $mod | Should -HaveCount 1
            $mod[0].Width | Should -Be ($widths.'NECESARIO' + 16)
            $resource = @(Get-ChipRuns $before $grid 1 '#443820')
            $resource | Should -HaveCount 1
            $resource[0].Width | Should -BeGreaterOrEqual $widths.'RECURSOS · NECESARIO'

            # The required resource pack's box stays ticked; the shader pack's ticks.
            foreach ($row in @(1, 2)) {
                $point = Get-RowPoint $grid $row
                Invoke-WineClick -Session $script:Session -X $point[0] -Y $point[1]
                Start-Sleep -Milliseconds 500
            }
            $summary = Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^1 mod   ·   1 paquete de recursos   ·   1 shader   ·   3 seleccionados$'
            $summary.width | Should -BeGreaterOrEqual $widths.resumen -Because 'the summary is read whole'
            $ticked = Save-WineScreenshot -Session $script:Session -Name 'archivos-shader-elegido'
            $chips = @(Get-ChipRuns $ticked $grid 2 '#173527')
            $chips | Should -HaveCount 1
            $chips[0].Width | Should -Be ($widths.'SHADERS · OPCIONAL' + 16)

            $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Invoke-WineClick -Session $script:Session -Control (Get-Text $main 'Button' '^Aplicar cambios$')[0]
            $preview = Wait-WineWindow -Session $script:Session -Title '^NIVRA - Vista previa$' -TimeoutSeconds 60
            Get-Text $preview 'Static' '(?m)^Configuracion del pack: 2 archivos \(1 se mantiene tuyo\)\r?$' | Should -HaveCount 1
            Get-Text $preview 'Static' '(?m)^Se mantiene tu version de config/nivra-b\.json\r?$' | Should -HaveCount 1
            Get-Text $preview 'Static' '(?m)^INSTALAR: Sombras\r?$' | Should -HaveCount 1
            Save-WineScreenshot -Session $script:Session -Name 'archivos-vista-previa' | Out-Null
            Send-WineKeys -Session $script:Session -Window $preview -Keys @('Return')
            $done = Wait-WineWindow -Session $script:Session -Title '^NIVRA Minecraft$' -TimeoutSeconds 60
            Get-Text $done 'Static' '^Actualizacion completa\.' | Should -Not -BeNullOrEmpty
            Send-WineKeys -Session $script:Session -Window $done -Keys @('Return')
            $read = {
                param($Path)
                $target = $script:Game
                foreach ($segment in $Path.Split('/')) { $target = Join-Path $target $segment }
                [System.IO.File]::ReadAllText($target)
            }
            @('config/nivra-a.json', 'config/nivra-b.json', 'resourcepacks/NIVRA Texturas.zip', 'shaderpacks/Sombras.zip' | ForEach-Object { & $read $_ }) |
                Should -Be @('a=1', 'b=mio', 'texturas', 'sombras')
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^LISTO PARA JUGAR  \|  Pack al día$')
            Stop-Updater $script:Run (Wait-WineWindow -Session $script:Session -Title $script:MainTitle) | Should -Be 0
        }
    }

    Context 'with a slow web repository' {
        # Three required mods of 2 MiB on our loopback HTTPS server, its
        # authority trusted in the prefix; the rules file says how slowly
        # each answer comes.
        BeforeAll {
            $testing = Join-Path $script:RepoRoot (Join-Path 'tools' 'testing')
            . (Join-Path $testing 'TestServer.ps1')
            $ca = Join-Path $TestDrive 'ca'
            Add-WineTestAuthority -Session $script:Session -Folder $ca | Should -Be 0

            Add-Type -AssemblyName System.IO.Compression, System.IO.Compression.FileSystem
            $web = Join-Path $TestDrive 'web'
            $random = New-Object System.Random 3
            $entries = @()
            foreach ($id in @('fabric-api', 'cloth-config', 'sodium')) {
                $file = $id + '-1.0.0.jar'
                $path = [System.IO.Path]::Combine($web, 'versions', '3', 'mods', $file)
                [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path))
                $archive = [System.IO.Compression.ZipFile]::Open($path, [System.IO.Compression.ZipArchiveMode]::Create)
                $writer = New-Object System.IO.StreamWriter($archive.CreateEntry('fabric.mod.json').Open())
                $writer.Write('{"schemaVersion": 1, "id": "' + $id + '", "version": "1.0.0"}')
                $writer.Dispose()
                $bytes = New-Object byte[] 2097152
                $random.NextBytes($bytes)
                $stream = $archive.CreateEntry('relleno.bin', [System.IO.Compression.CompressionLevel]::NoCompression).Open()
                $stream.Write($bytes, 0, $bytes.Length)
                $stream.Dispose()
                $archive.Dispose()
                $entries += [ordered]@{ id = $id; name = $id; version = '1.0.0'; filename = $file; relativePath = 'versions/3/mods/' + $file
                    sha256 = (Get-FileHash -Algorithm SHA256 -LiteralPath $path).Hash.ToLowerInvariant(); policy = 'required'; requires = @() }
            }
            $manifest = [ordered]@{ schema = 1; loader = 'fabric'; minecraft = '26.3'; packVersion = '3'; serverAddress = ''; dependencySchema = 1; mods = $entries }
            [System.IO.File]::WriteAllText((Join-Path $web 'manifest.json'), (ConvertTo-Json -InputObject $manifest -Depth 6))
            $script:WebJars = @($entries | ForEach-Object { $_.filename })
            $script:WebDigests = @($entries | ForEach-Object { $_.sha256 })
            $script:WebRules = Join-Path $TestDrive 'reglas.json'
            $script:Web = Start-NIVRATestDownloadServer -Root $web -Ca $ca -Rules $script:WebRules
            # Wine checks a certificate's names but not its addresses.
            $base = 'https://localhost:' + $script:Web.Port

            function Set-WebRate {
                param([double]$Rate)
                $rules = @{}
                foreach ($file in $script:WebJars) { $rules['/versions/3/mods/' + $file] = @{ rate = $Rate } }
                [System.IO.File]::WriteAllText($script:WebRules, (ConvertTo-Json -InputObject $rules))
            }

            # Opens the preview and says Yes; the downloads start.
            function Start-Apply {
                $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
                Invoke-WineClick -Session $script:Session -Control (Get-Text $window 'Button' '^Aplicar cambios$')[0]
                $preview = Wait-WineWindow -Session $script:Session -Title '^NIVRA - Vista previa$' -TimeoutSeconds 60
                Send-WineKeys -Session $script:Session -Window $preview -Keys @('Return')
            }

            # The status line and the bar as one walk of the window reads them,
            # once the downloads show; the walk fails when the window does
            # not answer.
            function Read-Progress {
                $deadline = [datetime]::UtcNow.AddSeconds(30)
                do {
                    foreach ($window in @(Get-WineWindows -Session $script:Session)) {
                        if ($window.Title -match '^NIVRA Minecraft$') {
                            throw ('Durante la descarga aparecio "' + $window.Title + '": ' + (@(Find-WineControl -Window $window -Class 'Static') | ForEach-Object { $_.text }) -join ' ')
                        }
                        if ($window.Title -notmatch $script:MainTitle) { continue }
                        $status = @(Get-Text $window 'Static' '^Descargando \d+ de 3 · ')
                        $bar = @(Find-WineControl -Window $window -Class 'msctls_progress32' -VisibleOnly)
                        if ($status.Count -eq 1 -and $bar.Count -eq 1 -and (Get-Text $window 'Button' '^Cancelar$').Count -eq 1) {
                            return [pscustomobject]@{ Window = $window; Status = $status[0].text; Position = $bar[0].position }
                        }
                    }
                } while ([datetime]::UtcNow -lt $deadline)
                throw ('La descarga no se mostro: ' + (@(Get-WineWindows -Session $script:Session | ForEach-Object { Find-WineControl -Window $_ -Class 'Static' -VisibleOnly } | ForEach-Object { '"' + $_.text + '"' }) -join ', '))
            }

            Reset-Player @{ repository = $base }
            $script:SettingsBefore = [System.IO.File]::ReadAllBytes((Join-Path $script:Data 'Configuracion.json'))
            $script:Run = Start-Updater
            [void](Wait-WineWindow -Session $script:Session -Title $script:MainTitle -Run $script:Run -TimeoutSeconds 120)
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Faltan 3 mods necesarios$' -TimeoutSeconds 30)
        }

        AfterAll {
            if ($script:Run -and -not $script:Run.Process.HasExited) { $script:Run.Process.Kill() }
            Stop-NIVRATestServer $script:Web
        }

        It 'keeps painting and answering during a slow download, and Cancelar stops it with mods and settings as they were' {
            Set-WebRate 40000
            Start-Apply
            $first = Read-Progress
            Start-Sleep -Seconds 2
            $second = Read-Progress
            $reads = @($first, $second)
            # The total shows once every answer has said its length.
            $reads[0].Status | Should -Match '^Descargando 0 de 3 · \d+,\d( de 6,0)? MB · \d+,\d MB/s$'
            $reads[1].Status | Should -Not -Be $reads[0].Status
            $reads[1].Position | Should -BeGreaterThan $reads[0].Position
            foreach ($name in @('Aplicar cambios', 'Preparar juego', 'Mis mods', 'Mis datapacks', 'JUGAR MINECRAFT', 'Actualizar mods')) {
                (Get-Text $second.Window 'Button' ('^' + $name + '$'))[0].enabled | Should -BeFalse -Because ($name + ' cambiaria la carpeta durante la descarga')
            }

            # Shrunk to its least size during the download, the bar and
            # "Cancelar" move with the footer and keep clear of its buttons.
            Resize-WineWindow -Session $script:Session -Window $second.Window -Width 960 -Height 670
            $deadline = [datetime]::UtcNow.AddSeconds(20)
            do {
                Start-Sleep -Milliseconds 500
                $small = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            } while (($small.width -ne 960 -or $small.height -ne 670) -and [datetime]::UtcNow -lt $deadline)
            @($small.width, $small.height) | Should -Be @(960, 670)
            Start-Sleep -Milliseconds 500
            $small = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            $footer = @($small.children | Where-Object { $_.visible -and @(Find-WineControl -Window $_ -Class 'Button' -Text '^Cancelar$').Count -gt 0 })
            $footer | Should -HaveCount 1
            $shown = @($footer[0].children | Where-Object { $_.visible })
            $moving = @($shown | Where-Object { $_.text -eq 'Cancelar' -or $_.class -match 'msctls_progress32' })
            $moving | Should -HaveCount 2
            foreach ($control in $moving) {
                ($control.x -ge $footer[0].x -and $control.x + $control.width -le $footer[0].x + $footer[0].width) | Should -BeTrue -Because ($control.class + ' dentro del pie')
                foreach ($other in $shown) {
                    if ($other.handle -eq $control.handle) { continue }
                    ($control.x + $control.width -le $other.x -or $other.x + $other.width -le $control.x -or
                        $control.y + $control.height -le $other.y -or $other.y + $other.height -le $control.y) | Should -BeTrue -Because ($control.class + ' "' + $control.text + '" y "' + $other.text + '"')
                }
            }
            Save-WineScreenshot -Session $script:Session -Name 'descarga-lenta' | Out-Null

            Invoke-WineClick -Session $script:Session -Control (Get-Text $small 'Button' '^Cancelar$')[0]
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Actualizacion cancelada; no se cambio nada\.$' -TimeoutSeconds 20)
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Get-Text $window 'Button' '^Cancelar$' | Should -BeNullOrEmpty
            $readiness = @(Get-Text $window 'Static' '^Faltan 3 mods necesarios$')
            $readiness | Should -HaveCount 1
            $readiness[0].x + $readiness[0].width | Should -BeLessOrEqual ($window.x + $window.width) -Because 'la linea de estado sigue al cambio de tamano'
            (Get-Text $window 'Button' '^Aplicar cambios$')[0].enabled | Should -BeTrue
            @(Get-ChildItem -LiteralPath (Join-Path $script:Game 'mods')) | Should -BeNullOrEmpty
            @(Get-ChildItem -LiteralPath $script:Data -Directory -Filter 'Stage_*') | Should -BeNullOrEmpty
            [System.IO.File]::ReadAllBytes((Join-Path $script:Data 'Configuracion.json')) | Should -Be $script:SettingsBefore
            Get-ChildItem -LiteralPath $script:Data -Filter 'Instalados_*.json' | Should -BeNullOrEmpty
        }

        # The manifest trickles in: the check waits off the window thread,
        # which keeps answering, and "Cancelar" keeps the pack checked before.
        It 'keeps answering while "Actualizar mods" waits for a trickling manifest, and Cancelar keeps the checked pack' {
            [System.IO.File]::WriteAllText($script:WebRules, (ConvertTo-Json -InputObject @{ '/manifest.json' = @{ rate = 4 } }))
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Invoke-WineClick -Session $script:Session -Control (Get-Text $window 'Button' '^Actualizar mods$')[0]
            $cancel = Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Cancelar$' -TimeoutSeconds 20
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Consultando el pack publicado\.\.\.$')
            # Walked twice, seconds apart: the window answers all along.
            Start-Sleep -Seconds 3
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Get-Text $window 'Static' '^Consultando el pack publicado\.\.\.$' | Should -HaveCount 1
            foreach ($name in @('Aplicar cambios', 'Actualizar mods', 'JUGAR MINECRAFT')) {
                (Get-Text $window 'Button' ('^' + $name + '$'))[0].enabled | Should -BeFalse -Because ($name + ' no espera a la consulta')
            }
            Save-WineScreenshot -Session $script:Session -Name 'revisar-lento' | Out-Null
            Invoke-WineClick -Session $script:Session -Control $cancel
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Revision del pack cancelada\.$' -TimeoutSeconds 20)
            $window = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
            Get-Text $window 'Button' '^Cancelar$' | Should -BeNullOrEmpty
            Get-Text $window 'Static' '^Faltan 3 mods necesarios$' | Should -HaveCount 1
            (Get-Text $window 'Button' '^Aplicar cambios$')[0].enabled | Should -BeTrue
            (Get-Text $window 'Button' '^Actualizar mods$')[0].enabled | Should -BeTrue
            @(Get-WineWindows -Session $script:Session | Where-Object { $_.Title -match '^NIVRA - Revisar pack$' }) | Should -BeNullOrEmpty
        }

        It 'completes an apply over a throttled server and installs the pack' {
            Set-WebRate 1048576
            Start-Apply
            $done = Wait-WineWindow -Session $script:Session -Title '^NIVRA Minecraft$' -TimeoutSeconds 90
            Get-Text $done 'Static' '^Actualizacion completa\.' | Should -Not -BeNullOrEmpty
            Send-WineKeys -Session $script:Session -Window $done -Keys @('Return')
            $mods = Join-Path $script:Game 'mods'
            @(Get-ChildItem -LiteralPath $mods -Name | Sort-Object) | Should -Be @($script:WebJars | Sort-Object)
            @($script:WebJars | ForEach-Object { (Get-FileHash -Algorithm SHA256 -LiteralPath (Join-Path $mods $_)).Hash.ToLowerInvariant() }) | Should -Be $script:WebDigests
            [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^LISTO PARA JUGAR  \|  Pack al día$')
            Stop-Updater $script:Run (Wait-WineWindow -Session $script:Session -Title $script:MainTitle) | Should -Be 0
        }
    }
}
