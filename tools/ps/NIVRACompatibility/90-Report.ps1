# ---------------------------------------------------------------------------
# The scripts read and checked together, one record per file
# ---------------------------------------------------------------------------

function New-Unit {
    param([string]$File)
    $unit = @{
        File = $File
        Problems = New-Object System.Collections.Generic.List[string]
        Unfollowed = New-Object System.Collections.Generic.List[string]
        Counts = @{ Checked = 0; PowerShell = 0; Unfollowed = 0; Types = 0 }
        Uses = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        Ast = $null
        Nodes = @()
        Namespaces = New-Object System.Collections.Generic.List[string]
        TypeCache = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        Scopes = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        Memo = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        MemberMemo = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        Contexts = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        NewObjects = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        Functions = @{}
        Neighbours = $null
        FunctionTypes = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        ScriptLevel = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    }
    $bytes = [System.IO.File]::ReadAllBytes($File)
    if ($bytes.Length -lt 3 -or $bytes[0] -ne 0xEF -or $bytes[1] -ne 0xBB -or $bytes[2] -ne 0xBF) {
        $unit.Problems.Add('sin marca de orden de bytes UTF-8: 5.1 lo leeria en la pagina de codigos ANSI')
    }
    $tokens = $null
    $errors = $null
    $unit.Ast = [System.Management.Automation.Language.Parser]::ParseFile($File, [ref]$tokens, [ref]$errors)
    foreach ($parseError in $errors) {
        $unit.Problems.Add(('{0}: error de sintaxis: {1}' -f $parseError.Extent.StartLineNumber, $parseError.Message))
    }
    $unit.Nodes = $unit.Ast.FindAll({ $true }, $true)
    foreach ($using in $unit.Ast.UsingStatements) {
        if ([string]$using.UsingStatementKind -eq 'Namespace') { $unit.Namespaces.Add($using.Name.Value) }
    }
    $unit.ByKind = New-Object 'System.Collections.Generic.Dictionary[string,object]'
    foreach ($node in $unit.Nodes) {
        $kind = $node.GetType().Name
        $list = $null
        if (-not $unit.ByKind.TryGetValue($kind, [ref]$list)) {
            $list = New-Object System.Collections.Generic.List[object]
            $unit.ByKind[$kind] = $list
        }
        $list.Add($node)
    }
    foreach ($node in Get-NodesOf 'FunctionDefinitionAst' $unit) { $unit.Functions[$node.Name] = $node }
    return $unit
}

