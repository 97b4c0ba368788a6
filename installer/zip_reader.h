// A ZIP reader over an archive held in memory: the central directory is
// checked whole when the archive is opened, entry data is inflated on demand
// through a stream that checks the CRC-32 and the declared size, and nothing
// is ever allocated from a size the archive declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "result.h"

namespace nivra {

struct ZipEntry {
  std::string name;
  std::uint64_t declaredSize = 0;  // uncompressed size from the central directory
  bool folder = false;             // a trailing "/" or a folder attribute

  // Where and how the data is stored; read by ZipEntryStream.
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
};

// The decompressed data of one entry. Reading past the declared size, a short
// entry and a CRC-32 mismatch are errors; the stream ends only when all three
// checks have passed.
class ZipEntryStream {
public:
  ZipEntryStream(ZipEntryStream&&) noexcept = default;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept = default;

  // Zero bytes read means the entry ended and passed its checks.
  Result<std::size_t> read(char* buffer, std::size_t size);
  void close();

private:
  friend class ZipArchive;
  ZipEntryStream(const ZipEntry& entry, std::string_view data);
  Status finish();

  // zlib's state points back at its z_stream, so the stream lives on the
  // heap and the ZipEntryStream stays movable.
  struct InflateEnd {
    void operator()(z_stream* z) const;
  };

  const ZipEntry* entry_;
  std::string_view data_;  // the compressed bytes not consumed yet
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  std::unique_ptr<z_stream, InflateEnd> inflater_;
};

class ZipArchive {
public:
  static Result<ZipArchive> open(std::string_view bytes);

  // In central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Fails on an encrypted entry, an unsupported method or a damaged local
  // header. The archive must outlive the stream.
  Result<ZipEntryStream> openEntry(std::size_t index) const;

private:
  explicit ZipArchive(std::string_view bytes) : bytes_(bytes) {}

  std::string_view bytes_;
  std::uint64_t centralDirectoryOffset_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace nivra
