<#
The player's whole journey on one Wine prefix, with the real programs in
between: the installer built for the loopback demo site, the shortcut it
makes, wscript and the .vbs, the bootstrap updating to the site's newer
release, the main window of that release, an apply of the demo pack, the
set-up wizard's preparation, "JUGAR MINECRAFT" and the uninstaller.

Runs on PowerShell 7 for Linux inside the private network and mount
namespace that journey.sh makes (the site on localhost, the Fabric names on
127.0.0.1, the throwaway CA in the host store Wine reads). Every step is
checked through the windows, the files and the logs, and leaves a screenshot
in Artefacts; the outcome of each step goes to ResultFile as JSON lines, so
that a suite can report them one by one. A failed step ends the journey.
#>
param(
    [Parameter(Mandatory = $true)][string]$Work,
    [Parameter(Mandatory = $true)][string]$Artefacts,
    [Parameter(Mandatory = $true)][string]$ResultFile,
    [Parameter(Mandatory = $true)][string]$Installer,
    [Parameter(Mandatory = $true)][string]$Site,
    [Parameter(Mandatory = $true)][string]$LauncherDouble,
    [Parameter(Mandatory = $true)][string]$NewVersion,
    [Parameter(Mandatory = $true)][string]$OldVersion,
    [string]$JavaDouble = '',
    [int]$HoldSeconds = 0
)
$ErrorActionPreference = 'Stop'
$repoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
. (Join-Path $repoRoot (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))

$script:Started = [datetime]::UtcNow
[void][System.IO.Directory]::CreateDirectory($Artefacts)
[System.IO.File]::WriteAllText($ResultFile, '')
$script:Failed = $false
$script:Shot = 0

function Write-StepResult {
    param([string]$Name, [bool]$Passed, [string]$Message, [double]$Seconds)
    $key = (($Name -split ':')[0] -replace ' de \d+\.\d+\.\d+.*$', '').Trim()
    $line = [ordered]@{ key = $key; step = $Name; passed = $Passed; message = $Message; seconds = [Math]::Round($Seconds, 1) } | ConvertTo-Json -Compress
    [System.IO.File]::AppendAllText($ResultFile, $line + "`n")
    $mark = 'FALLO'
    if ($Passed) { $mark = 'ok' }
    Write-Host ('[' + $mark + '] ' + $Name + ' (' + [Math]::Round($Seconds, 1) + ' s)' + $(if ($Message) { ': ' + $Message } else { '' }))
}

function Invoke-Step {
    param([string]$Name, [scriptblock]$Body)
    if ($script:Failed) { Write-StepResult $Name $false 'no se corrio: fallo un paso anterior' 0; return }
    $t = [datetime]::UtcNow
    try {
        & $Body
        Write-StepResult $Name $true '' ([datetime]::UtcNow - $t).TotalSeconds
    }
    catch {
        $script:Failed = $true
        $slug = ($Name.ToLowerInvariant() -replace '[^a-z0-9]+', '-')
        try { [void](Save-Shot ('fallo-' + $slug.Substring(0, [Math]::Min(30, $slug.Length)))) } catch { }
        Write-StepResult $Name $false ($_.Exception.Message + ' @ ' + $_.InvocationInfo.PositionMessage) ([datetime]::UtcNow - $t).TotalSeconds
    }
}

function Assert-True {
    param([bool]$Condition, [string]$Message)
    if (-not $Condition) { throw $Message }
}

function Save-Shot {
    param([string]$Name)
    $script:Shot++
    return Save-WineScreenshot -Session $script:Session -Name ('{0:D2}-{1}' -f $script:Shot, $Name)
}

function Get-Text {
    param($Window, [string]$Class, [string]$Text)
    return @(Find-WineControl -Window $Window -Class $Class -Text $Text -VisibleOnly)
}

