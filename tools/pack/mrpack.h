// The ecosystem's modpack format (.mrpack: a ZIP with modrinth.index.json
// and override folders) in and out of a site's modpack. import-mrpack takes
// the pack's files from the hosts its index names, or from a cache, checks
// them by the index's size and digests and writes the site's manifest.json;
// export-mrpack writes the published pack back as a .mrpack that launchers
// import. Refusals are exceptions whose text names the entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nivra::pack {

// The index is read whole; a file of the pack, fetched or in the archive,
// is held to kMaxPackFileSize (real packs carry mods of 90 MB), and the
// archive as a whole to kMaxPackSize.
inline constexpr std::uint64_t kMaxIndexSize = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackFileSize = 256 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackSize = 1024ULL * 1024 * 1024;
inline constexpr std::size_t kMaxPackEntries = 65536;
// Files fetched at once, as the updater fetches them.
inline constexpr int kParallelFetches = 6;

struct MrpackImportOptions {
  std::string site;       // https://HOST[:PORT] where the site will be published
  std::string cacheDir;   // files named by their SHA-512; empty: no cache
  bool rehost = false;    // files with downloads go on the site as well
  std::string published;  // see signing.h
  std::string now;        // the publisher's clock, in the same form
  std::string keyPem;     // signs manifest.json when given
};

struct MrpackImportResult {
  std::string manifest;               // the manifest.json bytes
  std::vector<std::string> leftOut;   // "path: why"
  std::vector<std::string> renamed;   // "mods/old -> new"
  std::vector<std::string> notes;     // what does not stop the import
  std::size_t mods = 0, files = 0, fetched = 0, cached = 0;
};

MrpackImportResult importMrpack(const std::string& packFile, const std::string& siteDir,
                                const MrpackImportOptions& options);

// The .mrpack bytes of the pack published in siteDir; files on the site get
// their address below site (https://HOST[:PORT]).
std::string exportMrpack(const std::string& siteDir, const std::string& site);

}  // namespace nivra::pack
