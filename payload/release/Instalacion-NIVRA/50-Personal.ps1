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

function Get-NIVRAJsonMember {
    param($Object, [string]$Name)
    if ($null -eq $Object -or $Object -isnot [System.Management.Automation.PSCustomObject]) { return $null }
    $property = $Object.PSObject.Properties[$Name]
    if ($null -eq $property) { return $null }
    return , $property.Value
}

# What was read of a file as it is on disk (its path, size and write time):
# the JARs of mods are judged against each other at every look, and the
# main window keeps these across starts.
$script:NIVRAPersonalModCache = @{}
$script:NIVRAPersonalSha1Cache = @{}
$script:NIVRAPersonalCacheLimit = 8192

function Get-NIVRAPersonalFileKey {
    param([string]$Path, [long]$Size, [long]$Time)
    return ([System.IO.Path]::GetFullPath($Path).ToLowerInvariant() + '|' + $Size + '|' + $Time)
}

function Add-NIVRAPersonalCacheItem {
    param([hashtable]$Cache, [string]$Key, $Value)
    if ($Cache.Count -ge $script:NIVRAPersonalCacheLimit) { $Cache.Clear() }
    $Cache[$Key] = $Value
}

function Get-NIVRAPersonalCachedMod { param([string]$Path, [long]$Size, [long]$Time) return $script:NIVRAPersonalModCache[(Get-NIVRAPersonalFileKey $Path $Size $Time)] }
function Set-NIVRAPersonalCachedMod { param([string]$Path, [long]$Size, [long]$Time, $Read) Add-NIVRAPersonalCacheItem $script:NIVRAPersonalModCache (Get-NIVRAPersonalFileKey $Path $Size $Time) $Read }
function Get-NIVRAPersonalCachedSha1 { param([string]$Path, [long]$Size, [long]$Time) return $script:NIVRAPersonalSha1Cache[(Get-NIVRAPersonalFileKey $Path $Size $Time)] }
function Set-NIVRAPersonalCachedSha1 { param([string]$Path, [long]$Size, [long]$Time, [string]$Sha1) Add-NIVRAPersonalCacheItem $script:NIVRAPersonalSha1Cache (Get-NIVRAPersonalFileKey $Path $Size $Time) $Sha1 }

function Get-NIVRAPersonalSha1 {
    param([string]$Path)
    $info = New-Object System.IO.FileInfo($Path)
    if ($info.Exists) {
        $known = Get-NIVRAPersonalCachedSha1 $Path $info.Length $info.LastWriteTimeUtc.Ticks
        if ($null -ne $known) { return $known }
    }
    if ($null -ne $script:NIVRAContentReads) { $script:NIVRAContentReads.Add('sha1|' + $Path) }
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $sha = [System.Security.Cryptography.SHA1]::Create()
        try { $digest = $sha.ComputeHash($stream) } finally { $sha.Dispose() }
    }
    finally {
        $stream.Dispose()
    }
    $sha1 = ([System.BitConverter]::ToString($digest) -replace '-', '').ToLowerInvariant()
    if ($info.Exists) { Set-NIVRAPersonalCachedSha1 $Path $info.Length $info.LastWriteTimeUtc.Ticks $sha1 }
    return $sha1
}

# The ids a fabric.mod.json brings, each with the version it is loaded at:
# its own and those it provides. Depth is how deep the JAR is nested, 0 for
# a JAR of mods itself.
function Get-NIVRAPersonalModIds {
    param($Json, [int]$Depth)
    $id = Get-NIVRAJsonMember $Json 'id'
    if ($id -isnot [string] -or $id -eq '') { return }
    $version = Get-NIVRAJsonMember $Json 'version'
    if ($version -isnot [string]) { $version = '' }
    $via = 'root'
    $aliasVia = 'provides'
    if ($Depth -gt 0) { $via = 'nested'; $aliasVia = 'nested' }
    [pscustomobject]@{ Id = $id; Version = $version.Trim(); Via = $via; Depth = $Depth }
    $provides = Get-NIVRAJsonMember $Json 'provides'
    if ($provides -is [array]) {
        foreach ($alias in $provides) {
            if ($alias -is [string] -and $alias -ne '') { [pscustomobject]@{ Id = $alias; Version = $version.Trim(); Via = $aliasVia; Depth = $Depth } }
        }
    }
}

