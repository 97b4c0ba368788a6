# ---------------------------------------------------------------------------
# Calls of the scripts' own functions: what each call passes to a
# parameter, and what a function gives back
# ---------------------------------------------------------------------------

# A script block kept in a variable and only run with & $variable: its
# parameters take what every such run passes.
function Get-BlockParameterType {
    param($Block, $Parameter)
    if (-not $Block -or $Block.Parent -isnot [System.Management.Automation.Language.ScriptBlockExpressionAst]) { return $null }
    $holder = $Block.Parent.Parent
    if ($holder -isnot [System.Management.Automation.Language.CommandExpressionAst]) { return $null }
    $assignment = $holder.Parent
    if ($assignment -is [System.Management.Automation.Language.PipelineAst]) { $assignment = $assignment.Parent }
    if ($assignment -isnot [System.Management.Automation.Language.AssignmentStatementAst] -or
        $assignment.Left -isnot [System.Management.Automation.Language.VariableExpressionAst]) { return $null }
    $name = $assignment.Left.VariablePath.UserPath
    $owner = Get-OwnerBlock $assignment
    $runs = New-Object System.Collections.Generic.List[object]
    foreach ($variable in Get-NodesOf 'VariableExpressionAst') {
        if ($variable.VariablePath.UserPath -ne $name -or $variable -eq $assignment.Left) { continue }
        $command = $variable.Parent
        if ($command -is [System.Management.Automation.Language.CommandAst] -and $command.CommandElements[0] -eq $variable) { $runs.Add($command); continue }
        if ((Get-OwnerBlock $variable) -eq $owner -or $variable.VariablePath.IsUnqualified) { return $null }  # handed on elsewhere
    }
    $shape = @{ Body = $Block; Parameters = @() }
    $parameterName = $Parameter.Name.VariablePath.UserPath
    $known = $null
    foreach ($run in $runs) {
        $bound = Get-CallBinding $run $shape
        if (-not $bound -or $bound.Splat) { return $null }
        $value = $bound.Values[$parameterName]
        if (-not $value -or (Test-NullValue $value)) { continue }
        $type = Get-ExpressionType $value
        if ($type) { $known = Join-Known $known $type }
        if (-not $type -or -not $known) { return $null }
    }
    return $known
}

function Get-FunctionParameters {
    param($Function)
    if ($Function.Body.ParamBlock) { return @($Function.Body.ParamBlock.Parameters) }
    return @($Function.Parameters)
}

function Get-ParameterAttribute {
    param($Parameter, [string]$Name)
    foreach ($attribute in $Parameter.Attributes) {
        if ($attribute -is [System.Management.Automation.Language.AttributeAst] -and $attribute.TypeName.Name -eq $Name) { return $attribute }
    }
    return $null
}

function Test-SwitchParameter {
    param($Parameter)
    foreach ($attribute in $Parameter.Attributes) {
        if ($attribute -is [System.Management.Automation.Language.TypeConstraintAst] -and
            @('switch', 'System.Management.Automation.SwitchParameter', 'SwitchParameter') -contains $attribute.TypeName.FullName) { return $true }
    }
    return $false
}

function Get-NamedArgument {
    param($Attribute, [string]$Name)
    if (-not $Attribute) { return $null }
    foreach ($argument in $Attribute.NamedArguments) {
        if ($argument.ArgumentName -eq $Name) {
            if ($argument.ExpressionOmitted) { return $true }
            if ($argument.Argument -is [System.Management.Automation.Language.ConstantExpressionAst]) { return $argument.Argument.Value }
            if ($argument.Argument -is [System.Management.Automation.Language.VariableExpressionAst]) { return $argument.Argument.VariablePath.UserPath -eq 'true' }
        }
    }
    return $null
}

# Who a call reaches, and what it passes to each parameter, the way
# PowerShell binds it: names, unique abbreviations and aliases, then the
# positional arguments in order. $null when the call cannot be bound here.
$script:CommonSwitches = @('Verbose', 'Debug', 'WhatIf', 'Confirm')
$script:CommonValues = @('ErrorAction', 'WarningAction', 'InformationAction', 'ErrorVariable', 'WarningVariable', 'InformationVariable',
    'OutVariable', 'OutBuffer', 'PipelineVariable', 'ea', 'wa', 'ev', 'ov')
