# servers.dat: the server list entry, byte for byte, against lists written by
# the game itself and lists built here tag by tag.
BeforeAll {
    # The module runs in the application's scope, which supplies its helpers.
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $script:GameFixtures = Join-Path (Join-Path $PSScriptRoot 'fixtures') 'servers-dat-real'
    $script:Manifest = [pscustomobject]@{ serverAddress = 'play.nivra.example' }
    $script:Utf8 = New-Object System.Text.UTF8Encoding $false

    # Empty parts add nothing; PowerShell hands an empty array over as $null.
    function Join-Bytes {
        param([object[]]$Parts)
        $list = New-Object System.Collections.Generic.List[byte]
        foreach ($p in $Parts) { if ($null -ne $p) { $list.AddRange([byte[]]@($p)) } }
        return ,$list.ToArray()
    }
    function NbtText {
        param($Text)
        if ($Text -is [byte[]]) { $b = $Text } else { $b = $script:Utf8.GetBytes([string]$Text) }
        Join-Bytes @([byte[]]@([byte]($b.Length -shr 8), [byte]($b.Length -band 255)), $b)
    }
    function NbtInt { param([int]$Value) [byte[]]@([byte](($Value -shr 24) -band 255), [byte](($Value -shr 16) -band 255), [byte](($Value -shr 8) -band 255), [byte]($Value -band 255)) }
    function NbtTag { param([byte]$Type, [string]$Name, [byte[]]$Payload) Join-Bytes @([byte[]]@($Type), (NbtText $Name), $Payload) }
    function NbtEntry { param([hashtable]$Strings, [byte[]]$Extra = @()) $parts = @(); foreach ($k in $Strings.Keys) { $parts += ,(NbtTag 8 $k (NbtText $Strings[$k])) }; Join-Bytes ($parts + @($Extra, [byte[]]@(0))) }
    function NbtServers { param([object[]]$Entries, [byte]$ElementType = 10) Join-Bytes (@((NbtTag 9 'servers' (Join-Bytes @([byte[]]@($ElementType), (NbtInt $Entries.Count))))) + $Entries) }
    function NbtRoot { param([object[]]$Tags) Join-Bytes (@([byte[]]@(10), (NbtText '')) + $Tags + @([byte[]]@(0))) }

    function New-GameDir {
        param([byte[]]$Content)
        $dir = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        [void][System.IO.Directory]::CreateDirectory($dir)
        if ($null -ne $Content) { [System.IO.File]::WriteAllBytes((Join-Path $dir 'servers.dat'), $Content) }
        return $dir
    }

    # Byte arrays compared as one text: Should -Be compares element by element, slowly.
    function ConvertTo-Text { param([byte[]]$Bytes) [Convert]::ToBase64String($Bytes) }

    function Get-Backups { param([string]$Dir) @(Get-ChildItem -LiteralPath $Dir -Force -Filter 'servers.dat.NIVRA_*.bak') }

    # A single array argument must be passed as (,$x): @($x) would spread its bytes.

    # The entry the module appends, built here from the documented layout.
    $script:NewEntry = Join-Bytes @([byte[]]@(8), (NbtText 'name'), (NbtText 'NIVRA Minecraft'), [byte[]]@(8), (NbtText 'ip'), (NbtText 'play.nivra.example'), [byte[]]@(0))

    function Find-Bytes {
        param([byte[]]$Haystack, [byte[]]$Needle)
        $text = [System.Text.Encoding]::Latin1.GetString($Haystack)
        return $text.LastIndexOf([System.Text.Encoding]::Latin1.GetString($Needle), [System.StringComparison]::Ordinal)
    }

    # Undoes an addition independently of the module: removes the new entry
    # and lowers the count of the servers list.
    function Undo-Addition {
        param([byte[]]$New)
        $at = Find-Bytes $New $script:NewEntry
        $at | Should -BeGreaterThan 0
        $old = [System.Collections.Generic.List[byte]]::new($New)
        $old.RemoveRange($at, $script:NewEntry.Length)
        $old = $old.ToArray()
        $header = Find-Bytes $old (Join-Bytes @([byte[]]@(9), (NbtText 'servers')))
        $count = $header + 10 + 1
        $value = ([int]$old[$count] -shl 24) -bor ([int]$old[$count + 1] -shl 16) -bor ([int]$old[$count + 2] -shl 8) -bor [int]$old[$count + 3]
        $lowered = NbtInt ($value - 1)
        for ($i = 0; $i -lt 4; $i++) { $old[$count + $i] = $lowered[$i] }
        return ,$old
    }
}