# The JARs a fabric.mod.json nests ("jars", entries with a "file" inside
# the same archive), read in turn; the loader loads them as mods of their
# own. Budget is what is left of the outer file's limits, shared by every
# level, so that nesting never reads more than the file alone could hold.
# A nested JAR that cannot be read brings no ids.
function Read-NIVRAPersonalNestedMods {
    param([System.IO.Compression.ZipArchive]$Archive, $Json, [hashtable]$Budget, [System.Collections.Generic.List[object]]$Into, [int]$Depth = 1)
    $jars = Get-NIVRAJsonMember $Json 'jars'
    if ($jars -isnot [array]) { return }
    foreach ($jar in $jars) {
        $file = Get-NIVRAJsonMember $jar 'file'
        if ($file -isnot [string] -or $file -eq '') { continue }
        $entry = $Archive.GetEntry($file)
        if ($null -eq $entry -or $entry.Length -gt $Budget.Bytes) { continue }
        $memory = New-Object System.IO.MemoryStream
        try {
            $content = $entry.Open()
            try {
                $chunk = New-Object byte[] 65536
                while ($true) {
                    $read = $content.Read($chunk, 0, $chunk.Length)
                    if ($read -le 0) { break }
                    $memory.Write($chunk, 0, $read)
                    if ($memory.Length -gt $Budget.Bytes) { break }
                }
            }
            finally {
                $content.Dispose()
            }
            if ($memory.Length -gt $Budget.Bytes) { continue }
            $Budget.Bytes -= $memory.Length
            $memory.Position = 0
            $inner = $null
            try { $inner = New-Object System.IO.Compression.ZipArchive($memory, [System.IO.Compression.ZipArchiveMode]::Read) } catch { continue }
            try {
                $Budget.Entries -= $inner.Entries.Count
                if ($Budget.Entries -lt 0) { continue }
                $metadata = $inner.GetEntry('fabric.mod.json')
                if ($null -eq $metadata -or $metadata.Length -gt $script:NIVRAPersonalMaxMetadata) { continue }
                $stream = $metadata.Open()
                try { $text = Read-NIVRAPersonalBoundedText $stream $script:NIVRAPersonalMaxMetadata 'x' } catch { continue } finally { $stream.Dispose() }
                try { $nested = ConvertFrom-NIVRAPersonalJson $text 'fabric.mod.json' } catch { continue }
                foreach ($mod in @(Get-NIVRAPersonalModIds $nested $Depth)) { $Into.Add($mod) }
                Read-NIVRAPersonalNestedMods $inner $nested $Budget $Into ($Depth + 1)
            }
            finally {
                $inner.Dispose()
            }
        }
        finally {
            $memory.Dispose()
        }
    }
}

# A JAR's fabric.mod.json and every id it brings into the game: its own,
# its provides, and those of the JARs nested in it, at any depth. Read once
# per file as it is on disk: the manager reviews each JAR of mods against
# every other one. A JAR whose content cannot be judged fails the same way
# until it changes; one that could not be opened now is tried again.
function Read-NIVRAPersonalModFile {
    param([string]$Path)
    $info = New-Object System.IO.FileInfo($Path)
    if (-not $info.Exists) { throw ('No se encontró ' + $Path) }
    if ($info.Length -gt $script:NIVRAPersonalMaxArchive) { throw 'Archivo demasiado grande (máximo 150 MB).' }
    $known = Get-NIVRAPersonalCachedMod $Path $info.Length $info.LastWriteTimeUtc.Ticks
    if ($null -ne $known) {
        if ($known.Error) { throw $known.Error }
        return $known
    }
    try { $result = Read-NIVRAPersonalModContent $info }
    catch {
        $cause = $_.Exception
        while ($cause -is [System.Management.Automation.MethodInvocationException] -and $cause.InnerException) { $cause = $cause.InnerException }
        if ($cause -isnot [System.IO.IOException] -and $cause -isnot [System.UnauthorizedAccessException]) {
            Set-NIVRAPersonalCachedMod $Path $info.Length $info.LastWriteTimeUtc.Ticks ([pscustomobject]@{ Json = $null; Mods = [object[]]@(); Error = $cause.Message })
        }
        throw
    }
    Set-NIVRAPersonalCachedMod $Path $info.Length $info.LastWriteTimeUtc.Ticks $result
    return $result
}

