# ---- Contenido personal

# What personal content is judged against: the pack's own game, not whatever
# a manifest says, so a broken manifest cannot widen what passes.
$script:NIVRAPersonalMinecraft = '26.3'
$script:NIVRAPersonalFabricLoader = '0.20.1'
$script:NIVRAPersonalJava = '25.0'
$script:NIVRAPersonalDatapackFormat = 121
$script:NIVRAPersonalResourceFormat = 97.001
$script:NIVRAPersonalMaxArchive = 157286400
$script:NIVRAPersonalMaxEntries = 15000
$script:NIVRAPersonalMaxMetadata = 1048576
# Modrinth's public API; tests point it at a loopback stand-in.
$script:NIVRAModrinthBase = 'https://api.modrinth.com'

# The lenient JSON readers accept comments, single quotes, bare names and
# trailing commas; mods that need them would load differently elsewhere, so
# the text must be plain JSON before it is converted.
function Test-NIVRAStrictJsonText {
    param([string]$Text)
    $pattern = '\G(?:(?<ws>[ \t\r\n]+)|(?<s>"(?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*")|' +
        '(?<n>-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)|(?<l>true|false|null)|(?<p>[\{\}\[\]:,]))'
    $regex = New-Object System.Text.RegularExpressions.Regex($pattern, [System.Text.RegularExpressions.RegexOptions]::CultureInvariant)
    $tokens = New-Object System.Collections.Generic.List[string]
    $at = 0
    while ($at -lt $Text.Length) {
        $match = $regex.Match($Text, $at)
        if (-not $match.Success -or $match.Length -eq 0) { return $false }
        $at += $match.Length
        if ($match.Groups['ws'].Success) { continue }
        if ($match.Groups['p'].Success) { $tokens.Add($match.Value) }
        elseif ($match.Groups['s'].Success) { $tokens.Add('s') }
        else { $tokens.Add('v') }
    }
    # The open brackets, innermost last, and what the grammar allows next.
    $stack = New-Object System.Collections.Generic.List[string]
    $expect = 'value'
    $done = $false
    foreach ($token in $tokens) {
        if ($done) { return $false }
        if ($expect -eq 'value' -or $expect -eq 'value-or-end') {
            if ($token -eq ']' -and $expect -eq 'value-or-end') { $stack.RemoveAt($stack.Count - 1); $expect = 'after' }
            elseif ($token -eq '{') { $stack.Add('{'); $expect = 'key-or-end' }
            elseif ($token -eq '[') { $stack.Add('['); $expect = 'value-or-end' }
            elseif ($token -eq 's' -or $token -eq 'v') { $expect = 'after' }
            else { return $false }
        }
        elseif ($expect -eq 'key' -or $expect -eq 'key-or-end') {
            if ($token -eq '}' -and $expect -eq 'key-or-end') { $stack.RemoveAt($stack.Count - 1); $expect = 'after' }
            elseif ($token -eq 's') { $expect = 'colon' }
            else { return $false }
        }
        elseif ($expect -eq 'colon') {
            if ($token -ne ':') { return $false }
            $expect = 'value'
        }
        else {
            $top = $stack[$stack.Count - 1]
            if ($token -eq ',') {
                if ($top -eq '{') { $expect = 'key' } else { $expect = 'value' }
            }
            elseif (($token -eq '}' -and $top -eq '{') -or ($token -eq ']' -and $top -eq '[')) { $stack.RemoveAt($stack.Count - 1) }
            else { return $false }
        }
        if ($expect -eq 'after' -and $stack.Count -eq 0) { $done = $true }
    }
    return $done
}

function ConvertFrom-NIVRAPersonalJson {
    param([string]$Text, [string]$Name)
    if ($Text.Length -gt 0 -and $Text[0] -eq [char]0xFEFF) { $Text = $Text.Substring(1) }
    if (-not (Test-NIVRAStrictJsonText $Text)) { throw ('JSON inválido en ' + $Name + '.') }
    return (ConvertFrom-Json -InputObject $Text)
}

