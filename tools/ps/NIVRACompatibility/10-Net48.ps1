<#
What Windows PowerShell 5.1 on .NET Framework 4.8 offers a script, read from
the reference assemblies themselves rather than from the running PowerShell 7:
the types, their members with the argument counts each overload takes, enum
values, and the engine's own types as PowerShellStandard describes them (what
5.1 shares with later versions). The first part of the compatibility check.
#>

# Pinned, and fetched into the NuGet cache the first time they are missing.
# The metadata reader must be one the running .NET can load: its net10.0 build
# needs nothing beyond the shared framework.
$script:NIVRAReferencePackages = [ordered]@{
    'Microsoft.NETFramework.ReferenceAssemblies.net48' = '1.0.3'
    'System.Reflection.MetadataLoadContext' = '10.0.12'
    'PowerShellStandard.Library' = '5.1.1'
}

function Get-NIVRAPackageFolder {
    param([string]$Id)
    $root = $env:NUGET_PACKAGES
    if (-not $root) { $root = Join-Path $HOME (Join-Path '.nuget' 'packages') }
    return Join-Path (Join-Path $root $Id.ToLowerInvariant()) $script:NIVRAReferencePackages[$Id]
}

# NuGet writes .nupkg.metadata last, so its presence means a complete package.
function Install-NIVRAReferencePackages {
    $missing = @($script:NIVRAReferencePackages.Keys | Where-Object {
            -not (Test-Path -LiteralPath (Join-Path (Get-NIVRAPackageFolder $_) '.nupkg.metadata'))
        })
    if ($missing.Count -eq 0) { return }
    Write-Host ('Instalando los ensamblados de referencia de .NET Framework 4.8 (paquetes NuGet: {0})' -f ($missing -join ', '))
    $project = Join-Path ([System.IO.Path]::GetTempPath()) ('nivra-refs-' + [guid]::NewGuid().ToString('N'))
    [void][System.IO.Directory]::CreateDirectory($project)
    try {
        $items = foreach ($id in $script:NIVRAReferencePackages.Keys) {
            '    <PackageDownload Include="{0}" Version="[{1}]" />' -f $id, $script:NIVRAReferencePackages[$id]
        }
        $text = @(
            '<Project Sdk="Microsoft.NET.Sdk">'
            '  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>'
            '  <ItemGroup>'
            $items
            '  </ItemGroup>'
            '</Project>'
        ) -join "`n"
        $file = Join-Path $project 'refs.csproj'
        [System.IO.File]::WriteAllText($file, $text)
        $output = & dotnet restore $file 2>&1
        if ($LASTEXITCODE -ne 0) {
            throw ('No se pudieron descargar los ensamblados de referencia: ' + (($output | Select-Object -Last 5) -join ' '))
        }
    }
    finally {
        Remove-Item -LiteralPath $project -Recurse -Force -ErrorAction SilentlyContinue
    }
}

function Get-NIVRAMetadataReaderPath {
    $lib = Join-Path (Get-NIVRAPackageFolder 'System.Reflection.MetadataLoadContext') 'lib'
    $major = [System.Environment]::Version.Major
    $best = Get-ChildItem -LiteralPath $lib -Directory | Where-Object { $_.Name -match '^net(\d+)\.0$' -and [int]$Matches[1] -le $major } |
        Sort-Object { [int]($_.Name -replace '^net(\d+)\.0$', '$1') } | Select-Object -Last 1
    if (-not $best) { throw ('El lector de metadatos no tiene una version para .NET ' + $major) }
    return Join-Path $best.FullName 'System.Reflection.MetadataLoadContext.dll'
}