function Get-CallBinding {
    param($Command, $Function)
    $parameters = @(Get-FunctionParameters $Function)
    $byName = @{}
    $positional = New-Object System.Collections.Generic.List[object]
    $positions = @{}
    foreach ($parameter in $parameters) {
        $attribute = Get-ParameterAttribute $parameter 'Parameter'
        $position = Get-NamedArgument $attribute 'Position'
        if ($position -is [int]) { $positions[$parameter] = $position }
    }
    foreach ($parameter in $parameters) {
        if (Test-SwitchParameter $parameter) { continue }
        if ($positions.Count -eq 0 -or $positions.ContainsKey($parameter)) { $positional.Add($parameter) }
    }
    if ($positions.Count -gt 0) { $positional = @($positional | Sort-Object { $positions[$_] }) }
    $bound = @{ Splat = $false; Values = @{} }
    $elements = $Command.CommandElements
    $loose = New-Object System.Collections.Generic.List[object]
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element -is [System.Management.Automation.Language.CommandParameterAst]) {
            $given = $element.ParameterName
            $matched = @($parameters | Where-Object { $_.Name.VariablePath.UserPath -eq $given })
            if ($matched.Count -eq 0) {
                $matched = @($parameters | Where-Object {
                        $alias = Get-ParameterAttribute $_ 'Alias'
                        $alias -and @($alias.PositionalArguments | ForEach-Object { Get-ConstantText $_ }) -contains $given
                    })
            }
            if ($matched.Count -eq 0) {
                $matched = @($parameters | Where-Object { $_.Name.VariablePath.UserPath.StartsWith($given, [System.StringComparison]::OrdinalIgnoreCase) })
            }
            if ($matched.Count -ne 1) {
                if ($script:CommonSwitches -contains $given) { continue }
                if ($script:CommonValues -contains $given) { if (-not $element.Argument) { $i++ }; continue }
                return $null
            }
            $parameter = $matched[0]
            if (Test-SwitchParameter $parameter) { continue }
            $value = $element.Argument
            if (-not $value -and $i + 1 -lt $elements.Count) { $i++; $value = $elements[$i] }
            $bound.Values[$parameter.Name.VariablePath.UserPath] = $value
        }
        elseif ($element -is [System.Management.Automation.Language.VariableExpressionAst] -and $element.Splatted) { $bound.Splat = $true }
        else { $loose.Add($element) }
    }
    $next = 0
    foreach ($parameter in $positional) {
        if ($next -ge $loose.Count) { break }
        $name = $parameter.Name.VariablePath.UserPath
        if ($bound.Values.ContainsKey($name)) { continue }
        $bound.Values[$name] = $loose[$next]
        $next++
    }
    return $bound
}

# Every call of a command by name, and every function definition by name,
# over all the scripts.
function Register-Calls {
    param($Unit)
    foreach ($node in Get-NodesOf 'CommandAst' $Unit) {
        $name = $node.GetCommandName()
        if (-not $name) { continue }
        Add-Indexed $script:CheckRun.Calls $name @{ Unit = $Unit; Command = $node }
    }
    foreach ($node in Get-NodesOf 'FunctionDefinitionAst' $Unit) {
        Add-Indexed $script:CheckRun.Definitions $node.Name @{ Unit = $Unit; Function = $node }
    }
}

function Add-Indexed {
    param($Index, [string]$Name, $Item)
    $list = $null
    if (-not $Index.TryGetValue($Name, [ref]$list)) {
        $list = New-Object System.Collections.Generic.List[object]
        $Index[$Name] = $list
    }
    $list.Add($Item)
}

