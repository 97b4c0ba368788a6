# ---------------------------------------------------------------------------
# Pipelines, script blocks and commands: what $_ and a handler's
# parameters hold, what a pipeline carries and what a command gives
# ---------------------------------------------------------------------------

# $_ in a catch or trap is the error; in a pipeline script block, the element
# of what the pipeline carries; in an event handler, the event's arguments.
function Get-UnderscoreType {
    param($Variable)
    $previous = $Variable
    $current = $Variable.Parent
    while ($current) {
        if ($current -is [System.Management.Automation.Language.CatchClauseAst] -or
            $current -is [System.Management.Automation.Language.TrapStatementAst]) {
            return New-Known (Find-NIVRANet48Type ($sma + 'ErrorRecord')) $true
        }
        # In a switch's clauses $_ is the value being matched.
        if ($current -is [System.Management.Automation.Language.SwitchStatementAst] -and $previous -ne $current.Condition) {
            $known = Get-StatementType $current.Condition
            if ($known) { return Get-ElementKnown $known }
            return $null
        }
        if ($current -is [System.Management.Automation.Language.ScriptBlockAst]) {
            $context = Get-BlockContext $current
            if ($context) { return $context.Underscore }
            return $null
        }
        $previous = $current
        $current = $current.Parent
    }
    return $null
}

# Where-Object and Sort-Object, and Select-Object that only picks elements
# (-First, -Last, -Skip, -Unique, -Index): their output is their input.
function Test-PassingCommand {
    param($Command)
    $name = Get-CommandName $Command
    if ($name -eq 'Where-Object' -or $name -eq 'Sort-Object') { return $true }
    if ($name -ne 'Select-Object') { return $false }
    $bound = [System.Management.Automation.Language.StaticParameterBinder]::BindCommand($Command, $true)
    if ($bound.BindingExceptions.Count -gt 0) { return $false }
    foreach ($key in $bound.BoundParameters.Keys) { if (@('First', 'Last', 'Skip', 'Unique', 'Index') -notcontains $key) { return $false } }
    return $true
}

function Get-PipelineInputType {
    param($Command)
    $pipeline = $Command.Parent
    if ($pipeline -isnot [System.Management.Automation.Language.PipelineAst]) { return $null }
    $index = $pipeline.PipelineElements.IndexOf($Command)
    if ($index -le 0) { return $null }
    $previous = $pipeline.PipelineElements[$index - 1]
    if ($previous -is [System.Management.Automation.Language.CommandExpressionAst]) {
        $known = Get-ExpressionType $previous.Expression
        if ($known) { return Get-ElementKnown $known }
        return $null
    }
    # Filters and sorts hand their input on unchanged; another command, what
    # it gives.
    if ($previous -is [System.Management.Automation.Language.CommandAst] -and (Test-PassingCommand $previous)) {
        return Get-PipelineInputType $previous
    }
    if ($previous -is [System.Management.Automation.Language.CommandAst] -and $index -eq 1) {
        $known = Get-CommandType $previous
        if ($known) { return Get-ElementKnown $known }
    }
    return $null
}

