# Runs on its own in a background script engine, where none of this
# module's functions or variables exist: everything it needs is inside, and
# the settings it reads fall back to the product's values there. ApiBase
# lets that engine's caller hand over the address in use here, and
# NIVRAModrinthUserAgent the User-Agent.
function Get-NIVRAStableModrinthUpdate {
    param([string]$Sha1, [string]$Type, [string]$ApiBase)
    if ($Sha1 -cnotmatch '^[0-9a-fA-F]{40}\z') { return $null }
    $base = $ApiBase
    if ([string]::IsNullOrEmpty($base)) { $base = [string]$script:NIVRAModrinthBase }
    if ($base -eq '') { $base = 'https://api.modrinth.com' }
    $base = $base.TrimEnd('/')
    $getTimeout = 15000
    $postTimeout = 20000
    if ($script:NIVRAModrinthTimeoutsMs) { $getTimeout = $script:NIVRAModrinthTimeoutsMs[0]; $postTimeout = $script:NIVRAModrinthTimeoutsMs[1] }
    [System.Net.ServicePointManager]::SecurityProtocol = [System.Net.ServicePointManager]::SecurityProtocol -bor [System.Net.SecurityProtocolType]::Tls12
    $agent = [string]$script:NIVRAModrinthUserAgent
    if ($agent -eq '') { $agent = Get-NIVRAUserAgent }
    # An answer is a few kilobytes; anything far larger is not Modrinth's.
    $limit = 1048576
    $ask = {
        param([string]$Method, [string]$Address, [int]$Timeout, [string]$Body)
        $request = [System.Net.HttpWebRequest][System.Net.WebRequest]::Create($Address)
        $request.Method = $Method
        $request.UserAgent = $agent
        $request.Accept = 'application/json'
        $request.Timeout = $Timeout
        $request.ReadWriteTimeout = $Timeout
        $request.AllowAutoRedirect = $false
        if ($Method -eq 'POST') {
            $bytes = (New-Object System.Text.UTF8Encoding $false).GetBytes($Body)
            $request.ContentType = 'application/json'
            $request.ContentLength = $bytes.Length
            $out = $request.GetRequestStream()
            try { $out.Write($bytes, 0, $bytes.Length) } finally { $out.Dispose() }
        }
        $response = $request.GetResponse()
        try {
            if ([int]$response.StatusCode -eq 204) { return $null }
            if ([int]$response.StatusCode -ne 200) { throw ('Modrinth respondió ' + [int]$response.StatusCode + '.') }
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
        if ($text.Trim() -eq '') { return $null }
        try { $json = ConvertFrom-Json -InputObject $text } catch { throw 'Respuesta de Modrinth ilegible.' }
        # The reader unwraps a list of one, so the text itself says whether
        # the answer was an object.
        if ($null -ne $json -and ($json -isnot [System.Management.Automation.PSCustomObject] -or -not $text.TrimStart().StartsWith('{'))) {
            throw 'Respuesta de Modrinth inesperada.'
        }
        return $json
    }
    $textOf = {
        param($Object, [string]$Name)
        if ($null -eq $Object) { return $null }
        $property = $Object.PSObject.Properties[$Name]
        if ($null -eq $property -or $property.Value -isnot [string]) { return $null }
        return $property.Value
    }
    $current = & $ask 'GET' ($base + '/v2/version_file/' + $Sha1 + '?algorithm=sha1') $getTimeout ''
    $currentId = & $textOf $current 'id'
    if ($null -eq $currentId -or $currentId -cnotmatch '^[A-Za-z0-9]{1,64}\z') { throw 'Respuesta de Modrinth inesperada.' }
    $loader = 'datapack'
    if ($Type -eq 'mod') { $loader = 'fabric' } elseif ($Type -eq 'resourcepack') { $loader = 'minecraft' }
    $body = '{"loaders":["' + $loader + '"],"game_versions":["26.3"],"version_types":["release"]}'
    $answer = & $ask 'POST' ($base + '/v2/version_file/' + $Sha1 + '/update?algorithm=sha1') $postTimeout $body
    $none = [pscustomobject]@{ Status = 'Sin versión estable 26.3'; Version = ''; Url = ''; Sha512 = '' }
    if ($null -eq $answer -or @($answer.PSObject.Properties).Count -eq 0) { return $none }
    if ((& $textOf $answer 'version_type') -ne 'release') { return $none }
    $id = & $textOf $answer 'id'
    $number = & $textOf $answer 'version_number'
    if ($null -eq $id -or $id -cnotmatch '^[A-Za-z0-9]{1,64}\z' -or $null -eq $number -or $number.Length -gt 128 -or $number -match '[\x00-\x1f]') {
        throw 'Respuesta de Modrinth inesperada.'
    }
    $files = $answer.PSObject.Properties['files']
    if ($null -eq $files -or $files.Value -isnot [array] -or @($files.Value).Count -eq 0) { throw 'Respuesta de Modrinth inesperada.' }
    $chosen = $null
    foreach ($file in @($files.Value)) {
        if ($file -isnot [System.Management.Automation.PSCustomObject]) { throw 'Respuesta de Modrinth inesperada.' }
        $primary = $file.PSObject.Properties['primary']
        if ($null -eq $chosen -and $null -ne $primary -and $primary.Value -is [bool] -and $primary.Value) { $chosen = $file }
    }
    if ($null -eq $chosen) { $chosen = @($files.Value)[0] }
    $url = & $textOf $chosen 'url'
    $uri = $null
    if ($null -eq $url -or -not [System.Uri]::TryCreate($url, [System.UriKind]::Absolute, [ref]$uri) -or $uri.Scheme -ne 'https') {
        throw 'Respuesta de Modrinth con un enlace que no es HTTPS.'
    }
    $hashes = $chosen.PSObject.Properties['hashes']
    $sha512 = $null
    if ($null -ne $hashes -and $hashes.Value -is [System.Management.Automation.PSCustomObject]) { $sha512 = & $textOf $hashes.Value 'sha512' }
    if ($null -eq $sha512 -or $sha512 -cnotmatch '^[0-9a-fA-F]{128}\z') { throw 'Respuesta de Modrinth inesperada.' }
    $status = 'Actualización estable'
    if ($id -ceq $currentId) { $status = 'Al día (Modrinth)' }
    return [pscustomobject]@{ Status = $status; Version = $number; Url = $url; Sha512 = $sha512.ToLowerInvariant(); Id = $id }
}
