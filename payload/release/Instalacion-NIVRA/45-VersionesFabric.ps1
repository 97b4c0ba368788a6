# ---- Versiones y rangos como los entiende Fabric Loader

# A personal mod is judged as the loader that will run it judges it: the
# same version syntax, the same ordering, the same range forms, and the same
# refusals. What the loader's own parser refuses is the only "unknown".

$script:NIVRAFabricWildcard = [int]::MinValue
$script:NIVRAFabricIdentifiers = '^(?:[-0-9A-Za-z]+(?:\.[-0-9A-Za-z]+)*)?\z'

# A version as the loader reads it: semantic (numbers, an optional
# pre-release after the first "-", an optional build after the first "+"),
# or, when that reading fails, a plain text compared only for equality.
# Wildcards (x, X, *) are allowed only in ranges, and only as trailing
# numbers. Nothing for an empty text, which the loader refuses outright.
function ConvertTo-NIVRAFabricVersion {
    param([string]$Text, [bool]$Wildcards = $false)
    if ([string]::IsNullOrEmpty($Text)) { return $null }
    $plain = [pscustomobject]@{ Semantic = $false; Parts = $null; Pre = $null; Build = $null; Friendly = $Text; Wildcard = $false }
    $core = $Text
    $build = $null
    $pre = $null
    $at = $core.IndexOf('+')
    if ($at -ge 0) { $build = $core.Substring($at + 1); $core = $core.Substring(0, $at) }
    $at = $core.IndexOf('-')
    if ($at -ge 0) { $pre = $core.Substring($at + 1); $core = $core.Substring(0, $at) }
    if ($null -ne $pre -and $pre -cnotmatch $script:NIVRAFabricIdentifiers) { return $plain }
    if ($core.StartsWith('.') -or $core.EndsWith('.')) { return $plain }
    $pieces = $core.Split('.')
    $parts = New-Object System.Collections.Generic.List[int]
    $firstWildcard = -1
    for ($i = 0; $i -lt $pieces.Count; $i++) {
        $piece = $pieces[$i]
        if ($Wildcards) {
            if ($piece -ceq 'x' -or $piece -ceq 'X' -or $piece -ceq '*') {
                if ($null -ne $pre) { return $plain }
                $parts.Add($script:NIVRAFabricWildcard)
                if ($firstWildcard -lt 0) { $firstWildcard = $i }
                continue
            }
            if ($i -gt 0 -and $parts[$i - 1] -eq $script:NIVRAFabricWildcard) { return $plain }
        }
        $number = 0
        if ($piece -cnotmatch '^[0-9]+\z' -or -not [int]::TryParse($piece, [System.Globalization.NumberStyles]::None,
                [System.Globalization.CultureInfo]::InvariantCulture, [ref]$number)) { return $plain }
        $parts.Add($number)
    }
    if ($parts.Count -eq 1 -and $parts[0] -eq $script:NIVRAFabricWildcard) { return $plain }
    # 1.x.x reads as 1.x.
    if ($firstWildcard -gt 0 -and $parts.Count -gt $firstWildcard + 1) { $parts.RemoveRange($firstWildcard + 1, $parts.Count - $firstWildcard - 1) }
    return (New-NIVRAFabricSemanticVersion $parts.ToArray() $pre $build)
}

function New-NIVRAFabricSemanticVersion {
    param([int[]]$Parts, $Pre, $Build)
    $names = foreach ($part in $Parts) { if ($part -eq $script:NIVRAFabricWildcard) { 'x' } else { [string]$part } }
    $friendly = ($names -join '.')
    if ($null -ne $Pre) { $friendly += '-' + $Pre }
    if ($null -ne $Build) { $friendly += '+' + $Build }
    return [pscustomobject]@{ Semantic = $true; Parts = $Parts; Pre = $Pre; Build = $Build; Friendly = $friendly
        Wildcard = ($Parts -contains $script:NIVRAFabricWildcard) }
}

# Past its last number a version repeats 0, or x after a wildcard: 26.3 and
# 26.3.0 are one version.
function Get-NIVRAFabricVersionPart {
    param($Version, [int]$Index)
    if ($Index -lt $Version.Parts.Count) { return $Version.Parts[$Index] }
    if ($Version.Parts[$Version.Parts.Count - 1] -eq $script:NIVRAFabricWildcard) { return $script:NIVRAFabricWildcard }
    return 0
}

# The loader's order: numbers first, a wildcard matching any number; then a
# version without pre-release above one with it (an empty pre-release, as in
# "1.0-", below every other); pre-release identifiers compared one by one,
# numbers by their length then their digits, numbers below words. Plain
# texts sort by their characters.
function Compare-NIVRAFabricVersion {
    param($Left, $Right)
    if (-not $Left.Semantic -or -not $Right.Semantic) { return [Math]::Sign([string]::CompareOrdinal($Left.Friendly, $Right.Friendly)) }
    $count = [Math]::Max($Left.Parts.Count, $Right.Parts.Count)
    for ($i = 0; $i -lt $count; $i++) {
        $a = Get-NIVRAFabricVersionPart $Left $i
        $b = Get-NIVRAFabricVersionPart $Right $i
        if ($a -eq $script:NIVRAFabricWildcard -or $b -eq $script:NIVRAFabricWildcard) { continue }
        if ($a -ne $b) { return $a.CompareTo($b) }
    }
    if ($null -eq $Left.Pre -and $null -eq $Right.Pre) { return 0 }
    if ($null -eq $Right.Pre) { if ($Right.Wildcard) { return 0 } else { return -1 } }
    if ($null -eq $Left.Pre) { if ($Left.Wildcard) { return 0 } else { return 1 } }
    $options = [System.StringSplitOptions]::RemoveEmptyEntries
    $first = $Left.Pre.Split([char[]]@('.'), $options)
    $second = $Right.Pre.Split([char[]]@('.'), $options)
    for ($i = 0; $i -lt $first.Count; $i++) {
        if ($i -ge $second.Count) { return 1 }
        $a = $first[$i]
        $b = $second[$i]
        $aNumber = $a -cmatch '^(?:0|[1-9][0-9]*)\z'
        $bNumber = $b -cmatch '^(?:0|[1-9][0-9]*)\z'
        if ($aNumber -and -not $bNumber) { return -1 }
        if ($bNumber -and -not $aNumber) { return 1 }
        if ($aNumber -and $a.Length -ne $b.Length) { return $a.Length.CompareTo($b.Length) }
        $order = [Math]::Sign([string]::CompareOrdinal($a, $b))
        if ($order -ne 0) { return $order }
    }
    if ($second.Count -gt $first.Count) { return -1 }
    return 0
}

