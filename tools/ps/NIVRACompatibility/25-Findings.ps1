# ---------------------------------------------------------------------------
# Findings, and the tally of every member use
# ---------------------------------------------------------------------------

function Get-FirstLine {
    param($Node)
    $text = ($Node.Extent.Text -split "`n")[0].Trim()
    if ($text.Length -gt 100) { $text = $text.Substring(0, 100) + '...' }
    return $text
}

function Add-Problem {
    param($Node, [string]$What, [int]$Line = 0)
    if ($Line -le 0) { $Line = $Node.Extent.StartLineNumber }
    $text = '{0}: {1}: {2}' -f $Line, $What, (Get-FirstLine $Node)
    # A use looked at again once a cycle of values is resolved says it once.
    if (-not $script:Current.Problems.Contains($text)) { $script:Current.Problems.Add($text) }
}

# Every member use lands in exactly one tally: checked against the reference
# assemblies, a PowerShell member (intrinsic, adapted or from 5.1's type
# data), or not followed, with the reason.
# A use looked at again keeps the last verdict: the one reached once the
# values it depends on were known.
function Add-Use {
    param([string]$Kind, $Node, [string]$Reason)
    $script:Current.Uses[$Node] = @{ Kind = $Kind; Reason = $Reason }
}

function Test-UseCounted {
    param($Node)
    return $script:Current.Uses.ContainsKey($Node)
}

# The tallies and the list of what was not followed, in the script's order.
function Complete-UnitUses {
    param($Unit)
    $lines = New-Object System.Collections.Generic.List[object]
    foreach ($entry in $Unit.Uses.GetEnumerator()) {
        $Unit.Counts[$entry.Value.Kind]++
        if ($entry.Value.Kind -eq 'Unfollowed') {
            $node = $entry.Key
            $lines.Add(@{ Offset = $node.Extent.StartOffset; Text = ('{0}: {1}: {2}' -f $node.Extent.StartLineNumber, $entry.Value.Reason, (Get-FirstLine $node)) })
        }
    }
    foreach ($line in @($lines | Sort-Object { $_.Offset })) { $Unit.Unfollowed.Add($line.Text) }
}
