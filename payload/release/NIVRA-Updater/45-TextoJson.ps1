# ---------------------------------------------------------------------------
# JSON edited as text
# ---------------------------------------------------------------------------

# The official launcher's files belong to the player. A parse and a fresh
# serialisation would rewrite numbers, escapes, dates and key order in the
# writer's own way (and differently on each PowerShell), so these files are
# changed as text: the scanner below finds where each value lies, an edit
# touches only those characters, and the caller compares the parsed result
# with the parsed original to prove that nothing else moved.

$script:NIVRAJsonMaxDepth = 80
$script:NIVRAJsonStringPattern = New-Object System.Text.RegularExpressions.Regex ('\G"(?:[^"\\\x00-\x1F]|\\["\\/bfnrt]|\\u[0-9A-Fa-f]{4})*"')
$script:NIVRAJsonNumberPattern = New-Object System.Text.RegularExpressions.Regex ('\G-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?')
$script:NIVRAJsonSpacePattern = New-Object System.Text.RegularExpressions.Regex ('\G[ \t\r\n]*')
$script:NIVRAJsonWordPattern = New-Object System.Text.RegularExpressions.Regex ('\G(?:true|false|null)')

function New-NIVRAJsonParseError {
    param([int]$Position)
    return ('JSON no valido cerca del caracter ' + ($Position + 1) + '.')
}

function Skip-NIVRAJsonSpace {
    param($State)
    $State.Pos += $script:NIVRAJsonSpacePattern.Match($State.Text, $State.Pos).Length
}

