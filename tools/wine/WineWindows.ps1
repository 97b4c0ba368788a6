# Drives real Windows Forms windows for the tests: PowerShell's Windows build
# in a Wine prefix copied from the template that tools/wine/winforms.sh makes,
# on an Xvfb display of its own, read through uiwalk.exe and driven with
# xdotool. Runs on PowerShell 7 for Linux. Dot-source it; it defines
# functions only.
#
# There is no window manager on the display (with one, keys reach the wrong
# control), so X's focus follows the pointer: keys and text go to the window
# under it. Invoke-WineClick leaves the pointer on what it clicked.

$script:WineTierRoot = [System.IO.Path]::Combine((Split-Path -Parent (Split-Path -Parent $PSScriptRoot)), '.tools', 'wine-winforms')
$script:WineTierUser = 'jugador uno'
$script:WineUiwalk = 'C:\tier\uiwalk.exe'

function ConvertTo-WineShellWord {
    param([string]$Text)
    return "'" + $Text.Replace("'", "'\''") + "'"
}

# The command a session starts a Windows program with, inside a pseudo
# terminal when asked: pwsh.exe under Wine runs nothing (and exits 0) unless
# one of its standard handles is a terminal. The terminal is wide, so that
# console lines come out unbroken.
function Get-WineLaunchArguments {
    param([string[]]$WineArguments, [switch]$Terminal)
    if (-not $Terminal) { return @('wine') + $WineArguments }
    $words = @('wine') + $WineArguments | ForEach-Object { ConvertTo-WineShellWord $_ }
    return @('script', '-qec', ('stty cols 1000 rows 50 2>/dev/null; exec ' + ($words -join ' ')), '/dev/null')
}

# Escape sequences and carriage returns of a console, gone: the text a
# player would have read.
function ConvertFrom-WineConsole {
    param([string]$Text)
    $plain = [regex]::Replace($Text, '\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)', '')
    $plain = [regex]::Replace($plain, '\x1b\[[0-?]*[ -/]*[@-~]', '')
    $plain = [regex]::Replace($plain, '\x1b[()][0-9A-Za-z]|\x1b[=>78]', '')
    return ($plain -replace "`r+`n", "`n").Replace("`r", '')
}

function Get-WineTierSkipReason {
    param([string]$TemplatePath = ([System.IO.Path]::Combine($script:WineTierRoot, 'template')))
    foreach ($tool in @('wine', 'wineserver', 'Xvfb', 'xdotool', 'xmodmap', 'import', 'script', 'timeout')) {
        if (-not (Get-Command $tool -CommandType Application -ErrorAction SilentlyContinue)) {
            return ('falta ' + $tool + ' (tools/wine/winforms.sh lo instala)')
        }
    }
    if (-not (Test-Path -LiteralPath ([System.IO.Path]::Combine($TemplatePath, 'nivra-template')))) {
        return ('no hay prefijo de Wine en ' + $TemplatePath + ' (tools/wine/winforms.sh lo crea)')
    }
    return $null
}

