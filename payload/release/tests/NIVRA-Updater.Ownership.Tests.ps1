# The first rule, over many generated game folders and catalogues: an apply
# never changes, moves or deletes a JAR that the state does not record as
# managed with its digest; and a fault at any step of an apply leaves mods,
# the state and the settings exactly as they were.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    . (Get-NIVRATestMainScript)
    . (Join-Path $PSScriptRoot 'TestPack.ps1')

    # One generated world: a pack of 2 to 7 mods and a game folder where each
    # mod is in one of the situations a player's folder can be in.
    function New-GeneratedWorld {
        param([int]$Seed)
        $random = New-Object System.Random $Seed
        Reset-TestWorld
        $count = $random.Next(2, 8)
        $mods = @()
        for ($i = 0; $i -lt $count; $i++) {
            $requires = @()
            for ($j = 0; $j -lt $i; $j++) { if ($random.NextDouble() -lt 0.25) { $requires += "m$j" } }
            $policy = 'optional'
            if ($random.NextDouble() -lt 0.3) { $policy = 'required' }
            $mods += @{ Id = "m$i"; File = ('m{0}-v{1}.jar' -f $i, $random.Next(1, 3)); Policy = $policy; Content = "m$i-nuevo"
                Requires = $requires; WrongDigest = ($random.NextDouble() -lt 0.06) }
        }
        $manifest = Publish-TestPack $mods
        $state = [ordered]@{}
        foreach ($mod in $mods) {
            $situation = $random.Next(0, 9)
            switch ($situation) {
                1 { $state[$mod.Id] = @($mod.File, (Add-TestGameJar $mod.File $mod.Id $mod.Content)) }           # managed, current
                2 { $state[$mod.Id] = @($mod.File, (Add-TestGameJar $mod.File $mod.Id 'viejo')) }                # managed, older, same name
                3 { $state[$mod.Id] = @(($mod.Id + '-old.jar'), (Add-TestGameJar ($mod.Id + '-old.jar') $mod.Id 'viejo')) } # managed, older, other name
                4 { [void](Add-TestGameJar $mod.File $mod.Id 'editado'); $state[$mod.Id] = @($mod.File, ('e' * 64)) }     # managed, edited by hand
                5 { [void](Add-TestGameJar $mod.File $mod.Id $mod.Content) }                                       # hand-placed current copy
                6 { [void](Add-TestGameJar ($mod.Id + '-manual.jar') $mod.Id 'manual') }                          # hand-placed older copy
                7 { [void](Add-TestGameJar $mod.File 'ajeno' 'ajeno') }                                            # foreign JAR, pack name
                8 { $state[$mod.Id] = @($mod.File, ('f' * 64)) }                                                   # recorded, file missing
            }
        }
        for ($k = $random.Next(0, 3); $k -gt 0; $k--) { [void](Add-TestGameJar ("propio-$k.jar") "propio$k" 'mio') }
        Write-TestText (Join-Path $script:World.Mods 'notas.txt') 'del jugador'
        if ($random.NextDouble() -lt 0.3) { $state['retirado'] = @('retirado.jar', (Add-TestGameJar 'retirado.jar' 'retirado' 'r')) }
        if ($random.NextDouble() -lt 0.2) { $state['fuera'] = @('../fuera.jar', ('a' * 64)) }
        Set-TestState $state
        Write-TestText (Join-Path $script:updaterData 'Configuracion.json') '{"gameDir": "antes", "choices": {"m0": true}}'
        Invoke-NIVRACheckPack
        foreach ($row in Get-NIVRACatalogueRows) { $row.Use = ($random.NextDouble() -lt 0.5) }
        return $manifest
    }

    # What the first rule protects: every file in mods with its digest, and
    # whether the state recorded it as managed before the apply.
    function Get-Protected {
        $protected = @{}
        foreach ($file in [System.IO.Directory]::GetFiles($script:World.Mods)) {
            $name = [System.IO.Path]::GetFileName($file)
            $digest = Get-Sha $file
            $managed = $false
            foreach ($id in @($script:state.Keys)) {
                $record = $script:state[$id]
                if ([string]$record.filename -eq $name -and [string]$record.sha256 -eq $digest -and (Test-NIVRASafeJarName $name)) { $managed = $true }
            }
            if (-not $managed) { $protected[$file] = $digest }
        }
        return $protected
    }

    function Get-Records {
        return [pscustomobject]@{
            Mods = Get-TestTreeText $script:World.Mods
            State = Get-TestFileText (Get-PerProfileStatePath $script:World.Game)
            Settings = Get-TestFileText (Join-Path $script:updaterData 'Configuracion.json')
            Memory = ConvertTo-Json -Depth 5 -InputObject ([ordered]@{ state = $script:state; choices = $script:choices })
        }
    }

    function Assert-StateDescribesMods {
        $state = Read-JsonObject (Get-PerProfileStatePath $script:World.Game)
        if ($null -eq $state) { return }
        foreach ($property in $state.PSObject.Properties) {
            Get-Sha (Join-Path $script:World.Mods $property.Value.filename) | Should -Be $property.Value.sha256.ToLowerInvariant()
        }
    }

    # Each step of the apply runs through here once it is mocked: the call
    # numbered faultAt fails, every other one does the real work.
    function Invoke-Step {
        param([string]$Name, [hashtable]$Bound)
        if ($script:faultArmed) {
            $script:faultCalls++
            if ($script:faultCalls -eq $script:faultAt) {
                $script:faultName = $Name
                # A box says which one it is: the last one reports a finished apply.
                if ($Bound.ContainsKey('Text')) { $script:faultName += ': ' + ([string]$Bound['Text'] -split '\r?\n')[0] }
                throw ('falla inyectada en ' + $Name)
            }
        }
        & $script:real[$Name] @Bound
    }
}

