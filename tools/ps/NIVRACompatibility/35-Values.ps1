# ---------------------------------------------------------------------------
# What is known of a value, and values that depend on each other
# ---------------------------------------------------------------------------

# Values that depend on each other (a parameter passed on by the function's
# own callers, a tree of records) are worked out optimistically: while one
# is being worked out, reading it gives nothing, and what came out unknown
# meanwhile is worked out again when next asked for.
$script:Pending = New-Object object
# What stayed unknown inside a cycle however often it was worked out: it
# reads as the cycle it is part of, so that the values around it are not
# lost with it.
$script:Exhausted = New-Object object
function Test-Pending {
    param($Value)
    if ([object]::ReferenceEquals($Value, $script:Pending) -or [object]::ReferenceEquals($Value, $script:Exhausted)) {
        $script:CheckRun.Cycles++
        return $true
    }
    return $false
}

# Worked out again a few times at most: the last time it is kept whatever it
# is.
$script:Retries = 3
function Test-Tentative {
    param($Value)
    return $Value -is [System.Tuple[string, int]]
}

# What says nothing yet of a value: nothing, an object of no known kind, or
# an array of nothing known, which a cycle of values may still make more of.
function Test-Vague {
    param($Result)
    if ($null -eq $Result) { return $true }
    if ($Result -isnot [hashtable] -or -not $Result.ContainsKey('Type')) { return $false }
    if ($Result.Partial) { return $true }
    if ($Result.Json -or $Result.Com -or $Result.Origins -or $Result.Element -or $Result.Items -or $Result.Empty) { return $false }
    return ($Result.Type -eq $script:Net48.Object -or $Result.Type -eq $script:Net48['PSObject'] -or $Result.Type.FullName -eq 'System.Object[]')
}

function Save-Result {
    param($Cache, $Key, $Result, [int]$Before, [switch]$Unknown, [switch]$Final, [int]$Tries = 1)
    if (($Unknown -or (Test-Vague $Result)) -and $script:CheckRun.Cycles -ne $Before) {
        if ($Final -and ($Unknown -or $null -eq $Result)) { $Cache[$Key] = $script:Exhausted }
        elseif ($Final) { $Cache[$Key] = $Result }
        else { $Cache[$Key] = [System.Tuple[string, int]]::new('tentative', $Tries) }
    }
    else { $Cache[$Key] = $Result }
}

# A value's type as far as the check knows it; Exact when nothing derived
# can stand behind it (a constructor's result, a literal).
# What .psobject and its kin give is the engine's own object, whose
# properties a script does reach.
function Get-IntrinsicKnown {
    param([string]$Name)
    $known = New-Known (Find-TypeByName $script:IntrinsicMembers[$Name])
    if ($known) { $known.Intrinsic = $true }
    return $known
}

function New-Known {
    param($Type, [bool]$Exact = $false)
    if ($null -eq $Type) { return $null }
    if ($Type.IsGenericParameter -or $Type.ContainsGenericParameters) { return $null }
    if ($Type.FullName -eq 'System.Void') { return $null }
    return @{ Type = $Type; Exact = ($Exact -or $Type.IsSealed -or $Type.IsValueType) }
}

# A value made by the scripts as a hashtable or custom object remembers the
# literals it was made from (Origins), so that its fields can be followed to
# what is stored in them. A value read from ConvertFrom-Json is Json: a note,
# a text, a number, a flag or an array of those, never a .NET object of ours.
# Element describes what a collection holds beyond its .NET type.
function New-JsonKnown {
    param($Type = $script:Net48.Object)
    return @{ Type = $Type; Exact = $false; Json = $true }
}

