# The dependency resolver: the pack's rules over the player's ticks.
BeforeAll {
    . (Join-Path (Split-Path -Parent $PSScriptRoot) 'Dependencias-NIVRA.ps1')

    function New-Mod {
        param([string]$Id, [string]$Policy = 'optional', $Requires = @(), $Unresolved = @(), $Breaks = @())
        [pscustomobject]@{ id = $Id; name = ('Mod ' + $Id); policy = $Policy; requires = $Requires; unresolvedDependencies = $Unresolved; breaksWith = $Breaks }
    }
    function New-Manifest { param([object[]]$Mods) [pscustomobject]@{ mods = $Mods } }
    function Get-DesiredIds { param($Resolution) @($Resolution.Desired.Keys | Sort-Object) }
}

Describe 'Resolve-NIVRAModChoices' {
    It 'keeps a required mod that the player unticked' {
        $r = Resolve-NIVRAModChoices (New-Manifest @((New-Mod 'fabric-api' 'Required'), (New-Mod 'sodium'))) @{ 'FABRIC-API' = $false; sodium = $false }
        Get-DesiredIds $r | Should -Be @('fabric-api')
        $r.AutoSelected | Should -BeNullOrEmpty
    }

    It 'closes a chain of requirements and says who pulled each one in' {
        $mods = @((New-Mod 'a' -Requires @('B')), (New-Mod 'b' -Requires 'c'), (New-Mod 'c'), (New-Mod 'd'))
        $r = Resolve-NIVRAModChoices (New-Manifest $mods) @{ A = $true; zz = $true }
        Get-DesiredIds $r | Should -Be @('a', 'b', 'c')
        $r.AutoSelected | Should -Be @('Mod b (requerido por Mod a)', 'Mod c (requerido por Mod b)')
        $r.Desired['C'].name | Should -Be 'Mod c'
    }

    It 'ends on a cycle with both mods selected' {
        $r = Resolve-NIVRAModChoices (New-Manifest @((New-Mod 'a' -Requires 'b'), (New-Mod 'b' -Requires 'a'))) @{ a = $true }
        Get-DesiredIds $r | Should -Be @('a', 'b')
        $r.AutoSelected | Should -Be @('Mod b (requerido por Mod a)')
    }

    It 'closes a long chain within the pass limit' {
        $mods = @(for ($i = 0; $i -lt 40; $i++) { New-Mod ('m' + $i) -Requires ('m' + ($i + 1) % 40) })
        $r = Resolve-NIVRAModChoices (New-Manifest $mods) @{ m0 = $true }
        $r.Desired.Count | Should -Be 40
        $r.AutoSelected.Count | Should -Be 39
    }

    It 'refuses <Case>' -ForEach @(
        @{ Case = 'a selected mod that requires a mod the pack lacks'; Mods = { @((New-Mod 'a' -Requires 'fantasma')) }; Choices = @{ a = $true }
            Message = 'El mod Mod a requiere fantasma, que no esta en el pack. No se instalara una combinacion incompleta.' }
        @{ Case = 'unresolved dependencies of a selected mod'; Mods = { @((New-Mod 'a' 'required' -Unresolved @('cloth-config', ' ', 'modmenu'))) }; Choices = @{}
            Message = 'Faltan dependencias en el pack para Mod a: cloth-config, modmenu. Revisa el publicador antes de continuar.' }
        @{ Case = 'a declared conflict between selected mods'; Mods = { @((New-Mod 'a' -Breaks 'B'), (New-Mod 'b')) }; Choices = @{ a = $true; b = $true }
            Message = 'Conflicto declarado: Mod a y Mod b. Revisa los mods seleccionados.' }
        @{ Case = 'ids that differ only in letter case'; Mods = { @((New-Mod 'Sodium'), (New-Mod 'sodium')) }; Choices = @{}
            Message = 'ID de mod duplicado o invalido en el catalogo: sodium' }
        @{ Case = 'a blank id'; Mods = { @((New-Mod ' ')) }; Choices = @{}; Message = 'ID de mod duplicado o invalido en el catalogo:  ' }
    ) {
        { Resolve-NIVRAModChoices (New-Manifest (& $Mods)) $Choices } | Should -Throw -ExpectedMessage $Message
    }

    It 'does not look at the defects of mods that stay unselected' {
        $mods = @((New-Mod 'a' -Requires 'fantasma' -Unresolved 'x'), (New-Mod 'b' -Breaks 'a'), (New-Mod 'c' -Breaks 'd'), (New-Mod 'd'))
        $r = Resolve-NIVRAModChoices (New-Manifest $mods) @{ b = $true; c = $true }
        Get-DesiredIds $r | Should -Be @('b', 'c')
    }

    It 'gives nothing for an empty catalogue' {
        $r = Resolve-NIVRAModChoices (New-Manifest @()) @{ a = $true }
        $r.Desired.Count | Should -Be 0
        $r.AutoSelected | Should -BeNullOrEmpty
    }
}
