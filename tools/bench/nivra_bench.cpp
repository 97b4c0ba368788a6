// nivra-bench: the measured side of bench.sh. Each command does what the
// installer does, on files, so that an outside timer can compare it with
// sha256sum and unzip.
//   nivra-bench sha FILE            the digest text of FILE
//   nivra-bench extract ZIP DIR     extractRelease-style extraction into DIR
//   nivra-bench make-archive ZIP text|random
//                                   a nine-entry release archive holding
//                                   12 MiB, text-like or incompressible
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "bundle.h"
#include "extract.h"
#include "payload.h"
#include "release.h"
#include "zip_writer.h"

namespace {

// Text-like content: words from a small vocabulary, so that the archive
// deflates about as well as scripts do.
std::string filler(std::size_t size, std::uint64_t seed, bool random) {
  static const char* const kWords[] = {"function ", "Get-Item ", "$path ", "-Encoding ", "UTF8 ", "if ", "{ ",
                                       "} ", "return ", "Join-Path ", "'mods' ", "\n", "$true ", "catch ", "# ",
                                       "[string]", "Write-Log ", "throw ", "\"Actualizando\" ", "foreach "};
  std::string out;
  out.reserve(size + 32);
  std::uint64_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (random) {
      out.append(reinterpret_cast<const char*>(&x), sizeof x);
    } else {
      out += kWords[x % (sizeof kWords / sizeof *kWords)];
    }
  }
  out.resize(size);
  return out;
}

int usage() {
  std::fputs("uso: nivra-bench sha FILE | extract ZIP DIR | make-archive ZIP text|random\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nivra;
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "sha") {
    auto data = hostPlatform().readFile(a[1]);
    if (!data.ok()) return std::fprintf(stderr, "%s\n", data.error().text().c_str()), 1;
    std::printf("%s  %s\n", sha(data.value()).c_str(), a[1].c_str());
    return 0;
  }
  if (a.size() == 3 && a[0] == "extract") {
    auto archive = hostPlatform().readFile(a[1]);
    if (!archive.ok()) return std::fprintf(stderr, "%s\n", archive.error().text().c_str()), 1;
    auto digests = extractArchive(hostPlatform(), archive.value(), a[2]);
    if (!digests.ok()) return std::fprintf(stderr, "%s\n", digests.error().text().c_str()), 1;
    return 0;
  }
  if (a.size() == 3 && a[0] == "make-archive" && (a[2] == "text" || a[2] == "random")) {
    const bool random = a[2] == "random";
    std::vector<pack::ZipWriteEntry> entries;
    const std::size_t each = kMaxReleaseSize / 9;
    std::uint64_t seed = 1;
    for (const std::string_view name : kRequiredScripts) entries.push_back({.name = std::string(name), .data = filler(each, seed++, random)});
    entries.push_back({.name = "LEEME_JUGADOR.txt", .data = filler(each, seed++, random)});
    entries.push_back({.name = "VERSION.txt", .data = filler(each, seed++, random)});
    pack::writeFileBytes(a[1], pack::writeZip(entries));
    return 0;
  }
  return usage();
}
