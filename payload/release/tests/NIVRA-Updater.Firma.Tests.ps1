# The check of a release that trusts two publisher keys: the manifest of a
# folder repository is taken only with a signature by one of them and a
# published time not older than the last accepted from that repository.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $root = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $script:Pack = Join-Path $root (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'tools' (Join-Path 'pack' 'nivra-pack'))))
    $keys = Join-Path $TestDrive 'keys'
    foreach ($name in @('first', 'second', 'stranger')) {
        & $script:Pack keygen (Join-Path $keys $name) | Out-Null
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack keygen fallo' }
    }
    function Get-KeyFile { param([string]$Name, [string]$Half = 'nivra-update-key.pem') Join-Path (Join-Path $keys $Name) $Half }
    $trust = Join-Path $keys 'UPDATE_KEY'
    [System.IO.File]::WriteAllText($trust, ([System.IO.File]::ReadAllText((Get-KeyFile 'first' 'nivra-update-key.pub.pem')) +
            [System.IO.File]::ReadAllText((Get-KeyFile 'second' 'nivra-update-key.pub.pem'))))
    . (Join-Path (Get-NIVRATestRelease (Join-Path $TestDrive 'release') -Trust $trust) 'NIVRA-Updater.ps1')
    . (Join-Path $PSScriptRoot 'TestPack.ps1')
    $script:ListedKeys = $script:NIVRATrustedKeys

    # The world's pack, stamped with a published time and signed by Signer;
    # ByHand signs it as nivra-pack would not, for a time it refuses.
    function Publish-SignedPack {
        param([object[]]$Mods, [string]$Published, [string]$Signer = 'first', [string]$PackVersion = '2', [switch]$ByHand)
        [void](Publish-TestPack $Mods -PackVersion $PackVersion)
        Set-PackPublished $Published
        if ($ByHand) {
            Write-TestText (Join-Path $script:World.Repo 'manifest.json.sig') (Get-TestSignature (Join-Path $script:World.Repo 'manifest.json') $Signer)
            return
        }
        & $script:Pack sign (Get-KeyFile $Signer) $script:World.Repo | Out-Null
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack sign fallo' }
    }

    function Get-TestSignature {
        param([string]$Path, [string]$Signer = 'first')
        $bin = Join-Path $TestDrive 'firma.bin'
        & openssl dgst -sha256 -sign (Get-KeyFile $Signer) -out $bin $Path
        if ($LASTEXITCODE -ne 0) { throw 'openssl dgst fallo' }
        return [System.Convert]::ToBase64String([System.IO.File]::ReadAllBytes($bin))
    }

    # The keys of a release built to trust the named keys alone.
    function Get-TrustedKeys {
        param([string[]]$Names)
        $list = Join-Path $TestDrive ([guid]::NewGuid().ToString('N') + '.pem')
        [System.IO.File]::WriteAllText($list, (($Names | ForEach-Object { [System.IO.File]::ReadAllText((Get-KeyFile $_ 'nivra-update-key.pub.pem')) }) -join "`n"))
        $source = Join-Path $TestDrive 'claves.ps1.in'
        [System.IO.File]::WriteAllText($source, "param(`n    [string]`$Repository = 'https://x.example'`n)`n`$script:NIVRATrustedKeys = @()`n")
        $out = Join-Path $TestDrive ([guid]::NewGuid().ToString('N') + '.ps1')
        & $script:Pack bootstrap $source 'https://x.example' $out --trust $list | Out-Null
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack bootstrap fallo' }
        $kept = $script:NIVRATrustedKeys
        try {
            . $out
            return $script:NIVRATrustedKeys
        }
        finally {
            $script:NIVRATrustedKeys = $kept
        }
    }

    # The time the record holds for Repo, from its one set of keys.
    function Get-RecordedText {
        param([string]$Repo)
        $sets = @((Read-JsonObject (Join-Path $script:updaterData 'Publicaciones-aceptadas.json')).keySets.PSObject.Properties)
        $sets.Count | Should -Be 1 -Because 'one record, for the one set of keys this release trusts'
        return ConvertTo-NIVRAPublishedText (ConvertFrom-NIVRAPublished $sets[0].Value.PSObject.Properties[$Repo].Value)
    }

    function Set-PackPublished {
        param([string]$Published)
        $path = Join-Path $script:World.Repo 'manifest.json'
        $manifest = [System.IO.File]::ReadAllText($path) | ConvertFrom-Json
        $manifest | Add-Member -NotePropertyName published -NotePropertyValue $Published -Force
        Write-TestText $path (ConvertTo-Json -InputObject $manifest -Depth 10)
    }

    function New-Utc { param([string]$Text) return ConvertFrom-NIVRAPublished $Text }
    function Get-RefusalText {
        param([string]$Published, [string]$Accepted)
        return ('ERROR: El pack publicado es anterior al ultimo aceptado (' + $Published + ' frente a ' + $Accepted + '): se rechaza como repeticion.')
    }

    $script:RotatedKeys = Get-TrustedKeys @('stranger')
    $script:Pack1 = @(@{ Id = 'sodium'; Name = 'Sodium'; File = 'sodium.jar'; Policy = 'required' })
    $script:Pack2 = $script:Pack1 + @(@{ Id = 'intruso'; Name = 'Intruso'; File = 'intruso.jar'; Policy = 'required' })
}

