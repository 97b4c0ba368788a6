# Kills and power cuts: the apply and the undo killed with SIGKILL at each
# of their file operations in turn, in processes of their own, with the game
# folder on the data folder's volume and on another one; then one fresh
# process starts every world as a player would. The world (CrashWorld.ps1)
# holds mods and the pack's configs, resource and shader packs.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $script:CrashMain = Get-NIVRATestMainScript
    . $script:CrashMain
    . (Join-Path $PSScriptRoot 'TestPack.ps1')
    . (Join-Path $PSScriptRoot 'CrashWorld.ps1')
    # This very PowerShell; run as a .NET tool it is dotnet with pwsh.dll.
    $script:Pwsh = (Get-Process -Id $PID).Path
    $script:PwshPrefix = @()
    if ([System.IO.Path]::GetFileNameWithoutExtension($script:Pwsh) -eq 'dotnet') { $script:PwshPrefix = @(Join-Path $PSHOME 'pwsh.dll') }
    $script:ChildScript = Join-Path $PSScriptRoot 'CrashChild.ps1'

    # A tmpfs is another volume than the test folder's disk.
    $script:OtherVolume = ''
    if ([System.IO.Directory]::Exists('/dev/shm') -and (Get-NIVRAVolumeRoot '/dev/shm') -ne (Get-NIVRAVolumeRoot $TestDrive)) {
        $script:OtherVolume = Join-Path '/dev/shm' ('nivra-' + [guid]::NewGuid().ToString('N'))
    }

    # Runs the child processes, two at a time; returns their exit codes.
    function Invoke-CrashProcesses {
        param([object[]]$Jobs)
        $codes = @{}
        $running = New-Object System.Collections.Generic.List[object]
        $queue = New-Object System.Collections.Generic.Queue[object] (, $Jobs)
        while ($queue.Count -gt 0 -or $running.Count -gt 0) {
            while ($queue.Count -gt 0 -and $running.Count -lt 2) {
                $job = $queue.Dequeue()
                $info = New-Object System.Diagnostics.ProcessStartInfo $script:Pwsh
                foreach ($argument in $script:PwshPrefix + @('-NoProfile', '-NonInteractive', '-File', $script:ChildScript) + $job.Arguments) { $info.ArgumentList.Add($argument) }
                $info.UseShellExecute = $false
                $info.RedirectStandardOutput = $true
                $info.RedirectStandardError = $true
                $info.Environment['NIVRA_TEST_KILL_AT'] = [string]$job.KillAt
                $process = [System.Diagnostics.Process]::Start($info)
                $running.Add([pscustomobject]@{ Job = $job; Process = $process; Out = $process.StandardOutput.ReadToEndAsync(); Err = $process.StandardError.ReadToEndAsync() })
            }
            $first = $running[0]
            [void]$first.Process.WaitForExit(120000)
            $codes[$first.Job.Key] = [pscustomobject]@{ Code = $first.Process.ExitCode; Output = $first.Out.Result + $first.Err.Result }
            $running.RemoveAt(0)
        }
        return $codes
    }

    # One sweep: its file operations counted in this process, then a world
    # for each kill point with the child that kills it at that point.
    function New-CrashSweep {
        param([string]$Name, [string]$Operation, [string]$GameBase)
        $base = Join-Path $TestDrive ('barrido-' + $Name)
        $games = Join-Path $GameBase ('juegos-' + $Name)
        $prepare = {
            param([string]$World)
            $root = Join-Path $base $World
            $parent = Join-Path $games $World
            $before = New-CrashWorld $root $parent -PackFiles
            if ($Operation -eq 'undo') { Invoke-CrashOperation $root $parent 'apply'; $before = Get-CrashSnapshot }
            return [pscustomobject]@{ Root = $root; GameParent = $parent; Before = $before }
        }
        $counted = & $prepare 'cuenta'
        Invoke-CrashOperation $counted.Root $counted.GameParent $Operation
        $count = $script:NIVRAFileOperations
        $after = Get-CrashSnapshot
        $leftovers = @(Get-CrashLeftovers)
        $worlds = New-Object System.Collections.Generic.List[object]
        $jobs = New-Object System.Collections.Generic.List[object]
        for ($k = 1; $k -le $count; $k++) {
            $world = & $prepare ('k' + $k)
            $worlds.Add([pscustomobject]@{ K = $k; Root = $world.Root; GameParent = $world.GameParent; Operation = $Operation; Old = $world.Before; New = $after })
            $jobs.Add([pscustomobject]@{ Key = $Name + '-' + $k; KillAt = $k; Arguments = @('-Main', $script:CrashMain, '-Operation', $Operation, '-Root', $world.Root,
                        '-GameParent', $world.GameParent) + $script:ServerDllArguments })
        }
        # The last world's apply was a start in this process; the children
        # are the starts of the worlds now, and need their locks.
        Clear-TestSession
        $list = Join-Path $base 'mundos.json'
        [System.IO.File]::WriteAllText($list, (ConvertTo-Json -InputObject $worlds.ToArray() -Depth 6))
        $recovery = [pscustomobject]@{ Key = $Name + '-r'; KillAt = 0; Arguments = @('-Main', $script:CrashMain, '-Operation', 'recover', '-List', $list,
                '-Result', (Join-Path $base 'resultado.json')) + $script:ServerDllArguments }
        return [pscustomobject]@{ Name = $Name; Count = $count; Leftovers = $leftovers; Before = $counted.Before; After = $after; Jobs = $jobs.ToArray(); Recovery = $recovery
            Result = (Join-Path $base 'resultado.json') }
    }

    # The server list class compiled once for all the children.
    $script:ServerDllArguments = @()
    try {
        $source = (Get-Command Initialize-NIVRAServerList).ScriptBlock.Ast.FindAll({
                param($node) $node -is [System.Management.Automation.Language.StringConstantExpressionAst] -and $node.StringConstantType -eq 'SingleQuotedHereString' }, $true) |
            Select-Object -First 1
        $dll = Join-Path $TestDrive 'ServerList.dll'
        Add-Type -TypeDefinition $source.Value -OutputAssembly $dll -OutputType Library
        $script:ServerDllArguments = @('-ServerDll', $dll)
    }
    catch {
        # Each child then compiles it itself.
    }
}

