# Unit tests of the bootstrap's functions, dot-sourced so that nothing runs.
BeforeAll {
    . (Join-Path (Split-Path -Parent $PSScriptRoot) 'AutoUpdater-NIVRA.ps1')
    Add-Type -AssemblyName System.IO.Compression
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $script:ZipFixtures = Join-Path (Join-Path (Join-Path (Join-Path $script:RepoRoot 'installer') 'tests') 'fixtures') 'zip'
    $script:Utf8 = New-Object System.Text.UTF8Encoding $false

    function Reset-Home {
        $root = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:LOCALAPPDATA = $root
        Initialize-NIVRAPaths 'https://127.0.0.1:1'
        foreach ($folder in @($script:NIVRAHome, $script:NIVRAReleases, $script:NIVRATemp)) {
            [void][System.IO.Directory]::CreateDirectory($folder)
        }
    }

    # A release folder as the bootstrap writes it.
    function New-TestRelease {
        param([string]$Version, [string]$Body = 'exit 0')
        $folder = Join-Path $script:NIVRAReleases $Version
        [void][System.IO.Directory]::CreateDirectory($folder)
        $digests = New-Object System.Collections.Specialized.OrderedDictionary
        foreach ($name in $script:NIVRARequiredScripts) {
            [System.IO.File]::WriteAllText((Join-Path $folder $name), ('# ' + $name + "`n" + $Body + "`n"), $script:Utf8)
            $digests[$name] = Get-NIVRAHash (Join-Path $folder $name)
        }
        Save-NIVRAText (Join-Path $folder '.checksums.json') (ConvertTo-Json -InputObject $digests)
        Save-NIVRAText (Join-Path $folder '.complete') ('a' * 64)
        return $folder
    }

    # A ZIP made by .NET's own writer.
    function New-DotNetZip {
        param([string]$Path, [hashtable[]]$Entries)
        $stream = [System.IO.File]::Create($Path)
        try {
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
            try {
                foreach ($entry in $Entries) {
                    $item = $archive.CreateEntry($entry.Name)
                    if ($null -ne $entry.Data) {
                        $writer = $item.Open()
                        try {
                            $bytes = [byte[]]$entry.Data
                            $writer.Write($bytes, 0, $bytes.Length)
                        }
                        finally { $writer.Dispose() }
                    }
                }
            }
            finally { $archive.Dispose() }
        }
        finally { $stream.Dispose() }
    }

    function Get-ReleaseEntries {
        $entries = @()
        foreach ($name in $script:NIVRARequiredScripts) { $entries += @{ Name = $name; Data = $script:Utf8.GetBytes('# ' + $name) } }
        return $entries
    }

    $script:ValidManifest = @'
{
  "schema": 1,
  "version": "0.8.0",
  "file": "updater/releases/0.8.0/NIVRA_Minecraft_Updater_0.8.0.zip",
  "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "size": 1234,
  "bootstrapSha256": "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"
}
'@
}

Describe 'The repository base address' {
    It 'normalises <Given> to <Base>' -ForEach @(
        @{ Given = 'https://nivra.example'; Base = 'https://nivra.example' }
        @{ Given = 'https://nivra.example/'; Base = 'https://nivra.example' }
        @{ Given = 'https://nivra.example//'; Base = 'https://nivra.example' }
        @{ Given = '  https://nivra.example/  '; Base = 'https://nivra.example' }
        @{ Given = 'HTTPS://nivra.example'; Base = 'HTTPS://nivra.example' }
        @{ Given = 'https://nivra.example/sitio/'; Base = 'https://nivra.example/sitio' }
    ) {
        ConvertTo-NIVRABaseAddress $Given | Should -BeExactly $Base
    }

    It 'refuses <Given>' -ForEach @(
        @{ Given = 'http://nivra.example' }
        @{ Given = 'ftp://nivra.example' }
        @{ Given = 'nivra.example' }
        @{ Given = '/updater' }
        @{ Given = '' }
    ) {
        { ConvertTo-NIVRABaseAddress $Given } | Should -Throw 'El repositorio del actualizador debe ser HTTPS.'
    }
}

