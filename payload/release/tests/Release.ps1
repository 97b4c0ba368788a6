# The release folder the suites load: the main script assembled from its
# parts by the build's own nivra-pack, beside the module scripts, so that the
# tests run the very file players get and never a stale copy of it.
# Trust: a file of public keys that the release trusts, as UPDATE_KEY.
function Get-NIVRATestRelease {
    param([string]$Into = (Join-Path ([System.IO.Path]::GetTempPath()) ('nivra-release-' + [guid]::NewGuid().ToString('N'))), [string]$Trust)
    $root = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $pack = Join-Path $root (Join-Path 'build' (Join-Path 'linux-release' (Join-Path 'tools' (Join-Path 'pack' 'nivra-pack'))))
    if (-not (Test-Path -LiteralPath $pack)) { throw ('Falta ' + $pack + ': ejecuta ./build.sh') }
    $version = ([System.IO.File]::ReadAllLines((Join-Path $root 'RELEASE_VERSION')))[0]
    $options = @()
    if ($Trust) { $options = @('--trust', $Trust) }
    & $pack release (Join-Path $root (Join-Path 'payload' 'release')) (Join-Path $root (Join-Path 'payload' 'assets')) $version $Into @options
    if ($LASTEXITCODE -ne 0) { throw 'nivra-pack release fallo' }
    return $Into
}

# The assembled main script, made once per suite.
function Get-NIVRATestMainScript {
    if (-not $script:NIVRATestRelease) { $script:NIVRATestRelease = Get-NIVRATestRelease (Join-Path $TestDrive 'release') }
    return (Join-Path $script:NIVRATestRelease 'NIVRA-Updater.ps1')
}

# What every request to an outside service must carry, from the tree's own
# RELEASE_VERSION rather than from the script under test.
function Get-NIVRATestUserAgent {
    $root = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $version = ([System.IO.File]::ReadAllLines((Join-Path $root 'RELEASE_VERSION')))[0]
    return ('NIVRA-Minecraft-Updater/' + $version + ' (contact: nivra-minecraft.example)')
}

# The real files from public repositories that the tests read (fabric.mod.json
# of mods, pack.mcmeta of packs, launcher files), copied unedited with their
# provenance.
function Get-NIVRATestRealFixtures {
    return [System.IO.Path]::Combine($PSScriptRoot, 'fixtures', 'real-mods')
}

# A real file's text with the build placeholders filled as recorded beside
# it.
function Get-NIVRATestRealText {
    param([string]$Relative)
    $fixtures = Get-NIVRATestRealFixtures
    $text = [System.IO.File]::ReadAllText([System.IO.Path]::Combine($fixtures, 'corpus', $Relative))
    foreach ($line in [System.IO.File]::ReadAllLines((Join-Path $fixtures 'substitutions.tsv'))) {
        $fields = $line.Split("`t")
        if ($fields.Count -ge 3 -and $fields[0] -ceq $Relative) { $text = $text.Replace($fields[1], $fields[2]) }
    }
    return $text
}
