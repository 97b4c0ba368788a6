// nivra-pack: the build's release tool. See the README for how a release is made.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "demo.h"
#include "modpack.h"
#include "release.h"
#include "site_check.h"

namespace {

constexpr const char* kUsage =
    "uso:\n"
    "  nivra-pack release  CARPETA_FUENTE CARPETA_RECURSOS VERSION CARPETA_SALIDA\n"
    "  nivra-pack archive  CARPETA_RELEASE VERSION SALIDA.zip\n"
    "  nivra-pack bootstrap INICIADOR.ps1 SITIO_HTTPS SALIDA.ps1\n"
    "  nivra-pack manifest VERSION RELEASE.zip INICIADOR.ps1 SALIDA.json\n"
    "  nivra-pack embed    MANIFIESTO.json RELEASE.zip INICIADOR.ps1 ICONO.ico SALIDA.cpp\n"
    "  nivra-pack site     VERSION RELEASE.zip INICIADOR.ps1 CARPETA_SITIO\n"
    "  nivra-pack modpack  PACK.json CARPETA_JAR CARPETA_SITIO\n"
    "  nivra-pack verify-site CARPETA_SITIO|https://SITIO\n"
    "  nivra-pack demo     CARPETA\n";

std::string toolPath;

int verify(const std::string& address) {
  using namespace nivra::pack;
  auto site = openSite(address);
  SiteCheckOptions options;
  options.pwsh = findPwsh(toolPath);
  const SiteReport report = verifySite(*site, options);
  for (const std::string& note : report.notes) std::printf("AVISO: %s\n", note.c_str());
  for (const std::string& finding : report.findings) std::printf("ERROR: %s\n", finding.c_str());
  std::printf("%s: %d archivos leidos, %zu hallazgos%s\n", address.c_str(), report.filesChecked,
              report.findings.size(), options.pwsh.empty() ? "" : ", sintaxis comprobada con PowerShell");
  return report.findings.empty() ? 0 : 1;
}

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
  } else if (command == "modpack" && a.size() == 4) {
    const ModpackResult result = writeModpack(a[1], a[2], a[3]);
    for (const std::string& note : result.notes) std::printf("nota: %s\n", note.c_str());
    std::printf("manifest.json con %zu mods en %s\n", result.files.size(), a[3].c_str());
  } else if (command == "demo" && a.size() == 2) {
    writeDemoPack(a[1]);
  } else if (command == "verify-site" && a.size() == 2) {
    return verify(a[1]);
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  toolPath = argc > 0 ? argv[0] : "";
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nivra-pack: %s\n", e.what());
    return 1;
  }
}
