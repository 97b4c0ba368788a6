# ---------------------------------------------------------------------------
# Records: the fields of hashtables, custom objects and lists, followed
# to what the scripts store in them
# ---------------------------------------------------------------------------

# Where the scripts store a field of an object: $x.Name = ..., $x['Name'] =
# ..., $x.Add('Name', ...) and Add-Member, by the field's name. Which object
# each one stores into is found out when a field is looked up.
function Register-FieldWrites {
    param($Unit)
    $writes = $script:CheckRun.Writes
    foreach ($node in Get-NodesOf 'AssignmentStatementAst' $Unit) {
        $left = $node.Left
        while ($left -is [System.Management.Automation.Language.AttributedExpressionAst]) { $left = $left.Child }
        $name = $null
        $target = $null
        if ($left -is [System.Management.Automation.Language.MemberExpressionAst] -and -not $left.Static) {
            $name = Get-ConstantText $left.Member
            $target = $left.Expression
        }
        elseif ($left -is [System.Management.Automation.Language.IndexExpressionAst]) {
            # A key the script works out may be any key.
            $name = Get-ConstantText $left.Index
            if ($null -eq $name -and -not ($left.Index -is [System.Management.Automation.Language.ConstantExpressionAst] -and $left.Index.Value -is [int])) {
                $name = $script:AnyField
            }
            $target = $left.Target
        }
        if ($null -eq $name) { continue }
        Add-FieldWrite $name @{ Unit = $Unit; Target = $target; Value = $node.Right; Compound = ([string]$node.Operator -ne 'Equals') }
    }
    foreach ($node in Get-NodesOf 'InvokeMemberExpressionAst' $Unit) {
        if ($node.Static) { continue }
        $method = Get-ConstantText $node.Member
        $count = @($node.Arguments).Count
        # What a list of objects is given: its elements, under a name no
        # field can have.
        if (($method -eq 'Add' -and $count -eq 1) -or ($method -eq 'Insert' -and $count -eq 2) -or
            (@('Enqueue', 'Push') -contains $method -and $count -eq 1)) {
            Add-FieldWrite $script:ElementField @{ Unit = $Unit; Target = $node.Expression; Value = $node.Arguments[$count - 1]; Compound = $false }
            continue
        }
        if ($method -eq 'AddRange' -and $count -eq 1) {
            Add-FieldWrite $script:ElementField @{ Unit = $Unit; Target = $node.Expression; Value = $node.Arguments[0]; Compound = $false; Spread = $true }
            continue
        }
        if ($method -ne 'Add' -or $count -ne 2) { continue }
        $name = Get-ConstantText $node.Arguments[0]
        if ($null -eq $name) { continue }
        Add-FieldWrite $name @{ Unit = $Unit; Target = $node.Expression; Value = $node.Arguments[1]; Compound = $false }
    }
    foreach ($node in Get-NodesOf 'CommandAst' $Unit) {
        if ((Get-CommandName $node) -eq 'Add-Member') { Register-AddMember $Unit $node }
    }
}

function Add-FieldWrite {
    param([string]$Name, $Write)
    $list = $null
    if (-not $script:CheckRun.Writes.TryGetValue($Name, [ref]$list)) {
        $list = New-Object System.Collections.Generic.List[object]
        $script:CheckRun.Writes[$Name] = $list
    }
    $list.Add($Write)
}

# Add-Member -NotePropertyName/-Name with -NotePropertyValue/-Value, on
# -InputObject or the pipeline's input. A name made from the variable of a
# foreach over texts written out is worked out for each of them, and so is
# a value that Get-Variable reads by that name.
function Register-AddMember {
    param($Unit, $Command)
    $bound = [System.Management.Automation.Language.StaticParameterBinder]::BindCommand($Command, $true).BoundParameters
    $nameAst = $null
    $valueAst = $null
    foreach ($key in @('NotePropertyName', 'Name')) { if ($bound.ContainsKey($key)) { $nameAst = $bound[$key].Value; break } }
    foreach ($key in @('NotePropertyValue', 'Value')) { if ($bound.ContainsKey($key)) { $valueAst = $bound[$key].Value; break } }
    if (-not $nameAst) { return }
    $target = $null
    if ($bound.ContainsKey('InputObject')) { $target = $bound['InputObject'].Value }
    else {
        $pipeline = $Command.Parent
        if ($pipeline -is [System.Management.Automation.Language.PipelineAst]) {
            $index = $pipeline.PipelineElements.IndexOf($Command)
            if ($index -gt 0 -and $pipeline.PipelineElements[$index - 1] -is [System.Management.Automation.Language.CommandExpressionAst]) {
                $target = $pipeline.PipelineElements[$index - 1].Expression
            }
        }
    }
    if (-not $target) { return }
    foreach ($bindings in Get-LoopBindings $Command) {
        $name = Get-ConstantValue $nameAst $bindings
        if ($name -isnot [string]) { continue }
        Add-FieldWrite $name @{ Unit = $Unit; Target = $target; Value = $valueAst; Compound = $false; Bindings = $bindings; At = $Command }
    }
}