function Get-BlockContext {
    param($Block)
    if (-not $Block -or $Block.Parent -isnot [System.Management.Automation.Language.ScriptBlockExpressionAst]) { return $null }
    $cached = $null
    if ($script:Current.Contexts.TryGetValue($Block, [ref]$cached)) { return $cached }
    $script:Current.Contexts[$Block] = $null
    $context = $null
    $expression = $Block.Parent
    $holder = $expression.Parent
    if ($holder -is [System.Management.Automation.Language.CommandParameterAst]) { $holder = $holder.Parent }
    if ($holder -is [System.Management.Automation.Language.InvokeMemberExpressionAst] -and
        $holder.Member -is [System.Management.Automation.Language.StringConstantExpressionAst] -and -not $holder.Static) {
        $member = $holder.Member.Value
        $receiver = Get-ExpressionType $holder.Expression
        if ($receiver -and ($member -eq 'Where' -or $member -eq 'ForEach')) {
            $context = @{ Underscore = Get-ElementKnown $receiver }
        }
        elseif ($receiver -and $member -match '^add_(.+)$') { $context = Get-HandlerContext $receiver $Matches[1] }
    }
    elseif ($holder -is [System.Management.Automation.Language.CommandExpressionAst] -and
        ($assignment = $(if ($holder.Parent -is [System.Management.Automation.Language.PipelineAst]) { $holder.Parent.Parent } else { $holder.Parent })) -is
        [System.Management.Automation.Language.AssignmentStatementAst] -and $assignment.Left -is [System.Management.Automation.Language.VariableExpressionAst]) {
        # A handler kept in a variable: every add_ it is handed to must give
        # its parameters the same types.
        $name = $assignment.Left.VariablePath.UserPath
        $owner = Get-OwnerBlock $holder
        foreach ($call in Get-NodesOf 'InvokeMemberExpressionAst') {
            if ($call.Static -or (Get-ConstantText $call.Member) -notmatch '^add_(.+)$' -or @($call.Arguments).Count -ne 1) { continue }
            $event = $Matches[1]
            $argument = $call.Arguments[0]
            if ($argument -isnot [System.Management.Automation.Language.VariableExpressionAst] -or $argument.VariablePath.UserPath -ne $name -or
                (Get-OwnerBlock $argument) -ne $owner) { continue }
            $receiver = Get-ExpressionType $call.Expression
            $found = $null
            if ($receiver) { $found = Get-HandlerContext $receiver $event }
            if (-not $found) { $context = $null; break }
            if (-not $context) { $context = $found; continue }
            if (@($context.Parameters).Count -ne @($found.Parameters).Count) { $context = $null; break }
            $joined = @(for ($i = 0; $i -lt @($found.Parameters).Count; $i++) {
                    $both = Join-Known (New-Known $context.Parameters[$i]) (New-Known $found.Parameters[$i])
                    if ($both) { $both.Type } else { $script:Net48.Object }
                })
            $sender = Join-Known $context.This $found.This
            $context = @{ This = $sender; Parameters = $joined; Underscore = $null }
            if ($joined.Count -eq 2) { $context.Underscore = New-Known $joined[1] }
        }
    }
    elseif ($holder -is [System.Management.Automation.Language.ConvertExpressionAst]) {
        # [SomeDelegate] { param(...) }: the parameters of its Invoke.
        $delegate = (Resolve-TypeName $holder.Type.TypeName).Type
        if ($delegate -and (Test-NIVRAAssignable (Find-NIVRANet48Type 'System.Delegate') $delegate)) {
            $invoke = @(Get-NIVRAMembers $delegate 'Invoke' | Where-Object { $_ -and $_.Kind -eq 'Method' })
            if ($invoke.Count -eq 1) {
                $types = @($invoke[0].Member.GetParameters() | ForEach-Object { $_.ParameterType })
                $context = @{ This = $null; Parameters = $types; Underscore = $null }
            }
        }
    }
    elseif ($holder -is [System.Management.Automation.Language.CommandAst] -and
        $script:PipelineBlockCommands -contains (Get-CommandName $holder)) {
        $context = @{ Underscore = Get-PipelineInputType $holder }
    }
    $script:Current.Contexts[$Block] = $context
    return $context
}

# What a handler's parameters hold: the event's delegate from the
# metadata, the sender being the object whose event it is.
function Get-HandlerContext {
    param($Receiver, [string]$Event)
    $list = Get-NIVRAMembers $Receiver.Type $Event
    if (-not $list) { return $null }
    $found = $list | Where-Object { $_.Kind -eq 'Event' } | Select-Object -First 1
    if (-not $found) { return $null }
    $types = @($found.Type.GetMethod('Invoke').GetParameters() | ForEach-Object { $_.ParameterType })
    if ($types.Count -gt 0 -and $types[0] -eq $script:Net48.Object) { $types[0] = $Receiver.Type }
    $context = @{ This = $Receiver; Parameters = $types; Underscore = $null }
    if ($types.Count -eq 2) { $context.Underscore = New-Known $types[1] }
    return $context
}