# The UTF-16 strings a shell link holds (Wine cannot read one back).
function Test-LinkHolds {
    param([string]$Path, [string]$Text)
    $bytes = [System.IO.File]::ReadAllBytes($Path)
    # UTF-16 strings start at odd offsets as often as at even ones.
    foreach ($text in @([System.Text.Encoding]::Unicode.GetString($bytes), [System.Text.Encoding]::Unicode.GetString($bytes, 1, $bytes.Length - 1),
            [System.Text.Encoding]::Latin1.GetString($bytes))) {
        if ($text.IndexOf($Text, [System.StringComparison]::OrdinalIgnoreCase) -ge 0) { return $true }
    }
    return $false
}

function Get-LinkStrings {
    param([string]$Path)
    $bytes = [System.IO.File]::ReadAllBytes($Path)
    $unicode = [System.Text.Encoding]::Unicode.GetString($bytes) + ' ' + [System.Text.Encoding]::Unicode.GetString($bytes, 1, $bytes.Length - 1)
    return (@([regex]::Matches($unicode, '[\x20-\x7e\u00a0-\u00ff]{4,}') | ForEach-Object { $_.Value }) -join ' | ')
}

# Answers the next box of that title that was not there before.
function Wait-Box {
    param([string]$Title, [long[]]$Except = @(), [int]$TimeoutSeconds = 90, $Run)
    return Wait-WineWindow -Session $script:Session -Title $Title -TimeoutSeconds $TimeoutSeconds -ExceptHandle $Except -Run $Run
}

# Keys go to the window under the pointer (there is no window manager):
# the pointer goes onto the box first.
function Send-BoxKeys {
    param($Box, [string[]]$Keys)
    Invoke-WineXdotool -Session $script:Session -ArgumentList @('mousemove', [string]($Box.x + [int]($Box.width / 2)), [string]($Box.y + 8))
    Start-Sleep -Milliseconds 200
    Send-WineKeys -Session $script:Session -Window $Box -Keys $Keys
}

# A box's button pressed by its window message, for boxes that do not take
# the keyboard until they are clicked.
function Invoke-BoxButton {
    param($Box, [string]$Text)
    $button = @(Find-WineControl -Window $Box -Class 'Button' -Text $Text) | Select-Object -First 1
    if (-not $button) { throw ('la caja "' + $Box.Title + '" no tiene el boton ' + $Text) }
    Invoke-WineControl -Session $script:Session -Control $button -Action Click
}

function Wait-File {
    param([string]$Path, [int]$TimeoutSeconds = 60, [string]$Because)
    $deadline = [datetime]::UtcNow.AddSeconds($TimeoutSeconds)
    while (-not (Test-Path -LiteralPath $Path)) {
        if ([datetime]::UtcNow -gt $deadline) { throw ('no aparecio ' + $Path + ' en ' + $TimeoutSeconds + ' s: ' + $Because) }
        Start-Sleep -Milliseconds 250
    }
}