# The values the variable of each foreach around a node takes, when it runs
# over texts written out in the script: one set of bindings for each pass.
function Get-LoopBindings {
    param($Node)
    $sets = @(@{})
    $current = $Node.Parent
    while ($current) {
        if ($current -is [System.Management.Automation.Language.ForEachStatementAst]) {
            $values = Get-ConstantValue $current.Condition @{}
            if ($values -is [string]) { $values = @($values) }
            if ($values -is [array]) {
                $name = $current.Variable.VariablePath.UserPath
                $sets = @(foreach ($set in $sets) {
                        foreach ($value in $values) {
                            $next = @{} + $set
                            $next[$name] = $value
                            $next
                        }
                    })
                if ($sets.Count -gt 500) { return @{} }
            }
        }
        $current = $current.Parent
    }
    return $sets
}

# A text or a list of texts the script writes out, worked out with the given
# variables; $null when it depends on anything else.
$script:ConstantStringMethods = @('Substring', 'ToUpperInvariant', 'ToLowerInvariant', 'ToUpper', 'ToLower', 'Trim', 'TrimStart', 'TrimEnd')
function Get-ConstantValue {
    param($Ast, $Bindings)
    switch ($Ast.GetType().Name) {
        'StringConstantExpressionAst' { return $Ast.Value }
        'ConstantExpressionAst' { if ($Ast.Value -is [int]) { return $Ast.Value }; return $null }
        'VariableExpressionAst' {
            $name = $Ast.VariablePath.UserPath
            if ($Bindings.ContainsKey($name)) { return $Bindings[$name] }
            return $null
        }
        'ParenExpressionAst' { return Get-ConstantValue $Ast.Pipeline $Bindings }
        'PipelineAst' {
            if ($Ast.PipelineElements.Count -eq 1 -and $Ast.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
                return Get-ConstantValue $Ast.PipelineElements[0].Expression $Bindings
            }
            return $null
        }
        'CommandExpressionAst' { return Get-ConstantValue $Ast.Expression $Bindings }
        'ArrayExpressionAst' {
            if ($Ast.SubExpression.Statements.Count -ne 1) { return $null }
            $inner = Get-ConstantValue $Ast.SubExpression.Statements[0] $Bindings
            if ($inner -is [string]) { return , @($inner) }
            return , $inner
        }
        'ArrayLiteralAst' {
            $values = @(foreach ($element in $Ast.Elements) { Get-ConstantValue $element $Bindings })
            if ($values.Count -ne $Ast.Elements.Count -or @($values | Where-Object { $_ -isnot [string] }).Count -gt 0) { return $null }
            return , [object[]]$values
        }
        'BinaryExpressionAst' {
            if ([string]$Ast.Operator -ne 'Plus') { return $null }
            $left = Get-ConstantValue $Ast.Left $Bindings
            $right = Get-ConstantValue $Ast.Right $Bindings
            if ($left -is [string] -and ($right -is [string] -or $right -is [int])) { return $left + $right }
            return $null
        }
        'InvokeMemberExpressionAst' {
            $method = Get-ConstantText $Ast.Member
            if ($Ast.Static -or $script:ConstantStringMethods -notcontains $method) { return $null }
            $text = Get-ConstantValue $Ast.Expression $Bindings
            if ($text -isnot [string]) { return $null }
            $arguments = @(foreach ($argument in @($Ast.Arguments | Where-Object { $_ })) { Get-ConstantValue $argument $Bindings })
            if ($arguments.Count -ne @($Ast.Arguments | Where-Object { $_ }).Count -or @($arguments | Where-Object { $_ -isnot [int] }).Count -gt 0) { return $null }
            try { return [string]$text.GetType().GetMethod($method, [type[]]@($arguments | ForEach-Object { [int] })).Invoke($text, [object[]]$arguments) }
            catch { return $null }
        }
    }
    return $null
}

$script:ElementField = ' []'
$script:AnyField = ' *'