Describe 'The remote manifest rules' {
    # Each case changes one member of a valid manifest; the first broken rule
    # in order gives the message.
    It '<Case>' -ForEach @(
        @{ Case = 'a valid manifest passes'; Member = $null; Value = $null; Message = $null }
        @{ Case = 'schema 2 fails rule 1'; Member = 'schema'; Value = 2; Message = 'El manifiesto de actualizador no tiene el formato esperado.' }
        @{ Case = 'a missing schema fails rule 1'; Member = 'schema'; Value = '<remove>'; Message = 'El manifiesto de actualizador no tiene el formato esperado.' }
        @{ Case = 'schema as the text 1 passes'; Member = 'schema'; Value = '1'; Message = $null }
        @{ Case = 'version 999.999.9999 passes'; Member = 'version'; Value = '999.999.9999'; Message = '<file>' }
        @{ Case = 'version 1.2 fails rule 2'; Member = 'version'; Value = '1.2'; Message = 'Version de actualizador invalida.' }
        @{ Case = 'version 1.2.3.4 fails rule 2'; Member = 'version'; Value = '1.2.3.4'; Message = 'Version de actualizador invalida.' }
        @{ Case = 'version 1000.0.0 fails rule 2'; Member = 'version'; Value = '1000.0.0'; Message = 'Version de actualizador invalida.' }
        @{ Case = 'version 1.2.12345 fails rule 2'; Member = 'version'; Value = '1.2.12345'; Message = 'Version de actualizador invalida.' }
        @{ Case = 'a leading blank fails rule 2'; Member = 'version'; Value = ' 0.8.0'; Message = 'Version de actualizador invalida.' }
        @{ Case = 'a leading v fails rule 2'; Member = 'version'; Value = 'v0.8.0'; Message = 'Version de actualizador invalida.' }
        @{ Case = 'a final line feed fails rule 2'; Member = 'version'; Value = "0.8.0`n"; Message = 'Version de actualizador invalida.' }
        @{ Case = 'other digits fail rule 2'; Member = 'version'; Value = "0.8.$([char]0x0661)"; Message = 'Version de actualizador invalida.' }
        @{ Case = 'a capital in the path fails rule 3'; Member = 'file'; Value = 'Updater/releases/0.8.0/NIVRA_Minecraft_Updater_0.8.0.zip'; Message = 'La ruta publicada del release no es segura o no coincide con su version.' }
        @{ Case = 'another folder fails rule 3'; Member = 'file'; Value = 'updater/releases/0.8.0/../../../x.zip'; Message = 'La ruta publicada del release no es segura o no coincide con su version.' }
        @{ Case = 'an absolute address fails rule 3'; Member = 'file'; Value = 'https://otro.example/x.zip'; Message = 'La ruta publicada del release no es segura o no coincide con su version.' }
        @{ Case = 'an upper-case digest passes'; Member = 'sha256'; Value = ('ABCDEF0123456789' * 4); Message = $null }
        @{ Case = 'a digest of 63 digits fails rule 4'; Member = 'sha256'; Value = ('a' * 63); Message = 'SHA256 del release invalido.' }
        @{ Case = 'a digest with a letter g fails rule 4'; Member = 'sha256'; Value = ('g' * 64); Message = 'SHA256 del release invalido.' }
        @{ Case = 'size 25 MiB passes'; Member = 'size'; Value = 26214400; Message = $null }
        @{ Case = 'size 25 MiB plus one fails rule 5'; Member = 'size'; Value = 26214401; Message = 'Tamano publicado fuera de los limites admitidos.' }
        @{ Case = 'size 0 fails rule 5'; Member = 'size'; Value = 0; Message = 'Tamano publicado fuera de los limites admitidos.' }
        @{ Case = 'a missing size fails rule 5'; Member = 'size'; Value = '<remove>'; Message = 'Tamano publicado fuera de los limites admitidos.' }
        @{ Case = 'a bad bootstrap digest fails rule 6'; Member = 'bootstrapSha256'; Value = ''; Message = 'SHA256 del iniciador invalido.' }
    ) {
        $manifest = $script:ValidManifest | ConvertFrom-Json
        if ($Member -eq 'version') {
            $manifest.version = $Value
            if ($Message -eq '<file>') {
                $manifest.file = 'updater/releases/' + $Value + '/NIVRA_Minecraft_Updater_' + $Value + '.zip'
                $Message = $null
            }
        }
        elseif ($Value -eq '<remove>') { $manifest.PSObject.Properties.Remove($Member) }
        elseif ($Member) { $manifest.$Member = $Value }
        if ($Message) {
            { Assert-NIVRARemoteManifest $manifest } | Should -Throw -ExpectedMessage $Message
        }
        else {
            { Assert-NIVRARemoteManifest $manifest } | Should -Not -Throw
        }
    }

    It 'reports the first broken rule only' {
        $manifest = $script:ValidManifest | ConvertFrom-Json
        $manifest.schema = 2
        $manifest.version = '1.2'
        { Assert-NIVRARemoteManifest $manifest } | Should -Throw -ExpectedMessage 'El manifiesto de actualizador no tiene el formato esperado.'
    }

    It 'matches member names without letter case' {
        $manifest = ($script:ValidManifest -replace '"version"', '"VERSION"' -replace '"sha256"', '"Sha256"') | ConvertFrom-Json
        { Assert-NIVRARemoteManifest $manifest } | Should -Not -Throw
    }

    It 'throws the conversion error for a size that is no number' {
        $manifest = $script:ValidManifest | ConvertFrom-Json
        $manifest.size = 'mucho'
        { Assert-NIVRARemoteManifest $manifest } | Should -Throw -ExceptionType ([System.Management.Automation.RuntimeException])
        try { Assert-NIVRARemoteManifest $manifest } catch { $_.Exception.Message | Should -Not -Be 'Tamano publicado fuera de los limites admitidos.' }
    }
}

