// The payload set that travels inside the executable. The arrays come from a
// source file that the build generates from the release and the assets.
#pragma once

#include <array>
#include <string_view>

namespace nivra {

struct Payload {
  std::string_view manifest;        // bundle manifest, JSON
  std::string_view releaseArchive;  // ZIP of the release
  std::string_view bootstrap;       // AutoUpdater-NIVRA.ps1, byte-order mark included
  std::string_view icon;            // NIVRA-Minecraft.ico
};

const Payload& embeddedPayload();

// Every release archive and release folder holds these; the order decides
// which name a missing-script error reports.
inline constexpr std::array<std::string_view, 7> kRequiredScripts = {
    "NIVRA-Updater.ps1",      "Perfiles-NIVRA.ps1",    "Launcher-NIVRA.ps1", "Dependencias-NIVRA.ps1",
    "Instalacion-NIVRA.ps1",  "Asistencia-NIVRA.ps1",  "Servidor-NIVRA.ps1",
};

// The two text files a release archive may also carry.
inline constexpr std::array<std::string_view, 2> kReleaseTextFiles = {"VERSION.txt", "LEEME_JUGADOR.txt"};

}  // namespace nivra
