// libFuzzer target over the ZIP reader and the release extraction. Any input
// must end in a clean refusal or a clean extraction: no crash, no sanitizer
// report, no unbounded memory, and no file outside the staging folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "extract.h"
#include "fake_platform.h"
#include "payload.h"
#include "zip_reader.h"

namespace {

void readEveryEntry(std::string_view bytes) {
  auto archive = nivra::ZipArchive::open(bytes);
  if (!archive.ok()) return;
  char buffer[4096];
  const auto& entries = archive.value().entries();
  for (std::size_t i = 0; i < entries.size() && i < 64; ++i) {
    auto stream = archive.value().openEntry(i);
    if (!stream.ok()) continue;
    std::uint64_t total = 0;
    for (;;) {
      auto got = stream.value().read(buffer, sizeof buffer);
      if (!got.ok() || got.value() == 0) break;
      total += got.value();
      // The stream must refuse before it yields more than one byte past the
      // declared size.
      if (total > entries[i].declaredSize + 1) std::abort();
    }
  }
}

bool allowedName(std::string_view name) {
  for (const auto allowed : nivra::kRequiredScripts) {
    if (name == allowed) return true;
  }
  for (const auto allowed : nivra::kReleaseTextFiles) {
    if (name == allowed) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readEveryEntry(bytes);

  nivra::testing::FakePlatform os;
  os.addDir("/stage");
  const auto result = nivra::extractArchive(os, bytes, "/stage");
  for (const auto& [path, node] : os.nodes) {
    if (path == "/" || path == "/stage") continue;
    if (path.rfind("/stage/", 0) != 0 || !allowedName(path.substr(7))) std::abort();
    if (node.data.size() > nivra::kMaxEntrySize) std::abort();
  }
  if (result.ok() && result.value().size() != nivra::kRequiredScripts.size()) std::abort();
  return 0;
}
