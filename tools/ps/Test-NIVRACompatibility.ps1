<#
Checks that PowerShell scripts run on Windows PowerShell 5.1 (.NET Framework
4.8) although the tests run them on PowerShell 7: each file parses, is UTF-8
with a byte-order mark, uses no syntax, cmdlet, parameter, encoding name or
automatic variable that 5.1 lacks, names only .NET types, members, overloads
and enum values that the reference assemblies of .NET Framework 4.8 and of
PowerShell 5.1 have, and every C# source it hands to Add-Type compiles as C# 5
against those assemblies.

-Path takes folders and files, several of them as a comma-separated list
(pwsh -File hands an array over as one text) or as further arguments; the
folders named tests are left out, their scripts run only on PowerShell 7.

To know a receiver's type it follows values through the scripts: typed and
untyped parameters (the latter by what every call passes), script-level
variables and the fields of hashtables and custom objects (by every value
stored in them, in any script that shares the scope), function results
(what they return and what the calls of their own hand on), event handlers'
senders and arguments (from the event's delegate), foreach elements, arrays
grown with +=, filters and sorts, TryGetValue's [ref] variable, and what
ConvertFrom-Json gives, also where a record the scripts made in its shape
may stand in its place. Values that depend on each other are worked out
again once the rest is known. A member use it cannot follow is never a
finding.

Prints one line for each problem, then how many uses of .NET it checked, how
many it could not follow and their share of all member uses, and those by
reason (-ListUnfollowed lists each), then "N passed, N failed" counting
files; exits 1 when a file fails.
#>
[CmdletBinding()]
param(
    [Parameter(Position = 0, ValueFromRemainingArguments = $true)][string[]]$Path,
    [string]$ResultFile,
    [switch]$ListUnfollowed
)

$ErrorActionPreference = 'Stop'
. (Join-Path $PSScriptRoot 'NIVRANet48.ps1')

# What no metadata tells: the cmdlets of 5.1, their parameters and encodings,
# its language and its automatic variables.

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
    'Add-Type' = @('CompilerOptions')
}
$script:ParameterAliases = @{ 'foreach' = 'ForEach-Object'; '%' = 'ForEach-Object'; 'gc' = 'Get-Content';
    'cat' = 'Get-Content'; 'type' = 'Get-Content'; 'sc' = 'Set-Content'; 'ac' = 'Add-Content'; 'iwr' = 'Invoke-WebRequest';
    'irm' = 'Invoke-RestMethod'; 'sort' = 'Sort-Object'; 'sls' = 'Select-String'; 'select' = 'Select-Object';
    'gci' = 'Get-ChildItem'; 'ls' = 'Get-ChildItem'; 'dir' = 'Get-ChildItem'; 'group' = 'Group-Object';
    'saps' = 'Start-Process'; 'start' = 'Start-Process'; 'sleep' = 'Start-Sleep'; 'ipmo' = 'Import-Module';
    'where' = 'Where-Object'; '?' = 'Where-Object' }

# Cmdlets that do not exist in Windows PowerShell 5.1.
$script:MissingCommands = @('Test-Json', 'Get-Error', 'Join-String', 'ConvertFrom-Markdown', 'Show-Markdown',
    'Get-MarkdownOption', 'Set-MarkdownOption', 'Get-Uptime', 'Remove-Alias', 'Get-SecureRandom',
    'ConvertTo-CliXml', 'ConvertFrom-CliXml', 'Get-PSSubsystem', 'Get-ExperimentalFeature',
    'Enable-ExperimentalFeature', 'Disable-ExperimentalFeature', 'Remove-Service', 'Set-Service2')

# -Encoding values that only PowerShell 6 and later understand.
$script:MissingEncodings = @('utf8NoBOM', 'utf8BOM', 'ansi', 'latin1')

# Automatic variables that 5.1 does not set: there they read as $null.
$script:MissingVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR')

# The type accelerators of 5.1 ([semver], [short], [uint], [ordered] as a
# type and the like came later). [ordered] is the parser's own, only in front
# of a hashtable literal.
$sma = 'System.Management.Automation.'
$script:Accelerators51 = @{
    'Alias' = $sma + 'AliasAttribute'; 'AllowEmptyCollection' = $sma + 'AllowEmptyCollectionAttribute'
    'AllowEmptyString' = $sma + 'AllowEmptyStringAttribute'; 'AllowNull' = $sma + 'AllowNullAttribute'
    'ArgumentCompleter' = $sma + 'ArgumentCompleterAttribute'; 'array' = 'System.Array'; 'bool' = 'System.Boolean'
    'byte' = 'System.Byte'; 'char' = 'System.Char'; 'CmdletBinding' = $sma + 'CmdletBindingAttribute'
    'datetime' = 'System.DateTime'; 'decimal' = 'System.Decimal'; 'double' = 'System.Double'
    'DscResource' = $sma + 'DscResourceAttribute'; 'float' = 'System.Single'; 'single' = 'System.Single'
    'guid' = 'System.Guid'; 'hashtable' = 'System.Collections.Hashtable'; 'int' = 'System.Int32'
    'int32' = 'System.Int32'; 'int16' = 'System.Int16'; 'long' = 'System.Int64'; 'int64' = 'System.Int64'
    'ciminstance' = 'Microsoft.Management.Infrastructure.CimInstance'; 'cimclass' = 'Microsoft.Management.Infrastructure.CimClass'
    'cimtype' = 'Microsoft.Management.Infrastructure.CimType'; 'cimconverter' = 'Microsoft.Management.Infrastructure.CimConverter'
    'CimSession' = 'Microsoft.Management.Infrastructure.CimSession'
    'IPEndpoint' = 'System.Net.IPEndPoint'; 'NullString' = $sma + 'Language.NullString'
    'OutputType' = $sma + 'OutputTypeAttribute'; 'ObjectSecurity' = 'System.Security.AccessControl.ObjectSecurity'
    'Parameter' = $sma + 'ParameterAttribute'; 'PhysicalAddress' = 'System.Net.NetworkInformation.PhysicalAddress'
    'pscredential' = $sma + 'PSCredential'; 'PSDefaultValue' = $sma + 'PSDefaultValueAttribute'
    'pslistmodifier' = $sma + 'PSListModifier'; 'psobject' = $sma + 'PSObject'; 'pscustomobject' = $sma + 'PSObject'
    'psprimitivedictionary' = $sma + 'PSPrimitiveDictionary'; 'ref' = $sma + 'PSReference'
    'PSTypeNameAttribute' = $sma + 'PSTypeNameAttribute'; 'regex' = 'System.Text.RegularExpressions.Regex'
    'DscProperty' = $sma + 'DscPropertyAttribute'; 'sbyte' = 'System.SByte'; 'string' = 'System.String'
    'SupportsWildcards' = $sma + 'SupportsWildcardsAttribute'; 'switch' = $sma + 'SwitchParameter'
    'cultureinfo' = 'System.Globalization.CultureInfo'; 'bigint' = 'System.Numerics.BigInteger'
    'securestring' = 'System.Security.SecureString'; 'timespan' = 'System.TimeSpan'; 'uint16' = 'System.UInt16'
    'uint32' = 'System.UInt32'; 'uint64' = 'System.UInt64'; 'uri' = 'System.Uri'
    'ValidateCount' = $sma + 'ValidateCountAttribute'; 'ValidateDrive' = $sma + 'ValidateDriveAttribute'
    'ValidateLength' = $sma + 'ValidateLengthAttribute'; 'ValidateNotNull' = $sma + 'ValidateNotNullAttribute'
    'ValidateNotNullOrEmpty' = $sma + 'ValidateNotNullOrEmptyAttribute'; 'ValidatePattern' = $sma + 'ValidatePatternAttribute'
    'ValidateRange' = $sma + 'ValidateRangeAttribute'; 'ValidateScript' = $sma + 'ValidateScriptAttribute'
    'ValidateSet' = $sma + 'ValidateSetAttribute'; 'ValidateTrustedData' = $sma + 'ValidateTrustedDataAttribute'
    'ValidateUserDrive' = $sma + 'ValidateUserDriveAttribute'; 'version' = 'System.Version'; 'void' = 'System.Void'
    'ipaddress' = 'System.Net.IPAddress'; 'DscLocalConfigurationManager' = $sma + 'DscLocalConfigurationManagerAttribute'
    'WildcardPattern' = $sma + 'WildcardPattern'; 'X509Certificate' = 'System.Security.Cryptography.X509Certificates.X509Certificate'
    'xml' = 'System.Xml.XmlDocument'; 'adsi' = 'System.DirectoryServices.DirectoryEntry'
    'adsisearcher' = 'System.DirectoryServices.DirectorySearcher'; 'wmiclass' = 'System.Management.ManagementClass'
    'wmi' = 'System.Management.ManagementObject'; 'wmisearcher' = 'System.Management.ManagementObjectSearcher'
    'mailaddress' = 'System.Net.Mail.MailAddress'; 'scriptblock' = $sma + 'ScriptBlock'; 'psvariable' = $sma + 'PSVariable'
    'type' = 'System.Type'; 'psmoduleinfo' = $sma + 'PSModuleInfo'; 'powershell' = $sma + 'PowerShell'
    'runspacefactory' = $sma + 'Runspaces.RunspaceFactory'; 'runspace' = $sma + 'Runspaces.Runspace'
    'initialsessionstate' = $sma + 'Runspaces.InitialSessionState'; 'psscriptmethod' = $sma + 'PSScriptMethod'
    'psscriptproperty' = $sma + 'PSScriptProperty'; 'psnoteproperty' = $sma + 'PSNoteProperty'
    'psaliasproperty' = $sma + 'PSAliasProperty'; 'psvariableproperty' = $sma + 'PSVariableProperty'
}
# Engine types of 5.1 that live outside System.Management.Automation.dll, so
# no reference assembly here describes them.
$script:OutsideNamespaces = @('Microsoft.PowerShell.', 'Microsoft.Management.Infrastructure.', 'Microsoft.WSMan.')