Describe 'Signed publications' {
    BeforeAll {
        # Two throwaway keys, in the form the build writes them into the script.
        $pack = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'tools' (Join-Path 'pack' 'nivra-pack'))))
        $keys = Join-Path $TestDrive 'keys'
        foreach ($name in @('a', 'b')) { & $pack keygen (Join-Path $keys $name) | Out-Null }
        $script:KeyA = Join-Path (Join-Path $keys 'a') 'nivra-update-key.pem'
        function Get-TrustedKeys {
            param([string[]]$Names)
            $list = Join-Path $TestDrive ([guid]::NewGuid().ToString('N') + '.pem')
            [System.IO.File]::WriteAllText($list, (($Names | ForEach-Object { [System.IO.File]::ReadAllText((Join-Path (Join-Path $keys $_) 'nivra-update-key.pub.pem')) }) -join "`n"))
            $source = Join-Path $TestDrive 'keys.ps1.in'
            [System.IO.File]::WriteAllText($source, "param(`n    [string]`$Repository = 'https://x.example'`n)`n`$script:NIVRATrustedKeys = @()`n")
            $out = Join-Path $TestDrive ([guid]::NewGuid().ToString('N') + '.ps1')
            & $pack bootstrap $source 'https://x.example' $out --trust $list
            . $out
            return $script:NIVRATrustedKeys
        }
        $script:Signed = $script:Utf8.GetBytes($script:ValidManifest)
        $data = Join-Path $TestDrive 'version.json'
        [System.IO.File]::WriteAllBytes($data, $script:Signed)
        & openssl dgst -sha256 -sign $script:KeyA -out (Join-Path $TestDrive 'sig.bin') $data
        $script:Signature = [System.Convert]::ToBase64String([System.IO.File]::ReadAllBytes((Join-Path $TestDrive 'sig.bin'))) + "`n"
        $script:BothKeys = Get-TrustedKeys @('b', 'a')
        $script:OtherKey = Get-TrustedKeys @('b')
        $script:NIVRATrustedKeys = @()
    }

    It 'verifies <Case>' -ForEach @(
        @{ Case = 'the signed bytes under the second listed key'; Keys = 'both'; Change = $null; Valid = $true }
        @{ Case = 'nothing under another key'; Keys = 'other'; Change = $null; Valid = $false }
        @{ Case = 'nothing with one byte changed'; Keys = 'both'; Change = 'byte'; Valid = $false }
        @{ Case = 'nothing with a signature that is no Base64'; Keys = 'both'; Change = 'text'; Valid = $false }
        @{ Case = 'nothing with a cut signature'; Keys = 'both'; Change = 'cut'; Valid = $false }
        @{ Case = 'nothing without keys'; Keys = 'none'; Change = $null; Valid = $false }
    ) {
        $data = [byte[]]$script:Signed.Clone()
        $signature = $script:Signature
        switch ($Change) {
            'byte' { $data[10] = $data[10] -bxor 1 }
            'text' { $signature = '%%%%' }
            'cut' { $signature = $signature.Substring(0, 100) }
        }
        $trusted = switch ($Keys) { 'both' { $script:BothKeys } 'other' { $script:OtherKey } 'none' { @() } }
        Test-NIVRASignature $data $signature $trusted | Should -Be $Valid
    }

    It 'reads published <Value> as <Expected>' -ForEach @(
        @{ Value = '2026-12-21T19:23:00Z'; Expected = '2026-12-21T19:23:00Z' }
        @{ Value = '2026-12-21T19:23:00'; Expected = $null }
        @{ Value = '2026-12-21 19:23:00Z'; Expected = $null }
        @{ Value = '2026-02-30T19:23:00Z'; Expected = $null }
        @{ Value = "2026-12-21T19:23:00Z`n"; Expected = $null }
        @{ Value = ''; Expected = $null }
    ) {
        $time = ConvertFrom-NIVRAPublished $Value
        if ($null -eq $Expected) { $time | Should -BeNullOrEmpty } else { ConvertTo-NIVRAPublishedText $time | Should -Be $Expected }
    }

    It 'reads published handed over as a date, as PowerShell 7''s JSON reader does' {
        $manifest = '{"published": "2026-12-21T19:23:00Z"}' | ConvertFrom-Json
        ConvertTo-NIVRAPublishedText (ConvertFrom-NIVRAPublished $manifest.published) | Should -Be '2026-12-21T19:23:00Z'
        $local = New-Object DateTime(2026, 12, 21, 19, 23, 0, [System.DateTimeKind]::Unspecified)
        ConvertFrom-NIVRAPublished $local | Should -BeNullOrEmpty
    }

    It 'keeps the newest published accepted and refuses an older one' {
        Reset-Home
        $script:NIVRATrustedKeys = $script:BothKeys
        try {
            $manifest = $script:ValidManifest | ConvertFrom-Json
            $manifest | Add-Member -NotePropertyName published -NotePropertyValue '2026-12-02T00:00:00Z'
            Assert-NIVRAPublished $manifest
            Save-NIVRAPublished $manifest
            $manifest.published = '2026-12-02T00:00:00Z'
            { Assert-NIVRAPublished $manifest } | Should -Not -Throw -Because 'the same publication is seen at every start'
            $manifest.published = '2026-12-01T23:59:59Z'
            { Assert-NIVRAPublished $manifest } | Should -Throw -ExpectedMessage 'La publicacion es anterior a la ultima aceptada (published 2026-12-01T23:59:59Z, aceptada 2026-12-02T00:00:00Z): se rechaza como repeticion.'
            Save-NIVRAPublished $manifest
            ConvertTo-NIVRAPublishedText (Get-NIVRALastPublished) | Should -Be '2026-12-02T00:00:00Z' -Because 'an older one never lowers the record'
            $manifest.PSObject.Properties.Remove('published')
            { Assert-NIVRAPublished $manifest } | Should -Throw -ExpectedMessage 'La publicacion firmada no indica su fecha de publicacion (published).'
            [System.IO.File]::WriteAllText($script:NIVRAPublished, 'no es JSON')
            Get-NIVRALastPublished | Should -BeNullOrEmpty
        }
        finally {
            $script:NIVRATrustedKeys = @()
        }
    }

    Context 'a publication dated ahead of the client''s clock' {
        BeforeAll {
            function New-Utc { param([string]$Text) return ConvertFrom-NIVRAPublished $Text }
            # A start: the check, then the record written as the run cycle does.
            function Invoke-Accepted {
                param([string]$Published)
                $manifest = $script:ValidManifest | ConvertFrom-Json
                $manifest | Add-Member -NotePropertyName published -NotePropertyValue $Published
                Assert-NIVRAPublished $manifest
                Save-NIVRAPublished $manifest
            }
            function Get-LastText { return ConvertTo-NIVRAPublishedText (Get-NIVRALastPublished) }
        }
        BeforeEach {
            Reset-Home
            $script:NIVRATrustedKeys = $script:BothKeys
            Mock Get-NIVRAClockUtc { return $script:Clock }
        }
        AfterEach { $script:NIVRATrustedKeys = @() }

        It 'is taken but remembered as of the clock + 2 days, so that the next publication passes two days later' {
            $script:Clock = New-Utc '2027-01-10T12:00:00Z'
            Invoke-Accepted '2027-01-10T11:00:00Z'
            Invoke-Accepted '2099-01-01T00:00:00Z'
            Get-LastText | Should -Be '2027-01-12T12:00:00Z'
            # Replays stay refused: anything published before that bound, a
            # day later too.
            $script:Clock = New-Utc '2027-01-11T12:00:00Z'
            foreach ($older in @('2027-01-10T11:00:00Z', '2027-01-11T11:55:00Z')) {
                { Invoke-Accepted $older } | Should -Throw -ExpectedMessage ('La publicacion es anterior a la ultima aceptada (published ' + $older + ', aceptada 2027-01-12T12:00:00Z): se rechaza como repeticion.')
            }
            $script:Clock = New-Utc '2027-01-12T12:30:00Z'
            { Invoke-Accepted '2027-01-12T12:20:00Z' } | Should -Not -Throw
            Get-LastText | Should -Be '2027-01-12T12:20:00Z'
            { Invoke-Accepted '2027-01-12T12:00:00Z' } | Should -Throw -ExpectedMessage '*aceptada 2027-01-12T12:20:00Z): se rechaza como repeticion.'
        }

        It 'held as a record of one key set, does not hold back a release that trusts a rotated key' {
            # A clock that said 2099 when the publication came, set right afterwards.
            $script:Clock = New-Utc '2099-01-02T00:00:00Z'
            Invoke-Accepted '2099-01-01T00:00:00Z'
            $script:Clock = New-Utc '2027-01-10T12:00:00Z'
            { Invoke-Accepted '2027-01-10T12:00:00Z' } | Should -Throw -ExpectedMessage '*aceptada 2099-01-01T00:00:00Z): se rechaza como repeticion.'
            $script:NIVRATrustedKeys = $script:OtherKey
            { Invoke-Accepted '2027-01-10T12:00:00Z' } | Should -Not -Throw
            { Invoke-Accepted '2027-01-10T11:59:59Z' } | Should -Throw -ExpectedMessage '*se rechaza como repeticion.' -Because 'the new key set keeps its own record'
            # The old set's record stays, should a release trust it again.
            $script:NIVRATrustedKeys = $script:BothKeys
            Get-LastText | Should -Be '2099-01-01T00:00:00Z'
        }

        It 'in a record written before key sets, <Case>, counts for the keys trusted now up to two days after it was written' -ForEach @(
            @{ Case = 'dated far ahead'; Written = '2027-01-01T00:00:00Z'; Kept = '2027-01-03T00:00:00Z'; Published = '2099-01-01T00:00:00Z' }
            @{ Case = 'of an ordinary publication'; Written = '2026-12-02T00:00:05Z'; Kept = '2026-12-02T00:00:00Z'; Published = '2026-12-02T00:00:00Z' }
        ) {
            $script:Clock = New-Utc '2027-01-10T12:00:00Z'
            $record = [ordered]@{ published = $Published; version = '0.8.0'; acceptedUtc = $Written }
            Save-NIVRAText $script:NIVRAPublished (ConvertTo-Json -InputObject $record)
            # Half a second on: the bound is held to the second a refusal shows.
            [System.IO.File]::SetLastWriteTimeUtc($script:NIVRAPublished, (New-Utc $Written).AddMilliseconds(500))
            Get-LastText | Should -Be $Kept
            { Invoke-Accepted '2026-12-01T00:00:00Z' } | Should -Throw -ExpectedMessage ('*aceptada ' + $Kept + '): se rechaza como repeticion.')
            { Invoke-Accepted $Kept } | Should -Not -Throw
            Invoke-Accepted '2027-01-10T12:00:00Z'
            Get-LastText | Should -Be '2027-01-10T12:00:00Z'
        }
    }

    It 'writes no record without a trusted key' {
        Reset-Home
        $manifest = $script:ValidManifest | ConvertFrom-Json
        $manifest | Add-Member -NotePropertyName published -NotePropertyValue '2026-12-02T00:00:00Z'
        Save-NIVRAPublished $manifest
        Test-Path -LiteralPath $script:NIVRAPublished | Should -BeFalse
    }
}

