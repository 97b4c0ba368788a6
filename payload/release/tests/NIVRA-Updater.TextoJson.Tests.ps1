# JSON edited as text: the scanner's spans, the edits that keep every other
# byte, and the comparison that proves it.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)

    # Writes LF texts with the line end a case asks for.
    function Convert-TestLines { param([string]$Text, [string]$NewLine) return $Text.Replace("`r`n", "`n").Replace("`n", $NewLine) }

    # The NIVRA-like value the edits add in these cases.
    function New-TestProfile {
        $value = [ordered]@{}
        $value['name'] = 'NIVRA Minecraft'
        $value['gameDir'] = 'C:\Juegos\NIVRA'
        return $value
    }
}

Describe 'ConvertFrom-NIVRAJsonText' {
    It 'reads <Case>' -ForEach @(
        @{ Case = 'a string with escapes'; Text = '"caf\u00e9 \/x\\y\"z\n"'; Kind = 'string'; Value = "café /x\y`"z`n" }
        @{ Case = 'a number with trailing zeros'; Text = ' 1.000 '; Kind = 'number'; Raw = '1.000' }
        @{ Case = 'minus zero'; Text = '-0'; Kind = 'number'; Raw = '-0' }
        @{ Case = 'an exponent'; Text = '-12.5E+3'; Kind = 'number'; Raw = '-12.5E+3' }
        @{ Case = 'true'; Text = 'true'; Kind = 'true'; Raw = 'true' }
        @{ Case = 'null'; Text = "`r`n null`t"; Kind = 'null'; Raw = 'null' }
        @{ Case = 'non-ASCII text'; Text = '"Añoñería ✓"'; Kind = 'string'; Value = 'Añoñería ✓' }
    ) {
        $node = ConvertFrom-NIVRAJsonText $Text
        $node.Kind | Should -Be $Kind
        if ($Value) { $node.Value | Should -BeExactly $Value }
        if ($Raw) { $node.Raw | Should -BeExactly $Raw }
        $Text.Substring($node.Start, $node.End - $node.Start) | Should -BeExactly $Text.Trim()
    }

    It 'gives every member the exact span of its value' {
        $text = "{`r`n  `"a`" : [1, {`"b`":null}],`r`n  `"caf\u00e9`" : `"x`" ,`"n`":-0}"
        $root = ConvertFrom-NIVRAJsonText $text
        @($root.Members | ForEach-Object { $_.Key }) | Should -Be @('a', 'café', 'n')
        @($root.Members | ForEach-Object { $text.Substring($_.Node.Start, $_.Node.End - $_.Node.Start) }) | Should -Be @('[1, {"b":null}]', '"x"', '-0')
        @($root.Members | ForEach-Object { $text.Substring($_.KeyStart, $_.KeyEnd - $_.KeyStart) }) | Should -Be @('"a"', '"caf\u00e9"', '"n"')
        $root.Members[0].Node.Items[1].Members[0].Node.Kind | Should -Be 'null'
    }

    It 'decodes strings as the platform reader does' {
        $text = '{"x":"\u00e9\/\\\"\t\u0041\ud83d\ude00 ñ"}'
        (ConvertFrom-NIVRAJsonText $text).Members[0].Node.Value | Should -BeExactly (ConvertFrom-Json $text).x
    }

    It 'refuses <Case>' -ForEach @(
        @{ Case = 'a trailing comma'; Text = '{"a":1,}' }
        @{ Case = 'a missing colon'; Text = '{"a" 1}' }
        @{ Case = 'an unterminated string'; Text = '{"a":"x}' }
        @{ Case = 'text after the document'; Text = '{"a":1} x' }
        @{ Case = 'a raw line break inside a string'; Text = "[`"a`nb`"]" }
        @{ Case = 'a leading zero'; Text = '[01]' }
        @{ Case = 'an unknown escape'; Text = '["\x"]' }
        @{ Case = 'a single-quoted key'; Text = "{'a':1}" }
        @{ Case = 'nothing'; Text = '  ' }
        @{ Case = 'an unclosed object'; Text = '{"a":{"b":1}' }
    ) {
        { ConvertFrom-NIVRAJsonText $Text } | Should -Throw -ExpectedMessage 'JSON no valido cerca del caracter *'
    }

    It 'refuses nesting deeper than the limit and reads it up to the limit' {
        { ConvertFrom-NIVRAJsonText (('[' * 81) + (']' * 81)) } | Should -Throw -ExpectedMessage 'JSON con demasiados niveles*'
        (ConvertFrom-NIVRAJsonText (('[' * 80) + (']' * 80))).Kind | Should -Be 'array'
    }
}