function New-WineSession {
    param(
        [string]$ArtefactsPath,
        [int]$Width = 1280,
        [int]$Height = 1024,
        [string]$TemplatePath = ([System.IO.Path]::Combine($script:WineTierRoot, 'template'))
    )
    $reason = Get-WineTierSkipReason -TemplatePath $TemplatePath
    if ($reason) { throw ('No se puede abrir una sesion de Wine: ' + $reason) }
    # Not under Pester's TestDrive: a prefix's drive Z: links to /, and a
    # clean-up that follows links would walk the whole machine.
    $root = (& mktemp -d '/tmp/nivra-wine.XXXXXX').Trim()
    $prefix = Join-Path $root 'prefix'
    & cp -a -- $TemplatePath $prefix
    if ($LASTEXITCODE -ne 0) { & rm -rf -- $root; throw ('No se pudo copiar el prefijo ' + $TemplatePath) }
    if (-not $ArtefactsPath) { $ArtefactsPath = Join-Path $root 'artefacts' }
    [void][System.IO.Directory]::CreateDirectory($ArtefactsPath)

    $displayFile = Join-Path $root 'display'
    $xvfb = Start-WineHostProcess -FileName 'bash' -Arguments @('-c',
        'exec Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$2" 2>"$3" >/dev/null', 'xvfb',
        ('{0}x{1}x24' -f $Width, $Height), $displayFile, (Join-Path $ArtefactsPath 'xvfb.log'))
    $display = $null
    for ($i = 0; $i -lt 100 -and -not $display; $i++) {
        if ((Test-Path -LiteralPath $displayFile) -and ([System.IO.File]::ReadAllText($displayFile).Trim())) {
            $display = ':' + [System.IO.File]::ReadAllText($displayFile).Trim()
        }
        else { Start-Sleep -Milliseconds 100 }
    }
    if (-not $display) {
        if (-not $xvfb.HasExited) { $xvfb.Kill() }
        & rm -rf -- $root
        throw 'Xvfb no dio un numero de pantalla'
    }
    $environment = [ordered]@{
        WINEPREFIX = $prefix
        DISPLAY = $display
        WINEDEBUG = '-all'
        # No Gecko download prompt, and no menu entries written into a home.
        WINEDLLOVERRIDES = 'mshtml=;winemenubuilder.exe=d'
        # The template's user; another name would make a profile linked to
        # the host's home.
        USER = $script:WineTierUser
        LOGNAME = $script:WineTierUser
        HOME = Join-Path $prefix 'home'
        LANG = 'C.UTF-8'
        LC_ALL = 'C.UTF-8'
        SHELL = '/bin/sh'
    }
    $driveC = Join-Path $prefix 'drive_c'
    $session = [pscustomobject]@{
        PSTypeName = 'NIVRA.WineSession'
        Root = $root
        Prefix = $prefix
        DriveC = $driveC
        Display = $display
        Environment = $environment
        Artefacts = $ArtefactsPath
        UserName = $script:WineTierUser
        UserProfile = [System.IO.Path]::Combine($driveC, 'users', $script:WineTierUser)
        UserProfileWindows = 'C:\users\' + $script:WineTierUser
        Xvfb = $xvfb
        Runs = New-Object System.Collections.ArrayList
    }
    try { Set-WineKeymap -Session $session }
    catch {
        Stop-WineSession -Session $session
        throw
    }
    # A process that lives as long as the session keeps its wineserver and
    # Wine's desktop process up: without it each later Wine command would
    # start them again (about 2 s). The first walk waits for them.
    try {
        [void](Start-WineProcess -Session $session -FilePath $script:WineUiwalk -ArgumentList @('sleep', '86400000') -TimeoutSeconds 86400)
        [void](Invoke-WineUiwalk -Session $session -ArgumentList @('list'))
    }
    catch {
        Stop-WineSession -Session $session
        throw
    }
    return $session
}

# Spanish letters and signs on keys of their own, set before any Wine
# program reads the keyboard, so that Send-WineText can press them as keys.
$script:WineExtraKeys = @('aacute Aacute', 'eacute Eacute', 'iacute Iacute', 'oacute Oacute', 'uacute Uacute',
    'udiaeresis Udiaeresis', 'ntilde Ntilde', 'exclamdown questiondown', 'guillemotleft guillemotright',
    'ordfeminine masculine', 'EuroSign degree')

function Set-WineKeymap {
    param($Session)
    $table = Invoke-WineHostCommand -Session $Session -FileName 'xmodmap' -Arguments @('-pke')
    if ($table.ExitCode -ne 0) { throw ('xmodmap -pke: ' + $table.Error) }
    # Free keys, the lowest one (8) aside; one stays free for xdotool's own use.
    $free = @([regex]::Matches($table.Output, '(?m)^keycode\s+(\d+) =\s*$') | ForEach-Object { [int]$_.Groups[1].Value } |
        Where-Object { $_ -gt 8 })
    if ($free.Count -le $script:WineExtraKeys.Count) { throw ('Faltan teclas libres en Xvfb: ' + $free.Count) }
    $arguments = @()
    for ($i = 0; $i -lt $script:WineExtraKeys.Count; $i++) {
        $arguments += @('-e', ('keycode {0} = {1}' -f $free[$i], $script:WineExtraKeys[$i]))
    }
    $result = Invoke-WineHostCommand -Session $Session -FileName 'xmodmap' -Arguments $arguments
    if ($result.ExitCode -ne 0) { throw ('xmodmap: ' + $result.Error) }
}

