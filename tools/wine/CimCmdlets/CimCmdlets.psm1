# Stands in, inside the Wine test prefix, for PowerShell's CimCmdlets: under
# Wine the real Get-CimInstance fails (its native management DLL is missing)
# and that failure leaves every later Windows Forms call of the process hung.
# It answers Win32_Process from the process list that uiwalk.exe reads,
# command lines included, so that code which guards against a running game
# sees what a test started. Any other class is refused with an error.

$script:Uiwalk = 'C:\tier\uiwalk.exe'

# One WQL comparison: Property operator literal.
$script:Comparison = '^\s*(\w+)\s*(=|<>|!=|<=|>=|<|>|\s+LIKE\s+)\s*(''(?:[^''\\]|\\.)*''|"(?:[^"\\]|\\.)*"|-?\d+)\s*$'

function ConvertFrom-WqlLiteral {
    param([string]$Literal)
    if ($Literal -match '^-?\d+$') { return [long]$Literal }
    return [regex]::Replace($Literal.Substring(1, $Literal.Length - 2), '\\(.)', '$1')
}

function Test-WqlComparison {
    param($Item, [string]$Property, [string]$Operator, $Value)
    $actual = $Item.$Property
    switch ($Operator) {
        'LIKE' {
            $pattern = '^' + (([regex]::Escape([string]$Value)) -replace '%', '.*' -replace '_', '.') + '$'
            return ([string]$actual) -match $pattern
        }
        '=' { return $actual -eq $Value }
        '<>' { return $actual -ne $Value }
        '!=' { return $actual -ne $Value }
        '<' { return $actual -lt $Value }
        '>' { return $actual -gt $Value }
        '<=' { return $actual -le $Value }
        '>=' { return $actual -ge $Value }
    }
}

# A WHERE clause as a list of OR-ed groups of AND-ed comparisons (no
# parentheses: the callers' filters have none).
function ConvertFrom-WqlFilter {
    param([string]$Filter)
    $groups = @()
    foreach ($alternative in [regex]::Split($Filter, '\s+OR\s+', 'IgnoreCase')) {
        $group = @()
        foreach ($term in [regex]::Split($alternative, '\s+AND\s+', 'IgnoreCase')) {
            $match = [regex]::Match($term, $script:Comparison, 'IgnoreCase')
            if (-not $match.Success) { throw ('Filtro WQL no admitido en el prefijo de pruebas: ' + $Filter) }
            $group += , @($match.Groups[1].Value, $match.Groups[2].Value.Trim().ToUpperInvariant(),
                (ConvertFrom-WqlLiteral $match.Groups[3].Value))
        }
        $groups += , $group
    }
    return , $groups
}

function Get-TierProcess {
    if (-not (Test-Path -LiteralPath $script:Uiwalk)) { throw ('Falta ' + $script:Uiwalk + ' en el prefijo de pruebas') }
    $json = (& $script:Uiwalk --ascii procs) -join "`n"
    if ($LASTEXITCODE -ne 0) { throw ('uiwalk procs termino con ' + $LASTEXITCODE) }
    foreach ($process in ($json | ConvertFrom-Json).processes) {
        $item = [pscustomobject]@{
            PSTypeName = 'Microsoft.Management.Infrastructure.CimInstance#root/cimv2/Win32_Process'
            Name = $process.name
            Caption = $process.name
            Description = $process.name
            ProcessId = [uint32]$process.processId
            Handle = [string]$process.processId
            ParentProcessId = [uint32]$process.parentProcessId
            CommandLine = $process.commandLine
            CimClass = 'root/cimv2:Win32_Process'
        }
        $item
    }
}

function Get-CimInstance {
    [CmdletBinding(DefaultParameterSetName = 'ClassName')]
    param(
        [Parameter(ParameterSetName = 'ClassName', Mandatory = $true, Position = 0)][string]$ClassName,
        [Parameter(ParameterSetName = 'ClassName')][string]$Filter,
        [Parameter(ParameterSetName = 'Query', Mandatory = $true)][string]$Query,
        [Parameter(ParameterSetName = 'Query')][string]$QueryDialect = 'WQL',
        [string]$Namespace = 'root/cimv2',
        [string[]]$Property,
        [uint32]$OperationTimeoutSec
    )
    if ($PSCmdlet.ParameterSetName -eq 'Query') {
        $match = [regex]::Match($Query, '^\s*SELECT\s+.+?\s+FROM\s+(\w+)(?:\s+WHERE\s+(.+?))?\s*$', 'IgnoreCase')
        if (-not $match.Success) { throw ('Consulta WQL no admitida en el prefijo de pruebas: ' + $Query) }
        $ClassName = $match.Groups[1].Value
        $Filter = $match.Groups[2].Value
    }
    if ($Namespace.Replace('\', '/') -ne 'root/cimv2' -or $ClassName -ne 'Win32_Process') {
        throw ('El prefijo de pruebas solo responde Win32_Process, no ' + $Namespace + ':' + $ClassName)
    }
    $groups = @()
    if (-not [string]::IsNullOrWhiteSpace($Filter)) { $groups = ConvertFrom-WqlFilter $Filter }
    foreach ($item in Get-TierProcess) {
        $keep = $groups.Count -eq 0
        foreach ($group in $groups) {
            $all = $true
            foreach ($comparison in $group) {
                if (-not (Test-WqlComparison $item $comparison[0] $comparison[1] $comparison[2])) { $all = $false; break }
            }
            if ($all) { $keep = $true; break }
        }
        if ($keep) { $item }
    }
}

Export-ModuleMember -Function Get-CimInstance