$script:Session = $null
$profileDir = $null
try {
    Invoke-Step 'prefijo: PowerShell de Windows como powershell.exe y un launcher de prueba' {
        $script:Session = New-WineSession -ArtefactsPath $Artefacts
        $s = $script:Session
        # Wine keeps its own stub unless told that the file on disk wins.
        $s.Environment['WINEDLLOVERRIDES'] = $s.Environment['WINEDLLOVERRIDES'] + ';powershell.exe=n'
        $s.Environment['NIVRA_DOUBLE_LOG'] = 'C:\recorrido\launcher.log'
        $v1 = [System.IO.Path]::Combine($s.DriveC, 'windows', 'system32', 'WindowsPowerShell', 'v1.0')
        & rm -rf -- $v1
        # The whole PowerShell folder, powershell.exe beside pwsh.dll and the runtime files.
        & ln -s -- (Get-Item -LiteralPath (Join-Path $s.DriveC 'pwsh')).LinkTarget $v1
        Assert-True (Test-Path -LiteralPath (Join-Path $v1 'powershell.exe')) 'no hay powershell.exe en v1.0'
        Assert-True (Test-Path -LiteralPath (Join-Path $v1 'pwsh.dll')) 'no hay pwsh.dll junto a powershell.exe'
        [void][System.IO.Directory]::CreateDirectory((Join-Path $s.DriveC 'recorrido'))
        $launcherDir = [System.IO.Path]::Combine($s.DriveC, 'Program Files (x86)', 'Minecraft Launcher')
        [void][System.IO.Directory]::CreateDirectory($launcherDir)
        Copy-Item -LiteralPath $LauncherDouble -Destination (Join-Path $launcherDir 'MinecraftLauncher.exe')
        $script:InstallHome = [System.IO.Path]::Combine($s.UserProfile, 'AppData', 'Local', 'NIVRA', 'MinecraftUpdater')
        $script:InstallHomeWin = $s.UserProfileWindows + '\AppData\Local\NIVRA\MinecraftUpdater'
        $script:Data = [System.IO.Path]::Combine($s.UserProfile, 'AppData', 'Local', 'MinecraftNivra', 'Updater')
        $script:Desktop = [System.IO.Path]::Combine($s.UserProfile, 'Desktop', 'NIVRA Minecraft.lnk')
        $script:Menu = [System.IO.Path]::Combine($s.UserProfile, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'NIVRA Minecraft.lnk')
        $script:LauncherLog = [System.IO.Path]::Combine($s.DriveC, 'recorrido', 'launcher.log')
        # What the official launcher leaves once the player has started the
        # base game with it: its profile file, the game's version file and
        # its Java runtime (here our stand-in).
        $script:Minecraft = [System.IO.Path]::Combine($s.UserProfile, 'AppData', 'Roaming', '.minecraft')
        [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::Combine($script:Minecraft, 'versions', '26.3'))
        [System.IO.File]::WriteAllText([System.IO.Path]::Combine($script:Minecraft, 'versions', '26.3', '26.3.json'), '{"id":"26.3","type":"release"}')
        [System.IO.File]::WriteAllText((Join-Path $script:Minecraft 'launcher_profiles.json'),
            '{"profiles":{"a1b2":{"name":"Ultima version","type":"latest-release","lastVersionId":"latest-release"}},"settings":{},"version":3}')
        $java = [System.IO.Path]::Combine($script:Minecraft, 'runtime', 'java-runtime-delta', 'windows-x64', 'java-runtime-delta', 'bin')
        [void][System.IO.Directory]::CreateDirectory($java)
        Copy-Item -LiteralPath $JavaDouble -Destination (Join-Path $java 'java.exe')
    }

    Invoke-Step ('instalador: NIVRA-Minecraft-Setup.exe ' + $OldVersion + ' instala y crea los accesos directos') {
        $title = '^NIVRA Minecraft - Instalador ' + [regex]::Escape($OldVersion) + '$'
        $run = Start-WineProcess -Session $script:Session -FilePath (ConvertTo-WineWindowsPath -Session $script:Session -Path $Installer) -TimeoutSeconds 240 -Terminal
        $ask = Wait-Box $title -Run $run
        Assert-True (@(Get-Text $ask 'Static' 'Instalar|instalar').Count -gt 0) 'la primera caja no pregunta por la instalacion'
        [void](Save-Shot 'instalador-pregunta')
        Send-BoxKeys $ask @('Return')
        $open = Wait-Box $title -Except @($ask.handle) -Run $run -TimeoutSeconds 180
        [void](Save-Shot 'instalador-listo')
        Send-BoxKeys $open @('n')
        $done = Wait-WineProcess -Run $run -TimeoutSeconds 60
        Assert-True ($done.ExitCode -eq 0) ('el instalador termino con ' + $done.ExitCode)
        Assert-True (Test-Path -LiteralPath ([System.IO.Path]::Combine($script:InstallHome, 'Releases', $OldVersion, '.complete'))) 'falta el release instalado'
        foreach ($link in @($script:Desktop, $script:Menu)) {
            Assert-True (Test-Path -LiteralPath $link) ('el instalador no creo ' + $link)
            Copy-Item -LiteralPath $link -Destination (Join-Path $Artefacts ((Split-Path -Leaf (Split-Path -Parent $link)) + '.lnk'))
            Assert-True (Test-LinkHolds $link 'wscript.exe') ($link + ' no apunta a wscript.exe')
            Assert-True (Test-LinkHolds $link ($script:InstallHomeWin + '\NIVRA-Minecraft.vbs')) ($link + ' no lleva el .vbs; lleva: ' + (Get-LinkStrings $link))
        }
        $log = [System.IO.File]::ReadAllText((Join-Path $script:InstallHome 'Instalador.log'))
        Assert-True ($log -notmatch 'accesos directos.*(fall|error)') ('el registro del instalador: ' + $log)
    }

    Invoke-Step ('acceso directo del menu Inicio: wscript y el .vbs; el bootstrap actualiza a ' + $NewVersion + ' desde el sitio') {
        # Wine 8's ExpandEnvironmentStrings ends its result with a NUL, and
        # shell.Run of a command line holding one hangs: the shortcut's own
        # command line runs a copy of the .vbs with exactly that NUL trimmed.
        $vbs = Join-Path $script:InstallHome 'NIVRA-Minecraft.vbs'
        $text = [System.IO.File]::ReadAllText($vbs)
        $trimmed = [regex]::Replace($text, 'shell\.ExpandEnvironmentStrings\(("%\w+%")\)', 'Replace(shell.ExpandEnvironmentStrings($1), Chr(0), "")')
        Assert-True ($trimmed -ne $text) 'el .vbs no usa ExpandEnvironmentStrings'
        $copy = Join-Path $script:InstallHome 'NIVRA-Minecraft.wine8.vbs'
        [System.IO.File]::WriteAllText($copy, $trimmed)
        $wscript = 'C:\windows\System32\wscript.exe'
        $script:Shell = Start-WineProcess -Session $script:Session -FilePath $wscript -ArgumentList @(($script:InstallHomeWin + '\NIVRA-Minecraft.wine8.vbs')) -WorkingDirectory $script:InstallHomeWin -TimeoutSeconds 600
        $active = Join-Path $script:InstallHome 'current.json'
        $deadline = [datetime]::UtcNow.AddSeconds(120)
        do {
            Start-Sleep -Milliseconds 500
            $now = ''
            if (Test-Path -LiteralPath $active) { try { $now = [string](Get-Content -Raw -LiteralPath $active | ConvertFrom-Json).version } catch { } }
        } while ($now -ne $NewVersion -and [datetime]::UtcNow -lt $deadline)
        $bootLog = ''
        if (Test-Path -LiteralPath (Join-Path $script:InstallHome 'AutoUpdater.log')) { $bootLog = [System.IO.File]::ReadAllText((Join-Path $script:InstallHome 'AutoUpdater.log')) }
        Assert-True ($now -eq $NewVersion) ('current.json no paso a ' + $NewVersion + ' (lee "' + $now + '"); AutoUpdater.log: ' + $bootLog)
        Assert-True (Test-Path -LiteralPath ([System.IO.Path]::Combine($script:InstallHome, 'Releases', $NewVersion, '.complete'))) 'el release nuevo no quedo completo'
        Assert-True (Test-Path -LiteralPath ([System.IO.Path]::Combine($script:InstallHome, 'Releases', $OldVersion, '.complete'))) 'el release anterior no se conservo'
    }

    Invoke-Step ('ventana principal de ' + $NewVersion + ': el catalogo del sitio de demostracion y la bienvenida') {
        $title = '^NIVRA Minecraft  \|  v' + [regex]::Escape($NewVersion) + '$'
        $script:MainTitle = $title
        $welcome = Wait-Box '^Bienvenido a NIVRA Minecraft$' -TimeoutSeconds 180
        $main = Wait-WineWindow -Session $script:Session -Title $title -TimeoutSeconds 30
        $texts = @(Get-Text $main 'Static' '' | ForEach-Object { $_.text })
        Assert-True (@($texts -match '^Pack demo-1\.0\.0 actualizado\.').Count -eq 1) ('el estado no dice que el pack del sitio se compruebo: ' + ($texts -join ' | '))
        Assert-True (@($texts -match '^4 mods   ·   1 seleccionado$').Count -eq 1) ('no hay resumen del catalogo: ' + ($texts -join ' | '))
        [void](Save-Shot 'bienvenida')
        # Yes acts as "Preparar juego".
        Invoke-BoxButton $welcome '^&?Yes$'
    }

    Invoke-Step 'preparar juego: el asistente instala Fabric desde los servidores de prueba y agrega el perfil NIVRA' {
        $wizardTitle = '^NIVRA Minecraft - Instalacion asistida'
        $wizard = Wait-WineWindow -Session $script:Session -Title $wizardTitle -TimeoutSeconds 60
        $report = Wait-WineControl -Session $script:Session -Title $wizardTitle -Class 'Edit' -Text 'Java del instalador: DETECTADO' -TimeoutSeconds 60
        Assert-True ($report.text -match 'Launcher oficial: DETECTADO') ('informe: ' + $report.text)
        Assert-True ($report.text -match 'Minecraft base 26\.3: DESCARGADO') ('informe: ' + $report.text)
        [void](Save-Shot 'asistente')
        $wizard = Wait-WineWindow -Session $script:Session -Title $wizardTitle
        Invoke-WineControl -Session $script:Session -Control (Get-Text $wizard 'Button' '^Preparar NIVRA Minecraft$')[0] -Action Click
        $confirm = Wait-Box '^Confirmar perfil de juego NIVRA$' -TimeoutSeconds 60
        [void](Save-Shot 'asistente-confirmar')
        Invoke-BoxButton $confirm '^&?Yes$'
        $ready = Wait-Box '^(NIVRA Minecraft - Perfil listo|NIVRA - Error controlado)$' -TimeoutSeconds 120
        [void](Save-Shot 'asistente-listo')
        $said = (@(Get-Text $ready 'Static' '') | ForEach-Object { $_.text }) -join ' '
        Assert-True ($ready.Title -eq 'NIVRA Minecraft - Perfil listo') ('el asistente no preparo el juego: ' + $said)
        Invoke-BoxButton $ready '^&?OK$'
        $id = 'fabric-loader-0.17.3-26.3'
        Assert-True (Test-Path -LiteralPath ([System.IO.Path]::Combine($script:Minecraft, 'versions', $id, $id + '.json'))) 'no quedo la version de Fabric'
        $profiles = [System.IO.File]::ReadAllText((Join-Path $script:Minecraft 'launcher_profiles.json'))
        Assert-True ($profiles -match ('"lastVersionId"\s*:\s*"' + [regex]::Escape($id) + '"')) ('el perfil NIVRA no usa ' + $id + ': ' + $profiles)
        Assert-True ($profiles -match '\.minecraft-nivra') ('el perfil NIVRA no tiene su carpeta: ' + $profiles)
        Assert-True ($profiles -match 'Ultima version') 'se perdio el perfil que ya estaba'
        $fabricLog = [System.IO.File]::ReadAllText((Join-Path $Artefacts 'fabric.log'))
        Assert-True ($fabricLog -match '/v2/versions/installer' -and $fabricLog -match 'fabric-installer-1\.1\.0\.jar') ('pedidos a Fabric: ' + $fabricLog)
        $javaLog = [System.IO.File]::ReadAllText((Join-Path $script:Minecraft 'java-double.log'))
        Assert-True ($javaLog -match '-jar "[^"]+fabric-installer-1\.1\.0\.jar" client -dir "[^"]+\.minecraft" -mcversion 26\.3 -loader 0\.17\.3 -noprofile') ('java recibio: ' + $javaLog)
        $deadline = [datetime]::UtcNow.AddSeconds(30)
        while (@(Get-WineWindows -Session $script:Session -Title $wizardTitle).Count -gt 0 -and [datetime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 300 }
        Assert-True (@(Get-WineWindows -Session $script:Session -Title $wizardTitle).Count -eq 0) 'el asistente no se cerro'
    }

    Invoke-Step 'aplicar: los mods del pack de demostracion llegan a la carpeta NIVRA' {
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        Invoke-WineClick -Session $script:Session -Control (Get-Text $main 'Button' '^Aplicar cambios$')[0]
        $preview = Wait-Box '^NIVRA - Vista previa$' -TimeoutSeconds 60
        [void](Save-Shot 'vista-previa')
        Send-BoxKeys $preview @('Return')
        $done = Wait-Box '^NIVRA Minecraft$' -TimeoutSeconds 90
        Assert-True (@(Get-Text $done 'Static' '^Actualizacion completa\.').Count -gt 0) 'no se confirmo la actualizacion'
        Send-BoxKeys $done @('Return')
        $mods = [System.IO.Path]::Combine($script:Session.UserProfile, 'AppData', 'Roaming', '.minecraft-nivra', 'mods')
        $script:GameMods = $mods
        Assert-True (@(Get-ChildItem -LiteralPath $mods -Filter '*.jar').Count -gt 0) ('no hay JAR en ' + $mods)
        Assert-True (@(Get-ChildItem -LiteralPath $script:Data -Filter 'Instalados_*.json').Count -eq 1) 'no quedo el estado de la carpeta'
        [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^LISTO PARA JUGAR  \|  Pack al día$' -TimeoutSeconds 30)
        [void](Save-Shot 'aplicado')
    }

    Invoke-Step 'elegir perfil: las opciones avanzadas y el selector de perfiles, con el aspecto oscuro' {
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        Invoke-WineClick -Session $script:Session -Control (Get-Text $main 'Button' '^Opciones avanzadas$')[0]
        $hide = Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Ocultar opciones$'
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        [void](Save-Shot 'opciones-avanzadas')
        Invoke-WineClick -Session $script:Session -Control (Get-Text $main 'Button' '^Elegir perfil\.\.\.$')[0]
        $picker = Wait-WineWindow -Session $script:Session -Title '^NIVRA Minecraft - Detectar instalaciones$' -TimeoutSeconds 60
        Start-Sleep -Milliseconds 500
        $shot = Save-Shot 'elegir-perfil'
        $pixel = (& convert $shot -crop ('1x1+' + ($picker.x + 12) + '+' + ($picker.y + $picker.height - 12)) -depth 8 txt:- 2>$null) -join ' '
        Assert-True ($pixel -match '#11161B') ('el selector no tiene el fondo oscuro: ' + $pixel)
        Invoke-WineControl -Session $script:Session -Control (Get-Text $picker 'Button' '^Cancelar$')[0] -Action Click
        $deadline = [datetime]::UtcNow.AddSeconds(30)
        while (@(Get-WineWindows -Session $script:Session -Title '^NIVRA Minecraft - Detectar instalaciones$').Count -gt 0 -and [datetime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 300 }
        Invoke-WineClick -Session $script:Session -Control $hide
        [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Button' -Text '^Opciones avanzadas$')
    }

    Invoke-Step 'jugar: JUGAR MINECRAFT abre el launcher de prueba donde se busca el oficial' {
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        $play = (Get-Text $main 'Button' '^JUGAR MINECRAFT$')[0]
        Assert-True ([bool]$play.enabled) 'JUGAR MINECRAFT esta deshabilitado'
        Invoke-WineClick -Session $script:Session -Control $play
        Wait-File $script:LauncherLog 60 'el launcher de prueba no corrio'
        Start-Sleep -Seconds 1
        $log = [System.IO.File]::ReadAllText($script:LauncherLog)
        Assert-True ($log -match 'MinecraftLauncher\.exe') ('el launcher de prueba registro: ' + $log)
        [void](Wait-WineControl -Session $script:Session -Title $script:MainTitle -Class 'Static' -Text '^Apertura solicitada a Windows: Minecraft Launcher clasico$' -TimeoutSeconds 30)
        [void](Save-Shot 'jugar')
    }

    if ($HoldSeconds -gt 0 -and -not $script:Failed) {
        Write-Host ('La ventana queda abierta ' + $HoldSeconds + ' s (pantalla ' + $script:Session.Display + ')')
        Start-Sleep -Seconds $HoldSeconds
    }

    Invoke-Step 'cerrar: la ventana se cierra y el bootstrap termina' {
        $main = Wait-WineWindow -Session $script:Session -Title $script:MainTitle
        Send-BoxKeys $main @('alt+F4')
        $deadline = [datetime]::UtcNow.AddSeconds(60)
        while (@(Get-WineWindows -Session $script:Session -Title $script:MainTitle).Count -gt 0 -and [datetime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 500 }
        Assert-True (@(Get-WineWindows -Session $script:Session -Title $script:MainTitle).Count -eq 0) 'la ventana principal sigue abierta'
        $deadline = [datetime]::UtcNow.AddSeconds(60)
        while (@(Get-WineProcesses -Session $script:Session -Name '(?i)powershell').Count -gt 0 -and [datetime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 500 }
        Assert-True (@(Get-WineProcesses -Session $script:Session -Name '(?i)powershell').Count -eq 0) 'powershell.exe sigue corriendo'
    }

    Invoke-Step 'desinstalar: se van el programa, los accesos y el registro; quedan los datos del juego' {
        $copy = $script:InstallHomeWin + '\Desinstalar-NIVRA-Minecraft.exe'
        $run = Start-WineProcess -Session $script:Session -FilePath $copy -ArgumentList @('-uninstall') -TimeoutSeconds 120 -Terminal
        $ask = Wait-Box '^NIVRA Minecraft$' -Run $run
        [void](Save-Shot 'desinstalar-pregunta')
        Invoke-BoxButton $ask '^&?Yes$'
        $told = Wait-Box '^NIVRA Minecraft$' -Except @($ask.handle) -Run $run
        [void](Save-Shot 'desinstalado')
        Invoke-BoxButton $told '^&?OK$'
        $done = Wait-WineProcess -Run $run -TimeoutSeconds 60
        Assert-True ($done.ExitCode -eq 0) ('el desinstalador termino con ' + $done.ExitCode)
        foreach ($link in @($script:Desktop, $script:Menu)) { Assert-True (-not (Test-Path -LiteralPath $link)) ('quedo ' + $link) }
        Assert-True (-not (Test-Path -LiteralPath (Join-Path $script:InstallHome 'Releases'))) 'quedaron los releases'
        $deadline = [datetime]::UtcNow.AddSeconds(30)
        while ((Test-Path -LiteralPath (Join-Path $script:InstallHome 'Desinstalar-NIVRA-Minecraft.exe')) -and [datetime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 500 }
        Assert-True (-not (Test-Path -LiteralPath (Join-Path $script:InstallHome 'Desinstalar-NIVRA-Minecraft.exe'))) 'la copia del desinstalador no se borro sola'
        Assert-True (@(Get-ChildItem -LiteralPath $script:GameMods -Filter '*.jar').Count -gt 0) 'se borraron los mods del juego'
        Assert-True (Test-Path -LiteralPath (Join-Path $script:Data 'Configuracion.json')) 'se borraron los datos del actualizador'
    }
}
finally {
    if ($script:Session) {
        Stop-WineSession -Session $script:Session -KeepArtefacts
    }
    Write-Host ('Recorrido: ' + [Math]::Round(([datetime]::UtcNow - $script:Started).TotalSeconds) + ' s; capturas en ' + $Artefacts)
}
if ($script:Failed) { exit 1 }
exit 0