# Reads at most Limit bytes; a longer stream is refused rather than trusted
# for its declared size, which an archive can misstate.
function Read-NIVRAPersonalBoundedText {
    param([System.IO.Stream]$Stream, [long]$Limit, [string]$TooLarge)
    $buffer = New-Object System.IO.MemoryStream
    try {
        $chunk = New-Object byte[] 65536
        while ($true) {
            $read = $Stream.Read($chunk, 0, $chunk.Length)
            if ($read -le 0) { break }
            $buffer.Write($chunk, 0, $read)
            if ($buffer.Length -gt $Limit) { throw $TooLarge }
        }
        return (New-Object System.Text.UTF8Encoding $false).GetString($buffer.ToArray())
    }
    finally {
        $buffer.Dispose()
    }
}

function Read-NIVRAPersonalZipJson {
    param([string]$Path, [string]$EntryName)
    if ((New-Object System.IO.FileInfo($Path)).Length -gt $script:NIVRAPersonalMaxArchive) { throw 'Archivo demasiado grande (máximo 150 MB).' }
    Add-Type -AssemblyName System.IO.Compression
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Read)
        try {
            if ($archive.Entries.Count -gt $script:NIVRAPersonalMaxEntries) { throw 'Archivo ZIP con demasiadas entradas.' }
            $entry = $archive.GetEntry($EntryName)
            if ($null -eq $entry) { throw ('No contiene ' + $EntryName + ' en la raíz.') }
            $tooLarge = 'Metadatos demasiado grandes: ' + $EntryName
            if ($entry.Length -gt $script:NIVRAPersonalMaxMetadata) { throw $tooLarge }
            $content = $entry.Open()
            try { $text = Read-NIVRAPersonalBoundedText $content $script:NIVRAPersonalMaxMetadata $tooLarge } finally { $content.Dispose() }
        }
        finally {
            $archive.Dispose()
        }
    }
    finally {
        $stream.Dispose()
    }
    return (ConvertFrom-NIVRAPersonalJson $text $EntryName)
}

# 2 to 4 dot-separated numbers that fit 32 bits, as a list of integers, or
# nothing.
function ConvertTo-NIVRAVersionParts {
    param([string]$Text)
    if ($Text -notmatch '^[0-9]+(\.[0-9]+){1,3}\z') { return $null }
    $parts = New-Object System.Collections.Generic.List[int]
    foreach ($piece in $Text.Split('.')) {
        $number = 0
        if (-not [int]::TryParse($piece, [System.Globalization.NumberStyles]::None, [System.Globalization.CultureInfo]::InvariantCulture, [ref]$number)) { return $null }
        $parts.Add($number)
    }
    return , $parts.ToArray()
}

# A missing part sorts below any present one: 26.3 comes before 26.3.0.
function Compare-NIVRAVersionParts {
    param([int[]]$Left, [int[]]$Right)
    $count = [Math]::Max($Left.Count, $Right.Count)
    for ($i = 0; $i -lt $count; $i++) {
        if ($i -ge $Left.Count) { return -1 }
        if ($i -ge $Right.Count) { return 1 }
        if ($Left[$i] -ne $Right[$i]) { return $Left[$i].CompareTo($Right[$i]) }
    }
    return 0
}

