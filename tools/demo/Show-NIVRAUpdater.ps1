<#
The updater's real window under Wine, against the sample pack in a folder
repository and an empty game folder: see show-updater.sh.
#>
param([int]$Seconds = 60, [Parameter(Mandatory = $true)][string]$Output)
$ErrorActionPreference = 'Stop'
$root = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
. (Join-Path $root (Join-Path 'tools' (Join-Path 'wine' 'WineWindows.ps1')))
. (Join-Path $root (Join-Path 'payload' (Join-Path 'release' (Join-Path 'tests' 'Release.ps1'))))

[void][System.IO.Directory]::CreateDirectory($Output)
$session = New-WineSession -ArtefactsPath $Output
try {
    [void](Get-NIVRATestRelease (Join-Path $session.DriveC 'nivra'))
    & (Join-Path $root (Join-Path '.tools' (Join-Path 'pwsh' 'pwsh'))) -NoProfile -File (Join-Path $PSScriptRoot 'New-NIVRASamplePack.ps1') `
        -Path (Join-Path $session.DriveC 'repo') | Out-Null
    [void][System.IO.Directory]::CreateDirectory([System.IO.Path]::Combine($session.DriveC, 'juego', 'mods'))
    $data = [System.IO.Path]::Combine($session.UserProfile, 'AppData', 'Local', 'MinecraftNivra', 'Updater')
    [void][System.IO.Directory]::CreateDirectory($data)
    [System.IO.File]::WriteAllText((Join-Path $data 'Configuracion.json'),
        '{"gameDir": "C:\\juego", "repository": "C:\\repo", "choices": {}, "launcherPath": ""}', (New-Object System.Text.UTF8Encoding $false))

    $run = Start-WinePwsh -Session $session -ScriptPath 'C:\nivra\NIVRA-Updater.ps1' -WorkingDirectory 'C:\nivra' -TimeoutSeconds ($Seconds + 120)
    [void](Wait-WineWindow -Session $session -Title '^NIVRA Minecraft$' -Run $run -TimeoutSeconds 90)
    Write-Host ('splash: ' + (Save-WineScreenshot -Session $session -Name 'splash'))
    [void](Wait-WineWindow -Session $session -Title '^NIVRA Minecraft  \|' -Run $run -TimeoutSeconds 90)
    Start-Sleep -Seconds 1
    Write-Host ('ventana: ' + (Save-WineScreenshot -Session $session -Name 'ventana'))
    for ($i = 1; $i -le [int]($Seconds / 5) -and -not $run.Process.HasExited; $i++) {
        Start-Sleep -Seconds 5
        [void](Save-WineScreenshot -Session $session -Name ('ventana-{0:000}' -f $i))
    }
    Write-Host ('capturas en ' + $Output)
}
finally {
    Stop-WineSession -Session $session -KeepArtefacts
}