function Read-NIVRAPersonalModContent {
    param([System.IO.FileInfo]$Info)
    $Path = $Info.FullName
    if ($null -ne $script:NIVRAContentReads) { $script:NIVRAContentReads.Add('fabric|' + $Path) }
    Add-Type -AssemblyName System.IO.Compression
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Read)
        try {
            if ($archive.Entries.Count -gt $script:NIVRAPersonalMaxEntries) { throw 'Archivo ZIP con demasiadas entradas.' }
            $entry = $archive.GetEntry('fabric.mod.json')
            if ($null -eq $entry) { throw 'No contiene fabric.mod.json en la raíz.' }
            $tooLarge = 'Metadatos demasiado grandes: fabric.mod.json'
            if ($entry.Length -gt $script:NIVRAPersonalMaxMetadata) { throw $tooLarge }
            $content = $entry.Open()
            try { $text = Read-NIVRAPersonalBoundedText $content $script:NIVRAPersonalMaxMetadata $tooLarge } finally { $content.Dispose() }
            $json = ConvertFrom-NIVRAPersonalJson $text 'fabric.mod.json'
            $mods = New-Object System.Collections.Generic.List[object]
            foreach ($mod in @(Get-NIVRAPersonalModIds $json 0)) { $mods.Add($mod) }
            $budget = @{ Bytes = [long]($script:NIVRAPersonalMaxArchive - $Info.Length); Entries = $script:NIVRAPersonalMaxEntries - $archive.Entries.Count }
            Read-NIVRAPersonalNestedMods $archive $json $budget $mods
        }
        finally {
            $archive.Dispose()
        }
    }
    finally {
        $stream.Dispose()
    }
    return [pscustomobject]@{ Json = $json; Mods = $mods.ToArray(); Error = $null }
}

function Get-NIVRAPersonalModMetadata {
    param([string]$Path)
    $file = Read-NIVRAPersonalModFile $Path
    $json = $file.Json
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
    $conflicts = New-Object 'System.Collections.Generic.Dictionary[string,object]' ([System.StringComparer]::OrdinalIgnoreCase)
    foreach ($pair in @(@('depends', $deps), @('breaks', $breaks), @('conflicts', $conflicts))) {
        $section = Get-NIVRAJsonMember $json $pair[0]
        if ($section -isnot [System.Management.Automation.PSCustomObject]) { continue }
        foreach ($property in $section.PSObject.Properties) { $pair[1][$property.Name] = $property.Value }
    }
    return [pscustomobject]@{ id = $id; name = $name; version = $version; deps = $deps; breaks = $breaks; conflicts = $conflicts
        carries = [object[]]@($file.Mods | Where-Object { $_.Via -ne 'root' }); file = $Path; sha1 = (Get-NIVRAPersonalSha1 $Path) }
}

# Every id the game folder's mods bring, each with what carries it: Path
# (the JAR in mods), Version (the one it is loaded at), Via ("root",
# "provides" or "nested") and Depth (0 for the JAR itself and its provides).
# A JAR that cannot be read brings nothing.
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
        try { $read = Read-NIVRAPersonalModFile $file } catch { continue }
        foreach ($mod in $read.Mods) {
            if (-not $ids.ContainsKey($mod.Id)) { $ids[$mod.Id] = New-Object System.Collections.Generic.List[object] }
            $ids[$mod.Id].Add([pscustomobject]@{ Path = $file; Version = $mod.Version; Via = $mod.Via; Depth = $mod.Depth })
        }
    }
    return , $ids
}

# The copies of one id in the order Fabric Loader's resolver prefers them:
# a JAR of mods (by its id or its provides) before every nested one, then
# the higher version, then the shallower nesting. Nothing where the loader
# itself could not order them: a version its parser refuses, or two JARs of
# mods that both carry the id.
function Get-NIVRAPersonalCopyOrder {
    param($Copies)
    $roots = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::OrdinalIgnoreCase)
    $ordered = New-Object System.Collections.Generic.List[object]
    foreach ($copy in $Copies) {
        $version = ConvertTo-NIVRAFabricVersion $copy.Version
        if ($null -eq $version) { return $null }
        if ($copy.Depth -eq 0) { [void]$roots.Add($copy.Path) }
        $at = 0
        while ($at -lt $ordered.Count) {
            $other = $ordered[$at]
            $before = $false
            if (($copy.Depth -eq 0) -ne ($other.Copy.Depth -eq 0)) { $before = ($copy.Depth -eq 0) }
            else {
                $order = Compare-NIVRAFabricVersion $version $other.Version
                if ($order -ne 0) { $before = ($order -gt 0) } else { $before = ($copy.Depth -lt $other.Copy.Depth) }
            }
            if ($before) { break }
            $at++
        }
        $ordered.Insert($at, [pscustomobject]@{ Copy = $copy; Version = $version })
    }
    if ($roots.Count -gt 1) { return $null }
    return , [object[]]@(foreach ($entry in $ordered) { $entry.Copy })
}

