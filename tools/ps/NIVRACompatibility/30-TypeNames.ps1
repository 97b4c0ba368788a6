# ---------------------------------------------------------------------------
# What a type name in a script means on 5.1
# ---------------------------------------------------------------------------

# What a type name in a script means on 5.1: @{ Type; Status; Name } with
# Status Found, Missing, Script (a class of the scripts without metadata),
# Outside (an engine type no reference assembly here describes) or Ordered.
function Resolve-TypeName {
    param($TypeName)
    $key = $TypeName.FullName
    $cached = $null
    if ($script:Current.TypeCache.TryGetValue($key, [ref]$cached)) { return $cached }
    $result = Resolve-TypeNameUncached $TypeName
    $script:Current.TypeCache[$key] = $result
    return $result
}

function Resolve-TypeNameUncached {
    param($TypeName)
    if ($TypeName -is [System.Management.Automation.Language.ArrayTypeName]) {
        $element = Resolve-TypeName $TypeName.ElementType
        $result = @{ Type = $null; Status = $element.Status; Name = $TypeName.FullName; Missing = $element.Missing }
        if ($element.Type) {
            if ($TypeName.Rank -eq 1) { $result.Type = $element.Type.MakeArrayType() } else { $result.Type = $element.Type.MakeArrayType($TypeName.Rank) }
        }
        return $result
    }
    if ($TypeName -is [System.Management.Automation.Language.GenericTypeName]) {
        $arguments = @($TypeName.GenericArguments | ForEach-Object { Resolve-TypeName $_ })
        $definition = Resolve-SimpleTypeName ($TypeName.TypeName.FullName + '`' + $arguments.Count)
        $missing = @($definition.Missing) + @($arguments | ForEach-Object { $_.Missing })
        $result = @{ Type = $definition.Type; Status = $definition.Status; Name = $TypeName.FullName; Missing = @($missing | Where-Object { $_ }) }
        if ($result.Missing.Count -gt 0) { $result.Status = 'Missing' }
        if ($definition.Type -and @($arguments | Where-Object { -not $_.Type }).Count -eq 0) {
            try { $result.Type = $definition.Type.MakeGenericType([type[]]@($arguments | ForEach-Object { $_.Type })) } catch { }
        }
        return $result
    }
    return Resolve-SimpleTypeName $TypeName.FullName
}

function Resolve-SimpleTypeName {
    param([string]$Name)
    if ($Name -eq 'ordered') { return @{ Type = $script:Net48.Types['System.Collections.Specialized.OrderedDictionary']; Status = 'Ordered'; Name = $Name; Missing = @() } }
    $candidates = New-Object System.Collections.Generic.List[string]
    if ($script:Accelerators51.ContainsKey($Name)) { $candidates.Add($script:Accelerators51[$Name]) }
    $candidates.Add($Name)
    $candidates.Add('System.' + $Name)
    foreach ($namespace in $script:Current.Namespaces) { $candidates.Add($namespace + '.' + $Name) }
    foreach ($candidate in $candidates) {
        $type = Find-NIVRANet48Type $candidate
        if ($type) { return @{ Type = $type; Status = 'Found'; Name = $candidate; Missing = @() } }
        $scripted = $null
        if ($script:CheckRun.ScriptTypes.TryGetValue($candidate, [ref]$scripted)) {
            if ($scripted -is [type]) { return @{ Type = $scripted; Status = 'Found'; Name = $candidate; Missing = @() } }
            return @{ Type = $null; Status = 'Script'; Name = $candidate; Missing = @() }
        }
    }
    foreach ($candidate in $candidates) {
        foreach ($prefix in $script:OutsideNamespaces) {
            if ($candidate.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)) {
                return @{ Type = $null; Status = 'Outside'; Name = $candidate; Missing = @() }
            }
        }
    }
    return @{ Type = $null; Status = 'Missing'; Name = $Name; Missing = @($Name -replace '`\d+$', '') }
}

# A type written as text, as New-Object takes it.
function Resolve-TypeText {
    param([string]$Text)
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseInput('[' + $Text + ']', [ref]$tokens, [ref]$errors)
    $expression = $ast.Find({ param($node) $node -is [System.Management.Automation.Language.TypeExpressionAst] }, $true)
    if ($errors.Count -gt 0 -or -not $expression) { return @{ Type = $null; Status = 'Missing'; Name = $Text; Missing = @($Text) } }
    return Resolve-TypeName $expression.TypeName
}

function Find-TypeByName {
    param([string]$FullName)
    if ($FullName.EndsWith('[]')) {
        $element = Find-TypeByName $FullName.Substring(0, $FullName.Length - 2)
        if ($element) { return $element.MakeArrayType() }
        return $null
    }
    if ($FullName -match '^(.+)`(\d+)\[(.+)\]$') {
        $definition = Find-NIVRANet48Type ($Matches[1] + '`' + $Matches[2])
        $arguments = @($Matches[3] -split ',' | ForEach-Object { Find-NIVRANet48Type $_.Trim() })
        return $definition.MakeGenericType([type[]]$arguments)
    }
    return Find-NIVRANet48Type $FullName
}

function Report-TypeResolution {
    param($Node, $Resolution)
    if ($Resolution.Status -eq 'Missing') {
        foreach ($name in $Resolution.Missing) {
            if ($name -notmatch '\.') { Add-Problem $Node ('tipo o acelerador que Windows PowerShell 5.1 no tiene: [' + $name + ']') }
            else { Add-Problem $Node ('tipo de .NET que .NET Framework 4.8 no tiene: ' + $name) }
        }
        $script:Current.Counts.Types++
    }
    elseif ($Resolution.Status -eq 'Found') { $script:Current.Counts.Types++ }
    else { Add-Use 'Unfollowed' $Node ('tipo sin metadatos aqui: ' + $Resolution.Name) }
}