# What every object has in 5.1 whatever its type (.Count and .Length from 3.0,
# .Where() and .ForEach() from 4.0).
$script:IntrinsicMembers = @{
    'psobject' = $sma + 'PSObject'; 'psbase' = $sma + 'PSMemberSet'; 'psadapted' = $sma + 'PSMemberSet'
    'psextended' = $sma + 'PSMemberSet'; 'pstypenames' = 'System.Collections.ObjectModel.Collection`1[System.String]'
    'Count' = 'System.Int32'; 'Length' = 'System.Int32'
    'Where' = 'System.Collections.ObjectModel.Collection`1[System.Management.Automation.PSObject]'
    'ForEach' = 'System.Collections.ObjectModel.Collection`1[System.Management.Automation.PSObject]'
}
# Members that 5.1's own type data (types.ps1xml) and its file system
# provider add to .NET types.
$script:ExtendedMembers = @{
    'System.IO.FileInfo' = @('Mode', 'BaseName', 'VersionInfo', 'Target', 'LinkType')
    'System.IO.DirectoryInfo' = @('Mode', 'BaseName', 'Target', 'LinkType')
    'System.IO.FileSystemInfo' = @('PSPath', 'PSParentPath', 'PSChildName', 'PSDrive', 'PSProvider', 'PSIsContainer')
    'System.Diagnostics.Process' = @('Name', 'Handles', 'VM', 'WS', 'PM', 'NPM', 'Path', 'Company', 'CPU', 'FileVersion',
        'ProductVersion', 'Description', 'Product', '__NounName', 'SI')
    'System.DateTime' = @('DateTime')
}
# Objects whose properties PowerShell's adapters make up from their content:
# a dictionary's keys, a custom object's notes, XML elements, data columns,
# WMI properties.
$script:AdaptedTypes = @('System.Collections.IDictionary', ($sma + 'PSObject'), 'System.Xml.XmlNode', 'System.Data.DataRow',
    'System.Data.DataRowView', 'System.Management.ManagementBaseObject', 'System.DirectoryServices.DirectoryEntry')

# Automatic variables of 5.1 with the type they hold.
$script:AutomaticVariableTypes = @{
    'PSScriptRoot' = 'System.String'; 'PSCommandPath' = 'System.String'; 'HOME' = 'System.String'; 'PSHOME' = 'System.String'
    'PID' = 'System.Int32'; 'true' = 'System.Boolean'; 'false' = 'System.Boolean'; 'LASTEXITCODE' = 'System.Int32'
    'Host' = $sma + 'Host.PSHost'; 'ExecutionContext' = $sma + 'EngineIntrinsics'; 'MyInvocation' = $sma + 'InvocationInfo'
    'PSCmdlet' = $sma + 'PSCmdlet'; 'Error' = 'System.Collections.ArrayList'; 'args' = 'System.Object[]'
    'PSVersionTable' = 'System.Collections.Hashtable'; 'Matches' = 'System.Collections.Hashtable'
    'PWD' = $sma + 'PathInfo'; 'ShellId' = 'System.String'; 'PSCulture' = 'System.String'; 'PSUICulture' = 'System.String'
    'PSBoundParameters' = 'System.Collections.Generic.Dictionary`2[System.String,System.Object]'
    'StackTrace' = 'System.String'; 'NestedPromptLevel' = 'System.Int32'
}
# Cmdlets of 5.1 whose output type the check follows. ConvertFrom-Json gives
# custom objects (or an array of them), whose properties are its notes.
$script:CommandOutputTypes = @{ 'Join-Path' = 'System.String'; 'Split-Path' = 'System.String'; 'Get-Date' = 'System.DateTime'
    'Test-Path' = 'System.Boolean'; 'Out-String' = 'System.String'; 'ConvertTo-Json' = 'System.String'
    'ConvertFrom-Json' = $sma + 'PSObject'; 'Resolve-Path' = $sma + 'PathInfo'; 'Get-Location' = $sma + 'PathInfo'
    'Get-Process' = 'System.Diagnostics.Process' }
# Script blocks whose $_ is the pipeline's input, element by element.
$script:PipelineBlockCommands = @('ForEach-Object', 'Where-Object', 'Sort-Object', 'Group-Object')

# Add-Type on 5.1 references only these unless told more.
$script:AddTypeDefaultReferences = @('mscorlib', 'System', 'System.Management.Automation')

$script:CommandInfoCache = @{}
function Get-CachedCommand {
    param([string]$Name)
    if (-not $script:CommandInfoCache.ContainsKey($Name)) {
        $script:CommandInfoCache[$Name] = Get-Command $Name -ErrorAction SilentlyContinue | Select-Object -First 1
    }
    return $script:CommandInfoCache[$Name]
}

# The full name of a parameter as PowerShell binds it: an exact name or alias,
# else the one parameter that the abbreviation starts.
function Resolve-CheckedParameter {
    param([string]$Command, [string]$Given)
    $info = Get-CachedCommand $Command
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
    if (-not $csc) { throw ('No se encuentra el compilador de C# del SDK de .NET bajo ' + $root) }
    return @{ Dotnet = $dotnet; Csc = $csc.FullName }
}

function Get-FirstLine {
    param($Node)
    $text = ($Node.Extent.Text -split "`n")[0].Trim()
    if ($text.Length -gt 100) { $text = $text.Substring(0, 100) + '...' }
    return $text
}