# Only the forms it understands can say yes; anything else is unknown and
# never counts as compatible.
function Get-NIVRAVersionPredicate {
    param($Predicate, [string]$Actual)
    if ($null -eq $Predicate) { return 'unknown' }
    $list = @($Predicate)
    if ($list.Count -eq 0) { return 'unknown' }
    $numeric = $Actual
    if ($Actual -match '^([0-9]+(?:\.[0-9]+){1,3})(?:\+[A-Za-z0-9._-]+)?\z') { $numeric = $Matches[1] }
    $ignoreCase = [System.StringComparison]::OrdinalIgnoreCase
    $unknown = $false
    foreach ($item in $list) {
        if ($null -eq $item) { $unknown = $true; continue }
        $text = ([string]$item).Trim()
        if ($text -eq '*' -or [string]::Equals($text, $Actual, $ignoreCase) -or [string]::Equals($text, $numeric, $ignoreCase) -or
            [string]::Equals($text, $numeric + '.x', $ignoreCase)) { return 'yes' }
        if ($text -match '^[0-9]+(\.[0-9]+){1,3}\z') { continue }
        if ($text -match '^(>=|<=|>|<|=)\s*(.*)\z') {
            $operator = $Matches[1]
            $wanted = ConvertTo-NIVRAVersionParts $Matches[2]
            $have = ConvertTo-NIVRAVersionParts $numeric
            if ($null -eq $wanted -or $null -eq $have) { $unknown = $true; continue }
            $order = Compare-NIVRAVersionParts $have $wanted
            $holds = $false
            switch ($operator) {
                '>=' { $holds = $order -ge 0 }
                '<=' { $holds = $order -le 0 }
                '>' { $holds = $order -gt 0 }
                '<' { $holds = $order -lt 0 }
                '=' { $holds = $order -eq 0 }
            }
            if ($holds) { return 'yes' }
            continue
        }
        $unknown = $true
    }
    if ($unknown) { return 'unknown' }
    return 'no'
}

function Get-NIVRAJsonMember {
    param($Object, [string]$Name)
    if ($null -eq $Object -or $Object -isnot [System.Management.Automation.PSCustomObject]) { return $null }
    $property = $Object.PSObject.Properties[$Name]
    if ($null -eq $property) { return $null }
    return , $property.Value
}

function Get-NIVRAPersonalSha1 {
    param([string]$Path)
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $sha = [System.Security.Cryptography.SHA1]::Create()
        try { $digest = $sha.ComputeHash($stream) } finally { $sha.Dispose() }
    }
    finally {
        $stream.Dispose()
    }
    return ([System.BitConverter]::ToString($digest) -replace '-', '').ToLowerInvariant()
}

function Get-NIVRAPersonalModMetadata {
    param([string]$Path)
    $json = Read-NIVRAPersonalZipJson $Path 'fabric.mod.json'
    $id = Get-NIVRAJsonMember $json 'id'
    if ($id -isnot [string] -or $id -cnotmatch '^[A-Za-z0-9_-]{2,64}\z') { throw 'fabric.mod.json tiene un ID inválido.' }
    $name = Get-NIVRAJsonMember $json 'name'
    if ($name -is [string]) { $name = $name.Trim() } else { $name = '' }
    if ($name -eq '') { $name = $id }
    $version = Get-NIVRAJsonMember $json 'version'
    if ($null -eq $version -or $version -is [System.Management.Automation.PSCustomObject] -or $version -is [array]) { $version = '' }
    $version = ([string]$version).Trim()
    if ($version -eq '') { $version = 'Desconocida' }
    $deps = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    $breaks = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    foreach ($pair in @(@('depends', $deps), @('breaks', $breaks), @('conflicts', $breaks))) {
        $section = Get-NIVRAJsonMember $json $pair[0]
        if ($section -isnot [System.Management.Automation.PSCustomObject]) { continue }
        foreach ($property in $section.PSObject.Properties) { $pair[1][$property.Name] = $property.Value }
    }
    return [pscustomobject]@{ id = $id; name = $name; version = $version; deps = $deps; breaks = $breaks; file = $Path
        sha1 = (Get-NIVRAPersonalSha1 $Path) }
}

