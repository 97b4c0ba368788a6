/*
 * Builds a whole ZIP archive in memory and returns it as a string. Each entry adds a local header,
 * its name and its payload to the output, while a matching central record gathers in a second
 * string. That directory can follow only after the last payload, and the end record then gives its
 * size and offset.
 */
#include "zip_writer.h"

#include <stdexcept>

#include <zlib.h>

namespace nivra::pack {
namespace {

// 2026-01-01 00:00:00 in MS-DOS form: a stamp that never changes between builds.
constexpr std::uint16_t kDosTime = 0;
// Years since 1980 start at bit 9, the month at bit 5: 46 << 9 | 1 << 5 | 1 is 0x5c21.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string deflateRaw(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib's header and checksum, as ZIP
  // expects.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Room for the worst case lets a single Z_FINISH call complete the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Freed before the check, so the throw leaks no zlib state.
  deflateEnd(&z);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string writeZip(const std::vector<ZipWriteEntry>& entries) {
  std::string out;
  std::string directory;
  for (const ZipWriteEntry& entry : entries) {
    const std::string stored = entry.method == 8 ? deflateRaw(entry.data) : entry.data;
    // Taken over the uncompressed data, whatever the method.
    const auto crc = entry.crc32.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    const auto size = entry.declaredSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
    // Read before the local header is appended, so the central record points at its signature.
    const auto offset = static_cast<std::uint32_t>(out.size());

    // The fields that the local header and the central record share.
    std::string common;
    put16(common, 20);  // version needed: 2.0
    put16(common, entry.flags);
    put16(common, entry.method);
    put16(common, kDosTime);
    put16(common, kDosDate);
    put32(common, crc);
    // The real payload length, even when declaredSize replaces the uncompressed size below.
    put32(common, static_cast<std::uint32_t>(stored.size()));
    put32(common, size);
    put16(common, static_cast<std::uint32_t>(entry.name.size()));
    put16(common, 0);  // extra field length

    put32(out, 0x04034b50);
    out += common;
    out += entry.name;
    out += stored;

    put32(directory, 0x02014b50);
    put16(directory, entry.madeBy);
    directory += common;
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk number
    put16(directory, 0);  // internal attributes
    put32(directory, entry.externalAttributes);
    put32(directory, offset);
    directory += entry.name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

}  // namespace nivra::pack