Describe 'The JSON reader' {
    It 'reads members of every kind, matched without letter case' {
        $value = ConvertFrom-NIVRAJson ' { "Texto": "x", "entero": -3, "largo": 12345678901, "real": 1.5e2, "si": true, "no": false, "nada": null, "lista": [1, [], {}], "objeto": {"a": {"b": "c"}} } '
        $value.texto | Should -BeExactly 'x'
        $value.ENTERO | Should -Be -3
        $value.entero | Should -BeOfType ([int])
        $value.largo | Should -Be 12345678901
        $value.largo | Should -BeOfType ([long])
        $value.real | Should -Be 150
        $value.real | Should -BeOfType ([double])
        $value.si | Should -BeTrue
        $value.no | Should -BeFalse
        $null -eq $value.nada | Should -BeTrue
        @($value.PSObject.Properties.Name) | Should -Be @('Texto', 'entero', 'largo', 'real', 'si', 'no', 'nada', 'lista', 'objeto')
        $value.lista.Count | Should -Be 3
        $value.lista[1].Count | Should -Be 0
        $value.objeto.a.b | Should -BeExactly 'c'
    }

    It 'keeps a list of one a list, and a text that looks like a date a text' {
        $list = ConvertFrom-NIVRAJson '[7]'
        , $list | Should -BeOfType ([object[]])
        $list.Count | Should -Be 1
        (ConvertFrom-NIVRAJson '{"published": "2026-12-01T10:00:00Z"}').published | Should -BeOfType ([string])
    }

    It 'reads the escapes of a text' {
        (ConvertFrom-NIVRAJson '["a\"b\\c\/d\n\t\u00e9\uD83D\uDE00"]')[0] | Should -BeExactly ("a`"b\c/d`n`t" + [char]0xE9 + [char]0xD83D + [char]0xDE00)
    }

    It 'refuses <Case>' -ForEach @(
        @{ Case = 'an empty text'; Text = '' }
        @{ Case = 'an object left open'; Text = '{"a": 1' }
        @{ Case = 'a trailing comma in an object'; Text = '{"a": 1,}' }
        @{ Case = 'a trailing comma in a list'; Text = '[1,]' }
        @{ Case = 'a missing colon'; Text = '{"a" 1}' }
        @{ Case = 'single quotes'; Text = "{'a': 1}" }
        @{ Case = 'a number with a leading zero'; Text = '{"a": 01}' }
        @{ Case = 'a bare word'; Text = '{"a": NaN}' }
        @{ Case = 'text after the value'; Text = '{"a": 1} x' }
        @{ Case = 'two values'; Text = '1 2' }
        @{ Case = 'a raw control character in a text'; Text = "[`"a`tb`"]" }
        @{ Case = 'an unknown escape'; Text = '["\q"]' }
        @{ Case = 'a member name that is no text'; Text = '{1: 2}' }
    ) {
        { ConvertFrom-NIVRAJson $Text } | Should -Throw -ExpectedMessage 'El texto no es JSON valido.'
    }

    It 'refuses an object with the same member twice, in any letter case' {
        { ConvertFrom-NIVRAJson '{"version": "0.7.7", "Version": "9.9.9"}' } | Should -Throw -ExpectedMessage 'El JSON repite el miembro Version.'
    }

    It 'reads a file with or without a byte-order mark as the platform reader does' {
        $path = Join-Path $TestDrive 'leido.json'
        foreach ($bom in @($true, $false)) {
            [System.IO.File]::WriteAllText($path, '{"version": "0.7.7", "lista": ["x"]}', (New-Object System.Text.UTF8Encoding $bom))
            $ours = Read-NIVRAJson $path
            $theirs = [System.IO.File]::ReadAllText($path) | ConvertFrom-Json
            $ours.version | Should -BeExactly $theirs.version
            @($ours.lista) | Should -Be @($theirs.lista)
        }
    }
}

Describe 'Save-NIVRAText' {
    BeforeEach { Reset-Home }

    It 'writes UTF-8 without byte-order mark and replaces the old content' {
        $path = Join-Path $script:NIVRAHome 'current.json'
        Save-NIVRAText $path 'primera versión'
        Save-NIVRAText $path 'añadido'
        [System.IO.File]::ReadAllBytes($path) | Should -Be $script:Utf8.GetBytes('añadido')
        @(Get-ChildItem -LiteralPath $script:NIVRAHome -File).Name | Should -Be @('current.json')
    }

    It 'leaves the old file and no temporary file when the replace fails' {
        $path = Join-Path $script:NIVRAHome 'current.json'
        Save-NIVRAText $path 'anterior'
        Mock Move-NIVRAFileOver { throw 'disco lleno' }
        { Save-NIVRAText $path 'nuevo' } | Should -Throw 'disco lleno'
        [System.IO.File]::ReadAllText($path) | Should -Be 'anterior'
        @(Get-ChildItem -LiteralPath $script:NIVRAHome -File).Name | Should -Be @('current.json')
    }
}

Describe 'Test-NIVRARelease' {
    BeforeEach { Reset-Home }

    It '<Case>' -ForEach @(
        @{ Case = 'a folder as the bootstrap writes it verifies'; Change = {}; Verified = $true }
        @{ Case = 'an extra file still verifies'; Change = { param($f) Set-Content -LiteralPath (Join-Path $f 'notas.txt') -Value 'x' }; Verified = $true }
        @{ Case = 'upper-case digests verify'; Change = {
                param($f)
                $p = Join-Path $f '.checksums.json'
                [System.IO.File]::WriteAllText($p, ([System.IO.File]::ReadAllText($p) -creplace '"([0-9a-f]{64})"', { '"' + $_.Groups[1].Value.ToUpperInvariant() + '"' }))
            }; Verified = $true }
        @{ Case = 'member names in other letter case verify'; Change = {
                param($f)
                $p = Join-Path $f '.checksums.json'
                [System.IO.File]::WriteAllText($p, ([System.IO.File]::ReadAllText($p).ToLowerInvariant()))
            }; Verified = $true }
        @{ Case = 'a digest of 63 digits does not verify'; Change = {
                param($f)
                $p = Join-Path $f '.checksums.json'
                [System.IO.File]::WriteAllText($p, ([System.IO.File]::ReadAllText($p) -replace '([0-9a-f]{63})[0-9a-f]"', '$1"'))
            }; Verified = $false }
        @{ Case = 'without .complete it does not verify'; Change = { param($f) Remove-Item -LiteralPath (Join-Path $f '.complete') -Force }; Verified = $false }
        @{ Case = 'a .complete folder does not verify'; Change = {
                param($f)
                Remove-Item -LiteralPath (Join-Path $f '.complete') -Force
                [void](New-Item -ItemType Directory -Path (Join-Path $f '.complete'))
            }; Verified = $false }
        @{ Case = 'a missing script does not verify'; Change = { param($f) Remove-Item -LiteralPath (Join-Path $f 'Servidor-NIVRA.ps1') }; Verified = $false }
        @{ Case = 'a changed script does not verify'; Change = { param($f) Add-Content -LiteralPath (Join-Path $f 'Launcher-NIVRA.ps1') -Value ' ' }; Verified = $false }
        @{ Case = 'a checksum list that is not JSON does not verify'; Change = { param($f) Set-Content -LiteralPath (Join-Path $f '.checksums.json') -Value '{' }; Verified = $false }
        @{ Case = 'without a checksum list it does not verify'; Change = { param($f) Remove-Item -LiteralPath (Join-Path $f '.checksums.json') -Force }; Verified = $false }
    ) {
        $folder = New-TestRelease '0.7.7'
        & $Change $folder
        Test-NIVRARelease '0.7.7' | Should -Be $Verified
    }

    It 'ignores a folder whose name is no bootstrap version, complete or not' {
        New-TestRelease '1000.0.0' | Out-Null
        Test-NIVRARelease '1000.0.0' | Should -BeFalse
        Test-NIVRARelease '..' | Should -BeFalse
    }
}

Describe 'Release folders written by the installer' {
    BeforeEach { Reset-Home }

    It 'pass the bootstrap''s test' {
        $selfcheck = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'installer' 'nivra-selfcheck')))
        $folder = Join-Path $script:NIVRAReleases '0.7.7'
        [void][System.IO.Directory]::CreateDirectory($folder)
        & $selfcheck restore $folder | Out-Null
        $LASTEXITCODE | Should -Be 0
        Test-NIVRARelease '0.7.7' | Should -BeTrue
        Add-Content -LiteralPath (Join-Path $folder 'Asistencia-NIVRA.ps1') -Value '#'
        Test-NIVRARelease '0.7.7' | Should -BeFalse
    }
}