# The calls that may reach a function: those of its own script and of the
# scripts that share its scope, and those of scripts that neither define
# that name themselves nor share a scope with one that does.
function Get-CallSites {
    param($Function)
    $unit = Get-UnitOf $Function
    $name = $Function.Name
    $calls = $null
    if (-not $script:CheckRun.Calls.TryGetValue($name, [ref]$calls)) { return @() }
    return @(foreach ($call in $calls) {
            $caller = $call.Unit
            if ($caller -eq $unit) { $call; continue }
            if ($caller.Functions.ContainsKey($name)) { continue }
            $neighbours = Invoke-InUnit $caller { Get-Neighbours }
            if ($neighbours -contains $unit -or @($neighbours | Where-Object { $_.Functions.ContainsKey($name) }).Count -eq 0) { $call }
        })
}

# An untyped parameter takes the type that every call passes to it (and its
# default value); it stays unknown when a call passes something unknown,
# splats, or when nothing calls the function.
function Get-ParameterCallerType {
    param($Function, $Parameter)
    $cached = $null
    $final = $false
    $tries = 0
    if ($script:CheckRun.ParameterTypes.TryGetValue($Parameter, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        if (-not (Test-Tentative $cached)) { return $cached }
        $tries = $cached.Item2
        $final = $tries -ge $script:Retries
    }
    $before = $script:CheckRun.Cycles
    $script:CheckRun.ParameterTypes[$Parameter] = $script:Pending
    $result = Get-ParameterCallerTypeUncached $Function $Parameter
    Save-Result $script:CheckRun.ParameterTypes $Parameter $result $before -Final:$final -Tries ($tries + 1)
    return $result
}

function Get-ParameterCallerTypeUncached {
    param($Function, $Parameter)
    $name = $Parameter.Name.VariablePath.UserPath
    $fromPipeline = (Get-NamedArgument (Get-ParameterAttribute $Parameter 'Parameter') 'ValueFromPipeline') -eq $true
    $known = $null
    $unknown = $false
    $passed = $false
    foreach ($call in Get-CallSites $Function) {
        $bound = Get-CallBinding $call.Command $Function
        if (-not $bound) { $unknown = $true; break }
        $value = $bound.Values[$name]
        if (-not $value) {
            $pipeline = $call.Command.Parent
            if ($bound.Splat -or ($fromPipeline -and $pipeline -is [System.Management.Automation.Language.PipelineAst] -and
                    $pipeline.PipelineElements.IndexOf($call.Command) -gt 0)) { $unknown = $true; break }
            continue
        }
        # A call that hands the parameter on to itself says nothing new.
        if ($value -is [System.Management.Automation.Language.VariableExpressionAst] -and $value.VariablePath.UserPath -eq $name -and
            (Get-OwnerBlock $value) -eq $Function.Body) { continue }
        if (Test-NullValue $value) { continue }
        $before = $script:CheckRun.Cycles
        $type = Invoke-InUnit $call.Unit { Get-ExpressionType $value }
        if (-not $type -and $script:CheckRun.Cycles -ne $before) { continue }
        $passed = $true
        if ($type) { $known = Join-Known $known $type }
        if (-not $type -or -not $known) { $unknown = $true; break }
    }
    if (-not $unknown -and $Parameter.DefaultValue -and -not (Test-NullValue $Parameter.DefaultValue)) {
        $type = Get-ExpressionType $Parameter.DefaultValue
        if ($type) { $known = Join-Known $known $type }
        if (-not $type -or -not $known) { $unknown = $true }
    }
    if (-not $unknown -and $passed) { return $known }
    return $null
}

$script:OutputExpressions = @('VariableExpressionAst', 'MemberExpressionAst', 'HashtableAst', 'ConvertExpressionAst', 'StringConstantExpressionAst',
    'ExpandableStringExpressionAst', 'IndexExpressionAst')

# A function of the same file whose every return hands back one type that
# PowerShell does not unroll, or that declares it with [OutputType].
function Get-FunctionType {
    param($Function)
    $cached = $null
    $final = $false
    $tries = 0
    if ($script:Current.FunctionTypes.TryGetValue($Function, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        if (-not (Test-Tentative $cached)) { return $cached }
        $tries = $cached.Item2
        $final = $tries -ge $script:Retries
    }
    $before = $script:CheckRun.Cycles
    $script:Current.FunctionTypes[$Function] = $script:Pending
    $result = Get-FunctionTypeUncached $Function
    Save-Result $script:Current.FunctionTypes $Function $result $before -Final:$final -Tries ($tries + 1)
    return $result
}

function Get-FunctionTypeUncached {
    param($Function)
    $result = $null
    $body = $Function.Body
    if ($body.ParamBlock) {
        foreach ($attribute in $body.ParamBlock.Attributes) {
            if ($attribute.TypeName.Name -eq 'OutputType' -and $attribute.PositionalArguments.Count -eq 1 -and
                $attribute.PositionalArguments[0] -is [System.Management.Automation.Language.TypeExpressionAst]) {
                $result = New-Known (Resolve-TypeName $attribute.PositionalArguments[0].TypeName).Type
            }
        }
    }
    if (-not $result) {
        # What it returns, and the values it leaves in the output as
        # statements of their own (a variable, a field, a literal).
        $returns = @($body.FindAll({
                    param($node)
                    (($node -is [System.Management.Automation.Language.ReturnStatementAst] -and $node.Pipeline) -or
                        ($node -is [System.Management.Automation.Language.PipelineAst] -and
                        (Test-OutputStatement $node) -and
                        $node.PipelineElements.Count -eq 1 -and $node.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst] -and
                        $script:OutputExpressions -contains $node.PipelineElements[0].Expression.GetType().Name -and
                        -not ($node.PipelineElements[0].Expression -is [System.Management.Automation.Language.ConvertExpressionAst] -and
                            $node.PipelineElements[0].Expression.Type.TypeName.FullName -eq 'void'))) -and
                    (Get-OwnerBlock $node) -eq $body
                }, $true))
        # Values left as statements count only where no command call can
        # put something else in the output beside them, or where every such
        # call is one whose output is known: those values join them.
        $bare = @($returns | Where-Object { $_ -isnot [System.Management.Automation.Language.ReturnStatementAst] })
        $commands = @(Get-OutputCommands $body)
        $typed = @($commands | Where-Object { (Test-VoidCall $_) -or $null -ne (Get-StatementType $_) })
        if ($commands.Count -gt 0 -and $typed.Count -eq $commands.Count) { $returns = @($returns) + @($typed | Where-Object { -not (Test-VoidCall $_) }) }
        elseif ($bare.Count -gt 0 -and $commands.Count -gt 0) { $returns = @($returns | Where-Object { $_ -is [System.Management.Automation.Language.ReturnStatementAst] }) }
        foreach ($return in $returns) {
            $pipeline = $return
            if ($return -is [System.Management.Automation.Language.ReturnStatementAst]) { $pipeline = $return.Pipeline }
            if (Test-NullValue $pipeline) { continue }
            # return , $list hands the list over whole.
            $whole = $null
            if ($pipeline -is [System.Management.Automation.Language.PipelineAst] -and $pipeline.PipelineElements.Count -eq 1 -and
                $pipeline.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst] -and
                $pipeline.PipelineElements[0].Expression -is [System.Management.Automation.Language.UnaryExpressionAst] -and
                [string]$pipeline.PipelineElements[0].Expression.TokenKind -eq 'Comma') { $whole = $pipeline.PipelineElements[0].Expression.Child }
            $before = $script:CheckRun.Cycles
            if ($whole) { $known = Get-ExpressionType $whole }
            else {
                # A collection is unrolled: what is known of its elements
                # stands, as an array of them.
                $known = Get-StatementType $pipeline
                if ($known -and (Test-NIVRACollectionType $known.Type)) {
                    $element = Get-ElementKnown $known
                    if ($element -and ($element.Json -or $element.Type -ne $script:Net48.Object)) {
                        $known = New-Known (Find-TypeByName 'System.Object[]')
                        $known.Element = $element
                    }
                    elseif ($known.Empty) { $known = $null; continue }
                    else { $known = $null }
                }
            }
            if (-not $known -and $script:CheckRun.Cycles -ne $before) { continue }
            if ($known) { $known = Join-Known $result $known }
            if (-not $known) {
                $result = $null
                break
            }
            $result = $known
        }
    }
    return $result
}