# A Linux process, with a Wine environment when one is given.
function Start-WineHostProcess {
    param([string]$FileName, [string[]]$Arguments, [System.Collections.IDictionary]$Environment, [string]$WorkingDirectory)
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $FileName
    foreach ($argument in $Arguments) { $info.ArgumentList.Add($argument) }
    $info.UseShellExecute = $false
    $info.RedirectStandardInput = $true
    if ($WorkingDirectory) { $info.WorkingDirectory = $WorkingDirectory }
    if ($Environment) {
        # The Linux host's own PowerShell and .NET settings mean nothing to
        # the Windows runtime, and a Linux DOTNET_ROOT would misguide it.
        foreach ($name in @($info.Environment.Keys)) {
            if ($name -match '^(DOTNET_|COMPlus_|CORECLR_|PSModulePath$|POWERSHELL_|PSExecutionPolicyPreference$)') {
                [void]$info.Environment.Remove($name)
            }
        }
        foreach ($name in $Environment.Keys) { $info.Environment[$name] = [string]$Environment[$name] }
    }
    $process = [System.Diagnostics.Process]::Start($info)
    $process.StandardInput.Close()
    return $process
}

# Output through files, not pipes: the first Wine program of a session
# starts Wine's background processes, which inherit its standard handles and
# would hold a pipe open for the whole session.
function Invoke-WineHostCommand {
    param($Session, [string]$FileName, [string[]]$Arguments, [int]$TimeoutSeconds = 60)
    $out = [System.IO.Path]::GetTempFileName()
    $err = [System.IO.Path]::GetTempFileName()
    try {
        $process = Start-WineHostProcess -FileName 'bash' -Environment $Session.Environment -Arguments (@('-c',
                'out=$1; err=$2; shift 2; exec "$@" >"$out" 2>"$err" </dev/null', 'host', $out, $err, $FileName) + $Arguments)
        if (-not $process.WaitForExit($TimeoutSeconds * 1000)) {
            $process.Kill($true)
            throw ($FileName + ' ' + ($Arguments -join ' ') + ': no termino en ' + $TimeoutSeconds + ' s')
        }
        $process.WaitForExit()
        $utf8 = New-Object System.Text.UTF8Encoding $false
        return [pscustomobject]@{
            ExitCode = $process.ExitCode
            Output = [System.IO.File]::ReadAllText($out, $utf8)
            Error = [System.IO.File]::ReadAllText($err, $utf8)
        }
    }
    finally {
        Remove-Item -LiteralPath $out, $err -Force -ErrorAction SilentlyContinue
    }
}

# Ends the session's Windows processes, its X server and the processes it
# started, and removes its folder, unless told to keep the prefix (for a
# look after a failure) or the artefacts of the session's folder.
function Stop-WineSession {
    param([Parameter(Mandatory = $true)]$Session, [switch]$KeepPrefix, [switch]$KeepArtefacts)
    if (-not $Session) { return }
    # Only this session's prefix: wineserver -k reaches the server of
    # WINEPREFIX and nothing else.
    try { [void](Invoke-WineHostCommand -Session $Session -FileName 'wineserver' -Arguments @('-k') -TimeoutSeconds 30) } catch { }
    foreach ($run in $Session.Runs) {
        if (-not $run.Process.HasExited) { $run.Process.Kill($true) }
        $run.Process.WaitForExit(5000) | Out-Null
    }
    if (-not $Session.Xvfb.HasExited) { $Session.Xvfb.Kill() }
    $Session.Xvfb.WaitForExit(5000) | Out-Null
    # rm removes the drive links and the links to the shared runtime
    # themselves, and never follows them.
    if ($KeepPrefix) { return }
    $inside = $Session.Artefacts.StartsWith($Session.Root + '/', [System.StringComparison]::Ordinal)
    if ($KeepArtefacts -and $inside) {
        foreach ($item in Get-ChildItem -LiteralPath $Session.Root -Force) {
            if ($item.FullName -ne $Session.Artefacts.TrimEnd('/')) { & rm -rf -- $item.FullName }
        }
    }
    else { & rm -rf -- $Session.Root }
}

