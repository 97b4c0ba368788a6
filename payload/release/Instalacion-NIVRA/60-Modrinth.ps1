# Runs on its own in a background script engine, where none of this
# module's functions or variables exist: everything it needs is inside, and
# the settings it reads fall back to the product's values there. ApiBase
# and UserAgent let that engine's caller hand over the address and the
# User-Agent in use here.
#
# Every item at once, as Modrinth asks of its clients: one request for the
# versions the files belong to, one per loader for their newest stable
# version for 26.3. Returns a map from lower-case SHA-1 to the result
# (Status, Version, Url, Sha512, Id); an item it could not settle has no
# entry, and a failure of a whole request is thrown.
function Get-NIVRAModrinthUpdates {
    param([string[]]$Hashes, [string[]]$Types, [string]$ApiBase, [string]$UserAgent)
    $results = @{}
    $loaders = [ordered]@{}
    for ($i = 0; $i -lt @($Hashes).Count; $i++) {
        $sha1 = [string]$Hashes[$i]
        if ($sha1 -cnotmatch '^[0-9a-fA-F]{40}\z') { continue }
        $sha1 = $sha1.ToLowerInvariant()
        if ($loaders.Contains($sha1)) { continue }
        $type = ''
        if ($null -ne $Types -and $i -lt @($Types).Count) { $type = [string]$Types[$i] }
        $loader = 'datapack'
        if ($type -eq 'mod') { $loader = 'fabric' } elseif ($type -eq 'resourcepack') { $loader = 'minecraft' }
        $loaders[$sha1] = $loader
    }
    if ($loaders.Count -eq 0) { return $results }
    $base = $ApiBase
    if ([string]::IsNullOrEmpty($base)) { $base = [string]$script:NIVRAModrinthBase }
    if ($base -eq '') { $base = 'https://api.modrinth.com' }
    $base = $base.TrimEnd('/')
    $agent = $UserAgent
    if ([string]::IsNullOrEmpty($agent) -and (Get-Command -Name 'Get-NIVRAUserAgent' -CommandType Function -ErrorAction SilentlyContinue)) { $agent = Get-NIVRAUserAgent }
    if ([string]::IsNullOrEmpty($agent)) { $agent = 'NIVRA-Minecraft-Updater' }
    $timeout = 20000
    if ($script:NIVRAModrinthTimeoutsMs) { $timeout = [int]@($script:NIVRAModrinthTimeoutsMs)[-1] }
    # Modrinth's own limit says how long to wait; a wait longer than this is
    # not worth a window the player is looking at.
    $longestWait = 60
    if ($null -ne $script:NIVRAModrinthLongestWait) { $longestWait = [int]$script:NIVRAModrinthLongestWait }
    [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
    # A version is a few kilobytes; an answer far larger is not Modrinth's.
    $limit = [Math]::Min(16777216, [Math]::Max(1048576, 65536 * $loaders.Count))
    $state = @{ Waited = $false }
    # One request: its status, and its JSON when it is 200. A 429 is waited
    # out once per look-up, as long as its headers say; then it fails.
    $ask = {
        param([string]$Address, [string]$Body)
        while ($true) {
            $request = [System.Net.HttpWebRequest][System.Net.WebRequest]::Create($Address)
            $request.Method = 'POST'
            $request.UserAgent = $agent
            $request.Accept = 'application/json'
            $request.Timeout = $timeout
            $request.ReadWriteTimeout = $timeout
            $request.AllowAutoRedirect = $false
            $bytes = (New-Object System.Text.UTF8Encoding $false).GetBytes($Body)
            $request.ContentType = 'application/json'
            $request.ContentLength = $bytes.Length
            $out = $request.GetRequestStream()
            try { $out.Write($bytes, 0, $bytes.Length) } finally { $out.Dispose() }
            $response = $null
            try {
                $response = $request.GetResponse()
            }
            catch {
                $failure = $_.Exception
                while ($null -ne $failure -and $failure -isnot [System.Net.WebException]) { $failure = $failure.InnerException }
                if ($null -eq $failure -or $null -eq $failure.Response) { throw }
                $response = $failure.Response
            }
            try {
                $status = [int]$response.StatusCode
                if ($status -eq 429) {
                    $wait = -1
                    foreach ($header in @('X-Ratelimit-Reset', 'Retry-After')) {
                        $seconds = 0
                        if ($wait -lt 0 -and [int]::TryParse([string]$response.Headers[$header], [ref]$seconds) -and $seconds -ge 0) { $wait = $seconds }
                    }
                    if ($state.Waited -or $wait -lt 0 -or $wait -gt $longestWait) { throw 'Modrinth limitó las consultas.' }
                    $state.Waited = $true
                    Start-Sleep -Seconds $wait
                    continue
                }
                if ($status -eq 404) { return [pscustomobject]@{ Status = 404; Json = $null } }
                if ($status -ne 200) { throw ('Modrinth respondió ' + $status + '.') }
                # Read here rather than with Read-NIVRAPersonalBoundedText:
                # the updater's background engine runs this function alone.
                $stream = $response.GetResponseStream()
                $buffer = New-Object System.IO.MemoryStream
                try {
                    $chunk = New-Object byte[] 65536
                    while ($true) {
                        $read = $stream.Read($chunk, 0, $chunk.Length)
                        if ($read -le 0) { break }
                        $buffer.Write($chunk, 0, $read)
                        if ($buffer.Length -gt $limit) { throw 'Respuesta de Modrinth demasiado grande.' }
                    }
                    $text = (New-Object System.Text.UTF8Encoding $false).GetString($buffer.ToArray())
                }
                finally {
                    $buffer.Dispose()
                    $stream.Dispose()
                }
            }
            finally {
                $response.Close()
            }
            try { $json = ConvertFrom-Json -InputObject $text } catch { throw 'Respuesta de Modrinth ilegible.' }
            # A map from hash to version: an object, which the reader would
            # also make of a list of one.
            if ($json -isnot [System.Management.Automation.PSCustomObject] -or -not $text.TrimStart().StartsWith('{')) { throw 'Respuesta de Modrinth inesperada.' }
            return [pscustomobject]@{ Status = 200; Json = $json }
        }
    }
    $textOf = {
        param($Object, [string]$Name)
        if ($null -eq $Object -or $Object -isnot [System.Management.Automation.PSCustomObject]) { return $null }
        $property = $Object.PSObject.Properties[$Name]
        if ($null -eq $property -or $property.Value -isnot [string]) { return $null }
        return $property.Value
    }
    # The answer's entry for a hash, whatever case Modrinth writes it in.
    $entryOf = {
        param($Map, [string]$Sha1)
        if ($null -eq $Map) { return $null }
        foreach ($property in $Map.PSObject.Properties) {
            if ([string]::Equals($property.Name, $Sha1, [System.StringComparison]::OrdinalIgnoreCase)) { return , $property.Value }
        }
        return $null
    }
    $quoted = { param([string[]]$Items) return ('[' + (($Items | ForEach-Object { '"' + $_ + '"' }) -join ',') + ']') }

    $all = [string[]]@($loaders.Keys)
    $current = & $ask ($base + '/v2/version_files') ('{"hashes":' + (& $quoted $all) + ',"algorithm":"sha1"}')
    $known = @{}
    foreach ($sha1 in $all) {
        $entry = $null
        if ($current.Status -eq 200) { $entry = & $entryOf $current.Json $sha1 }
        if ($null -eq $entry) {
            $results[$sha1] = [pscustomobject]@{ Status = 'No publicado en Modrinth'; Version = ''; Url = ''; Sha512 = '' }
            continue
        }
        $id = & $textOf $entry 'id'
        if ($null -ne $id -and $id -cmatch '^[A-Za-z0-9]{1,64}\z') { $known[$sha1] = $id }
    }
    foreach ($loader in @($loaders.Values | Select-Object -Unique)) {
        $group = [string[]]@($all | Where-Object { $known.ContainsKey($_) -and $loaders[$_] -eq $loader })
        if ($group.Count -eq 0) { continue }
        $body = '{"hashes":' + (& $quoted $group) + ',"algorithm":"sha1","loaders":["' + $loader + '"],"game_versions":["26.3"],"version_types":["release"]}'
        $update = & $ask ($base + '/v2/version_files/update') $body
        foreach ($sha1 in $group) {
            $none = [pscustomobject]@{ Status = 'Sin versión estable 26.3'; Version = ''; Url = ''; Sha512 = '' }
            $answer = $null
            if ($update.Status -eq 200) { $answer = & $entryOf $update.Json $sha1 }
            if ($null -eq $answer -or (& $textOf $answer 'version_type') -ne 'release') { $results[$sha1] = $none; continue }
            # An entry that does not read as a version settles nothing.
            $id = & $textOf $answer 'id'
            $number = & $textOf $answer 'version_number'
            if ($null -eq $id -or $id -cnotmatch '^[A-Za-z0-9]{1,64}\z' -or $null -eq $number -or $number.Length -gt 128 -or $number -match '[\x00-\x1f]') { continue }
            $files = $answer.PSObject.Properties['files']
            if ($null -eq $files -or $files.Value -isnot [array] -or @($files.Value).Count -eq 0) { continue }
            $chosen = $null
            $usable = $true
            foreach ($file in @($files.Value)) {
                if ($file -isnot [System.Management.Automation.PSCustomObject]) { $usable = $false; break }
                $primary = $file.PSObject.Properties['primary']
                if ($null -eq $chosen -and $null -ne $primary -and $primary.Value -is [bool] -and $primary.Value) { $chosen = $file }
            }
            if (-not $usable) { continue }
            if ($null -eq $chosen) { $chosen = @($files.Value)[0] }
            $url = & $textOf $chosen 'url'
            $uri = $null
            if ($null -eq $url -or -not [System.Uri]::TryCreate($url, [System.UriKind]::Absolute, [ref]$uri) -or $uri.Scheme -ne 'https') { continue }
            $digests = $chosen.PSObject.Properties['hashes']
            $sha512 = $null
            if ($null -ne $digests -and $digests.Value -is [System.Management.Automation.PSCustomObject]) { $sha512 = & $textOf $digests.Value 'sha512' }
            if ($null -eq $sha512 -or $sha512 -cnotmatch '^[0-9a-fA-F]{128}\z') { continue }
            $status = 'Actualización estable'
            if ($id -ceq $known[$sha1]) { $status = 'Al día (Modrinth)' }
            $results[$sha1] = [pscustomobject]@{ Status = $status; Version = $number; Url = $url; Sha512 = $sha512.ToLowerInvariant(); Id = $id }
        }
    }
    return $results
}

# One file's look-up, through the same requests: nothing for a malformed
# SHA-1 (no request is made), and a failure when its answer settles nothing.
function Get-NIVRAStableModrinthUpdate {
    param([string]$Sha1, [string]$Type, [string]$ApiBase)
    if ($Sha1 -cnotmatch '^[0-9a-fA-F]{40}\z') { return $null }
    $results = Get-NIVRAModrinthUpdates @($Sha1) @($Type) $ApiBase ([string]$script:NIVRAModrinthUserAgent)
    $result = $results[$Sha1.ToLowerInvariant()]
    if ($null -eq $result) { throw 'Respuesta de Modrinth inesperada.' }
    return $result
}
