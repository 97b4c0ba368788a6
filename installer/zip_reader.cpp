/*
 * Reads a ZIP archive from a byte view. Opening finds the end record by searching backwards, then
 * parses the central directory into entries. Opening one entry locates its data through the local
 * header and gives a stream a slice of the same bytes. The stream's read copies or inflates into
 * the caller's buffer, keeps a running CRC-32 and byte count, and compares both with the central
 * directory when the data ends. The archive's bytes are viewed and not copied, so they must
 * outlive both the archive and its streams.
 */
#include "zip_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace nivra {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xffff;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

// Little-endian, with no bounds check: the caller must know that both bytes exist. The unsigned
// casts keep bytes from 0x80 up from turning negative before they are combined. Bytes 34 12 give
// 0x1234.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The high half is widened to 32 unsigned bits before the shift; as a promoted int, a half from
// 0x8000 up would overflow when shifted by 16.
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// The "version made by" systems whose external attributes are MS-DOS bits,
// and those whose high half is a Unix mode.
bool dosAttributes(std::uint16_t madeBy) {
  const int system = madeBy >> 8;
  return system == 0 || system == 11 || system == 14;  // FAT, NTFS, VFAT
}

bool unixAttributes(std::uint16_t madeBy) {
  const int system = madeBy >> 8;
  return system == 3 || system == 19;  // Unix, OS X
}

// A trailing slash decides first, whatever system made the entry. Otherwise the attributes are
// read as that system writes them: a Unix mode of 0040755 masks to 0040000 and is a folder. For
// other systems only the slash counts.
bool isFolder(std::string_view name, std::uint16_t madeBy, std::uint32_t external) {
  if (!name.empty() && name.back() == '/') return true;
  if (dosAttributes(madeBy)) return (external & 0x10) != 0;
  if (unixAttributes(madeBy)) return ((external >> 16) & 0170000) == 0040000;
  return false;
}

Error damaged(std::string_view what) { return Error("ZIP invalido: " + std::string(what)); }

Error entryError(std::string_view what, const std::string& name) {
  return Error("ZIP: " + std::string(what) + ": " + name);
}

}  // namespace

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  if (bytes.size() < kEndSize) return damaged("no es un archivo ZIP");
  // The end record is the last one whose comment fits in what follows it.
  const std::size_t lowest = bytes.size() - kEndSize > kMaxComment ? bytes.size() - kEndSize - kMaxComment : 0;
  std::size_t end = std::string_view::npos;
  // Starts one past the last place where a record fits, because the condition compares before it
  // decrements. With 100 bytes, at starts as 79, the body first sees 78, and 0 is the last
  // position tried.
  for (std::size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
    if (u32(bytes, at) == kEndSignature && u16(bytes, at + 20) <= bytes.size() - at - kEndSize) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return damaged("no es un archivo ZIP");

  const std::uint16_t disk = u16(bytes, end + 4);
  const std::uint16_t directoryDisk = u16(bytes, end + 6);
  const std::uint16_t entriesOnDisk = u16(bytes, end + 8);
  const std::uint16_t count = u16(bytes, end + 10);
  const std::uint64_t directorySize = u32(bytes, end + 12);
  const std::uint64_t directoryOffset = u32(bytes, end + 16);
  if (disk != 0 || directoryDisk != 0 || entriesOnDisk != count) return damaged("archivo en varias partes");
  // The offset is compared first, so that end - directoryOffset cannot wrap below zero. The
  // directory must end at or before the end record.
  if (directoryOffset > end || directorySize > end - directoryOffset) return damaged("directorio central danado");

  ZipArchive archive(bytes);
  archive.centralDirectoryOffset_ = directoryOffset;
  const std::string_view directory = bytes.substr(directoryOffset, directorySize);
  // The count is only a claim, so the reservation is also bounded by how many minimal records the
  // directory can hold: 460 bytes claiming 65535 entries reserve room for 10.
  archive.entries_.reserve(std::min<std::size_t>(count, directory.size() / kCentralSize));
  std::size_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    // The subtraction cannot wrap: at moves on only after the whole record, variable part
    // included, was found to fit. The size test must come before u32 reads the signature.
    if (directory.size() - at < kCentralSize || u32(directory, at) != kCentralSignature) {
      return damaged("directorio central danado");
    }
    const std::size_t nameLength = u16(directory, at + 28);
    // Name, extra field and comment follow the fixed part in this order. Only the name is kept,
    // but all three lengths are needed to reach the next record.
    const std::size_t variable = nameLength + u16(directory, at + 30) + u16(directory, at + 32);
    if (directory.size() - at - kCentralSize < variable) return damaged("directorio central danado");

    ZipEntry entry;
    entry.name = std::string(directory.substr(at + kCentralSize, nameLength));
    entry.flags = u16(directory, at + 8);
    entry.method = u16(directory, at + 10);
    entry.crc32 = u32(directory, at + 16);
    entry.compressedSize = u32(directory, at + 20);
    entry.declaredSize = u32(directory, at + 24);
    entry.localHeaderOffset = u32(directory, at + 42);
    entry.folder = isFolder(entry.name, u16(directory, at + 4), u32(directory, at + 38));
    archive.entries_.push_back(std::move(entry));
    at += kCentralSize + variable;
  }
  return archive;
}

