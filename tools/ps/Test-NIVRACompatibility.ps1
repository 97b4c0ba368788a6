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

The checker is in parts by concern, in NIVRACompatibility/ beside it, loaded
here in the order of their names; dot-sourcing this script only defines
their functions, for the checker's own tests.
#>
[CmdletBinding()]
param(
    [Parameter(Position = 0, ValueFromRemainingArguments = $true)][string[]]$Path,
    [string]$ResultFile,
    [switch]$ListUnfollowed
)

$ErrorActionPreference = 'Stop'
# Read before the parts are loaded: each of them is dot-sourced too.
$definitionsOnly = $MyInvocation.InvocationName -eq '.'
foreach ($checkerPart in @(Get-ChildItem -LiteralPath (Join-Path $PSScriptRoot 'NIVRACompatibility') -Filter '*.ps1' -File | Sort-Object Name)) {
    . $checkerPart.FullName
}

if (-not $definitionsOnly) {
    $roots = @($Path | ForEach-Object { $_ -split ',' } | Where-Object { $_ })
    if ($roots.Count -eq 0) { throw 'Falta -Path: las carpetas y los scripts que comprobar' }
    $units = @(Get-CompatibilityReport -Path $roots)
    $failed = Write-CompatibilitySummary $units -ResultFile $ResultFile -ListUnfollowed:$ListUnfollowed
    if ($failed -gt 0) { exit 1 }
}
