# ---------------------------------------------------------------------------
# One pass over each script's nodes: the syntax 5.1 lacks, and what
# each node names of .NET
# ---------------------------------------------------------------------------

# One pass over the nodes, by kind: the syntax 5.1 lacks, then what each node
# names of .NET.
function Invoke-UnitChecks {
    param($Unit)
    $script:Current = $Unit
    foreach ($node in $Unit.Nodes) {
        switch ($node.GetType().Name) {
            'VariableExpressionAst' {
                if ($script:MissingVariables -contains $node.VariablePath.UserPath) {
                    Add-Problem $node ('variable automatica $' + $node.VariablePath.UserPath + ' (no existe en 5.1)')
                }
                break
            }
            'StringConstantExpressionAst' { Test-StringNode $node; break }
            'ExpandableStringExpressionAst' { Test-StringNode $node; break }
            'MemberExpressionAst' {
                if ($node.NullConditional) { Add-Problem $node 'operador ?.' }
                [void](Resolve-MemberUse $node)
                break
            }
            'InvokeMemberExpressionAst' {
                if ($node.NullConditional) { Add-Problem $node 'operador ?.' }
                if ($node.GenericTypeArguments) { Add-Problem $node 'llamada con argumentos de tipo [T] en el metodo (PowerShell 7.3)' }
                [void](Resolve-MemberUse $node)
                break
            }
            'IndexExpressionAst' {
                if ($node.NullConditional) { Add-Problem $node 'operador ?[]' }
                break
            }
            'CommandAst' { Test-CommandNode $node; break }
            'PipelineAst' {
                if ($node.Background) { Add-Problem $node 'tuberia en segundo plano con &' }
                break
            }
            'BinaryExpressionAst' {
                if ([string]$node.Operator -eq 'QuestionQuestion') { Add-Problem $node 'operador ??' }
                break
            }
            'AssignmentStatementAst' { Test-AssignmentNode $node; break }
            'TypeExpressionAst' { Test-TypeNode $node; break }
            'TypeConstraintAst' { Test-TypeNode $node; break }
            'AttributeAst' { Test-AttributeNode $node; break }
            'ConvertExpressionAst' { Test-ConvertNode $node; break }
            'ScriptBlockAst' {
                if ($node.CleanBlock) { Add-Problem $node 'bloque clean' }
                break
            }
            'TernaryExpressionAst' { Add-Problem $node 'operador ternario ? :'; break }
            'PipelineChainAst' { Add-Problem $node 'operador && o || entre tuberias'; break }
        }
    }
    $script:Current = $null
}

function Test-CommandNode {
    param($node)
    $name = Get-CommandName $node
    if (-not $name) { return }
    if ($script:MissingCommands -contains $name) { Add-Problem $node ('comando que 5.1 no tiene: ' + $name) }
    $missing = $null
    foreach ($key in $script:MissingParameters.Keys) { if ($key -eq $name) { $missing = $script:MissingParameters[$key] } }
    $elements = $node.CommandElements
    $positional = 0
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element -is [System.Management.Automation.Language.CommandParameterAst]) {
            $parameter = $element.ParameterName
            if ($null -ne $missing) { $parameter = Resolve-CheckedParameter $name $element.ParameterName }
            foreach ($banned in @($missing)) {
                if ($banned -and $banned -eq $parameter) { Add-Problem $node ('parametro que 5.1 no tiene: ' + $name + ' -' + $banned) }
            }
            if ('Encoding'.StartsWith($parameter, [System.StringComparison]::OrdinalIgnoreCase) -and $parameter.Length -ge 3) {
                $value = $element.Argument
                if (-not $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
                $text = ''
                if ($value) { $text = $value.Extent.Text.Trim("'", '"') }
                $badEncoding = $script:MissingEncodings | Where-Object { $_ -eq $text }
                if ($badEncoding -or $text -match '^[0-9]+$') { Add-Problem $node ('valor de -Encoding que 5.1 no tiene: ' + $text) }
            }
            if (-not $element.Argument -and $i + 1 -lt $elements.Count -and
                $elements[$i + 1] -isnot [System.Management.Automation.Language.CommandParameterAst]) {
                $i++  # the parameter's value
            }
        }
        else {
            $positional++
        }
    }
    if ($name -eq 'Join-Path' -and $positional -gt 2) {
        Add-Problem $node 'Join-Path con mas de dos partes (5.1 acepta solo -Path y -ChildPath)'
    }
    if ($name -eq 'New-Object') {
        $binding = Get-NewObjectBinding $node
        if (-not $binding) { return }
        if (-not $binding.Resolution) {
            Add-Use 'Unfollowed' $node 'tipo calculado'
            return
        }
        Report-TypeResolution $node $binding.Resolution
        if (-not $binding.Type) { return }
        $script:Current.Counts.Checked++
        Test-Constructor $node $binding.Type $binding.Count
        if ($binding.Property) { Test-PropertyBag $node $binding.Type $binding.Property }
    }
}