# The type of what a store puts into a field.
function Get-WriteValueType {
    param($Write)
    $value = $Write.Value
    if ($Write.Spread) { return Get-ElementKnown (Get-ValueType $value) }
    if ($Write.Bindings) {
        # Get-Variable -Name <name> -ValueOnly: that variable where the store is.
        $inner = $value
        if ($inner -is [System.Management.Automation.Language.ParenExpressionAst]) { $inner = $inner.Pipeline }
        if ($inner -is [System.Management.Automation.Language.PipelineAst] -and $inner.PipelineElements.Count -eq 1) { $inner = $inner.PipelineElements[0] }
        if ($inner -is [System.Management.Automation.Language.CommandAst] -and (Get-CommandName $inner) -eq 'Get-Variable') {
            $bound = [System.Management.Automation.Language.StaticParameterBinder]::BindCommand($inner, $true).BoundParameters
            if (-not $bound.ContainsKey('ValueOnly') -or -not $bound.ContainsKey('Name')) { return $null }
            $name = Get-ConstantValue $bound['Name'].Value $Write.Bindings
            if ($name -isnot [string]) { return $null }
            return Get-NamedVariableType $name '' (Get-OwnerBlock $Write.At) $Write.At.Extent.StartOffset
        }
    }
    return Get-ValueType $value
}

function Get-ValueType {
    param($Value)
    if ($null -eq $Value) { return $null }
    if ($Value -is [System.Management.Automation.Language.StatementAst]) { return Get-StatementType $Value }
    return Get-ExpressionType $Value
}

# Whether a store goes into an object made from that literal. What it
# stores into is worked out once, unless a cycle of values left it open.
function Test-WriteTarget {
    param($Write, $Origin)
    if (-not $Write.ContainsKey('Origins')) {
        $before = $script:CheckRun.Cycles
        $target = Invoke-InUnit $Write.Unit { Get-ExpressionType $Write.Target }
        $origins = $null
        if ($target -and $target.Origins) { $origins = [object[]]$target.Origins }
        if ($origins -or $script:CheckRun.Cycles -eq $before) { $Write.Origins = $origins }
        if (-not $origins) { return $false }
        return [array]::IndexOf($origins, $Origin) -ge 0
    }
    if (-not $Write.Origins) { return $false }
    return [array]::IndexOf($Write.Origins, $Origin) -ge 0
}

# The stores of one name by the literal their object was made from; those
# whose object a cycle of values left open stay to be tried again.
function Get-WriteIndex {
    param([string]$Name)
    $index = $null
    if (-not $script:CheckRun.WriteIndex.TryGetValue($Name, [ref]$index)) {
        $writes = $null
        if (-not $script:CheckRun.Writes.TryGetValue($Name, [ref]$writes)) { return $null }
        $index = @{ Map = (New-Object 'System.Collections.Generic.Dictionary[object,object]'); Open = $writes.ToArray() }
        $script:CheckRun.WriteIndex[$Name] = $index
    }
    if ($index.Open.Count -eq 0) { return $index }
    $open = New-Object System.Collections.Generic.List[object]
    foreach ($write in $index.Open) {
        [void](Test-WriteTarget $write $null)
        if (-not $write.ContainsKey('Origins')) { $open.Add($write); continue }
        foreach ($origin in @($write.Origins)) {
            if ($null -eq $origin) { continue }
            $list = $null
            if (-not $index.Map.TryGetValue($origin, [ref]$list)) {
                $list = New-Object System.Collections.Generic.List[object]
                $index.Map[$origin] = $list
            }
            $list.Add($write)
        }
    }
    $index.Open = $open.ToArray()
    return $index
}

function Get-UnitOf {
    param($Ast)
    while ($Ast.Parent) { $Ast = $Ast.Parent }
    return $script:CheckRun.UnitOfAst[$Ast]
}

# One field of the objects made from one literal: Has when the literal or a
# store names it, Known when every value stored in it is of one type.
# Stores whose object cannot be followed are not counted.
function Get-OriginField {
    param($Origin, [string]$Name)
    $fields = $null
    if (-not $script:CheckRun.Fields.TryGetValue($Origin, [ref]$fields)) {
        $fields = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        $script:CheckRun.Fields[$Origin] = $fields
    }
    $cached = $null
    $final = $false
    $tries = 0
    if ($fields.TryGetValue($Name, [ref]$cached)) {
        if (Test-Pending $cached) { return @{ Has = $true; Known = $null; Unknown = $false } }
        if (-not (Test-Tentative $cached)) { return $cached }
        $tries = $cached.Item2
        $final = $tries -ge $script:Retries
    }
    $before = $script:CheckRun.Cycles
    $fields[$Name] = $script:Pending
    $result = Get-OriginFieldUncached $Origin $Name
    Save-Result $fields $Name $result $before -Unknown:$result.Unknown -Final:$final -Tries ($tries + 1)
    return $result
}

