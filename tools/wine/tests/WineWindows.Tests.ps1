# The Windows Forms tier itself: a session under Wine, a small WinForms
# window of our own read through uiwalk.exe and driven with xdotool, the
# exit codes of pwsh.exe, and the stand-in for Get-CimInstance.
BeforeAll {
    . (Join-Path (Split-Path -Parent $PSScriptRoot) 'WineWindows.ps1')
    $script:CimModule = Join-Path (Join-Path (Split-Path -Parent $PSScriptRoot) 'CimCmdlets') 'CimCmdlets.psm1'
}

Describe 'Paths between Linux and the prefix' {
    BeforeAll {
        $script:Fake = [pscustomobject]@{ Prefix = '/tmp/s/prefix'; DriveC = '/tmp/s/prefix/drive_c' }
    }

    It '<Linux> is <Windows>' -ForEach @(
        @{ Linux = '/tmp/s/prefix/drive_c'; Windows = 'C:\' }
        @{ Linux = '/tmp/s/prefix/drive_c/users/jugador uno/Desktop'; Windows = 'C:\users\jugador uno\Desktop' }
        # A folder beside drive_c whose name starts the same is not on C:.
        @{ Linux = '/tmp/s/prefix/drive_cx/a'; Windows = 'Z:\tmp\s\prefix\drive_cx\a' }
        @{ Linux = '/work/main/tools/wine/tests/Demo ñ.ps1'; Windows = 'Z:\work\main\tools\wine\tests\Demo ñ.ps1' }
    ) {
        ConvertTo-WineWindowsPath -Session $script:Fake -Path $Linux | Should -BeExactly $Windows
        ConvertTo-WineLinuxPath -Session $script:Fake -Path $Windows | Should -BeExactly $Linux
    }

    It 'reads <Windows> as <Linux>' -ForEach @(
        @{ Windows = 'c:/users/x/'; Linux = '/tmp/s/prefix/drive_c/users/x' }
        @{ Windows = 'Z:\'; Linux = '/' }
    ) {
        ConvertTo-WineLinuxPath -Session $script:Fake -Path $Windows | Should -BeExactly $Linux
    }

    It 'refuses a path without a drive' {
        { ConvertTo-WineLinuxPath -Session $script:Fake -Path '\users\x' } | Should -Throw '*unidad*'
    }
}

Describe 'Console output as text' {
    It '<Case>' -ForEach @(
        @{ Case = 'title and cursor sequences go'; Raw = "`e]0;Administrator: `a`e[?25lhola`r`r`n`e[?25h"; Text = "hola`n" }
        @{ Case = 'colours and erase-line go, text stays'; Raw = "`e[32mverde`e[0m y`e[K`r`n"; Text = "verde y`n" }
        @{ Case = 'lone carriage returns go'; Raw = "a`rb"; Text = 'ab' }
    ) {
        ConvertFrom-WineConsole $Raw | Should -BeExactly $Text
    }
}

Describe 'Text as key presses' {
    It 'types <Text> as <Keys>' -ForEach @(
        @{ Text = 'Ab 1'; Keys = @('A', 'b', 'space', '1') }
        # A capital with an accent goes as Shift and the small letter's key.
        @{ Text = 'ñÑúÚ'; Keys = @('ntilde', 'shift+ntilde', 'uacute', 'shift+uacute') }
        @{ Text = 'C:\x¿?'; Keys = @('C', 'colon', 'backslash', 'x', 'questiondown', 'question') }
    ) {
        @(ConvertTo-WineKeyNames $Text) | Should -Be $Keys
    }

    It 'refuses a character the keyboard has no key for' {
        { ConvertTo-WineKeyNames 'ok 🙂' } | Should -Throw '*no sabe escribir*'
    }
}

Describe 'The Get-CimInstance stand-in' {
    BeforeAll {
        Import-Module $script:CimModule -Force
        Mock -ModuleName CimCmdlets Get-TierProcess {
            [pscustomobject]@{ Name = 'java.exe'; ProcessId = 40; ParentProcessId = 1; CommandLine = 'java.exe --gameDir "C:\juego"' }
            [pscustomobject]@{ Name = 'javaw.exe'; ProcessId = 41; ParentProcessId = 1; CommandLine = 'javaw.exe -jar x.jar' }
            [pscustomobject]@{ Name = 'pwsh.exe'; ProcessId = 50; ParentProcessId = 40; CommandLine = $null }
        }
    }
    AfterAll { Remove-Module CimCmdlets -ErrorAction SilentlyContinue }

    It 'answers <Filter> with <Names>' -ForEach @(
        @{ Filter = "Name = 'java.exe' OR Name = 'javaw.exe'"; Names = @('java.exe', 'javaw.exe') }
        # WQL compares text ignoring case.
        @{ Filter = "name = 'JAVA.EXE'"; Names = @('java.exe') }
        @{ Filter = "Name LIKE 'java%' AND ProcessId > 40"; Names = @('javaw.exe') }
        @{ Filter = "ParentProcessId = 40 OR Name <> 'pwsh.exe' AND ProcessId = 41"; Names = @('javaw.exe', 'pwsh.exe') }
        @{ Filter = "Name = 'ninguno.exe'"; Names = @() }
        @{ Filter = ''; Names = @('java.exe', 'javaw.exe', 'pwsh.exe') }
    ) {
        $found = @(Get-CimInstance -ClassName Win32_Process -Filter $Filter | ForEach-Object { $_.Name })
        $found | Should -Be $Names
    }

    It 'answers a WQL query' {
        @(Get-CimInstance -Query "SELECT * FROM Win32_Process WHERE ProcessId = 50").Name | Should -Be 'pwsh.exe'
    }

    It 'refuses <Case>' -ForEach @(
        @{ Case = 'another class'; Call = { Get-CimInstance -ClassName Win32_Service }; Message = '*solo responde Win32_Process*' }
        @{ Case = 'a filter it cannot read'; Call = { Get-CimInstance -ClassName Win32_Process -Filter "(Name = 'a')" }; Message = '*Filtro WQL no admitido*' }
    ) {
        $Call | Should -Throw $Message
    }
}

Describe 'Windows Forms under Wine' {
    BeforeAll {
        $script:Skip = Get-WineTierSkipReason
        $script:Session = $null
        if (-not $script:Skip) {
            try { $script:Session = New-WineSession }
            catch { $script:Skip = 'Wine no arranca: ' + $_.Exception.Message }
        }
        if ($script:Session) {
            $s = $script:Session
            # A stand-in for the game: a process named java.exe with the command
            # line a launcher gives it.
            $games = [System.IO.Path]::Combine($s.DriveC, 'Juegos')
            [void][System.IO.Directory]::CreateDirectory($games)
            Copy-Item -LiteralPath ([System.IO.Path]::Combine($s.DriveC, 'tier', 'uiwalk.exe')) -Destination (Join-Path $games 'java.exe')
            $script:GameDir = $s.UserProfileWindows + '\AppData\Roaming\.minecraft ñ'
            [void](Start-WineProcess -Session $s -FilePath 'C:\Juegos\java.exe' -ArgumentList @('sleep', '600000', '--gameDir', $script:GameDir) -TimeoutSeconds 600)
            $script:Demo = Start-WinePwsh -Session $s -ScriptPath (Join-Path $PSScriptRoot 'WinFormsDemo.ps1') `
                -ArgumentList @('-ExitCode', '3', '-Word', 'dos palabras') -WorkingDirectory $s.UserProfileWindows `
                -Environment @{ NIVRA_TIER_PROBE = 'ñandú' } -TimeoutSeconds 240
            $script:Title = '^Prueba de ventanas$'
        }

        function Get-Form { return Get-WineWindows -Session $script:Session -Title $script:Title | Select-Object -First 1 }
        function Get-Status { return (Find-WineControl -Window (Get-Form) -Class 'Static' -Text '^(Listo|Cambiado|respuesta|marcados)')[0].text }
    }

    AfterAll {
        if ($script:Session) { Stop-WineSession -Session $script:Session }
    }

    BeforeEach {
        if ($script:Skip) { Set-ItResult -Skipped -Because ('Wine no puede arrancar aqui: ' + $script:Skip) }
    }

    It 'shows the form with its controls, their texts and states' {
        $form = Wait-WineWindow -Session $script:Session -Title $script:Title -Run $script:Demo -TimeoutSeconds 90
        $form.Kind | Should -Be 'Window'
        $form.enabled | Should -BeTrue
        Find-WineControl -Window $form -Class 'Static' -Text '^Configuración' | ForEach-Object { $_.text } |
            Should -BeExactly ('Configuración: «"comillas"» \ barra' + "`t" + 'tab ñandú 🙂')
        $buttons = @(Find-WineControl -Window $form -Class 'Button')
        @($buttons | ForEach-Object { $_.text }) | Sort-Object | Should -Be @('Apagado', 'Cambiar', 'Contar', 'Preguntar')
        @($buttons | Where-Object { -not $_.enabled } | ForEach-Object { $_.text }) | Should -Be @('Apagado')
        $box = @(Find-WineControl -Window $form -Class 'Edit')
        $box.Count | Should -Be 1
        $box[0].width | Should -Be 280
        # Controls lie inside their form, in screen coordinates.
        foreach ($control in $buttons + $box) {
            $control.x | Should -BeGreaterThan $form.x
            ($control.y + $control.height) | Should -BeLessThan ($form.y + $form.height)
        }
        Save-WineScreenshot -Session $script:Session -Name 'formulario' | Should -Exist
    }

    It 'keeps sessions apart, and leaves nothing running once a session stops' {
        $other = New-WineSession
        $root = $other.Root
        $prefix = $other.Prefix
        $own = @($other.Xvfb) + @($other.Runs | ForEach-Object { $_.Process })
        try {
            $other.Display | Should -Not -Be $script:Session.Display
            @(Get-WineWindows -Session $other -Title $script:Title).Count | Should -Be 0
        }
        finally { Stop-WineSession -Session $other }
        @($own | Where-Object { -not $_.HasExited }).Count | Should -Be 0
        # No process at all, Wine's background ones included, of that prefix.
        $left = foreach ($folder in Get-ChildItem -LiteralPath '/proc' -Directory | Where-Object { $_.Name -match '^\d+$' }) {
            try { $environment = [System.IO.File]::ReadAllText((Join-Path $folder.FullName 'environ')) } catch { continue }
            if ($environment.Contains("WINEPREFIX=$prefix`0")) { $folder.Name }
        }
        @($left) | Should -BeNullOrEmpty
        $root | Should -Not -Exist
        # The other session's wineserver -k left this one alone.
        @(Get-WineWindows -Session $script:Session -Title $script:Title).Count | Should -Be 1
    }

    It 'starts pwsh.exe as the bootstrap does, with the arguments, folder and environment given' {
        $pwsh = @(Get-WineProcesses -Session $script:Session -Name '^pwsh\.exe$')
        $pwsh.Count | Should -Be 1
        $pwsh[0].commandLine | Should -Match ([regex]::Escape('-NoLogo -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File '))
        $expected = 'carpeta=' + $script:Session.UserProfileWindows + ' palabra=dos palabras variable=ñandú wx=0'
        @(Find-WineControl -Window (Get-Form) -Text '^carpeta=').text | Should -BeExactly $expected
    }

    It 'answers Get-CimInstance from the stand-in, and the window works after it' {
        $form = Get-Form
        @(Find-WineControl -Window $form -Text '^modulo=').text | Should -BeExactly 'modulo=C:\Program Files\PowerShell\Modules\CimCmdlets\CimCmdlets.psm1'
        @(Find-WineControl -Window $form -Text '^(java=|cim-error)').text |
            Should -BeExactly ('java=1 "C:\Juegos\java.exe" sleep 600000 --gameDir "' + $script:GameDir + '"')
    }

    It 'changes the label when the button is clicked' {
        Invoke-WineClick -Session $script:Session -Control (Find-WineControl -Window (Get-Form) -Text '^Cambiar$')
        (Wait-WineControl -Session $script:Session -Title $script:Title -Class 'Static' -Text '^Cambiado').text | Should -BeExactly 'Cambiado: '
    }

    It 'fills the text box from the keyboard' {
        $s = $script:Session
        $edit = Find-WineControl -Window (Get-Form) -Class 'Edit'
        Invoke-WineClick -Session $s -Control $edit
        Wait-WineFocus -Session $s -Control $edit
        $typed = 'Hola ÑANDÚ, ¿qué tal? ¡Sí! ü «ª» ÁÉÍÓÜ'
        Send-WineText -Session $s -Text $typed
        # Waits for the whole text; a key that Wine lost times it out.
        (Wait-WineControl -Session $s -Title $script:Title -Class 'Edit' -Text ('(?-i)^' + [regex]::Escape($typed) + '$') -TimeoutSeconds 10).text |
            Should -BeExactly $typed
        Invoke-WineClick -Session $s -Control (Find-WineControl -Window (Get-Form) -Text '^Cambiar$')
        (Wait-WineControl -Session $s -Title $script:Title -Class 'Static' -Text '^Cambiado: .').text | Should -BeExactly ('Cambiado: ' + $typed)
    }

    It 'sets a text and presses a button through window messages' {
        $s = $script:Session
        Invoke-WineControl -Session $s -Control (Find-WineControl -Window (Get-Form) -Class 'Edit') -Action SetText -Text 'puesto ñ'
        Invoke-WineControl -Session $s -Control (Find-WineControl -Window (Get-Form) -Text '^Cambiar$') -Action Click
        (Wait-WineControl -Session $s -Title $script:Title -Class 'Static' -Text '^Cambiado: puesto').text | Should -BeExactly 'Cambiado: puesto ñ'
    }

    It 'answers the Yes/No box with <Key>' -ForEach @(
        @{ Key = 'Return'; Answer = 'Yes' }
        @{ Key = 'n'; Answer = 'No' }
    ) {
        $s = $script:Session
        Invoke-WineClick -Session $s -Control (Find-WineControl -Window (Get-Form) -Text '^Preguntar$')
        $box = Wait-WineWindow -Session $s -Title '^Confirmar$' -TimeoutSeconds 20
        $box.owner | Should -Be (Get-Form).handle
        @(Find-WineControl -Window $box -Text 'Seguimos').text | Should -Contain '¿Seguimos?'
        Start-Sleep -Milliseconds 300
        Send-WineKeys -Session $s -Window $box -Keys $Key
        (Wait-WineControl -Session $s -Title $script:Title -Class 'Static' -Text '^respuesta=').text | Should -BeExactly ('respuesta=' + $Answer)
        @(Get-WineWindows -Session $s -Title '^Confirmar$').Count | Should -Be 0
    }

    It 'ticks a checkbox cell of the grid with a click' {
        $s = $script:Session
        $grid = @(Find-WineControl -Window (Get-Form) -Class '^WindowsForms10\.Window' | Where-Object { $_.width -eq 400 -and $_.height -eq 120 })
        $grid.Count | Should -Be 1
        # Border 1, header 24, rows of 22: the middle of beta's checkbox cell.
        Invoke-WineClick -Session $s -Control $grid[0] -OffsetX 31 -OffsetY 58
        Start-Sleep -Milliseconds 300
        Invoke-WineClick -Session $s -Control (Find-WineControl -Window (Get-Form) -Text '^Contar$')
        (Wait-WineControl -Session $s -Title $script:Title -Class 'Static' -Text '^marcados=').text | Should -BeExactly 'marcados=alpha,beta'
    }

    It 'keeps the desktop a plain folder inside the prefix' {
        $profile = $script:Session.UserProfile
        $desktop = Join-Path $profile 'Desktop'
        (Get-Item -LiteralPath $desktop).LinkType | Should -BeNullOrEmpty
        Join-Path $desktop 'escrito-por-la-prueba.txt' | Should -Exist
        @(& find $profile -type l) | Should -BeNullOrEmpty
        [System.IO.Path]::Combine($HOME, 'Desktop', 'escrito-por-la-prueba.txt') | Should -Not -Exist
    }

    It 'closes the form with Alt+F4 and hands back the exit code' {
        $s = $script:Session
        Invoke-WineClick -Session $s -Control (Find-WineControl -Window (Get-Form) -Class 'Edit')
        Send-WineKeys -Session $s -Keys 'alt+F4'
        $end = Wait-WineProcess -Run $script:Demo -TimeoutSeconds 60
        $end.ExitCode | Should -Be 3
        $end.Output | Should -Match 'cerrado con marcados=alpha,beta'
    }

    Context 'pwsh.exe on a script' {
        It 'hands back <Code> and the console text for <Case>' -ForEach @(
            @{ Case = 'the end of the script'; Body = "'fin del guion'"; Code = 0; Text = 'fin del guion' }
            @{ Case = 'exit 7'; Body = "'línea ñ'; exit 7"; Code = 7; Text = 'línea ñ' }
            @{ Case = 'an error thrown'; Body = "throw 'se rompio'"; Code = 1; Text = 'se rompio' }
        ) {
            $path = Join-Path $script:Session.DriveC 'caso.ps1'
            [System.IO.File]::WriteAllText($path, $Body, (New-Object System.Text.UTF8Encoding $true))
            $end = Wait-WineProcess -Run (Start-WinePwsh -Session $script:Session -ScriptPath 'C:\caso.ps1' -TimeoutSeconds 60)
            $end.TimedOut | Should -BeFalse
            $end.ExitCode | Should -Be $Code
            $end.Output | Should -Match ([regex]::Escape($Text))
        }

        It 'ends a script that runs past its time-out' {
            $path = Join-Path $script:Session.DriveC 'lento.ps1'
            [System.IO.File]::WriteAllText($path, "'empieza'; Start-Sleep -Seconds 120")
            $end = Wait-WineProcess -Run (Start-WinePwsh -Session $script:Session -ScriptPath 'C:\lento.ps1' -TimeoutSeconds 4)
            $end.TimedOut | Should -BeTrue
            $end.ExitCode | Should -Be 124
            $end.Seconds | Should -BeLessThan 20
            $end.Output | Should -Match 'empieza'
            # The Windows process went with it, not only its terminal.
            @(Get-WineProcesses -Session $script:Session | Where-Object { $_.commandLine -match 'lento\.ps1' }) | Should -BeNullOrEmpty
        }
    }
}