Describe 'Get-NIVRAExtractedEntries' {
    BeforeEach {
        Reset-Home
        $script:Stage = Join-Path $script:NIVRAReleases ('.stage_' + (New-NIVRAGuidText))
        [void][System.IO.Directory]::CreateDirectory($script:Stage)
        $script:Zip = Join-Path $script:NIVRATemp 'release.zip'
    }

    It 'extracts archives by <Maker>' -ForEach @(
        @{ Maker = 'nivra-pack'; File = $null; Count = 9 }
        @{ Maker = "Python's zipfile"; File = 'python-release.zip'; Count = 9 }
        @{ Maker = 'Info-ZIP'; File = 'infozip-release.zip'; Count = 9 }
    ) {
        if ($File) { Copy-Item -LiteralPath (Join-Path $script:ZipFixtures $File) -Destination $script:Zip }
        else {
            $pack = Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'tools' (Join-Path 'pack' 'nivra-pack'))))
            & $pack archive (Join-Path $script:RepoRoot (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'gen' 'release')))) '0.7.7' $script:Zip
            $LASTEXITCODE | Should -Be 0
        }
        Get-NIVRAExtractedEntries $script:Zip $script:Stage | Should -Be $Count
        @(Get-ChildItem -LiteralPath $script:Stage -File).Count | Should -Be $Count
    }

    It 'extracts an archive without the two text files' {
        New-DotNetZip $script:Zip (Get-ReleaseEntries)
        Get-NIVRAExtractedEntries $script:Zip $script:Stage | Should -Be 7
    }

    It 'refuses <Case>' -ForEach @(
        @{ Case = 'an extra readme'; Extra = @{ Name = 'README.md'; Data = [byte[]](1) }; Message = 'Entrada no autorizada o duplicada dentro del ZIP: README.md' }
        @{ Case = 'a module name in small letters'; Extra = @{ Name = 'perfiles-nivra.ps1'; Data = [byte[]](1) }; Message = 'Entrada no autorizada o duplicada dentro del ZIP: perfiles-nivra.ps1' }
        @{ Case = 'a folder entry whose name is not allowed either'; Extra = @{ Name = 'docs/'; Data = $null }; Message = 'El release no debe incluir carpetas internas.' }
        @{ Case = 'a script twice'; Extra = @{ Name = 'Launcher-NIVRA.ps1'; Data = [byte[]](1) }; Message = 'Entrada no autorizada o duplicada dentro del ZIP: Launcher-NIVRA.ps1' }
        @{ Case = 'a path into a parent folder'; Extra = @{ Name = '../NIVRA-Updater.ps1'; Data = [byte[]](1) }; Message = 'Entrada no autorizada o duplicada dentro del ZIP: ../NIVRA-Updater.ps1' }
        @{ Case = 'a backslash path'; Extra = @{ Name = 'sub\VERSION.txt'; Data = [byte[]](1) }; Message = 'Entrada no autorizada o duplicada dentro del ZIP: sub\VERSION.txt' }
    ) {
        New-DotNetZip $script:Zip ((Get-ReleaseEntries) + @($Extra))
        { Get-NIVRAExtractedEntries $script:Zip $script:Stage } | Should -Throw -ExpectedMessage $Message
        Test-Path -LiteralPath (Join-Path $script:NIVRAHome 'NIVRA-Updater.ps1') | Should -BeFalse
        Test-Path -LiteralPath (Join-Path $script:NIVRAReleases 'NIVRA-Updater.ps1') | Should -BeFalse
    }

    It 'names a missing script after extracting the others' {
        New-DotNetZip $script:Zip @((Get-ReleaseEntries) | Where-Object { $_.Name -ne 'Servidor-NIVRA.ps1' })
        { Get-NIVRAExtractedEntries $script:Zip $script:Stage } | Should -Throw -ExpectedMessage 'Falta archivo fundamental: Servidor-NIVRA.ps1'
        @(Get-ChildItem -LiteralPath $script:Stage -File).Count | Should -Be 6
    }

    It 'refuses the folder entry of an Info-ZIP archive' {
        Copy-Item -LiteralPath (Join-Path $script:ZipFixtures 'infozip-folder.zip') -Destination $script:Zip
        { Get-NIVRAExtractedEntries $script:Zip $script:Stage } | Should -Throw -ExpectedMessage 'El release no debe incluir carpetas internas.'
    }

    It 'refuses the duplicate of a Python archive at its second copy' {
        Copy-Item -LiteralPath (Join-Path $script:ZipFixtures 'python-duplicate.zip') -Destination $script:Zip
        { Get-NIVRAExtractedEntries $script:Zip $script:Stage } | Should -Throw -ExpectedMessage 'Entrada no autorizada o duplicada dentro del ZIP: Perfiles-NIVRA.ps1'
    }

    It 'accepts entries at the size limits and refuses one byte more' {
        $four = New-Object byte[] 4194304
        $entries = Get-ReleaseEntries
        for ($i = 0; $i -lt $entries.Count; $i++) { $entries[$i].Data = [byte[]]@() }
        for ($i = 0; $i -lt 3; $i++) { $entries[$i].Data = $four }
        New-DotNetZip $script:Zip $entries
        Get-NIVRAExtractedEntries $script:Zip $script:Stage | Should -Be 7

        Remove-Item -LiteralPath $script:Stage -Recurse -Force
        [void][System.IO.Directory]::CreateDirectory($script:Stage)
        $entries = Get-ReleaseEntries
        $entries[0].Data = New-Object byte[] 4194305
        New-DotNetZip $script:Zip $entries
        { Get-NIVRAExtractedEntries $script:Zip $script:Stage } | Should -Throw -ExpectedMessage 'El release excede los limites de extraccion.'
    }

    It 'refuses a total over 12 MiB' {
        $entries = Get-ReleaseEntries
        for ($i = 0; $i -lt 3; $i++) { $entries[$i].Data = New-Object byte[] 4194304 }
        $entries[3].Data = [byte[]](1, 2)
        New-DotNetZip $script:Zip $entries
        { Get-NIVRAExtractedEntries $script:Zip $script:Stage } | Should -Throw -ExpectedMessage 'El release excede los limites de extraccion.'
    }

    It 'never writes more of an entry than it declares' {
        $entries = Get-ReleaseEntries
        $entries[0].Data = New-Object byte[] 1048576
        New-DotNetZip $script:Zip $entries
        # Declare 100 bytes in the central directory while the data inflates to 1 MiB.
        $bytes = [System.IO.File]::ReadAllBytes($script:Zip)
        for ($i = $bytes.Length - 22; $i -ge 0; $i--) {
            if ($bytes[$i] -eq 0x50 -and $bytes[$i + 1] -eq 0x4b -and $bytes[$i + 2] -eq 1 -and $bytes[$i + 3] -eq 2) { $central = $i }
        }
        $bytes[$central + 24] = 100
        $bytes[$central + 25] = 0
        $bytes[$central + 26] = 0
        $bytes[$central + 27] = 0
        [System.IO.File]::WriteAllBytes($script:Zip, $bytes)
        try { [void](Get-NIVRAExtractedEntries $script:Zip $script:Stage) } catch { }
        $written = Join-Path $script:Stage 'NIVRA-Updater.ps1'
        if (Test-Path -LiteralPath $written) { (Get-Item -LiteralPath $written).Length | Should -BeLessOrEqual 100 }
    }

    It 'refuses an entry stream that yields more than the entry declares' {
        # Whatever the ZIP library does with a lying entry, the copy stops it.
        $entry = [pscustomobject]@{ Length = 10 }
        $entry | Add-Member -MemberType ScriptMethod -Name Open -Value { New-Object System.IO.MemoryStream(, (New-Object byte[] 100000)) }
        $target = Join-Path $script:Stage 'VERSION.txt'
        { Copy-NIVRAEntry $entry $target } | Should -Throw -ExpectedMessage 'El release excede los limites de extraccion.'
        (Get-Item -LiteralPath $target).Length | Should -Be 0
    }

    It 'never overwrites a file already in the staging folder' {
        $entry = [pscustomobject]@{ Length = 3 }
        $entry | Add-Member -MemberType ScriptMethod -Name Open -Value { New-Object System.IO.MemoryStream(, [byte[]](1, 2, 3)) }
        $target = Join-Path $script:Stage 'VERSION.txt'
        [System.IO.File]::WriteAllText($target, 'antes')
        { Copy-NIVRAEntry $entry $target } | Should -Throw
        [System.IO.File]::ReadAllText($target) | Should -Be 'antes'
    }
}

