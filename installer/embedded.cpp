// The operations that read the payload set built into this executable; kept
// apart so that the build tool can share the rest without carrying one.
#include "bundle.h"
#include "extract.h"

namespace nivra {

Status validateBundle(const std::string& version, const std::string& releaseSha, const std::string& bootstrapSha) {
  return validateBundle(embeddedPayload(), version, releaseSha, bootstrapSha);
}

Result<ScriptDigests> extractRelease(Platform& os, const std::string& stage) {
  return extractArchive(os, embeddedPayload().releaseArchive, stage);
}

}  // namespace nivra