function Get-NIVRAAvailableModIds {
    param([string]$GameDir, [string]$Exclude)
    $ids = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    $mods = Join-Path $GameDir 'mods'
    if (-not [System.IO.Directory]::Exists($mods)) { return , $ids }
    $left = ''
    if (-not [string]::IsNullOrEmpty($Exclude)) { $left = [System.IO.Path]::GetFullPath($Exclude) }
    # Every file, filtered here: a pattern matches extensions longer than
    # '.jar' through short names on Windows, and only one case elsewhere.
    $files = [string[]][System.IO.Directory]::GetFiles($mods)
    [Array]::Sort($files, [System.StringComparer]::OrdinalIgnoreCase)
    foreach ($file in $files) {
        if (-not $file.EndsWith('.jar', [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        if ($left -and [string]::Equals([System.IO.Path]::GetFullPath($file), $left, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
        $id = Get-JarModId $file
        if ([string]::IsNullOrEmpty($id)) { continue }
        if (-not $ids.ContainsKey($id)) { $ids[$id] = New-Object System.Collections.Generic.List[string] }
        $ids[$id].Add($file)
    }
    return , $ids
}

function Test-NIVRAPersonalMod {
    param([string]$Path, [string]$GameDir)
    $meta = Get-NIVRAPersonalModMetadata $Path
    $present = Get-NIVRAAvailableModIds $GameDir $Path
    $issues = New-Object System.Collections.Generic.List[string]
    $warnings = New-Object System.Collections.Generic.List[string]
    $id = $meta.id
    if ($present.ContainsKey($id)) { $issues.Add('Ya existe otro JAR con ID ' + $id) }
    if ($null -ne $script:manifest) {
        foreach ($entry in @($script:manifest.mods)) {
            if ($null -ne $entry -and [string]::Equals([string]$entry.id, $id, [System.StringComparison]::OrdinalIgnoreCase)) {
                $issues.Add('El ID ' + $id + ' pertenece al catálogo oficial NIVRA.')
            }
        }
    }
    foreach ($dependency in $meta.deps.Keys) {
        $wanted = $meta.deps[$dependency]
        switch ($dependency.ToLowerInvariant()) {
            'minecraft' {
                $verdict = Get-NIVRAVersionPredicate $wanted $script:NIVRAPersonalMinecraft
                if ($verdict -eq 'no') { $issues.Add('No es compatible con Minecraft 26.3.') }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se puede confirmar el rango de Minecraft.') }
            }
            'fabricloader' {
                $verdict = Get-NIVRAVersionPredicate $wanted $script:NIVRAPersonalFabricLoader
                if ($verdict -eq 'no') { $issues.Add('Requiere otra versión de Fabric Loader (actual: 0.20.1).') }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se puede confirmar el rango de Fabric Loader.') }
            }
            'java' {
                $verdict = Get-NIVRAVersionPredicate $wanted $script:NIVRAPersonalJava
                if ($verdict -eq 'no') { $issues.Add('Requiere otra versión de Java (referencia: 25).') }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se pudo validar la restricción de Java.') }
            }
            default {
                if (-not $present.ContainsKey($dependency)) {
                    if (-not [string]::Equals($dependency, $id, [System.StringComparison]::OrdinalIgnoreCase)) {
                        $issues.Add('Falta dependencia obligatoria: ' + $dependency)
                    }
                    break
                }
                $installed = ''
                $carriers = $present[$dependency]
                if ($carriers.Count -eq 1) {
                    try {
                        $value = Get-NIVRAJsonMember (Read-NIVRAPersonalZipJson $carriers[0] 'fabric.mod.json') 'version'
                        if ($value -is [string]) { $installed = $value.Trim() }
                    }
                    catch {
                        $installed = ''
                    }
                }
                if ($installed -eq '') {
                    $warnings.Add('Dependencia ' + $dependency + ' presente, versión no verificable.')
                    break
                }
                $verdict = Get-NIVRAVersionPredicate $wanted $installed
                if ($verdict -eq 'no') {
                    $issues.Add('La dependencia ' + $dependency + ' tiene una versión que no cumple el requisito (instalada: ' + $installed + ').')
                }
                elseif ($verdict -eq 'unknown') { $warnings.Add('No se pudo confirmar el rango de ' + $dependency + ' (' + $installed + ').') }
            }
        }
    }
    foreach ($conflict in $meta.breaks.Keys) {
        if ($present.ContainsKey($conflict)) { $issues.Add('Conflicto declarado con ' + $conflict) }
    }
    if (-not $meta.deps.ContainsKey('minecraft')) { $warnings.Add('El mod no declara su versión de Minecraft.') }
    if ($meta.version -match '(?i)alpha|beta|snapshot|(pre|preview|prerelease)[-._]?[0-9]|rc[0-9]') {
        $issues.Add('La versión parece experimental; NIVRA sólo admite versiones estables.')
    }
    $state = 'Compatible (metadatos)'
    if ($issues.Count -gt 0) { $state = 'Bloqueado' } elseif ($warnings.Count -gt 0) { $state = 'Información parcial' }
    return [pscustomobject]@{ Name = $meta.name; Id = $id; Version = $meta.version; Path = $Path; State = $state
        Issues = [string[]]$issues.ToArray(); Warnings = [string[]]$warnings.ToArray(); Hash = $meta.sha1; Type = 'mod' }
}

function Get-NIVRAPackFormatNumber {
    param($Value)
    if ($null -eq $Value) { return [double]-1 }
    $invariant = [System.Globalization.CultureInfo]::InvariantCulture
    $number = [double]0
    $float = [System.Globalization.NumberStyles]::Float
    if ($Value -is [array] -or ($Value -is [System.Collections.IList] -and $Value -isnot [string])) {
        $items = @($Value)
        if ($items.Count -eq 0) { return [double]-1 }
        $minor = 0
        if ($items.Count -gt 1) { $minor = $items[1] }
        $major = [decimal]0
        $second = [decimal]0
        if ($null -eq $items[0] -or $items[0] -is [bool] -or -not [decimal]::TryParse([string]$items[0], $float, $invariant, [ref]$major)) { return [double]-1 }
        if ($null -eq $minor -or $minor -is [bool] -or -not [decimal]::TryParse([string]$minor, $float, $invariant, [ref]$second)) { return [double]-1 }
        # In decimal, so [97, 1] and "97.1" land on the same double as 97.001.
        $number = [double]($major + $second / 1000)
    }
    elseif ($Value -is [bool]) { return [double]-1 }
    else {
        $text = ([string]$Value).Trim()
        if ($text -match '^([0-9]+)\.([0-9]+)\z') {
            $major = [decimal]0
            $second = [decimal]0
            if (-not [decimal]::TryParse($Matches[1], $float, $invariant, [ref]$major) -or -not [decimal]::TryParse($Matches[2], $float, $invariant, [ref]$second)) {
                return [double]-1
            }
            $number = [double]($major + $second / 1000)
        }
        elseif (-not [double]::TryParse($text, $float, $invariant, [ref]$number)) { return [double]-1 }
    }
    if ([double]::IsNaN($number) -or [double]::IsInfinity($number)) { return [double]-1 }
    return $number
}

function Format-NIVRAPackFormatNumber {
    param([double]$Number)
    $invariant = [System.Globalization.CultureInfo]::InvariantCulture
    if ([Math]::Abs($Number) -lt 1e15) { return ([decimal]$Number).ToString('0.###############', $invariant) }
    return $Number.ToString('R', $invariant)
}

# The pack.mcmeta of a folder or a ZIP, with the file's digest (empty for a
# folder).
function Read-NIVRAPackMcmeta {
    param([string]$Path)
    if ([System.IO.Directory]::Exists($Path)) {
        $file = Join-Path $Path 'pack.mcmeta'
        if (-not [System.IO.File]::Exists($file)) { throw 'Falta pack.mcmeta en la raíz de la carpeta.' }
        $tooLarge = 'pack.mcmeta demasiado grande.'
        if ((New-Object System.IO.FileInfo($file)).Length -gt $script:NIVRAPersonalMaxMetadata) { throw $tooLarge }
        $stream = [System.IO.File]::OpenRead($file)
        try { $text = Read-NIVRAPersonalBoundedText $stream $script:NIVRAPersonalMaxMetadata $tooLarge } finally { $stream.Dispose() }
        return [pscustomobject]@{ Json = (ConvertFrom-NIVRAPersonalJson $text 'pack.mcmeta'); Hash = '' }
    }
    if (-not $Path.EndsWith('.zip', [System.StringComparison]::OrdinalIgnoreCase)) { throw 'Los datapacks deben ser ZIP o carpetas.' }
    return [pscustomobject]@{ Json = (Read-NIVRAPersonalZipJson $Path 'pack.mcmeta'); Hash = (Get-NIVRAPersonalSha1 $Path) }
}

function Get-NIVRAPackFormatRange {
    param($Json)
    $pack = Get-NIVRAJsonMember $Json 'pack'
    if ($pack -isnot [System.Management.Automation.PSCustomObject]) { throw 'El archivo pack.mcmeta no tiene la sección pack.' }
    return [pscustomobject]@{ Min = (Get-NIVRAPackFormatNumber (Get-NIVRAJsonMember $pack 'min_format'))
        Max = (Get-NIVRAPackFormatNumber (Get-NIVRAJsonMember $pack 'max_format')) }
}

function Get-NIVRAPersonalPackName {
    param([string]$Path)
    return [System.IO.Path]::GetFileNameWithoutExtension($Path.TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar)))
}

function Test-NIVRAPersonalDatapack {
    param([string]$Path)
    $read = Read-NIVRAPackMcmeta $Path
    $range = Get-NIVRAPackFormatRange $read.Json
    $issues = @()
    $warnings = @()
    $target = [double]$script:NIVRAPersonalDatapackFormat
    if ($range.Min -lt 0 -or $range.Max -lt 0) {
        $state = 'No verificable'
        $warnings = @('No declara min_format y max_format para Minecraft 26.3.')
    }
    elseif ($range.Min -le $target -and $target -le $range.Max) { $state = 'Compatible (formato)' }
    else {
        $state = 'Bloqueado'
        $issues = @('Admite formatos ' + (Format-NIVRAPackFormatNumber $range.Min) + ' a ' + (Format-NIVRAPackFormatNumber $range.Max) + '; Minecraft 26.3 usa 121.')
    }
    $name = Get-NIVRAPersonalPackName $Path
    return [pscustomobject]@{ Name = $name; Id = $name
        Version = ('Formato ' + (Format-NIVRAPackFormatNumber $range.Min) + '-' + (Format-NIVRAPackFormatNumber $range.Max))
        Path = $Path; State = $state; Issues = [string[]]$issues; Warnings = [string[]]$warnings; Hash = $read.Hash; Type = 'datapack' }
}

function Test-NIVRAPersonalResourcepack {
    param([string]$Path)
    $datapack = Test-NIVRAPersonalDatapack $Path
    $range = Get-NIVRAPackFormatRange (Read-NIVRAPackMcmeta $Path).Json
    $issues = @()
    $warnings = @()
    $target = [double]$script:NIVRAPersonalResourceFormat
    if ($range.Min -lt 0 -or $range.Max -lt 0) {
        $state = 'Información parcial'
        $warnings = @('No declara un rango min_format/max_format verificable para resource packs 97.1. Revisá el paquete dentro de Minecraft.')
    }
    elseif ($range.Min -gt $target -or $range.Max -lt $target) {
        $state = 'Bloqueado'
        $issues = @('Formato de resource pack no compatible: Minecraft 26.3 utiliza 97.1.')
    }
    else { $state = 'Compatible (formato)' }
    return [pscustomobject]@{ Name = $datapack.Name; Id = $datapack.Id; Version = 'Recursos 97.1'; Path = $Path; State = $state
        Issues = [string[]]$issues; Warnings = [string[]]$warnings; Hash = $datapack.Hash; Type = 'resourcepack' }
}