# One metadata context per session: mscorlib and every library of 4.8 (the
# facades only to resolve forwarded types), and the 5.1 engine.
function Initialize-NIVRANet48 {
    if ($script:Net48) { return $script:Net48 }
    Install-NIVRAReferencePackages
    $loaded = [System.AppDomain]::CurrentDomain.GetAssemblies() | Where-Object { $_.GetName().Name -eq 'System.Reflection.MetadataLoadContext' }
    if (-not $loaded) { Add-Type -LiteralPath (Get-NIVRAMetadataReaderPath) }
    $refDir = Join-Path (Get-NIVRAPackageFolder 'Microsoft.NETFramework.ReferenceAssemblies.net48') (Join-Path 'build' (Join-Path '.NETFramework' 'v4.8'))
    $engine = Join-Path (Get-NIVRAPackageFolder 'PowerShellStandard.Library') (Join-Path 'lib' (Join-Path 'net452' 'System.Management.Automation.dll'))
    $libraries = @(Get-ChildItem -LiteralPath $refDir -Filter '*.dll' -File | Sort-Object Name | ForEach-Object FullName)
    $facades = @(Get-ChildItem -LiteralPath (Join-Path $refDir 'Facades') -Filter '*.dll' -File | ForEach-Object FullName)
    $resolver = [System.Reflection.PathAssemblyResolver]::new([string[]]($libraries + $facades + $engine))
    $context = [System.Reflection.MetadataLoadContext]::new($resolver, 'mscorlib')

    $types = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::OrdinalIgnoreCase)
    $assemblyNames = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::OrdinalIgnoreCase)
    # The core libraries first: a few names exist twice, and 5.1 finds these.
    $order = @('mscorlib.dll', 'System.dll', 'System.Core.dll') | ForEach-Object { Join-Path $refDir $_ }
    $order += $engine
    $order += $libraries | Where-Object { $order -notcontains $_ }
    foreach ($path in $order) {
        try { $assembly = $context.LoadFromAssemblyPath($path) } catch { continue }  # native stubs among them
        [void]$assemblyNames.Add($assembly.GetName().Name)
        try { $exported = $assembly.GetExportedTypes() } catch { continue }
        foreach ($type in $exported) {
            if (-not $types.ContainsKey($type.FullName)) { $types[$type.FullName] = $type }
        }
    }
    foreach ($path in $facades) { [void]$assemblyNames.Add([System.IO.Path]::GetFileNameWithoutExtension($path)) }

    $script:Net48 = @{
        Context = $context
        ReferenceFolder = $refDir
        Engine = $engine
        Types = $types
        AssemblyNames = $assemblyNames
        Members = [System.Collections.Generic.Dictionary[object, object]]::new()
        Object = $types['System.Object']
        String = $types['System.String']
        Type = $types['System.Type']
        IDictionary = $types['System.Collections.IDictionary']
        IEnumerable = $types['System.Collections.IEnumerable']
        PSObject = $types['System.Management.Automation.PSObject']
        XmlNode = $types['System.Xml.XmlNode']
    }
    return $script:Net48
}

function Find-NIVRANet48Type {
    param([string]$FullName)
    $found = $null
    if ($script:Net48.Types.TryGetValue($FullName, [ref]$found)) { return $found }
    return $null
}

# Types of sources compiled against these references join the same context,
# so their members are checked like the framework's.
function Add-NIVRANet48Assembly {
    param([byte[]]$Image)
    $assembly = $script:Net48.Context.LoadFromByteArray($Image)
    return @($assembly.GetExportedTypes())
}

function Test-NIVRAParamArray {
    param($Parameter)
    foreach ($attribute in $Parameter.CustomAttributes) {
        if ($attribute.AttributeType.FullName -eq 'System.ParamArrayAttribute') { return $true }
    }
    return $false
}

# How many arguments a method (or an indexed property's getter) accepts.
function Get-NIVRAArgumentRange {
    param($Parameters)
    $count = @($Parameters).Count
    $min = $count
    $max = $count
    for ($i = $count - 1; $i -ge 0; $i--) {
        $parameter = $Parameters[$i]
        if ($i -eq $count - 1 -and (Test-NIVRAParamArray $parameter)) { $min--; $max = [int]::MaxValue; continue }
        if ($parameter.IsOptional) { $min-- } else { break }
    }
    return $min, $max
}

function New-NIVRAMemberEntry {
    param($Member)
    $entry = @{ Name = $Member.Name; Kind = [string]$Member.MemberType; Type = $null; Min = 0; Max = 0; Member = $Member }
    switch ($entry.Kind) {
        'Method' {
            $entry.Type = $Member.ReturnType
            $entry.Min, $entry.Max = Get-NIVRAArgumentRange $Member.GetParameters()
        }
        'Constructor' { $entry.Min, $entry.Max = Get-NIVRAArgumentRange $Member.GetParameters() }
        'Property' {
            $entry.Type = $Member.PropertyType
            $entry.Min, $entry.Max = Get-NIVRAArgumentRange $Member.GetIndexParameters()
        }
        'Field' { $entry.Type = $Member.FieldType }
        'Event' { $entry.Type = $Member.EventHandlerType }
    }
    return $entry
}

# The members PowerShell's .NET adapter shows for a type, by name ignoring
# case: instance members, else those of its interfaces (PowerShell calls an
# array's IList methods), static members with those of the base classes.
# Looked up name by name: reading whole types costs far more than a script
# uses of them.
function Get-NIVRAMemberTable {
    param($Type)
    $table = $null
    if ($script:Net48.Members.TryGetValue($Type, [ref]$table)) { return $table }
    $table = @{
        Extra = @()
        Entries = [System.Collections.Generic.Dictionary[string, object]]::new([System.StringComparer]::OrdinalIgnoreCase)
        Constructors = $null
    }
    try {
        if (-not $Type.IsGenericParameter) { $table.Extra = @($Type.GetInterfaces()) }
        if ($Type.IsInterface) { $table.Extra += $script:Net48.Object }
    }
    catch { }
    $script:Net48.Members[$Type] = $table
    return $table
}

