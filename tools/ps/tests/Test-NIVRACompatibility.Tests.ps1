BeforeAll {
    $script:Checker = Join-Path (Split-Path -Parent $PSScriptRoot) 'Test-NIVRACompatibility.ps1'
    . $script:Checker

    function New-CaseFile {
        param([string]$Code, [switch]$NoBom, [string]$Folder = $TestDrive, [string]$Name)
        if (-not $Name) { $Name = 'case_' + [guid]::NewGuid().ToString('N') + '.ps1' }
        [void][System.IO.Directory]::CreateDirectory($Folder)
        $file = Join-Path $Folder $Name
        [System.IO.File]::WriteAllText($file, $Code, (New-Object System.Text.UTF8Encoding (-not $NoBom)))
        return $file
    }

    function Get-ProblemsOf {
        param([string]$Code, [switch]$NoBom)
        return @(Get-CompatibilityProblems (New-CaseFile $Code -NoBom:$NoBom))
    }

    function Get-ReportOf {
        param([string]$Code)
        return @(Get-CompatibilityReport -Path (New-CaseFile $Code))[0]
    }

    function Invoke-Checker {
        param([string[]]$Arguments)
        # The running PowerShell, also when it runs as a .NET tool.
        $pwsh = Get-ChildItem -LiteralPath $PSHOME -File | Where-Object { $_.Name -eq 'pwsh' -or $_.Name -eq 'pwsh.exe' } | Select-Object -First 1
        $output = & $pwsh.FullName -NoProfile -File $script:Checker @Arguments 2>&1
        return @{ Output = @($output | ForEach-Object { [string]$_ }); Code = $LASTEXITCODE }
    }
}