# Checks the given files and every .ps1 under the given folders together (a
# class one script compiles is known to the others), leaving out the folders
# named tests: their scripts run only on PowerShell 7. Returns one record per
# file with its problems, the uses it checked and those it could not follow.
function Get-CompatibilityReport {
    param([string[]]$Path)
    [void](Initialize-NIVRANet48)
    $script:CheckRun = @{
        Sources = New-Object System.Collections.Generic.List[object]
        ScriptTypes = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        DerivedCache = @{}
        SkippedTests = 0
        Units = @()
        Adapted = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        Writes = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        Cycles = 0
        StoredNames = $null
        WriteIndex = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        OpenWrites = $null
        Dictionary = $script:Net48.Types['System.Collections.Specialized.OrderedDictionary']
        Calls = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        Definitions = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        ParameterTypes = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        Fields = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        UnitOfAst = New-Object 'System.Collections.Generic.Dictionary[object,object]'
        CustomObject = $script:Net48['PSObject']
        StoredProperties = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
        JsonTypes = @(foreach ($name in @('System.String', 'System.Int32', 'System.Int64', 'System.Double', 'System.Decimal', 'System.Boolean', 'System.Object[]', 'System.DateTime')) {
                Find-TypeByName $name
            }) + $script:Net48['PSObject']
    }
    $units = New-Object System.Collections.Generic.List[object]
    $files = New-Object System.Collections.Generic.List[string]
    foreach ($root in $Path) {
        if (Test-Path -LiteralPath $root -PathType Leaf) { $files.Add((Get-Item -LiteralPath $root).FullName) }
        elseif (Test-Path -LiteralPath $root -PathType Container) {
            $base = (Get-Item -LiteralPath $root).FullName
            foreach ($file in Get-ChildItem -LiteralPath $base -Recurse -File -Filter '*.ps1') {
                $relative = $file.FullName.Substring($base.Length).TrimStart('/', '\')
                if (@($relative -split '[/\\]' | Select-Object -SkipLast 1) -contains 'tests') {
                    $script:CheckRun.SkippedTests++
                    continue
                }
                $files.Add($file.FullName)
            }
        }
        else {
            $unit = @{ File = $root; Problems = New-Object System.Collections.Generic.List[string]; Unfollowed = @()
                Counts = @{ Checked = 0; PowerShell = 0; Unfollowed = 0; Types = 0 } }
            $unit.Problems.Add('no existe')
            $units.Add($unit)
        }
    }
    $parsed = @(foreach ($file in $files | Sort-Object -Unique) { New-Unit $file })
    foreach ($unit in $parsed) {
        $script:Current = $unit
        foreach ($node in Get-NodesOf 'CommandAst' $unit) {
            if ((Get-CommandName $node) -eq 'Add-Type') { Register-AddType $node }
        }
        Register-DeclaredTypes $unit
    }
    $script:Current = $null
    Invoke-CSharpChecks
    $script:CheckRun.Units = $parsed
    foreach ($unit in $parsed) {
        $script:Current = $unit
        $script:CheckRun.UnitOfAst[$unit.Ast] = $unit
        Register-Variables $unit.Ast
        Register-FieldWrites $unit
        Register-Calls $unit
    }
    foreach ($unit in $parsed) { Invoke-UnitChecks $unit }
    Invoke-UnfollowedAgain $parsed
    foreach ($unit in $parsed) {
        Complete-UnitUses $unit
        $units.Add($unit)
    }
    return $units
}

# A value in a cycle of values (a tree of records, a queue of its own
# elements) may come out unknown while the rest of the cycle is still being
# worked out. Once every use has been looked at, what stayed unknown is
# forgotten and the uses not followed are looked at again, until a round
# follows no more of them.
function Invoke-UnfollowedAgain {
    param($Units)
    for ($round = 0; $round -lt 4; $round++) {
        $before = 0
        foreach ($unit in $Units) { $before += @($unit.Uses.Values | Where-Object { $_.Kind -eq 'Unfollowed' }).Count }
        if ($before -eq 0) { return }
        Clear-UnknownResults $Units
        $after = 0
        foreach ($unit in $Units) {
            $script:Current = $unit
            $nodes = @(foreach ($entry in $unit.Uses.GetEnumerator()) { if ($entry.Value.Kind -eq 'Unfollowed') { $entry.Key } })
            foreach ($node in $nodes) {
                if ($node -is [System.Management.Automation.Language.MemberExpressionAst]) { [void](Resolve-MemberUse $node) }
            }
            $after += @($unit.Uses.Values | Where-Object { $_.Kind -eq 'Unfollowed' }).Count
        }
        $script:Current = $null
        if ($after -ge $before) { return }
    }
}

function Clear-UnknownResults {
    param($Units)
    $unknown = { param($value) (Test-Tentative $value) -or [object]::ReferenceEquals($value, $script:Pending) -or [object]::ReferenceEquals($value, $script:Exhausted) -or (Test-Vague $value) }
    $caches = New-Object System.Collections.Generic.List[object]
    foreach ($unit in $Units) { foreach ($cache in @($unit.Memo, $unit.MemberMemo, $unit.FunctionTypes, $unit.ScriptLevel, $unit.Contexts)) { $caches.Add($cache) } }
    $caches.Add($script:CheckRun.ParameterTypes)
    $caches.Add($script:CheckRun.StoredProperties)
    foreach ($cache in $caches) {
        foreach ($key in @($cache.Keys)) { if (& $unknown $cache[$key]) { [void]$cache.Remove($key) } }
    }
    # Stores whose object was not known are matched to their objects again.
    foreach ($writes in $script:CheckRun.Writes.Values) {
        foreach ($write in $writes) { if ($write.ContainsKey('Origins') -and -not $write.Origins) { $write.Remove('Origins') } }
    }
    $script:CheckRun.WriteIndex.Clear()
    $script:CheckRun.StoredNames = $null
    foreach ($fields in $script:CheckRun.Fields.Values) {
        foreach ($key in @($fields.Keys)) {
            $field = $fields[$key]
            if ((& $unknown $field) -or $field.Unknown -or ($field.Has -and -not $field.Known)) { [void]$fields.Remove($key) }
        }
    }
}

# One file's problems, for the checker's own tests.
function Get-CompatibilityProblems {
    param([string]$File)
    $report = @(Get-CompatibilityReport -Path $File)
    return $report[0].Problems
}
