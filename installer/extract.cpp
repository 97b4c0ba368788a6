/*
 * Unpacks a ZIP held in memory into the stage folder, one entry after the other, and returns the
 * digests of the required scripts. Name and declared size are checked before an entry's stream is
 * opened; readBounded then limits what is really read, since a header can declare less than the
 * data yields. Files are written while the loop runs, so an error can leave part of the set in
 * stage, and the caller has to discard that folder as restoreRelease does.
 */
#include "extract.h"

#include <algorithm>
#include <set>

#include "bundle.h"
#include "payload.h"
#include "zip_reader.h"

namespace nivra {
namespace {

bool contains(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads an entry whole, but never more than one byte past the entry limit,
// whatever the entry declares. The stream is closed on every way out.
Result<std::string> readBounded(ZipEntryStream stream, std::uint64_t declared) {
  std::string data;
  // The spare byte lets an honest entry reach its end without growing the buffer: for a declared
  // size of 100 the buffer holds 101, 100 are filled, and the next read returns 0. Taking the
  // minimum before adding 1 keeps a huge declared size from wrapping round.
  data.resize(static_cast<std::size_t>(std::min(declared, kMaxEntrySize) + 1));
  std::size_t filled = 0;
  Status failure;
  for (;;) {
    if (filled == data.size()) {
      // A full buffer of kMaxEntrySize + 1 bytes (4194305) already shows that the entry is too
      // big. The loop stops without an error, and extractArchive refuses the result by its size.
      if (data.size() > kMaxEntrySize) break;
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(data.size() * 2, kMaxEntrySize + 1)));
    }
    auto got = stream.read(data.data() + filled, data.size() - filled);
    if (!got.ok()) {
      failure = got.error();
      break;
    }
    if (got.value() == 0) break;
    filled += got.value();
  }
  stream.close();
  if (!failure.ok()) return failure.error();
  data.resize(filled);
  return data;
}

}  // namespace

Result<ScriptDigests> extractArchive(Platform& os, std::string_view archiveBytes, const std::string& stage) {
  auto opened = ZipArchive::open(archiveBytes);
  if (!opened.ok()) return opened.error();
  const ZipArchive& archive = opened.value();
  const auto& entries = archive.entries();
  if (entries.size() > kMaxReleaseEntries) return Error("demasiados archivos en el release");

  // std::less<> allows lookups by string_view, which the final loop over kRequiredScripts uses.
  std::set<std::string, std::less<>> seen;
  ScriptDigests digests;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    const bool required = contains(kRequiredScripts, entry.name);
    // Only nine plain file names pass, so no entry can reach a parent folder,
    // a drive or an absolute path.
    if ((!required && !contains(kReleaseTextFiles, entry.name)) || seen.contains(entry.name) || entry.folder ||
        entry.declaredSize > kMaxEntrySize) {
      return Error("archivo no permitido: " + entry.name);
    }
    // At most 20 entries of at most 4 MiB each get this far, so the sum cannot overflow. Three
    // entries of 4 MiB make exactly 12 MiB and still pass.
    total += entry.declaredSize;
    if (total > kMaxReleaseSize) return Error("el release es demasiado grande");
    seen.insert(entry.name);

    auto stream = archive.openEntry(i);
    if (!stream.ok()) return stream.error();
    auto data = readBounded(std::move(stream.value()), entry.declaredSize);
    if (!data.ok()) return data.error();
    if (data.value().size() > kMaxEntrySize) return Error("archivo excede limites de tamaño");
    if (Status written = os.writeFile(joinPath(stage, entry.name), data.value(), 0600); !written.ok()) {
      return written.error();
    }
    if (required) digests.emplace(entry.name, sha(data.value()));
  }
  // The text files may be absent; only the scripts are demanded.
  for (const std::string_view name : kRequiredScripts) {
    if (!seen.contains(name)) return Error("falta el script " + std::string(name));
  }
  return digests;
}

}  // namespace nivra
