// nivra-selfcheck: the installer's verified core on its own, to try it on any
// host (Windows and Wine included) without installing anything, and to check
// that the installer and the bootstrap agree on release folders.
//   nivra-selfcheck restore STAGE  checks the payload set and restores its
//                                  release into the empty folder STAGE as an
//                                  install lays out a release folder
//   nivra-selfcheck verify DIR     exits 0 when DIR is a release folder the
//                                  installer takes as complete and verified
#include <cstdio>
#include <string>

#include "bundle.h"
#include "extract.h"
#include "fileops.h"
#include "payload.h"
#include "store.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "nivra-selfcheck: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nivra;
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "restore" && mode != "verify") {
    return fail("uso: nivra-selfcheck restore CARPETA_VACIA | verify CARPETA_RELEASE");
  }
  const std::string stage = argv[2];
  Platform& os = hostPlatform();
  if (mode == "verify") {
    if (!checksums(os, stage)) return fail("release no verificado: " + stage);
    std::printf("release verificado: %s\n", stage.c_str());
    return 0;
  }

  auto package = parseBundle(embeddedPayload().manifest);
  if (!package.ok()) return fail("Paquete invalido: " + package.error().text());
  const Package& bundle = package.value();
  if (Status valid = validateBundle(bundle.Version, bundle.ReleaseSHA, bundle.BootstrapSHA); !valid.ok()) {
    return fail("El instalador esta danado: " + valid.error().text());
  }
  auto digests = extractRelease(os, stage);
  if (!digests.ok()) return fail(digests.error().text());
  if (Status s = os.writeFile(joinPath(stage, kChecksumListName), checksumListText(digests.value()), 0600); !s.ok()) {
    return fail(s.error().text());
  }
  if (Status s = os.writeFile(joinPath(stage, kCompletionMarkerName), bundle.ReleaseSHA, 0600); !s.ok()) {
    return fail(s.error().text());
  }
  if (!checksums(os, stage)) return fail("fallo la validacion del release extraido");
  std::printf("release %s verificado en %s\n", bundle.Version.c_str(), stage.c_str());
  return 0;
}
