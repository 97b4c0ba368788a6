<#
NIVRA Minecraft Updater: mantiene los mods de una carpeta de juego al dia con
el modpack publicado, sin tocar nunca un archivo que no instalo.
Cargar este script con "." solo define sus funciones y carga sus modulos.
#>

$ErrorActionPreference = 'Stop'

# The pack's own update site; the same address as the build's UPDATE_SITE.
$script:NIVRADefaultRepository = 'https://actualizaciones.nivra-minecraft.example'
# The game version the pack must declare; the release version is generated
# with the build, from RELEASE_VERSION.
$script:NIVRAGameVersion = '26.3'
# How outside services reach the pack's operators: every request to one
# carries it in its User-Agent, as Modrinth asks of each client.
$script:NIVRAContact = 'nivra-minecraft.example'
$script:NIVRAScriptDirectory = $PSScriptRoot

foreach ($module in @('Perfiles-NIVRA.ps1', 'Launcher-NIVRA.ps1', 'Dependencias-NIVRA.ps1', 'Instalacion-NIVRA.ps1',
        'Asistencia-NIVRA.ps1', 'Servidor-NIVRA.ps1')) {
    . (Join-Path $PSScriptRoot $module)
}

