function Move-NIVRAPersonalToBackup {
    param([string]$Path)
    $isFolder = [System.IO.Directory]::Exists($Path)
    if (-not $isFolder -and -not [System.IO.File]::Exists($Path)) { throw ('No se encontró ' + $Path) }
    if ([string]::IsNullOrEmpty($script:updaterData)) { throw 'Carpeta de datos del actualizador no inicializada.' }
    $root = Join-Path $script:updaterData 'BackupsPersonales'
    $folder = ''
    for ($try = 0; $try -lt 5 -and $folder -eq ''; $try++) {
        $candidate = Join-Path $root ((Get-Date).ToString('yyyyMMdd_HHmmss') + '_' + [guid]::NewGuid().ToString('N').Substring(0, 6))
        if (-not [System.IO.Directory]::Exists($candidate)) { $folder = $candidate }
    }
    if ($folder -eq '') { throw 'No se pudo crear una carpeta de respaldo nueva.' }
    [void][System.IO.Directory]::CreateDirectory($folder)
    $name = [System.IO.Path]::GetFileName($Path.TrimEnd([char[]]@([System.IO.Path]::DirectorySeparatorChar, [System.IO.Path]::AltDirectorySeparatorChar)))
    $target = Join-Path $folder $name
    try {
        if ([System.IO.File]::Exists($target) -or [System.IO.Directory]::Exists($target)) { throw ('Ya existe ' + $target) }
        if ($isFolder) { [System.IO.Directory]::Move($Path, $target) } else { [System.IO.File]::Move($Path, $target) }
    }
    catch {
        # Only the folder made for this move goes, and only while empty.
        try { [System.IO.Directory]::Delete($folder, $false) } catch { }
        throw
    }
    return $target
}
