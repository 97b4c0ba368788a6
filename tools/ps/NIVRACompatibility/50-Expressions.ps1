# ---------------------------------------------------------------------------
# Expressions
# ---------------------------------------------------------------------------

function Get-ExpressionType {
    param($Expression)
    if ($null -eq $Expression) { return $null }
    $cached = $null
    $final = $false
    $tries = 0
    if ($script:Current.Memo.TryGetValue($Expression, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        if (-not (Test-Tentative $cached)) { return $cached }
        $tries = $cached.Item2
        $final = $tries -ge $script:Retries
    }
    $before = $script:CheckRun.Cycles
    $script:Current.Memo[$Expression] = $script:Pending
    $result = Get-ExpressionTypeUncached $Expression
    Save-Result $script:Current.Memo $Expression $result $before -Final:$final -Tries ($tries + 1)
    return $result
}

function Get-ExpressionTypeUncached {
    param($Expression)
    $net = $script:Net48
    switch ($Expression.GetType().Name) {
        'StringConstantExpressionAst' { return New-Known $net.String $true }
        'ExpandableStringExpressionAst' { return New-Known $net.String $true }
        'ConstantExpressionAst' {
            if ($null -eq $Expression.Value) { return $null }
            return New-Known (Find-NIVRANet48Type $Expression.Value.GetType().FullName) $true
        }
        'TypeExpressionAst' { return New-Known $net.Type }
        'ArrayExpressionAst' { return Get-ArrayExpressionType $Expression }
        'ArrayLiteralAst' { return Get-ArrayType @($Expression.Elements) }
        'HashtableAst' {
            $known = New-Known (Find-NIVRANet48Type 'System.Collections.Hashtable') $true
            $known.Origins = @($Expression)
            return $known
        }
        'ScriptBlockExpressionAst' { return New-Known (Find-NIVRANet48Type ($sma + 'ScriptBlock')) $true }
        'ParenExpressionAst' { return Get-StatementType $Expression.Pipeline }
        'VariableExpressionAst' { return Get-VariableType $Expression }
        'MemberExpressionAst' { return Resolve-MemberUse $Expression }
        'InvokeMemberExpressionAst' { return Resolve-MemberUse $Expression }
        'IndexExpressionAst' { return Get-IndexType $Expression }
        'ConvertExpressionAst' {
            $resolution = Resolve-TypeName $Expression.Type.TypeName
            $name = $Expression.Type.TypeName.FullName
            if ($name -eq 'pscustomobject' -or $resolution.Status -eq 'Ordered') {
                # The keys of the hashtable it is made of become its notes.
                $type = $resolution.Type
                if ($name -eq 'pscustomobject') { $type = $script:CheckRun.CustomObject }
                $known = New-Known $type $true
                $from = Get-ExpressionType $Expression.Child
                if ($from -and $from.Origins) { $known.Origins = $from.Origins }
                return $known
            }
            if ($name -eq 'array') { return New-Known (Find-TypeByName 'System.Object[]') }
            if ($name -eq 'void') { return $null }
            return New-Known $resolution.Type
        }
        'AttributedExpressionAst' { return Get-ExpressionType $Expression.Child }
        'BinaryExpressionAst' { return Get-BinaryType $Expression }
        'UnaryExpressionAst' {
            switch ([string]$Expression.TokenKind) {
                { $_ -eq 'Not' -or $_ -eq 'Exclaim' } { return New-Known (Find-NIVRANet48Type 'System.Boolean') }
                'Join' { return New-Known $net.String }
                'Comma' { return New-Known (Find-TypeByName 'System.Object[]') $true }
                { $_ -like '*PlusPlus' -or $_ -like '*MinusMinus' } { return Get-ExpressionType $Expression.Child }
            }
            return $null
        }
    }
    return $null
}

# An array whose elements are all of one known type is an array of it, for
# what foreach and member access reach; elements of several classes, an
# array of the class they all derive from (a form, a label and a grid are
# controls).
function Get-ArrayType {
    param($Elements)
    $element = $null
    $types = New-Object System.Collections.Generic.List[object]
    foreach ($item in $Elements) {
        $known = $null
        if ($item) { $known = Get-ExpressionType $item }
        if (-not $known) { $types = $null; break }
        $types.Add($known.Type)
        if ($types.Count -eq 1) { $element = $known } elseif ($element) { $element = Join-Known $element $known }
    }
    $array = Find-TypeByName 'System.Object[]'
    if (-not $element -and $types -and $types.Count -gt 0 -and $types.Count -le 8) {
        # A few values of different kinds written together: each keeps its
        # own type by its place.
        $known = New-Known $array $true
        $known.Items = @(foreach ($item in $Elements) { Get-ExpressionType $item })
        return $known
    }
    if ($element -and -not $element.Json) {
        $known = New-Known $element.Type.MakeArrayType() $true
        $known.Element = $element
        return $known
    }
    $known = New-Known $array $true
    if ($element) { $known.Element = $element }
    elseif ($types -and $types.Count -gt 0) {
        $base = $types[0]
        while ($base -and @($types | Where-Object { -not (Test-NIVRAAssignable $base $_) }).Count -gt 0) { $base = $base.BaseType }
        if ($base -and $base -ne $script:Net48.Object) { $known.Element = New-Known $base }
    }
    return $known
}

# @(...): an array of what its one statement gives, element by element.
function Get-ArrayExpressionType {
    param($Expression)
    $statements = $Expression.SubExpression.Statements
    $array = New-Known (Find-TypeByName 'System.Object[]') $true
    if ($statements.Count -eq 0) {
        $array.Empty = $true
        return $array
    }
    if ($statements.Count -gt 1) {
        # One value a line: the elements written out.
        $values = @(foreach ($statement in $statements) {
                if ($statement -isnot [System.Management.Automation.Language.PipelineAst] -or $statement.PipelineElements.Count -ne 1 -or
                    $statement.PipelineElements[0] -isnot [System.Management.Automation.Language.CommandExpressionAst]) { return $array }
                $statement.PipelineElements[0].Expression
            })
        return Get-ArrayType $values
    }
    if ($statements.Count -ne 1) { return $array }
    $inner = $statements[0]
    $known = $null
    $before = $script:CheckRun.Cycles
    if ($inner -is [System.Management.Automation.Language.PipelineAst]) {
        if ($inner.PipelineElements.Count -eq 1 -and $inner.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
            $expression = $inner.PipelineElements[0].Expression
            if ($expression -is [System.Management.Automation.Language.ArrayLiteralAst]) { return Get-ArrayType @($expression.Elements) }
        }
        $known = Get-StatementType $inner
    }
    elseif ($inner -is [System.Management.Automation.Language.ForEachStatementAst]) {
        # What each pass leaves: every statement of the loop's that gives a
        # value, all of them known.
        $values = @($inner.Body.FindAll({
                    param($node)
                    $node -is [System.Management.Automation.Language.PipelineAst] -and (Test-OutputStatement $node $inner) -and
                    (Get-OwnerBlock $node) -eq (Get-OwnerBlock $inner) -and -not (Test-VoidCall $node) -and -not (Test-SilentStatement $node)
                }, $true))
        foreach ($value in $values) {
            $each = Get-StatementType $value
            if ($each -and (Test-NIVRACollectionType $each.Type)) { $each = Get-ElementKnown $each }
            if ($each) { $known = Join-Known $known $each }
            if (-not $each -or -not $known) { $known = $null; break }
        }
        if ($known) {
            $array.Element = $known
            return $array
        }
    }
    # Unknown only for now, inside a cycle of values: worked out again.
    if (-not $known) {
        if ($script:CheckRun.Cycles -ne $before) { $array.Partial = $true }
        return $array
    }
    if (Test-NIVRACollectionType $known.Type) {
        $array.Element = Get-ElementKnown $known
        return $array
    }
    if (-not $known.Json) { $array = New-Known $known.Type.MakeArrayType() $true }
    $array.Element = $known
    return $array
}

function Get-BinaryType {
    param($Expression)
    $operator = [string]$Expression.Operator
    switch -Regex ($operator) {
        '^(Format|Join)$' { return New-Known $script:Net48.String }
        '^[IC]?[Ss]plit$' { return New-Known (Find-TypeByName 'System.String[]') }
        '^As$' {
            if ($Expression.Right -is [System.Management.Automation.Language.TypeExpressionAst]) {
                return New-Known (Resolve-TypeName $Expression.Right.TypeName).Type
            }
            return $null
        }
        '^(Is|IsNot|And|Or|Xor)$' { return New-Known (Find-NIVRANet48Type 'System.Boolean') }
    }
    $left = Get-ExpressionType $Expression.Left
    if (-not $left) { return $null }
    if ($operator -match '^[IC]?(Eq|Ne|Gt|Ge|Lt|Le|Like|NotLike|Match|NotMatch|Contains|NotContains|In|NotIn)$') {
        if (Test-NIVRACollectionType $left.Type) { return $null }
        return New-Known (Find-NIVRANet48Type 'System.Boolean')
    }
    if ($left.Type -eq $script:Net48.String -and $operator -match '^([IC]?Replace|Plus|Multiply)$') { return New-Known $script:Net48.String }
    # A time less a time is how long between them.
    if ($operator -eq 'Minus' -and $left.Type.FullName -eq 'System.DateTime') {
        $right = Get-ExpressionType $Expression.Right
        if ($right -and $right.Type.FullName -eq 'System.DateTime') { return New-Known (Find-NIVRANet48Type 'System.TimeSpan') $true }
        if ($right -and $right.Type.FullName -eq 'System.TimeSpan') { return New-Known $left.Type $true }
    }
    # Arithmetic with a fractional number gives one.
    if ($operator -match '^(Plus|Minus|Multiply|Divide|Rem)$') {
        $right = Get-ExpressionType $Expression.Right
        $numbers = @('System.Double', 'System.Single', 'System.Int32', 'System.Int64', 'System.Int16', 'System.Byte', 'System.UInt32', 'System.UInt64')
        if ($right -and $numbers -contains $left.Type.FullName -and $numbers -contains $right.Type.FullName -and
            ($left.Type.FullName -eq 'System.Double' -or $right.Type.FullName -eq 'System.Double')) { return New-Known (Find-NIVRANet48Type 'System.Double') $true }
    }
    # An array plus values: a new array of the elements of both.
    if ($operator -eq 'Plus' -and $left.Type.IsArray) {
        $right = Get-ExpressionType $Expression.Right
        if (-not $right) { return New-Known (Find-TypeByName 'System.Object[]') $true }
        $element = $null
        $all = $false
        foreach ($part in @($left, $right)) {
            if ($part.Empty) { continue }
            $each = $part
            if (Test-NIVRACollectionType $part.Type) { $each = Get-ElementKnown $part }
            if ($each) { $element = Join-Known $element $each }
            if (-not $each -or -not $element) { $all = $true; break }
        }
        $array = New-Known (Find-TypeByName 'System.Object[]') $true
        if (-not $all -and $element) { $array.Element = $element }
        elseif (-not $all -and $left.Empty -and $right.Empty) { $array.Empty = $true }
        return $array
    }
    return $null
}

function Get-IndexType {
    param($Expression)
    # What -match captured: texts only.
    if ($Expression.Target -is [System.Management.Automation.Language.VariableExpressionAst] -and $Expression.Target.VariablePath.UserPath -eq 'Matches') {
        return New-Known $script:Net48.String $true
    }
    $target = Get-ExpressionType $Expression.Target
    if (-not $target) { return $null }
    $index = $Expression.Index
    if ($index -is [System.Management.Automation.Language.ArrayLiteralAst] -or
        ($index -is [System.Management.Automation.Language.BinaryExpressionAst] -and [string]$index.Operator -eq 'DotDot')) {
        return $null
    }
    if ($target.Json) { return New-JsonKnown }
    if ($target.Origins -and -not (Test-NIVRACollectionType $target.Type)) {
        $key = Get-ConstantText $index
        if ($null -ne $key) { return (Get-FieldType $target.Origins $key).Known }
        return Get-AllFieldsType $target.Origins
    }
    $type = $target.Type
    if ($target.Items -and $index -is [System.Management.Automation.Language.ConstantExpressionAst] -and $index.Value -is [int]) {
        $at = $index.Value
        if ($at -lt 0) { $at += @($target.Items).Count }
        if ($at -ge 0 -and $at -lt @($target.Items).Count) { return $target.Items[$at] }
        return $null
    }
    if ($type.IsArray -or $target.Origins) {
        $element = Get-ElementKnown $target
        if ($element -and ($element.Json -or $element.Type -ne $script:Net48.Object)) { return $element }
        if ($type.IsArray) { return New-Known $type.GetElementType() }
    }
    if ($type -eq $script:Net48.String) { return New-Known (Find-NIVRANet48Type 'System.Char') }
    $list = Get-NIVRAMembers $type 'Item'
    if (-not $list) { return $null }
    $types = @($list | Where-Object { $_.Kind -eq 'Property' -and $_.Min -le 1 -and $_.Max -ge 1 } | ForEach-Object { $_.Type } |
        Sort-Object FullName -Unique)
    if ($types.Count -eq 1) { return New-Known $types[0] }
    return $null
}