function ConvertTo-WineWindowsPath {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)][string]$Path)
    $full = [System.IO.Path]::GetFullPath($Path)
    $driveC = $Session.DriveC.TrimEnd('/')
    if ($full -eq $driveC) { return 'C:\' }
    if ($full.StartsWith($driveC + '/', [System.StringComparison]::Ordinal)) {
        return 'C:\' + $full.Substring($driveC.Length + 1).Replace('/', '\')
    }
    return 'Z:' + $full.Replace('/', '\')
}

# Drive letters as the prefix maps them (dosdevices); letters compare
# ignoring case, the rest of the path is taken as written.
function ConvertTo-WineLinuxPath {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)][string]$Path)
    $match = [regex]::Match($Path, '^([A-Za-z]):(?:[\\/](.*))?$')
    if (-not $match.Success) { throw ('No es una ruta de Windows con unidad: ' + $Path) }
    $letter = $match.Groups[1].Value.ToLowerInvariant()
    $rest = $match.Groups[2].Value.Replace('\', '/').TrimEnd('/')
    if ($letter -eq 'c') { $base = $Session.DriveC }
    elseif ($letter -eq 'z') { $base = '/' }
    else {
        $link = Get-Item -LiteralPath ([System.IO.Path]::Combine($Session.Prefix, 'dosdevices', $letter + ':')) -ErrorAction SilentlyContinue
        if (-not $link -or -not $link.LinkTarget) { throw ('La unidad ' + $letter + ': no existe en el prefijo') }
        $base = $link.LinkTarget
        if (-not [System.IO.Path]::IsPathRooted($base)) { $base = [System.IO.Path]::GetFullPath([System.IO.Path]::Combine($Session.Prefix, 'dosdevices', $base)) }
    }
    if (-not $rest) { return $base }
    return [System.IO.Path]::Combine($base, $rest)
}

function Start-WineProcess {
    param(
        [Parameter(Mandatory = $true)]$Session,
        [Parameter(Mandatory = $true)][string]$FilePath,
        [string[]]$ArgumentList = @(),
        [string]$WorkingDirectory = 'C:\',
        [System.Collections.IDictionary]$Environment = @{},
        [int]$TimeoutSeconds = 120,
        [switch]$Terminal
    )
    # Wine gives a program the Windows form of the Linux working folder.
    $folder = $WorkingDirectory
    if ($folder -match '^[A-Za-z]:') { $folder = ConvertTo-WineLinuxPath -Session $Session -Path $folder }
    if (-not (Test-Path -LiteralPath $folder -PathType Container)) { throw ('No existe la carpeta de trabajo ' + $WorkingDirectory) }
    $index = $Session.Runs.Count + 1
    $output = Join-Path $Session.Artefacts ('run{0}.console.txt' -f $index)
    $launch = Get-WineLaunchArguments -WineArguments (@($FilePath) + $ArgumentList) -Terminal:$Terminal
    $merged = @{}
    foreach ($name in $Session.Environment.Keys) { $merged[$name] = $Session.Environment[$name] }
    foreach ($name in $Environment.Keys) { $merged[$name] = $Environment[$name] }
    $bashArguments = @('-c', 'out=$1; t=$2; shift 2; exec timeout -k 5 "$t" "$@" >"$out" 2>&1 </dev/null', 'run',
        $output, [string]$TimeoutSeconds) + $launch
    $process = Start-WineHostProcess -FileName 'bash' -Arguments $bashArguments -Environment $merged -WorkingDirectory $folder
    $run = [pscustomobject]@{
        PSTypeName = 'NIVRA.WineRun'
        Process = $process
        FilePath = $FilePath
        ArgumentList = $ArgumentList
        OutputPath = $output
        TimeoutSeconds = $TimeoutSeconds
        Started = [datetime]::UtcNow
    }
    [void]$Session.Runs.Add($run)
    return $run
}

