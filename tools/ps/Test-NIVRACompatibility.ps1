<#
Checks that PowerShell scripts run on Windows PowerShell 5.1 (.NET Framework
4.x) although the tests run them on PowerShell 7: each file parses, is UTF-8
with a byte-order mark, uses no syntax, cmdlet, parameter, encoding name or
.NET member that 5.1 lacks, and every C# source it hands to Add-Type compiles
as C# 5. Prints one line for each problem, then "N passed, N failed" counting
files; exits 1 when a file fails.
#>
[CmdletBinding()]
param(
    [string[]]$Path,
    [string]$ResultFile
)

$ErrorActionPreference = 'Stop'

# Parameters that PowerShell 7 added to cmdlets 5.1 also has.
$script:MissingParameters = @{
    'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
    'ConvertTo-Json' = @('AsArray', 'EscapeHandling', 'EnumsAsStrings')
    'Get-Content' = @('AsByteStream')
    'Set-Content' = @('AsByteStream')
    'Add-Content' = @('AsByteStream')
    'Join-Path' = @('AdditionalChildPath', 'Extension')
    'Invoke-WebRequest' = @('SkipCertificateCheck', 'SslProtocol', 'Authentication', 'Token', 'MaximumRetryCount',
        'RetryIntervalSec', 'Resume', 'SkipHttpErrorCheck', 'StatusCodeVariable', 'ResponseHeadersVariable',
        'NoProxy', 'SkipHeaderValidation', 'AllowUnencryptedAuthentication', 'HttpVersion', 'ConnectionTimeoutSeconds',
        'OperationTimeoutSeconds', 'PreserveAuthorizationOnRedirect', 'AllowInsecureRedirect')
    'Invoke-RestMethod' = @('SkipCertificateCheck', 'SslProtocol', 'Authentication', 'Token', 'MaximumRetryCount',
        'RetryIntervalSec', 'Resume', 'SkipHttpErrorCheck', 'StatusCodeVariable', 'ResponseHeadersVariable',
        'NoProxy', 'SkipHeaderValidation', 'AllowUnencryptedAuthentication', 'HttpVersion', 'ConnectionTimeoutSeconds',
        'OperationTimeoutSeconds', 'PreserveAuthorizationOnRedirect', 'AllowInsecureRedirect', 'FollowRelLink')
    'ForEach-Object' = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
    'Split-Path' = @('Extension', 'LeafBase')
    'Sort-Object' = @('Top', 'Bottom', 'Stable')
    'Select-String' = @('Raw', 'NoEmphasis', 'Culture')
    'Get-Random' = @('Shuffle')
    'Start-Process' = @('Environment')
    'Test-Path' = @('OlderThan', 'NewerThan')
    'Remove-Item' = @()
    'Get-ChildItem' = @('FollowSymlink')
    'New-Item' = @()
    'Get-Date' = @('AsUTC', 'UnixTimeSeconds')
    'Out-File' = @()
    'Import-Module' = @('UseWindowsPowerShell', 'SkipEditionCheck')
    'Select-Object' = @('SkipIndex', 'CaseInsensitive')
    'Group-Object' = @('CaseSensitive')
    'Get-Process' = @()
    'Wait-Process' = @('Any', 'PassThru')
    'Start-Sleep' = @('Duration')
    'Get-FileHash' = @()
}
$script:ParameterAliases = @{ 'foreach' = 'ForEach-Object'; '%' = 'ForEach-Object'; 'gc' = 'Get-Content';
    'cat' = 'Get-Content'; 'type' = 'Get-Content'; 'sc' = 'Set-Content'; 'ac' = 'Add-Content'; 'iwr' = 'Invoke-WebRequest';
    'irm' = 'Invoke-RestMethod'; 'sort' = 'Sort-Object'; 'sls' = 'Select-String'; 'select' = 'Select-Object';
    'gci' = 'Get-ChildItem'; 'ls' = 'Get-ChildItem'; 'dir' = 'Get-ChildItem'; 'group' = 'Group-Object';
    'saps' = 'Start-Process'; 'start' = 'Start-Process'; 'sleep' = 'Start-Sleep'; 'ipmo' = 'Import-Module' }

