# ---------------------------------------------------------------------------
# Variables: where each one gets its value, and the script scope that
# the scripts of one folder share
# ---------------------------------------------------------------------------

function Get-OwnerBlock {
    param($Node)
    $current = $Node.Parent
    while ($current -and $current -isnot [System.Management.Automation.Language.ScriptBlockAst]) { $current = $current.Parent }
    return $current
}

function Add-VariableEntry {
    param($Block, [string]$Name, $Entry)
    $scope = $null
    if (-not $script:Current.Scopes.TryGetValue($Block, [ref]$scope)) {
        $scope = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        $script:Current.Scopes[$Block] = $scope
    }
    $list = $null
    if (-not $scope.TryGetValue($Name, [ref]$list)) {
        $list = New-Object System.Collections.Generic.List[object]
        $scope[$Name] = $list
    }
    $list.Add($Entry)
}

function Split-VariableName {
    param($VariablePath)
    $name = $VariablePath.UserPath
    $scope = ''
    if ($name -match '^(script|global|local|private):(.+)$') { $scope = $Matches[1]; $name = $Matches[2] }
    return $scope, $name
}

# Where each variable gets its value: assignments, parameters and foreach
# loops, by the script block that owns them; the script's own level also
# collects $script: assignments made inside functions.
function Get-NodesOf {
    param([string]$Kind, $Unit = $script:Current)
    $list = $null
    if ($Unit.ByKind.TryGetValue($Kind, [ref]$list)) { return $list }
}

function Register-Variables {
    param($Ast)
    $root = $Ast
    $relevant = @(Get-NodesOf 'AssignmentStatementAst') + @(Get-NodesOf 'ParameterAst') + @(Get-NodesOf 'ForEachStatementAst') +
        @(Get-NodesOf 'InvokeMemberExpressionAst') |
        Sort-Object { $_.Extent.StartOffset }
    foreach ($node in $relevant) {
        if ($node -is [System.Management.Automation.Language.AssignmentStatementAst]) {
            $operator = [string]$node.Operator
            if ($operator -ne 'Equals' -and $operator -ne 'PlusEquals') { continue }
            $left = $node.Left
            $constraint = $null
            while ($left -is [System.Management.Automation.Language.AttributedExpressionAst]) {
                if ($left -is [System.Management.Automation.Language.ConvertExpressionAst] -and -not $constraint) { $constraint = $left.Type.TypeName }
                $left = $left.Child
            }
            if ($left -isnot [System.Management.Automation.Language.VariableExpressionAst]) { continue }
            $scopeName, $name = Split-VariableName $left.VariablePath
            $entry = @{ Offset = $node.Extent.EndOffset; Value = $node.Right; Constraint = $constraint; Kind = 'Assign' }
            # $list += $value grows an array: what it holds is followed to
            # every value added, wherever the addition is.
            if ($operator -eq 'PlusEquals') { $entry = @{ Offset = $node.Extent.EndOffset; Value = $node.Right; Constraint = $null; Kind = 'Append' } }
            $block = Get-OwnerBlock $node
            if ($scopeName -eq 'script' -or $scopeName -eq 'global') { $block = $root }
            Add-VariableEntry $block $name $entry
        }
        elseif ($node -is [System.Management.Automation.Language.ParameterAst]) {
            $owner = $node.Parent
            $index = 0
            if ($owner -is [System.Management.Automation.Language.ParamBlockAst]) {
                $index = $owner.Parameters.IndexOf($node)
                $owner = $owner.Parent
            }
            elseif ($owner -is [System.Management.Automation.Language.FunctionDefinitionAst]) {
                $index = $owner.Parameters.IndexOf($node)
                $owner = $owner.Body
            }
            $constraint = $null
            foreach ($attribute in $node.Attributes) {
                if ($attribute -is [System.Management.Automation.Language.TypeConstraintAst]) { $constraint = $attribute.TypeName }
            }
            $entry = @{ Offset = -1; Value = $null; Constraint = $constraint; Kind = 'Parameter'; Index = $index; Node = $node }
            Add-VariableEntry $owner $node.Name.VariablePath.UserPath $entry
        }
        elseif ($node -is [System.Management.Automation.Language.ForEachStatementAst]) {
            $entry = @{ Offset = $node.Variable.Extent.EndOffset; Value = $node.Condition; Constraint = $null; Kind = 'ForEach' }
            Add-VariableEntry (Get-OwnerBlock $node) $node.Variable.VariablePath.UserPath $entry
        }
        elseif ($node -is [System.Management.Automation.Language.InvokeMemberExpressionAst]) {
            # A [ref] variable takes what the method writes to it: one of a
            # dictionary's values for TryGetValue, else the type of the
            # method's out parameter.
            $arguments = @($node.Arguments)
            for ($i = 0; $i -lt $arguments.Count; $i++) {
                $out = $arguments[$i]
                if ($out -isnot [System.Management.Automation.Language.ConvertExpressionAst] -or $out.Type.TypeName.FullName -ne 'ref' -or
                    $out.Child -isnot [System.Management.Automation.Language.VariableExpressionAst]) { continue }
                $scopeName, $name = Split-VariableName $out.Child.VariablePath
                if ($scopeName) { continue }
                $entry = @{ Offset = $node.Extent.EndOffset; Value = $node; Constraint = $null; Kind = 'OutValue'; Index = $i }
                Add-VariableEntry (Get-OwnerBlock $node) $name $entry
            }
        }
    }
}