# pwsh.exe on a script as the product's bootstrap starts one: no logo, no
# profile, single-threaded apartment, bypass policy, hidden console.
function Start-WinePwsh {
    param(
        [Parameter(Mandatory = $true)]$Session,
        [Parameter(Mandatory = $true)][string]$ScriptPath,
        [string[]]$ArgumentList = @(),
        [string]$WorkingDirectory = 'C:\',
        [System.Collections.IDictionary]$Environment = @{},
        [int]$TimeoutSeconds = 120,
        [switch]$ShowConsole,
        [string]$PwshPath = 'C:\pwsh\pwsh.exe'
    )
    $file = $ScriptPath
    if ($file -notmatch '^[A-Za-z]:') { $file = ConvertTo-WineWindowsPath -Session $Session -Path $file }
    $arguments = @('-NoLogo', '-NoProfile', '-STA', '-ExecutionPolicy', 'Bypass')
    if (-not $ShowConsole) { $arguments += @('-WindowStyle', 'Hidden') }
    $arguments += @('-File', $file) + $ArgumentList
    return Start-WineProcess -Session $Session -FilePath $PwshPath -ArgumentList $arguments -WorkingDirectory $WorkingDirectory `
        -Environment $Environment -TimeoutSeconds $TimeoutSeconds -Terminal
}

# Makes a throwaway certificate authority in Folder (ca.pem, and the keys
# make_test_ca.sh makes beside it) and puts it among the prefix user's
# trusted roots, as a loopback HTTPS server of the tests needs. Returns the
# exit code of the pwsh.exe that trusted it.
function Add-WineTestAuthority {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)][string]$Folder)
    $repository = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
    & bash (Join-Path $repository (Join-Path 'tools' (Join-Path 'testing' 'make_test_ca.sh'))) $Folder | Out-Null
    $trust = Join-Path $Session.DriveC 'confianza'
    [void][System.IO.Directory]::CreateDirectory($trust)
    & openssl x509 -in (Join-Path $Folder 'ca.pem') -outform der -out (Join-Path $trust 'ca.cer')
    [System.IO.File]::WriteAllText((Join-Path $trust 'confiar.ps1'), ("`$store = [System.Security.Cryptography.X509Certificates.X509Store]::new('Root', 'CurrentUser')`n" +
            "`$store.Open('ReadWrite'); `$store.Add([System.Security.Cryptography.X509Certificates.X509Certificate2]::new('C:\confianza\ca.cer')); `$store.Close()`n"))
    return (Wait-WineProcess -Run (Start-WinePwsh -Session $Session -ScriptPath 'C:\confianza\confiar.ps1' -TimeoutSeconds 60)).ExitCode
}

function Get-WineOutput {
    param([Parameter(Mandatory = $true)]$Run)
    if (-not (Test-Path -LiteralPath $Run.OutputPath)) { return '' }
    $stream = New-Object System.IO.FileStream($Run.OutputPath, 'Open', 'Read', 'ReadWrite')
    try { $text = (New-Object System.IO.StreamReader($stream, [System.Text.Encoding]::UTF8)).ReadToEnd() }
    finally { $stream.Dispose() }
    return ConvertFrom-WineConsole $text
}

# Exit code 124 with TimedOut: the run's own time-out ended it.
function Wait-WineProcess {
    param([Parameter(Mandatory = $true)]$Run, [int]$TimeoutSeconds = 0)
    if ($TimeoutSeconds -le 0) {
        $TimeoutSeconds = [Math]::Max(1, $Run.TimeoutSeconds + 10 - [int]([datetime]::UtcNow - $Run.Started).TotalSeconds)
    }
    if (-not $Run.Process.WaitForExit($TimeoutSeconds * 1000)) {
        throw ($Run.FilePath + ' sigue corriendo despues de ' + $TimeoutSeconds + ' s; salida: ' + (Get-WineOutput $Run))
    }
    $Run.Process.WaitForExit()
    return [pscustomobject]@{
        ExitCode = $Run.Process.ExitCode
        TimedOut = $Run.Process.ExitCode -eq 124
        Output = Get-WineOutput $Run
        Seconds = ([datetime]::UtcNow - $Run.Started).TotalSeconds
    }
}

function Invoke-WineUiwalk {
    param([Parameter(Mandatory = $true)]$Session, [string[]]$ArgumentList)
    $result = Invoke-WineHostCommand -Session $Session -FileName 'wine' -Arguments (@($script:WineUiwalk) + $ArgumentList) -TimeoutSeconds 60
    if ($result.ExitCode -ne 0) {
        throw ('uiwalk ' + ($ArgumentList -join ' ') + ' termino con ' + $result.ExitCode + ': ' + $result.Error)
    }
    return $result.Output
}

function Add-WineControlKind {
    param($Node)
    # WindowsForms10.BUTTON.app.0.1a2b_r3_ad1 -> Button
    $kind = $Node.class
    $match = [regex]::Match($Node.class, '^WindowsForms10\.([^.]+)\.')
    if ($match.Success) { $kind = $match.Groups[1].Value }
    $Node | Add-Member -NotePropertyName Kind -NotePropertyValue $kind -Force
    foreach ($child in @($Node.children)) { if ($child) { Add-WineControlKind $child } }
}

# Every top-level window of the session (visible ones unless -IncludeHidden)
# whose title matches the regular expression, with its controls as children.
function Get-WineWindows {
    param([Parameter(Mandatory = $true)]$Session, [string]$Title = '', [switch]$IncludeHidden)
    # Dates stay text: a label that reads like one is still a label.
    $parsed = (Invoke-WineUiwalk -Session $Session -ArgumentList @('list')) | ConvertFrom-Json -DateKind String
    foreach ($window in @($parsed.windows)) {
        if (-not $window) { continue }
        if (-not $IncludeHidden -and -not $window.visible) { continue }
        if ($Title -and $window.text -notmatch $Title) { continue }
        $window | Add-Member -NotePropertyName Title -NotePropertyValue $window.text -Force
        Add-WineControlKind $window
        $window
    }
}

function Get-WineProcesses {
    param([Parameter(Mandatory = $true)]$Session, [string]$Name = '')
    $parsed = (Invoke-WineUiwalk -Session $Session -ArgumentList @('procs')) | ConvertFrom-Json -DateKind String
    $parsed.processes | Where-Object { $_ -and (-not $Name -or $_.name -match $Name) }
}

# The descendants of a window (depth first, in z-order) whose class or Kind
# and text match the regular expressions given.
function Find-WineControl {
    param([Parameter(Mandatory = $true)]$Window, [string]$Class = '', [string]$Text = '', [switch]$VisibleOnly)
    foreach ($child in @($Window.children)) {
        if (-not $child) { continue }
        $classMatches = -not $Class -or $child.class -match $Class -or $child.Kind -match $Class
        $textMatches = -not $Text -or $child.text -match $Text
        if ($classMatches -and $textMatches -and (-not $VisibleOnly -or $child.visible)) { $child }
        Find-WineControl -Window $child -Class $Class -Text $Text -VisibleOnly:$VisibleOnly
    }
}

function Wait-WineWindow {
    param(
        [Parameter(Mandatory = $true)]$Session,
        [Parameter(Mandatory = $true)][string]$Title,
        [int]$TimeoutSeconds = 60,
        $Run,
        [long[]]$ExceptHandle = @()
    )
    $deadline = [datetime]::UtcNow.AddSeconds($TimeoutSeconds)
    do {
        $window = Get-WineWindows -Session $Session -Title $Title | Where-Object { $ExceptHandle -notcontains $_.handle } |
            Select-Object -First 1
        if ($window) { return $window }
        if ($Run -and $Run.Process.HasExited) {
            throw ('El proceso termino (' + $Run.Process.ExitCode + ') sin mostrar "' + $Title + '"; salida: ' + (Get-WineOutput $Run))
        }
        Start-Sleep -Milliseconds 200
    } while ([datetime]::UtcNow -lt $deadline)
    $titles = @(Get-WineWindows -Session $Session | ForEach-Object { '"' + $_.Title + '"' }) -join ', '
    throw ('No aparecio una ventana "' + $Title + '" en ' + $TimeoutSeconds + ' s; visibles: ' + $titles)
}

# Waits until a window whose title matches has a control that matches, and
# returns that control: how a test waits for what a click changed.
function Wait-WineControl {
    param(
        [Parameter(Mandatory = $true)]$Session,
        [Parameter(Mandatory = $true)][string]$Title,
        [string]$Class = '',
        [string]$Text = '',
        [int]$TimeoutSeconds = 30
    )
    $deadline = [datetime]::UtcNow.AddSeconds($TimeoutSeconds)
    $seen = ''
    do {
        foreach ($window in Get-WineWindows -Session $Session -Title $Title) {
            $control = Find-WineControl -Window $window -Class $Class -Text $Text | Select-Object -First 1
            if ($control) { return $control }
            $seen = @(Find-WineControl -Window $window -Class $Class | ForEach-Object { '"' + $_.text + '"' }) -join ', '
        }
        Start-Sleep -Milliseconds 200
    } while ([datetime]::UtcNow -lt $deadline)
    throw ('Ningun control ' + $Class + ' con texto "' + $Text + '" en "' + $Title + '" en ' + $TimeoutSeconds + ' s; hay: ' + $seen)
}

function Invoke-WineXdotool {
    param($Session, [string[]]$ArgumentList)
    $result = Invoke-WineHostCommand -Session $Session -FileName 'xdotool' -Arguments $ArgumentList -TimeoutSeconds 60
    if ($result.ExitCode -ne 0) { throw ('xdotool ' + ($ArgumentList -join ' ') + ': ' + $result.Error) }
}

# A real mouse click (X test extension) at a control's centre, or at an
# offset from its top left corner, or at screen coordinates.
function Invoke-WineClick {
    param(
        [Parameter(Mandatory = $true)]$Session,
        $Control,
        [int]$X = -1,
        [int]$Y = -1,
        [int]$OffsetX = -1,
        [int]$OffsetY = -1,
        [ValidateSet(1, 2, 3)][int]$Button = 1,
        [switch]$Double
    )
    if ($Control) {
        $X = $Control.x + [int][Math]::Floor($Control.width / 2)
        $Y = $Control.y + [int][Math]::Floor($Control.height / 2)
        if ($OffsetX -ge 0) { $X = $Control.x + $OffsetX }
        if ($OffsetY -ge 0) { $Y = $Control.y + $OffsetY }
    }
    if ($X -lt 0 -or $Y -lt 0) { throw 'Invoke-WineClick: falta -Control o -X y -Y' }
    $click = @('click')
    if ($Double) { $click += @('--repeat', '2', '--delay', '80') }
    Invoke-WineXdotool -Session $Session -ArgumentList (@('mousemove', [string]$X, [string]$Y) + $click + @([string]$Button))
}

# X key names for the characters a test types: ASCII and the Spanish
# letters and signs that the session's keyboard has keys for.
$script:WineKeyNames = New-Object System.Collections.Hashtable ([System.StringComparer]::Ordinal)
$pairs = @(' ', 'space', '!', 'exclam', '"', 'quotedbl', '#', 'numbersign', '$', 'dollar', '%', 'percent',
    '&', 'ampersand', "'", 'apostrophe', '(', 'parenleft', ')', 'parenright', '*', 'asterisk', '+', 'plus',
    ',', 'comma', '-', 'minus', '.', 'period', '/', 'slash', ':', 'colon', ';', 'semicolon', '<', 'less',
    '=', 'equal', '>', 'greater', '?', 'question', '@', 'at', '[', 'bracketleft', '\', 'backslash',
    ']', 'bracketright', '^', 'asciicircum', '_', 'underscore', '`', 'grave', '{', 'braceleft', '|', 'bar',
    '}', 'braceright', '~', 'asciitilde', "`t", 'Tab', "`n", 'Return',
    [char]0xE1, 'aacute', [char]0xE9, 'eacute', [char]0xED, 'iacute', [char]0xF3, 'oacute', [char]0xFA, 'uacute',
    [char]0xFC, 'udiaeresis', [char]0xF1, 'ntilde', [char]0xA1, 'exclamdown', [char]0xBF, 'questiondown',
    [char]0xAB, 'guillemotleft', [char]0xBB, 'guillemotright', [char]0xAA, 'ordfeminine', [char]0xBA, 'masculine',
    [char]0x20AC, 'EuroSign', [char]0xB0, 'degree',
    # Capitals as Shift and the small letter's key: given their own name,
    # Wine writes them small.
    [char]0xC1, 'shift+aacute', [char]0xC9, 'shift+eacute', [char]0xCD, 'shift+iacute', [char]0xD3, 'shift+oacute',
    [char]0xDA, 'shift+uacute', [char]0xDC, 'shift+udiaeresis', [char]0xD1, 'shift+ntilde')
for ($i = 0; $i -lt $pairs.Count; $i += 2) { $script:WineKeyNames[[string]$pairs[$i]] = $pairs[$i + 1] }
Remove-Variable -Name pairs

function ConvertTo-WineKeyNames {
    param([string]$Text)
    foreach ($character in $Text.ToCharArray()) {
        $name = $null
        if ([string]$character -cmatch '^[A-Za-z0-9]$') { $name = [string]$character }
        elseif ($script:WineKeyNames.ContainsKey([string]$character)) { $name = $script:WineKeyNames[[string]$character] }
        if (-not $name) { throw ('Send-WineText no sabe escribir "' + $character + '" (U+' + ([int]$character).ToString('X4') + ')') }
        $name
    }
}

# Text typed on the keyboard, into what has the focus (or the X window of
# -Window, a top-level window from Get-WineWindows): one xdotool run of key
# presses. A character without a key refuses the whole text; put such texts
# with Invoke-WineControl -Action SetText. (xdotool's own type remaps a key
# for each such character and gives Wine capitals without their Shift; Wine
# then drops or lowers some.)
function Send-WineText {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)][string]$Text, $Window, [int]$DelayMilliseconds = 30)
    $names = @(ConvertTo-WineKeyNames $Text)
    if ($names.Count -eq 0) { return }
    $arguments = @('key', '--delay', [string]$DelayMilliseconds)
    if ($Window) { $arguments += @('--window', [string]$Window.xWindow) }
    Invoke-WineXdotool -Session $Session -ArgumentList ($arguments + $names)
}