# Cmdlets that do not exist in Windows PowerShell 5.1.
$script:MissingCommands = @('Test-Json', 'Get-Error', 'Join-String', 'ConvertFrom-Markdown', 'Show-Markdown',
    'Get-MarkdownOption', 'Set-MarkdownOption', 'Get-Uptime', 'Remove-Alias', 'Get-SecureRandom',
    'ConvertTo-CliXml', 'ConvertFrom-CliXml', 'Get-PSSubsystem', 'Get-ExperimentalFeature',
    'Enable-ExperimentalFeature', 'Disable-ExperimentalFeature', 'Remove-Service', 'Set-Service2')

# -Encoding values that only PowerShell 6 and later understand.
$script:MissingEncodings = @('utf8NoBOM', 'utf8BOM', 'ansi', 'latin1')

# Static members and types that .NET Framework 4.x lacks.
$script:MissingStaticMembers = @(
    'System.IO.Path::GetRelativePath', 'System.IO.Path::Join', 'System.IO.Path::TrimEndingDirectorySeparator',
    'System.IO.Path::EndsInDirectorySeparator', 'System.IO.Path::Exists', 'System.IO.Path::IsPathFullyQualified',
    'System.Convert::ToHexString', 'System.Convert::FromHexString', 'System.Convert::ToHexStringLower',
    'System.IO.File::ReadAllTextAsync', 'System.IO.File::WriteAllTextAsync', 'System.IO.File::ReadAllBytesAsync',
    'System.IO.File::WriteAllBytesAsync', 'System.IO.File::AppendAllTextAsync', 'System.IO.Directory::CreateTempSubdirectory',
    'System.IO.File::CreateSymbolicLink', 'System.IO.Directory::CreateSymbolicLink',
    'System.Security.Cryptography.SHA256::HashData', 'System.Security.Cryptography.SHA1::HashData',
    'System.Security.Cryptography.MD5::HashData', 'System.Security.Cryptography.RandomNumberGenerator::GetInt32',
    'System.Security.Cryptography.RandomNumberGenerator::Fill', 'System.Security.Cryptography.RandomNumberGenerator::GetBytes',
    'System.Environment::ProcessPath', 'System.Environment::ProcessId', 'System.Environment::IsPrivilegedProcess',
    'System.OperatingSystem::IsWindows', 'System.OperatingSystem::IsLinux', 'System.OperatingSystem::IsMacOS',
    'System.Random::Shared', 'System.String::Create', 'System.Math::Clamp', 'System.Guid::CreateVersion7',
    'System.DateTime::UnixEpoch', 'System.TimeSpan::FromMicroseconds', 'System.Threading.Tasks.Task::WaitAsync',
    'System.Net.Http.HttpClient::DefaultProxy'
)
$script:MissingTypePrefixes = @('System.Text.Json', 'System.Threading.Channels', 'System.Buffers.Text',
    'System.Management.Automation.Subsystem', 'System.Runtime.Intrinsics', 'System.Formats.', 'System.Net.Quic',
    'System.Collections.Frozen', 'System.Half', 'System.DateOnly', 'System.TimeOnly', 'System.Index', 'System.Range')
# Methods that exist in .NET Framework only with fewer parameters.
$script:MissingOverloads = @{ 'System.IO.File::Move' = 2; 'System.IO.Directory::Move' = 2 }
# Automatic variables that 5.1 does not set: there they read as $null.
$script:MissingVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR')