# What two values have in common: the same type, exact only when both are,
# their origins together; objects of two classes, the class both derive from
# (other than Object), not exact; $null when they have nothing in common.
function Join-Known {
    param($First, $Second)
    if ($null -eq $First) { return $Second }
    if ($null -eq $Second) { return $First }
    # An empty array says nothing of what the other holds.
    if ($First.Empty -and (Test-NIVRACollectionType $Second.Type)) { return $Second }
    if ($Second.Empty -and (Test-NIVRACollectionType $First.Type)) { return $First }
    if ($First.Json -or $Second.Json) { return Join-JsonKnown $First $Second }
    if ($First.Type -ne $Second.Type) {
        if ($First.Origins -or $Second.Origins -or $First.Type.IsValueType -or $Second.Type.IsValueType) { return $null }
        $base = $First.Type
        while ($base -and -not (Test-NIVRAAssignable $base $Second.Type)) { $base = $base.BaseType }
        if (-not $base -or $base -eq $script:Net48.Object -or $base.IsArray) { return $null }
        return New-Known $base
    }
    $joined = @{ Type = $First.Type; Exact = ($First.Exact -and $Second.Exact) }
    if ($First.Origins -and $Second.Origins) {
        $origins = New-Object System.Collections.Generic.List[object]
        foreach ($origin in @($First.Origins) + @($Second.Origins)) { if (-not $origins.Contains($origin)) { $origins.Add($origin) } }
        $joined.Origins = $origins.ToArray()
    }
    if ($First.Element -and $Second.Element) { $joined.Element = Join-Known $First.Element $Second.Element }
    if ($First.Items -and $Second.Items -and @($First.Items).Count -eq @($Second.Items).Count) {
        $items = @(for ($i = 0; $i -lt @($First.Items).Count; $i++) { , (Join-Known $First.Items[$i] $Second.Items[$i]) })
        if (@($items | Where-Object { $null -eq $_ }).Count -eq 0) { $joined.Items = $items }
    }
    return $joined
}

# A value read from JSON or one the scripts made in its shape (a record read
# back from its file, or the one about to be written): a JSON value still,
# which may also be one of the records (Origins), so that a field of theirs
# is followed to what they store; arrays keep what their elements are.
function Join-JsonKnown {
    param($First, $Second)
    $first = ConvertTo-JsonKnown $First
    $second = ConvertTo-JsonKnown $Second
    if (-not $first -or -not $second) { return $null }
    $joined = New-JsonKnown
    if ($first.Origins -or $second.Origins) {
        $origins = New-Object System.Collections.Generic.List[object]
        foreach ($origin in @($first.Origins) + @($second.Origins)) { if ($origin -and -not $origins.Contains($origin)) { $origins.Add($origin) } }
        $joined.Origins = $origins.ToArray()
    }
    if ($first.Element -or $second.Element) {
        $element = $first.Element
        if (-not $element) { $element = New-JsonKnown }
        $other = $second.Element
        if (-not $other) { $other = New-JsonKnown }
        $joined.Element = Join-JsonKnown $element $other
        if (-not $joined.Element) { return $null }
    }
    return $joined
}

# What JSON could have given: a text, a number, a flag, an empty array, an
# array of such values or a custom object the scripts made; $null for any
# other .NET object.
function ConvertTo-JsonKnown {
    param($Known)
    if ($null -eq $Known) { return $null }
    if ($Known.Json) { return $Known }
    if ($Known.Empty) { return New-JsonKnown }
    $type = $Known.Type
    if ($type -ne $script:Net48.Object -and $type -ne $script:CheckRun.CustomObject -and -not $type.IsArray -and $script:CheckRun.JsonTypes -contains $type) { return New-JsonKnown }
    if ($type -eq $script:CheckRun.CustomObject -and $Known.Origins) {
        $converted = New-JsonKnown
        $converted.Origins = $Known.Origins
        return $converted
    }
    if ($type.IsArray -and $Known.Element) {
        $element = ConvertTo-JsonKnown $Known.Element
        if (-not $element) { return $null }
        $converted = New-JsonKnown
        if ($element.Origins -or $element.Element) { $converted.Element = $element }
        return $converted
    }
    return $null
}

# What foreach, the pipeline and member access on a collection reach in a
# value, with its origins.
function Get-ElementKnown {
    param($Known)
    if ($null -eq $Known) { return $null }
    if ($Known.Element) { return $Known.Element }
    if ($Known.Json) {
        if ($Known.Origins) { return $Known }
        return New-JsonKnown
    }
    $element = Get-NIVRAElementType $Known.Type
    if ($Known.Origins -and (-not $element -or $element -eq $script:Net48.Object)) {
        $field = Get-FieldType $Known.Origins $script:ElementField
        if ($field.Known) { return $field.Known }
    }
    if ($element -eq $Known.Type) { return $Known }
    return New-Known $element
}