Describe 'Find-NIVRAJsonMember' {
    BeforeAll { $script:Object = ConvertFrom-NIVRAJsonText '{"Perfil":1,"perfil":2,"otro":3,"perfil":4}' }

    It 'finds <Case>' -ForEach @(
        @{ Case = 'the first exact match'; Key = 'perfil'; Options = @{}; Raw = @('2') }
        @{ Case = 'every exact match'; Key = 'perfil'; Options = @{ All = $true }; Raw = @('2', '4') }
        @{ Case = 'the first match in any letter case'; Key = 'PERFIL'; Options = @{ IgnoreCase = $true }; Raw = @('1') }
        @{ Case = 'every match in any letter case'; Key = 'PERFIL'; Options = @{ IgnoreCase = $true; All = $true }; Raw = @('1', '2', '4') }
        @{ Case = 'nothing for another letter case'; Key = 'PERFIL'; Options = @{}; Raw = @() }
    ) {
        $options = $Options
        @(Find-NIVRAJsonMember $script:Object $Key @options | ForEach-Object { $_.Node.Raw }) | Should -Be $Raw
    }

    It 'finds nothing in a value that is no object' {
        @(Find-NIVRAJsonMember (ConvertFrom-NIVRAJsonText '[{"a":1}]') 'a') | Should -HaveCount 0
    }
}

Describe 'Add-NIVRAJsonMember' {
    It 'adds after the last member of <Case>' -ForEach @(
        @{ Case = 'a launcher file with CRLF and spaced colons'; NewLine = "`r`n"
            Text = "{`n  `"profiles`" : {`n    `"abc`" : {`n      `"name`" : `"Añejo`"`n    }`n  },`n  `"version`" : 3`n}"
            Expected = "{`n  `"profiles`" : {`n    `"abc`" : {`n      `"name`" : `"Añejo`"`n    },`n    `"NIVRA-Minecraft`" : {`n      `"name`" : `"NIVRA Minecraft`",`n      `"gameDir`" : `"C:\\Juegos\\NIVRA`"`n    }`n  },`n  `"version`" : 3`n}" }
        @{ Case = 'an LF file indented by tabs'; NewLine = "`n"
            Text = "{`n`t`"profiles`": {`n`t`t`"abc`": {}`n`t}`n}"
            Expected = "{`n`t`"profiles`": {`n`t`t`"abc`": {},`n`t`t`"NIVRA-Minecraft`": {`n`t`t`t`"name`": `"NIVRA Minecraft`",`n`t`t`t`"gameDir`": `"C:\\Juegos\\NIVRA`"`n`t`t}`n`t}`n}" }
        @{ Case = 'a file on one line without blanks'; NewLine = "`n"
            Text = '{"profiles":{"a":{"name":"x"},"b":{}},"z":1}'
            Expected = '{"profiles":{"a":{"name":"x"},"b":{},"NIVRA-Minecraft":{"name":"NIVRA Minecraft","gameDir":"C:\\Juegos\\NIVRA"}},"z":1}' }
        @{ Case = 'a file on one line with blanks'; NewLine = "`n"
            Text = '{"profiles": {"a": {"name": "x"}, "b": 2}}'
            Expected = '{"profiles": {"a": {"name": "x"}, "b": 2, "NIVRA-Minecraft": {"name": "NIVRA Minecraft", "gameDir": "C:\\Juegos\\NIVRA"}}}' }
        @{ Case = 'an empty object in a pretty file'; NewLine = "`r`n"
            Text = "{`n  `"profiles`" : { },`n  `"settings`" : {`n    `"locale`" : `"es-AR`"`n  }`n}"
            Expected = "{`n  `"profiles`" : {`n    `"NIVRA-Minecraft`" : {`n      `"name`" : `"NIVRA Minecraft`",`n      `"gameDir`" : `"C:\\Juegos\\NIVRA`"`n    }`n  },`n  `"settings`" : {`n    `"locale`" : `"es-AR`"`n  }`n}" }
        @{ Case = 'an empty object in a one-line file'; NewLine = "`n"
            Text = '{"profiles":{},"z":1}'
            Expected = '{"profiles":{"NIVRA-Minecraft":{"name":"NIVRA Minecraft","gameDir":"C:\\Juegos\\NIVRA"}},"z":1}' }
    ) {
        $text = Convert-TestLines $Text $NewLine
        $root = ConvertFrom-NIVRAJsonText $text
        $profiles = Find-NIVRAJsonMember $root 'profiles'
        $result = Add-NIVRAJsonMember $text $root $profiles.Node 'NIVRA-Minecraft' (New-TestProfile)
        $result | Should -BeExactly (Convert-TestLines $Expected $NewLine)

        $after = ConvertFrom-NIVRAJsonText $result
        $added = (Find-NIVRAJsonMember $after 'profiles').Node.Members | Select-Object -Last 1
        $added.Key | Should -Be 'NIVRA-Minecraft'
        Compare-NIVRAJsonNode $root $after @($added) | Should -BeTrue
        Compare-NIVRAJsonNode $root $after | Should -BeFalse
    }

    It 'refuses to add to a value that is no object' {
        $root = ConvertFrom-NIVRAJsonText '{"profiles":[]}'
        { Add-NIVRAJsonMember '{"profiles":[]}' $root $root.Members[0].Node 'x' 'y' } | Should -Throw -ExpectedMessage 'Solo se pueden agregar miembros a un objeto JSON.'
    }

    It 'writes texts that need escapes as JSON reads them back' {
        $text = '{}'
        $root = ConvertFrom-NIVRAJsonText $text
        $value = "comillas `" barra \ salto `n tab `t control $([char]1) eñe"
        $result = Add-NIVRAJsonMember $text $root $root 'k' $value
        $result | Should -BeExactly ('{"k": "comillas \" barra \\ salto \n tab \t control \u0001 eñe"}')
        (ConvertFrom-NIVRAJsonText $result).Members[0].Node.Value | Should -BeExactly $value
    }
}

