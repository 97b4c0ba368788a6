# Personal mods, datapacks and resource packs judged by their metadata alone,
# the Modrinth look-up against a loopback stand-in, and the move into the
# personal backups. Fixtures are real ZIP archives built here.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')

    # Entries: name to text (written as UTF-8 without a byte-order mark) or
    # to bytes.
    function New-PersonalZip {
        param([string]$Path, [System.Collections.IDictionary]$Entries)
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $Path))
        $stream = [System.IO.File]::Create($Path)
        try {
            $archive = New-Object System.IO.Compression.ZipArchive($stream, [System.IO.Compression.ZipArchiveMode]::Create)
            foreach ($name in $Entries.Keys) {
                $value = $Entries[$name]
                if ($value -isnot [byte[]]) { $value = (New-Object System.Text.UTF8Encoding $false).GetBytes([string]$value) }
                $out = $archive.CreateEntry($name).Open()
                $out.Write($value, 0, $value.Length)
                $out.Dispose()
            }
            $archive.Dispose()
        }
        finally {
            $stream.Dispose()
        }
        return $Path
    }

    function ConvertTo-TestJson { param($Value) return (ConvertTo-Json -InputObject $Value -Depth 10) }

    # A JAR laid out as Fabric mods ship: metadata, a class, an icon.
    function New-ModJar {
        param([string]$Path, $Metadata, [System.Collections.IDictionary]$More = @{})
        $text = $Metadata
        if ($Metadata -isnot [string]) { $text = ConvertTo-TestJson $Metadata }
        $entries = [ordered]@{ 'fabric.mod.json' = $text; 'ejemplo/MiMod.class' = [byte[]](0xCA, 0xFE, 0xBA, 0xBE); 'assets/mimod/icon.png' = [byte[]](0x89, 0x50) }
        foreach ($key in $More.Keys) { $entries[$key] = $More[$key] }
        return (New-PersonalZip $Path $entries)
    }

    function Get-ModMetadataText {
        param([string]$Id = 'mimod', [string]$Version = '1.4.2+26.3', $Depends, $Breaks, $Conflicts)
        $meta = [ordered]@{ schemaVersion = 1; id = $Id; version = $Version; name = 'Mi Mod'; description = 'Un mod de prueba.'
            authors = @('Alguien'); environment = 'client'; entrypoints = [ordered]@{ client = @('ejemplo.MiMod') }
            jars = @([ordered]@{ file = 'META-INF/jars/interno.jar' }) }
        if ($null -ne $Depends) { $meta.depends = $Depends }
        if ($null -ne $Breaks) { $meta.breaks = $Breaks }
        if ($null -ne $Conflicts) { $meta.conflicts = $Conflicts }
        return (ConvertTo-TestJson $meta)
    }

    function Get-TestSha1 {
        param([string]$Path)
        $sha = [System.Security.Cryptography.SHA1]::Create()
        try { return ([System.BitConverter]::ToString($sha.ComputeHash([System.IO.File]::ReadAllBytes($Path))) -replace '-', '').ToLowerInvariant() }
        finally { $sha.Dispose() }
    }

    function Get-Candidate { param([string]$Name) return (Join-Path (Join-Path $script:World.Root 'candidatos') $Name) }
}

