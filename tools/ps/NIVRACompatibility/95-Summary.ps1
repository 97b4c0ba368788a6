# ---------------------------------------------------------------------------
# The summary: each file's findings, the tallies of member uses, why the
# rest is not followed, and the line of passed and failed files
# ---------------------------------------------------------------------------

# Prints what the report found (with -ListUnfollowed, also each use not
# followed), writes "passed failed" to ResultFile when one is given, and
# returns how many files failed.
function Write-CompatibilitySummary {
    param($Units, [string]$ResultFile, [switch]$ListUnfollowed)
    $passed = 0
    $failed = 0
    $totals = @{ Checked = 0; PowerShell = 0; Unfollowed = 0; Types = 0 }
    foreach ($unit in $Units) {
        foreach ($key in @($totals.Keys)) { $totals[$key] += $unit.Counts[$key] }
        if ($ListUnfollowed) {
            foreach ($line in $unit.Unfollowed) { Write-Host ($unit.File + ':' + $line) }
        }
        if ($unit.Problems.Count -eq 0) {
            $passed++
            continue
        }
        $failed++
        foreach ($problem in $unit.Problems) { Write-Host ($unit.File + ':' + $problem) }
    }
    if ($script:CheckRun.SkippedTests -gt 0) {
        Write-Host ('{0} scripts de pruebas sin comprobar: solo corren en PowerShell 7' -f $script:CheckRun.SkippedTests)
    }
    $uses = $totals.Checked + $totals.PowerShell + $totals.Unfollowed
    $share = 0.0
    if ($uses -gt 0) { $share = 100.0 * $totals.Unfollowed / $uses }
    Write-Host ([string]::Format([System.Globalization.CultureInfo]::InvariantCulture,
            'usos de .NET comprobados contra .NET Framework 4.8: {0} tipos y {1} miembros; {2} miembros propios de PowerShell; {3} sin seguir ({4:0.0} % de los usos de miembros)',
            $totals.Types, $totals.Checked, $totals.PowerShell, $totals.Unfollowed, $share))
    # Why the rest is not followed, the largest reasons first.
    $reasons = @($Units | ForEach-Object { $_.Unfollowed } | ForEach-Object { ($_ -replace '^\d+: ', '') -replace ': .*$', '' } |
            Group-Object | Sort-Object Count -Descending | ForEach-Object { '{0} {1}' -f $_.Count, $_.Name })
    if ($reasons.Count -gt 0) { Write-Host ('sin seguir, por motivo: ' + ($reasons -join '; ')) }
    Write-Host ('compatibilidad con Windows PowerShell 5.1: {0} passed, {1} failed' -f $passed, $failed)
    if ($ResultFile) { [System.IO.File]::WriteAllText($ResultFile, ('{0} {1}' -f $passed, $failed)) }
    return $failed
}