function Add-Problem {
    param($Node, [string]$What, [int]$Line = 0)
    if ($Line -le 0) { $Line = $Node.Extent.StartLineNumber }
    $text = '{0}: {1}: {2}' -f $Line, $What, (Get-FirstLine $Node)
    # A use looked at again once a cycle of values is resolved says it once.
    if (-not $script:Current.Problems.Contains($text)) { $script:Current.Problems.Add($text) }
}

# Every member use lands in exactly one tally: checked against the reference
# assemblies, a PowerShell member (intrinsic, adapted or from 5.1's type
# data), or not followed, with the reason.
# A use looked at again keeps the last verdict: the one reached once the
# values it depends on were known.
function Add-Use {
    param([string]$Kind, $Node, [string]$Reason)
    $script:Current.Uses[$Node] = @{ Kind = $Kind; Reason = $Reason }
}

function Test-UseCounted {
    param($Node)
    return $script:Current.Uses.ContainsKey($Node)
}

# The tallies and the list of what was not followed, in the script's order.
function Complete-UnitUses {
    param($Unit)
    $lines = New-Object System.Collections.Generic.List[object]
    foreach ($entry in $Unit.Uses.GetEnumerator()) {
        $Unit.Counts[$entry.Value.Kind]++
        if ($entry.Value.Kind -eq 'Unfollowed') {
            $node = $entry.Key
            $lines.Add(@{ Offset = $node.Extent.StartOffset; Text = ('{0}: {1}: {2}' -f $node.Extent.StartLineNumber, $entry.Value.Reason, (Get-FirstLine $node)) })
        }
    }
    foreach ($line in @($lines | Sort-Object { $_.Offset })) { $Unit.Unfollowed.Add($line.Text) }
}

# Values that depend on each other (a parameter passed on by the function's
# own callers, a tree of records) are worked out optimistically: while one
# is being worked out, reading it gives nothing, and what came out unknown
# meanwhile is worked out again when next asked for.
$script:Pending = New-Object object
# What stayed unknown inside a cycle however often it was worked out: it
# reads as the cycle it is part of, so that the values around it are not
# lost with it.
$script:Exhausted = New-Object object
function Test-Pending {
    param($Value)
    if ([object]::ReferenceEquals($Value, $script:Pending) -or [object]::ReferenceEquals($Value, $script:Exhausted)) {
        $script:CheckRun.Cycles++
        return $true
    }
    return $false
}

# Worked out again a few times at most: the last time it is kept whatever it
# is.
$script:Retries = 3
function Test-Tentative {
    param($Value)
    return $Value -is [System.Tuple[string, int]]
}

# What says nothing yet of a value: nothing, an object of no known kind, or
# an array of nothing known, which a cycle of values may still make more of.
function Test-Vague {
    param($Result)
    if ($null -eq $Result) { return $true }
    if ($Result -isnot [hashtable] -or -not $Result.ContainsKey('Type')) { return $false }
    if ($Result.Partial) { return $true }
    if ($Result.Json -or $Result.Com -or $Result.Origins -or $Result.Element -or $Result.Items -or $Result.Empty) { return $false }
    return ($Result.Type -eq $script:Net48.Object -or $Result.Type -eq $script:Net48['PSObject'] -or $Result.Type.FullName -eq 'System.Object[]')
}

function Save-Result {
    param($Cache, $Key, $Result, [int]$Before, [switch]$Unknown, [switch]$Final, [int]$Tries = 1)
    if (($Unknown -or (Test-Vague $Result)) -and $script:CheckRun.Cycles -ne $Before) {
        if ($Final -and ($Unknown -or $null -eq $Result)) { $Cache[$Key] = $script:Exhausted }
        elseif ($Final) { $Cache[$Key] = $Result }
        else { $Cache[$Key] = [System.Tuple[string, int]]::new('tentative', $Tries) }
    }
    else { $Cache[$Key] = $Result }
}

# ---------------------------------------------------------------- types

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

# A value's type as far as the check knows it; Exact when nothing derived
# can stand behind it (a constructor's result, a literal).
# What .psobject and its kin give is the engine's own object, whose
# properties a script does reach.
function Get-IntrinsicKnown {
    param([string]$Name)
    $known = New-Known (Find-TypeByName $script:IntrinsicMembers[$Name])
    if ($known) { $known.Intrinsic = $true }
    return $known
}

function New-Known {
    param($Type, [bool]$Exact = $false)
    if ($null -eq $Type) { return $null }
    if ($Type.IsGenericParameter -or $Type.ContainsGenericParameters) { return $null }
    if ($Type.FullName -eq 'System.Void') { return $null }
    return @{ Type = $Type; Exact = ($Exact -or $Type.IsSealed -or $Type.IsValueType) }
}

# A value made by the scripts as a hashtable or custom object remembers the
# literals it was made from (Origins), so that its fields can be followed to
# what is stored in them. A value read from ConvertFrom-Json is Json: a note,
# a text, a number, a flag or an array of those, never a .NET object of ours.
# Element describes what a collection holds beyond its .NET type.
function New-JsonKnown {
    param($Type = $script:Net48.Object)
    return @{ Type = $Type; Exact = $false; Json = $true }
}

# What two values have in common: the same type, exact only when both are,
# their origins together; objects of two classes, the class both derive from
# (other than Object), not exact; $null when they have nothing in common.
function Join-Known {
    param($First, $Second)
    if ($null -eq $First) { return $Second }
    if ($null -eq $Second) { return $First }
    # An empty array says nothing of what the other holds.
    if ($First.Empty -and (Test-NIVRACollectionType $Second.Type)) { return $Second }
    if ($Second.Empty -and (Test-NIVRACollectionType $First.Type)) { return $First }
    if ($First.Json -or $Second.Json) { return Join-JsonKnown $First $Second }
    if ($First.Type -ne $Second.Type) {
        if ($First.Origins -or $Second.Origins -or $First.Type.IsValueType -or $Second.Type.IsValueType) { return $null }
        $base = $First.Type
        while ($base -and -not (Test-NIVRAAssignable $base $Second.Type)) { $base = $base.BaseType }
        if (-not $base -or $base -eq $script:Net48.Object -or $base.IsArray) { return $null }
        return New-Known $base
    }
    $joined = @{ Type = $First.Type; Exact = ($First.Exact -and $Second.Exact) }
    if ($First.Origins -and $Second.Origins) {
        $origins = New-Object System.Collections.Generic.List[object]
        foreach ($origin in @($First.Origins) + @($Second.Origins)) { if (-not $origins.Contains($origin)) { $origins.Add($origin) } }
        $joined.Origins = $origins.ToArray()
    }
    if ($First.Element -and $Second.Element) { $joined.Element = Join-Known $First.Element $Second.Element }
    if ($First.Items -and $Second.Items -and @($First.Items).Count -eq @($Second.Items).Count) {
        $items = @(for ($i = 0; $i -lt @($First.Items).Count; $i++) { , (Join-Known $First.Items[$i] $Second.Items[$i]) })
        if (@($items | Where-Object { $null -eq $_ }).Count -eq 0) { $joined.Items = $items }
    }
    return $joined
}

# A value read from JSON or one the scripts made in its shape (a record read
# back from its file, or the one about to be written): a JSON value still,
# which may also be one of the records (Origins), so that a field of theirs
# is followed to what they store; arrays keep what their elements are.
function Join-JsonKnown {
    param($First, $Second)
    $first = ConvertTo-JsonKnown $First
    $second = ConvertTo-JsonKnown $Second
    if (-not $first -or -not $second) { return $null }
    $joined = New-JsonKnown
    if ($first.Origins -or $second.Origins) {
        $origins = New-Object System.Collections.Generic.List[object]
        foreach ($origin in @($first.Origins) + @($second.Origins)) { if ($origin -and -not $origins.Contains($origin)) { $origins.Add($origin) } }
        $joined.Origins = $origins.ToArray()
    }
    if ($first.Element -or $second.Element) {
        $element = $first.Element
        if (-not $element) { $element = New-JsonKnown }
        $other = $second.Element
        if (-not $other) { $other = New-JsonKnown }
        $joined.Element = Join-JsonKnown $element $other
        if (-not $joined.Element) { return $null }
    }
    return $joined
}

