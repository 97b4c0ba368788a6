# ---------------------------------------------------------------------------
# Members of .NET types: properties, methods, overloads, constructors
# and enum values against 4.8
# ---------------------------------------------------------------------------

# A member of a value that ConvertFrom-Json made: a property is a note (or
# what every object has); a method is checked against what 4.8 gives the
# values JSON becomes (a text, a number, a flag, an array, a custom object,
# and the date PowerShell 7 makes of a date-like text).
function Test-JsonMember {
    param($Node, [string]$Name, [int]$Count)
    if ($script:IntrinsicMembers.ContainsKey($Name)) {
        Add-Use 'PowerShell' $Node
        if ($Count -lt 0) { return Get-IntrinsicKnown $Name }
        return New-JsonKnown
    }
    if ($Count -lt 0) {
        Add-Use 'PowerShell' $Node
        return New-JsonKnown
    }
    $entries = New-Object System.Collections.Generic.List[object]
    foreach ($type in $script:CheckRun.JsonTypes) {
        $list = Get-NIVRAMembers $type $Name
        if (-not $list) { continue }
        foreach ($entry in Select-Callable $list $Count) { $entries.Add($entry) }
    }
    # The script may have made sure of a kind the reader gives elsewhere
    # (PowerShell 7 reads a date as a DateTime): not a finding.
    if ($entries.Count -eq 0) {
        Add-Use 'Unfollowed' $Node ('valor de ConvertFrom-Json de un tipo que no se conoce aqui, sin {0} con {1} argumentos en 4.8' -f $Name, $Count)
        return $null
    }
    Add-Use 'Checked' $Node
    return Get-UniqueResult $entries
}

function Get-ArgumentCount {
    param($Node)
    if ($Node -isnot [System.Management.Automation.Language.InvokeMemberExpressionAst]) { return -1 }
    return @($Node.Arguments | Where-Object { $_ }).Count
}

function Format-Ranges {
    param($Entries)
    $texts = @($Entries | ForEach-Object {
            if ($_.Max -eq [int]::MaxValue) { '{0} o mas' -f $_.Min }
            elseif ($_.Min -eq $_.Max) { [string]$_.Min }
            else { '{0} a {1}' -f $_.Min, $_.Max }
        } | Sort-Object -Unique)
    return $texts -join ', '
}

function Select-Callable {
    param($Entries, [int]$Count)
    $selected = New-Object System.Collections.Generic.List[object]
    foreach ($entry in $Entries) {
        if (($entry.Kind -eq 'Method' -or ($entry.Kind -eq 'Property' -and $entry.Max -gt 0)) -and $entry.Min -le $Count -and $entry.Max -ge $Count) {
            $selected.Add($entry)
        }
    }
    return , $selected
}

function Get-TypeDepth {
    param($Type)
    $depth = 0
    while ($Type) { $depth++; $Type = $Type.BaseType }
    return $depth
}

# The result type when every overload that fits agrees; a method that a
# derived class declares again (SHA256.Create over HashAlgorithm.Create) hides
# the base class's.
function Get-UniqueResult {
    param($Entries)
    $first = $null
    $agree = $true
    foreach ($entry in $Entries) {
        if (-not $entry.Type) { continue }
        if (-not $first) { $first = $entry.Type }
        elseif ($first.FullName -ne $entry.Type.FullName) { $agree = $false; break }
    }
    if (-not $first) { return $null }
    if ($agree) { return New-Known $first }
    $best = -1
    $chosen = $null
    $agree = $true
    foreach ($entry in $Entries) {
        if (-not $entry.Type) { continue }
        $depth = Get-TypeDepth $entry.Member.DeclaringType
        if ($depth -gt $best) { $best = $depth; $chosen = $entry.Type; $agree = $true }
        elseif ($depth -eq $best -and $chosen.FullName -ne $entry.Type.FullName) { $agree = $false }
    }
    if ($agree) { return New-Known $chosen }
    return $null
}

