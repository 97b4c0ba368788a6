# The checker in parts must say exactly what the single script it was split
# from said: that script is taken from the history, never kept as a copy.
BeforeAll {
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    # The last commit with the checker in one file.
    $script:Before = '4e96f33'
    $script:Release = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'gen' 'release')))
    if (-not (Test-Path -LiteralPath (Join-Path $script:Release 'NIVRA-Updater.ps1'))) {
        throw 'Falta build/linux-release/gen/release: ejecuta ./build.sh antes.'
    }

    $old = Join-Path $TestDrive 'before'
    [void][System.IO.Directory]::CreateDirectory($old)
    $tar = Join-Path $TestDrive 'before.tar'
    $said = & git -C $script:RepoRoot archive --format=tar ('--output=' + $tar) $script:Before 'tools/ps/Test-NIVRACompatibility.ps1' 'tools/ps/NIVRANet48.ps1' 2>&1
    if ($LASTEXITCODE -ne 0) {
        throw ('El comprobador de una pieza (commit {0}) no esta en la historia de este clon; un clon superficial no lo tiene: clona con la historia completa o ejecuta git fetch --unshallow. git dijo: {1}' -f
            $script:Before, (@($said) -join ' '))
    }
    & tar -xf $tar -C $old
    if ($LASTEXITCODE -ne 0) { throw 'no se pudo extraer el comprobador de una pieza' }
    $script:OldChecker = Join-Path $old (Join-Path 'tools' (Join-Path 'ps' 'Test-NIVRACompatibility.ps1'))
    $script:NewChecker = Join-Path (Split-Path -Parent $PSScriptRoot) 'Test-NIVRACompatibility.ps1'

    # Beside the product, which passes, scripts with findings of every kind
    # the checker has, so that the findings are compared too.
    $cases = Join-Path $TestDrive 'cases'
    [void][System.IO.Directory]::CreateDirectory($cases)
    $withBom = New-Object System.Text.UTF8Encoding $true
    [System.IO.File]::WriteAllText((Join-Path $cases 'findings.ps1'), (@(
                '$a = $b ? 1 : 2'
                '$c = $d ?? 3'
                'Get-Item a && Get-Item b'
                '$j | ConvertFrom-Json -Dep 5'
                'Set-Content -Path a -Value b -Encoding utf8NoBOM'
                'Join-Path a b c'
                'if ($IsWindows) { Test-Json -Json $t }'
                'Add-Type -AssemblyName System.Windows.Forms'
                '[System.Windows.Forms.Application]::SetHighDpiMode($mode)'
                '$form = New-Object System.Windows.Forms.Form'
                '$form.FormCornerPreference = ''Round'''
                '$form.StartPosition = ''Middle'''
                '$parts = ''a--b''.Split(''--'')'
                '$sha = [System.Security.Cryptography.SHA256]::HashData($bytes)'
                '$unknown.Frobnicate()'
                "Add-Type -TypeDefinition @'"
                'public static class N { public static int S() => 1; }'
                "'@"
            ) -join "`n"), $withBom)
    [System.IO.File]::WriteAllText((Join-Path $cases 'sin-marca.ps1'), 'Write-Output 1', (New-Object System.Text.UTF8Encoding $false))

    # Both checkers at once over the same scripts, each in a PowerShell of
    # its own as test.sh runs it.
    function Invoke-Both {
        param([string[]]$Path)
        $pwsh = Get-ChildItem -LiteralPath $PSHOME -File | Where-Object { $_.Name -eq 'pwsh' -or $_.Name -eq 'pwsh.exe' } | Select-Object -First 1
        $runs = foreach ($checker in @($script:OldChecker, $script:NewChecker)) {
            $result = Join-Path $TestDrive ([guid]::NewGuid().ToString('N') + '.txt')
            $start = New-Object System.Diagnostics.ProcessStartInfo $pwsh.FullName
            foreach ($argument in @('-NoProfile', '-File', $checker, '-Path', ($Path -join ','), '-ResultFile', $result, '-ListUnfollowed')) {
                $start.ArgumentList.Add($argument)
            }
            $start.WorkingDirectory = $script:RepoRoot
            $start.UseShellExecute = $false
            $start.RedirectStandardOutput = $true
            $start.RedirectStandardError = $true
            $process = [System.Diagnostics.Process]::Start($start)
            @{ Process = $process; Output = $process.StandardOutput.ReadToEndAsync(); Errors = $process.StandardError.ReadToEndAsync(); Result = $result }
        }
        foreach ($run in $runs) {
            if (-not $run.Process.WaitForExit(600000)) { $run.Process.Kill(); throw 'el comprobador no termino en 10 minutos' }
            $run.Process.WaitForExit()
            $text = ''
            if (Test-Path -LiteralPath $run.Result) { $text = [System.IO.File]::ReadAllText($run.Result) }
            @{ Lines = @($run.Output.Result -split "`n" | Where-Object { $_ -ne '' }); Errors = $run.Errors.Result; Code = $run.Process.ExitCode; Result = $text }
        }
    }

    $script:Old, $script:New = Invoke-Both @((Join-Path $script:RepoRoot 'payload'), $script:Release, $cases)
}

Describe 'The compatibility check in parts' {
    It 'finds, counts, lists and sums up over the product and the assembled release what the single script did' {
        # Said in full, or the comparison would hold between two failures.
        $script:Old.Errors | Should -BeNullOrEmpty
        $script:Old.Lines[-1] | Should -Match '^compatibilidad con Windows PowerShell 5\.1: \d+ passed, 2 failed$'
        @($script:Old.Lines | Where-Object { $_ -match '[/\\]cases[/\\]findings\.ps1:\d+: ' }).Count | Should -BeGreaterThan 12
        @($script:Old.Lines | Where-Object { $_ -match '[/\\]NIVRA-Updater\.ps1:\d+: receptor de tipo desconocido: ' }).Count | Should -BeGreaterThan 0
        @($script:Old.Lines | Where-Object { $_ -like 'sin seguir, por motivo: *' }).Count | Should -Be 1

        $script:New.Errors | Should -BeNullOrEmpty
        ($script:New.Lines -join "`n") | Should -BeExactly ($script:Old.Lines -join "`n")
        $script:New.Result | Should -BeExactly $script:Old.Result
        $script:New.Code | Should -Be $script:Old.Code
    }
}