AfterAll {
    if ($script:OtherVolume -and [System.IO.Directory]::Exists($script:OtherVolume)) { [System.IO.Directory]::Delete($script:OtherVolume, $true) }
}

Describe 'A kill at every file operation' {
    BeforeAll {
        # All the children of all sweeps share two cores; then the fresh
        # starts, one process per sweep.
        $script:Sweeps = @{}
        $cases = @(, @('apply-mismo', 'apply', $TestDrive))
        if ($script:OtherVolume) { $cases += , @('apply-otro', 'apply', $script:OtherVolume); $cases += , @('undo-otro', 'undo', $script:OtherVolume) }
        foreach ($case in $cases) { $script:Sweeps[$case[0]] = New-CrashSweep $case[0] $case[1] $case[2] }
        $script:Killed = Invoke-CrashProcesses @($script:Sweeps.Values | ForEach-Object { $_.Jobs })
        $script:Recovered = Invoke-CrashProcesses @($script:Sweeps.Values | ForEach-Object { $_.Recovery })
    }

    It 'leaves <Operation> recoverable at each kill point with the game folder <Where>' -ForEach @(
        @{ Name = 'apply-mismo'; Operation = 'apply'; Where = 'on the data folder volume' }
        @{ Name = 'apply-otro'; Operation = 'apply'; Where = 'on another volume' }
        @{ Name = 'undo-otro'; Operation = 'undo'; Where = 'on another volume' }
    ) {
        if (-not $script:Sweeps.ContainsKey($Name)) { Set-ItResult -Skipped -Because 'no hay un tmpfs en /dev/shm'; return }
        $sweep = $script:Sweeps[$Name]
        $sweep.Leftovers | Should -BeNullOrEmpty
        $sweep.Count | Should -BeGreaterThan 10
        # The operation moves the pack's files beside mods too, so the kill
        # points fall among those moves as well.
        $sweep.After.Files | Should -Not -Be $sweep.Before.Files
        $sweep.After.Mods | Should -Not -Be $sweep.Before.Mods
        # Every child was killed by the seam, none ran to its end.
        $unkilled = @($sweep.Jobs | Where-Object { $script:Killed[$_.Key].Code -ne 137 } | ForEach-Object { $_.Key + ' salio con ' + $script:Killed[$_.Key].Code + ': ' + $script:Killed[$_.Key].Output })
        $unkilled | Should -BeNullOrEmpty
        $script:Recovered[$sweep.Recovery.Key].Code | Should -Be 0 -Because $script:Recovered[$sweep.Recovery.Key].Output
        $rows = @(Get-Content -Raw -LiteralPath $sweep.Result | ConvertFrom-Json)
        $rows.Count | Should -Be $sweep.Count
        $failures = @($rows | ForEach-Object {
                $row = $_
                foreach ($problem in @($row.Problems) + @($row.Again)) { 'k' + $row.K + ' (' + $row.Outcome + '): ' + $problem }
            })
        $failures | Should -BeNullOrEmpty
        # Kills before the journal leave nothing to say, later ones before
        # the commit roll back and say so, the rest keep the operation.
        $story = @($rows | ForEach-Object {
                if ($_.Outcome -ne 'old') { $_.Outcome } elseif ($_.Notice -match 'se interrumpio; se (restauro el pack anterior|dejo el pack como estaba)\.') { 'revertido' } else { 'intacto' }
            }) -join ' '
        $story | Should -Match '^(intacto )+(revertido )+new( new)*$'
    }
}