function Get-StatementType {
    param($Statement)
    if ($Statement -is [System.Management.Automation.Language.CommandExpressionAst]) { return Get-ExpressionType $Statement.Expression }
    if ($Statement -is [System.Management.Automation.Language.PipelineAst]) {
        $elements = $Statement.PipelineElements
        $last = $elements[$elements.Count - 1]
        if ($elements.Count -eq 1 -and $last -is [System.Management.Automation.Language.CommandExpressionAst]) { return Get-ExpressionType $last.Expression }
        if ($last -is [System.Management.Automation.Language.CommandAst]) {
            # A filter or a sort hands on what comes in.
            if ($elements.Count -gt 1 -and (Test-PassingCommand $last)) {
                $element = Get-PipelineInputType $last
                if (-not $element) { return $null }
                $array = New-Known (Find-TypeByName 'System.Object[]') $true
                $array.Element = $element
                return $array
            }
            if ($elements.Count -gt 1 -and -not $script:CommandOutputTypes.ContainsKey([string](Get-CommandName $last))) { return $null }
            return Get-CommandType $last
        }
    }
    return $null
}

function Get-CommandType {
    param($Command)
    $name = Get-CommandName $Command
    if (-not $name) { return $null }
    if ($name -eq 'New-Object') {
        # A COM object has no .NET metadata to check its members against.
        $com = @($Command.CommandElements | Where-Object {
                $_ -is [System.Management.Automation.Language.CommandParameterAst] -and $_.ParameterName.Length -ge 2 -and 'ComObject'.StartsWith($_.ParameterName, [System.StringComparison]::OrdinalIgnoreCase)
            })
        if ($com.Count -gt 0) { return @{ Type = $script:Net48.Object; Exact = $false; Com = $true } }
        $binding = Get-NewObjectBinding $Command
        if (-not $binding -or -not $binding.Type -or $binding.Type.IsAbstract) { return $null }
        $known = New-Known $binding.Type $true
        # A list or a dictionary of objects is followed to what the scripts
        # put in it.
        if ($known -and (Test-NIVRACollectionType $binding.Type)) {
            $element = Get-NIVRAElementType $binding.Type
            if (-not $element -or $element -eq $script:Net48.Object) { $known.Origins = @($Command) }
        }
        elseif ($known -and (Test-NIVRAAssignable $script:Net48.IDictionary $binding.Type)) {
            $value = $null
            if ($binding.Type.IsGenericType) { $value = @($binding.Type.GetGenericArguments())[-1] }
            if (-not $value -or $value -eq $script:Net48.Object) { $known.Origins = @($Command) }
        }
        return $known
    }
    if ($name -eq 'ConvertFrom-Json') { return New-JsonKnown }
    # Files or folders only: what the file system gives.
    if ($name -eq 'Get-ChildItem') {
        $switches = @($Command.CommandElements | Where-Object { $_ -is [System.Management.Automation.Language.CommandParameterAst] } | ForEach-Object { $_.ParameterName })
        if ($switches -contains 'File' -and $switches -notcontains 'Directory') { return New-Known (Find-NIVRANet48Type 'System.IO.FileInfo') $true }
        if ($switches -contains 'Directory' -and $switches -notcontains 'File') { return New-Known (Find-NIVRANet48Type 'System.IO.DirectoryInfo') $true }
    }
    if ($script:CommandOutputTypes.ContainsKey($name)) {
        if ($name -eq 'Get-Date' -and $Command.Extent.Text -match '-(U?Format|Fo|Uf)') { return New-Known $script:Net48.String }
        return New-Known (Find-NIVRANet48Type $script:CommandOutputTypes[$name])
    }
    if ($script:Current.Functions.ContainsKey($name)) { return Get-FunctionType $script:Current.Functions[$name] }
    foreach ($neighbour in Get-Neighbours) {
        if ($neighbour.Functions.ContainsKey($name)) { return Invoke-InUnit $neighbour { Get-FunctionType $neighbour.Functions[$name] } }
    }
    # A function of another folder (the modules the main script loads, the
    # main script's functions that the modules call): every definition of
    # that name must agree.
    $definitions = $null
    if (-not $script:CheckRun.Definitions.TryGetValue($name, [ref]$definitions)) { return $null }
    $agreed = $null
    foreach ($definition in $definitions) {
        $known = Invoke-InUnit $definition.Unit { Get-FunctionType $definition.Function }
        if ($known) { $agreed = Join-Known $agreed $known }
        if (-not $known -or -not $agreed) { return $null }
    }
    return $agreed
}
