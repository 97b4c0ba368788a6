# ---------------------------------------------------------------------------
# What no metadata tells: the cmdlets of 5.1, their parameters and
# encodings, its language and its automatic variables, what PowerShell
# adds to objects and what its cmdlets give
# ---------------------------------------------------------------------------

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

function Get-CommandName {
    param($Command)
    $name = $Command.GetCommandName()
    if ($name -and $script:ParameterAliases.ContainsKey($name)) { $name = $script:ParameterAliases[$name] }
    return $name
}