function Test-StringNode {
    param($Node)
    if ([string]$Node.StringConstantType -like 'DoubleQuoted*' -and $Node.Extent.Text.Contains('`u{')) {
        Add-Problem $Node 'secuencia `u{...}'
    }
}

function Test-AssignmentNode {
    param($Node)
    if ([string]$Node.Operator -eq 'QuestionQuestionEquals') { Add-Problem $Node 'operador ??=' }
    if ($Node.Left -isnot [System.Management.Automation.Language.MemberExpressionAst]) { return }
    $text = Get-ConstantText $Node.Right
    if ($null -eq $text) { return }
    $target = Resolve-MemberUse $Node.Left
    if ($target) { Test-EnumText $Node $target.Type $text }
}

function Test-TypeNode {
    param($Node)
    $resolution = Resolve-TypeName $Node.TypeName
    if ($resolution.Status -ne 'Ordered') {
        Report-TypeResolution $Node $resolution
        return
    }
    $parent = $Node.Parent
    if ($Node -isnot [System.Management.Automation.Language.TypeConstraintAst] -or
        $parent -isnot [System.Management.Automation.Language.ConvertExpressionAst] -or
        $parent.Child -isnot [System.Management.Automation.Language.HashtableAst]) {
        Add-Problem $Node '[ordered] fuera de un @{...}: en 5.1 no es un tipo'
    }
}

function Test-ConvertNode {
    param($Node)
    $type = (Resolve-TypeName $Node.Type.TypeName).Type
    if ($Node.Child -is [System.Management.Automation.Language.HashtableAst] -and $Node.Type.TypeName.FullName -ne 'pscustomobject') {
        Test-PropertyBag $Node $type $Node.Child
    }
    elseif ($Node.Child -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
        Test-EnumText $Node $type $Node.Child.Value
    }
}

function Test-AttributeNode {
    param($Node)
    $resolution = Resolve-TypeName ([System.Management.Automation.Language.TypeName]::new($Node.Extent, $Node.TypeName.FullName + 'Attribute'))
    if ($resolution.Status -eq 'Missing') { $resolution = Resolve-TypeName $Node.TypeName }
    Report-TypeResolution $Node $resolution
    if (-not $resolution.Type) { return }
    foreach ($argument in $Node.NamedArguments) {
        $script:Current.Counts.Checked++
        if (-not (Test-NIVRAHasMember $resolution.Type $argument.ArgumentName)) {
            Add-MissingMember $Node $resolution.Type ('miembro de .NET que .NET Framework 4.8 no tiene: {0}.{1}' -f $resolution.Type.FullName, $argument.ArgumentName)
        }
    }
    $script:Current.Counts.Checked++
    Test-Constructor $Node $resolution.Type $Node.PositionalArguments.Count
}
