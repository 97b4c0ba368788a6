// nivra-selfcheck STAGE: checks this executable's payload set and restores
// its release into the empty folder STAGE exactly as an install lays out a
// release folder, then verifies that folder. A quick way to try the verified
// core on any host, Windows and Wine included, without installing anything.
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
  if (argc != 2) return fail("uso: nivra-selfcheck CARPETA_VACIA");
  const std::string stage = argv[1];
  Platform& os = hostPlatform();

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
