/*
 * Turns the manifest JSON into a Package and decides whether a payload matches it. parseBundle
 * checks only the shape; validateBundle then judges the values, the version through validVersion
 * and the two digests by hashing the payload bytes with sha. bundleManifestText goes the other way
 * and writes a Package under the same three member names.
 */
#include "bundle.h"

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "sha256.h"

namespace nivra {

std::string sha(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Sha256Digest digest = sha256(data);
  std::string text;
  text.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    // The high half goes first, so the byte 0x3f becomes "3f".
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
  }
  return text;
}

bool validVersion(std::string_view text) {
  int parts = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    // Without a further dot, substr takes the whole rest, so the last group passes the same checks
    // before the loop ends. "1.2." leaves an empty rest after its second dot and is refused on the
    // next pass.
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 5) return false;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 3;
}

Result<Package> parseBundle(std::string_view json) {
  auto object = parseJsonObject(json);
  if (!object.ok()) return object.error();
  Package package;
  const struct {
    const char* member;
    std::string* field;
  } fields[] = {
      {"version", &package.Version},
      {"releaseSha256", &package.ReleaseSHA},
      {"bootstrapSha256", &package.BootstrapSHA},
  };
  for (const auto& [member, field] : fields) {
    const auto found = object.value().find(member);
    // A missing member is not refused here. Its empty string fails later in validateBundle: an
    // empty version has no digits, and an empty digest cannot equal 64 of them.
    if (found == object.value().end()) continue;
    if (!found->is_string()) return Error(std::string("el miembro ") + member + " no es un texto");
    *field = found->get<std::string>();
  }
  return package;
}

Status validateBundle(const Payload& payload, const std::string& version, const std::string& releaseSha,
                      const std::string& bootstrapSha) {
  if (!validVersion(version)) return Error("version incorrecta");
  // Only the manifest's side is lowered, because sha already writes lower case.
  if (sha(payload.releaseArchive) != asciiLower(releaseSha)) return Error("el ZIP interno no coincide con SHA256");
  if (sha(payload.bootstrap) != asciiLower(bootstrapSha)) return Error("el iniciador interno no coincide con SHA256");
  return {};
}

std::string bundleManifestText(const Package& package) {
  return "{\n"
         "  \"version\": " + jsonQuote(package.Version) + ",\n"
         "  \"releaseSha256\": " + jsonQuote(package.ReleaseSHA) + ",\n"
         "  \"bootstrapSha256\": " + jsonQuote(package.BootstrapSHA) + "\n"
         "}\n";
}

}  // namespace nivra