Describe 'The Windows PowerShell 5.1 compatibility check' {
    Context 'syntax, cmdlets, parameters and encodings that 5.1 lacks' {
        It 'flags <Case>' -ForEach @(
            @{ Case = 'the ternary operator'; Code = '$a = $b ? 1 : 2'; Expect = 'ternario' }
            @{ Case = 'null coalescing'; Code = '$a = $b ?? 3'; Expect = '\?\?' }
            @{ Case = 'null coalescing assignment'; Code = '$a ??= 3'; Expect = '\?\?=' }
            @{ Case = 'a pipeline chain'; Code = 'Get-Item a && Get-Item b'; Expect = '&& o \|\|' }
            @{ Case = 'null-conditional member access'; Code = '${a}?.Length'; Expect = '\?\.' }
            @{ Case = 'null-conditional index'; Code = '${a}?[0]'; Expect = '\?\[\]' }
            @{ Case = 'a background pipeline'; Code = 'Get-Item a &'; Expect = 'segundo plano' }
            @{ Case = 'a generic method call with [T]'; Code = '$list.ConvertAll[string]($f)'; Expect = '7\.3' }
            @{ Case = 'ForEach-Object -Parallel'; Code = '1..3 | ForEach-Object -Parallel { $_ }'; Expect = 'ForEach-Object -Parallel' }
            @{ Case = 'an alias with -Parallel'; Code = '1..3 | % -Parallel { $_ }'; Expect = 'ForEach-Object -Parallel' }
            @{ Case = 'ConvertFrom-Json -AsHashtable'; Code = '$j | ConvertFrom-Json -AsHashtable'; Expect = '-AsHashtable' }
            @{ Case = 'an abbreviated -Depth'; Code = '$j | ConvertFrom-Json -Dep 5'; Expect = '-Depth' }
            @{ Case = 'ConvertTo-Json -AsArray'; Code = 'ConvertTo-Json -InputObject $x -AsArray'; Expect = '-AsArray' }
            @{ Case = 'Get-Content -AsByteStream'; Code = 'Get-Content -LiteralPath a -AsByteStream'; Expect = '-AsByteStream' }
            @{ Case = 'the encoding utf8NoBOM'; Code = 'Set-Content -Path a -Value b -Encoding utf8NoBOM'; Expect = 'utf8NoBOM' }
            @{ Case = 'the encoding utf8BOM quoted'; Code = "Out-File -FilePath a -Encoding 'utf8BOM'"; Expect = 'utf8BOM' }
            @{ Case = 'Join-Path with three parts'; Code = 'Join-Path a b c'; Expect = 'mas de dos partes' }
            @{ Case = 'Join-Path -AdditionalChildPath'; Code = 'Join-Path -Path a -ChildPath b -AdditionalChildPath c'; Expect = '-AdditionalChildPath' }
            @{ Case = 'Test-Json'; Code = 'Test-Json -Json $t'; Expect = 'Test-Json' }
            @{ Case = 'Invoke-WebRequest -SkipCertificateCheck'; Code = 'Invoke-WebRequest -Uri $u -SkipCertificateCheck'; Expect = '-SkipCertificateCheck' }
            @{ Case = '$IsWindows'; Code = 'if ($IsWindows) { 1 }'; Expect = 'IsWindows' }
            @{ Case = 'a `u{} escape'; Code = '$s = "`u{2713}"'; Expect = 'u\{' }
            @{ Case = 'a syntax error'; Code = 'function {'; Expect = 'error de sintaxis' }
            @{ Case = 'C# 6 interpolation in Add-Type'; Code = "Add-Type -TypeDefinition @'`npublic static class N { public static string S(int x) { return `$`"{x}`"; } }`n'@"; Expect = '^2: C# 5' }
            @{ Case = 'C# 6 expression body through a variable'; Code = "`$src = @'`npublic static class N { public static int S() => 1; }`n'@`nAdd-Type -TypeDefinition `$src"; Expect = '^2: C# 5' }
        ) {
            (Get-ProblemsOf $Code) -join "`n" | Should -Match $Expect
        }

        It 'flags a script without a byte-order mark' {
            (Get-ProblemsOf -NoBom 'Write-Output 1') -join "`n" | Should -Match 'marca de orden de bytes'
        }
    }

    # Each of these runs on PowerShell 7 (.NET 10) and fails on the player's
    # Windows PowerShell 5.1 (.NET Framework 4.8).
    Context '.NET that .NET Framework 4.8 or PowerShell 5.1 lacks' {
        It 'flags <Case>' -ForEach @(
            @{ Case = 'Application.SetHighDpiMode'; Code = "Add-Type -AssemblyName System.Windows.Forms`n[System.Windows.Forms.Application]::SetHighDpiMode(`$mode)"
                Expect = '^2: .*System\.Windows\.Forms\.Application::SetHighDpiMode' }
            @{ Case = 'Application.SetColorMode'; Code = '[System.Windows.Forms.Application]::SetColorMode($mode)'; Expect = 'Application::SetColorMode' }
            @{ Case = 'the TaskDialog type'; Code = '[System.Windows.Forms.TaskDialog]::ShowDialog($page)'; Expect = 'tipo de \.NET .*System\.Windows\.Forms\.TaskDialog' }
            @{ Case = 'an enum type of .NET 10 as an argument'; Code = '$f.Run([System.Windows.Forms.HighDpiMode]::PerMonitorV2)'; Expect = 'System\.Windows\.Forms\.HighDpiMode' }
            @{ Case = 'Form.FormCornerPreference through a variable from New-Object'
                Code = "`$f = New-Object System.Windows.Forms.Form`n`$f.Text = 'NIVRA'`n`$f.FormCornerPreference = 'Round'"; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'Form.FormCornerPreference set through New-Object -Property'
                Code = "New-Object System.Windows.Forms.Form -Property @{ Text = 'NIVRA'; FormCornerPreference = 'Round' }"; Expect = 'Form\.FormCornerPreference' }
            @{ Case = 'ArgumentNullException.ThrowIfNull'; Code = '[ArgumentNullException]::ThrowIfNull($x)'; Expect = 'System\.ArgumentNullException::ThrowIfNull' }
            @{ Case = 'Convert.ToHexString'; Code = '[Convert]::ToHexString($bytes)'; Expect = 'System\.Convert::ToHexString' }
            @{ Case = 'Path.GetRelativePath'; Code = '[System.IO.Path]::GetRelativePath($a, $b)'; Expect = 'System\.IO\.Path::GetRelativePath' }
            @{ Case = 'Enumerable.Chunk'; Code = '[Linq.Enumerable]::Chunk($items, 3)'; Expect = 'System\.Linq\.Enumerable::Chunk' }
            @{ Case = 'String.Contains with a StringComparison'; Code = "'abc'.Contains('b', [StringComparison]::Ordinal)"; Expect = 'sobrecarga .*System\.String\.Contains con 2 argumentos \(4\.8 acepta 1\)' }
            @{ Case = 'String.Replace with a StringComparison'; Code = "`$name = 'a'`n`$name.Replace('a', 'b', [StringComparison]::Ordinal)"; Expect = '^2: sobrecarga .*String\.Replace con 3' }
            @{ Case = 'File.Move with its overwrite flag'; Code = '[System.IO.File]::Move($a, $b, $true)'; Expect = 'sobrecarga .*System\.IO\.File::Move con 3 argumentos \(4\.8 acepta 2\)' }
            # 4.8 has no Split(string): the text becomes a char[] there.
            @{ Case = 'String.Split at a text of several characters'; Code = "'a--b'.Split('--')"; Expect = 'Split con un texto de 2 caracteres' }
            @{ Case = 'StringSplitOptions.TrimEntries'; Code = "'a, b'.Split(',', [System.StringSplitOptions]::TrimEntries)"; Expect = 'enumeracion .*System\.StringSplitOptions::TrimEntries' }
            @{ Case = 'an enum value written as text'; Code = "`$o = [System.StringSplitOptions]'RemoveEmptyEntries, TrimEntries'"; Expect = 'StringSplitOptions::TrimEntries' }
            @{ Case = 'a member through a property chain'
                Code = "`$p = New-Object System.Diagnostics.Process`n`$p.StartInfo.ArgumentList.Add('-x')"; Expect = '^2: .*System\.Diagnostics\.ProcessStartInfo\.ArgumentList' }
            @{ Case = 'a member through a typed parameter'
                Code = "function Start-It {`n    param([System.Diagnostics.ProcessStartInfo]`$Info)`n    `$Info.ArgumentList.Add('-x')`n}"; Expect = '^3: .*ProcessStartInfo\.ArgumentList' }
            @{ Case = 'a member of what a method returns'; Code = "`$s = [System.IO.File]::OpenRead(`$p)`n`$s.ReadExactly(`$buffer)"; Expect = 'System\.IO\.FileStream\.ReadExactly' }
            @{ Case = 'a member of a foreach element'
                Code = "`$files = New-Object 'System.Collections.Generic.List[System.IO.FileInfo]'`nforeach (`$f in `$files) { `$f.UnixFileMode }"; Expect = 'System\.IO\.FileInfo\.UnixFileMode' }
            @{ Case = 'a member of the sender in an event handler'
                Code = "`$t = New-Object System.Windows.Forms.TextBox`n`$t.Add_GotFocus({ `$this.PlaceholderText = 'Buscar' })"; Expect = '^2: .*System\.Windows\.Forms\.TextBox\.PlaceholderText' }
            @{ Case = 'the [semver] accelerator of PowerShell 7'; Code = "`$v = [semver]'1.2.3'"; Expect = 'acelerador .*\[semver\]' }
            @{ Case = 'a 7-only validation attribute'; Code = "function F { param([ValidateNotNullOrWhiteSpace()][string]`$Name) }"; Expect = 'ValidateNotNullOrWhiteSpace' }
            @{ Case = '[ordered] outside a hashtable literal'; Code = '$x -is [ordered]'; Expect = '\[ordered\] fuera' }
            @{ Case = 'an engine type of PowerShell 7'; Code = '$s = [System.Management.Automation.PSStyle]::Instance'; Expect = 'System\.Management\.Automation\.PSStyle' }
            @{ Case = 'Add-Type of an assembly 4.8 lacks'; Code = 'Add-Type -AssemblyName System.Text.Json'; Expect = 'ensamblado .*System\.Text\.Json' }
            @{ Case = 'a C# class that calls an API 4.8 lacks'
                Code = "Add-Type -TypeDefinition @'`npublic static class NivraHex {`n    public static string Of(byte[] b) { return System.Convert.ToHexString(b); }`n}`n'@"; Expect = '^3: C# 5 .*CS0117.*ToHexString' }
            @{ Case = 'a C# class using Windows Forms without referencing it'
                Code = "Add-Type -TypeDefinition @'`nusing System.Windows.Forms;`npublic static class NivraWin { public static Form Make() { return new Form(); } }`n'@"; Expect = '^2: C# 5 .*CS0234' }
        ) {
            (Get-ProblemsOf $Code) -join "`n" | Should -Match $Expect
        }

        It 'accepts <Case>' -ForEach @(
            @{ Case = 'the start-up calls Windows Forms has in 4.8'; Code = "Add-Type -AssemblyName System.Windows.Forms`n[System.Windows.Forms.Application]::EnableVisualStyles()`n[System.Windows.Forms.Application]::SetCompatibleTextRenderingDefault(`$false)" }
            @{ Case = 'a message box'; Code = "[void][System.Windows.Forms.MessageBox]::Show('a', 'b', [System.Windows.Forms.MessageBoxButtons]::YesNo, [System.Windows.Forms.MessageBoxIcon]::Question)" }
            @{ Case = 'a form built through its variable'; Code = "`$f = New-Object System.Windows.Forms.Form`n`$f.StartPosition = 'CenterScreen'`n`$f.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog`n`$f.Size = New-Object System.Drawing.Size(400, 300)`n`$f.Controls.Add((New-Object System.Windows.Forms.Button))" }
            @{ Case = 'an event handler on its sender and arguments'; Code = "`$b = New-Object System.Windows.Forms.Button`n`$b.Add_Click({ param(`$sender, `$e) `$this.Text = 'x'; [void]`$sender.Focus(); `$e.ToString() })" }
            @{ Case = 'the null check of 4.8'; Code = "if (`$null -eq `$x) { throw (New-Object System.ArgumentNullException 'x') }" }
            @{ Case = 'hexadecimal digits through BitConverter'; Code = "[System.BitConverter]::ToString(`$b).Replace('-', '').ToLowerInvariant()" }
            @{ Case = 'full paths and URIs'; Code = "[System.IO.Path]::GetFullPath(`$a)`n(New-Object System.Uri(`$a)).MakeRelativeUri((New-Object System.Uri(`$b))).ToString()" }
            @{ Case = 'String.Split at one character, with a count and with options'; Code = "'a,b'.Split(',')`n'a,b,c'.Split(',', 2)`n'a b'.Split(' ', [System.StringSplitOptions]::RemoveEmptyEntries)" }
            @{ Case = 'String.IndexOf with a StringComparison'; Code = "'abc'.IndexOf('b', [StringComparison]::Ordinal) -ge 0" }
            @{ Case = 'File.Move with two arguments'; Code = '[System.IO.File]::Move($a, $b)' }
            @{ Case = 'a property chain 4.8 has'; Code = "`$p = New-Object System.Diagnostics.Process`n`$p.StartInfo.Arguments = '-x'`n`$p.StartInfo.WindowStyle = 'Hidden'" }
            @{ Case = 'a typed parameter 4.8 has'; Code = "function Start-It {`n    param([System.Diagnostics.ProcessStartInfo]`$Info)`n    `$Info.UseShellExecute = `$false`n}" }
            @{ Case = 'an enum of 4.8'; Code = "`$o = [System.StringSplitOptions]'RemoveEmptyEntries'" }
            @{ Case = 'accelerators of 5.1'; Code = "`$o = [ordered]@{ a = 1 }`n`$p = [pscustomobject]@{ A = 1 }`n`$n = [NullString]::Value`n`$r = [regex]'x'`n`$x = [xml]'<a/>'" }
            @{ Case = 'attributes of 5.1'; Code = "function F {`n    [CmdletBinding(SupportsShouldProcess = `$true)]`n    param([Parameter(Mandatory = `$true)][ValidateSet('a', 'b')][string]`$Name)`n}" }
            @{ Case = 'Enumerable methods of 4.8'; Code = "[Linq.Enumerable]::ToArray([Linq.Enumerable]::Take([int[]]@(1, 2, 3), 2))" }
            @{ Case = 'a C# class of 4.8 and its use'; Code = "Add-Type -TypeDefinition @'`nusing System.Windows.Forms;`npublic static class NivraWin { public static Form Make() { return new Form(); } }`n'@ -ReferencedAssemblies System.Windows.Forms`n[NivraWin]::Make().Show()" }
        ) {
            Get-ProblemsOf $Code | Should -BeNullOrEmpty
        }
    }

    Context 'what it follows and what it counts' {
        It 'counts and lists a call whose receiver it cannot follow' {
            $report = Get-ReportOf "`$x = Get-Something`n`$x.Frobnicate(1)"
            $report.Problems | Should -BeNullOrEmpty
            $report.Counts.Unfollowed | Should -Be 1
            $report.Unfollowed | Should -Match '^2: receptor de tipo desconocido: \$x\.Frobnicate\(1\)'
        }

        It 'counts a member that a derived type may have as not followed rather than as a finding' {
            # WebRequest.Create hands back an HttpWebRequest, which has UserAgent.
            $report = Get-ReportOf "`$r = [System.Net.WebRequest]::Create(`$u)`n`$r.UserAgent = 'x'"
            $report.Problems | Should -BeNullOrEmpty
            $report.Unfollowed | Should -Match 'derivado de System\.Net\.WebRequest'
        }

        It 'counts the members of a COM object, and of what it hands back, as not followed for that reason' {
            $report = Get-ReportOf "`$shell = New-Object -ComObject WScript.Shell`n`$link = `$shell.CreateShortcut('a.lnk')`n`$link.Save()"
            $report.Problems | Should -BeNullOrEmpty
            @($report.Unfollowed) | Should -Be @("2: objeto COM, sin metadatos de .NET: `$shell.CreateShortcut('a.lnk')", '3: objeto COM, sin metadatos de .NET: $link.Save()')
        }

        It 'does not count against 5.1 an engine member that PowerShellStandard leaves out' {
            $report = Get-ReportOf "`$rs = [runspacefactory]::CreateRunspace()`n`$rs.ApartmentState = 'STA'"
            $report.Problems | Should -BeNullOrEmpty
            $report.Unfollowed | Should -Match '^2: del motor, .*Runspace\.ApartmentState'
        }

        It 'reads hashtable keys, custom object notes and the intrinsic members as PowerShell''s own' {
            $report = Get-ReportOf "`$h = @{ a = 1 }`n`$h.a`n`$o = [pscustomobject]@{ B = 2 }`n`$o.B`n`$x = @(1, 2)`n`$x.Where({ `$_ -gt 1 }).Count"
            $report.Problems | Should -BeNullOrEmpty
            $report.Counts.Unfollowed | Should -Be 0
            $report.Counts.PowerShell | Should -Be 3
        }

        It 'fails a path that does not exist' {
            $report = @(Get-CompatibilityReport -Path (Join-Path $TestDrive 'nada'))
            $report[0].Problems | Should -Be @('no existe')
        }

        It 'checks members of the types it follows against 4.8' {
            $report = Get-ReportOf "`$list = New-Object System.Collections.Generic.List[string]`n`$list.Add('a')`nforeach (`$s in `$list) { `$s.Trim() }`ntry { 1 } catch { `$_.Exception.Message }"
            $report.Problems | Should -BeNullOrEmpty
            $report.Counts.Unfollowed | Should -Be 0
            $report.Counts.Checked | Should -Be 5
        }
    }

    # Each shape once with a member that only .NET 10 has (reported) and once
    # with what 4.8 has in its place (passes, and every member use in it is
    # followed). Parts are scripts of one folder, which share their scope.
    Context 'following values to their Windows Forms type' {
        BeforeAll {
            function Get-PartsReport {
                param([string[]]$Parts)
                $folder = Join-Path $TestDrive ('parts_' + [guid]::NewGuid().ToString('N'))
                $index = 0
                foreach ($part in $Parts) { New-CaseFile $part -Folder $folder -Name ('{0}0-parte.ps1' -f $index++) | Out-Null }
                $units = @(Get-CompatibilityReport -Path $folder)
                return @{
                    Problems = @($units | ForEach-Object { $_.Problems })
                    Unfollowed = @($units | ForEach-Object { $_.Unfollowed })
                }
            }
        }

        It '<Case>' -ForEach @(
            # The parameter's callers all pass a form.
            @{ Case = 'an untyped parameter fed a Form'
                Parts = @("function Set-NIVRACorners {`n    param(`$Target)`n    `$Target.@@ = `$true`n}`n`$f = New-Object System.Windows.Forms.Form`nSet-NIVRACorners `$f")
                Missing = 'FormCornerPreference'; Present = 'TopMost'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            # The field is stored by one part and read by another.
            @{ Case = 'a field of $script:window set from New-Object in another part'
                Parts = @("`$script:window = `$null`nfunction New-NIVRAWin {`n    `$script:window = [pscustomobject]@{ Form = (New-Object System.Windows.Forms.Form); Grid = `$null }`n    `$script:window.Grid = New-Object System.Windows.Forms.DataGridView`n}",
                    "function Set-NIVRAGrid {`n    `$script:window.Grid.@@ = `$null`n}")
                Missing = 'DataContext'; Present = 'DataSource'; Expect = '^2: .*System\.Windows\.Forms\.DataGridView\.DataContext' }
            @{ Case = 'the sender of a handler'
                Parts = @("`$g = New-Object System.Windows.Forms.DataGridView`n`$g.Add_CellPainting({ param(`$sender, `$e) `$sender.@@ = `$null })")
                Missing = 'DataContext'; Present = 'Tag'; Expect = '^2: .*System\.Windows\.Forms\.DataGridView\.DataContext' }
            # One handler, kept in a variable, for the drops on several controls.
            @{ Case = 'a handler kept in a variable and added to several controls'
                Parts = @("`$f = New-Object System.Windows.Forms.Form`n`$g = New-Object System.Windows.Forms.DataGridView`n`$drop = {`n    param(`$sender, `$e)`n    `$e.@@ = `$null`n}`nforeach (`$target in @(`$f, `$g)) { `$target.Add_DragEnter(`$drop) }")
                Missing = 'DropImageType'; Present = 'Effect'; Expect = '^5: .*System\.Windows\.Forms\.DragEventArgs\.DropImageType' }
            # The arguments reach a function that paints with them.
            @{ Case = 'the event arguments of a handler handed to a function'
                Parts = @("function Invoke-NIVRAPaint {`n    param(`$E)`n    `$E.Graphics.@@`n}`n`$g = New-Object System.Windows.Forms.DataGridView`n`$g.Add_CellPainting({ param(`$sender, `$e) Invoke-NIVRAPaint `$e })")
                Missing = 'FillRoundedRectangle($brush, $E.CellBounds, $size)'; Present = 'FillRectangle($brush, $E.CellBounds)'; Expect = '^3: .*System\.Drawing\.Graphics\.FillRoundedRectangle' }
            @{ Case = 'a foreach over Controls'
                Parts = @("`$f = New-Object System.Windows.Forms.Form`nforeach (`$c in `$f.Controls) {`n    `$c.@@ = `$null`n}")
                Missing = 'DataContext'; Present = 'Tag'; Expect = '^3: .*System\.Windows\.Forms\.Control\.DataContext' }
            @{ Case = 'controls of several classes in one array'
                Parts = @("`$f = New-Object System.Windows.Forms.Form`n`$l = New-Object System.Windows.Forms.Label`nforeach (`$c in @(`$f, `$l)) { `$c.@@ = `$null }")
                Missing = 'DataContext'; Present = 'Tag'; Expect = '^3: .*System\.Windows\.Forms\.Control\.DataContext' }
            @{ Case = 'what a method returns'
                Parts = @("`$g = [System.Drawing.Graphics]::FromHwnd(`$h)`n`$g.@@")
                Missing = 'FillRoundedRectangle($brush, $rectangle, $size)'; Present = 'FillEllipse($brush, $rectangle)'; Expect = '^2: .*System\.Drawing\.Graphics\.FillRoundedRectangle' }
            @{ Case = 'what a function of the scripts returns'
                Parts = @("function New-NIVRAWin {`n    `$form = New-Object System.Windows.Forms.Form`n    return `$form`n}", "`$w = New-NIVRAWin`n`$w.@@ = 1")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^2: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'a form kept in a list of objects'
                Parts = @("`$forms = New-Object System.Collections.Generic.List[object]`n`$forms.Add((New-Object System.Windows.Forms.Form))`nforeach (`$f in `$forms) { `$f.@@ = 1 }")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'a form in a copy of a list'
                Parts = @("`$forms = New-Object System.Collections.ArrayList`n[void]`$forms.Add((New-Object System.Windows.Forms.Form))`nforeach (`$f in `$forms.ToArray()) { `$f.@@ = 1 }")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'a form kept in a dictionary under a worked-out key'
                Parts = @("`$byName = New-Object System.Collections.Specialized.OrderedDictionary`nforeach (`$name in `$names) { `$byName[`$name] = New-Object System.Windows.Forms.Form }", "`$byName[`$wanted].@@ = 1")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^1: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'a script block run with & on a form'
                Parts = @("`$f = New-Object System.Windows.Forms.Form`n`$paint = {`n    param(`$Control)`n    `$Control.@@ = 1`n}`n& `$paint `$f")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^4: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            # Controls walked through a queue, buttons picked out by -is.
            @{ Case = 'a control from a queue, tested to be a button'
                Parts = @("`$f = New-Object System.Windows.Forms.Form`n`$pending = New-Object System.Collections.Generic.Queue[object]`nforeach (`$c in `$f.Controls) { `$pending.Enqueue(`$c) }`n`$x = `$pending.Dequeue()`nif (`$x -is [System.Windows.Forms.Button] -and `$x.Visible) { `$x.@@ = `$null }")
                Missing = 'Command'; Present = 'FlatStyle'; Expect = '^5: .*System\.Windows\.Forms\.Button\.Command' }
            # Add-Member in a loop over written-out names, values by Get-Variable.
            @{ Case = 'a control table filled by Add-Member'
                Parts = @("`$grid = New-Object System.Windows.Forms.DataGridView`n`$w = [pscustomobject]@{ Scale = 1.0 }`nforeach (`$name in @('grid')) {`n    `$w | Add-Member -NotePropertyName (`$name.Substring(0, 1).ToUpperInvariant() + `$name.Substring(1)) -NotePropertyValue (Get-Variable -Name `$name -ValueOnly)`n}`n`$w.Grid.@@ = `$null")
                Missing = 'DataContext'; Present = 'DataSource'; Expect = '^6: .*System\.Windows\.Forms\.DataGridView\.DataContext' }
            # [psobject] says nothing of what the object is: the callers do.
            @{ Case = 'a [psobject] parameter fed a Form'
                Parts = @("function Set-NIVRACorners {`n    param([psobject]`$Target)`n    `$Target.@@ = `$true`n}", "Set-NIVRACorners (New-Object System.Windows.Forms.Form)")
                Missing = 'FormCornerPreference'; Present = 'TopMost'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'an array grown with += in a loop'
                Parts = @("`$list = @()`nfor (`$i = 0; `$i -lt 3; `$i++) { `$list += [pscustomobject]@{ Form = (New-Object System.Windows.Forms.Form); Index = `$i } }`nforeach (`$w in `$list) { `$w.Form.@@ = 1 }")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            # Nothing but the call leaves a value: a void method call does not.
            @{ Case = 'what a function hands on from a call of its own in a loop'
                Parts = @("function New-NIVRAWin {`n    return (New-Object System.Windows.Forms.Form)`n}`nfunction Get-NIVRAWins {`n    `$seen = New-Object System.Collections.Generic.List[string]`n    foreach (`$name in @('a', 'b')) {`n        `$seen.Add(`$name)`n        New-NIVRAWin`n    }`n}",
                    "foreach (`$w in @(Get-NIVRAWins)) { `$w.@@ = 1 }")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^1: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'forms picked out by Where-Object, Sort-Object and Select-Object -First'
                Parts = @("`$all = @((New-Object System.Windows.Forms.Form), (New-Object System.Windows.Forms.Form))`n`$shown = @(`$all | Where-Object { `$_.Visible } | Sort-Object Text | Select-Object -First 1)`n`$shown[0].@@ = 1")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'an [object[]] parameter fed the sum of two arrays'
                Parts = @("function Set-NIVRAAll {`n    param([object[]]`$Forms)`n    foreach (`$f in `$Forms) { `$f.@@ = 1 }`n}`n`$a = New-Object System.Windows.Forms.Form`nSet-NIVRAAll (@(`$a) + @(New-Object System.Windows.Forms.Form))")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'the [ref] variable of TryGetValue on a dictionary of objects'
                Parts = @("`$byName = New-Object 'System.Collections.Generic.Dictionary[string,object]'`n`$byName['main'] = New-Object System.Windows.Forms.Form`n`$found = `$null`nif (`$byName.TryGetValue('main', [ref]`$found)) { `$found.@@ = 1 }")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^4: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            # The search's parameter takes what its own results are: a cycle
            # of values, worked out once the rest is known.
            @{ Case = 'a tree of records searched by a function that is fed its own results'
                Parts = @("function Read-NIVRANode {`n    param([int]`$Depth)`n    `$node = [pscustomobject]@{ Button = (New-Object System.Windows.Forms.Button); Members = (New-Object System.Collections.Generic.List[object]) }`n    if (`$Depth -lt 3) { `$node.Members.Add([pscustomobject]@{ Key = 'k'; Node = (Read-NIVRANode (`$Depth + 1)) }) }`n    return `$node`n}`nfunction Find-NIVRAMember {`n    param([psobject]`$Object, [string]`$Key)`n    foreach (`$member in `$Object.Members) { if (`$member.Key -eq `$Key) { `$member } }`n}",
                    "function Get-NIVRAChild {`n    param(`$Root)`n    `$found = @(Find-NIVRAMember `$Root 'k')`n    return `$found[0].Node`n}`n`$child = Get-NIVRAChild (Read-NIVRANode 0)`nforeach (`$m in `$child.Members) { (Find-NIVRAMember `$m.Node 'k').Node.Button.@@ = `$null }")
                Missing = 'DataContext'; Present = 'Tag'; Expect = '^7: .*System\.Windows\.Forms\.Button\.DataContext' }
            @{ Case = 'a record kept in the Tag of a grid row'
                Parts = @("`$g = New-Object System.Windows.Forms.DataGridView`n`$row = `$g.Rows[0]`n`$row.Tag = [pscustomobject]@{ Form = (New-Object System.Windows.Forms.Form) }",
                    "`$g.Rows[1].Tag.Form.@@ = 1")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^1: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'what each pass of a loop leaves in an array'
                Parts = @("`$forms = @(foreach (`$n in @(1, 2)) {`n    `$title = 'n' + `$n`n    if (`$n -gt 0) { New-Object System.Windows.Forms.Form }`n})`n`$forms[0].@@ = 1")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^5: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
            @{ Case = 'the [ref] variable of a method''s out parameter'
                Parts = @("`$address = `$null`nif ([System.Uri]::TryCreate('https://example.org/', [System.UriKind]::Absolute, [ref]`$address)) { `$address.@@ }")
                Missing = 'TryFormat($span, [ref]$written)'; Present = 'Host'; Expect = '^2: .*System\.Uri\.TryFormat' }
            @{ Case = 'the time between two times'
                Parts = @("`$started = [DateTime]::UtcNow`n`$elapsed = [DateTime]::UtcNow - `$started`n`$elapsed.@@")
                Missing = 'TotalMicroseconds'; Present = 'TotalMilliseconds'; Expect = '^3: .*System\.TimeSpan\.TotalMicroseconds' }
            @{ Case = 'the files Get-ChildItem -File gives'
                Parts = @("foreach (`$file in Get-ChildItem -LiteralPath `$PSScriptRoot -File) { `$file.@@ }")
                Missing = 'UnixFileMode'; Present = 'Length'; Expect = '^1: .*System\.IO\.FileInfo\.UnixFileMode' }
            @{ Case = 'the files of Get-ChildItem -File through Where-Object'
                Parts = @("`$files = Get-ChildItem -LiteralPath `$PSScriptRoot -File | Where-Object { `$_.Length -gt 0 }`nforeach (`$file in `$files) { `$file.@@ }")
                Missing = 'UnixFileMode'; Present = 'Length'; Expect = '^2: .*System\.IO\.FileInfo\.UnixFileMode' }
            @{ Case = 'the parameter of a script block made a delegate'
                Parts = @("`$evaluator = [System.Text.RegularExpressions.MatchEvaluator] {`n    param(`$found)`n    `$found.@@`n}")
                Missing = 'ValueSpan'; Present = 'Value'; Expect = '^3: .*System\.Text\.RegularExpressions\.Match\.ValueSpan' }
            @{ Case = 'a fraction worked out by arithmetic'
                Parts = @("function Format-NIVRASize {`n    param([double]`$Bytes)`n    `$mb = `$Bytes / 1048576.0`n    return `$mb.@@`n}")
                Missing = 'TryFormat($span, [ref]$written)'; Present = "ToString('0.0')"; Expect = '^4: .*System\.Double\.TryFormat' }
            @{ Case = 'a form in a note named like a PSObject property, through a [pscustomobject] parameter'
                Parts = @("function Set-NIVRAFirst {`n    param([pscustomobject]`$Node)`n    `$Node.Members.@@ = 1`n}`nSet-NIVRAFirst ([pscustomobject]@{ Members = (New-Object System.Windows.Forms.Form) })")
                Missing = 'FormCornerPreference'; Present = 'Opacity'; Expect = '^3: .*System\.Windows\.Forms\.Form\.FormCornerPreference' }
        ) {
            $missing = Get-PartsReport @($Parts | ForEach-Object { $_.Replace('@@', $Missing) })
            $missing.Problems -join "`n" | Should -Match $Expect
            $present = Get-PartsReport @($Parts | ForEach-Object { $_.Replace('@@', $Present) })
            $present.Problems | Should -BeNullOrEmpty
            $present.Unfollowed | Should -BeNullOrEmpty
        }

        It 'reads a key that shares its name with a .NET member as the key, and the form stored under another key as a form' {
            $report = Get-PartsReport @("`$w = @{ Form = (New-Object System.Windows.Forms.Form); FormCornerPreference = 'Round' }`n`$w.FormCornerPreference`n`$w.Form.FormCornerPreference = 1`n`$o = [pscustomobject]@{ DataContext = 1 }`n`$o.DataContext.ToString()")
            $report.Problems | Should -HaveCount 1
            $report.Problems[0] | Should -Match '^3: .*Form\.FormCornerPreference'
            $report.Unfollowed | Should -BeNullOrEmpty
        }

        It 'reads a property of a custom object as its note, and what .psobject gives as the engine''s object' {
            $report = Get-ReportOf "function Get-It {`n    param([psobject]`$Node)`n    `$Node.Members.DataContext`n    `$Node.psobject.Properties.Frobnicate()`n}"
            $report.Problems | Should -BeNullOrEmpty
            $report.Unfollowed | Should -HaveCount 2
            $report.Unfollowed[0] | Should -Match '^3: receptor de tipo desconocido'
            $report.Unfollowed[1] | Should -Match '^4: .*System\.Management\.Automation\.PSPropertyInfo\.Frobnicate'
        }

        It 'counts what ConvertFrom-Json gives as PowerShell''s own, and checks the methods called on its values' {
            $report = Get-ReportOf "`$m = Get-Content -Raw `$p | ConvertFrom-Json`nforeach (`$mod in @(`$m.mods)) { `$mod.sha1.ToLowerInvariant() }`n`$m.name.Frobnicate()"
            $report.Problems | Should -BeNullOrEmpty
            $report.Counts.PowerShell | Should -Be 3
            $report.Counts.Checked | Should -Be 1
            # No value JSON gives has it: reported as not followed, with why.
            $report.Unfollowed | Should -HaveCount 1
            $report.Unfollowed[0] | Should -Match '^3: valor de ConvertFrom-Json .*Frobnicate con 0 argumentos'
        }

        It 'reads a record that is either read from JSON or made anew in its shape as PowerShell''s own, but not a .NET object kept in it' {
            $report = Get-ReportOf ("function Get-NIVRAJournal {`n    param([string]`$Text)`n    if (`$Text) { return (ConvertFrom-Json `$Text) }`n" +
                "    return [pscustomobject]@{ step = 'prepared'; moves = @([pscustomobject]@{ to = 'a'; sha256 = 'b' }); Form = (New-Object System.Windows.Forms.Form) }`n}`n" +
                "`$journal = Get-NIVRAJournal `$args[0]`n`$journal.step.Trim()`nforeach (`$move in `$journal.moves) { `$move.to.Length }`n`$journal.Form.Opacity")
            $report.Problems | Should -BeNullOrEmpty
            @($report.Unfollowed) | Should -Be @('9: receptor de tipo desconocido: $journal.Form.Opacity')
            $report.Counts.PowerShell | Should -BeGreaterOrEqual 5
        }

        It 'gives a parameter the class its callers'' objects share, and leaves it unknown when they share none' {
            # A form and a label are controls; a member only forms have may be
            # on the object, so it is not followed rather than a finding.
            $report = Get-ReportOf "function Set-It {`n    param(`$Target)`n    `$Target.TopMost = `$true`n    `$Target.DataContext = 1`n}`nSet-It (New-Object System.Windows.Forms.Form)`nSet-It (New-Object System.Windows.Forms.Label)"
            $report.Problems | Should -HaveCount 1
            $report.Problems[0] | Should -Match '^4: .*System\.Windows\.Forms\.Control\.DataContext'
            $report.Unfollowed | Should -Match '^3: el objeto puede ser de un tipo derivado de System\.Windows\.Forms\.Control'
            $report = Get-ReportOf "function Set-It {`n    param(`$Target)`n    `$Target.FormCornerPreference = 1`n}`nSet-It (New-Object System.Windows.Forms.Form)`nSet-It (New-Object System.Text.StringBuilder)"
            $report.Problems | Should -BeNullOrEmpty
            $report.Unfollowed | Should -Match '^3: receptor de tipo desconocido'
        }
    }

    Context 'the command line' {
        It 'checks folders and files given together, leaves out tests folders and fails on a problem' {
            $root = Join-Path $TestDrive 'cli'
            New-CaseFile -Folder $root -Name 'bueno.ps1' '[System.IO.Path]::GetFullPath($a)' | Out-Null
            New-CaseFile -Folder (Join-Path $root 'tests') -Name 'Solo7.Tests.ps1' '[Convert]::ToHexString($b)' | Out-Null
            $bad = New-CaseFile -Folder $TestDrive -Name 'malo.ps1' "`$x = Get-Thing`n[Convert]::ToHexString(`$x.Bytes)"
            $result = Join-Path $TestDrive 'result.txt'
            $run = Invoke-Checker @('-Path', ($root + ',' + $bad), '-ResultFile', $result, '-ListUnfollowed')
            $run.Code | Should -Be 1
            $run.Output | Should -Contain ($bad + ':2: miembro de .NET que .NET Framework 4.8 no tiene: System.Convert::ToHexString: [Convert]::ToHexString($x.Bytes)')
            $run.Output | Should -Contain ($bad + ':2: receptor de tipo desconocido: $x.Bytes')
            $run.Output | Should -Contain '1 scripts de pruebas sin comprobar: solo corren en PowerShell 7'
            $run.Output[-1] | Should -Be 'compatibilidad con Windows PowerShell 5.1: 1 passed, 1 failed'
            Get-Content -LiteralPath $result -Raw | Should -Be '1 1'
        }

        It 'passes the whole payload and says how many member uses it could not follow' {
            $payload = Join-Path (Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))) 'payload'
            $run = Invoke-Checker @('-Path', $payload)
            $run.Output | Where-Object { $_ -match '\.ps1:' } | Should -BeNullOrEmpty
            $run.Code | Should -Be 0
            $summary = @($run.Output | Where-Object { $_ -like 'usos de .NET comprobados*' })
            $summary.Count | Should -Be 1
            $summary[0] -match '^usos de \.NET comprobados contra \.NET Framework 4\.8: \d+ tipos y (\d+) miembros; \d+ miembros propios de PowerShell; \d+ sin seguir \(\d+\.\d % de los usos de miembros\)$' |
                Should -BeTrue
            [int]$Matches[1] | Should -BeGreaterThan 0
            Write-Host $summary[0]
        }
    }
}