Describe 'Version predicates' {
    # One table per rule of the loader, each row what it says to one
    # requirement for one version.
    It 'compares <Predicate> with <Actual> by operator: <Verdict>' -ForEach @(
        @{ Predicate = '>=26.3'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '>26.3'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '>26.2'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '<26.3'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '<26.4'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '<=26.3'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '<=26.2'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '=26.3'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '=26.2'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '26.3'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '26.2'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '>=0.15.0'; Actual = '0.20.1'; Verdict = 'yes' }
        @{ Predicate = '<0.16'; Actual = '0.20.1'; Verdict = 'no' }
        @{ Predicate = '>=21'; Actual = '25.0'; Verdict = 'yes' }
        @{ Predicate = '>=21.0'; Actual = '25.0'; Verdict = 'yes' }
        @{ Predicate = '>=26.0'; Actual = '25.0'; Verdict = 'no' }
        @{ Predicate = '>=1.0'; Actual = '7'; Verdict = 'yes' }
        @{ Predicate = '>=1.2.3.4'; Actual = '1.2.3.5'; Verdict = 'yes' }
        @{ Predicate = '>=1.2.3.4.5'; Actual = '1.2.3.5'; Verdict = 'yes' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'takes missing numbers as 0: <Predicate> with <Actual> is <Verdict>' -ForEach @(
        @{ Predicate = '>=26.3.0'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '<=26.3.0'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '=26.3.0'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '26.3'; Actual = '26.3.0'; Verdict = 'yes' }
        @{ Predicate = '>26.3.0'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '>=26.3.0.1'; Actual = '26.3'; Verdict = 'no' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'orders pre-releases and ignores builds: <Predicate> with <Actual> is <Verdict>' -ForEach @(
        @{ Predicate = '>=26.3-beta.1'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '26.3'; Actual = '26.3-rc.1'; Verdict = 'no' }
        @{ Predicate = '<26.3'; Actual = '26.3-rc.1'; Verdict = 'yes' }
        @{ Predicate = '>=1.0'; Actual = '1.2-beta'; Verdict = 'yes' }
        @{ Predicate = '1.2-beta'; Actual = '1.2-beta'; Verdict = 'yes' }
        @{ Predicate = '1.2-BETA'; Actual = '1.2-beta'; Verdict = 'no' }
        @{ Predicate = '>1.0.0-alpha'; Actual = '1.0.0-alpha.1'; Verdict = 'yes' }
        @{ Predicate = '<1.0.0-beta'; Actual = '1.0.0-alpha.beta'; Verdict = 'yes' }
        @{ Predicate = '<1.0.0-beta.11'; Actual = '1.0.0-beta.2'; Verdict = 'yes' }
        @{ Predicate = '<1.0.0-alpha'; Actual = '1.0.0-1'; Verdict = 'yes' }
        @{ Predicate = '<=1.21-4.5'; Actual = '1.21-4.6'; Verdict = 'no' }
        @{ Predicate = '<=1.21-4.5'; Actual = '1.21-4.5'; Verdict = 'yes' }
        @{ Predicate = '>=3.0.0-0'; Actual = '6.0.0'; Verdict = 'yes' }
        @{ Predicate = '>=0.100.0'; Actual = '0.101.2+26.3'; Verdict = 'yes' }
        @{ Predicate = '0.101.2'; Actual = '0.101.2+26.3'; Verdict = 'yes' }
        @{ Predicate = '0.101.2+otro'; Actual = '0.101.2+26.3'; Verdict = 'yes' }
        @{ Predicate = '>=0.115.6+1.21.1'; Actual = '0.115.6+1.21.1'; Verdict = 'yes' }
        @{ Predicate = '>=0.115.6+1.21.1'; Actual = '0.115.5+1.21.1'; Verdict = 'no' }
        @{ Predicate = '>=0.106.1+1.21.2'; Actual = '0.118.0+26.3'; Verdict = 'yes' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'puts a trailing "-" below every pre-release: <Predicate> with <Actual> is <Verdict>' -ForEach @(
        @{ Predicate = '>=26.2-'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '>=26.3-'; Actual = '26.3-alpha.1'; Verdict = 'yes' }
        @{ Predicate = '>=26.3'; Actual = '26.3-alpha.1'; Verdict = 'no' }
        @{ Predicate = '<26.3-'; Actual = '26.3-alpha.1'; Verdict = 'no' }
        @{ Predicate = '>=1.21.0- <1.21.2-'; Actual = '1.21.1'; Verdict = 'yes' }
        @{ Predicate = '>=1.21.0- <1.21.2-'; Actual = '1.21.2-beta.1'; Verdict = 'no' }
        @{ Predicate = '>=1.21.0- <1.21.2-'; Actual = '26.3'; Verdict = 'no' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'reads ~ as the same minor and ^ as the same major: <Predicate> with <Actual> is <Verdict>' -ForEach @(
        @{ Predicate = '~26.3'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '~1.21.4'; Actual = '1.21.5'; Verdict = 'yes' }
        @{ Predicate = '~1.21.4'; Actual = '1.21.3'; Verdict = 'no' }
        @{ Predicate = '~1.21.4'; Actual = '1.22'; Verdict = 'no' }
        @{ Predicate = '~26'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '^26.3'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '^1.10.16'; Actual = '1.13.12'; Verdict = 'yes' }
        @{ Predicate = '^1.10.16'; Actual = '2.0'; Verdict = 'no' }
        @{ Predicate = '^0.15.0'; Actual = '0.20.1'; Verdict = 'yes' }
        @{ Predicate = '~26.2'; Actual = '26.3'; Verdict = 'no' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'reads x, X and * as the trailing numbers: <Predicate> with <Actual> is <Verdict>' -ForEach @(
        @{ Predicate = '26.3.x'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '26.3.X'; Actual = '26.3.1'; Verdict = 'yes' }
        @{ Predicate = '1.21.*'; Actual = '1.21.3'; Verdict = 'yes' }
        @{ Predicate = '1.21.x'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '1.21.x'; Actual = '1.21.5-rc.1'; Verdict = 'yes' }
        @{ Predicate = '1.x'; Actual = '1.9'; Verdict = 'yes' }
        @{ Predicate = '1.x.x'; Actual = '1.9.3'; Verdict = 'yes' }
        @{ Predicate = '1.x'; Actual = '2.0'; Verdict = 'no' }
        @{ Predicate = '*'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '  *  '; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = ''; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = 'x'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '1.x.2'; Actual = '1.5.2'; Verdict = 'no' }
        @{ Predicate = '1.2.x-beta'; Actual = '1.2.0'; Verdict = 'no' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'needs every term of a blank-separated range: <Predicate> with <Actual> is <Verdict>' -ForEach @(
        @{ Predicate = '>=26.3 <27'; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '>1.20.4 <1.21'; Actual = '1.20.5'; Verdict = 'yes' }
        @{ Predicate = '>1.20.4 <1.21'; Actual = '1.21'; Verdict = 'no' }
        @{ Predicate = '>=26.3  <27  '; Actual = '26.3'; Verdict = 'yes' }
        @{ Predicate = '>=26.3 * <26.3.1'; Actual = '26.3'; Verdict = 'yes' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'needs one text of a list: <Case>' -ForEach @(
        @{ Case = 'a list of 26.2 and * holds'; Predicate = @('26.2', '*'); Verdict = 'yes' }
        @{ Case = 'a list of other versions does not'; Predicate = @('26.1', '26.2'); Verdict = 'no' }
        @{ Case = 'a list of ~26.2 and >=26.3 holds by its second text'; Predicate = @('~26.2', '>=26.3'); Verdict = 'yes' }
        @{ Case = 'an empty list holds for nothing'; Predicate = @(); Verdict = 'no' }
        @{ Case = 'a list with a text the loader refuses is unknown'; Predicate = @('26.3', '>='); Verdict = 'unknown' }
        @{ Case = 'a list with a number in it is unknown'; Predicate = @('26.3', 5); Verdict = 'unknown' }
        @{ Case = 'nothing is unknown'; Predicate = $null; Verdict = 'unknown' }
        @{ Case = 'an object is unknown'; Predicate = [pscustomobject]@{ version = '26.3' }; Verdict = 'unknown' }
    ) {
        Get-NIVRAVersionPredicate $Predicate '26.3' | Should -BeExactly $Verdict
    }

    It 'compares texts that are no semantic version only for equality: <Predicate> with <Actual> is <Verdict>' -ForEach @(
        @{ Predicate = '>=abc'; Actual = 'abc'; Verdict = 'yes' }
        @{ Predicate = '<=abc'; Actual = 'abd'; Verdict = 'no' }
        @{ Predicate = '~abc'; Actual = 'abc'; Verdict = 'yes' }
        @{ Predicate = 'b1.7.3'; Actual = 'b1.7.3'; Verdict = 'yes' }
        @{ Predicate = '>=1.0'; Actual = 'b1.7.3'; Verdict = 'no' }
        @{ Predicate = '>=1.99999999999'; Actual = '2.0'; Verdict = 'no' }
        @{ Predicate = '>=1.99999999999'; Actual = '1.99999999999'; Verdict = 'yes' }
        @{ Predicate = '${minecraft_version}'; Actual = '26.3'; Verdict = 'no' }
        @{ Predicate = '~$minecraftVersion'; Actual = '26.3'; Verdict = 'no' }
    ) {
        Get-NIVRAVersionPredicate $Predicate $Actual | Should -BeExactly $Verdict
    }

    It 'is unknown only where the loader refuses the text: <Predicate>' -ForEach @(
        @{ Predicate = '>=' }
        @{ Predicate = '>= 26.3' }
        @{ Predicate = '>=1.x' }
        @{ Predicate = '~1.21.x' }
        @{ Predicate = '>abc' }
        @{ Predicate = '<${version}' }
        @{ Predicate = '>=26.3 <' }
    ) {
        Get-NIVRAVersionPredicate $Predicate '26.3' | Should -BeExactly 'unknown'
        Test-NIVRAFabricRequirement $Predicate | Should -BeFalse
    }
}

Describe 'Reading metadata from an archive' {
    BeforeEach { Reset-TestWorld }

    It 'reads the root entry through a byte-order mark, and leaves the file free' {
        $bytes = [byte[]](@(0xEF, 0xBB, 0xBF) + [System.Text.Encoding]::UTF8.GetBytes('{"schemaVersion": 1, "id": "conbom", "name": "Ñandú"}'))
        $jar = New-ModJar (Get-Candidate 'bom.jar') '{}' @{ 'fabric.mod.json' = $bytes }
        $json = Read-NIVRAPersonalZipJson $jar 'fabric.mod.json'
        $json.id | Should -Be 'conbom'
        $json.name | Should -Be 'Ñandú'
        Remove-Item -LiteralPath $jar
        Test-Path -LiteralPath $jar | Should -BeFalse
    }

    It 'reads metadata of exactly 1 MiB and an archive of exactly 15,000 entries' {
        $text = '{"id": "limite"}'
        $jar = New-ModJar (Get-Candidate 'justo.jar') ($text + (' ' * (1048576 - $text.Length)))
        (Read-NIVRAPersonalZipJson $jar 'fabric.mod.json').id | Should -Be 'limite'
        $many = Get-Candidate 'muchas.jar'
        & python3 -c ('import sys, zipfile' + "`n" + 'with zipfile.ZipFile(sys.argv[1], "w") as z:' + "`n" +
            ' z.writestr("fabric.mod.json", "{\"id\": \"muchas\"}")' + "`n" + ' for i in range(int(sys.argv[2]) - 1): z.writestr("e/%d" % i, "")') $many 15000
        (Read-NIVRAPersonalZipJson $many 'fabric.mod.json').id | Should -Be 'muchas'
    }

    It 'fails on <Case>' -ForEach @(
        @{ Case = 'an archive one byte over 150 MiB, before opening it'; Build = 'big'; Message = 'Archivo demasiado grande (máximo 150 MB).' }
        @{ Case = '15,001 entries'; Build = 'many'; Message = 'Archivo ZIP con demasiadas entradas.' }
        @{ Case = 'no metadata'; Build = 'zip'; Entries = @{ 'otra.json' = '{}' }; Message = 'No contiene fabric.mod.json en la raíz.' }
        @{ Case = 'metadata only below the root'; Build = 'zip'; Entries = @{ 'META-INF/fabric.mod.json' = '{"id": "x"}' }; Message = 'No contiene fabric.mod.json en la raíz.' }
        @{ Case = 'metadata of another case'; Build = 'zip'; Entries = @{ 'Fabric.Mod.Json' = '{"id": "x"}' }; Message = 'No contiene fabric.mod.json en la raíz.' }
        @{ Case = 'metadata one byte over 1 MiB'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = ('{"id": "x"}' + (' ' * (1048576 - 10))) }; Message = 'Metadatos demasiado grandes: fabric.mod.json' }
        @{ Case = 'a line comment'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = "{`n  // comentario`n  `"id`": `"x`"`n}" }; Message = 'JSON inválido en fabric.mod.json.' }
        @{ Case = 'a block comment'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = '{ /* nada */ "id": "x" }' }; Message = 'JSON inválido en fabric.mod.json.' }
        @{ Case = 'a trailing comma'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = '{"id": "x", "depends": {"minecraft": "26.3",}}' }; Message = 'JSON inválido en fabric.mod.json.' }
        @{ Case = 'single quotes'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = "{'id': 'x'}" }; Message = 'JSON inválido en fabric.mod.json.' }
        @{ Case = 'a cut-off text'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = '{"id": "x", "depends": {' }; Message = 'JSON inválido en fabric.mod.json.' }
        @{ Case = 'two documents'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = '{"id": "x"} {"id": "y"}' }; Message = 'JSON inválido en fabric.mod.json.' }
        @{ Case = 'an empty entry'; Build = 'zip'; Entries = @{ 'fabric.mod.json' = '' }; Message = 'JSON inválido en fabric.mod.json.' }
    ) {
        $path = Get-Candidate 'roto.jar'
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path))
        switch ($Build) {
            'big' {
                # Sparse: costs nothing on disk, and is no archive at all, so
                # only the size check can give this message.
                $stream = [System.IO.File]::Create($path)
                $stream.SetLength(157286401)
                $stream.Dispose()
            }
            'many' {
                & python3 -c ('import sys, zipfile' + "`n" + 'with zipfile.ZipFile(sys.argv[1], "w") as z:' + "`n" +
                    ' z.writestr("fabric.mod.json", "{\"id\": \"muchas\"}")' + "`n" + ' for i in range(15000): z.writestr("e/%d" % i, "")') $path
            }
            'zip' { [void](New-PersonalZip $path $Entries) }
        }
        { Read-NIVRAPersonalZipJson $path 'fabric.mod.json' } | Should -Throw -ExpectedMessage ([WildcardPattern]::Escape($Message))
    }

    It 'fails with the archive reader''s own message on a file that is no archive' {
        $path = Get-Candidate 'texto.jar'
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path))
        Write-TestText $path 'esto no es un zip'
        { Read-NIVRAPersonalZipJson $path 'fabric.mod.json' } | Should -Throw
        Remove-Item -LiteralPath $path
        Test-Path -LiteralPath $path | Should -BeFalse
    }
}

Describe 'Personal mod metadata' {
    BeforeEach { Reset-TestWorld }

    It 'takes depends as texts and lists, breaks and conflicts apart, the trimmed name and the file''s SHA-1' {
        $jar = New-ModJar (Get-Candidate 'mimod.jar') (Get-ModMetadataText -Version '  2.0.1  ' `
            -Depends ([ordered]@{ fabricloader = '>=0.15.0'; minecraft = @('26.2', '26.3'); 'Fabric-API' = '*' }) `
            -Breaks ([ordered]@{ viejo = '*'; otro = '<1.0' }) -Conflicts ([ordered]@{ viejo = '<2.0' }))
        $meta = Get-NIVRAPersonalModMetadata $jar
        $meta.id | Should -BeExactly 'mimod'
        $meta.name | Should -BeExactly 'Mi Mod'
        $meta.version | Should -BeExactly '2.0.1'
        $meta.file | Should -Be $jar
        $meta.sha1 | Should -BeExactly (Get-TestSha1 $jar)
        @($meta.deps['MINECRAFT']) | Should -Be @('26.2', '26.3')
        $meta.deps['fabric-api'] | Should -Be '*'
        $meta.breaks['viejo'] | Should -Be '*'
        $meta.breaks['otro'] | Should -Be '<1.0'
        $meta.conflicts['VIEJO'] | Should -Be '<2.0'
        $meta.carries | Should -HaveCount 0 -Because 'the JAR names a nested file it does not hold'
    }

    It 'falls back to the id for a blank name and to "Desconocida" for a missing version' {
        $jar = New-ModJar (Get-Candidate 'anon.jar') '{"schemaVersion": 1, "id": "anonimo", "name": "   "}'
        $meta = Get-NIVRAPersonalModMetadata $jar
        $meta.name | Should -BeExactly 'anonimo'
        $meta.version | Should -BeExactly 'Desconocida'
        $meta.deps.Count | Should -Be 0
    }

    It 'refuses the id <Case>' -ForEach @(
        @{ Case = 'of one character'; Id = '"a"' }
        @{ Case = 'with a dot'; Id = '"mi.mod"' }
        @{ Case = 'with a blank'; Id = '"mi mod"' }
        @{ Case = 'with a line break after it'; Id = '"mimod\n"' }
        @{ Case = 'of 65 characters'; Id = ('"' + ('a' * 65) + '"') }
        @{ Case = 'that is a number'; Id = '12345' }
        @{ Case = 'that is missing'; Id = $null }
    ) {
        $text = '{"schemaVersion": 1, "version": "1.0"}'
        if ($null -ne $Id) { $text = '{"schemaVersion": 1, "id": ' + $Id + ', "version": "1.0"}' }
        $jar = New-ModJar (Get-Candidate 'id.jar') $text
        { Get-NIVRAPersonalModMetadata $jar } | Should -Throw -ExpectedMessage 'fabric.mod.json tiene un ID inválido.'
    }

    It 'accepts an id of 64 letters, digits, "_" and "-"' {
        $id = 'Mod_de-prueba' + ('9' * 51)
        $jar = New-ModJar (Get-Candidate 'largo.jar') ('{"id": "' + $id + '"}')
        (Get-NIVRAPersonalModMetadata $jar).id | Should -BeExactly $id
    }
}

Describe 'Mod ids in a game folder' {
    BeforeEach { Reset-TestWorld }

    It 'maps each id to what carries it: root ids, provides and nested JARs at any depth, without the one left out or other files' {
        $deep = New-PersonalZip (Join-Path $script:World.Root 'hondo.jar') @{ 'fabric.mod.json' = '{"id": "modulo-hondo", "version": "0.3.0", "provides": ["alias-hondo"]}' }
        $inner = New-PersonalZip (Join-Path $script:World.Root 'interno.jar') ([ordered]@{
                'fabric.mod.json' = '{"id": "modulo-interno", "version": "2.1.0+26.3", "jars": [{"file": "META-INF/jars/hondo.jar"}, {"file": "META-INF/jars/falta.jar"}]}'
                'META-INF/jars/hondo.jar' = [System.IO.File]::ReadAllBytes($deep) })
        $a = New-ModJar (Join-Path $script:World.Mods 'a.jar') '{"id": "cloth-config", "version": "15.0.1", "provides": ["cloth"], "jars": [{"file": "META-INF/jars/interno.jar"}]}' @{ 'META-INF/jars/interno.jar' = [System.IO.File]::ReadAllBytes($inner) }
        $b = New-ModJar (Join-Path $script:World.Mods 'B.JAR') '{"id": "Cloth-Config"}'
        $c = New-ModJar (Join-Path $script:World.Mods 'c.jar') '{"id": "sodium"}'
        # Nested in the archive but not named in jars: the loader does not load it.
        [void](New-ModJar (Join-Path $script:World.Mods 'e.jar') '{"id": "suelto"}' @{ 'META-INF/jars/interno.jar' = [System.IO.File]::ReadAllBytes($inner) })
        [void](New-ModJar (Join-Path $script:World.Mods 'd.jar.disabled') '{"id": "apagado"}')
        [void](New-PersonalZip (Join-Path $script:World.Mods 'sin-id.jar') @{ 'otra.txt' = 'x' })
        $ids = Get-NIVRAAvailableModIds $script:World.Game $c.ToUpperInvariant()
        @($ids.Keys | Sort-Object) | Should -Be @('alias-hondo', 'cloth', 'cloth-config', 'modulo-hondo', 'modulo-interno', 'suelto')
        @($ids['CLOTH-CONFIG'] | ForEach-Object { $_.Path }) | Should -Be @($a, $b)
        @($ids['cloth-config'] | ForEach-Object { $_.Via }) | Should -Be @('root', 'root')
        $ids['cloth'][0].Via | Should -BeExactly 'provides'
        $ids['cloth'][0].Version | Should -BeExactly '15.0.1'
        @($ids['cloth'][0].Depth, $ids['cloth-config'][0].Depth) | Should -Be @(0, 0)
        foreach ($case in @(@('modulo-interno', '2.1.0+26.3', 1), @('modulo-hondo', '0.3.0', 2), @('alias-hondo', '0.3.0', 2))) {
            $ids[$case[0]] | Should -HaveCount 1
            $ids[$case[0]][0].Path | Should -Be $a
            $ids[$case[0]][0].Via | Should -BeExactly 'nested'
            $ids[$case[0]][0].Version | Should -BeExactly $case[1]
            $ids[$case[0]][0].Depth | Should -Be $case[2]
        }
        (Get-NIVRAAvailableModIds $script:World.Game '').ContainsKey('sodium') | Should -BeTrue
        (Get-NIVRAAvailableModIds (Join-Path $script:World.Root 'no-existe') '').Count | Should -Be 0
    }

    It 'reads nested JARs only within what is left of the file''s own limits' {
        # Random filler: it does not shrink in either archive.
        $filler = [byte[]]::new(20000)
        (New-Object System.Random 7).NextBytes($filler)
        $inner = New-PersonalZip (Join-Path $script:World.Root 'interno.jar') @{ 'fabric.mod.json' = '{"id": "modulo-interno", "version": "1.0"}'; 'relleno.bin' = $filler }
        $a = New-ModJar (Join-Path $script:World.Mods 'a.jar') '{"id": "anfitrion", "version": "1.0", "jars": [{"file": "META-INF/jars/interno.jar"}]}' @{ 'META-INF/jars/interno.jar' = [System.IO.File]::ReadAllBytes($inner) }
        $size = (New-Object System.IO.FileInfo($a)).Length
        $saved = $script:NIVRAPersonalMaxArchive
        try {
            $script:NIVRAPersonalMaxArchive = $size + 1000
            (Get-NIVRAAvailableModIds $script:World.Game '').ContainsKey('modulo-interno') | Should -BeFalse
            $script:NIVRAPersonalModCache.Clear()
            $script:NIVRAPersonalMaxArchive = $size + 30000
            (Get-NIVRAAvailableModIds $script:World.Game '').ContainsKey('modulo-interno') | Should -BeTrue
        }
        finally {
            $script:NIVRAPersonalMaxArchive = $saved
            $script:NIVRAPersonalModCache.Clear()
        }
    }
}

# Real fabric.mod.json files, each in a JAR of its own, all in one mods
# folder beside a Fabric API that provides "fabric" and nests its base
# module: what the loader would do with each of them for Minecraft 26.3.
Describe 'Real mods judged together' {
    BeforeAll {
        Reset-TestWorld
        $script:manifest = $null
        $script:RealJars = @{}
        foreach ($file in [System.IO.Directory]::GetFiles((Join-Path (Join-Path (Get-NIVRATestRealFixtures) 'corpus') 'mods'))) {
            $name = [System.IO.Path]::GetFileName($file)
            $script:RealJars[$name.Substring(0, 2)] = New-ModJar (Join-Path $script:World.Mods ($name.Substring(0, 2) + '.jar')) (Get-NIVRATestRealText ('mods/' + $name))
        }
        $base = New-PersonalZip (Join-Path $script:World.Root 'base.jar') @{ 'fabric.mod.json' = (Get-NIVRATestRealText 'mods/23-FabricMC__fabric__fabric-api-base.fabric.mod.json') }
        [void](New-ModJar (Join-Path $script:World.Mods 'fabric-api.jar') ('{"schemaVersion": 1, "id": "fabric-api", "version": "0.140.0+26.3", "provides": ["fabric"],' +
                ' "depends": {"fabricloader": ">=0.16.7", "minecraft": "~26.3"}, "jars": [{"file": "META-INF/jars/base.jar"}]}') @{ 'META-INF/jars/base.jar' = [System.IO.File]::ReadAllBytes($base) })
    }

    It '<Number> is <State>: <Why>' -ForEach @(
        @{ Number = '01'; State = 'Bloqueado'; Why = 'Minecraft 1.19.x'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '03'; State = 'Compatible (metadatos)'; Why = 'fabric provided by Fabric API, >=1.19 and java >=17' }
        @{ Number = '05'; State = 'Bloqueado'; Why = '~1.21.1'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '07'; State = 'Bloqueado'; Why = 'no creativecore'; Issue = 'Falta dependencia obligatoria: creativecore' }
        @{ Number = '09'; State = 'Bloqueado'; Why = 'Minecraft 1.21.1'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '11'; State = 'Bloqueado'; Why = 'Minecraft 1.21 or 1.21.1, and no iris conflict with iris 1.8'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '13'; State = 'Información parcial'; Why = 'no Minecraft range' }
        @{ Number = '15'; State = 'Bloqueado'; Why = 'Minecraft 1.21.3 and no clientarguments'; Issue = 'Falta dependencia obligatoria: clientarguments' }
        @{ Number = '17'; State = 'Información parcial'; Why = 'no Minecraft range' }
        @{ Number = '19'; State = 'Bloqueado'; Why = 'a second JAR with its id, and a snapshot'; Issue = 'Ya existe otro JAR con ID v1-parsing-test' }
        @{ Number = '21'; State = 'Bloqueado'; Why = 'the same id as 19'; Issue = 'Ya existe otro JAR con ID v1-parsing-test' }
        @{ Number = '23'; State = 'Información parcial'; Why = 'no Minecraft range; also nested in Fabric API, which is no second JAR' }
        @{ Number = '25'; State = 'Información parcial'; Why = 'fabric-api-base met by the copy nested in Fabric API and by its own JAR' }
        @{ Number = '27'; State = 'Bloqueado'; Why = 'Minecraft 1.21.4, no malilib'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '29'; State = 'Bloqueado'; Why = 'fabric met, Minecraft 1.20.2 not'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '31'; State = 'Bloqueado'; Why = 'fabric met, Minecraft 1.21.1 not'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '33'; State = 'Bloqueado'; Why = '~1.21.11'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '35'; State = 'Bloqueado'; Why = '1.21.x'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '37'; State = 'Bloqueado'; Why = '~1.20.4'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '39'; State = 'Bloqueado'; Why = 'no spruceui; >=0.106.1+1.21.2 met by Fabric API'; Issue = 'Falta dependencia obligatoria: spruceui' }
        @{ Number = '41'; State = 'Compatible (metadatos)'; Why = '>=26.2- and java >=25' }
        @{ Number = '43'; State = 'Información parcial'; Why = 'fabric met, no Minecraft range' }
        @{ Number = '45'; State = 'Bloqueado'; Why = '>=1.21.0- <1.21.2-'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '47'; State = 'Bloqueado'; Why = '>1.20.4 <1.21'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '49'; State = 'Bloqueado'; Why = '~1.19.2'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '51'; State = 'Bloqueado'; Why = 'no Cardinal Components'; Issue = 'Falta dependencia obligatoria: cardinal-components-base' }
        @{ Number = '53'; State = 'Bloqueado'; Why = '~26.1'; Issue = 'No es compatible con Minecraft 26.3.' }
        @{ Number = '55'; State = 'Información parcial'; Why = 'no Minecraft range' }
    ) {
        $record = Test-NIVRAPersonalMod $script:RealJars[$Number] $script:World.Game
        $record.State | Should -BeExactly $State -Because (($record.Issues + $record.Warnings) -join ' | ')
        if ($Issue) { $record.Issues | Should -Contain $Issue }
        if ($State -ne 'Bloqueado') { $record.Issues | Should -HaveCount 0 }
        @($record.Issues + $record.Warnings | Where-Object { $_ -like 'No se p*confirmar el rango*' -or $_ -like '*validar la restricci*' }) | Should -HaveCount 0 -Because 'every real range is one the loader reads'
    }

    It 'finds no conflict of Sodium with the Iris it names only below 1.7.3' {
        (Test-NIVRAPersonalMod $script:RealJars['11'] $script:World.Game).Issues | Should -Not -Contain 'Conflicto declarado con iris'
    }
}

# Fabric API and two other mods nest the same modules at three versions, as
# real packs do: each mod bundles the modules it was built against. The
# loader's resolver prefers a JAR of mods itself, then the higher version,
# then the shallower nesting; a requirement is judged against that copy.
Describe 'A module nested at several versions' {
    BeforeAll {
        # A mod and the mods it nests, at any depth: Id, Version, Provides,
        # Nests. The metadata is shaped like Fabric API's own modules.
        function New-TreeJar {
            param([string]$Path, [hashtable]$Mod)
            $entries = [ordered]@{}
            $jars = @()
            foreach ($child in @($Mod.Nests | Where-Object { $_ })) {
                $name = 'META-INF/jars/' + $child.Id + '-' + $child.Version + '.jar'
                $inner = New-TreeJar (Join-Path $script:World.Root ([guid]::NewGuid().ToString('N') + '.jar')) $child
                $entries[$name] = [System.IO.File]::ReadAllBytes($inner)
                $jars += , [ordered]@{ file = $name }
            }
            $meta = [ordered]@{ schemaVersion = 1; id = $Mod.Id; version = $Mod.Version; name = $Mod.Id; environment = '*' }
            if ($Mod.Provides) { $meta.provides = @($Mod.Provides) }
            if ($Mod.Depends) { $meta.depends = $Mod.Depends }
            if ($jars.Count -gt 0) { $meta.jars = $jars }
            $all = [ordered]@{ 'fabric.mod.json' = (ConvertTo-TestJson $meta) }
            foreach ($key in $entries.Keys) { $all[$key] = $entries[$key] }
            return (New-PersonalZip $Path $all)
        }
        function Get-Modules {
            param([string]$Base, [string]$Screen)
            return @(@{ Id = 'fabric-api-base'; Version = $Base }
                @{ Id = 'fabric-screen-api-v1'; Version = $Screen; Depends = [ordered]@{ fabricloader = '>=0.16.7'; 'fabric-api-base' = '*' } })
        }
    }

    BeforeEach {
        Reset-TestWorld
        $script:manifest = $null
        # The middle version in Fabric API, the newest two levels down in a
        # library of another mod, the oldest in a third.
        [void](New-TreeJar (Join-Path $script:World.Mods 'fabric-api.jar') @{ Id = 'fabric-api'; Version = '0.141.0+26.3'; Provides = @('fabric')
                Nests = (Get-Modules '0.4.50+73a52b4b19' '2.0.30+8d73e7bb19') })
        [void](New-TreeJar (Join-Path $script:World.Mods 'menus.jar') @{ Id = 'menus'; Version = '3.1.0'
                Nests = @(@{ Id = 'menus-lib'; Version = '1.0.0'; Nests = (Get-Modules '0.4.60+e7c1b2a619' '2.0.40+c2f4a80d19') }) })
        [void](New-TreeJar (Join-Path $script:World.Mods 'mapas.jar') @{ Id = 'mapas'; Version = '5.2.0'; Nests = (Get-Modules '0.4.40+5b8f8e2a19' '2.0.20+0d0fbb5e19') })
    }

    It '<Case>' -ForEach @(
        @{ Case = 'a need the newest meets, and so the middle one too'; Needs = [ordered]@{ 'fabric-api-base' = '>=0.4.50' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a need only the newest meets'; Needs = [ordered]@{ 'fabric-api-base' = '>=0.4.60'; 'fabric-screen-api-v1' = '>=2.0.40' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a need no copy meets blocks, naming them in the loader''s order'; Needs = [ordered]@{ 'fabric-api-base' = '>0.4.60' }
            State = 'Bloqueado'; Warnings = @()
            Issues = @('La dependencia fabric-api-base tiene una versión que no cumple el requisito (instalada: 0.4.60+e7c1b2a619, 0.4.50+73a52b4b19, 0.4.40+5b8f8e2a19).') }
        # The resolver would have to drop the copy it prefers for this one;
        # whether the rest of the folder lets it is not this mod's to say.
        @{ Case = 'a need only the middle one meets is unconfirmed'; Needs = [ordered]@{ 'fabric-api-base' = '~0.4.50 <0.4.60' }
            State = 'Información parcial'; Issues = @()
            Warnings = @('La copia de fabric-api-base que Fabric prefiere (0.4.60+e7c1b2a619) no cumple el requisito; sólo lo cumple otra (0.4.50+73a52b4b19).') }
        @{ Case = 'a need only the oldest meets is unconfirmed'; Needs = [ordered]@{ 'fabric-screen-api-v1' = '<2.0.30' }
            State = 'Información parcial'; Issues = @()
            Warnings = @('La copia de fabric-screen-api-v1 que Fabric prefiere (2.0.40+c2f4a80d19) no cumple el requisito; sólo lo cumple otra (2.0.20+0d0fbb5e19).') }
        @{ Case = 'a JAR of mods wins over newer nested copies'; Needs = [ordered]@{ 'fabric-api-base' = '0.4.45' }
            Root = @{ Id = 'fabric-api-base'; Version = '0.4.45' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a need only nested copies meet, beside a JAR of mods, is unconfirmed'; Needs = [ordered]@{ 'fabric-api-base' = '>=0.4.50' }
            Root = @{ Id = 'fabric-api-base'; Version = '0.4.45' }
            State = 'Información parcial'; Issues = @()
            Warnings = @('La copia de fabric-api-base que Fabric prefiere (0.4.45) no cumple el requisito; sólo lo cumple otra (0.4.60+e7c1b2a619, 0.4.50+73a52b4b19).') }
        @{ Case = 'a JAR of mods that provides the module wins too'; Needs = [ordered]@{ 'fabric-api-base' = '<0.4.40' }
            Root = @{ Id = 'base-antigua'; Version = '0.3.0'; Provides = @('fabric-api-base') }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'the mod''s own nested copy takes part, the newest here'; Needs = [ordered]@{ 'fabric-api-base' = '>=0.4.70' }
            Own = @(@{ Id = 'fabric-api-base'; Version = '0.4.70+aa11bb2219' })
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        # Where the loader itself could not choose and the copies disagree,
        # nothing is confirmed.
        @{ Case = 'two JARs of mods with the module leave a need only one meets unverified'; Needs = [ordered]@{ 'fabric-api-base' = '0.4.45' }
            Root = @{ Id = 'fabric-api-base'; Version = '0.4.45' }; Second = @{ Id = 'otra-base'; Version = '1.0.0'; Provides = @('fabric-api-base') }
            State = 'Información parcial'; Issues = @(); Warnings = @('Dependencia fabric-api-base presente, versión no verificable.') }
        @{ Case = 'a nested copy whose version the loader refuses leaves it unverified'; Needs = [ordered]@{ 'fabric-api-base' = '*' }
            Second = @{ Id = 'roto'; Version = '1.0.0'; Nests = @(@{ Id = 'fabric-api-base'; Version = '' }) }
            State = 'Información parcial'; Issues = @(); Warnings = @('Dependencia fabric-api-base presente, versión no verificable.') }
    ) {
        if ($Root) { [void](New-TreeJar (Join-Path $script:World.Mods 'base.jar') $Root) }
        if ($Second) { [void](New-TreeJar (Join-Path $script:World.Mods 'segunda.jar') $Second) }
        $depends = [ordered]@{ minecraft = '~26.3'; fabricloader = '>=0.16.7' }
        foreach ($key in $Needs.Keys) { $depends[$key] = $Needs[$key] }
        $jar = New-TreeJar (Get-Candidate 'mimod.jar') @{ Id = 'mimod'; Version = '1.4.2+26.3'; Depends = $depends; Nests = $Own }
        $record = Test-NIVRAPersonalMod $jar $script:World.Game
        ($record.Issues -join ' | ') | Should -BeExactly ($Issues -join ' | ')
        ($record.Warnings -join ' | ') | Should -BeExactly ($Warnings -join ' | ')
        $record.State | Should -BeExactly $State
    }
}

Describe 'Personal mod check' {
    BeforeEach {
        Reset-TestWorld
        $script:manifest = $null
    }

    It '<Case>' -ForEach @(
        @{ Case = 'a release mod whose every need is met is compatible'
            Depends = [ordered]@{ fabricloader = '>=0.15.0'; minecraft = '>=26.3'; java = '>=21.0'; 'fabric-api' = '>=0.100.0' }
            Others = @(, @('fabric-api.jar', 'fabric-api', '0.101.2+26.3'))
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a mod without depends, alone, has only the undeclared-Minecraft warning'
            State = 'Información parcial'; Issues = @(); Warnings = @('El mod no declara su versión de Minecraft.') }
        @{ Case = 'a tilde range for Minecraft is read as the loader reads it'; Depends = [ordered]@{ minecraft = '~26.3' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a Minecraft range the loader refuses cannot be confirmed'; Depends = [ordered]@{ minecraft = '>= 26.3' }
            State = 'Información parcial'; Issues = @(); Warnings = @('No se puede confirmar el rango de Minecraft.') }
        @{ Case = 'an empty Minecraft list holds for no version'; Depends = [ordered]@{ minecraft = @() }
            State = 'Bloqueado'; Issues = @('No es compatible con Minecraft 26.3.'); Warnings = @() }
        @{ Case = 'a range from 26.2 on, pre-releases included, holds'; Depends = [ordered]@{ minecraft = '>=26.2-'; java = '>=25' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a range of 26.3.0 holds for 26.3'; Depends = [ordered]@{ minecraft = '>=26.3.0' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a plain other Minecraft version blocks'; Depends = [ordered]@{ minecraft = '26.2' }
            State = 'Bloqueado'; Issues = @('No es compatible con Minecraft 26.3.'); Warnings = @() }
        @{ Case = 'a list of 26.2 and * is compatible'; Depends = [ordered]@{ minecraft = @('26.2', '*') }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'dependency ids are matched ignoring case'; Depends = [ordered]@{ Minecraft = '26.3.x'; FabricLoader = '<0.16' }
            State = 'Bloqueado'; Issues = @('Requiere otra versión de Fabric Loader (actual: 0.20.1).'); Warnings = @() }
        @{ Case = 'a caret range for the loader holds for 0.20.1'; Depends = [ordered]@{ minecraft = '26.3'; fabricloader = '^0.15.0' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a loader range the loader refuses cannot be confirmed'; Depends = [ordered]@{ minecraft = '26.3'; fabricloader = '>=' }
            State = 'Información parcial'; Issues = @(); Warnings = @('No se puede confirmar el rango de Fabric Loader.') }
        @{ Case = 'java >=21 holds for Java 25'; Depends = [ordered]@{ minecraft = '26.3'; java = '>=21' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a Java range the loader refuses cannot be validated'; Depends = [ordered]@{ minecraft = '26.3'; java = '>' }
            State = 'Información parcial'; Issues = @(); Warnings = @('No se pudo validar la restricción de Java.') }
        @{ Case = 'a newer Java blocks'; Depends = [ordered]@{ minecraft = '26.3'; java = '>=26.0' }
            State = 'Bloqueado'; Issues = @('Requiere otra versión de Java (referencia: 25).'); Warnings = @() }
        @{ Case = 'a missing dependency blocks'; Depends = [ordered]@{ minecraft = '26.3'; 'fabric-api' = '*' }
            State = 'Bloqueado'; Issues = @('Falta dependencia obligatoria: fabric-api'); Warnings = @() }
        @{ Case = 'a module nested inside another JAR is present'; Depends = [ordered]@{ minecraft = '26.3'; 'modulo-interno' = '>=1.0' }
            Others = @(, @('anfitrion.jar', 'anfitrion', '1.0', $true))
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a module nested inside another JAR has its own version'; Depends = [ordered]@{ minecraft = '26.3'; 'modulo-interno' = '>=2.0' }
            Others = @(, @('anfitrion.jar', 'anfitrion', '3.0', $true))
            State = 'Bloqueado'; Issues = @('La dependencia modulo-interno tiene una versión que no cumple el requisito (instalada: 1.0).'); Warnings = @() }
        @{ Case = 'a module the mod nests itself meets its need'; Depends = [ordered]@{ minecraft = '26.3'; 'modulo-interno' = '*' }; OwnNested = $true
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a fabric need is met by Fabric API, which provides it'; Depends = [ordered]@{ minecraft = '26.3'; fabric = '*' }
            OthersJson = @(, @('fabric-api.jar', '{"schemaVersion": 1, "id": "fabric-api", "version": "0.140.0+26.3", "provides": ["fabric"]}'))
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a provided id has the version of the JAR providing it'; Depends = [ordered]@{ minecraft = '26.3'; fabric = '>=0.141' }
            OthersJson = @(, @('fabric-api.jar', '{"schemaVersion": 1, "id": "fabric-api", "version": "0.140.0+26.3", "provides": ["fabric"]}'))
            State = 'Bloqueado'; Issues = @('La dependencia fabric tiene una versión que no cumple el requisito (instalada: 0.140.0+26.3).'); Warnings = @() }
        @{ Case = 'a nested module with the mod''s own id is no second JAR'; ModId = 'modulo-interno'; Depends = [ordered]@{ minecraft = '26.3' }
            Others = @(, @('anfitrion.jar', 'anfitrion', '1.0', $true))
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a JAR providing the mod''s id is a second JAR'; Depends = [ordered]@{ minecraft = '26.3' }
            OthersJson = @(, @('otro.jar', '{"schemaVersion": 1, "id": "otro", "version": "1.0", "provides": ["mimod"]}'))
            State = 'Bloqueado'; Issues = @('Ya existe otro JAR con ID mimod'); Warnings = @() }
        @{ Case = 'a dependency on its own id is no need'; Depends = [ordered]@{ minecraft = '26.3'; mimod = '*' }
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'an installed dependency too old blocks'; Depends = [ordered]@{ minecraft = '26.3'; 'cloth-config' = '>=15.0.0' }
            Others = @(, @('cloth.jar', 'cloth-config', '11.0.0'))
            State = 'Bloqueado'; Issues = @('La dependencia cloth-config tiene una versión que no cumple el requisito (instalada: 11.0.0).'); Warnings = @() }
        @{ Case = 'a blank-separated range over an installed dependency holds'; Depends = [ordered]@{ minecraft = '26.3'; 'cloth-config' = '>=15.0.0 <16.0.0' }
            Others = @(, @('cloth.jar', 'cloth-config', '15.1.0'))
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a range the loader refuses over an installed dependency is unconfirmed'; Depends = [ordered]@{ minecraft = '26.3'; 'cloth-config' = '>=15.0.0 <' }
            Others = @(, @('cloth.jar', 'cloth-config', '15.1.0'))
            State = 'Información parcial'; Issues = @(); Warnings = @('No se pudo confirmar el rango de cloth-config (15.1.0).') }
        @{ Case = 'two JARs whose versions disagree on the need leave it unverified'; Depends = [ordered]@{ minecraft = '26.3'; 'cloth-config' = '>=15.0.0' }
            Others = @(@('cloth.jar', 'cloth-config', '15.1.0'), @('cloth-copia.jar', 'cloth-config', '14.0.0'))
            State = 'Información parcial'; Issues = @(); Warnings = @('Dependencia cloth-config presente, versión no verificable.') }
        @{ Case = 'two JARs whose versions both meet the need meet it'; Depends = [ordered]@{ minecraft = '26.3'; 'cloth-config' = '>=15.0.0' }
            Others = @(@('cloth.jar', 'cloth-config', '15.1.0'), @('cloth-copia.jar', 'cloth-config', '15.2.0'))
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'an installed dependency without a version is unverified'; Depends = [ordered]@{ minecraft = '26.3'; 'cloth-config' = '*' }
            Others = @(, @('cloth.jar', 'cloth-config', $null))
            State = 'Información parcial'; Issues = @(); Warnings = @('Dependencia cloth-config presente, versión no verificable.') }
        @{ Case = 'breaks and conflicts for the same present id give one conflict'; Depends = [ordered]@{ minecraft = '26.3' }
            Breaks = [ordered]@{ viejo = '*'; ausente = '*' }; Conflicts = [ordered]@{ viejo = '<0.1' }
            Others = @(, @('viejo.jar', 'viejo', '9.0'))
            State = 'Bloqueado'; Issues = @('Conflicto declarado con viejo'); Warnings = @() }
        @{ Case = 'breaks over a version it does not name is no conflict'; Depends = [ordered]@{ minecraft = '26.3' }
            Breaks = [ordered]@{ iris = '<=1.7.3' }; Others = @(, @('iris.jar', 'iris', '1.8.11+1.21.5-fabric'))
            State = 'Compatible (metadatos)'; Issues = @(); Warnings = @() }
        @{ Case = 'a declared conflict only warns, as the loader does'; Depends = [ordered]@{ minecraft = '26.3' }
            Conflicts = [ordered]@{ viejo = '*' }; Others = @(, @('viejo.jar', 'viejo', '9.0'))
            State = 'Información parcial'; Issues = @(); Warnings = @('Conflicto declarado con viejo; Fabric lo carga igual, con una advertencia.') }
        @{ Case = 'a breaks range the loader refuses cannot be confirmed, even for an absent id'; Depends = [ordered]@{ minecraft = '26.3' }
            Breaks = [ordered]@{ ausente = '>' }
            State = 'Información parcial'; Issues = @(); Warnings = @('No se pudo interpretar el rango declarado para ausente.') }
        @{ Case = 'another JAR with the same id blocks'; Depends = [ordered]@{ minecraft = '26.3' }
            Others = @(, @('mimod-viejo.jar', 'MiMod', '1.0'))
            State = 'Bloqueado'; Issues = @('Ya existe otro JAR con ID mimod'); Warnings = @() }
        @{ Case = 'an id of the official catalogue blocks'; Depends = [ordered]@{ minecraft = '26.3' }; Catalogue = @('sodium', 'MIMOD')
            State = 'Bloqueado'; Issues = @('El ID mimod pertenece al catálogo oficial NIVRA.'); Warnings = @() }
        @{ Case = 'issues and warnings keep their order'; Version = '2.0-rc1'; Catalogue = @('mimod')
            Depends = [ordered]@{ 'falta' = '*'; minecraft = '26.2'; 'cloth-config' = '>= 15.0'; java = '>' }; Breaks = [ordered]@{ viejo = '*' }
            Others = @(@('mimod-2.jar', 'mimod', '1.0'), @('viejo.jar', 'viejo', '1.0'), @('cloth.jar', 'cloth-config', '15.1.0'))
            State = 'Bloqueado'
            Issues = @('Ya existe otro JAR con ID mimod', 'El ID mimod pertenece al catálogo oficial NIVRA.', 'Falta dependencia obligatoria: falta',
                'No es compatible con Minecraft 26.3.', 'Conflicto declarado con viejo', 'La versión parece experimental; NIVRA sólo admite versiones estables.')
            Warnings = @('No se pudo confirmar el rango de cloth-config (15.1.0).', 'No se pudo validar la restricción de Java.') }
    ) {
        foreach ($other in @($Others | Where-Object { $_ })) {
            $text = '{"schemaVersion": 1, "id": "' + $other[1] + '"}'
            if ($null -ne $other[2]) { $text = '{"schemaVersion": 1, "id": "' + $other[1] + '", "version": "' + $other[2] + '"}' }
            $more = @{}
            if ($other.Count -gt 3) {
                $text = $text.Substring(0, $text.Length - 1) + ', "jars": [{"file": "META-INF/jars/interno.jar"}]}'
                $inner = New-PersonalZip (Join-Path $script:World.Root 'interno.jar') @{ 'fabric.mod.json' = '{"schemaVersion": 1, "id": "modulo-interno", "version": "1.0"}' }
                $more = @{ 'META-INF/jars/interno.jar' = [System.IO.File]::ReadAllBytes($inner) }
            }
            [void](New-ModJar (Join-Path $script:World.Mods $other[0]) $text $more)
        }
        foreach ($other in @($OthersJson | Where-Object { $_ })) { [void](New-ModJar (Join-Path $script:World.Mods $other[0]) $other[1]) }
        if ($Catalogue) {
            $script:manifest = [pscustomobject]@{ mods = @(foreach ($id in $Catalogue) { [pscustomobject]@{ id = $id; name = $id; filename = ($id + '.jar') } }) }
        }
        $modVersion = '1.4.2+26.3'
        if ($Version) { $modVersion = $Version }
        $jarId = 'mimod'
        if ($ModId) { $jarId = $ModId }
        $own = @{}
        if ($OwnNested) {
            $inner = New-PersonalZip (Join-Path $script:World.Root 'propio.jar') @{ 'fabric.mod.json' = '{"schemaVersion": 1, "id": "modulo-interno", "version": "1.0"}' }
            $own = @{ 'META-INF/jars/interno.jar' = [System.IO.File]::ReadAllBytes($inner) }
        }
        $jar = New-ModJar (Get-Candidate 'mimod.jar') (Get-ModMetadataText -Id $jarId -Version $modVersion -Depends $Depends -Breaks $Breaks -Conflicts $Conflicts) $own
        $record = Test-NIVRAPersonalMod $jar $script:World.Game
        ($record.Issues -join ' | ') | Should -BeExactly ($Issues -join ' | ')
        ($record.Warnings -join ' | ') | Should -BeExactly ($Warnings -join ' | ')
        $record.State | Should -BeExactly $State
    }

    It 'fills the record, and a JAR inside mods does not count as another one with its id' {
        $jar = New-ModJar (Join-Path $script:World.Mods 'MiMod-1.4.2.jar') (Get-ModMetadataText -Depends ([ordered]@{ minecraft = '26.3' }))
        $record = Test-NIVRAPersonalMod $jar $script:World.Game
        $record.State | Should -BeExactly 'Compatible (metadatos)'
        $record.Name | Should -BeExactly 'Mi Mod'
        $record.Id | Should -BeExactly 'mimod'
        $record.Version | Should -BeExactly '1.4.2+26.3'
        $record.Path | Should -Be $jar
        $record.Hash | Should -BeExactly (Get-TestSha1 $jar)
        $record.Type | Should -BeExactly 'mod'
        , $record.Issues | Should -BeOfType [string[]]
    }

    It 'version <Version> is experimental: <Experimental>' -ForEach @(
        @{ Version = '1.2.0-beta.3'; Experimental = $true }
        @{ Version = '1.2.0-rc1'; Experimental = $true }
        @{ Version = '1.2.0-RC.1'; Experimental = $false }
        @{ Version = '3.0.0-Alpha'; Experimental = $true }
        @{ Version = '26.3-snapshot-2'; Experimental = $true }
        @{ Version = '2.0-pre3'; Experimental = $true }
        @{ Version = '2.0-pre.3'; Experimental = $true }
        @{ Version = '2.0-preview_2'; Experimental = $true }
        @{ Version = '2.0-prerelease-1'; Experimental = $true }
        @{ Version = '2.0-preview'; Experimental = $false }
        @{ Version = '1.0.0+premium'; Experimental = $false }
        @{ Version = '1.2.0+build.5'; Experimental = $false }
        @{ Version = '5.0.1'; Experimental = $false }
    ) {
        $jar = New-ModJar (Get-Candidate 'v.jar') (Get-ModMetadataText -Version $Version -Depends ([ordered]@{ minecraft = '26.3' }))
        $record = Test-NIVRAPersonalMod $jar $script:World.Game
        ($record.Issues -contains 'La versión parece experimental; NIVRA sólo admite versiones estables.') | Should -Be $Experimental
        ($record.State -eq 'Bloqueado') | Should -Be $Experimental
    }

    It 'fails, never passes, on unreadable content, and the readiness counts it as blocked' {
        $jar = New-ModJar (Join-Path $script:World.Mods 'roto.jar') '{"id": "roto", /* no */ "version": "1.0"}'
        { Test-NIVRAPersonalMod $jar $script:World.Game } | Should -Throw -ExpectedMessage 'JSON inválido en fabric.mod.json.'
        { Test-NIVRAPersonalMod $script:World.Mods $script:World.Game } | Should -Throw
        { Test-NIVRAPersonalMod (Join-Path $script:World.Mods 'no-existe.jar') $script:World.Game } | Should -Throw
        [void](New-ModJar (Join-Path $script:World.Mods 'viejo.jar') (Get-ModMetadataText -Id 'viejo' -Depends ([ordered]@{ minecraft = '1.20.1' })))
        [void](New-ModJar (Join-Path $script:World.Mods 'bueno.jar') (Get-ModMetadataText -Id 'bueno' -Depends ([ordered]@{ minecraft = '26.3' })))
        $verdict = Get-NIVRAReadiness ([pscustomobject]@{ mods = @() }) @() $script:World.Game (Get-NIVRAPersonalReview) { param($Paths) @{} }
        $verdict.Text | Should -BeExactly 'Atención: 2 mods personales incompatibles'
        $verdict.Details | Should -Match 'roto\.jar, Mi Mod$'
    }
}

Describe 'Pack-format numbers' {
    It '<Case> gives <Expected>' -ForEach @(
        @{ Case = 'nothing'; Value = $null; Expected = -1 }
        @{ Case = 'an empty list'; Value = @(); Expected = -1 }
        @{ Case = 'a list of one'; Value = @(97); Expected = 97 }
        @{ Case = '[97, 1]'; Value = @(97, 1); Expected = 97.001 }
        @{ Case = '[97, 10]'; Value = @(97, 10); Expected = 97.01 }
        @{ Case = 'a list of a word'; Value = @('x', 1); Expected = -1 }
        @{ Case = 'the number 121'; Value = 121; Expected = 121 }
        @{ Case = 'the number 97.1'; Value = 97.1; Expected = 97.001 }
        @{ Case = 'the text "97.1"'; Value = '97.1'; Expected = 97.001 }
        @{ Case = 'the text " 97.10 "'; Value = ' 97.10 '; Expected = 97.01 }
        @{ Case = 'the text "1e2"'; Value = '1e2'; Expected = 100 }
        @{ Case = 'a negative number'; Value = -5; Expected = -5 }
        @{ Case = 'a word'; Value = 'alto'; Expected = -1 }
        @{ Case = 'a boolean'; Value = $true; Expected = -1 }
    ) {
        Get-NIVRAPackFormatNumber $Value | Should -Be $Expected
    }
}

Describe 'Datapack and resource pack checks' {
    BeforeAll {
        # Each pack is checked both as a ZIP and as a folder.
        function New-TestPack {
            param([string]$Form, [string]$Name, $Mcmeta)
            $text = $Mcmeta
            if ($Mcmeta -isnot [string] -and $Mcmeta -isnot [byte[]]) { $text = ConvertTo-TestJson $Mcmeta }
            $packs = Join-Path $script:World.Root 'packs'
            if ($Form -eq 'zip') {
                return (New-PersonalZip (Join-Path $packs ($Name + '.zip')) ([ordered]@{ 'pack.mcmeta' = $text; 'data/ejemplo/function/hola.mcfunction' = 'say hola' }))
            }
            $folder = Join-Path $packs $Name
            [void][System.IO.Directory]::CreateDirectory((Join-Path $folder 'data'))
            if ($text -is [byte[]]) { [System.IO.File]::WriteAllBytes((Join-Path $folder 'pack.mcmeta'), $text) }
            else { Write-TestText (Join-Path $folder 'pack.mcmeta') $text }
            return $folder
        }
    }
    BeforeEach { Reset-TestWorld }

    It '<Case> (<Form>)' -ForEach @(foreach ($form in @('zip', 'folder')) {
            @{ Form = $form; Case = 'pack_format alone'; Pack = [ordered]@{ pack_format = 48; description = 'Viejo' }
                Datapack = 'No verificable'; Version = 'Formato sin rango declarado'; Issues = @(); Warnings = @('No declara min_format y max_format para Minecraft 26.3.')
                Resourcepack = 'Información parcial' }
            @{ Form = $form; Case = 'supported_formats is not consulted'; Pack = [ordered]@{ pack_format = 48; supported_formats = @(48, 130); min_format = 80 }
                Datapack = 'No verificable'; Version = 'Formato desde 80, sin rango declarado'; Issues = @(); Warnings = @('No declara min_format y max_format para Minecraft 26.3.')
                Resourcepack = 'Información parcial' }
            @{ Form = $form; Case = 'min 80 and max 121'; Pack = [ordered]@{ description = 'Ok'; min_format = 80; max_format = 121 }
                Datapack = 'Compatible (formato)'; Version = 'Formato 80-121'; Issues = @(); Warnings = @(); Resourcepack = 'Compatible (formato)' }
            @{ Form = $form; Case = 'min [97, 1] and max [98, 0]'; Pack = [ordered]@{ min_format = @(97, 1); max_format = @(98, 0) }
                Datapack = 'Bloqueado'; Version = 'Formato 97.001-98'; Issues = @('Admite formatos 97.001 a 98; Minecraft 26.3 usa 121.'); Warnings = @()
                Resourcepack = 'Compatible (formato)' }
            @{ Form = $form; Case = 'max 97 is below 97.1'; Pack = [ordered]@{ min_format = 90; max_format = 97 }
                Datapack = 'Bloqueado'; Version = 'Formato 90-97'; Issues = @('Admite formatos 90 a 97; Minecraft 26.3 usa 121.'); Warnings = @()
                Resourcepack = 'Bloqueado' }
            @{ Form = $form; Case = 'both bounds the text "97.1"'; Pack = [ordered]@{ min_format = '97.1'; max_format = '97.1' }
                Datapack = 'Bloqueado'; Version = 'Formato 97.001-97.001'; Issues = @('Admite formatos 97.001 a 97.001; Minecraft 26.3 usa 121.'); Warnings = @()
                Resourcepack = 'Compatible (formato)' }
            @{ Form = $form; Case = 'both bounds the number 97.1'; Pack = '{"pack": {"min_format": 97.1, "max_format": 97.1}}'
                Datapack = 'Bloqueado'; Version = 'Formato 97.001-97.001'; Issues = @('Admite formatos 97.001 a 97.001; Minecraft 26.3 usa 121.'); Warnings = @()
                Resourcepack = 'Compatible (formato)' }
            @{ Form = $form; Case = 'both bounds [97, 1]'; Pack = [ordered]@{ min_format = @(97, 1); max_format = @(97, 1) }
                Datapack = 'Bloqueado'; Version = 'Formato 97.001-97.001'; Issues = @('Admite formatos 97.001 a 97.001; Minecraft 26.3 usa 121.'); Warnings = @()
                Resourcepack = 'Compatible (formato)' }
            @{ Form = $form; Case = '"97.10" is ten thousandths above 97.1'; Pack = [ordered]@{ min_format = '97.10'; max_format = 121 }
                Datapack = 'Compatible (formato)'; Version = 'Formato 97.01-121'; Issues = @(); Warnings = @(); Resourcepack = 'Bloqueado' }
            @{ Form = $form; Case = 'a newer range'; Pack = [ordered]@{ min_format = 122; max_format = @(130, 2) }
                Datapack = 'Bloqueado'; Version = 'Formato 122-130.002'; Issues = @('Admite formatos 122 a 130.002; Minecraft 26.3 usa 121.'); Warnings = @()
                Resourcepack = 'Bloqueado' }
            @{ Form = $form; Case = 'an unreadable bound'; Pack = [ordered]@{ min_format = 'nuevo'; max_format = 121 }
                Datapack = 'No verificable'; Version = 'Formato hasta 121, sin rango declarado'; Issues = @(); Warnings = @('No declara min_format y max_format para Minecraft 26.3.')
                Resourcepack = 'Información parcial' }
            @{ Form = $form; Case = 'a byte-order mark'; Pack = [byte[]](@(0xEF, 0xBB, 0xBF) + [System.Text.Encoding]::UTF8.GetBytes('{"pack": {"min_format": 97, "max_format": 121}}'))
                Datapack = 'Compatible (formato)'; Version = 'Formato 97-121'; Issues = @(); Warnings = @(); Resourcepack = 'Compatible (formato)' }
        }) {
        $mcmeta = $Pack
        if ($Pack -is [System.Collections.IDictionary]) { $mcmeta = [ordered]@{ pack = $Pack } }
        $path = New-TestPack $Form 'Mundo Extra' $mcmeta
        $data = Test-NIVRAPersonalDatapack $path
        $data.State | Should -BeExactly $Datapack
        $data.Version | Should -BeExactly $Version
        ($data.Issues -join ' | ') | Should -BeExactly ($Issues -join ' | ')
        ($data.Warnings -join ' | ') | Should -BeExactly ($Warnings -join ' | ')
        $data.Type | Should -BeExactly 'datapack'
        $resources = Test-NIVRAPersonalResourcepack $path
        $resources.State | Should -BeExactly $Resourcepack
        $resources.Version | Should -BeExactly 'Recursos 97.1'
        $resources.Type | Should -BeExactly 'resourcepack'
        switch ($Resourcepack) {
            'Bloqueado' { $resources.Issues | Should -Be @('Formato de resource pack no compatible: Minecraft 26.3 utiliza 97.1.'); @($resources.Warnings).Count | Should -Be 0 }
            'Información parcial' {
                $resources.Warnings | Should -Be @('No declara un rango min_format/max_format verificable para resource packs 97.1. Revisá el paquete dentro de Minecraft.')
                @($resources.Issues).Count | Should -Be 0
            }
            default { @($resources.Issues).Count + @($resources.Warnings).Count | Should -Be 0 }
        }
    }

    It 'names a pack after its file or folder without the extension, and hashes only files' {
        $zip = New-TestPack 'zip' 'Mundo Extra.v2' ([ordered]@{ pack = [ordered]@{ min_format = 80; max_format = 121 } })
        $folder = New-TestPack 'folder' 'Texturas.Claras' ([ordered]@{ pack = [ordered]@{ min_format = 80; max_format = 121 } })
        foreach ($check in @('Test-NIVRAPersonalDatapack', 'Test-NIVRAPersonalResourcepack')) {
            $record = & $check $zip
            $record.Name | Should -BeExactly 'Mundo Extra.v2'
            $record.Id | Should -BeExactly 'Mundo Extra.v2'
            $record.Hash | Should -BeExactly (Get-TestSha1 $zip)
            $record.Path | Should -Be $zip
            $record = & $check ($folder + [System.IO.Path]::DirectorySeparatorChar)
            $record.Name | Should -BeExactly 'Texturas'
            $record.Hash | Should -BeExactly ''
        }
    }

    It '<Check> fails on <Case>' -ForEach @(foreach ($check in @('Test-NIVRAPersonalDatapack', 'Test-NIVRAPersonalResourcepack')) {
            @{ Check = $check; Case = 'a folder without pack.mcmeta'; Build = 'empty-folder'; Message = 'Falta pack.mcmeta en la raíz de la carpeta.' }
            @{ Check = $check; Case = 'a folder pack.mcmeta over 1 MiB'; Build = 'folder'; Text = ('{"pack": {}}' + (' ' * 1048576)); Message = 'pack.mcmeta demasiado grande.' }
            @{ Check = $check; Case = 'a RAR file'; Build = 'file'; Name = 'pack.rar'; Message = 'Los datapacks deben ser ZIP o carpetas.' }
            @{ Check = $check; Case = 'a JAR file'; Build = 'file'; Name = 'pack.jar'; Message = 'Los datapacks deben ser ZIP o carpetas.' }
            @{ Check = $check; Case = 'a ZIP without pack.mcmeta'; Build = 'zip-without'; Message = 'No contiene pack.mcmeta en la raíz.' }
            @{ Check = $check; Case = 'no pack section'; Build = 'zip'; Text = '{"meta": {"min_format": 80}}'; Message = 'El archivo pack.mcmeta no tiene la sección pack.' }
            @{ Check = $check; Case = 'a pack that is a number'; Build = 'folder'; Text = '{"pack": 121}'; Message = 'El archivo pack.mcmeta no tiene la sección pack.' }
            @{ Check = $check; Case = 'a comment in a folder pack'; Build = 'folder'; Text = "{`"pack`": {`"min_format`": 80} // x`n}"; Message = 'JSON inválido en pack.mcmeta.' }
            @{ Check = $check; Case = 'invalid JSON in a ZIP'; Build = 'zip'; Text = '{"pack": {"min_format": 80'; Message = 'JSON inválido en pack.mcmeta.' }
        }) {
        $root = Join-Path $script:World.Root 'packs'
        [void][System.IO.Directory]::CreateDirectory($root)
        switch ($Build) {
            'empty-folder' { $path = Join-Path $root 'vacio'; [void][System.IO.Directory]::CreateDirectory((Join-Path $path 'data')) }
            'folder' { $path = New-TestPack 'folder' 'carpeta' $Text }
            'file' { $path = Join-Path $root $Name; Write-TestText $path '{"pack": {"min_format": 80, "max_format": 121}}' }
            'zip-without' { $path = New-PersonalZip (Join-Path $root 'sin.zip') @{ 'data/pack.mcmeta' = '{"pack": {}}' } }
            'zip' { $path = New-TestPack 'zip' 'paquete' $Text }
        }
        { & $Check $path } | Should -Throw -ExpectedMessage ([WildcardPattern]::Escape($Message))
    }
}

Describe 'Moving personal content to the backup' {
    BeforeEach { Reset-TestWorld }

    It 'moves a file into a fresh dated sub-folder, and the same name twice into two' {
        $jar = New-ModJar (Join-Path $script:World.Mods 'mimod.jar') '{"id": "mimod"}'
        $bytes = [System.IO.File]::ReadAllBytes($jar)
        $first = Move-NIVRAPersonalToBackup $jar
        Test-Path -LiteralPath $jar | Should -BeFalse
        [System.IO.Path]::GetFileName($first) | Should -BeExactly 'mimod.jar'
        Split-Path -Parent (Split-Path -Parent $first) | Should -Be (Join-Path $script:updaterData 'BackupsPersonales')
        Split-Path -Leaf (Split-Path -Parent $first) | Should -Match '^\d{8}_\d{6}_[0-9a-f]{6}$'
        [Convert]::ToBase64String([System.IO.File]::ReadAllBytes($first)) | Should -Be ([Convert]::ToBase64String($bytes))
        [void](New-ModJar $jar '{"id": "mimod", "version": "2"}')
        $second = Move-NIVRAPersonalToBackup $jar
        Split-Path -Parent $second | Should -Not -Be (Split-Path -Parent $first)
        Test-Path -LiteralPath $first | Should -BeTrue
        Test-Path -LiteralPath $second | Should -BeTrue
    }

    It 'moves a whole datapack folder' {
        $folder = Join-Path (Join-Path (Join-Path $script:World.Game 'saves') 'Mundo') (Join-Path 'datapacks' 'Extra')
        [void][System.IO.Directory]::CreateDirectory((Join-Path $folder (Join-Path 'data' 'ejemplo')))
        Write-TestText (Join-Path $folder 'pack.mcmeta') '{"pack": {"min_format": 80, "max_format": 121}}'
        Write-TestText (Join-Path $folder (Join-Path 'data' (Join-Path 'ejemplo' 'x.json'))) '{}'
        $before = Get-TestTreeText $folder
        $moved = Move-NIVRAPersonalToBackup $folder
        Test-Path -LiteralPath $folder | Should -BeFalse
        [System.IO.Path]::GetFileName($moved) | Should -BeExactly 'Extra'
        Get-TestTreeText $moved | Should -BeExactly $before
    }

    It 'fails on a missing item without making a backup folder' {
        { Move-NIVRAPersonalToBackup (Join-Path $script:World.Mods 'nada.jar') } | Should -Throw -ExpectedMessage ('No se encontró *')
        Test-Path -LiteralPath (Join-Path $script:updaterData 'BackupsPersonales') | Should -BeFalse
    }

    It 'leaves a folder that cannot be moved where it was, and no empty backup' -Skip:(-not [System.IO.Directory]::Exists('/dev/shm')) {
        # Another volume: a folder cannot be renamed across it.
        $other = Join-Path '/dev/shm' ('nivra-' + [guid]::NewGuid().ToString('N'))
        $folder = Join-Path $other 'Extra'
        try {
            [void][System.IO.Directory]::CreateDirectory($folder)
            Write-TestText (Join-Path $folder 'pack.mcmeta') '{}'
            { Move-NIVRAPersonalToBackup $folder } | Should -Throw
            Test-Path -LiteralPath (Join-Path $folder 'pack.mcmeta') | Should -BeTrue
            @(Get-ChildItem -LiteralPath (Join-Path $script:updaterData 'BackupsPersonales') -Force).Count | Should -Be 0
        }
        finally {
            [System.IO.Directory]::Delete($other, $true)
        }
    }
}

BeforeDiscovery {
    $sha512 = 'ab' * 64
    $file = @{ hashes = @{ sha512 = $sha512; sha1 = ('0' * 40) }; url = 'https://cdn.ejemplo.test/data/AAAA1111/mimod-1.4.0.jar'; filename = 'mimod-1.4.0.jar'; primary = $true; size = 1024 }
    $current = @{ id = 'AAAA1111'; project_id = 'PROJ0001'; version_number = '1.4.0'; version_type = 'release'; loaders = @('fabric'); game_versions = @('26.3'); files = @($file) }
    $newer = @{ id = 'BBBB2222'; project_id = 'PROJ0001'; version_number = '1.5.0+26.3'; version_type = 'release'; loaders = @('fabric'); game_versions = @('26.3')
        files = @(@{ hashes = @{ sha512 = ('cd' * 64) }; url = 'https://cdn.ejemplo.test/fuentes.jar'; primary = $false },
            @{ hashes = @{ sha512 = ('EF' * 64) }; url = 'https://cdn.ejemplo.test/mimod-1.5.0.jar'; primary = $true }) }
    $noPrimary = @{ id = 'CCCC3333'; version_number = '2.0'; version_type = 'release'
        files = @(@{ hashes = @{ sha512 = ('12' * 64) }; url = 'https://cdn.ejemplo.test/a.zip'; primary = $false }, @{ hashes = @{ sha512 = ('34' * 64) }; url = 'https://cdn.ejemplo.test/b.zip' }) }
    function Copy-Answer { param($Base, [hashtable]$Change) $copy = @{}; foreach ($k in $Base.Keys) { $copy[$k] = $Base[$k] }; foreach ($k in $Change.Keys) { $copy[$k] = $Change[$k] }; return $copy }
    $upToDate = @{ Status = 'Al día (Modrinth)'; Version = '1.4.0'; Url = $file.url; Sha512 = $sha512; Id = 'AAAA1111' }
    $none = @{ Status = 'Sin versión estable 26.3'; Version = ''; Url = ''; Sha512 = '' }
    $unpublished = @{ Status = 'No publicado en Modrinth'; Version = ''; Url = ''; Sha512 = '' }
    $limited = @{ status = 429; json = @{ error = 'ratelimit_error'; description = 'You are being rate-limited.' } }
    # One file each, unless Types names several. Known and Update are this
    # file's entries in the two answers (none when absent); FirstAnswer and
    # UpdateAnswer replace a whole answer. Asked counts what reaches the
    # server; Unsettled: the answer settled nothing for the file.
    $script:ModrinthCases = @(
        @{ Case = 'up to date'; Known = $current; Update = $current; Expected = $upToDate; Asked = 2 }
        @{ Case = 'the address handed over by a background caller'; Known = $current; Update = $current; ViaParameter = $true; Expected = $upToDate; Asked = 2 }
        @{ Case = 'a newer stable version takes the primary file'; Types = @('resourcepack'); Known = $current; Update = $newer; Asked = 2
            Expected = @{ Status = 'Actualización estable'; Version = '1.5.0+26.3'; Url = 'https://cdn.ejemplo.test/mimod-1.5.0.jar'; Sha512 = ('ef' * 64); Id = 'BBBB2222' } }
        @{ Case = 'without a primary file the first counts'; Types = @('datapack'); Known = $current; Update = $noPrimary; Asked = 2
            Expected = @{ Status = 'Actualización estable'; Version = '2.0'; Url = 'https://cdn.ejemplo.test/a.zip'; Sha512 = ('12' * 64); Id = 'CCCC3333' } }
        @{ Case = 'a beta answer'; Known = $current; Update = (Copy-Answer $newer @{ version_type = 'beta' }); Expected = $none; Asked = 2 }
        @{ Case = 'no entry for the file in the update answer'; Known = $current; Expected = $none; Asked = 2 }
        @{ Case = 'a 404 on the update look-up'; Known = $current; UpdateAnswer = @{ status = 404; text = '' }; Expected = $none; Asked = 2 }
        @{ Case = 'no entry for the file in the first answer'; Expected = $unpublished; Asked = 1 }
        @{ Case = 'a 404 on the first look-up'; FirstAnswer = @{ status = 404; json = @{ error = 'not_found'; description = 'the requested route does not exist' } }; Expected = $unpublished; Asked = 1 }
        @{ Case = 'the hash in capitals in the answers'; Capitals = $true; Known = $current; Update = $current; Expected = $upToDate; Asked = 2 }
        @{ Case = 'a server error on the update'; Known = $current; UpdateAnswer = @{ status = 500; text = 'Internal Server Error' }; Error = 'Modrinth respondió 500.'; Asked = 2 }
        @{ Case = 'a server error on the first look-up'; FirstAnswer = @{ status = 503; text = '' }; Error = 'Modrinth respondió 503.'; Asked = 1 }
        @{ Case = 'a stall past the time-out'; Stall = $true; Known = $current; Error = ''; Asked = 1 }
        @{ Case = 'an answer that is not JSON'; Known = $current; UpdateAnswer = @{ text = '<html>Mantenimiento</html>'; type = 'text/html' }; Error = 'Respuesta de Modrinth ilegible.'; Asked = 2 }
        @{ Case = 'a huge answer'; Known = $current; Update = (Copy-Answer $newer @{ changelog = ('x' * 2097152) }); Error = 'Respuesta de Modrinth demasiado grande.'; Asked = 2 }
        @{ Case = 'a list for an answer'; Known = $current; UpdateAnswer = @{ json = @(, $newer) }; Error = 'Respuesta de Modrinth inesperada.'; Asked = 2 }
        @{ Case = 'files that are a text'; Known = $current; Update = (Copy-Answer $newer @{ files = 'mimod.jar' }); Unsettled = $true; Asked = 2 }
        @{ Case = 'a version number that is a number'; Known = $current; Update = (Copy-Answer $newer @{ version_number = 15 }); Unsettled = $true; Asked = 2 }
        @{ Case = 'an id with a path in it'; Known = $current; Update = (Copy-Answer $newer @{ id = '../../x' }); Unsettled = $true; Asked = 2 }
        @{ Case = 'a url that is not https'; Known = $current; Update = (Copy-Answer $newer @{ files = @(@{ hashes = @{ sha512 = $sha512 }; url = 'http://cdn.ejemplo.test/mimod.jar'; primary = $true }) }); Unsettled = $true; Asked = 2 }
        @{ Case = 'a file without its SHA-512'; Known = $current; Update = (Copy-Answer $newer @{ files = @(@{ hashes = @{ sha1 = ('0' * 40) }; url = 'https://cdn.ejemplo.test/mimod.jar'; primary = $true }) }); Unsettled = $true; Asked = 2 }
        @{ Case = 'a first entry without an id'; Known = @{ version_number = '1.0' }; Unsettled = $true; Asked = 1 }
        @{ Case = 'a 429 waited out as its headers say, then answered'; Known = $current; Update = $current; UpdateAnswer = @(($limited + @{ headers = @{ 'X-Ratelimit-Limit' = 300; 'X-Ratelimit-Remaining' = 0; 'X-Ratelimit-Reset' = 1 } }), 'update')
            Expected = $upToDate; Asked = 3; Waits = $true }
        @{ Case = 'a 429 on the first look-up with only Retry-After'; Known = $current; Update = $current; FirstAnswer = @(($limited + @{ headers = @{ 'Retry-After' = 0 } }), 'first')
            Expected = $upToDate; Asked = 3 }
        @{ Case = 'a second 429'; Known = $current; UpdateAnswer = @(($limited + @{ headers = @{ 'X-Ratelimit-Reset' = 0 } }))
            Error = 'Modrinth limitó las consultas.'; Asked = 3 }
        @{ Case = 'a 429 whose wait is too long'; Known = $current; UpdateAnswer = @(($limited + @{ headers = @{ 'X-Ratelimit-Reset' = 3600 } }), 'update')
            Error = 'Modrinth limitó las consultas.'; Asked = 2 }
        @{ Case = 'a 429 without its headers'; Known = $current; UpdateAnswer = @($limited, 'update'); Error = 'Modrinth limitó las consultas.'; Asked = 2 }
    )
    for ($i = 0; $i -lt $script:ModrinthCases.Count; $i++) {
        $case = $script:ModrinthCases[$i]
        $case.Prefix = '/c' + $i
        if (-not $case.Types) { $case.Types = @('mod') }
        $case.Hashes = @(for ($n = 0; $n -lt $case.Types.Count; $n++) { ('{0:x2}' -f ($i + 16)) * 19 + ('{0:x2}' -f $n) })
    }
}

Describe 'Stable updates on Modrinth, all at once' -ForEach @(@{ Cases = $script:ModrinthCases }) {
    BeforeAll {
        $repoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
        $testing = Join-Path $repoRoot (Join-Path 'tools' 'testing')
        $ca = Join-Path $TestDrive 'ca-modrinth'
        & bash (Join-Path $testing 'make_test_ca.sh') $ca | Out-Null
        # Each case under a prefix of its own, answered as Modrinth answers:
        # a map from hash to version.
        $answers = @{}
        $work = New-Object System.Collections.Generic.List[object]
        foreach ($case in $Cases) {
            $prefix = $case.Prefix
            $types = $case.Types
            $hashes = $case.Hashes
            $key = $hashes[0]
            if ($case.Capitals) { $key = $key.ToUpperInvariant() }
            $first = @{}
            if ($case.Known) { $first[$key] = $case.Known }
            $update = @{}
            if ($case.Update) { $update[$key] = $case.Update }
            $answers['POST ' + $prefix + '/v2/version_files'] = @{ json = $first }
            $answers['POST ' + $prefix + '/v2/version_files/update'] = @{ json = $update }
            foreach ($pair in @(@('FirstAnswer', '/v2/version_files', $first), @('UpdateAnswer', '/v2/version_files/update', $update))) {
                $given = $case[$pair[0]]
                if ($null -eq $given) { continue }
                # 'first' and 'update' in a list stand for the usual answer.
                $answers['POST ' + $prefix + $pair[1]] = @(foreach ($answer in @($given)) { if ($answer -is [string]) { @{ json = $pair[2] } } else { $answer } })
            }
            $work.Add(@{ Case = $case.Case; Hashes = $hashes; Types = $types; Prefix = $prefix; ViaParameter = [bool]$case.ViaParameter })
        }
        # The single look-up, beside the cases: an up-to-date file and one
        # whose answer settles nothing.
        $answers['POST /uno/v2/version_files'] = $answers['POST /c0/v2/version_files']
        $answers['POST /uno/v2/version_files/update'] = $answers['POST /c0/v2/version_files/update']
        $answers['POST /roto/v2/version_files'] = $answers['POST /c16/v2/version_files']
        $answers['POST /roto/v2/version_files/update'] = $answers['POST /c16/v2/version_files/update']
        $script:SingleHashes = @($Cases[0].Hashes[0], $Cases[16].Hashes[0])
        # Many at once: two hundred mods in two requests. The versions of
        # the first cases serve again.
        $current = $Cases[0].Known
        $newer = $Cases[2].Update
        $many = @(for ($n = 0; $n -lt 200; $n++) { 'ee' * 18 + ('{0:x4}' -f $n) })
        $manyFirst = @{}
        $manyUpdate = @{}
        foreach ($hash in $many) { $manyFirst[$hash] = $current; $manyUpdate[$hash] = $current }
        $answers['POST /muchos/v2/version_files'] = @{ json = $manyFirst }
        $answers['POST /muchos/v2/version_files/update'] = @{ json = $manyUpdate }
        $work.Add(@{ Case = 'two hundred'; Hashes = $many; Types = @($many | ForEach-Object { 'mod' }); Prefix = '/muchos' })
        # Several kinds at once: one request for all, then one per loader;
        # a repeated and a malformed hash are asked about once and never.
        $script:Mixed = @{ Mod1 = ('a1' * 20); Mod2 = ('a2' * 20); Mod3 = ('a3' * 20); Pack = ('b1' * 20); Data = ('c1' * 20) }
        $answers['POST /mezcla/v2/version_files'] = @{ json = @{ $script:Mixed.Mod1 = $current; $script:Mixed.Mod2 = $current; $script:Mixed.Pack = $current; $script:Mixed.Data = $current } }
        $answers['POST /mezcla/v2/version_files/update'] = @(@{ json = @{ $script:Mixed.Mod1 = $current } }, @{ json = @{ $script:Mixed.Pack = $newer } }, @{ status = 404; text = '' })
        $work.Add(@{ Case = 'several kinds'; Prefix = '/mezcla'
                Hashes = @($script:Mixed.Mod1, $script:Mixed.Mod2, $script:Mixed.Mod3, $script:Mixed.Pack, $script:Mixed.Data, $script:Mixed.Mod1.ToUpperInvariant(), 'zz')
                Types = @('mod', 'mod', 'mod', 'resourcepack', 'otro', 'mod', 'mod') })
        $answersFile = Join-Path $TestDrive 'modrinth-answers.json'
        Write-TestText $answersFile (ConvertTo-Json -InputObject $answers -Depth 12 -Compress)
        $script:ModrinthLog = Join-Path $TestDrive 'modrinth.jsonl'
        $stall = @($Cases | Where-Object { $_.Stall })[0].Prefix + '/'
        . (Join-Path $testing 'TestServer.ps1')
        $started = Start-NIVRATestHttpsServer -Root $TestDrive -Ca $ca -Log $script:ModrinthLog -Answers $answersFile -Stall $stall -StallSeconds 5
        $script:ModrinthServer = $started.Process
        $base = $started.Base

        # .NET reads SSL_CERT_FILE when a process starts, so the look-ups run
        # in a PowerShell of their own that trusts our authority; one child
        # asks for every case and writes one JSON line each.
        $script:ModrinthHome = Join-Path $TestDrive 'modrinth-home'
        [void](New-ModJar (Join-Path (Join-Path (Join-Path $script:ModrinthHome 'juego') 'mods') 'mimod.jar') '{"id": "mimod"}')
        $treeBefore = Get-TestTreeText $script:ModrinthHome
        $out = Join-Path $TestDrive 'modrinth-results.jsonl'
        $workFile = Join-Path $TestDrive 'modrinth-work.json'
        Write-TestText $workFile (ConvertTo-Json -InputObject $work.ToArray() -Depth 5)
        $child = Join-Path $TestDrive 'modrinth-child.ps1'
        Write-TestText $child @'
param([string]$Main, [string]$Base, [string]$Work, [string]$Out, [string]$Good, [string]$Broken)
. $Main
$script:NIVRAModrinthTimeoutsMs = @(1500, 1500)
foreach ($item in @(Get-Content -Raw -LiteralPath $Work | ConvertFrom-Json)) {
    $line = [ordered]@{ Case = $item.Case; Results = $null; Error = $null; Ms = 0; Tls12 = $false }
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    try {
        if ($item.ViaParameter) {
            # As in an engine of its own: no setting, only the arguments.
            Remove-Variable -Name NIVRAModrinthBase -Scope Script -ErrorAction Ignore
            $results = Get-NIVRAModrinthUpdates ([string[]]$item.Hashes) ([string[]]$item.Types) ($Base + $item.Prefix) (Get-NIVRAUserAgent)
        }
        else {
            $script:NIVRAModrinthBase = $Base + $item.Prefix
            $results = Get-NIVRAModrinthUpdates ([string[]]$item.Hashes) ([string[]]$item.Types)
        }
        $line.Results = $results
    }
    catch { $line.Error = $_.Exception.Message }
    $line.Ms = [int]$watch.ElapsedMilliseconds
    $line.Tls12 = [System.Net.ServicePointManager]::SecurityProtocol.HasFlag([System.Net.SecurityProtocolType]::Tls12)
    [System.IO.File]::AppendAllText($Out, (ConvertTo-Json -InputObject $line -Depth 6 -Compress) + "`n")
}
# One file through the single look-up: a malformed SHA-1 asks nothing, an
# unsettled answer fails.
$script:NIVRAModrinthBase = $Base + '/uno'
$single = [ordered]@{ Case = 'single'; Bad = @(); Good = $null; Unsettled = '' }
foreach ($sha1 in @(('a' * 39), ('a' * 39 + 'g'), ('a' * 40 + "`n"))) { $single.Bad += , ($null -eq (Get-NIVRAStableModrinthUpdate $sha1 'mod')) }
$single.Good = Get-NIVRAStableModrinthUpdate $Good 'mod'
$script:NIVRAModrinthBase = $Base + '/roto'
try { [void](Get-NIVRAStableModrinthUpdate $Broken 'mod') } catch { $single.Unsettled = $_.Exception.Message }
[System.IO.File]::AppendAllText($Out, (ConvertTo-Json -InputObject $single -Depth 6 -Compress) + "`n")
'@
        $pwsh = (Get-Process -Id $PID).Path
        $prefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($pwsh) -eq 'dotnet') { $prefix = @(Join-Path $PSHOME 'pwsh.dll') }
        $start = New-Object System.Diagnostics.ProcessStartInfo
        $start.FileName = $pwsh
        foreach ($argument in $prefix + @('-NoProfile', '-File', $child, (Get-NIVRATestMainScript), $base, $workFile, $out, $script:SingleHashes[0], $script:SingleHashes[1])) { $start.ArgumentList.Add($argument) }
        $start.UseShellExecute = $false
        $start.WorkingDirectory = $script:ModrinthHome
        $start.Environment['SSL_CERT_FILE'] = Join-Path $ca 'ca.pem'
        $start.Environment['LOCALAPPDATA'] = $script:ModrinthHome
        $process = [System.Diagnostics.Process]::Start($start)
        $process.WaitForExit()
        $script:ModrinthResults = @{}
        foreach ($text in [System.IO.File]::ReadAllLines($out)) { $record = $text | ConvertFrom-Json; $script:ModrinthResults[$record.Case] = $record }
        $script:ModrinthRequests = @(Get-Content -LiteralPath $script:ModrinthLog | ForEach-Object { $_ | ConvertFrom-Json })
        $script:ModrinthTreeChanged = ((Get-TestTreeText $script:ModrinthHome) -ne $treeBefore)
        function Get-CaseRequests { param([string]$Prefix) return @($script:ModrinthRequests | Where-Object { $_.path.StartsWith($Prefix + '/') }) }
        function Get-Result { param($Line, [string]$Sha1) if ($null -eq $Line.Results) { return $null } $property = $Line.Results.PSObject.Properties[$Sha1]; if ($property) { return $property.Value } return $null }
    }
    AfterAll {
        if ($script:ModrinthServer -and -not $script:ModrinthServer.HasExited) {
            $script:ModrinthServer.StandardInput.Close()
            if (-not $script:ModrinthServer.WaitForExit(5000)) { $script:ModrinthServer.Kill() }
        }
    }

    It '<Case>' -ForEach $Cases {
        $line = $script:ModrinthResults[$Case]
        $line | Should -Not -BeNullOrEmpty
        $line.Tls12 | Should -BeTrue
        $requests = Get-CaseRequests $Prefix
        $requests.Count | Should -Be $Asked
        $requests[0].path | Should -BeExactly ($Prefix + '/v2/version_files')
        $requests[0].body | Should -BeExactly ('{"hashes":["' + $Hashes[0] + '"],"algorithm":"sha1"}')
        $loader = 'fabric'
        if ($Types[0] -eq 'resourcepack') { $loader = 'minecraft' } elseif ($Types[0] -ne 'mod') { $loader = 'datapack' }
        foreach ($request in $requests) {
            $request.method | Should -BeExactly 'POST'
            $request.headers.'User-Agent' | Should -BeExactly (Get-NIVRATestUserAgent)
            $request.headers.'Content-Type' | Should -BeExactly 'application/json'
            if ($request.path.EndsWith('/update')) {
                $request.body | Should -BeExactly ('{"hashes":["' + $Hashes[0] + '"],"algorithm":"sha1","loaders":["' + $loader + '"],"game_versions":["26.3"],"version_types":["release"]}')
            }
        }
        $result = Get-Result $line $Hashes[0]
        if ($Expected) {
            $line.Error | Should -BeNullOrEmpty
            foreach ($key in @('Status', 'Version', 'Url', 'Sha512')) { [string]$result.$key | Should -BeExactly $Expected[$key] }
            if ($Expected.Id) { $result.Id | Should -BeExactly $Expected.Id }
        }
        elseif ($Unsettled) {
            $line.Error | Should -BeNullOrEmpty
            $result | Should -BeNullOrEmpty -Because 'the caller shows an unsettled file as "No verificable"'
        }
        else {
            $line.Error | Should -Not -BeNullOrEmpty
            if ($Error) { $line.Error | Should -BeExactly $Error }
        }
        if ($Stall) { $line.Ms | Should -BeLessThan 4500 }
        if ($Waits) { $line.Ms | Should -BeGreaterOrEqual 1000 }
    }

    It 'asks for two hundred files in two requests' {
        $line = $script:ModrinthResults['two hundred']
        $line.Error | Should -BeNullOrEmpty
        @($line.Results.PSObject.Properties) | Should -HaveCount 200
        @($line.Results.PSObject.Properties | Where-Object { $_.Value.Status -ne 'Al día (Modrinth)' }) | Should -HaveCount 0
        Get-CaseRequests '/muchos' | Should -HaveCount 2
    }

    It 'asks for several kinds once for all, then once per loader, each file once' {
        $line = $script:ModrinthResults['several kinds']
        $line.Error | Should -BeNullOrEmpty
        (Get-Result $line $script:Mixed.Mod1).Status | Should -BeExactly 'Al día (Modrinth)'
        (Get-Result $line $script:Mixed.Mod2).Status | Should -BeExactly 'Sin versión estable 26.3'
        (Get-Result $line $script:Mixed.Mod3).Status | Should -BeExactly 'No publicado en Modrinth'
        (Get-Result $line $script:Mixed.Pack).Status | Should -BeExactly 'Actualización estable'
        (Get-Result $line $script:Mixed.Data).Status | Should -BeExactly 'Sin versión estable 26.3'
        @($line.Results.PSObject.Properties) | Should -HaveCount 5
        $requests = Get-CaseRequests '/mezcla'
        @($requests | ForEach-Object { $_.body }) | Should -Be @(
            ('{"hashes":["' + (@($script:Mixed.Mod1, $script:Mixed.Mod2, $script:Mixed.Mod3, $script:Mixed.Pack, $script:Mixed.Data) -join '","') + '"],"algorithm":"sha1"}'),
            ('{"hashes":["' + $script:Mixed.Mod1 + '","' + $script:Mixed.Mod2 + '"],"algorithm":"sha1","loaders":["fabric"],"game_versions":["26.3"],"version_types":["release"]}'),
            ('{"hashes":["' + $script:Mixed.Pack + '"],"algorithm":"sha1","loaders":["minecraft"],"game_versions":["26.3"],"version_types":["release"]}'),
            ('{"hashes":["' + $script:Mixed.Data + '"],"algorithm":"sha1","loaders":["datapack"],"game_versions":["26.3"],"version_types":["release"]}'))
    }

    It 'looks up one file the same way: nothing for a malformed SHA-1, a failure for an unsettled answer' {
        $single = $script:ModrinthResults['single']
        @($single.Bad) | Should -Be @($true, $true, $true)
        $single.Good.Status | Should -BeExactly 'Al día (Modrinth)'
        $single.Unsettled | Should -BeExactly 'Respuesta de Modrinth inesperada.'
        @($script:ModrinthRequests | Where-Object { $_.body -match 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' }) | Should -HaveCount 0
    }

    It 'changes nothing on disk, whatever the answers' {
        $script:ModrinthTreeChanged | Should -BeFalse
    }
}

Describe 'The format range as a pack row reads it' {
    It '<Min> to <Max> reads "<Expected>"' -ForEach @(
        @{ Min = -1; Max = -1; Expected = 'Formato sin rango declarado' }
        @{ Min = -1; Max = 121; Expected = 'Formato hasta 121, sin rango declarado' }
        @{ Min = 97.001; Max = -1; Expected = 'Formato desde 97.001, sin rango declarado' }
        @{ Min = 0; Max = 121; Expected = 'Formato 0-121' }
    ) {
        Get-NIVRAPackFormatText $Min $Max | Should -BeExactly $Expected
    }
}