Describe 'Test-NIVRAScriptParsing' {
    BeforeEach { Reset-Home }

    It 'names the first script with a syntax error' {
        [System.IO.File]::WriteAllText((Join-Path $script:NIVRATemp 'bien.ps1'), 'Write-Output 1')
        [System.IO.File]::WriteAllText((Join-Path $script:NIVRATemp 'roto.ps1'), 'function {')
        [System.IO.File]::WriteAllText((Join-Path $script:NIVRATemp 'datos.txt'), 'function {')
        { Test-NIVRAScriptParsing $script:NIVRATemp } | Should -Throw -ExpectedMessage 'Error de sintaxis en roto.ps1: *'
    }

    It 'accepts a folder of scripts that parse, and parses without running' {
        $marker = Join-Path $TestDrive 'ran.txt'
        [System.IO.File]::WriteAllText((Join-Path $script:NIVRATemp 'a.ps1'), "Set-Content -LiteralPath '$marker' -Value 1")
        { Test-NIVRAScriptParsing $script:NIVRATemp } | Should -Not -Throw
        Test-Path -LiteralPath $marker | Should -BeFalse
    }
}

Describe 'The active version' {
    BeforeEach { Reset-Home }

    It 'orders versions numerically' {
        Compare-NIVRAVersion '0.10.0' '0.9.9' | Should -Be 1
        Compare-NIVRAVersion '0.7.7' '0.7.10' | Should -Be -1
        Compare-NIVRAVersion '0.07.1' '0.7.1' | Should -Be 0
    }

    It 'takes the highest verified release when current.json is gone' {
        New-TestRelease '0.7.7' | Out-Null
        New-TestRelease '0.10.0' | Out-Null
        $broken = New-TestRelease '0.11.0'
        Remove-Item -LiteralPath (Join-Path $broken '.complete') -Force
        New-TestRelease '1000.0.0' | Out-Null
        Get-NIVRAActiveVersion | Should -Be '0.10.0'
    }

    It 'follows current.json when it names a verified release' {
        New-TestRelease '0.7.7' | Out-Null
        New-TestRelease '0.10.0' | Out-Null
        Set-NIVRAActiveVersion '0.7.7'
        Get-NIVRAActiveVersion | Should -Be '0.7.7'
        $text = [System.IO.File]::ReadAllText($script:NIVRACurrent)
        @(($text | ConvertFrom-Json).PSObject.Properties.Name) | Should -Be @('version', 'activatedUtc')
        $text | Should -Match '"activatedUtc":\s*"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z"'
    }

    It 'logs a current.json that does not parse and falls back to the folders' {
        New-TestRelease '0.7.7' | Out-Null
        [System.IO.File]::WriteAllText($script:NIVRACurrent, '{ roto')
        Get-NIVRAActiveVersion | Should -Be '0.7.7'
        [System.IO.File]::ReadAllText($script:NIVRALog) | Should -Match '\] Estado actual no valido: '
    }

    It 'refuses to activate a release that does not verify' {
        { Set-NIVRAActiveVersion '0.9.9' } | Should -Throw -ExpectedMessage 'Release local no valido: 0.9.9'
        Test-Path -LiteralPath $script:NIVRACurrent | Should -BeFalse
    }
}

