# NIVRA Minecraft: reglas de dependencias del pack. Convierte las marcas del
# jugador y las politicas del catalogo en el conjunto exacto de mods a
# instalar, y rechaza una combinacion incompleta o en conflicto antes de
# tocar ningun archivo.

# A list field of a catalogue entry: a single text counts as a list of one.
function Get-NIVRAModList {
    param($Value)
    $items = @()
    foreach ($item in @($Value)) {
        if ($null -ne $item -and -not [string]::IsNullOrWhiteSpace([string]$item)) { $items += [string]$item }
    }
    return $items
}

function Resolve-NIVRAModChoices {
    param($Manifest, $Choices)
    $ignoreCase = [System.StringComparer]::OrdinalIgnoreCase
    $catalogue = New-Object 'System.Collections.Generic.Dictionary[string,object]' ($ignoreCase)
    $order = New-Object System.Collections.Generic.List[string]
    foreach ($entry in @($Manifest.mods)) {
        if ($null -eq $entry) { continue }
        $id = [string]$entry.id
        if ([string]::IsNullOrWhiteSpace($id) -or $catalogue.ContainsKey($id)) {
            throw ('ID de mod duplicado o invalido en el catalogo: ' + $id)
        }
        $catalogue[$id] = $entry
        $order.Add($id)
    }

    $chosen = New-Object 'System.Collections.Generic.Dictionary[string,bool]' ($ignoreCase)
    if ($Choices) {
        foreach ($key in @($Choices.Keys)) { $chosen[[string]$key] = [bool]$Choices[$key] }
    }

    # Catalogue order throughout, so that the same choices always give the
    # same texts and the same reported failure.
    $desired = New-Object System.Collections.Specialized.OrderedDictionary ($ignoreCase)
    foreach ($id in $order) {
        $entry = $catalogue[$id]
        $isChosen = $false
        if ($chosen.TryGetValue($id, [ref]$isChosen) -and $isChosen) { $desired[$id] = $entry }
        elseif ([string]$entry.policy -eq 'required') { $desired[$id] = $entry }
    }

    $autoSelected = New-Object System.Collections.Generic.List[string]
    for ($pass = 0; $pass -le $catalogue.Count; $pass++) {
        $added = $false
        foreach ($id in @($desired.Keys)) {
            $entry = $desired[$id]
            foreach ($need in Get-NIVRAModList $entry.requires) {
                if (-not $catalogue.ContainsKey($need)) {
                    throw ('El mod ' + [string]$entry.name + ' requiere ' + $need + ', que no esta en el pack. No se instalara una combinacion incompleta.')
                }
                if ($desired.Contains($need)) { continue }
                $required = $catalogue[$need]
                $desired[[string]$required.id] = $required
                $autoSelected.Add([string]$required.name + ' (requerido por ' + [string]$entry.name + ')')
                $added = $true
            }
        }
        if (-not $added) { break }
    }

    foreach ($id in @($desired.Keys)) {
        $entry = $desired[$id]
        $missing = @(Get-NIVRAModList $entry.unresolvedDependencies)
        if ($missing.Count -gt 0) {
            throw ('Faltan dependencias en el pack para ' + [string]$entry.name + ': ' + ($missing -join ', ') + '. Revisa el publicador antes de continuar.')
        }
        foreach ($other in Get-NIVRAModList $entry.breaksWith) {
            if ($desired.Contains($other)) {
                throw ('Conflicto declarado: ' + [string]$entry.name + ' y ' + [string]$desired[$other].name + '. Revisa los mods seleccionados.')
            }
        }
    }
    return [pscustomobject]@{ Desired = $desired; AutoSelected = $autoSelected.ToArray() }
}