# Whether a statement of the function's own may put a command's output into
# the function's output.
$script:SilentCommands = @('Write-Host', 'Write-Verbose', 'Write-Warning', 'Write-Debug', 'Write-Information', 'Write-Error', 'Set-Content',
    'Add-Content', 'Remove-Item', 'Start-Sleep', 'Set-Variable', 'Out-Null', 'Add-Type', 'Set-Item', 'Clear-Content', 'Throw')
# A statement whose values go to the output of the script block it is in:
# one of its own, or of the ifs, loops, trys and switches in it, not one
# inside @(...) or $(...), whose values make a value.
$script:StatementHolders = @('StatementBlockAst', 'NamedBlockAst', 'IfStatementAst', 'ForEachStatementAst', 'ForStatementAst',
    'WhileStatementAst', 'DoWhileStatementAst', 'DoUntilStatementAst', 'TryStatementAst', 'CatchClauseAst', 'SwitchStatementAst',
    'TrapStatementAst', 'ScriptBlockAst')
function Test-OutputStatement {
    param($Node, $Stop = $null)
    if (-not ($Node.Parent -is [System.Management.Automation.Language.StatementBlockAst] -or $Node.Parent -is [System.Management.Automation.Language.NamedBlockAst])) { return $false }
    $current = $Node.Parent
    while ($current -and $current -isnot [System.Management.Automation.Language.ScriptBlockAst] -and $current -ne $Stop) {
        if ($script:StatementHolders -notcontains $current.GetType().Name) { return $false }
        $current = $current.Parent
    }
    return $true
}

