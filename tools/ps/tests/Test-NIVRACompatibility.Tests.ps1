BeforeAll {
    . (Join-Path (Split-Path -Parent $PSScriptRoot) 'Test-NIVRACompatibility.ps1')

    function Get-ProblemsOf {
        param([string]$Code, [switch]$NoBom)
        $file = Join-Path $TestDrive ('case_' + [guid]::NewGuid().ToString('N') + '.ps1')
        $bytes = [System.Text.Encoding]::UTF8.GetBytes($Code)
        if (-not $NoBom) { $bytes = [byte[]](0xEF, 0xBB, 0xBF) + $bytes }
        [System.IO.File]::WriteAllBytes($file, $bytes)
        return @(Get-CompatibilityProblems $file)
    }
}

Describe 'The Windows PowerShell 5.1 compatibility check' {
    It 'flags <Case>' -ForEach @(
        @{ Case = 'the ternary operator'; Code = '$a = $b ? 1 : 2'; Expect = 'ternario' }
        @{ Case = 'null coalescing'; Code = '$a = $b ?? 3'; Expect = '\?\?' }
        @{ Case = 'null coalescing assignment'; Code = '$a ??= 3'; Expect = '\?\?=' }
        @{ Case = 'a pipeline chain'; Code = 'Get-Item a && Get-Item b'; Expect = '&& o \|\|' }
        @{ Case = 'null-conditional member access'; Code = '${a}?.Length'; Expect = '\?\.' }
        @{ Case = 'null-conditional index'; Code = '${a}?[0]'; Expect = '\?\[\]' }
        @{ Case = 'a background pipeline'; Code = 'Get-Item a &'; Expect = 'segundo plano' }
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
        @{ Case = 'a .NET Core only method'; Code = '[System.IO.Path]::GetRelativePath($a, $b)'; Expect = 'GetRelativePath' }
        @{ Case = 'a .NET Core only method through an accelerator'; Code = '[Convert]::ToHexString($b)'; Expect = 'ToHexString' }
        @{ Case = 'the overwrite overload of File.Move'; Code = '[System.IO.File]::Move($a, $b, $true)'; Expect = 'sobrecarga' }
        @{ Case = 'a .NET Core only type'; Code = '[System.Text.Json.JsonDocument]::Parse($t)'; Expect = 'System.Text.Json' }
        @{ Case = '$IsWindows'; Code = 'if ($IsWindows) { 1 }'; Expect = 'IsWindows' }
        @{ Case = 'a `u{} escape'; Code = '$s = "`u{2713}"'; Expect = 'u\{' }
        @{ Case = 'a syntax error'; Code = 'function {'; Expect = 'error de sintaxis' }
        @{ Case = 'C# 6 interpolation in Add-Type'; Code = "Add-Type -TypeDefinition @'`npublic static class N { public static string S(int x) { return `$`"{x}`"; } }`n'@"; Expect = 'C# 5' }
        @{ Case = 'C# 6 expression body through a variable'; Code = "`$src = @'`npublic static class N { public static int S() => 1; }`n'@`nAdd-Type -TypeDefinition `$src"; Expect = 'C# 5' }
    ) {
        $problems = Get-ProblemsOf $Code
        ($problems -join "`n") | Should -Match $Expect
    }

    It 'flags a script without a byte-order mark' {
        (Get-ProblemsOf -NoBom 'Write-Output 1') -join "`n" | Should -Match 'marca de orden de bytes'
    }

    It 'accepts what Windows PowerShell 5.1 runs' {
        $code = @'
$text = [System.IO.File]::ReadAllText($path, (New-Object System.Text.UTF8Encoding $false))
$data = $text | ConvertFrom-Json
$json = ConvertTo-Json -InputObject $data -Depth 5
$path = Join-Path (Join-Path $root 'a') 'b'
$isWin = [System.Environment]::OSVersion.Platform -eq [System.PlatformID]::Win32NT
[System.IO.File]::Move($a, $b)
Get-Content -LiteralPath $path -Encoding UTF8
$ok = if ($a) { 1 } else { 2 }
Get-Variable -Name IsWindows -ErrorAction Ignore
$leaf = Split-Path -Leaf $path
$parent = Split-Path -Parent $path
Add-Type -TypeDefinition @"
using System;
public static class NivraCompatProbe { public static int Twice(int x) { return x * 2; } }
"@
'@
        Get-ProblemsOf $code | Should -BeNullOrEmpty
    }
}