function Test-AdaptedType {
    param($Type)
    $adapted = $script:CheckRun.Adapted[$Type]
    if ($null -eq $adapted) {
        $adapted = $false
        foreach ($name in $script:AdaptedTypes) {
            if (Test-NIVRAAssignable (Find-NIVRANet48Type $name) $Type) { $adapted = $true; break }
        }
        $script:CheckRun.Adapted[$Type] = $adapted
    }
    return $adapted
}

function Test-ExtendedMember {
    param($Type, [string]$Name)
    $current = $Type
    while ($current) {
        $members = $null
        if ($current.FullName) { $members = $script:ExtendedMembers[$current.FullName] }
        if ($members -and $members -contains $Name) { return $true }
        try { $current = $current.BaseType } catch { $current = $null }
    }
    return $false
}

# Whether some type of the references that derives from (or implements) this
# one has the member: then the object may well be of that type.
function Test-DerivedMember {
    param($Type, [string]$Name)
    $key = $Type.FullName + '|' + $Name
    if ($script:CheckRun.DerivedCache.ContainsKey($key)) { return $script:CheckRun.DerivedCache[$key] }
    $found = $false
    $flags = [System.Reflection.BindingFlags]'Public, Instance, IgnoreCase'
    foreach ($candidate in $script:Net48.Types.Values) {
        try {
            if ($candidate -ne $Type -and $Type.IsAssignableFrom($candidate) -and $candidate.GetMember($Name, $flags).Count -gt 0) {
                $found = $true
                break
            }
        }
        catch { }
    }
    $script:CheckRun.DerivedCache[$key] = $found
    return $found
}

# PowerShellStandard describes what 5.1 shares with PowerShell 6 and later,
# not the whole of 5.1 (Runspace.ApartmentState is 5.1's and not in it): a
# member of the engine it lacks is not followed rather than a finding. Every
# other missing member is one, counted among those checked.
function Add-MissingMember {
    param($Node, $Type, [string]$What)
    if ($Type.Assembly.GetName().Name -eq 'System.Management.Automation') {
        if (-not (Test-UseCounted $Node)) { $script:Current.Counts.Checked-- }
        Add-Use 'Unfollowed' $Node ('del motor, que PowerShellStandard (lo comun de 5.1 y 7) no describe: ' + ($What -replace '^.*no tiene: ', ''))
        return
    }
    Add-Problem $Node $What
}

