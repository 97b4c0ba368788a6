// nivra-pack: the build's release tool. See the README for how a release is made.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "release.h"

namespace {

constexpr const char* kUsage =
    "uso:\n"
    "  nivra-pack release  CARPETA_FUENTE CARPETA_RECURSOS VERSION CARPETA_SALIDA\n"
    "  nivra-pack archive  CARPETA_RELEASE VERSION SALIDA.zip\n"
    "  nivra-pack bootstrap INICIADOR.ps1 SITIO_HTTPS SALIDA.ps1\n"
    "  nivra-pack manifest VERSION RELEASE.zip INICIADOR.ps1 SALIDA.json\n"
    "  nivra-pack embed    MANIFIESTO.json RELEASE.zip INICIADOR.ps1 ICONO.ico SALIDA.cpp\n"
    "  nivra-pack site     VERSION RELEASE.zip INICIADOR.ps1 CARPETA_SITIO\n";

int run(const std::vector<std::string>& a) {
  using namespace nivra::pack;
  const std::string command = a.empty() ? "" : a[0];
  if (command == "release" && a.size() == 5) {
    writeReleaseFolder(a[1], a[2], a[3], a[4]);
  } else if (command == "archive" && a.size() == 4) {
    writeFileBytes(a[3], buildReleaseArchive(a[1], a[2]));
  } else if (command == "bootstrap" && a.size() == 4) {
    writeFileBytes(a[3], withDefaultRepository(readFileBytes(a[1]), a[2]));
  } else if (command == "manifest" && a.size() == 5) {
    writeFileBytes(a[4], bundleManifest(a[1], readFileBytes(a[2]), readFileBytes(a[3])));
  } else if (command == "embed" && a.size() == 6) {
    writeFileBytes(a[5], payloadSource(readFileBytes(a[1]), readFileBytes(a[2]), readFileBytes(a[3]),
                                       readFileBytes(a[4])));
  } else if (command == "site" && a.size() == 5) {
    writeSite(a[4], a[1], readFileBytes(a[2]), readFileBytes(a[3]));
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nivra-pack: %s\n", e.what());
    return 1;
  }
}