# A mod is judged as the loader would load it for the pack's game in this
# folder; the two policies that are no judgement of compatibility stay: an
# experimental version and a second JAR with an id already there.
function Test-NIVRAPersonalMod {
    param([string]$Path, [string]$GameDir)
    $meta = Get-NIVRAPersonalModMetadata $Path
    $present = Get-NIVRAAvailableModIds $GameDir $Path
    $issues = New-Object System.Collections.Generic.List[string]
    $warnings = New-Object System.Collections.Generic.List[string]
    $id = $meta.id
    $ignoreCase = [System.StringComparison]::OrdinalIgnoreCase
    if ($present.ContainsKey($id) -and @($present[$id] | Where-Object { $_.Via -ne 'nested' }).Count -gt 0) { $issues.Add('Ya existe otro JAR con ID ' + $id) }
    if ($null -ne $script:manifest) {
        foreach ($entry in @($script:manifest.mods)) {
            if ($null -ne $entry -and [string]::Equals([string]$entry.id, $id, $ignoreCase)) {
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
                if ([string]::Equals($dependency, $id, $ignoreCase)) { break }
                # The mod's own provides and nested JARs meet its needs too.
                $copies = New-Object System.Collections.Generic.List[object]
                foreach ($carried in $meta.carries) {
                    if ([string]::Equals($carried.Id, $dependency, $ignoreCase)) { $copies.Add([pscustomobject]@{ Path = $Path; Version = $carried.Version; Depth = $carried.Depth }) }
                }
                if ($present.ContainsKey($dependency)) { foreach ($carrier in $present[$dependency]) { $copies.Add($carrier) } }
                if ($copies.Count -eq 0) {
                    $issues.Add('Falta dependencia obligatoria: ' + $dependency)
                    break
                }
                $order = Get-NIVRAPersonalCopyOrder $copies
                $listed = $copies
                if ($null -ne $order) { $listed = $order }
                $versions = (@($listed | ForEach-Object { $_.Version } | Select-Object -Unique) -join ', ')
                if (-not (Test-NIVRAFabricRequirement $wanted)) {
                    $warnings.Add('No se pudo confirmar el rango de ' + $dependency + ' (' + $versions + ').')
                    break
                }
                $meeting = @($listed | Where-Object { (Get-NIVRAVersionPredicate $wanted $_.Version) -eq 'yes' })
                # Whichever copy the loader takes, when every one meets the
                # need or none does, that is the verdict.
                $readable = @($copies | Where-Object { $_.Version -eq '' }).Count -eq 0
                if ($readable -and $meeting.Count -eq $copies.Count) { break }
                if ($readable -and $meeting.Count -eq 0) {
                    $issues.Add('La dependencia ' + $dependency + ' tiene una versión que no cumple el requisito (instalada: ' + $versions + ').')
                    break
                }
                if ($null -eq $order) {
                    $warnings.Add('Dependencia ' + $dependency + ' presente, versión no verificable.')
                    break
                }
                if ((Get-NIVRAVersionPredicate $wanted $order[0].Version) -eq 'yes') { break }
                # The preferred copy is no promise: the resolver takes another
                # one that meets every requirement when there is one, and
                # whether the rest of the folder lets it is more than a look
                # at this mod can tell.
                $others = @($meeting | ForEach-Object { $_.Version } | Select-Object -Unique)
                $warnings.Add('La copia de ' + $dependency + ' que Fabric prefiere (' + $order[0].Version + ') no cumple el requisito; sólo lo cumple otra (' + ($others -join ', ') + ').')
            }
        }
    }
    # The loader refuses a JAR over a range it cannot read, present or not;
    # it refuses a game with a broken one, and only warns of a conflict.
    foreach ($pair in @(@($meta.breaks, $true), @($meta.conflicts, $false))) {
        foreach ($other in $pair[0].Keys) {
            $wanted = $pair[0][$other]
            if (-not (Test-NIVRAFabricRequirement $wanted)) {
                $warnings.Add('No se pudo interpretar el rango declarado para ' + $other + '.')
                continue
            }
            if (-not $present.ContainsKey($other)) { continue }
            $matched = @($present[$other] | Where-Object { [string]::IsNullOrEmpty($_.Version) -or (Get-NIVRAVersionPredicate $wanted $_.Version) -eq 'yes' })
            if ($matched.Count -eq 0) { continue }
            if ($pair[1]) { $issues.Add('Conflicto declarado con ' + $other) }
            else { $warnings.Add('Conflicto declarado con ' + $other + '; Fabric lo carga igual, con una advertencia.') }
        }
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

# A range as the player reads it: a bound below 0 was not declared, and
# "-1--1" says nothing.
function Get-NIVRAPackFormatText {
    param([double]$Min, [double]$Max)
    if ($Min -lt 0 -and $Max -lt 0) { return 'Formato sin rango declarado' }
    if ($Min -lt 0) { return ('Formato hasta ' + (Format-NIVRAPackFormatNumber $Max) + ', sin rango declarado') }
    if ($Max -lt 0) { return ('Formato desde ' + (Format-NIVRAPackFormatNumber $Min) + ', sin rango declarado') }
    return ('Formato ' + (Format-NIVRAPackFormatNumber $Min) + '-' + (Format-NIVRAPackFormatNumber $Max))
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
        Version = (Get-NIVRAPackFormatText $range.Min $range.Max)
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