# Keys by their X names, each a press and release: 'Return', 'Tab',
# 'space', 'alt+F4', 'n', 'ctrl+a'.
function Send-WineKeys {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)][string[]]$Keys, $Window, [int]$DelayMilliseconds = 60)
    $arguments = @('key', '--delay', [string]$DelayMilliseconds)
    if ($Window) { $arguments += @('--window', [string]$Window.xWindow) }
    Invoke-WineXdotool -Session $Session -ArgumentList ($arguments + $Keys)
}

# Waits until a control has the keyboard focus of its window: a click is
# taken by Wine a moment after xdotool returns.
function Wait-WineFocus {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)]$Control, [int]$TimeoutSeconds = 10)
    $deadline = [datetime]::UtcNow.AddSeconds($TimeoutSeconds)
    do {
        if (@(Get-WineWindows -Session $Session -IncludeHidden | Where-Object { $_.focus -eq $Control.handle }).Count -gt 0) { return }
        Start-Sleep -Milliseconds 100
    } while ([datetime]::UtcNow -lt $deadline)
    throw ('El control ' + $Control.handle + ' ("' + $Control.text + '") no tomo el foco en ' + $TimeoutSeconds + ' s')
}

# Window messages instead of input: BM_CLICK (posted, so a box that the click
# opens does not block), WM_SETTEXT, WM_CLOSE (posted).
function Invoke-WineControl {
    param(
        [Parameter(Mandatory = $true)]$Session,
        [Parameter(Mandatory = $true)]$Control,
        [Parameter(Mandatory = $true)][ValidateSet('Click', 'SetText', 'Close')][string]$Action,
        [string]$Text = ''
    )
    $arguments = @($Action.ToLowerInvariant(), [string]$Control.handle)
    if ($Action -eq 'SetText') { $arguments += $Text }
    [void](Invoke-WineUiwalk -Session $Session -ArgumentList $arguments)
}

# Asks a top-level window (from Get-WineWindows) for an outer size; a form
# holds to its minimum size. Returns at once: read the size that came with
# Get-WineWindows.
function Resize-WineWindow {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)]$Window, [int]$Width, [int]$Height)
    [void](Invoke-WineUiwalk -Session $Session -ArgumentList @('size', [string]$Window.handle, [string]$Width, [string]$Height))
}

function Save-WineScreenshot {
    param([Parameter(Mandatory = $true)]$Session, [Parameter(Mandatory = $true)][string]$Name)
    $path = Join-Path $Session.Artefacts ($Name + '.png')
    $result = Invoke-WineHostCommand -Session $Session -FileName 'import' -Arguments @('-window', 'root', $path) -TimeoutSeconds 60
    if ($result.ExitCode -ne 0) { throw ('import: ' + $result.Error) }
    return $path
}