Describe 'The server entry in lists the game wrote' {
    It 'is appended to <File>, which keeps every other byte and a backup' -ForEach @(
        @{ File = 'icons-and-color-codes.dat' }, @{ File = 'one-hidden-entry.dat' }, @{ File = 'hidden-and-chat-reports.dat' }
    ) {
        $original = [System.IO.File]::ReadAllBytes((Join-Path $script:GameFixtures $File))
        $dir = New-GameDir $original
        (Get-NIVRAServerPlan $dir $script:Manifest).Status | Should -Be 'MISSING'
        $result = Set-NIVRAServerEntry $dir $script:Manifest
        $result.Status | Should -Be 'ADDED'
        $result.Error | Should -BeNullOrEmpty
        $new = [System.IO.File]::ReadAllBytes((Join-Path $dir 'servers.dat'))
        $new.Length | Should -Be ($original.Length + $script:NewEntry.Length)
        $undone = Undo-Addition $new
        ConvertTo-Text $undone | Should -Be (ConvertTo-Text $original)
        $backups = Get-Backups $dir
        $backups.Count | Should -Be 1
        $backups[0].Name | Should -Match '^servers\.dat\.NIVRA_\d{8}_\d{6}_\d{3}_[0-9a-f]{8}\.bak$'
        ConvertTo-Text ([System.IO.File]::ReadAllBytes($backups[0].FullName)) | Should -Be (ConvertTo-Text $original)
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be 'EXISTS'
        (Get-Backups $dir).Count | Should -Be 1
    }
}

Describe 'The server entry in lists another NBT library wrote and reads back' {
    BeforeAll {
        $script:OtherFixtures = Join-Path (Join-Path $PSScriptRoot 'fixtures') 'servers-dat'
        $script:Reader = Join-Path (Join-Path (Join-Path (Join-Path $script:RepoRoot 'tools') 'testing') 'nbt') 'read-servers.mjs'
        # The other library's view of a file: its entries and every other tag.
        function Read-WithOtherLibrary {
            param([string]$Path)
            $text = & node $script:Reader $Path
            $LASTEXITCODE | Should -Be 0
            return ($text | ConvertFrom-Json)
        }
    }

    It 'adds the entry to <File>, and the other library reads the old entries, ours and every other tag' -ForEach @(
        @{ File = 'vacia.dat' }, @{ File = 'dos-servidores.dat' }
    ) {
        $source = Join-Path $script:OtherFixtures $File
        $dir = New-GameDir ([System.IO.File]::ReadAllBytes($source))
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be 'ADDED'
        $before = Read-WithOtherLibrary $source
        $after = Read-WithOtherLibrary (Join-Path $dir 'servers.dat')
        $expected = @($before.servers) + @([pscustomobject]@{ name = 'NIVRA Minecraft'; ip = 'play.nivra.example' })
        ConvertTo-Json -Depth 20 -Compress @($after.servers) | Should -Be (ConvertTo-Json -Depth 20 -Compress $expected)
        ConvertTo-Json -Depth 20 -Compress $after.others | Should -Be (ConvertTo-Json -Depth 20 -Compress $before.others)
    }

    It 'writes a new list that the other library reads as our one entry' {
        $dir = New-GameDir $null
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be 'CREATED'
        $read = Read-WithOtherLibrary (Join-Path $dir 'servers.dat')
        ConvertTo-Json -Compress @($read.servers) | Should -Be '[{"name":"NIVRA Minecraft","ip":"play.nivra.example"}]'
    }

    It 'gives <Status> for <File> and leaves it as it was' -ForEach @(
        @{ File = 'con-nivra.dat'; Status = 'EXISTS' }
        @{ File = 'conflicto.dat'; Status = 'NAME_CONFLICT' }
        @{ File = 'comprimida.dat'; Status = 'ERROR' }
        @{ File = 'sin-servidores.dat'; Status = 'ERROR' }
    ) {
        $original = [System.IO.File]::ReadAllBytes((Join-Path $script:OtherFixtures $File))
        $dir = New-GameDir $original
        (Get-NIVRAServerPlan $dir $script:Manifest).Status | Should -Be $Status
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be $Status
        ConvertTo-Text ([System.IO.File]::ReadAllBytes((Join-Path $dir 'servers.dat'))) | Should -Be (ConvertTo-Text $original)
        Get-Backups $dir | Should -BeNullOrEmpty
    }
}