Describe 'The launcher files' {
    BeforeEach { Reset-Home }

    It 'writes the .cmd and the .vbs byte for byte' {
        Initialize-NIVRAStarter
        $cmd = [System.IO.File]::ReadAllBytes((Join-Path $script:NIVRAHome 'NIVRA-Minecraft.cmd'))
        $expectedCmd = "@echo off`r`ncd /d `"%~dp0`"`r`npowershell.exe -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File `"%~dp0AutoUpdater-NIVRA.ps1`"`r`n"
        $cmd | Should -Be ([System.Text.Encoding]::ASCII.GetBytes($expectedCmd))

        # The installer's .vbs, which the bootstrap's equals without its final line feed.
        $installerVbs = 'Set shell = CreateObject("WScript.Shell")' + "`n" +
            'root = shell.ExpandEnvironmentStrings("%LOCALAPPDATA%") & "\NIVRA\MinecraftUpdater"' + "`n" +
            'q = Chr(34)' + "`n" +
            'ps = shell.ExpandEnvironmentStrings("%SystemRoot%") & "\System32\WindowsPowerShell\v1.0\powershell.exe"' + "`n" +
            'shell.Run q & ps & q & " -NoLogo -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File " & q & root & "\AutoUpdater-NIVRA.ps1" & q, 0, False' + "`n"
        $installerVbs.Length | Should -Be 395
        $vbs = [System.IO.File]::ReadAllBytes((Join-Path $script:NIVRAHome 'NIVRA-Minecraft.vbs'))
        $vbs.Length | Should -Be 394
        $vbs | Should -Be ([System.Text.Encoding]::ASCII.GetBytes($installerVbs.Substring(0, 394)))
    }

    It 'leaves a launcher file that is right untouched and rewrites <Case>' -ForEach @(
        @{ Case = 'one with other text'; Content = 'viejo'; Bom = $false }
        @{ Case = 'one with the right text after a byte-order mark'; Content = $null; Bom = $true }
    ) {
        Initialize-NIVRAStarter
        $cmd = Join-Path $script:NIVRAHome 'NIVRA-Minecraft.cmd'
        $vbs = Join-Path $script:NIVRAHome 'NIVRA-Minecraft.vbs'
        $right = [System.IO.File]::ReadAllBytes($vbs)
        $text = $Content
        if ($null -eq $text) { $text = [System.Text.Encoding]::ASCII.GetString($right) }
        [System.IO.File]::WriteAllText($vbs, $text, (New-Object System.Text.UTF8Encoding $Bom))
        $old = [DateTime]::new(2020, 1, 1, 0, 0, 0, [System.DateTimeKind]::Utc)
        foreach ($file in @($cmd, $vbs)) { [System.IO.File]::SetLastWriteTimeUtc($file, $old) }
        Initialize-NIVRAStarter
        [System.IO.File]::GetLastWriteTimeUtc($cmd) | Should -Be $old
        [System.IO.File]::ReadAllBytes($vbs) | Should -Be $right
        [System.IO.File]::GetLastWriteTimeUtc($vbs) | Should -Not -Be $old
    }
}