function Test-NullValue {
    param($Value)
    if ($Value -is [System.Management.Automation.Language.CommandExpressionAst]) { $Value = $Value.Expression }
    if ($Value -is [System.Management.Automation.Language.PipelineAst] -and $Value.PipelineElements.Count -eq 1 -and
        $Value.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
        $Value = $Value.PipelineElements[0].Expression
    }
    return ($Value -is [System.Management.Automation.Language.VariableExpressionAst] -and $Value.VariablePath.UserPath -eq 'null')
}

# What a method is called on: the type named for a static call, else the
# value before the dot.
function Get-CallReceiver {
    param($Call)
    if (-not $Call.Static) { return Get-ExpressionType $Call.Expression }
    if ($Call.Expression -is [System.Management.Automation.Language.TypeExpressionAst]) { return New-Known (Resolve-TypeName $Call.Expression.TypeName).Type }
    return $null
}

function Get-OutArgumentType {
    param($Call, [int]$Index)
    $name = Get-ConstantText $Call.Member
    if (-not $name) { return $null }
    $receiver = Get-CallReceiver $Call
    if (-not $receiver -or $receiver.Json -or $receiver.Com) { return $null }
    if ($name -eq 'TryGetValue' -and $Index -eq 1 -and $receiver.Origins) { return Get-AllFieldsType $receiver.Origins }
    $count = @($Call.Arguments).Count
    $types = @(Get-NIVRAMembers $receiver.Type $name -Static:$Call.Static | Where-Object {
            $_ -and $_.Kind -eq 'Method' -and $_.Min -le $count -and $_.Max -ge $count
        } | ForEach-Object {
            $parameters = $_.Member.GetParameters()
            if ($Index -lt $parameters.Count -and $parameters[$Index].ParameterType.IsByRef) { $parameters[$Index].ParameterType.GetElementType() }
            else { $script:Net48.Object }
        } | Sort-Object FullName -Unique)
    if ($types.Count -ne 1 -or $types[0] -eq $script:Net48.Object) { return $null }
    return New-Known $types[0]
}

function Get-EntryType {
    param($Entry, $Block)
    if ($Entry.Constraint) {
        $resolution = Resolve-TypeName $Entry.Constraint
        if ($resolution.Status -eq 'Ordered') { return $null }
        # [psobject] and [object] keep what the caller passed: its callers
        # may say more than the constraint.
        if ($Entry.Kind -eq 'Parameter' -and $resolution.Type -and
            ($resolution.Type -eq $script:Net48['PSObject'] -or $resolution.Type -eq $script:Net48.Object) -and
            $Block.Parent -is [System.Management.Automation.Language.FunctionDefinitionAst]) {
            $passed = Get-ParameterCallerType $Block.Parent $Entry.Node
            if ($passed) { return $passed }
        }
        # [object[]] makes an array of what the callers pass, whose elements
        # they say more of.
        if ($Entry.Kind -eq 'Parameter' -and $resolution.Type -and $resolution.Type.FullName -eq 'System.Object[]' -and
            $Block.Parent -is [System.Management.Automation.Language.FunctionDefinitionAst]) {
            $passed = Get-ParameterCallerType $Block.Parent $Entry.Node
            if ($passed -and ($passed.Json -or $passed.Empty)) { return $passed }
            if ($passed) {
                $element = $passed
                if (Test-NIVRACollectionType $passed.Type) { $element = Get-ElementKnown $passed }
                $array = New-Known $resolution.Type $true
                if ($element -and ($element.Json -or $element.Type -ne $script:Net48.Object)) { $array.Element = $element }
                return $array
            }
        }
        return New-Known $resolution.Type
    }
    switch ($Entry.Kind) {
        'Assign' { return Get-StatementType $Entry.Value }
        'OutValue' { return Get-OutArgumentType $Entry.Value $Entry.Index }
        'ForEach' {
            $collection = Get-StatementType $Entry.Value
            if ($collection) { return Get-ElementKnown $collection }
            return $null
        }
        'Parameter' {
            if ($Block.Parent -is [System.Management.Automation.Language.FunctionDefinitionAst]) {
                return Get-ParameterCallerType $Block.Parent $Entry.Node
            }
            $context = Get-BlockContext $Block
            if ($context -and $context.Parameters -and $Entry.Index -lt $context.Parameters.Count) {
                return New-Known $context.Parameters[$Entry.Index]
            }
            if (-not $context) { return Get-BlockParameterType $Block $Entry.Node }
        }
    }
    return $null
}