$script:TypeAccelerators = @{}
foreach ($entry in ([psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Get).GetEnumerator()) {
    $script:TypeAccelerators[$entry.Key] = $entry.Value.FullName
}

function Resolve-CheckedTypeName {
    param([string]$Name)
    $name = $Name.TrimStart('[').TrimEnd(']')
    if ($script:TypeAccelerators.ContainsKey($name)) { return $script:TypeAccelerators[$name] }
    if ($name -notlike 'System.*' -and $name -notlike 'Microsoft.*') { return 'System.' + $name }
    return $name
}

# The full name of a parameter as PowerShell binds it: an exact name or alias,
# else the one parameter that the abbreviation starts.
function Resolve-CheckedParameter {
    param([string]$Command, [string]$Given)
    $info = Get-Command $Command -ErrorAction SilentlyContinue | Select-Object -First 1
    if (-not $info -or -not $info.Parameters) { return $Given }
    foreach ($parameter in $info.Parameters.Values) {
        if ($parameter.Name -eq $Given -or @($parameter.Aliases) -contains $Given) { return $parameter.Name }
    }
    $candidates = @($info.Parameters.Values | Where-Object { $_.Name.StartsWith($Given, [System.StringComparison]::OrdinalIgnoreCase) })
    if ($candidates.Count -eq 1) { return $candidates[0].Name }
    return $Given
}

function Find-CSharpCompiler {
    $dotnet = (Get-Command dotnet -CommandType Application | Select-Object -First 1).Source
    $root = Split-Path -Parent ((Get-Item -LiteralPath $dotnet).ResolvedTarget)
    if (-not $root) { $root = Split-Path -Parent $dotnet }
    $csc = Get-ChildItem -Path (Join-Path $root 'sdk') -Recurse -Filter 'csc.dll' |
        Where-Object { $_.FullName -like '*Roslyn*bincore*' } | Sort-Object FullName | Select-Object -Last 1
    $refs = Get-ChildItem -Path (Join-Path (Join-Path $root 'packs') 'Microsoft.NETCore.App.Ref') -Directory |
        Sort-Object { [version]($_.Name -replace '-.*$', '') } | Select-Object -Last 1
    $refDir = Get-ChildItem -Path $refs.FullName -Recurse -Filter 'System.Runtime.dll' | Select-Object -First 1
    return @{ Dotnet = $dotnet; Csc = $csc.FullName; References = (Split-Path -Parent $refDir.FullName) }
}

function Test-CSharp5Source {
    param([string]$Source)
    if (-not $script:Compiler) { $script:Compiler = Find-CSharpCompiler }
    $work = Join-Path ([System.IO.Path]::GetTempPath()) ('nivra-csc-' + [guid]::NewGuid().ToString('N'))
    [void][System.IO.Directory]::CreateDirectory($work)
    try {
        $file = Join-Path $work 'Source.cs'
        [System.IO.File]::WriteAllText($file, $Source)
        $arguments = @($script:Compiler.Csc, '-nologo', '-noconfig', '-nostdlib', '-langversion:5', '-target:library',
            ('-out:' + (Join-Path $work 'Source.dll')))
        foreach ($reference in Get-ChildItem -LiteralPath $script:Compiler.References -Filter '*.dll') {
            $arguments += '-r:' + $reference.FullName
        }
        $arguments += $file
        $output = & $script:Compiler.Dotnet exec @arguments 2>&1
        if ($LASTEXITCODE -ne 0) {
            return @($output | Where-Object { $_ -match 'error' } | ForEach-Object { ([string]$_) -replace '^.*Source\.cs', 'C#' })
        }
        return @()
    }
    finally {
        Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue
    }
}

# The text of a -TypeDefinition argument: a literal, or the literal last
# assigned to the variable it names.
function Get-TypeDefinitionText {
    param($Argument, $Ast)
    if ($Argument -is [System.Management.Automation.Language.StringConstantExpressionAst]) { return $Argument.Value }
    if ($Argument -is [System.Management.Automation.Language.ExpandableStringExpressionAst]) { return $Argument.Value }
    if ($Argument -is [System.Management.Automation.Language.VariableExpressionAst]) {
        $name = $Argument.VariablePath.UserPath
        $assignments = $Ast.FindAll({
                param($node)
                $node -is [System.Management.Automation.Language.AssignmentStatementAst] -and
                $node.Left -is [System.Management.Automation.Language.VariableExpressionAst] -and
                $node.Left.VariablePath.UserPath -eq $name
            }, $true)
        foreach ($assignment in @($assignments) | Sort-Object { $_.Extent.StartOffset } -Descending) {
            $value = $assignment.Right
            if ($value -is [System.Management.Automation.Language.CommandExpressionAst]) { $value = $value.Expression }
            if ($value -is [System.Management.Automation.Language.StringConstantExpressionAst] -or
                $value -is [System.Management.Automation.Language.ExpandableStringExpressionAst]) {
                return $value.Value
            }
        }
    }
    return $null
}

function Get-CompatibilityProblems {
    param([string]$File)
    $problems = New-Object System.Collections.Generic.List[string]
    $bytes = [System.IO.File]::ReadAllBytes($File)
    if ($bytes.Length -lt 3 -or $bytes[0] -ne 0xEF -or $bytes[1] -ne 0xBB -or $bytes[2] -ne 0xBF) {
        $problems.Add('sin marca de orden de bytes UTF-8: 5.1 lo leeria en la pagina de codigos ANSI')
    }
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($File, [ref]$tokens, [ref]$errors)
    foreach ($parseError in $errors) {
        $problems.Add(('{0}: error de sintaxis: {1}' -f $parseError.Extent.StartLineNumber, $parseError.Message))
    }
    $report = {
        param($node, [string]$what)
        $problems.Add(('{0}: {1}: {2}' -f $node.Extent.StartLineNumber, $what, ($node.Extent.Text -split "`n")[0].Trim()))
    }

    $nodes = $ast.FindAll({ $true }, $true)
    foreach ($node in $nodes) {
        $kind = $node.GetType().Name
        switch ($kind) {
            'TernaryExpressionAst' { & $report $node 'operador ternario ? :'; continue }
            'PipelineChainAst' { & $report $node 'operador && o || entre tuberias'; continue }
            'BinaryExpressionAst' {
                if ([string]$node.Operator -eq 'QuestionQuestion') { & $report $node 'operador ??' }
                continue
            }
            'AssignmentStatementAst' {
                if ([string]$node.Operator -eq 'QuestionQuestionEquals') { & $report $node 'operador ??=' }
                continue
            }
            'PipelineAst' {
                if ($node.PSObject.Properties['Background'] -and $node.Background) { & $report $node 'tuberia en segundo plano con &' }
                continue
            }
            'ScriptBlockAst' {
                if ($node.PSObject.Properties['CleanBlock'] -and $node.CleanBlock) { & $report $node 'bloque clean' }
                continue
            }
            'VariableExpressionAst' {
                if ($script:MissingVariables -contains $node.VariablePath.UserPath) {
                    & $report $node ('variable automatica $' + $node.VariablePath.UserPath + ' (no existe en 5.1)')
                }
                continue
            }
            { $_ -eq 'ExpandableStringExpressionAst' -or $_ -eq 'StringConstantExpressionAst' } {
                if ([string]$node.StringConstantType -like 'DoubleQuoted*' -and $node.Extent.Text -match '`u\{') {
                    & $report $node 'secuencia `u{...}'
                }
                continue
            }
            'TypeExpressionAst' {
                $type = Resolve-CheckedTypeName $node.TypeName.FullName
                foreach ($prefix in $script:MissingTypePrefixes) {
                    if ($type.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)) {
                        & $report $node ('tipo de .NET que .NET Framework no tiene: ' + $type)
                    }
                }
                continue
            }
        }
        if ($node -is [System.Management.Automation.Language.MemberExpressionAst]) {
            if ($node.PSObject.Properties['NullConditional'] -and $node.NullConditional) { & $report $node 'operador ?.' }
            if ($node.Static -and $node.Expression -is [System.Management.Automation.Language.TypeExpressionAst] -and
                $node.Member -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
                $member = (Resolve-CheckedTypeName $node.Expression.TypeName.FullName) + '::' + $node.Member.Value
                $known = $script:MissingStaticMembers | Where-Object { $_ -eq $member }
                if ($known) { & $report $node ('miembro de .NET que .NET Framework no tiene: ' + $member) }
                if ($script:MissingOverloads.ContainsKey($member) -and
                    $node -is [System.Management.Automation.Language.InvokeMemberExpressionAst] -and
                    @($node.Arguments).Count -gt $script:MissingOverloads[$member]) {
                    & $report $node ('sobrecarga de ' + $member + ' que .NET Framework no tiene')
                }
            }
        }
        if ($node -is [System.Management.Automation.Language.IndexExpressionAst] -and
            $node.PSObject.Properties['NullConditional'] -and $node.NullConditional) {
            & $report $node 'operador ?[]'
        }
        if ($node -is [System.Management.Automation.Language.CommandAst]) {
            $name = $node.GetCommandName()
            if (-not $name) { continue }
            if ($script:ParameterAliases.ContainsKey($name)) { $name = $script:ParameterAliases[$name] }
            $known = $script:MissingCommands | Where-Object { $_ -eq $name }
            if ($known) { & $report $node ('comando que 5.1 no tiene: ' + $name) }
            $missing = $null
            foreach ($key in $script:MissingParameters.Keys) { if ($key -eq $name) { $missing = $script:MissingParameters[$key] } }
            $elements = $node.CommandElements
            $positional = 0
            for ($i = 1; $i -lt $elements.Count; $i++) {
                $element = $elements[$i]
                if ($element -is [System.Management.Automation.Language.CommandParameterAst]) {
                    $parameter = Resolve-CheckedParameter $name $element.ParameterName
                    foreach ($banned in @($missing)) {
                        if ($banned -and $banned -eq $parameter) {
                            & $report $node ('parametro que 5.1 no tiene: ' + $name + ' -' + $banned)
                        }
                    }
                    if ('Encoding'.StartsWith($parameter, [System.StringComparison]::OrdinalIgnoreCase) -and $parameter.Length -ge 3) {
                        $value = $element.Argument
                        if (-not $value -and $i + 1 -lt $elements.Count) { $value = $elements[$i + 1] }
                        $text = ''
                        if ($value) { $text = $value.Extent.Text.Trim("'", '"') }
                        $badEncoding = $script:MissingEncodings | Where-Object { $_ -eq $text }
                        if ($badEncoding -or $text -match '^[0-9]+$') { & $report $node ('valor de -Encoding que 5.1 no tiene: ' + $text) }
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
                & $report $node 'Join-Path con mas de dos partes (5.1 acepta solo -Path y -ChildPath)'
            }
            if ($name -eq 'Add-Type') {
                for ($i = 1; $i -lt $elements.Count; $i++) {
                    $element = $elements[$i]
                    if ($element -is [System.Management.Automation.Language.CommandParameterAst] -and
                        'TypeDefinition'.StartsWith($element.ParameterName, [System.StringComparison]::OrdinalIgnoreCase) -and
                        $element.ParameterName.Length -ge 2) {
                        $argument = $element.Argument
                        if (-not $argument -and $i + 1 -lt $elements.Count) { $argument = $elements[$i + 1] }
                        $source = Get-TypeDefinitionText $argument $ast
                        if ($null -eq $source) {
                            & $report $node 'Add-Type -TypeDefinition sin texto literal: no se puede comprobar como C# 5'
                        }
                        else {
                            foreach ($message in Test-CSharp5Source $source) { & $report $node ('C# 5: ' + $message) }
                        }
                    }
                }
            }
        }
    }
    return $problems
}

# Dot-sourcing only defines the functions, for the checker's own tests.
if ($MyInvocation.InvocationName -ne '.') {
    $files = @()
    foreach ($root in $Path) {
        if (Test-Path -LiteralPath $root -PathType Leaf) { $files += Get-Item -LiteralPath $root }
        else { $files += Get-ChildItem -LiteralPath $root -Recurse -File -Filter '*.ps1' }
    }
    $passed = 0
    $failed = 0
    foreach ($file in $files | Sort-Object FullName) {
        $problems = @(Get-CompatibilityProblems $file.FullName)
        if ($problems.Count -eq 0) {
            $passed++
            continue
        }
        $failed++
        foreach ($problem in $problems) { Write-Host ($file.FullName + ':' + $problem) }
    }
    Write-Host ('compatibilidad con Windows PowerShell 5.1: {0} passed, {1} failed' -f $passed, $failed)
    if ($ResultFile) { [System.IO.File]::WriteAllText($ResultFile, ('{0} {1}' -f $passed, $failed)) }
    if ($failed -gt 0) { exit 1 }
}