function Resolve-MemberUse {
    param($Node)
    $cached = $null
    $final = $false
    $tries = 0
    if ($script:Current.MemberMemo.TryGetValue($Node, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        if (-not (Test-Tentative $cached)) { return $cached }
        $tries = $cached.Item2
        $final = $tries -ge $script:Retries
    }
    $before = $script:CheckRun.Cycles
    $script:Current.MemberMemo[$Node] = $script:Pending
    $result = Resolve-MemberUseUncached $Node
    Save-Result $script:Current.MemberMemo $Node $result $before -Final:$final -Tries ($tries + 1)
    return $result
}

function Resolve-MemberUseUncached {
    param($Node)
    $name = $null
    if ($Node.Member -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $name = $Node.Member.Value }
    $count = Get-ArgumentCount $Node
    if ($Node.Static) {
        if ($Node.Expression -isnot [System.Management.Automation.Language.TypeExpressionAst]) {
            Add-Use 'Unfollowed' $Node 'tipo calculado'
            return $null
        }
        $resolution = Resolve-TypeName $Node.Expression.TypeName
        if ($resolution.Status -eq 'Missing') { return $null }  # the type is the finding
        if (-not $resolution.Type) {
            Add-Use 'Unfollowed' $Node ('tipo sin metadatos aqui: ' + $resolution.Name)
            return $null
        }
        if (-not $name) {
            Add-Use 'Unfollowed' $Node 'nombre de miembro calculado'
            return $null
        }
        return Test-StaticMember $Node $resolution.Type $name $count
    }
    $receiver = Get-ExpressionType $Node.Expression
    if (-not $name) {
        # A worked-out name on a record or a JSON value reads one of its
        # fields.
        if ($receiver -and $Node -isnot [System.Management.Automation.Language.InvokeMemberExpressionAst] -and
            ($receiver.Json -or ($receiver.Origins -and -not (Test-NIVRACollectionType $receiver.Type)))) {
            Add-Use 'PowerShell' $Node
            if ($receiver.Json) { return New-JsonKnown }
            return Get-AllFieldsType $receiver.Origins
        }
        Add-Use 'Unfollowed' $Node 'nombre de miembro calculado'
        return $null
    }
    if ($receiver -and $receiver.Com) {
        # What it gives is COM's too: another object, or a value COM made.
        Add-Use 'Unfollowed' $Node 'objeto COM, sin metadatos de .NET'
        return $receiver
    }
    if ($receiver -and $receiver.Type -eq $script:Net48.Object -and -not $receiver.Json) { $receiver = $null }
    if (-not $receiver) {
        if ($script:IntrinsicMembers.ContainsKey($name)) {
            Add-Use 'PowerShell' $Node
            return Get-IntrinsicKnown $name
        }
        $objectMembers = Get-NIVRAMembers $script:Net48.Object $name
        if ($objectMembers) {
            Add-Use 'Checked' $Node
            return Get-UniqueResult (Select-Callable $objectMembers ([math]::Max($count, 0)))
        }
        Add-Use 'Unfollowed' $Node 'receptor de tipo desconocido'
        return $null
    }
    return Test-InstanceMember $Node $receiver $name $count
}

function Test-StaticMember {
    param($Node, $Type, [string]$Name, [int]$Count)
    Add-Use 'Checked' $Node
    if ($Name -eq 'new' -and $Count -ge 0) {
        Test-Constructor $Node $Type $Count
        return New-Known $Type $true
    }
    $list = Get-NIVRAMembers $Type $Name -Static
    if (-not $list) {
        if ($Type.IsEnum) { Add-MissingMember $Node $Type ('valor de enumeracion que .NET Framework 4.8 no tiene: {0}::{1}' -f $Type.FullName, $Name) }
        else { Add-MissingMember $Node $Type ('miembro de .NET que .NET Framework 4.8 no tiene: {0}::{1}' -f $Type.FullName, $Name) }
        return $null
    }
    if ($Count -lt 0) {
        $value = $list | Where-Object { $_.Kind -ne 'Method' } | Select-Object -First 1
        if ($value) { return New-Known $value.Type ($Type.IsEnum) }
        return $null
    }
    return Test-Call $Node $Type ('{0}::{1}' -f $Type.FullName, $Name) $list $Count
}

function Test-Call {
    param($Node, $Type, [string]$Display, $Entries, [int]$Count)
    $matching = Select-Callable $Entries $Count
    if ($matching.Count -eq 0) {
        $callable = @($Entries | Where-Object { $_.Kind -eq 'Method' -or ($_.Kind -eq 'Property' -and $_.Max -gt 0) })
        Add-MissingMember $Node $Type ('sobrecarga que .NET Framework 4.8 no tiene: {0} con {1} argumentos (4.8 acepta {2})' -f
            $Display, $Count, (Format-Ranges $callable))
        return $null
    }
    Test-SplitArgument $Node $Type $Display
    return Get-UniqueResult $matching
}

# String.Split has no string overload on .NET Framework: 5.1 turns the text
# into a char[] and splits at each of its characters.
function Test-SplitArgument {
    param($Node, $Type, [string]$Display)
    if ($Type -ne $script:Net48.String -or $Display -notmatch '\.Split$' -or @($Node.Arguments).Count -eq 0) { return }
    $first = $Node.Arguments[0]
    if ($first -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $first.Value.Length -gt 1) {
        Add-Problem $Node ('Split con un texto de {0} caracteres: 5.1 no tiene Split(string) y parte en cada caracter' -f $first.Value.Length)
    }
}

function Test-Constructor {
    param($Node, $Type, $Count)
    if ($null -eq $Count) {
        if (-not (Test-UseCounted $Node)) { $script:Current.Counts.Checked-- }
        Add-Use 'Unfollowed' $Node 'argumentos del constructor que no se pueden contar'
        return
    }
    if ($Type.IsArray -or ($Type.IsValueType -and $Count -eq 0)) { return }
    $constructors = Get-NIVRAConstructors $Type
    $matching = @($constructors | Where-Object { $_.Min -le $Count -and $_.Max -ge $Count })
    if ($matching.Count -eq 0) {
        Add-MissingMember $Node $Type ('constructor que .NET Framework 4.8 no tiene: {0} con {1} argumentos (4.8 acepta {2})' -f
            $Type.FullName, $Count, (Format-Ranges $constructors))
    }
}

# A property of type object (a control's or a row's Tag) holds what the
# scripts store in it: every store of that name on an object that may be
# of this class must agree, and none may be on an object not known.
function Get-StoredPropertyType {
    param($Type, [string]$Name)
    $key = $Type.FullName + '.' + $Name
    $cached = $null
    if ($script:CheckRun.StoredProperties.TryGetValue($key, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        return $cached
    }
    $script:CheckRun.StoredProperties[$key] = $script:Pending
    $before = $script:CheckRun.Cycles
    $writes = $null
    $known = $null
    if ($script:CheckRun.Writes.TryGetValue($Name, [ref]$writes)) {
        foreach ($write in $writes) {
            if ($write.Compound -or -not $write.Target) { $known = $null; break }
            $target = Invoke-InUnit $write.Unit { Get-ExpressionType $write.Target }
            if ($target -and ($target.Json -or $target.Origins)) { continue }
            if (-not $target -or $target.Type -eq $script:Net48.Object) { $known = $null; break }
            if (-not (Test-NIVRAAssignable $Type $target.Type) -and -not (Test-NIVRAAssignable $target.Type $Type)) { continue }
            if (Test-NullValue $write.Value) { continue }
            $value = Invoke-InUnit $write.Unit { Get-WriteValueType $write }
            if ($value) { $known = Join-Known $known $value }
            if (-not $value -or -not $known) { $known = $null; break }
        }
    }
    if ($null -eq $known -and $script:CheckRun.Cycles -ne $before) { [void]$script:CheckRun.StoredProperties.Remove($key) }
    else { $script:CheckRun.StoredProperties[$key] = $known }
    return $known
}

function Test-InstanceMember {
    param($Node, $Receiver, [string]$Name, [int]$Count)
    $type = $Receiver.Type
    if ($Receiver.Json) {
        if ($Receiver.Origins -and $Count -lt 0 -and -not $script:IntrinsicMembers.ContainsKey($Name)) {
            $field = Get-FieldType $Receiver.Origins $Name
            if ($field.Has) {
                Add-Use 'PowerShell' $Node
                if ($field.Known) { return Join-JsonKnown (New-JsonKnown) $field.Known }
                return $null
            }
        }
        return Test-JsonMember $Node $Name $Count
    }
    if ($Receiver.Origins -and $Count -lt 0) {
        $field = Get-FieldType $Receiver.Origins $Name
        if ($field.Has) {
            Add-Use 'PowerShell' $Node
            return $field.Known
        }
    }
    # A property read on a custom object reads its notes or what it wraps,
    # never PSObject's own properties (those only through .psobject).
    if ($Count -lt 0 -and $type -eq $script:Net48['PSObject'] -and -not $Receiver.Intrinsic -and -not $script:IntrinsicMembers.ContainsKey($Name)) {
        Add-Use 'PowerShell' $Node
        return $null
    }
    $display = '{0}.{1}' -f $type.FullName, $Name
    $list = Get-NIVRAMembers $type $Name
    if ($list) {
        Add-Use 'Checked' $Node
        if ($Count -lt 0) {
            $value = $list | Where-Object { $_.Kind -eq 'Property' -or $_.Kind -eq 'Field' } | Select-Object -First 1
            if ($value -and $value.Type -eq $script:Net48.Object) {
                $stored = Get-StoredPropertyType $type $Name
                if ($stored) { return $stored }
            }
            if ($value) { return New-Known $value.Type }
            return $null
        }
        $result = Test-Call $Node $type $display $list $Count
        # A copy of a list (ToArray) holds what the list holds; what a queue
        # or a stack hands back is one of its elements.
        if ($result -and $Receiver.Origins -and $result.Type.IsArray -and $Name -eq 'ToArray') {
            $element = Get-ElementKnown $Receiver
            if ($element -and ($element.Json -or $element.Type -ne $script:Net48.Object)) { $result = @{} + $result; $result.Element = $element }
        }
        elseif ($Receiver.Origins -and @('Dequeue', 'Pop', 'Peek') -contains $Name -and $Count -eq 0) {
            $element = Get-ElementKnown $Receiver
            if ($element -and ($element.Json -or $element.Type -ne $script:Net48.Object)) { $result = $element }
        }
        return $result
    }
    if ($script:IntrinsicMembers.ContainsKey($Name)) {
        Add-Use 'PowerShell' $Node
        return Get-IntrinsicKnown $Name
    }
    if (Test-ExtendedMember $type $Name) {
        Add-Use 'PowerShell' $Node
        return $null
    }
    if (Test-AdaptedType $type) {
        if ($Count -lt 0 -or (Test-NIVRAAssignable $script:Net48['PSObject'] $type)) {
            Add-Use 'PowerShell' $Node
            return $null
        }
    }
    # Member access on a collection reaches each element (3.0 and later).
    if (Test-NIVRACollectionType $type) {
        $element = Get-ElementKnown $Receiver
        if (-not $element -or ($element.Type -eq $script:Net48.Object -and -not $element.Json)) {
            Add-Use 'Unfollowed' $Node ('elementos de tipo desconocido en ' + $type.FullName)
            return $null
        }
        $each = Test-InstanceMember $Node $element $Name $Count
        if ($each -and $each.Json) { return $each }
        return $null
    }
    if (-not $Receiver.Exact -and (Test-DerivedMember $type $Name)) {
        Add-Use 'Unfollowed' $Node ('el objeto puede ser de un tipo derivado de ' + $type.FullName + ' que lo tiene')
        return $null
    }
    Add-Use 'Checked' $Node
    Add-MissingMember $Node $type ('miembro de .NET que .NET Framework 4.8 no tiene: ' + $display)
    return $null
}

# Names given as text where .NET wants an enum: each name (or a number) must
# be one of its values.
function Test-EnumText {
    param($Node, $Type, [string]$Text)
    if (-not $Type -or -not $Type.IsEnum) { return }
    $script:Current.Counts.Checked++
    foreach ($part in $Text -split ',') {
        $value = $part.Trim()
        if ($value -eq '' -or $value -match '^-?\d+$') { continue }
        if (-not (Test-NIVRAHasMember $Type $value -Static)) {
            Add-MissingMember $Node $Type ('valor de enumeracion que .NET Framework 4.8 no tiene: {0}::{1}' -f $Type.FullName, $value)
            return
        }
    }
}

function Get-ConstantText {
    param($Ast)
    if ($Ast -is [System.Management.Automation.Language.CommandExpressionAst]) { $Ast = $Ast.Expression }
    if ($Ast -is [System.Management.Automation.Language.PipelineAst] -and $Ast.PipelineElements.Count -eq 1 -and
        $Ast.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
        $Ast = $Ast.PipelineElements[0].Expression
    }
    if ($Ast -is [System.Management.Automation.Language.StringConstantExpressionAst]) { return $Ast.Value }
    return $null
}

# The properties a hashtable sets on a new object (New-Object -Property,
# [T]@{...}).
function Test-PropertyBag {
    param($Node, $Type, $Hashtable)
    if (-not $Type -or (Test-AdaptedType $Type)) { return }
    foreach ($pair in $Hashtable.KeyValuePairs) {
        $key = Get-ConstantText $pair.Item1
        if (-not $key) { continue }
        $script:Current.Counts.Checked++
        $list = Get-NIVRAMembers $Type $key
        if (-not $list) {
            Add-MissingMember $Node $Type ('miembro de .NET que .NET Framework 4.8 no tiene: {0}.{1}' -f $Type.FullName, $key)
            continue
        }
        $property = $list | Where-Object { $_.Kind -eq 'Property' -or $_.Kind -eq 'Field' } | Select-Object -First 1
        $text = Get-ConstantText $pair.Item2
        if ($property -and $null -ne $text) { Test-EnumText $Node $property.Type $text }
    }
}

function Get-NewObjectBinding {
    param($Command)
    $cached = $null
    if ($script:Current.NewObjects.TryGetValue($Command, [ref]$cached)) { return $cached }
    $result = $null
    $bound = [System.Management.Automation.Language.StaticParameterBinder]::BindCommand($Command, $true).BoundParameters
    if (-not $bound.ContainsKey('ComObject') -and $bound.ContainsKey('TypeName')) {
        $typeAst = $bound['TypeName'].Value
        $text = Get-ConstantText $typeAst
        $result = @{ Resolution = $null; Type = $null; Count = 0; Property = $null; TypeAst = $typeAst }
        if ($null -ne $text) {
            $result.Resolution = Resolve-TypeText $text
            $result.Type = $result.Resolution.Type
        }
        if ($bound.ContainsKey('ArgumentList')) { $result.Count = Get-ListCount $bound['ArgumentList'].Value }
        if ($bound.ContainsKey('Property') -and $bound['Property'].Value -is [System.Management.Automation.Language.HashtableAst]) {
            $result.Property = $bound['Property'].Value
        }
    }
    $script:Current.NewObjects[$Command] = $result
    return $result
}

# How many constructor arguments an -ArgumentList value makes, or $null when
# it depends on what a variable holds.
function Get-ListCount {
    param($Value)
    if ($Value -is [System.Management.Automation.Language.ParenExpressionAst]) {
        $pipeline = $Value.Pipeline
        if ($pipeline -is [System.Management.Automation.Language.PipelineAst] -and $pipeline.PipelineElements.Count -eq 1 -and
            $pipeline.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
            return Get-ListCount $pipeline.PipelineElements[0].Expression
        }
        return 1
    }
    if ($Value -is [System.Management.Automation.Language.ArrayLiteralAst]) { return $Value.Elements.Count }
    if ($Value -is [System.Management.Automation.Language.ArrayExpressionAst]) {
        $statements = $Value.SubExpression.Statements
        if ($statements.Count -eq 0) { return 0 }
        if ($statements.Count -eq 1) {
            $inner = $statements[0]
            if ($inner -is [System.Management.Automation.Language.PipelineAst] -and $inner.PipelineElements.Count -eq 1 -and
                $inner.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
                $expression = $inner.PipelineElements[0].Expression
                if ($expression -is [System.Management.Automation.Language.ArrayLiteralAst]) { return $expression.Elements.Count }
                return Get-ListCount $expression
            }
        }
        return $null
    }
    # A value of unknown type counts as one argument: an array there would
    # spread over the constructor's parameters, which no script here means.
    $known = Get-ExpressionType $Value
    if ($known -and (Test-NIVRACollectionType $known.Type)) { return $null }
    return 1
}
