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

    # The world's pack, stamped with a published time and signed by Signer.
    function Publish-SignedPack {
        param([object[]]$Mods, [string]$Published, [string]$Signer = 'first', [string]$PackVersion = '2')
        [void](Publish-TestPack $Mods -PackVersion $PackVersion)
        Set-PackPublished $Published
        & $script:Pack sign (Get-KeyFile $Signer) $script:World.Repo | Out-Null
        if ($LASTEXITCODE -ne 0) { throw 'nivra-pack sign fallo' }
    }

    function Set-PackPublished {
        param([string]$Published)
        $path = Join-Path $script:World.Repo 'manifest.json'
        $manifest = [System.IO.File]::ReadAllText($path) | ConvertFrom-Json
        $manifest | Add-Member -NotePropertyName published -NotePropertyValue $Published -Force
        Write-TestText $path (ConvertTo-Json -InputObject $manifest -Depth 10)
    }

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
        $record = Read-JsonObject (Join-Path $script:updaterData 'Publicaciones-aceptadas.json')
        ConvertTo-NIVRAPublishedText (ConvertFrom-NIVRAPublished $record.PSObject.Properties[$script:World.Repo].Value) | Should -Be '2026-12-02T10:00:00Z'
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
        function Get-TestSignature {
            param([string]$Path)
            $bin = Join-Path $TestDrive 'firma.bin'
            & openssl dgst -sha256 -sign (Get-KeyFile 'first') -out $bin $Path
            return [System.Convert]::ToBase64String([System.IO.File]::ReadAllBytes($bin))
        }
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
        $record = Read-JsonObject (Join-Path $script:updaterData 'Publicaciones-aceptadas.json')
        ConvertTo-NIVRAPublishedText (ConvertFrom-NIVRAPublished $record.PSObject.Properties[$first].Value) | Should -Be '2026-12-05T10:00:00Z'
        ConvertTo-NIVRAPublishedText (ConvertFrom-NIVRAPublished $record.PSObject.Properties[$script:World.Repo].Value) | Should -Be '2026-12-01T10:00:00Z'
    }
}

Describe 'The bytes of the signed manifest' {
    BeforeEach {
        Reset-TestWorld
        Mock Show-NIVRAMessageBox { }
    }

    # Whatever changes the file on disk once its signature has been checked
    # (another writer of the data folder, a second process) must not change
    # the pack that is taken: the check parses the bytes it verified.
    It 'takes the pack whose bytes were verified, not what the downloaded file holds afterwards' {
        Publish-SignedPack $script:Pack1 '2026-12-02T10:00:00Z'
        $other = [System.IO.File]::ReadAllText((Join-Path $script:World.Repo 'manifest.json')) -replace '"packVersion":\s*"2"', '"packVersion": "9"'
        $other | Should -Match '"packVersion": "9"'
        $script:RealSignatureCheck = ${function:Test-NIVRASignature}
        $script:Swapped = 0
        Mock Test-NIVRASignature {
            $ok = & $script:RealSignatureCheck $Data $Signature $Keys
            foreach ($file in [System.IO.Directory]::GetFiles($script:updaterData, 'manifest-descargado.json*')) {
                if ($file -notlike '*.sig*') { Write-TestText $file $other; $script:Swapped++ }
            }
            $ok
        }
        Invoke-NIVRACheckPack
        $script:Swapped | Should -BeGreaterThan 0
        $script:ui.Status | Should -Be 'Pack 2 actualizado. Los mods necesarios permanecen seleccionados.'
        [string]$script:manifest.packVersion | Should -Be '2'
    }
}