# The value a variable holds where it is read: the last assignment before the
# read in its own script block, else in the blocks around a nested block where
# it was defined; a function falls back on the script's level, where every
# assignment must agree.
function Get-VariableType {
    param($Variable)
    $scopeName, $name = Split-VariableName $Variable.VariablePath
    if ($Variable.VariablePath.DriveName -eq 'env') { return New-Known $script:Net48.String }
    if ($Variable.VariablePath.IsDriveQualified -and $scopeName -eq '') { return $null }
    if ($name -eq '_' -or $name -eq 'PSItem') { return Get-UnderscoreType $Variable }
    if ($name -eq 'this') {
        $context = Get-BlockContext (Get-OwnerBlock $Variable)
        if ($context) { return $context.This }
        return $null
    }
    if ($name -eq 'null') { return $null }
    if ($scopeName -eq '') {
        $tested = Get-TestedType $Variable $name
        if ($tested) { return $tested }
    }
    return Get-NamedVariableType $name $scopeName (Get-OwnerBlock $Variable) $Variable.Extent.StartOffset
}

# Inside if ($x -is [T]) { ... }, alone or first beside -and, $x is a T.
function Get-TestedType {
    param($Variable, [string]$Name)
    $previous = $Variable
    $current = $Variable.Parent
    while ($current -and $current -isnot [System.Management.Automation.Language.FunctionDefinitionAst]) {
        if ($current -is [System.Management.Automation.Language.IfStatementAst]) {
            foreach ($clause in $current.Clauses) {
                if ($clause.Item2 -ne $previous) { continue }
                $condition = $clause.Item1
                if ($condition -is [System.Management.Automation.Language.PipelineAst] -and $condition.PipelineElements.Count -eq 1 -and
                    $condition.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
                    $test = $condition.PipelineElements[0].Expression
                    while ($test -is [System.Management.Automation.Language.BinaryExpressionAst] -and [string]$test.Operator -eq 'And') { $test = $test.Left }
                    if ($test -is [System.Management.Automation.Language.ParenExpressionAst] -and $test.Pipeline.PipelineElements.Count -eq 1 -and
                        $test.Pipeline.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) { $test = $test.Pipeline.PipelineElements[0].Expression }
                    if ($test -is [System.Management.Automation.Language.BinaryExpressionAst] -and [string]$test.Operator -eq 'Is' -and
                        $test.Left -is [System.Management.Automation.Language.VariableExpressionAst] -and $test.Left.VariablePath.UserPath -eq $Name -and
                        $test.Right -is [System.Management.Automation.Language.TypeExpressionAst]) {
                        $resolution = Resolve-TypeName $test.Right.TypeName
                        if ($resolution.Type) { return New-Known $resolution.Type }
                    }
                }
            }
        }
        $previous = $current
        $current = $current.Parent
    }
    return $null
}

# An array given += values holds, besides what it started with, every value
# added (the elements of an added collection), in a loop also before the
# addition is written; a text or a number given += stays what it was.
function Add-AppendedType {
    param($Known, $Entries)
    $appended = @($Entries | Where-Object { $_.Kind -eq 'Append' })
    if ($appended.Count -eq 0 -or -not $Known -or -not $Known.Type.IsArray) { return $Known }
    $element = $null
    if (-not $Known.Empty) { $element = Get-ElementKnown $Known }
    $all = (-not $Known.Empty -and -not $element)
    foreach ($entry in $appended) {
        if ($all) { break }
        $value = Get-StatementType $entry.Value
        if ($value -and $value.Empty) { continue }
        if ($value -and (Test-NIVRACollectionType $value.Type)) { $value = Get-ElementKnown $value }
        if (-not $value) { $all = $true; break }
        $element = Join-Known $element $value
        if (-not $element) { $all = $true }
    }
    $array = New-Known (Find-TypeByName 'System.Object[]') $true
    if (-not $all -and $element) { $array.Element = $element }
    return $array
}

