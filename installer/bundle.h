// The bundle manifest, the digest text and the payload check that must pass
// before the installer touches the disk.
#pragma once

#include <string>
#include <string_view>

#include "payload.h"
#include "result.h"

namespace nivra {

// The parsed bundle manifest; a member that is missing stays empty.
struct Package {
  std::string Version;
  std::string ReleaseSHA;
  std::string BootstrapSHA;
};

Result<Package> parseBundle(std::string_view json);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha(std::string_view data);

// Three dot-separated groups of 1 to 5 ASCII digits.
bool validVersion(std::string_view text);

Status validateBundle(const std::string& version, const std::string& releaseSha, const std::string& bootstrapSha);
// The same check over any payload, for the build's own checks and the tests.
Status validateBundle(const Payload& payload, const std::string& version, const std::string& releaseSha,
                      const std::string& bootstrapSha);

// The bundle manifest text in its fixed layout.
std::string bundleManifestText(const Package& package);

}  // namespace nivra