Describe 'Ownership over generated game folders' {
    BeforeEach {
        Mock Get-NIVRAJavaProcesses { @() }
        Mock Confirm-NIVRAQuestion { $true }
        Mock Show-NIVRAMessageBox { }
    }

    It 'never touches an unmanaged file, in 60 folders' {
        $outcomes = @{}
        foreach ($seed in 1..60) {
            [void](New-GeneratedWorld $seed)
            $protected = Get-Protected
            $managedDigests = @(Get-ChildItem -LiteralPath $script:World.Mods -File | ForEach-Object { Get-Sha $_.FullName })
            $before = Get-Records
            Invoke-NIVRAApplyChanges
            foreach ($file in $protected.Keys) {
                Get-Sha $file | Should -Be $protected[$file] -Because "seed $seed, $file"
            }
            foreach ($saved in @(Get-ChildItem -LiteralPath (Join-Path $script:updaterData 'Backups') -Recurse -File -ErrorAction SilentlyContinue)) {
                $managedDigests | Should -Contain (Get-Sha $saved.FullName) -Because "seed ${seed}: only files that were in mods reach a backup"
            }
            $kind = ($script:ui.Status -split '[:,.]')[0]
            $outcomes[$kind] = 1 + [int]$outcomes[$kind]
            if ($script:ui.Status -like 'ERROR*') {
                $after = Get-Records
                $after.Mods | Should -Be $before.Mods -Because "seed ${seed}: $($script:ui.Status)"
                $after.State | Should -Be $before.State -Because "seed $seed"
                $after.Settings | Should -Be $before.Settings -Because "seed $seed"
            }
            elseif ($script:ui.Status -like 'OK*') {
                Assert-StateDescribesMods
            }
            @(Get-ChildItem -LiteralPath $script:updaterData -Directory -Filter 'Stage_*').Count | Should -Be 0
        }
        # The generator must reach both endings, or the property says little.
        $outcomes.Keys | Should -Contain 'OK - Pack 2 instalado'
        $outcomes.Keys | Should -Contain 'ERROR'
    }

    It 'puts everything back after a fault at any step of an apply that moves files' {
        $steps = @('Load-PerProfileState', 'Detect-MinecraftProcess', 'Confirm-NIVRAQuestion', 'Resolve-NIVRAModChoices', 'Set-NIVRARowUse',
            'Update-NIVRAStats', 'Get-NIVRAChangePreview', 'Get-NIVRAServerPlan', 'Set-NIVRAStatusText', 'Get-RemoteFile', 'Move-NIVRAFile',
            'Save-JsonObject', 'Refresh-Grid', 'Show-NIVRAMessageBox')
        $script:real = @{}
        foreach ($name in $steps) { $script:real[$name] = (Get-Command $name -CommandType Function).ScriptBlock }
        $script:real['Confirm-NIVRAQuestion'] = { $true }
        $script:real['Show-NIVRAMessageBox'] = { }
        foreach ($name in $steps) { Mock $name ([scriptblock]::Create("Invoke-Step '$name' `$PesterBoundParameters")) }

        # Worlds whose clean apply retires and installs files.
        $seeds = @()
        foreach ($seed in 100..400) {
            [void](New-GeneratedWorld $seed)
            $script:faultArmed = $true; $script:faultAt = 0; $script:faultCalls = 0
            Invoke-NIVRAApplyChanges
            $script:faultArmed = $false
            $backup = @(Get-ChildItem -LiteralPath (Join-Path $script:updaterData 'Backups') -Recurse -File -ErrorAction SilentlyContinue)
            if ($script:ui.Status -like 'OK*' -and $backup.Count -ge 2) { $seeds += [pscustomobject]@{ Seed = $seed; Calls = $script:faultCalls } }
            if ($seeds.Count -eq 3) { break }
        }
        $seeds.Count | Should -Be 3

        foreach ($case in $seeds) {
            for ($at = 1; $at -le $case.Calls; $at++) {
                [void](New-GeneratedWorld $case.Seed)
                $before = Get-Records
                $script:faultArmed = $true; $script:faultAt = $at; $script:faultCalls = 0
                Invoke-NIVRAApplyChanges
                $script:faultArmed = $false
                $because = "seed $($case.Seed), fault at call $at of $($case.Calls) ($script:faultName)"
                if ($script:ui.Status -like 'OK*') {
                    # The server stage never fails, and the box that reports
                    # the finished apply comes after its journal is done: a
                    # fault in either leaves the mods installed.
                    $script:faultName | Should -BeIn @('Get-NIVRAServerPlan', 'Show-NIVRAMessageBox: Actualizacion completa.') -Because $because
                    Assert-StateDescribesMods
                    continue
                }
                $script:ui.Status | Should -BeLike 'ERROR, se intento revertir: falla inyectada en *' -Because $because
                $after = Get-Records
                $after.Mods | Should -Be $before.Mods -Because $because
                $after.State | Should -Be $before.State -Because $because
                $after.Settings | Should -Be $before.Settings -Because $because
                $after.Memory | Should -Be $before.Memory -Because $because
                @(Get-ChildItem -LiteralPath $script:updaterData -Directory -Filter 'Stage_*').Count | Should -Be 0 -Because $because
            }
        }
    }
}