Describe 'The server entry in lists built here' {
    It 'creates a new list with the exact bytes when there is none, without a backup' {
        $dir = New-GameDir $null
        (Get-NIVRAServerPlan $dir $script:Manifest).Status | Should -Be 'MISSING'
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be 'CREATED'
        $expected = Join-Bytes @([byte[]]@(0x0A, 0, 0, 9, 0, 7), [System.Text.Encoding]::ASCII.GetBytes('servers'), [byte[]]@(0x0A, 0, 0, 0, 1), $script:NewEntry, [byte[]]@(0))
        [System.IO.File]::ReadAllBytes((Join-Path $dir 'servers.dat')) | Should -Be $expected
        Get-Backups $dir | Should -BeNullOrEmpty
        @(Get-ChildItem -LiteralPath $dir -Force).Name | Should -Be @('servers.dat')
    }

    It 'gives <Status> for <Case> and writes nothing' -ForEach @(
        @{ Case = 'the address with the default port and blanks'; Ip = ' PLAY.nivra.example:25565 '; Name = 'Otro'; Status = 'EXISTS' }
        @{ Case = 'the address with a final dot'; Ip = 'play.nivra.example.'; Name = 'Otro'; Status = 'EXISTS' }
        @{ Case = 'the pack name with another address'; Ip = 'otro.example'; Name = '  nivra minecraft  '; Status = 'NAME_CONFLICT' }
        @{ Case = 'the pack name without an address'; Ip = $null; Name = 'NIVRA MINECRAFT'; Status = 'NAME_CONFLICT' }
    ) {
        $strings = [ordered]@{ name = $Name }
        if ($null -ne $Ip) { $strings.ip = $Ip }
        $content = NbtRoot @((NbtServers (,(NbtEntry $strings))))
        $dir = New-GameDir $content
        (Get-NIVRAServerPlan $dir $script:Manifest).Status | Should -Be $Status
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be $Status
        [System.IO.File]::ReadAllBytes((Join-Path $dir 'servers.dat')) | Should -Be $content
        Get-Backups $dir | Should -BeNullOrEmpty
    }

    It 'turns an empty list of element type 0 into a list of compounds with one entry' {
        $content = NbtRoot @((NbtServers @() 0))
        $dir = New-GameDir $content
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be 'ADDED'
        $expected = NbtRoot @((NbtServers (,$script:NewEntry) 10))
        [System.IO.File]::ReadAllBytes((Join-Path $dir 'servers.dat')) | Should -Be $expected
    }

    It 'keeps other root tags, other tags of entries and names that are not valid UTF-8' {
        $badName = [byte[]]@(0x4D, 0xC3, 0x28, 0xFF, 0x21)
        $entry = Join-Bytes @((NbtTag 8 'name' (NbtText $badName)), (NbtTag 8 'ip' (NbtText 'uno.example')),
            (NbtTag 1 'hidden' ([byte[]]@(1))), (NbtTag 10 'extra' (Join-Bytes @((NbtTag 11 'ints' (Join-Bytes @((NbtInt 2), (NbtInt 7), (NbtInt 9)))), [byte[]]@(0)))), [byte[]]@(0))
        $before = NbtTag 4 'version' ([byte[]]@(0, 0, 0, 0, 0, 0, 0, 3))
        $after = NbtTag 9 'otros' (Join-Bytes @([byte[]]@(8), (NbtInt 2), (NbtText 'a'), (NbtText 'b')))
        $content = NbtRoot @($before, (NbtServers (,$entry)), $after)
        $dir = New-GameDir $content
        (Set-NIVRAServerEntry $dir $script:Manifest).Status | Should -Be 'ADDED'
        $expected = NbtRoot @($before, (NbtServers @($entry, $script:NewEntry)), $after)
        [System.IO.File]::ReadAllBytes((Join-Path $dir 'servers.dat')) | Should -Be $expected
        [System.IO.File]::ReadAllBytes((Get-Backups $dir)[0].FullName) | Should -Be $content
    }

    It 'refuses <Case> and leaves the file as it was' -ForEach @(
        @{ Case = 'a gzip file'; Build = { [byte[]]@(0x1F, 0x8B, 8, 0, 0, 0, 0, 0) }; Message = 'servers.dat no es NBT sin comprimir.' }
        @{ Case = 'a byte after the root'; Build = { Join-Bytes @((NbtRoot @((NbtServers @()))), [byte[]]@(0)) }; Message = 'Datos adicionales inesperados en servers.dat.' }
        @{ Case = 'a tag of type 13'; Build = { NbtRoot @((NbtServers (,(NbtEntry @{ ip = 'x.example' } (NbtTag 13 'raro' ([byte[]]@())))))) }; Message = 'Tag NBT no soportado: 13' }
        @{ Case = 'no servers list'; Build = { NbtRoot @((NbtTag 8 'otro' (NbtText 'x'))) }; Message = 'Falta la lista servers en servers.dat. No se modifica.' }
        @{ Case = 'two servers lists'; Build = { NbtRoot @((NbtServers @()), (NbtServers @())) }; Message = 'Etiqueta servers.dat no compatible.' }
        @{ Case = 'servers that is no list'; Build = { NbtRoot @((NbtTag 8 'servers' (NbtText 'x'))) }; Message = 'Etiqueta servers.dat no compatible.' }
        @{ Case = 'a list of strings'; Build = { NbtRoot @((NbtTag 9 'servers' (Join-Bytes @([byte[]]@(8), (NbtInt 1), (NbtText 'x'))))) }; Message = 'La lista de servidores tiene formato invalido.' }
        @{ Case = 'a negative count'; Build = { NbtRoot @((NbtTag 9 'servers' (Join-Bytes @([byte[]]@(10), (NbtInt -1))))) }; Message = 'La lista de servidores tiene formato invalido.' }
        @{ Case = 'a truncated string'; Build = { Join-Bytes @([byte[]]@(10, 0, 0, 8, 0, 4), [System.Text.Encoding]::ASCII.GetBytes('name'), [byte[]]@(0, 50, 65)) }; Message = 'Cadena NBT truncada.' }
        @{ Case = 'a byte array longer than the file'; Build = { NbtRoot @((NbtTag 7 'datos' (NbtInt 1000)), (NbtServers @())) }; Message = 'Longitud NBT invalida.' }
        @{ Case = 'a list of 1,000,001 elements'; Build = { NbtRoot @((NbtTag 9 'otros' (Join-Bytes @([byte[]]@(1), (NbtInt 1000001)))), (NbtServers @())) }; Message = 'Lista NBT invalida.' }
        @{ Case = 'a file cut inside a string'; Build = { $b = NbtRoot @((NbtServers (,(NbtEntry @{ ip = 'x.example' })))); $b[0..($b.Length - 6)] }; Message = 'Cadena NBT truncada.' }
        @{ Case = 'a file cut inside a number'; Build = { [byte[]]@(10, 0, 0, 7, 0, 1, 100, 0, 0) }; Message = 'Fin inesperado de servers.dat.' }
        @{ Case = 'absurd nesting'; Build = {
                $depth = 5000  # well past the reader's bound
                $open = Join-Bytes @([byte[]]@(9), (NbtText 'hondo'))
                $inner = New-Object byte[] ($depth * 5)
                for ($i = 0; $i -lt $depth; $i++) { $inner[$i * 5] = 9; $inner[$i * 5 + 4] = 1 }
                Join-Bytes @([byte[]]@(10), (NbtText ''), $open, $inner, [byte[]]@(1, 0, 0, 0, 0), [byte[]]@(0)) }; Message = 'Anidamiento NBT excesivo en servers.dat.' }
    ) {
        $content = [byte[]](& $Build)
        $dir = New-GameDir $content
        $plan = Get-NIVRAServerPlan $dir $script:Manifest
        $plan.Status | Should -Be 'ERROR'
        $plan.Error | Should -Be $Message
        $result = Set-NIVRAServerEntry $dir $script:Manifest
        $result.Status | Should -Be 'ERROR'
        ConvertTo-Text ([System.IO.File]::ReadAllBytes((Join-Path $dir 'servers.dat'))) | Should -Be (ConvertTo-Text $content)
        @(Get-ChildItem -LiteralPath $dir -Force).Name | Should -Be @('servers.dat')
    }

    It 'refuses the address <Address>' -ForEach @(
        @{ Address = ('a' * 254) }, @{ Address = 'play nivra.example' }, @{ Address = '[::1]:25565' }, @{ Address = "play.nivra.example`n" },
        @{ Address = '-play.example' }, @{ Address = 'play.example:123456' }
    ) {
        $dir = New-GameDir (NbtRoot @((NbtServers @())))
        $result = Set-NIVRAServerEntry $dir ([pscustomobject]@{ serverAddress = $Address })
        $result.Status | Should -Be 'ERROR'
        $result.Error | Should -Be 'Nombre o direccion de servidor invalidos.'
    }

    It 'says NO_ADDRESS for a manifest without a server address' {
        foreach ($manifest in @([pscustomobject]@{ name = 'x' }, [pscustomobject]@{ serverAddress = '  ' })) {
            $plan = Get-NIVRAServerPlan (New-GameDir $null) $manifest
            $plan.Status | Should -Be 'NO_ADDRESS'
            $plan.Error | Should -Be 'El catalogo no incluye una direccion de servidor.'
            (Set-NIVRAServerEntry (New-GameDir $null) $manifest).Status | Should -Be 'NO_ADDRESS'
        }
    }

    It 'never creates a game folder for the server list alone' {
        $missing = Join-Path $TestDrive 'no-existe'
        (Get-NIVRAServerPlan $missing $script:Manifest).Status | Should -Be 'MISSING'
        $result = Set-NIVRAServerEntry $missing $script:Manifest
        $result.Status | Should -Be 'ERROR'
        $result.Error | Should -Be 'La carpeta del juego no existe. No se creara solo para servers.dat.'
        Test-Path -LiteralPath $missing | Should -BeFalse
        (Get-NIVRAServerPlan 'relativa' $script:Manifest).Error | Should -Be 'Carpeta de juego invalida.'
    }
}