# Whether Actual satisfies one term (operator and reference). A plain text
# on either side can only be equal, and only under an operator that
# includes its bound.
function Test-NIVRAFabricTerm {
    param($Actual, [string]$Operator, $Reference)
    if (-not $Actual.Semantic -or -not $Reference.Semantic) {
        if ($Operator -eq '>' -or $Operator -eq '<') { return $false }
        return ($Actual.Friendly -ceq $Reference.Friendly)
    }
    $order = Compare-NIVRAFabricVersion $Actual $Reference
    switch ($Operator) {
        '>=' { return ($order -ge 0) }
        '<=' { return ($order -le 0) }
        '>' { return ($order -gt 0) }
        '<' { return ($order -lt 0) }
        '=' { return ($order -eq 0) }
        '~' { return ($order -ge 0 -and (Get-NIVRAFabricVersionPart $Actual 0) -eq (Get-NIVRAFabricVersionPart $Reference 0) -and
                (Get-NIVRAFabricVersionPart $Actual 1) -eq (Get-NIVRAFabricVersionPart $Reference 1)) }
        '^' { return ($order -ge 0 -and (Get-NIVRAFabricVersionPart $Actual 0) -eq (Get-NIVRAFabricVersionPart $Reference 0)) }
    }
    return $false
}

# One range text as the loader reads it: terms separated by blanks, all of
# which must hold; "*" and empty terms mean any version. Nothing when the
# loader's parser would refuse it (an operator without a version, a
# wildcard after an operator, an excluding operator before a plain text).
function ConvertFrom-NIVRAFabricRange {
    param([string]$Text)
    $terms = New-Object System.Collections.Generic.List[object]
    $blanks = [char[]](0..32)
    foreach ($piece in $Text.Split(' ')) {
        $piece = $piece.Trim($blanks)
        if ($piece -eq '' -or $piece -eq '*') { continue }
        $operator = '='
        foreach ($candidate in @('>=', '<=', '>', '<', '=', '~', '^')) {
            if ($piece.StartsWith($candidate, [System.StringComparison]::Ordinal)) {
                $operator = $candidate
                $piece = $piece.Substring($candidate.Length)
                break
            }
        }
        $version = ConvertTo-NIVRAFabricVersion $piece $true
        if ($null -eq $version) { return $null }
        if ($version.Semantic) {
            if ($version.Wildcard) {
                # 1.21.x is ~1.21- and 1.x is ^1-: the same numbers, from
                # their earliest pre-release on.
                if ($operator -ne '=') { return $null }
                if ($version.Parts.Count -eq 2) { $operator = '^' } else { $operator = '~' }
                $kept = [int[]]@($version.Parts[0..($version.Parts.Count - 2)])
                $version = New-NIVRAFabricSemanticVersion $kept '' $version.Build
            }
        }
        elseif ($operator -eq '>' -or $operator -eq '<') { return $null }
        else { $operator = '=' }
        $terms.Add([pscustomobject]@{ Operator = $operator; Version = $version })
    }
    return , $terms.ToArray()
}

# Verdict of a dependency's requirement (a text or a list of texts, any of
# which may hold) for the version Actual: "yes", "no", or "unknown" when
# the loader would refuse the requirement, and with it the whole mod.
function Get-NIVRAVersionPredicate {
    param($Predicate, [string]$Actual)
    if ($null -eq $Predicate) { return 'unknown' }
    $list = @($Predicate)
    if ($Predicate -is [string]) { $list = @(, $Predicate) }
    $ranges = New-Object System.Collections.Generic.List[object]
    foreach ($item in $list) {
        if ($item -isnot [string]) { return 'unknown' }
        $range = ConvertFrom-NIVRAFabricRange $item
        if ($null -eq $range) { return 'unknown' }
        $ranges.Add($range)
    }
    $version = ConvertTo-NIVRAFabricVersion $Actual
    if ($null -eq $version) { return 'unknown' }
    foreach ($range in $ranges) {
        $holds = $true
        foreach ($term in @($range)) {
            if (-not (Test-NIVRAFabricTerm $version $term.Operator $term.Version)) { $holds = $false; break }
        }
        if ($holds) { return 'yes' }
    }
    # An empty list is a requirement nothing meets.
    return 'no'
}

# Whether the loader reads a requirement at all; a JAR with one it cannot
# read is refused whole.
function Test-NIVRAFabricRequirement {
    param($Predicate)
    return ((Get-NIVRAVersionPredicate $Predicate '0') -ne 'unknown')
}