function Get-NamedVariableType {
    param([string]$Name, [string]$ScopeName, $Block, [int]$Offset)
    $name = $Name
    $block = $Block
    $offset = $Offset
    if ($ScopeName -eq 'script' -or $ScopeName -eq 'global') { return Get-ScriptLevelType $name }
    if ($script:AutomaticVariableTypes.ContainsKey($name)) {
        return New-Known (Find-TypeByName $script:AutomaticVariableTypes[$name]) ($name -eq 'true' -or $name -eq 'false')
    }
    while ($block) {
        $scope = $null
        $list = $null
        if ($script:Current.Scopes.TryGetValue($block, [ref]$scope) -and $scope.TryGetValue($name, [ref]$list)) {
            $chosen = $null
            $constraint = $null
            foreach ($entry in $list) {
                if ($entry.Offset -gt $offset -or $entry.Kind -eq 'Append') { continue }
                if ($entry.Constraint -and -not $constraint) { $constraint = $entry }
                if (-not (Test-NullValue $entry.Value)) { $chosen = $entry }
            }
            if ($constraint) { return Get-EntryType $constraint $block }
            # A script block runs later than it is written: a value given
            # after it in the block around it counts too.
            if (-not $chosen -and $block -ne $script:Current.Ast) {
                foreach ($entry in $list) { if ($entry.Kind -ne 'Append' -and -not (Test-NullValue $entry.Value)) { $chosen = $entry; break } }
            }
            if ($chosen) { return Add-AppendedType (Get-EntryType $chosen $block) $list }
        }
        if ($block.Parent -is [System.Management.Automation.Language.ScriptBlockExpressionAst]) {
            $offset = $block.Extent.StartOffset
            $block = Get-OwnerBlock $block.Parent
            continue
        }
        # The script's level, shared with the scripts of its scope.
        return Get-ScriptLevelType $name
    }
    return $null
}

# Scripts of one folder share a script scope at run time (the parts of the
# main script, the modules it loads into its own scope): what one of them
# assigns or defines at its level counts for the others.
function Get-Neighbours {
    if ($null -eq $script:Current.Neighbours) {
        # The parts of a script in a folder of their own share the scope of
        # the scripts one level up, which load them or are loaded with them.
        $root = [System.IO.Path]::GetDirectoryName($script:Current.File)
        while ($true) {
            $parent = [System.IO.Path]::GetDirectoryName($root)
            if (-not $parent -or @($script:CheckRun.Units | Where-Object { [System.IO.Path]::GetDirectoryName($_.File) -eq $parent }).Count -eq 0) { break }
            $root = $parent
        }
        $prefix = $root.TrimEnd('/', '\') + [System.IO.Path]::DirectorySeparatorChar
        $script:Current.Neighbours = @($script:CheckRun.Units | Where-Object {
                $_ -ne $script:Current -and $_.File.StartsWith($prefix, [System.StringComparison]::Ordinal)
            })
    }
    return $script:Current.Neighbours
}

function Invoke-InUnit {
    param($Unit, [scriptblock]$Action)
    if ([object]::ReferenceEquals($Unit, $script:Current)) { return & $Action }
    $saved = $script:Current
    $script:Current = $Unit
    try { return & $Action }
    finally { $script:Current = $saved }
}

# A script-level variable of one of the scripts that share a scope: every
# value given to it in any of them must agree.
function Get-ScriptLevelType {
    param([string]$Name)
    $cached = $null
    $final = $false
    $tries = 0
    if ($script:Current.ScriptLevel.TryGetValue($Name, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        if (-not (Test-Tentative $cached)) { return $cached }
        $tries = $cached.Item2
        $final = $tries -ge $script:Retries
    }
    $before = $script:CheckRun.Cycles
    $script:Current.ScriptLevel[$Name] = $script:Pending
    $result = Get-ScriptLevelTypeUncached $Name
    Save-Result $script:Current.ScriptLevel $Name $result $before -Final:$final -Tries ($tries + 1)
    return $result
}

function Get-ScriptLevelTypeUncached {
    param([string]$Name)
    $agreed = $null
    foreach ($unit in @($script:Current) + @(Get-Neighbours)) {
        $scope = $null
        $list = $null
        if (-not $unit.Scopes.TryGetValue($unit.Ast, [ref]$scope) -or -not $scope.TryGetValue($Name, [ref]$list)) { continue }
        foreach ($entry in $list) {
            if ($entry.Kind -eq 'Append' -or (Test-NullValue $entry.Value)) { continue }
            $before = $script:CheckRun.Cycles
            $known = Invoke-InUnit $unit { Add-AppendedType (Get-EntryType $entry $unit.Ast) $list }
            if (-not $known -and $script:CheckRun.Cycles -ne $before) { continue }
            if ($known) { $agreed = Join-Known $agreed $known }
            if (-not $known -or -not $agreed) { return $null }
        }
    }
    return $agreed
}