function Test-NIVRAHasMember {
    param($Type, [string]$Name, [switch]$Static)
    return ($null -ne (Get-NIVRAMembers $Type $Name -Static:$Static))
}

# The entries (kind, type, argument range) of the members of that name, or
# $null when the type has none.
function Get-NIVRAMembers {
    param($Type, [string]$Name, [switch]$Static)
    $table = Get-NIVRAMemberTable $Type
    $key = $(if ($Static) { 'S:' } else { 'I:' }) + $Name
    $entries = $null
    if ($table.Entries.TryGetValue($key, [ref]$entries)) { return , $entries }
    $found = [System.Collections.Generic.List[object]]::new()
    try {
        if ($Static) {
            $found.AddRange($Type.GetMember($Name, [System.Reflection.BindingFlags]'Public, Static, FlattenHierarchy, IgnoreCase'))
        }
        else {
            $flags = [System.Reflection.BindingFlags]'Public, Instance, IgnoreCase'
            $found.AddRange($Type.GetMember($Name, $flags))
            if ($found.Count -eq 0) {
                foreach ($extra in $table.Extra) { $found.AddRange($extra.GetMember($Name, $flags)) }
            }
        }
    }
    catch {
        # A signature that names a type outside the references: what was read
        # so far stands.
        Write-Verbose ('metadatos incompletos de {0}.{1}: {2}' -f $Type.FullName, $Name, $_.Exception.Message)
    }
    $entries = $null
    foreach ($member in $found) {
        $kind = [string]$member.MemberType
        if ($kind -eq 'NestedType' -or $kind -eq 'Constructor') { continue }
        if ($null -eq $entries) { $entries = [System.Collections.Generic.List[object]]::new() }
        $entries.Add((New-NIVRAMemberEntry $member))
    }
    $table.Entries[$key] = $entries
    return , $entries
}

function Get-NIVRAConstructors {
    param($Type)
    $table = Get-NIVRAMemberTable $Type
    if ($null -eq $table.Constructors) {
        $table.Constructors = [System.Collections.Generic.List[object]]::new()
        try { foreach ($constructor in $Type.GetConstructors()) { $table.Constructors.Add((New-NIVRAMemberEntry $constructor)) } } catch { }
    }
    return , $table.Constructors
}

function Test-NIVRAAssignable {
    param($Base, $Type)
    if ($null -eq $Base -or $null -eq $Type) { return $false }
    try { return $Base.IsAssignableFrom($Type) } catch { return $false }
}

# What foreach and the pipeline hand on for a value of this type: PowerShell
# enumerates neither strings nor dictionaries.
function Get-NIVRAElementType {
    param($Type)
    if ($null -eq $Type) { return $null }
    if ($Type.IsArray) { return $Type.GetElementType() }
    if ($Type -eq $script:Net48.String) { return $Type }
    if (Test-NIVRAAssignable $script:Net48.IDictionary $Type) { return $Type }
    if (-not (Test-NIVRAAssignable $script:Net48.IEnumerable $Type)) { return $Type }
    $candidates = @($Type)
    try { $candidates += @($Type.GetInterfaces()) } catch { }
    foreach ($candidate in $candidates) {
        if ($candidate.IsGenericType -and -not $candidate.IsGenericTypeDefinition -and
            $candidate.GetGenericTypeDefinition().FullName -eq 'System.Collections.Generic.IEnumerable`1') {
            return $candidate.GetGenericArguments()[0]
        }
    }
    # A collection of the time before generics says what it holds by its
    # indexer (Control.ControlCollection gives Control), else by its
    # enumerator's Current.
    $item = Get-NIVRAMembers $Type 'Item'
    if ($item) {
        $types = @($item | Where-Object {
                $_.Kind -eq 'Property' -and $_.Min -eq 1 -and $_.Member.GetIndexParameters()[0].ParameterType.FullName -eq 'System.Int32'
            } | ForEach-Object { $_.Type } | Sort-Object FullName -Unique)
        if ($types.Count -eq 1 -and $types[0].FullName -ne 'System.Object') { return $types[0] }
    }
    $enumerator = Get-NIVRAMembers $Type 'GetEnumerator'
    if ($enumerator) {
        $method = $enumerator | Where-Object { $_.Kind -eq 'Method' -and $_.Max -eq 0 } | Select-Object -First 1
        if ($method -and $method.Type) {
            $current = Get-NIVRAMembers $method.Type 'Current'
            if ($current -and $current[0].Type -and $current[0].Type.FullName -ne 'System.Object') { return $current[0].Type }
        }
    }
    return $null
}

function Test-NIVRACollectionType {
    param($Type)
    if ($null -eq $Type -or $Type -eq $script:Net48.String) { return $false }
    if (Test-NIVRAAssignable $script:Net48.IDictionary $Type) { return $false }
    return (Test-NIVRAAssignable $script:Net48.IEnumerable $Type)
}