Describe 'The check of a release that trusts two keys' {
    BeforeEach {
        Reset-TestWorld
        $script:questions = New-Object System.Collections.Generic.List[string]
        Mock Show-NIVRAMessageBox { }
        Mock Get-NIVRAJavaProcesses { @() }
        Mock Confirm-NIVRAQuestion { $script:questions.Add($Title + '|' + $Text); $true }
    }

    It 'applies a pack signed by the <Signer> listed key and remembers its published time' -ForEach @(
        @{ Signer = 'first' }
        @{ Signer = 'second' }
    ) {
        Publish-SignedPack $script:Pack1 '2026-12-02T10:00:00Z' $Signer
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Be 'Pack 2 actualizado. Los mods necesarios permanecen seleccionados.'
        Invoke-NIVRAApplyChanges
        @(Get-ChildItem -LiteralPath $script:World.Mods).Name | Should -Be @('sodium.jar')
        Get-RecordedText $script:World.Repo | Should -Be '2026-12-02T10:00:00Z'
    }

    It 'refuses <Case>, keeping the accepted pack and fetching no mod' -ForEach @(
        @{ Case = 'an added mod with its true digest under the old signature'; Message = 'El pack publicado no tiene una firma valida de NIVRA.'
            Change = { $sig = [System.IO.File]::ReadAllText((Join-Path $script:World.Repo 'manifest.json.sig'))
                [void](Publish-TestPack $script:Pack2); Set-PackPublished '2026-12-03T10:00:00Z'
                Write-TestText (Join-Path $script:World.Repo 'manifest.json.sig') $sig } }
        @{ Case = 'a pack signed by another key'; Message = 'El pack publicado no tiene una firma valida de NIVRA.'
            Change = { Publish-SignedPack $script:Pack2 '2026-12-03T10:00:00Z' 'stranger' } }
        @{ Case = 'an unsigned pack'; Message = 'El pack publicado no esta firmado o su firma no se pudo leer (manifest.json.sig): Falta archivo en el repositorio: '
            Change = { [void](Publish-TestPack $script:Pack2); Set-PackPublished '2026-12-03T10:00:00Z'; Remove-Item -LiteralPath (Join-Path $script:World.Repo 'manifest.json.sig') } }
        @{ Case = 'a replayed older signed pack'; Message = 'El pack publicado es anterior al ultimo aceptado (2026-12-01T10:00:00Z frente a 2026-12-02T10:00:00Z): se rechaza como repeticion.'
            Change = { Publish-SignedPack $script:Pack2 '2026-12-01T10:00:00Z' } }
        @{ Case = 'a signed pack without a published time'; Message = 'El pack publicado no indica su fecha de publicacion (published).'
            Change = { [void](Publish-TestPack $script:Pack2)
                Write-TestText (Join-Path $script:World.Repo 'manifest.json.sig') (Get-TestSignature (Join-Path $script:World.Repo 'manifest.json')) } }
    ) {
        Publish-SignedPack $script:Pack1 '2026-12-02T10:00:00Z'
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Match '^Pack 2 actualizado\.'
        $record = [System.IO.File]::ReadAllText((Join-Path $script:updaterData 'Publicaciones-aceptadas.json'))
        & $Change
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -BeLike ('ERROR: ' + [WildcardPattern]::Escape($Message) + '*')
        $script:ui.ApplyEnabled | Should -BeFalse
        @($script:manifest.mods.id) | Should -Be @('sodium')
        Invoke-NIVRAApplyChanges
        Test-Path -LiteralPath (Join-Path $script:World.Mods 'intruso.jar') | Should -BeFalse
        [System.IO.File]::ReadAllText((Join-Path $script:updaterData 'Publicaciones-aceptadas.json')) | Should -Be $record
    }

    It 'keeps the last published time per repository' {
        Publish-SignedPack $script:Pack1 '2026-12-05T10:00:00Z'
        Invoke-NIVRACheckPack
        $first = $script:World.Repo
        # Another folder repository, published earlier: its own record, no replay.
        $script:World.Repo = Join-Path $script:World.Root 'otro'
        $script:ui.Repository = $script:World.Repo
        Publish-SignedPack $script:Pack1 '2026-12-01T10:00:00Z'
        Invoke-NIVRACheckPack
        $script:ui.Status | Should -Match '^Pack 2 actualizado\.'
        Get-RecordedText $first | Should -Be '2026-12-05T10:00:00Z'
        Get-RecordedText $script:World.Repo | Should -Be '2026-12-01T10:00:00Z'
    }

    # A pack dated far ahead, mistyped or signed with a stolen key.
    Context 'with the clock of the player''s PC stood in for' {
        BeforeEach { Mock Get-NIVRAClockUtc { return $script:Clock } }
        AfterEach { $script:NIVRATrustedKeys = $script:ListedKeys }

        It 'takes a pack dated far ahead as of the clock + 2 days, refuses what was published before that, and takes the next pack once the clock is there' {
            $steps = @(
                @{ Clock = '2026-12-10T12:00:00Z'; Published = '2026-12-10T11:00:00Z'; Recorded = '2026-12-10T11:00:00Z' }
                @{ Clock = '2026-12-10T12:05:00Z'; Published = '2099-01-01T00:00:00Z'; ByHand = $true; Recorded = '2026-12-12T12:05:00Z' }
                # A replay of the first pack, and one signed a day later: both before the bound.
                @{ Clock = '2026-12-11T12:00:00Z'; Published = '2026-12-10T11:00:00Z'; Refused = $true; Recorded = '2026-12-12T12:05:00Z' }
                @{ Clock = '2026-12-11T12:00:00Z'; Published = '2026-12-11T11:55:00Z'; Refused = $true; Recorded = '2026-12-12T12:05:00Z' }
                @{ Clock = '2026-12-12T12:10:00Z'; Published = '2026-12-12T12:06:00Z'; Recorded = '2026-12-12T12:06:00Z' }
                # The record goes on as before: an older pack is a replay.
                @{ Clock = '2026-12-12T12:20:00Z'; Published = '2026-12-11T11:55:00Z'; Refused = $true; Recorded = '2026-12-12T12:06:00Z' }
            )
            foreach ($step in $steps) {
                $script:Clock = New-Utc $step.Clock
                Publish-SignedPack $script:Pack1 $step.Published -ByHand:([bool]$step.ByHand)
                Invoke-NIVRACheckPack
                if ($step.Refused) {
                    $script:ui.Status | Should -Be (Get-RefusalText $step.Published $step.Recorded) -Because ('at ' + $step.Clock)
                }
                else {
                    $script:ui.Status | Should -Match '^Pack 2 actualizado\.' -Because ('at ' + $step.Clock)
                }
                Get-RecordedText $script:World.Repo | Should -Be $step.Recorded -Because ('at ' + $step.Clock)
            }
        }

        It 'held far ahead for the keys trusted then, does not hold back a release that trusts a rotated key' {
            # A clock that said 2099 when the pack came, set right afterwards.
            $script:Clock = New-Utc '2099-01-02T00:00:00Z'
            Publish-SignedPack $script:Pack1 '2099-01-01T00:00:00Z' -ByHand
            Invoke-NIVRACheckPack
            $script:Clock = New-Utc '2026-12-10T12:00:00Z'
            Publish-SignedPack $script:Pack1 '2026-12-10T11:00:00Z'
            Invoke-NIVRACheckPack
            $script:ui.Status | Should -Be (Get-RefusalText '2026-12-10T11:00:00Z' '2099-01-01T00:00:00Z')

            $script:NIVRATrustedKeys = $script:RotatedKeys
            Publish-SignedPack $script:Pack1 '2026-12-10T11:00:00Z' 'stranger'
            Invoke-NIVRACheckPack
            $script:ui.Status | Should -Match '^Pack 2 actualizado\.'
            # From then on the new keys' own record refuses replays.
            Publish-SignedPack $script:Pack1 '2026-12-10T10:00:00Z' 'stranger'
            Invoke-NIVRACheckPack
            $script:ui.Status | Should -Be (Get-RefusalText '2026-12-10T10:00:00Z' '2026-12-10T11:00:00Z')
            # The old keys' record stays, should a release trust them again.
            $sets = @((Read-JsonObject (Join-Path $script:updaterData 'Publicaciones-aceptadas.json')).keySets.PSObject.Properties)
            @($sets | ForEach-Object { ConvertTo-NIVRAPublishedText (ConvertFrom-NIVRAPublished $_.Value.PSObject.Properties[$script:World.Repo].Value) }) |
                Should -Be @('2099-01-01T00:00:00Z', '2026-12-10T11:00:00Z')
        }
    }

    # What an older release left after it took a pack dated 2099: one time
    # per repository and no key sets. The release reads its own clock here.
    It 'with a record of an older release held at 2099 and written <When>, a release that trusts a rotated key <Outcome>' -ForEach @(
        @{ When = 'three days ago'; Days = 3; Outcome = 'takes the next pack' }
        # Whose keys wrote it is unknown: it counts for the keys trusted now.
        @{ When = 'just now'; Days = 0; Outcome = 'holds the next pack back until two days after it was written' }
    ) {
        $path = Join-Path $script:updaterData 'Publicaciones-aceptadas.json'
        Write-TestText $path ('{"' + $script:World.Repo + '": "2099-01-01T00:00:00Z"}')
        [System.IO.File]::SetLastWriteTimeUtc($path, [DateTime]::UtcNow.AddDays(-$Days))
        $bound = ConvertTo-NIVRAPublishedText ([System.IO.File]::GetLastWriteTimeUtc($path).AddDays(2))
        $script:NIVRATrustedKeys = $script:RotatedKeys
        try {
            $published = ConvertTo-NIVRAPublishedText ([DateTime]::UtcNow.AddMinutes(-1))
            Publish-SignedPack $script:Pack1 $published 'stranger'
            Invoke-NIVRACheckPack
            if ($Days -ge 2) {
                $script:ui.Status | Should -Match '^Pack 2 actualizado\.'
                Get-RecordedText $script:World.Repo | Should -Be $published
            }
            else {
                $script:ui.Status | Should -Be (Get-RefusalText $published $bound)
                # Dated at the second the refusal names: no replay.
                Publish-SignedPack $script:Pack1 $bound 'stranger' -ByHand
                Invoke-NIVRACheckPack
                $script:ui.Status | Should -Match '^Pack 2 actualizado\.'
            }
        }
        finally {
            $script:NIVRATrustedKeys = $script:ListedKeys
        }
    }
}