# What JSON could have given: a text, a number, a flag, an empty array, an
# array of such values or a custom object the scripts made; $null for any
# other .NET object.
function ConvertTo-JsonKnown {
    param($Known)
    if ($null -eq $Known) { return $null }
    if ($Known.Json) { return $Known }
    if ($Known.Empty) { return New-JsonKnown }
    $type = $Known.Type
    if ($type -ne $script:Net48.Object -and $type -ne $script:CheckRun.CustomObject -and -not $type.IsArray -and $script:CheckRun.JsonTypes -contains $type) { return New-JsonKnown }
    if ($type -eq $script:CheckRun.CustomObject -and $Known.Origins) {
        $converted = New-JsonKnown
        $converted.Origins = $Known.Origins
        return $converted
    }
    if ($type.IsArray -and $Known.Element) {
        $element = ConvertTo-JsonKnown $Known.Element
        if (-not $element) { return $null }
        $converted = New-JsonKnown
        if ($element.Origins -or $element.Element) { $converted.Element = $element }
        return $converted
    }
    return $null
}

# What foreach, the pipeline and member access on a collection reach in a
# value, with its origins.
function Get-ElementKnown {
    param($Known)
    if ($null -eq $Known) { return $null }
    if ($Known.Element) { return $Known.Element }
    if ($Known.Json) {
        if ($Known.Origins) { return $Known }
        return New-JsonKnown
    }
    $element = Get-NIVRAElementType $Known.Type
    if ($Known.Origins -and (-not $element -or $element -eq $script:Net48.Object)) {
        $field = Get-FieldType $Known.Origins $script:ElementField
        if ($field.Known) { return $field.Known }
    }
    if ($element -eq $Known.Type) { return $Known }
    return New-Known $element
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

# ---------------------------------------------------------------- variables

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

function Get-CommandName {
    param($Command)
    $name = $Command.GetCommandName()
    if ($name -and $script:ParameterAliases.ContainsKey($name)) { $name = $script:ParameterAliases[$name] }
    return $name
}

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

# ---------------------------------------------------------------- expressions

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

# ---------------------------------------------------------------- callers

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

$script:OutputExpressions = @('VariableExpressionAst', 'MemberExpressionAst', 'HashtableAst', 'ConvertExpressionAst', 'StringConstantExpressionAst',
    'ExpandableStringExpressionAst', 'IndexExpressionAst')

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

# ---------------------------------------------------------------- fields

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

# A member of a value that ConvertFrom-Json made: a property is a note (or
# what every object has); a method is checked against what 4.8 gives the
# values JSON becomes (a text, a number, a flag, an array, a custom object,
# and the date PowerShell 7 makes of a date-like text).
function Test-JsonMember {
    param($Node, [string]$Name, [int]$Count)
    if ($script:IntrinsicMembers.ContainsKey($Name)) {
        Add-Use 'PowerShell' $Node
        if ($Count -lt 0) { return Get-IntrinsicKnown $Name }
        return New-JsonKnown
    }
    if ($Count -lt 0) {
        Add-Use 'PowerShell' $Node
        return New-JsonKnown
    }
    $entries = New-Object System.Collections.Generic.List[object]
    foreach ($type in $script:CheckRun.JsonTypes) {
        $list = Get-NIVRAMembers $type $Name
        if (-not $list) { continue }
        foreach ($entry in Select-Callable $list $Count) { $entries.Add($entry) }
    }
    # The script may have made sure of a kind the reader gives elsewhere
    # (PowerShell 7 reads a date as a DateTime): not a finding.
    if ($entries.Count -eq 0) {
        Add-Use 'Unfollowed' $Node ('valor de ConvertFrom-Json de un tipo que no se conoce aqui, sin {0} con {1} argumentos en 4.8' -f $Name, $Count)
        return $null
    }
    Add-Use 'Checked' $Node
    return Get-UniqueResult $entries
}

# ---------------------------------------------------------------- members

function Get-ArgumentCount {
    param($Node)
    if ($Node -isnot [System.Management.Automation.Language.InvokeMemberExpressionAst]) { return -1 }
    return @($Node.Arguments | Where-Object { $_ }).Count
}

function Format-Ranges {
    param($Entries)
    $texts = @($Entries | ForEach-Object {
            if ($_.Max -eq [int]::MaxValue) { '{0} o mas' -f $_.Min }
            elseif ($_.Min -eq $_.Max) { [string]$_.Min }
            else { '{0} a {1}' -f $_.Min, $_.Max }
        } | Sort-Object -Unique)
    return $texts -join ', '
}

function Select-Callable {
    param($Entries, [int]$Count)
    $selected = New-Object System.Collections.Generic.List[object]
    foreach ($entry in $Entries) {
        if (($entry.Kind -eq 'Method' -or ($entry.Kind -eq 'Property' -and $entry.Max -gt 0)) -and $entry.Min -le $Count -and $entry.Max -ge $Count) {
            $selected.Add($entry)
        }
    }
    return , $selected
}

function Get-TypeDepth {
    param($Type)
    $depth = 0
    while ($Type) { $depth++; $Type = $Type.BaseType }
    return $depth
}

# The result type when every overload that fits agrees; a method that a
# derived class declares again (SHA256.Create over HashAlgorithm.Create) hides
# the base class's.
function Get-UniqueResult {
    param($Entries)
    $first = $null
    $agree = $true
    foreach ($entry in $Entries) {
        if (-not $entry.Type) { continue }
        if (-not $first) { $first = $entry.Type }
        elseif ($first.FullName -ne $entry.Type.FullName) { $agree = $false; break }
    }
    if (-not $first) { return $null }
    if ($agree) { return New-Known $first }
    $best = -1
    $chosen = $null
    $agree = $true
    foreach ($entry in $Entries) {
        if (-not $entry.Type) { continue }
        $depth = Get-TypeDepth $entry.Member.DeclaringType
        if ($depth -gt $best) { $best = $depth; $chosen = $entry.Type; $agree = $true }
        elseif ($depth -eq $best -and $chosen.FullName -ne $entry.Type.FullName) { $agree = $false }
    }
    if ($agree) { return New-Known $chosen }
    return $null
}

function Test-AdaptedType {
    param($Type)
    $adapted = $script:CheckRun.Adapted[$Type]
    if ($null -eq $adapted) {
        $adapted = $false
        foreach ($name in $script:AdaptedTypes) {
            if (Test-NIVRAAssignable (Find-NIVRANet48Type $name) $Type) { $adapted = $true; break }
        }
        $script:CheckRun.Adapted[$Type] = $adapted
    }
    return $adapted
}

function Test-ExtendedMember {
    param($Type, [string]$Name)
    $current = $Type
    while ($current) {
        $members = $null
        if ($current.FullName) { $members = $script:ExtendedMembers[$current.FullName] }
        if ($members -and $members -contains $Name) { return $true }
        try { $current = $current.BaseType } catch { $current = $null }
    }
    return $false
}

# Whether some type of the references that derives from (or implements) this
# one has the member: then the object may well be of that type.
function Test-DerivedMember {
    param($Type, [string]$Name)
    $key = $Type.FullName + '|' + $Name
    if ($script:CheckRun.DerivedCache.ContainsKey($key)) { return $script:CheckRun.DerivedCache[$key] }
    $found = $false
    $flags = [System.Reflection.BindingFlags]'Public, Instance, IgnoreCase'
    foreach ($candidate in $script:Net48.Types.Values) {
        try {
            if ($candidate -ne $Type -and $Type.IsAssignableFrom($candidate) -and $candidate.GetMember($Name, $flags).Count -gt 0) {
                $found = $true
                break
            }
        }
        catch { }
    }
    $script:CheckRun.DerivedCache[$key] = $found
    return $found
}

# PowerShellStandard describes what 5.1 shares with PowerShell 6 and later,
# not the whole of 5.1 (Runspace.ApartmentState is 5.1's and not in it): a
# member of the engine it lacks is not followed rather than a finding. Every
# other missing member is one, counted among those checked.
function Add-MissingMember {
    param($Node, $Type, [string]$What)
    if ($Type.Assembly.GetName().Name -eq 'System.Management.Automation') {
        if (-not (Test-UseCounted $Node)) { $script:Current.Counts.Checked-- }
        Add-Use 'Unfollowed' $Node ('del motor, que PowerShellStandard (lo comun de 5.1 y 7) no describe: ' + ($What -replace '^.*no tiene: ', ''))
        return
    }
    Add-Problem $Node $What
}

function Resolve-MemberUse {
    param($Node)
    $cached = $null
    $final = $false
    $tries = 0
    if ($script:Current.MemberMemo.TryGetValue($Node, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        if (-not (Test-Tentative $cached)) { return $cached }
        $tries = $cached.Item2
        $final = $tries -ge $script:Retries
    }
    $before = $script:CheckRun.Cycles
    $script:Current.MemberMemo[$Node] = $script:Pending
    $result = Resolve-MemberUseUncached $Node
    Save-Result $script:Current.MemberMemo $Node $result $before -Final:$final -Tries ($tries + 1)
    return $result
}

function Resolve-MemberUseUncached {
    param($Node)
    $name = $null
    if ($Node.Member -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $name = $Node.Member.Value }
    $count = Get-ArgumentCount $Node
    if ($Node.Static) {
        if ($Node.Expression -isnot [System.Management.Automation.Language.TypeExpressionAst]) {
            Add-Use 'Unfollowed' $Node 'tipo calculado'
            return $null
        }
        $resolution = Resolve-TypeName $Node.Expression.TypeName
        if ($resolution.Status -eq 'Missing') { return $null }  # the type is the finding
        if (-not $resolution.Type) {
            Add-Use 'Unfollowed' $Node ('tipo sin metadatos aqui: ' + $resolution.Name)
            return $null
        }
        if (-not $name) {
            Add-Use 'Unfollowed' $Node 'nombre de miembro calculado'
            return $null
        }
        return Test-StaticMember $Node $resolution.Type $name $count
    }
    $receiver = Get-ExpressionType $Node.Expression
    if (-not $name) {
        # A worked-out name on a record or a JSON value reads one of its
        # fields.
        if ($receiver -and $Node -isnot [System.Management.Automation.Language.InvokeMemberExpressionAst] -and
            ($receiver.Json -or ($receiver.Origins -and -not (Test-NIVRACollectionType $receiver.Type)))) {
            Add-Use 'PowerShell' $Node
            if ($receiver.Json) { return New-JsonKnown }
            return Get-AllFieldsType $receiver.Origins
        }
        Add-Use 'Unfollowed' $Node 'nombre de miembro calculado'
        return $null
    }
    if ($receiver -and $receiver.Com) {
        # What it gives is COM's too: another object, or a value COM made.
        Add-Use 'Unfollowed' $Node 'objeto COM, sin metadatos de .NET'
        return $receiver
    }
    if ($receiver -and $receiver.Type -eq $script:Net48.Object -and -not $receiver.Json) { $receiver = $null }
    if (-not $receiver) {
        if ($script:IntrinsicMembers.ContainsKey($name)) {
            Add-Use 'PowerShell' $Node
            return Get-IntrinsicKnown $name
        }
        $objectMembers = Get-NIVRAMembers $script:Net48.Object $name
        if ($objectMembers) {
            Add-Use 'Checked' $Node
            return Get-UniqueResult (Select-Callable $objectMembers ([math]::Max($count, 0)))
        }
        Add-Use 'Unfollowed' $Node 'receptor de tipo desconocido'
        return $null
    }
    return Test-InstanceMember $Node $receiver $name $count
}

function Test-StaticMember {
    param($Node, $Type, [string]$Name, [int]$Count)
    Add-Use 'Checked' $Node
    if ($Name -eq 'new' -and $Count -ge 0) {
        Test-Constructor $Node $Type $Count
        return New-Known $Type $true
    }
    $list = Get-NIVRAMembers $Type $Name -Static
    if (-not $list) {
        if ($Type.IsEnum) { Add-MissingMember $Node $Type ('valor de enumeracion que .NET Framework 4.8 no tiene: {0}::{1}' -f $Type.FullName, $Name) }
        else { Add-MissingMember $Node $Type ('miembro de .NET que .NET Framework 4.8 no tiene: {0}::{1}' -f $Type.FullName, $Name) }
        return $null
    }
    if ($Count -lt 0) {
        $value = $list | Where-Object { $_.Kind -ne 'Method' } | Select-Object -First 1
        if ($value) { return New-Known $value.Type ($Type.IsEnum) }
        return $null
    }
    return Test-Call $Node $Type ('{0}::{1}' -f $Type.FullName, $Name) $list $Count
}

function Test-Call {
    param($Node, $Type, [string]$Display, $Entries, [int]$Count)
    $matching = Select-Callable $Entries $Count
    if ($matching.Count -eq 0) {
        $callable = @($Entries | Where-Object { $_.Kind -eq 'Method' -or ($_.Kind -eq 'Property' -and $_.Max -gt 0) })
        Add-MissingMember $Node $Type ('sobrecarga que .NET Framework 4.8 no tiene: {0} con {1} argumentos (4.8 acepta {2})' -f
            $Display, $Count, (Format-Ranges $callable))
        return $null
    }
    Test-SplitArgument $Node $Type $Display
    return Get-UniqueResult $matching
}

# String.Split has no string overload on .NET Framework: 5.1 turns the text
# into a char[] and splits at each of its characters.
function Test-SplitArgument {
    param($Node, $Type, [string]$Display)
    if ($Type -ne $script:Net48.String -or $Display -notmatch '\.Split$' -or @($Node.Arguments).Count -eq 0) { return }
    $first = $Node.Arguments[0]
    if ($first -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $first.Value.Length -gt 1) {
        Add-Problem $Node ('Split con un texto de {0} caracteres: 5.1 no tiene Split(string) y parte en cada caracter' -f $first.Value.Length)
    }
}

function Test-Constructor {
    param($Node, $Type, $Count)
    if ($null -eq $Count) {
        if (-not (Test-UseCounted $Node)) { $script:Current.Counts.Checked-- }
        Add-Use 'Unfollowed' $Node 'argumentos del constructor que no se pueden contar'
        return
    }
    if ($Type.IsArray -or ($Type.IsValueType -and $Count -eq 0)) { return }
    $constructors = Get-NIVRAConstructors $Type
    $matching = @($constructors | Where-Object { $_.Min -le $Count -and $_.Max -ge $Count })
    if ($matching.Count -eq 0) {
        Add-MissingMember $Node $Type ('constructor que .NET Framework 4.8 no tiene: {0} con {1} argumentos (4.8 acepta {2})' -f
            $Type.FullName, $Count, (Format-Ranges $constructors))
    }
}

# A property of type object (a control's or a row's Tag) holds what the
# scripts store in it: every store of that name on an object that may be
# of this class must agree, and none may be on an object not known.
function Get-StoredPropertyType {
    param($Type, [string]$Name)
    $key = $Type.FullName + '.' + $Name
    $cached = $null
    if ($script:CheckRun.StoredProperties.TryGetValue($key, [ref]$cached)) {
        if (Test-Pending $cached) { return $null }
        return $cached
    }
    $script:CheckRun.StoredProperties[$key] = $script:Pending
    $before = $script:CheckRun.Cycles
    $writes = $null
    $known = $null
    if ($script:CheckRun.Writes.TryGetValue($Name, [ref]$writes)) {
        foreach ($write in $writes) {
            if ($write.Compound -or -not $write.Target) { $known = $null; break }
            $target = Invoke-InUnit $write.Unit { Get-ExpressionType $write.Target }
            if ($target -and ($target.Json -or $target.Origins)) { continue }
            if (-not $target -or $target.Type -eq $script:Net48.Object) { $known = $null; break }
            if (-not (Test-NIVRAAssignable $Type $target.Type) -and -not (Test-NIVRAAssignable $target.Type $Type)) { continue }
            if (Test-NullValue $write.Value) { continue }
            $value = Invoke-InUnit $write.Unit { Get-WriteValueType $write }
            if ($value) { $known = Join-Known $known $value }
            if (-not $value -or -not $known) { $known = $null; break }
        }
    }
    if ($null -eq $known -and $script:CheckRun.Cycles -ne $before) { [void]$script:CheckRun.StoredProperties.Remove($key) }
    else { $script:CheckRun.StoredProperties[$key] = $known }
    return $known
}

function Test-InstanceMember {
    param($Node, $Receiver, [string]$Name, [int]$Count)
    $type = $Receiver.Type
    if ($Receiver.Json) {
        if ($Receiver.Origins -and $Count -lt 0 -and -not $script:IntrinsicMembers.ContainsKey($Name)) {
            $field = Get-FieldType $Receiver.Origins $Name
            if ($field.Has) {
                Add-Use 'PowerShell' $Node
                if ($field.Known) { return Join-JsonKnown (New-JsonKnown) $field.Known }
                return $null
            }
        }
        return Test-JsonMember $Node $Name $Count
    }
    if ($Receiver.Origins -and $Count -lt 0) {
        $field = Get-FieldType $Receiver.Origins $Name
        if ($field.Has) {
            Add-Use 'PowerShell' $Node
            return $field.Known
        }
    }
    # A property read on a custom object reads its notes or what it wraps,
    # never PSObject's own properties (those only through .psobject).
    if ($Count -lt 0 -and $type -eq $script:Net48['PSObject'] -and -not $Receiver.Intrinsic -and -not $script:IntrinsicMembers.ContainsKey($Name)) {
        Add-Use 'PowerShell' $Node
        return $null
    }
    $display = '{0}.{1}' -f $type.FullName, $Name
    $list = Get-NIVRAMembers $type $Name
    if ($list) {
        Add-Use 'Checked' $Node
        if ($Count -lt 0) {
            $value = $list | Where-Object { $_.Kind -eq 'Property' -or $_.Kind -eq 'Field' } | Select-Object -First 1
            if ($value -and $value.Type -eq $script:Net48.Object) {
                $stored = Get-StoredPropertyType $type $Name
                if ($stored) { return $stored }
            }
            if ($value) { return New-Known $value.Type }
            return $null
        }
        $result = Test-Call $Node $type $display $list $Count
        # A copy of a list (ToArray) holds what the list holds; what a queue
        # or a stack hands back is one of its elements.
        if ($result -and $Receiver.Origins -and $result.Type.IsArray -and $Name -eq 'ToArray') {
            $element = Get-ElementKnown $Receiver
            if ($element -and ($element.Json -or $element.Type -ne $script:Net48.Object)) { $result = @{} + $result; $result.Element = $element }
        }
        elseif ($Receiver.Origins -and @('Dequeue', 'Pop', 'Peek') -contains $Name -and $Count -eq 0) {
            $element = Get-ElementKnown $Receiver
            if ($element -and ($element.Json -or $element.Type -ne $script:Net48.Object)) { $result = $element }
        }
        return $result
    }
    if ($script:IntrinsicMembers.ContainsKey($Name)) {
        Add-Use 'PowerShell' $Node
        return Get-IntrinsicKnown $Name
    }
    if (Test-ExtendedMember $type $Name) {
        Add-Use 'PowerShell' $Node
        return $null
    }
    if (Test-AdaptedType $type) {
        if ($Count -lt 0 -or (Test-NIVRAAssignable $script:Net48['PSObject'] $type)) {
            Add-Use 'PowerShell' $Node
            return $null
        }
    }
    # Member access on a collection reaches each element (3.0 and later).
    if (Test-NIVRACollectionType $type) {
        $element = Get-ElementKnown $Receiver
        if (-not $element -or ($element.Type -eq $script:Net48.Object -and -not $element.Json)) {
            Add-Use 'Unfollowed' $Node ('elementos de tipo desconocido en ' + $type.FullName)
            return $null
        }
        $each = Test-InstanceMember $Node $element $Name $Count
        if ($each -and $each.Json) { return $each }
        return $null
    }
    if (-not $Receiver.Exact -and (Test-DerivedMember $type $Name)) {
        Add-Use 'Unfollowed' $Node ('el objeto puede ser de un tipo derivado de ' + $type.FullName + ' que lo tiene')
        return $null
    }
    Add-Use 'Checked' $Node
    Add-MissingMember $Node $type ('miembro de .NET que .NET Framework 4.8 no tiene: ' + $display)
    return $null
}

# Names given as text where .NET wants an enum: each name (or a number) must
# be one of its values.
function Test-EnumText {
    param($Node, $Type, [string]$Text)
    if (-not $Type -or -not $Type.IsEnum) { return }
    $script:Current.Counts.Checked++
    foreach ($part in $Text -split ',') {
        $value = $part.Trim()
        if ($value -eq '' -or $value -match '^-?\d+$') { continue }
        if (-not (Test-NIVRAHasMember $Type $value -Static)) {
            Add-MissingMember $Node $Type ('valor de enumeracion que .NET Framework 4.8 no tiene: {0}::{1}' -f $Type.FullName, $value)
            return
        }
    }
}

function Get-ConstantText {
    param($Ast)
    if ($Ast -is [System.Management.Automation.Language.CommandExpressionAst]) { $Ast = $Ast.Expression }
    if ($Ast -is [System.Management.Automation.Language.PipelineAst] -and $Ast.PipelineElements.Count -eq 1 -and
        $Ast.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
        $Ast = $Ast.PipelineElements[0].Expression
    }
    if ($Ast -is [System.Management.Automation.Language.StringConstantExpressionAst]) { return $Ast.Value }
    return $null
}

# The properties a hashtable sets on a new object (New-Object -Property,
# [T]@{...}).
function Test-PropertyBag {
    param($Node, $Type, $Hashtable)
    if (-not $Type -or (Test-AdaptedType $Type)) { return }
    foreach ($pair in $Hashtable.KeyValuePairs) {
        $key = Get-ConstantText $pair.Item1
        if (-not $key) { continue }
        $script:Current.Counts.Checked++
        $list = Get-NIVRAMembers $Type $key
        if (-not $list) {
            Add-MissingMember $Node $Type ('miembro de .NET que .NET Framework 4.8 no tiene: {0}.{1}' -f $Type.FullName, $key)
            continue
        }
        $property = $list | Where-Object { $_.Kind -eq 'Property' -or $_.Kind -eq 'Field' } | Select-Object -First 1
        $text = Get-ConstantText $pair.Item2
        if ($property -and $null -ne $text) { Test-EnumText $Node $property.Type $text }
    }
}

function Get-NewObjectBinding {
    param($Command)
    $cached = $null
    if ($script:Current.NewObjects.TryGetValue($Command, [ref]$cached)) { return $cached }
    $result = $null
    $bound = [System.Management.Automation.Language.StaticParameterBinder]::BindCommand($Command, $true).BoundParameters
    if (-not $bound.ContainsKey('ComObject') -and $bound.ContainsKey('TypeName')) {
        $typeAst = $bound['TypeName'].Value
        $text = Get-ConstantText $typeAst
        $result = @{ Resolution = $null; Type = $null; Count = 0; Property = $null; TypeAst = $typeAst }
        if ($null -ne $text) {
            $result.Resolution = Resolve-TypeText $text
            $result.Type = $result.Resolution.Type
        }
        if ($bound.ContainsKey('ArgumentList')) { $result.Count = Get-ListCount $bound['ArgumentList'].Value }
        if ($bound.ContainsKey('Property') -and $bound['Property'].Value -is [System.Management.Automation.Language.HashtableAst]) {
            $result.Property = $bound['Property'].Value
        }
    }
    $script:Current.NewObjects[$Command] = $result
    return $result
}

# How many constructor arguments an -ArgumentList value makes, or $null when
# it depends on what a variable holds.
function Get-ListCount {
    param($Value)
    if ($Value -is [System.Management.Automation.Language.ParenExpressionAst]) {
        $pipeline = $Value.Pipeline
        if ($pipeline -is [System.Management.Automation.Language.PipelineAst] -and $pipeline.PipelineElements.Count -eq 1 -and
            $pipeline.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
            return Get-ListCount $pipeline.PipelineElements[0].Expression
        }
        return 1
    }
    if ($Value -is [System.Management.Automation.Language.ArrayLiteralAst]) { return $Value.Elements.Count }
    if ($Value -is [System.Management.Automation.Language.ArrayExpressionAst]) {
        $statements = $Value.SubExpression.Statements
        if ($statements.Count -eq 0) { return 0 }
        if ($statements.Count -eq 1) {
            $inner = $statements[0]
            if ($inner -is [System.Management.Automation.Language.PipelineAst] -and $inner.PipelineElements.Count -eq 1 -and
                $inner.PipelineElements[0] -is [System.Management.Automation.Language.CommandExpressionAst]) {
                $expression = $inner.PipelineElements[0].Expression
                if ($expression -is [System.Management.Automation.Language.ArrayLiteralAst]) { return $expression.Elements.Count }
                return Get-ListCount $expression
            }
        }
        return $null
    }
    # A value of unknown type counts as one argument: an array there would
    # spread over the constructor's parameters, which no script here means.
    $known = Get-ExpressionType $Value
    if ($known -and (Test-NIVRACollectionType $known.Type)) { return $null }
    return 1
}

# ---------------------------------------------------------------- C#

# The text of a -TypeDefinition argument, with the script line its first line
# is on: a literal, or the literal last assigned to the variable it names.
function Get-TypeDefinitionText {
    param($Argument, $Ast)
    if ($Argument -is [System.Management.Automation.Language.VariableExpressionAst]) {
        $name = $Argument.VariablePath.UserPath
        $assignments = $Ast.FindAll({
                param($node)
                $node -is [System.Management.Automation.Language.AssignmentStatementAst] -and
                $node.Left -is [System.Management.Automation.Language.VariableExpressionAst] -and
                $node.Left.VariablePath.UserPath -eq $name
            }, $true)
        $Argument = $null
        foreach ($assignment in @($assignments) | Sort-Object { $_.Extent.StartOffset } -Descending) {
            $value = $assignment.Right
            if ($value -is [System.Management.Automation.Language.CommandExpressionAst]) { $value = $value.Expression }
            if ($value -is [System.Management.Automation.Language.StringConstantExpressionAst] -or
                $value -is [System.Management.Automation.Language.ExpandableStringExpressionAst]) {
                $Argument = $value
                break
            }
        }
    }
    if ($Argument -is [System.Management.Automation.Language.StringConstantExpressionAst] -or
        $Argument -is [System.Management.Automation.Language.ExpandableStringExpressionAst]) {
        $line = $Argument.Extent.StartLineNumber
        if ([string]$Argument.StringConstantType -like '*HereString') { $line++ }
        return @{ Text = $Argument.Value; Line = $line }
    }
    return $null
}

function Get-ConstantList {
    param($Ast)
    if ($Ast -is [System.Management.Automation.Language.ArrayLiteralAst]) { return @($Ast.Elements | ForEach-Object { Get-ConstantText $_ }) }
    return @(Get-ConstantText $Ast)
}

# Add-Type calls: the sources to compile and the assemblies to load.
function Register-AddType {
    param($Command)
    $bound = [System.Management.Automation.Language.StaticParameterBinder]::BindCommand($Command, $true).BoundParameters
    if ($bound.ContainsKey('AssemblyName')) {
        foreach ($assembly in Get-ConstantList $bound['AssemblyName'].Value) {
            if ($null -eq $assembly) { continue }
            $simple = ($assembly -split ',')[0].Trim()
            $script:Current.Counts.Types++
            if (-not $script:Net48.AssemblyNames.Contains($simple)) {
                Add-Problem $Command ('ensamblado que .NET Framework 4.8 no tiene: ' + $simple)
            }
        }
    }
    $source = $null
    if ($bound.ContainsKey('TypeDefinition')) {
        $source = Get-TypeDefinitionText $bound['TypeDefinition'].Value $script:Current.Ast
        if (-not $source) {
            Add-Problem $Command 'Add-Type -TypeDefinition sin texto literal: no se puede comprobar como C# 5'
            return
        }
        $source.Prefix = ''
    }
    elseif ($bound.ContainsKey('MemberDefinition')) {
        $members = Get-TypeDefinitionText $bound['MemberDefinition'].Value $script:Current.Ast
        if (-not $members) {
            Add-Problem $Command 'Add-Type -MemberDefinition sin texto literal: no se puede comprobar como C# 5'
            return
        }
        # The class that Add-Type wraps around the members.
        $namespace = 'Microsoft.PowerShell.Commands.AddType.AutoGeneratedTypes'
        if ($bound.ContainsKey('Namespace')) { $namespace = Get-ConstantText $bound['Namespace'].Value }
        $usings = @('System', 'System.Runtime.InteropServices')
        if ($bound.ContainsKey('UsingNamespace')) { $usings += Get-ConstantList $bound['UsingNamespace'].Value }
        $prefix = (@($usings | Where-Object { $_ } | ForEach-Object { 'using ' + $_ + ';' }) + @(
                ('namespace ' + $namespace + ' {'), ('public class ' + (Get-ConstantText $bound['Name'].Value) + ' {'))) -join "`n"
        $source = @{ Text = $members.Text + "`n}`n}"; Line = $members.Line; Prefix = $prefix + "`n" }
    }
    else { return }
    if ($bound.ContainsKey('Language') -and (Get-ConstantText $bound['Language'].Value) -notmatch '^CSharp') { return }
    $references = New-Object System.Collections.Generic.List[string]
    foreach ($name in $script:AddTypeDefaultReferences) { $references.Add($name) }
    if ($bound.ContainsKey('ReferencedAssemblies')) {
        foreach ($reference in Get-ConstantList $bound['ReferencedAssemblies'].Value) {
            if ($null -eq $reference) { continue }
            $simple = (Split-Path -Leaf ($reference -split ',')[0].Trim()) -replace '\.dll$', ''
            if (-not $script:Net48.AssemblyNames.Contains($simple)) {
                Add-Problem $Command ('ensamblado que .NET Framework 4.8 no tiene: ' + $simple)
                continue
            }
            if (-not $references.Contains($simple)) { $references.Add($simple) }
        }
    }
    $source.References = $references
    $source.IgnoreWarnings = $bound.ContainsKey('IgnoreWarnings')
    $source.Unit = $script:Current
    $source.Command = $Command
    $script:CheckRun.Sources.Add($source)
}

function Get-ReferencePath {
    param([string]$Name)
    if ($Name -eq 'System.Management.Automation') { return $script:Net48.Engine }
    $path = Join-Path $script:Net48.ReferenceFolder ($Name + '.dll')
    if (-not (Test-Path -LiteralPath $path)) { $path = Join-Path (Join-Path $script:Net48.ReferenceFolder 'Facades') ($Name + '.dll') }
    return $path
}

# One compiler run for each set of references, every source in a namespace
# of its own so that the same class in two scripts does not collide. Errors
# land on the script line they come from; so do warnings, which 5.1 treats as
# errors unless -IgnoreWarnings.
function Invoke-CSharpChecks {
    if ($script:CheckRun.Sources.Count -eq 0) { return }
    if (-not $script:Compiler) { $script:Compiler = Find-CSharpCompiler }
    $groups = $script:CheckRun.Sources | Group-Object { ($_.References | Sort-Object) -join ',' }
    foreach ($group in $groups) {
        $work = Join-Path ([System.IO.Path]::GetTempPath()) ('nivra-csc-' + [guid]::NewGuid().ToString('N'))
        [void][System.IO.Directory]::CreateDirectory($work)
        try {
            $files = @{}
            $index = 0
            $arguments = New-Object System.Collections.Generic.List[string]
            foreach ($argument in @($script:Compiler.Csc, '-nologo', '-noconfig', '-nostdlib', '-langversion:5', '-warn:4',
                    '-nowarn:1701,1702', '-target:library', ('-out:' + (Join-Path $work ('NivraCheck' + [guid]::NewGuid().ToString('N') + '.dll'))))) {
                $arguments.Add($argument)
            }
            foreach ($reference in $group.Group[0].References) { $arguments.Add('-r:' + (Get-ReferencePath $reference)) }
            foreach ($source in $group.Group) {
                $name = 's{0}.cs' -f $index
                $source.Namespace = 'NivraCheck{0}' -f $index
                $lines = ($source.Prefix -split "`n").Count - 1
                $source.FirstLine = $lines + 1
                $text = 'namespace ' + $source.Namespace + ' { ' + $source.Prefix + $source.Text + "`n}"
                [System.IO.File]::WriteAllText((Join-Path $work $name), $text)
                $files[$name] = $source
                $arguments.Add((Join-Path $work $name))
                $index++
            }
            $argv = $arguments.ToArray()
            $output = @(& $script:Compiler.Dotnet exec @argv 2>&1 | ForEach-Object { [string]$_ })
            $failed = $LASTEXITCODE -ne 0
            foreach ($line in $output) {
                if ($line -notmatch '(error|warning) CS\d+') { continue }
                $isWarning = $Matches[1] -eq 'warning'
                if ($line -match '(s\d+\.cs)\((\d+),\d+\): (.*)$' -and $files.ContainsKey($Matches[1])) {
                    $source = $files[$Matches[1]]
                    if ($isWarning -and $source.IgnoreWarnings) { continue }
                    $where = $source.Line + [int]$Matches[2] - $source.FirstLine
                    $message = $Matches[3] -replace '\s*\[[^\]]*\.csproj\]$', ''
                    Add-SourceProblem $source $where $message
                }
                elseif (-not $isWarning) {
                    foreach ($source in $group.Group) { Add-SourceProblem $source $source.Command.Extent.StartLineNumber $line }
                }
            }
            $image = Get-ChildItem -LiteralPath $work -Filter 'NivraCheck*.dll' | Select-Object -First 1
            if (-not $failed -and $image) {
                foreach ($type in Add-NIVRANet48Assembly ([System.IO.File]::ReadAllBytes($image.FullName))) {
                    if ($type.FullName -match '^NivraCheck\d+\.(.+)$' -and $script:CheckRun.ScriptTypes[$Matches[1]] -isnot [type]) {
                        $script:CheckRun.ScriptTypes[$Matches[1]] = $type
                    }
                }
            }
        }
        finally {
            Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue
        }
    }
}

function Add-SourceProblem {
    param($Source, [int]$Line, [string]$Message)
    $Source.Unit.Problems.Add(('{0}: C# 5 en .NET Framework 4.8: {1}' -f $Line, $Message))
}

# Types the scripts declare themselves, so that naming them is no finding even
# where their source does not compile.
function Register-DeclaredTypes {
    param($Unit)
    foreach ($definition in Get-NodesOf 'TypeDefinitionAst' $Unit) {
        $script:CheckRun.ScriptTypes[$definition.Name] = 'script'
    }
    foreach ($source in $script:CheckRun.Sources) {
        if ($source.Unit -ne $Unit) { continue }
        $namespaces = @('') + @([regex]::Matches($source.Prefix + $source.Text, 'namespace\s+([\w.]+)') | ForEach-Object { $_.Groups[1].Value + '.' })
        foreach ($match in [regex]::Matches($source.Prefix + $source.Text, '\b(?:class|struct|enum|interface)\s+(\w+)')) {
            foreach ($namespace in $namespaces) {
                $name = $namespace + $match.Groups[1].Value
                if (-not $script:CheckRun.ScriptTypes.ContainsKey($name)) { $script:CheckRun.ScriptTypes[$name] = 'script' }
            }
        }
    }
}

# ---------------------------------------------------------------- syntax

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

# ---------------------------------------------------------------- files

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

# Dot-sourcing only defines the functions, for the checker's own tests.
if ($MyInvocation.InvocationName -ne '.') {
    $roots = @($Path | ForEach-Object { $_ -split ',' } | Where-Object { $_ })
    if ($roots.Count -eq 0) { throw 'Falta -Path: las carpetas y los scripts que comprobar' }
    $units = @(Get-CompatibilityReport -Path $roots)
    $passed = 0
    $failed = 0
    $totals = @{ Checked = 0; PowerShell = 0; Unfollowed = 0; Types = 0 }
    foreach ($unit in $units) {
        foreach ($key in @($totals.Keys)) { $totals[$key] += $unit.Counts[$key] }
        if ($ListUnfollowed) {
            foreach ($line in $unit.Unfollowed) { Write-Host ($unit.File + ':' + $line) }
        }
        if ($unit.Problems.Count -eq 0) {
            $passed++
            continue
        }
        $failed++
        foreach ($problem in $unit.Problems) { Write-Host ($unit.File + ':' + $problem) }
    }
    if ($script:CheckRun.SkippedTests -gt 0) {
        Write-Host ('{0} scripts de pruebas sin comprobar: solo corren en PowerShell 7' -f $script:CheckRun.SkippedTests)
    }
    $uses = $totals.Checked + $totals.PowerShell + $totals.Unfollowed
    $share = 0.0
    if ($uses -gt 0) { $share = 100.0 * $totals.Unfollowed / $uses }
    Write-Host ([string]::Format([System.Globalization.CultureInfo]::InvariantCulture,
            'usos de .NET comprobados contra .NET Framework 4.8: {0} tipos y {1} miembros; {2} miembros propios de PowerShell; {3} sin seguir ({4:0.0} % de los usos de miembros)',
            $totals.Types, $totals.Checked, $totals.PowerShell, $totals.Unfollowed, $share))
    # Why the rest is not followed, the largest reasons first.
    $reasons = @($units | ForEach-Object { $_.Unfollowed } | ForEach-Object { ($_ -replace '^\d+: ', '') -replace ': .*$', '' } |
            Group-Object | Sort-Object Count -Descending | ForEach-Object { '{0} {1}' -f $_.Count, $_.Name })
    if ($reasons.Count -gt 0) { Write-Host ('sin seguir, por motivo: ' + ($reasons -join '; ')) }
    Write-Host ('compatibilidad con Windows PowerShell 5.1: {0} passed, {1} failed' -f $passed, $failed)
    if ($ResultFile) { [System.IO.File]::WriteAllText($ResultFile, ('{0} {1}' -f $passed, $failed)) }
    if ($failed -gt 0) { exit 1 }
}