Describe 'Set-NIVRAJsonStringValue' {
    It 'replaces <Case> and nothing else' -ForEach @(
        @{ Case = 'a string with escapes'; Text = "{`r`n  `"gameDir`" : `"%APPDATA%\\.minecraft-viejo`",`r`n  `"n`" : 1.000`r`n}" }
        @{ Case = 'a null on one line'; Text = '{"gameDir":null,"n":-0}' }
    ) {
        $root = ConvertFrom-NIVRAJsonText $Text
        $member = Find-NIVRAJsonMember $root 'gameDir'
        $result = Set-NIVRAJsonStringValue $Text $member.Node 'D:\Juegos\NIVRA "nuevo"'
        $result.Substring(0, $member.Node.Start) | Should -BeExactly $Text.Substring(0, $member.Node.Start)
        $result.Substring($result.Length - ($Text.Length - $member.Node.End)) | Should -BeExactly $Text.Substring($member.Node.End)
        $after = ConvertFrom-NIVRAJsonText $result
        $changed = Find-NIVRAJsonMember $after 'gameDir'
        $changed.Node.Value | Should -BeExactly 'D:\Juegos\NIVRA "nuevo"'
        Compare-NIVRAJsonNode $root $after @($member, $changed) | Should -BeTrue
    }
}

Describe 'Compare-NIVRAJsonNode' {
    It 'tells <Case>' -ForEach @(
        @{ Case = 'equal documents written differently'; Left = '{"a":[1,"\u00e9"],"b":{}}'; Right = "{ `"a`" : [ 1 , `"é`" ], `"b`" : { } }"; Equal = $true }
        @{ Case = 'a number written otherwise'; Left = '{"a":1.0}'; Right = '{"a":1}'; Equal = $false }
        @{ Case = 'minus zero from zero'; Left = '[-0]'; Right = '[0]'; Equal = $false }
        @{ Case = 'another key order'; Left = '{"a":1,"b":2}'; Right = '{"b":2,"a":1}'; Equal = $false }
        @{ Case = 'a key in another letter case'; Left = '{"a":1}'; Right = '{"A":1}'; Equal = $false }
        @{ Case = 'an extra member'; Left = '{"a":1}'; Right = '{"a":1,"b":2}'; Equal = $false }
        @{ Case = 'another string'; Left = '["x"]'; Right = '["X"]'; Equal = $false }
        @{ Case = 'another kind'; Left = '[null]'; Right = '[false]'; Equal = $false }
        @{ Case = 'a longer list'; Left = '[1]'; Right = '[1,1]'; Equal = $false }
        @{ Case = 'a difference deep inside'; Left = '{"a":{"b":[{"c":true}]}}'; Right = '{"a":{"b":[{"c":false}]}}'; Equal = $false }
    ) {
        Compare-NIVRAJsonNode (ConvertFrom-NIVRAJsonText $Left) (ConvertFrom-NIVRAJsonText $Right) | Should -Be $Equal
    }
}

Describe 'Read-NIVRAJsonDocument and ConvertTo-NIVRAJsonDocumentBytes' {
    It 'gives back the same bytes for <Case>' -ForEach @(
        @{ Case = 'a file with a byte-order mark'; Bom = $true }
        @{ Case = 'a file without one'; Bom = $false }
    ) {
        $path = Join-Path $TestDrive ('doc-' + $Bom + '.json')
        $bytes = ConvertTo-NIVRAJsonDocumentBytes "{`r`n  `"n`" : `"ñ`"`r`n}" $Bom
        [System.IO.File]::WriteAllBytes($path, $bytes)
        $document = Read-NIVRAJsonDocument $path
        $document.Bom | Should -Be $Bom
        $document.Text.StartsWith('{') | Should -BeTrue
        $document.Root.Members[0].Node.Value | Should -Be 'ñ'
        [Convert]::ToBase64String((ConvertTo-NIVRAJsonDocumentBytes $document.Text $document.Bom)) | Should -Be ([Convert]::ToBase64String([System.IO.File]::ReadAllBytes($path)))
        ($bytes.Length - $document.Text.Length) | Should -Be (1 + [int]$Bom * 3)
    }

    It 'refuses bytes that are no UTF-8' {
        $path = Join-Path $TestDrive 'latin1.json'
        [System.IO.File]::WriteAllBytes($path, [byte[]](0x7B, 0x22, 0x61, 0x22, 0x3A, 0x22, 0xF1, 0x22, 0x7D))
        { Read-NIVRAJsonDocument $path } | Should -Throw -ExpectedMessage ('El archivo no esta en UTF-8: ' + $path)
    }
}