# A statement that leaves nothing: a [void] cast or a command that writes
# elsewhere.
function Test-SilentStatement {
    param($Statement)
    $last = $Statement.PipelineElements[$Statement.PipelineElements.Count - 1]
    if ($last -is [System.Management.Automation.Language.CommandAst]) { return $script:SilentCommands -contains (Get-CommandName $last) }
    return ($last -is [System.Management.Automation.Language.CommandExpressionAst] -and $last.Expression -is [System.Management.Automation.Language.ConvertExpressionAst] -and
        $last.Expression.Type.TypeName.FullName -eq 'void')
}

# A method call of a known .NET object whose every overload returns nothing.
function Test-VoidCall {
    param($Statement)
    if ($Statement.PipelineElements.Count -ne 1 -or $Statement.PipelineElements[0] -isnot [System.Management.Automation.Language.CommandExpressionAst]) { return $false }
    $call = $Statement.PipelineElements[0].Expression
    if ($call -isnot [System.Management.Automation.Language.InvokeMemberExpressionAst]) { return $false }
    $name = Get-ConstantText $call.Member
    if (-not $name) { return $false }
    $receiver = Get-CallReceiver $call
    if (-not $receiver -or $receiver.Json -or $receiver.Com -or $receiver.Type -eq $script:Net48.Object) { return $false }
    $methods = @(Get-NIVRAMembers $receiver.Type $name -Static:$call.Static | Where-Object { $_ -and $_.Kind -eq 'Method' })
    return ($methods.Count -gt 0 -and @($methods | Where-Object { $_.Type.FullName -ne 'System.Void' }).Count -eq 0)
}

function Get-OutputCommands {
    param($Body)
    return $Body.FindAll({
            param($node)
            if ($node -isnot [System.Management.Automation.Language.PipelineAst]) { return $false }
            if (-not (Test-OutputStatement $node)) { return $false }
            if ((Get-OwnerBlock $node) -ne $Body) { return $false }
            $last = $node.PipelineElements[$node.PipelineElements.Count - 1]
            if ($last -is [System.Management.Automation.Language.CommandAst]) { return $script:SilentCommands -notcontains (Get-CommandName $last) }
            if ($last -is [System.Management.Automation.Language.CommandExpressionAst]) {
                $expression = $last.Expression
                if ($expression -is [System.Management.Automation.Language.ConvertExpressionAst] -and $expression.Type.TypeName.FullName -eq 'void') { return $false }
                return $expression -is [System.Management.Automation.Language.InvokeMemberExpressionAst] -or
                    $expression -is [System.Management.Automation.Language.SubExpressionAst] -or $expression -is [System.Management.Automation.Language.ParenExpressionAst]
            }
            return $false
        }, $true)
}