function Get-OriginFieldUncached {
    param($Origin, [string]$Name)
    $sources = New-Object System.Collections.Generic.List[object]
    $unit = Get-UnitOf $Origin
    foreach ($pair in $Origin.KeyValuePairs) {
        if ((Get-ConstantText $pair.Item1) -eq $Name) { $sources.Add(@{ Unit = $unit; Value = $pair.Item2; Compound = $false }) }
    }
    $keys = @($Name)
    # A worked-out key may be this one, unless the dictionary has a member
    # of that name.
    if (-not $Name.StartsWith(' ') -and -not (Test-NIVRAHasMember $script:CheckRun.Dictionary $Name)) { $keys += $script:AnyField }
    foreach ($key in $keys) {
        $index = Get-WriteIndex $key
        if (-not $index) { continue }
        $stored = $null
        if ($index.Map.TryGetValue($Origin, [ref]$stored)) { foreach ($write in $stored) { $sources.Add($write) } }
        foreach ($write in $index.Open) {
            if (Test-WriteTarget $write $Origin) { $sources.Add($write) }
        }
    }
    $result = @{ Has = ($sources.Count -gt 0); Known = $null; Unknown = $false }
    $known = $null
    $compound = $false
    foreach ($source in $sources) {
        if ($source.Compound) { $compound = $true; continue }
        if (Test-NullValue $source.Value) { continue }
        $before = $script:CheckRun.Cycles
        $value = Invoke-InUnit $source.Unit { Get-WriteValueType $source }
        if (-not $value -and $script:CheckRun.Cycles -ne $before) { continue }
        if ($value) { $known = Join-Known $known $value }
        if (-not $value -or -not $known) { $result.Unknown = $true; break }
    }
    # += and the like keep a number a number and a text a text.
    if ($compound -and -not ($known -and ($known.Type.IsValueType -or $known.Type -eq $script:Net48.String))) { $result.Unknown = $true }
    if (-not $result.Unknown) { $result.Known = $known }
    return $result
}

function Get-FieldType {
    param($Origins, [string]$Name)
    $result = @{ Has = $false; Known = $null }
    $known = $null
    $agreed = $true
    foreach ($origin in $Origins) {
        $field = Get-OriginField $origin $Name
        if (-not $field.Has) { continue }
        $result.Has = $true
        if ($field.Unknown) { $agreed = $false; continue }
        if (-not $field.Known) { continue }
        if ($agreed) { $known = Join-Known $known $field.Known; if (-not $known) { $agreed = $false } }
    }
    if ($agreed) { $result.Known = $known }
    return $result
}

# A field read by a key the script computes: every field of the literal and
# every stored one must agree.
function Get-AllFieldsType {
    param($Origins)
    $known = $null
    foreach ($origin in $Origins) {
        $names = New-Object System.Collections.Generic.HashSet[string] ([System.StringComparer]::OrdinalIgnoreCase)
        foreach ($pair in $origin.KeyValuePairs) {
            $key = Get-ConstantText $pair.Item1
            if ($null -eq $key) { return $null }
            [void]$names.Add($key)
        }
        if ($null -eq $script:CheckRun.StoredNames) {
            # Which names each literal's objects are given, once for all;
            # a store whose object a cycle of values left open is tried again.
            $script:CheckRun.StoredNames = New-Object 'System.Collections.Generic.Dictionary[object,object]'
            $script:CheckRun.OpenWrites = New-Object System.Collections.Generic.List[object]
            foreach ($entry in $script:CheckRun.Writes.GetEnumerator()) {
                if ($entry.Key -eq $script:ElementField) { continue }
                foreach ($write in $entry.Value) { $write.Name = $entry.Key; $script:CheckRun.OpenWrites.Add($write) }
            }
        }
        $open = $script:CheckRun.OpenWrites
        $script:CheckRun.OpenWrites = New-Object System.Collections.Generic.List[object]
        foreach ($write in $open) {
            [void](Test-WriteTarget $write $null)
            if (-not $write.ContainsKey('Origins')) { $script:CheckRun.OpenWrites.Add($write); continue }
            foreach ($stored in @($write.Origins)) {
                if ($null -eq $stored) { continue }
                $list = $null
                if (-not $script:CheckRun.StoredNames.TryGetValue($stored, [ref]$list)) {
                    $list = New-Object System.Collections.Generic.List[string]
                    $script:CheckRun.StoredNames[$stored] = $list
                }
                $list.Add($write.Name)
            }
        }
        $stored = $null
        if ($script:CheckRun.StoredNames.TryGetValue($origin, [ref]$stored)) { foreach ($name in $stored) { [void]$names.Add($name) } }
        foreach ($name in $names) {
            $field = Get-OriginField $origin $name
            if ($field.Unknown) { return $null }
            if (-not $field.Known) { continue }  # only ever $null
            $known = Join-Known $known $field.Known
            if (-not $known) { return $null }
        }
    }
    return $known
}