function ConvertFrom-NIVRAJsonStringLiteral {
    param([string]$Literal)
    $inner = $Literal.Substring(1, $Literal.Length - 2)
    if ($inner.IndexOf([char]'\') -lt 0) { return $inner }
    $evaluator = [System.Text.RegularExpressions.MatchEvaluator] {
        param($found)
        $code = $found.Groups[1].Value
        switch -CaseSensitive ($code) {
            'b' { return [string][char]8 }
            'f' { return [string][char]12 }
            'n' { return "`n" }
            'r' { return "`r" }
            't' { return "`t" }
        }
        if ($code.Length -eq 5) { return [string][char][System.Convert]::ToInt32($code.Substring(1), 16) }
        return $code
    }
    return [System.Text.RegularExpressions.Regex]::Replace($inner, '\\(u[0-9A-Fa-f]{4}|.)', $evaluator)
}

# One value at the state's position. A node: Kind (object, array, string,
# number, true, false, null), Start and End (End just past the value), Raw
# (the value's own text, scalars only), Value (the decoded text of a string),
# Members (objects: Key, KeyStart, KeyEnd, Node, in document order) and Items
# (arrays).
function Read-NIVRAJsonValue {
    param($State, [int]$Depth)
    if ($Depth -gt $script:NIVRAJsonMaxDepth) { throw ('JSON con demasiados niveles (mas de ' + $script:NIVRAJsonMaxDepth + ').') }
    $text = $State.Text
    $start = $State.Pos
    if ($start -ge $text.Length) { throw (New-NIVRAJsonParseError $start) }
    $first = $text[$start]
    if ($first -eq [char]'{' -or $first -eq [char]'[') {
        $isObject = $first -eq [char]'{'
        $closing = ']'
        if ($isObject) { $closing = '}' }
        $node = [pscustomobject]@{ Kind = 'array'; Start = $start; End = 0; Raw = $null; Value = $null
            Members = (New-Object System.Collections.Generic.List[object]); Items = (New-Object System.Collections.Generic.List[object]) }
        if ($isObject) { $node.Kind = 'object' }
        $State.Pos++
        Skip-NIVRAJsonSpace $State
        if ($State.Pos -lt $text.Length -and [string]$text[$State.Pos] -eq $closing) {
            $State.Pos++
            $node.End = $State.Pos
            return $node
        }
        while ($true) {
            if ($isObject) {
                $keyMatch = $script:NIVRAJsonStringPattern.Match($text, $State.Pos)
                if (-not $keyMatch.Success) { throw (New-NIVRAJsonParseError $State.Pos) }
                $keyStart = $State.Pos
                $State.Pos += $keyMatch.Length
                $keyEnd = $State.Pos
                Skip-NIVRAJsonSpace $State
                if ($State.Pos -ge $text.Length -or $text[$State.Pos] -ne [char]':') { throw (New-NIVRAJsonParseError $State.Pos) }
                $State.Pos++
                Skip-NIVRAJsonSpace $State
                $child = Read-NIVRAJsonValue $State ($Depth + 1)
                $node.Members.Add([pscustomobject]@{ Key = (ConvertFrom-NIVRAJsonStringLiteral $keyMatch.Value); KeyStart = $keyStart; KeyEnd = $keyEnd; Node = $child })
            }
            else {
                $node.Items.Add((Read-NIVRAJsonValue $State ($Depth + 1)))
            }
            Skip-NIVRAJsonSpace $State
            if ($State.Pos -ge $text.Length) { throw (New-NIVRAJsonParseError $State.Pos) }
            $next = [string]$text[$State.Pos]
            $State.Pos++
            if ($next -eq $closing) { break }
            if ($next -ne ',') { throw (New-NIVRAJsonParseError ($State.Pos - 1)) }
            Skip-NIVRAJsonSpace $State
        }
        $node.End = $State.Pos
        return $node
    }
    $kind = 'number'
    $found = $null
    if ($first -eq [char]'"') {
        $kind = 'string'
        $found = $script:NIVRAJsonStringPattern.Match($text, $start)
    }
    elseif ($first -eq [char]'-' -or ($first -ge [char]'0' -and $first -le [char]'9')) {
        $found = $script:NIVRAJsonNumberPattern.Match($text, $start)
    }
    else {
        $found = $script:NIVRAJsonWordPattern.Match($text, $start)
        if ($found.Success) { $kind = $found.Value }
    }
    if (-not $found.Success) { throw (New-NIVRAJsonParseError $start) }
    $State.Pos += $found.Length
    $node = [pscustomobject]@{ Kind = $kind; Start = $start; End = $State.Pos; Raw = $found.Value; Value = $null; Members = $null; Items = $null }
    if ($kind -eq 'string') { $node.Value = ConvertFrom-NIVRAJsonStringLiteral $found.Value }
    return $node
}

# The whole text as one JSON document (no byte-order mark inside the text):
# its root node, or an error naming where the text stops being JSON.
function ConvertFrom-NIVRAJsonText {
    param([string]$Text)
    $state = @{ Text = $Text; Pos = 0 }
    Skip-NIVRAJsonSpace $state
    $root = Read-NIVRAJsonValue $state 1
    Skip-NIVRAJsonSpace $state
    if ($state.Pos -ne $Text.Length) { throw (New-NIVRAJsonParseError $state.Pos) }
    return $root
}

# A JSON file as its exact bytes allow: Path, Bytes, Bom (it began with a
# UTF-8 byte-order mark), Text (without it) and Root. Bytes that are no
# UTF-8 are refused: their text could not be written back unchanged.
function Read-NIVRAJsonDocument {
    param([string]$Path)
    $bytes = [System.IO.File]::ReadAllBytes($Path)
    $bom = $bytes.Length -ge 3 -and $bytes[0] -eq 0xEF -and $bytes[1] -eq 0xBB -and $bytes[2] -eq 0xBF
    $offset = 0
    if ($bom) { $offset = 3 }
    $strict = New-Object System.Text.UTF8Encoding($false, $true)
    try {
        $text = $strict.GetString($bytes, $offset, $bytes.Length - $offset)
    }
    catch {
        throw ('El archivo no esta en UTF-8: ' + $Path)
    }
    return [pscustomobject]@{ Path = $Path; Bytes = $bytes; Bom = $bom; Text = $text; Root = (ConvertFrom-NIVRAJsonText $text) }
}

# The bytes of an edited text, with the byte-order mark when the file had one.
function ConvertTo-NIVRAJsonDocumentBytes {
    param([string]$Text, [bool]$Bom)
    $body = (New-Object System.Text.UTF8Encoding $false).GetBytes($Text)
    if (-not $Bom) { return , $body }
    $all = New-Object byte[] ($body.Length + 3)
    $all[0] = 0xEF; $all[1] = 0xBB; $all[2] = 0xBF
    [System.Array]::Copy($body, 0, $all, 3, $body.Length)
    return , $all
}

# The members of an object node with that key: the first one, or all with
# -All. Keys compare ordinally, or ignoring case with -IgnoreCase.
function Find-NIVRAJsonMember {
    param([psobject]$Object, [string]$Key, [switch]$IgnoreCase, [switch]$All)
    if ($null -eq $Object -or $Object.Kind -ne 'object') { return }
    $comparison = [System.StringComparison]::Ordinal
    if ($IgnoreCase) { $comparison = [System.StringComparison]::OrdinalIgnoreCase }
    foreach ($member in $Object.Members) {
        if ([string]::Equals($member.Key, $Key, $comparison)) {
            $member
            if (-not $All) { return }
        }
    }
}

# A text as a JSON string literal. Non-ASCII letters stay as they are (the
# files are UTF-8); only what JSON requires is escaped.
function ConvertTo-NIVRAJsonStringLiteral {
    param([string]$Value)
    $builder = New-Object System.Text.StringBuilder
    [void]$builder.Append('"')
    foreach ($character in $Value.ToCharArray()) {
        $code = [int]$character
        if ($character -eq [char]'"') { [void]$builder.Append('\"') }
        elseif ($character -eq [char]'\') { [void]$builder.Append('\\') }
        elseif ($code -eq 10) { [void]$builder.Append('\n') }
        elseif ($code -eq 13) { [void]$builder.Append('\r') }
        elseif ($code -eq 9) { [void]$builder.Append('\t') }
        elseif ($code -lt 32) { [void]$builder.Append('\u' + $code.ToString('x4')) }
        else { [void]$builder.Append($character) }
    }
    [void]$builder.Append('"')
    return $builder.ToString()
}

# The leading blanks of the line a position lies on.
function Get-NIVRAJsonLineIndent {
    param([string]$Text, [int]$Position)
    $lineStart = $Text.LastIndexOf([char]"`n", [System.Math]::Max(0, $Position - 1)) + 1
    if ($Position -eq 0) { $lineStart = 0 }
    $length = 0
    while ($lineStart + $length -lt $Position -and ($Text[$lineStart + $length] -eq [char]' ' -or $Text[$lineStart + $length] -eq [char]"`t")) { $length++ }
    return $Text.Substring($lineStart, $length)
}

# How a document is written, so that what we add looks like the rest:
# NewLine (CRLF when the file has any, else LF), Colon (what stands between
# a key and its value), Comma (what follows a comma on one line), Unit (one
# level of indentation) and Multiline (the objects open onto new lines).
function Get-NIVRAJsonStyle {
    param([string]$Text, [psobject]$Root)
    $style = [pscustomobject]@{ NewLine = "`n"; Colon = ': '; Comma = ' '; Unit = '  '; Multiline = $Text.IndexOf([char]"`n") -ge 0 }
    if ($Text.IndexOf("`r`n") -ge 0) { $style.NewLine = "`r`n" }
    # The first object with a member, outermost first, speaks for the file.
    $queue = New-Object System.Collections.Generic.Queue[object]
    $queue.Enqueue($Root)
    $colonFound = $false
    $unitFound = $false
    while ($queue.Count -gt 0) {
        $node = $queue.Dequeue()
        if ($node.Kind -eq 'object' -and $node.Members.Count -gt 0) {
            $first = $node.Members[0]
            if (-not $colonFound) {
                $style.Colon = $Text.Substring($first.KeyEnd, $first.Node.Start - $first.KeyEnd)
                $colonFound = $true
                if ($node.Members.Count -gt 1) {
                    $between = $Text.Substring($first.Node.End, $node.Members[1].KeyStart - $first.Node.End)
                    $style.Comma = $between.Substring($between.IndexOf([char]',') + 1)
                }
                elseif ($style.Colon.IndexOf([char]' ') -lt 0) { $style.Comma = '' }
            }
            if (-not $unitFound -and $Text.Substring($node.Start, $first.KeyStart - $node.Start).IndexOf([char]"`n") -ge 0) {
                $outer = Get-NIVRAJsonLineIndent $Text $node.Start
                $inner = Get-NIVRAJsonLineIndent $Text $first.KeyStart
                if ($inner.Length -gt $outer.Length -and $inner.StartsWith($outer)) {
                    $style.Unit = $inner.Substring($outer.Length)
                    $unitFound = $true
                }
            }
        }
        if ($node.Kind -eq 'object') { foreach ($member in $node.Members) { $queue.Enqueue($member.Node) } }
        elseif ($node.Kind -eq 'array') { foreach ($item in $node.Items) { $queue.Enqueue($item) } }
        if ($colonFound -and $unitFound) { break }
    }
    if ($style.Comma -match '[\r\n]') { $style.Comma = ' ' }
    return $style
}

# A value of ours as JSON text in the document's style: texts, booleans,
# whole numbers, null, dictionaries (in their key order) and lists. Indent is
# the indentation of the line the value starts on.
function ConvertTo-NIVRAJsonValueText {
    param($Value, [psobject]$Style, [string]$Indent = '')
    if ($null -eq $Value) { return 'null' }
    if ($Value -is [string]) { return (ConvertTo-NIVRAJsonStringLiteral $Value) }
    if ($Value -is [bool]) { if ($Value) { return 'true' } return 'false' }
    if ($Value -is [int] -or $Value -is [long]) { return $Value.ToString([System.Globalization.CultureInfo]::InvariantCulture) }
    $isDictionary = $Value -is [System.Collections.IDictionary]
    if (-not $isDictionary -and -not ($Value -is [System.Collections.IList])) {
        throw ('Valor sin forma JSON: ' + $Value.GetType().FullName)
    }
    $parts = @()
    $inner = $Indent
    if ($Style.Multiline) { $inner = $Indent + $Style.Unit }
    if ($isDictionary) {
        foreach ($key in $Value.Keys) {
            $parts += (ConvertTo-NIVRAJsonStringLiteral ([string]$key)) + $Style.Colon + (ConvertTo-NIVRAJsonValueText $Value[$key] $Style $inner)
        }
        $open = '{'; $close = '}'
    }
    else {
        foreach ($item in $Value) { $parts += (ConvertTo-NIVRAJsonValueText $item $Style $inner) }
        $open = '['; $close = ']'
    }
    if ($parts.Count -eq 0) { return $open + $close }
    if ($Style.Multiline) {
        return $open + $Style.NewLine + $inner + ($parts -join (',' + $Style.NewLine + $inner)) + $Style.NewLine + $Indent + $close
    }
    return $open + ($parts -join (',' + $Style.Comma)) + $close
}

# The text with a member added after the last member of an object node (or
# as its only member): on its own line at the indentation of its siblings,
# or on the same line when the object is written on one line. Nothing else
# of the text changes.
function Add-NIVRAJsonMember {
    param([string]$Text, [psobject]$Root, [psobject]$Object, [string]$Key, $Value)
    if ($null -eq $Object -or $Object.Kind -ne 'object') { throw 'Solo se pueden agregar miembros a un objeto JSON.' }
    $style = Get-NIVRAJsonStyle $Text $Root
    if ($Object.Members.Count -gt 0) {
        $last = $Object.Members[$Object.Members.Count - 1]
        $colon = $Text.Substring($last.KeyEnd, $last.Node.Start - $last.KeyEnd)
        $position = $last.Node.End
        $before = $Text.Substring($Object.Start, $last.KeyStart - $Object.Start)
        if ($before.IndexOf([char]"`n") -ge 0) {
            $indent = Get-NIVRAJsonLineIndent $Text $last.KeyStart
            $style.Multiline = $true
            $member = (ConvertTo-NIVRAJsonStringLiteral $Key) + $colon + (ConvertTo-NIVRAJsonValueText $Value $style $indent)
            $addition = ',' + $style.NewLine + $indent + $member
        }
        else {
            $comma = $style.Comma
            if ($Object.Members.Count -gt 1) {
                $previous = $Object.Members[$Object.Members.Count - 2]
                $between = $Text.Substring($previous.Node.End, $last.KeyStart - $previous.Node.End)
                $comma = $between.Substring($between.IndexOf([char]',') + 1)
            }
            $style.Multiline = $false
            $style.Comma = $comma
            $addition = ',' + $comma + (ConvertTo-NIVRAJsonStringLiteral $Key) + $colon + (ConvertTo-NIVRAJsonValueText $Value $style '')
        }
        return $Text.Substring(0, $position) + $addition + $Text.Substring($position)
    }
    # An empty object: its inside is replaced, the braces stay where they are.
    $inside = $Text.Substring($Object.Start + 1, $Object.End - $Object.Start - 2)
    if ($style.Multiline -or $inside.IndexOf([char]"`n") -ge 0) {
        $style.Multiline = $true
        $outer = Get-NIVRAJsonLineIndent $Text $Object.Start
        $indent = $outer + $style.Unit
        $member = (ConvertTo-NIVRAJsonStringLiteral $Key) + $style.Colon + (ConvertTo-NIVRAJsonValueText $Value $style $indent)
        $body = $style.NewLine + $indent + $member + $style.NewLine + $outer
    }
    else {
        $body = (ConvertTo-NIVRAJsonStringLiteral $Key) + $style.Colon + (ConvertTo-NIVRAJsonValueText $Value $style '')
    }
    return $Text.Substring(0, $Object.Start + 1) + $body + $Text.Substring($Object.End - 1)
}

# The text with one value node replaced by a JSON string.
function Set-NIVRAJsonStringValue {
    param([string]$Text, [psobject]$Node, [string]$Value)
    return $Text.Substring(0, $Node.Start) + (ConvertTo-NIVRAJsonStringLiteral $Value) + $Text.Substring($Node.End)
}

# True when two parsed values are the same document: the same kinds, keys in
# the same order (compared ordinally), strings with the same decoded text,
# numbers written the same way. Members listed in Exclude (the very member
# records of either side) are left out, so that a caller can compare an
# edited document with its original everywhere but where it edited.
function Compare-NIVRAJsonNode {
    param([psobject]$Reference, [psobject]$Difference, [object[]]$Exclude = @())
    if ($Reference.Kind -ne $Difference.Kind) { return $false }
    switch ($Reference.Kind) {
        'string' { return [string]::Equals($Reference.Value, $Difference.Value, [System.StringComparison]::Ordinal) }
        'number' { return [string]::Equals($Reference.Raw, $Difference.Raw, [System.StringComparison]::Ordinal) }
        'array' {
            if ($Reference.Items.Count -ne $Difference.Items.Count) { return $false }
            for ($index = 0; $index -lt $Reference.Items.Count; $index++) {
                if (-not (Compare-NIVRAJsonNode $Reference.Items[$index] $Difference.Items[$index] $Exclude)) { return $false }
            }
            return $true
        }
        'object' {
            $left = @(Select-NIVRAJsonKeptMembers $Reference.Members $Exclude)
            $right = @(Select-NIVRAJsonKeptMembers $Difference.Members $Exclude)
            if ($left.Count -ne $right.Count) { return $false }
            for ($index = 0; $index -lt $left.Count; $index++) {
                if (-not [string]::Equals($left[$index].Key, $right[$index].Key, [System.StringComparison]::Ordinal)) { return $false }
                if (-not (Compare-NIVRAJsonNode $left[$index].Node $right[$index].Node $Exclude)) { return $false }
            }
            return $true
        }
    }
    return $true
}

function Select-NIVRAJsonKeptMembers {
    param($Members, [object[]]$Exclude)
    foreach ($member in $Members) {
        $excluded = $false
        foreach ($other in $Exclude) {
            if ([object]::ReferenceEquals($member, $other)) { $excluded = $true; break }
        }
        if (-not $excluded) { $member }
    }
}