Result<ZipEntryStream> ZipArchive::openEntry(std::size_t index) const {
  // An index out of range throws std::out_of_range; the other failures come back as an Error.
  const ZipEntry& entry = entries_.at(index);
  if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
    return entryError("entrada cifrada no soportada", entry.name);
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return entryError("metodo de compresion " + std::to_string(entry.method) + " no soportado", entry.name);
  }
  // Entry data must lie between its local header and the central directory.
  const std::uint64_t header = entry.localHeaderOffset;
  // The two size tests come first: they keep the subtraction from wrapping and make sure that the
  // fixed header can be read.
  if (header > centralDirectoryOffset_ || centralDirectoryOffset_ - header < kLocalSize ||
      u32(bytes_, header) != kLocalSignature) {
    return entryError("cabecera local danada", entry.name);
  }
  // The local header has its own name and extra lengths, which may differ from the central
  // directory's, so the data start is computed from these. Sizes and the CRC-32 still come from
  // the central directory.
  const std::uint64_t start = header + kLocalSize + u16(bytes_, header + 26) + u16(bytes_, header + 28);
  if (start > centralDirectoryOffset_ || entry.compressedSize > centralDirectoryOffset_ - start) {
    return entryError("datos fuera del archivo", entry.name);
  }
  ZipEntryStream stream(entry, bytes_.substr(start, entry.compressedSize));
  if (entry.method == kMethodDeflate) {
    // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    stream.inflater_.reset(new z_stream{});
    // Negative window bits: raw deflate data, as ZIP stores it.
    if (inflateInit2(stream.inflater_.get(), -MAX_WBITS) != Z_OK) {
      stream.inflater_.release();
      return entryError("no se pudo iniciar la descompresion", entry.name);
    }
  }
  return stream;
}

void ZipEntryStream::InflateEnd::operator()(z_stream* z) const {
  inflateEnd(z);
  delete z;
}

ZipEntryStream::ZipEntryStream(const ZipEntry& entry, std::string_view data)
    : entry_(&entry), data_(data), crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {}

Result<std::size_t> ZipEntryStream::read(char* buffer, std::size_t size) {
  // A zero size also returns zero, so a caller looking for the end must ask for at least one byte.
  if (ended_ || size == 0) return std::size_t{0};
  // Never ask for more than one byte past the declared size: enough to see an
  // entry that lies about its size, and no more memory than it declared.
  const std::uint64_t room = entry_->declaredSize - std::min(produced_, entry_->declaredSize) + 1;
  // With 10 bytes declared, 4 produced and a 4096-byte buffer, room and want are both 7. UINT_MAX
  // is there because zlib counts output in a uInt.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({size, room, UINT_MAX}));
  std::size_t got = 0;
  bool atEnd = false;
  if (!inflater_) {
    got = std::min(want, data_.size());
    std::memcpy(buffer, data_.data(), got);
    data_.remove_prefix(got);
    atEnd = data_.empty();
  } else {
    z_stream& z = *inflater_;
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(want);
    // Repeats until at least one byte comes out or the stream ends. inflate may take input without
    // giving output, and returning zero then would look like the end of the entry.
    while (z.avail_out == want) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data()));
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(data_.size(), UINT_MAX));
      const uInt offered = z.avail_in;
      const int code = inflate(&z, Z_NO_FLUSH);
      // Drops just what zlib consumed, so data_ stays the single record of the input left and the
      // next pass can set next_in from it again.
      data_.remove_prefix(offered - z.avail_in);
      if (code == Z_STREAM_END) {
        atEnd = true;
        break;
      }
      // With output room left, a buffer error means the input ran out.
      if (code == Z_BUF_ERROR) {
        ended_ = true;
        return Error("ZIP: datos comprimidos incompletos: " + entry_->name);
      }
      if (code != Z_OK) {
        ended_ = true;
        return Error("ZIP: datos comprimidos danados: " + entry_->name);
      }
    }
    got = want - z.avail_out;
  }
  crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got)));
  produced_ += got;
  if (produced_ > entry_->declaredSize) {
    ended_ = true;
    return Error("ZIP: el contenido supera el tamano declarado: " + entry_->name);
  }
  // The last bytes are returned only if the checks pass. Earlier chunks were handed out before
  // them, so a caller must not treat those as verified until the end is reached.
  if (atEnd) {
    ended_ = true;
    if (Status checked = finish(); !checked.ok()) return checked.error();
  }
  return got;
}

// Called by read once the data has ended. Excess output was refused before this, so a different
// size here means a short entry.
Status ZipEntryStream::finish() {
  if (produced_ != entry_->declaredSize) return Error("ZIP: el contenido no llega al tamano declarado: " + entry_->name);
  if (crc_ != entry_->crc32) return Error("ZIP: CRC-32 incorrecto: " + entry_->name);
  return {};
}

// Frees the inflater early and makes later reads return zero. It does not run finish, so closing
// midway says nothing about the CRC-32.
void ZipEntryStream::close() {
  inflater_.reset();
  ended_ = true;
}

}  // namespace nivra