Describe 'New-NIVRAShortcut' {
    BeforeEach {
        Reset-Home
        $script:Desktop = Join-Path $TestDrive ('escritorio_' + (New-NIVRAGuidText))
        $script:AppData = Join-Path $TestDrive ('appdata_' + (New-NIVRAGuidText))
        $script:Windows = Join-Path $TestDrive ('windows_' + (New-NIVRAGuidText))
        [void][System.IO.Directory]::CreateDirectory($script:Desktop)
        [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Windows 'System32'))
        [System.IO.File]::WriteAllText((Join-Path (Join-Path $script:Windows 'System32') 'wscript.exe'), 'MZ')
        $env:APPDATA = $script:AppData
        $env:WINDIR = $script:Windows
        $env:SystemRoot = $script:Windows
        $script:StartMenu = Get-NIVRAStartMenuFolder
        [void][System.IO.Directory]::CreateDirectory($script:StartMenu)
        Mock Get-NIVRADesktopFolder { $script:Desktop }
        Mock Show-NIVRAMessage { }
        # Saving into a missing folder fails, as the shell link's Save does.
        Mock Save-NIVRAShellLink {
            if (-not [System.IO.Directory]::Exists((Split-Path -Parent $Path))) { throw 'No se encuentra la ruta.' }
            [System.IO.File]::WriteAllText($Path, ($TargetPath, $Arguments, $WorkingDirectory, $Description, $IconLocation) -join '|')
        }
    }

    It 'creates both shortcuts with the fields of the bootstrap' {
        [System.IO.File]::WriteAllText((Join-Path $script:NIVRAHome 'NIVRA-Minecraft.ico'), 'ico')
        New-NIVRAShortcut
        $fields = [System.IO.File]::ReadAllText((Join-Path $script:Desktop 'NIVRA Minecraft.lnk')) -split '\|'
        $fields[0] | Should -Be (Join-Path (Join-Path $script:Windows 'System32') 'wscript.exe')
        $fields[1] | Should -Be ('"' + (Join-Path $script:NIVRAHome 'NIVRA-Minecraft.vbs') + '"')
        $fields[2] | Should -Be $script:NIVRAHome
        $fields[3] | Should -Be 'NIVRA Minecraft - Actualizacion automatica y juego'
        $fields[4] | Should -Be ((Join-Path $script:NIVRAHome 'NIVRA-Minecraft.ico') + ',0')
        Test-Path -LiteralPath (Join-Path $script:StartMenu 'NIVRA Minecraft.lnk') | Should -BeTrue
        [System.IO.File]::ReadAllText($script:NIVRALog) | Should -Match 'Acceso directo sin consola preparado\.'
    }

    It 'falls back to icon 14 of shell32.dll without the icon file' {
        New-NIVRAShortcut
        $fields = [System.IO.File]::ReadAllText((Join-Path $script:Desktop 'NIVRA Minecraft.lnk')) -split '\|'
        $fields[4] | Should -Be ((Join-Path (Join-Path $script:Windows 'System32') 'shell32.dll') + ',14')
    }

    It 'rewrites only the shortcuts that exist' {
        [System.IO.File]::WriteAllText((Join-Path $script:StartMenu 'NIVRA Minecraft.lnk'), 'viejo')
        New-NIVRAShortcut -OnlyExisting
        Test-Path -LiteralPath (Join-Path $script:Desktop 'NIVRA Minecraft.lnk') | Should -BeFalse
        [System.IO.File]::ReadAllText((Join-Path $script:StartMenu 'NIVRA Minecraft.lnk')) | Should -Not -Be 'viejo'
    }

    It 'without wscript.exe touches nothing and only logs' {
        Remove-Item -LiteralPath (Join-Path (Join-Path $script:Windows 'System32') 'wscript.exe')
        [System.IO.File]::WriteAllText((Join-Path $script:StartMenu 'NIVRA Minecraft.lnk'), 'viejo')
        New-NIVRAShortcut -OnlyExisting
        [System.IO.File]::ReadAllText((Join-Path $script:StartMenu 'NIVRA Minecraft.lnk')) | Should -Be 'viejo'
        [System.IO.File]::ReadAllText($script:NIVRALog) | Should -Match 'No se pudo actualizar acceso directo: No se encontro wscript.exe.'
        Should -Invoke Show-NIVRAMessage -Times 0
    }

    It 'refreshes the desktop shortcut and logs the Start menu it cannot find when APPDATA is empty' {
        $env:APPDATA = ''
        Mock Get-NIVRASpecialFolder { '' }
        [System.IO.File]::WriteAllText((Join-Path $script:Desktop 'NIVRA Minecraft.lnk'), 'viejo')
        { New-NIVRAShortcut -OnlyExisting } | Should -Not -Throw
        [System.IO.File]::ReadAllText((Join-Path $script:Desktop 'NIVRA Minecraft.lnk')) | Should -Not -Be 'viejo'
        [System.IO.File]::ReadAllText($script:NIVRALog) | Should -Match 'No se pudo actualizar acceso directo: No se encontro la carpeta del menu Inicio\.'
        Should -Invoke Show-NIVRAMessage -Times 0
    }

    It 'keeps the desktop shortcut and points to the .cmd when the Start menu is missing' {
        Remove-Item -LiteralPath $script:StartMenu -Recurse
        New-NIVRAShortcut
        Test-Path -LiteralPath (Join-Path $script:Desktop 'NIVRA Minecraft.lnk') | Should -BeTrue
        [System.IO.File]::ReadAllText($script:NIVRALog) | Should -Match 'No se pudo actualizar acceso directo: No se encuentra la ruta.'
        Should -Invoke Show-NIVRAMessage -Times 1 -ParameterFilter {
            $Message -eq ('Instalacion correcta. No se pudo crear el acceso directo; podes abrir ' + (Join-Path $script:NIVRAHome 'NIVRA-Minecraft.cmd'))
        }
    }
}

# Found when the bootstrap was started as a new user: without APPDATA the
# shortcut refresh ended the run before the release started.
Describe 'An ordinary start without APPDATA' {
    BeforeEach {
        Reset-Home
        $script:Desktop = Join-Path $TestDrive ('escritorio_' + (New-NIVRAGuidText))
        $script:Windows = Join-Path $TestDrive ('windows_' + (New-NIVRAGuidText))
        [void][System.IO.Directory]::CreateDirectory($script:Desktop)
        [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Windows 'System32'))
        [System.IO.File]::WriteAllText((Join-Path (Join-Path $script:Windows 'System32') 'wscript.exe'), 'MZ')
        $env:WINDIR = $script:Windows
        $env:SystemRoot = $script:Windows
        $env:APPDATA = ''
        [void](New-TestRelease '0.7.7')
        # A mutex of this test alone: other runs of the bootstrap may hold the real one.
        $script:MutexName = 'Local\NIVRA_Prueba_' + (New-NIVRAGuidText)
        Mock Get-NIVRAMutexName { $script:MutexName }
        Mock Get-NIVRASpecialFolder { '' }
        Mock Get-NIVRADesktopFolder { $script:Desktop }
        Mock Get-NIVRARemoteManifest { throw 'Sin conexion.' }
        Mock Show-NIVRAMessage { }
        Mock Save-NIVRAShellLink { [System.IO.File]::WriteAllText($Path, $TargetPath) }
        Mock Invoke-NIVRARelease { 0 }
    }

    It 'logs the shortcut failure and still runs the release <Case>' -ForEach @(
        @{ Case = 'with a desktop shortcut'; Desktop = $true }
        @{ Case = 'without any shortcut'; Desktop = $false }
    ) {
        $link = Join-Path $script:Desktop 'NIVRA Minecraft.lnk'
        if ($Desktop) { [System.IO.File]::WriteAllText($link, 'viejo') }
        Invoke-NIVRABootstrap | Should -Be 0
        Should -Invoke Invoke-NIVRARelease -Times 1 -Exactly -ParameterFilter { $Version -eq '0.7.7' }
        $log = [System.IO.File]::ReadAllText($script:NIVRALog)
        @([regex]::Matches($log, 'No se pudo actualizar acceso directo: No se encontro la carpeta del menu Inicio\.')) | Should -HaveCount 1
        $log | Should -Not -Match 'ERROR: '
        Should -Invoke Show-NIVRAMessage -Times 0
        # Launcher files and the refresh only where a shortcut exists.
        Test-Path -LiteralPath (Join-Path $script:NIVRAHome 'NIVRA-Minecraft.vbs') | Should -Be $Desktop
        if ($Desktop) { [System.IO.File]::ReadAllText($link) | Should -Be (Join-Path (Join-Path $script:Windows 'System32') 'wscript.exe') }
    }
}
