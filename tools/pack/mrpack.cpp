/*
 * Turns a .mrpack archive into an update site with its manifest.json, and such a site back into a
 * .mrpack. The import gathers a PackFile for each accepted index entry and override, gets its
 * bytes from the archive, the cache or the network, then builds the manifest from digests and JAR
 * metadata. The export goes the other way and recomputes digests from the files it finds on the
 * site. Both sides share the digest, address and path helpers, and both refuse by throwing. The
 * import touches the site folder only after the finished manifest has passed its checks, and
 * writes manifest.json last.
 */
#include "mrpack.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "../../installer/bundle.h"
#include "../../installer/json_text.h"
#include "../../installer/zip_reader.h"
#include "file_fetch.h"
#include "modpack.h"
#include "release.h"
#include "signing.h"
#include "site_rules.h"
#include "zip_writer.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kIndexName = "modrinth.index.json";

// Being noreturn, it can end a branch of a function that must return a value, as in textMember.
// The exception leaves the import or export at once, so a refusal before the site is written
// leaves the site as it was.
[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

std::string digestHex(const EVP_MD* kind, std::string_view data) {
  // The buffer has room for the longest digest OpenSSL makes; size then says how many bytes this
  // kind filled, so SHA-1 gives 20 bytes and 40 digits.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, kind, nullptr) != 1) refuse("OpenSSL no calculo el resumen");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte goes first: 0x2f becomes "2f".
    text += kHex[out[i] >> 4];
    text += kHex[out[i] & 15];
  }
  return text;
}
std::string sha1Hex(std::string_view data) { return digestHex(EVP_sha1(), data); }
std::string sha512Hex(std::string_view data) { return digestHex(EVP_sha512(), data); }

// Upper-case digits fail here, so callers pass the text through asciiLower first. A digest that is
// absent arrives as empty text and fails on its length.
bool lowerHex(std::string_view text, std::size_t digits) {
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One entry of the archive inflated whole, held to limit bytes.
std::string inflateEntry(const ZipArchive& archive, std::size_t index, std::uint64_t limit) {
  const ZipEntry& entry = archive.entries()[index];
  // The declared size is tested before the buffer is allocated, so that an archive cannot ask for
  // more memory than limit by what it declares.
  if (entry.declaredSize > limit) {
    refuse("Entrada del pack demasiado grande: " + entry.name + " (mas de " + std::to_string(limit) + " bytes)");
  }
  auto stream = archive.openEntry(index);
  if (!stream.ok()) refuse("Entrada del pack ilegible: " + entry.name + " (" + stream.error().text() + ")");
  std::string data(static_cast<std::size_t>(entry.declaredSize), '\0');
  std::size_t filled = 0;
  for (;;) {
    char probe;
    // A full buffer has no room left, and a read into no room could not be told from the end of
    // the data. The loop then offers the one-byte probe instead, and goes on until read itself
    // reports the end or an error.
    char* at = filled < data.size() ? data.data() + filled : &probe;
    const std::size_t room = filled < data.size() ? data.size() - filled : 1;
    auto got = stream.value().read(at, room);
    if (!got.ok()) refuse("Entrada del pack ilegible: " + entry.name + " (" + got.error().text() + ")");
    if (got.value() == 0) break;
    filled += got.value();
  }
  stream.value().close();
  data.resize(filled);
  return data;
}

// Code points of UTF-8 text; a byte that starts no sequence stands for itself
// as U+FFFD, so that a broken name still gets a safe one.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The leading bits of the first byte give the length of the sequence: 110 is two bytes, 1110
    // three, 11110 four. A continuation byte in this place gives 0.
    const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the first byte, and each later byte adds six. For C3 A9
    // that is 3, then 3 * 64 + 0x29 = 0xE9, the letter é.
    char32_t cp = length == 1 ? b : b & (0xFF >> (length + 1));
    bool good = true;
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) good = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(good ? cp : 0xFFFD);
    // A broken sequence moves on by one byte only, so that the bytes after it are read afresh. A
    // stray lead byte before ".jar" thus cannot swallow the extension.
    i += good ? length : 1;
  }
  return out;
}

// Latin-1 and Latin Extended-A letters without their accent, from U+00C0;
// '_' for what is no accented letter.
constexpr std::string_view kUnaccented =
    "AAAAAA_CEEEEIIII_NOOOOO_OUUUUY__aaaaaa_ceeeeiiii_nooooo_ouuuuy_yAaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"
    "__JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo__RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

// Held to ASCII, which is what lets safeJarNameFrom cast an accepted code point straight to char.
bool jarNameChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
         c == '(' || c == ')' || c == '.' || c == '+' || c == '-';
}

// A name within the clients' JAR name rule made from one outside it.
std::string safeJarNameFrom(std::string_view name) {
  std::string out;
  for (const char32_t c : codePoints(name)) {
    // Decomposed text spells é as e followed by U+0301. Dropping the accent gives the same "e" as
    // the table gives for the composed letter, instead of "e_".
    if (c >= 0x300 && c <= 0x36F) continue;  // a combining accent
    if (jarNameChar(c)) {
      out += static_cast<char>(c);
    } else if (c >= 0xC0 && c < 0xC0 + kUnaccented.size()) {
      // The position in the table is the distance from U+00C0: é is U+00E9, so position 41, which
      // holds 'e'.
      out += kUnaccented[c - 0xC0];
    } else {
      out += '_';
    }
  }
  return out;
}

// The first limit UTF-16 units of the text, never half a pair.
std::string firstUnits(const std::string& text, std::size_t limit) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A continuation byte belongs to the character already counted. Cuts therefore fall on the
    // first byte of a character, and the result stays whole UTF-8.
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t width = b >= 0xF0 ? 2 : 1;
    // A character from four UTF-8 bytes takes two units. With a limit of 1200 and 1199 units used,
    // such a character is dropped and the text ends at 1199.
    if (units + width > limit) return text.substr(0, i);
    units += width;
  }
  return text;
}

// Makes one folder name out of the pack's version, for use below "versions/". "1.2+b" becomes
// "1.2_b"; the manifest still carries the version as the pack spells it.
std::string folderFrom(const std::string& version) {
  std::string out;
  for (const char c : version) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    out += keep ? c : '_';
  }
  // A name of dots alone would mean the current or the parent folder, so ".." becomes "pack..".
  // Empty text is caught by the same test and becomes "pack".
  if (out.find_first_not_of('.') == std::string::npos) out = "pack" + out;
  return out;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string lastSegment(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An absent member and one of another type are refused alike; empty text passes, and callers that
// cannot use it test for it themselves.
std::string textMember(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) refuse(where + ": \"" + key + "\" debe ser texto");
  return it->get<std::string>();
}

// One file of the pack as the import sees it.
struct PackFile {
  std::string path;
  bool fromIndex = false;
  std::string policy = "required";
  // From the index for a file listed there, and held against the bytes later; for an override, the
  // length of the inflated data.
  std::uint64_t size = 0;
  std::string sha1, sha512;              // lower case; from the index
  std::vector<std::string> downloads;    // external addresses, in order
  std::string siteRelativePath;          // an address on --site of the pack's own site
  std::optional<std::size_t> zipEntry;   // an override
  std::string bytes;                     // kept only for the files that go on the site
  std::string sha256;
  JarMetadata metadata;                  // mods only
  // Filled by take when the JAR cannot be read. The loop over the mods refuses with it, so a
  // non-empty value never reaches the manifest.
  std::string metadataError;
  std::string filename;                  // mods only
};

// kMod goes to the manifest's "mods", kFile to its "files". kLeftOut goes to neither, but is
// reported in leftOut with the reason.
enum class Place { kMod, kFile, kLeftOut };

// Where a file of the pack goes, and why it is left out when it is.
Place placeOf(const std::string& path, std::string& why) {
  const std::string first = path.substr(0, path.find('/'));
  if (first == "mods") {
    const std::string rest = path.substr(5);
    if (rest.find('/') != std::string::npos) {
      why = "Fabric solo carga los JAR de la carpeta mods misma";
      return Place::kLeftOut;
    }
    // Five characters are the least: one of stem and the four of the extension. Case is ignored,
    // so "A.JAR" is a mod. The renaming further down relies on this when it cuts off the last four
    // characters.
    if (rest.size() < 5 || asciiLower(rest.substr(rest.size() - 4)) != ".jar") {
      why = "en mods solo se instalan archivos .jar";
      return Place::kLeftOut;
    }
    return Place::kMod;
  }
  if (!fileKindOf(path).empty()) return Place::kFile;
  why = "fuera de mods, config, resourcepacks y shaderpacks";
  return Place::kLeftOut;
}

// The repository path of an address below the site's own base, when it is
// one: the import puts that file on the site instead of naming the address.
std::string sitePathOf(const std::string& address, const std::string& base) {
  // The slash is part of the prefix, so a host or folder that merely begins with the same letters
  // as base does not match.
  if (!address.starts_with(base + "/")) return {};
  const std::string encoded = address.substr(base.size() + 1);
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() + 0 && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
      path += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (encoded[i] == '?' || encoded[i] == '#') {
      // With a query or a fragment the address no longer names a plain file of the site, so it is
      // treated as an external one.
      return {};
    } else {
      path += encoded[i];
    }
  }
  // Only the spelling that the encoder itself produces counts. An address that escapes
  // differently, or holds a broken escape, does not come back the same and stays external, so one
  // site file has one accepted address.
  if (encodeRepositoryPath(path) != encoded) return {};
  return safeRelativePath(path) || safeFileRelativePath(path) ? path : std::string();
}

// Trailing slashes go, so that base + "/" + path has exactly one there and the prefix test in
// sitePathOf works however the operator typed the site.
std::string baseOf(const std::string& site) {
  std::string base = site;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The data goes to a neighbour of the target and is then renamed over it. Being in the same
// folder, the rename stays on one file system, and a write that fails leaves an earlier target as
// it was.
void writeAtomically(const fs::path& target, std::string_view data) {
  fs::create_directories(target.parent_path());
  const fs::path temporary = target.string() + ".tmp";
  writeFileBytes(temporary.string(), data);
  fs::rename(temporary, target);
}

}  // namespace

// Works in stages, each relying on the one before: check the archive's names, read the index, list
// the files, get their bytes, settle mod names and relations, build and check the manifest, write
// the site. Conditions that the pack fails are thrown; what is merely skipped, renamed or worth
// knowing goes into the result's lists.
MrpackImportResult importMrpack(const std::string& packFile, const std::string& siteDir,
                                const MrpackImportOptions& options) {
  const auto siteHost = siteHostOf(options.site);
  if (!siteHost || baseOf(options.site).find_first_of("?#", 8) != std::string::npos) {
    refuse("--site debe ser https://SERVIDOR[:PUERTO]: " + options.site);
  }
  const std::string base = baseOf(options.site);
  requirePublishedNotAhead("import-mrpack", options.published, options.now);

  std::error_code missing;
  if (!fs::is_regular_file(packFile, missing)) refuse(packFile + ": no existe o no es un archivo");
  // Asked before the file is read, because readFileBytes takes it into memory whole.
  if (fs::file_size(packFile) > kMaxPackSize) {
    refuse(packFile + ": supera el limite de " + std::to_string(kMaxPackSize) + " bytes");
  }
  const std::string archiveBytes = readFileBytes(packFile);
  auto opened = ZipArchive::open(archiveBytes);
  if (!opened.ok()) refuse(packFile + ": no es un .mrpack legible (" + opened.error().text() + ")");
  const ZipArchive& archive = opened.value();
  const auto& entries = archive.entries();
  if (entries.size() > kMaxPackEntries) refuse(packFile + ": demasiadas entradas en el pack");

  // Every name of the archive first: one that escapes its folder stops the
  // import whatever it would have been.
  std::optional<std::size_t> indexEntry;
  std::map<std::string, std::pair<std::string, std::size_t>> overrides;  // lower-case path -> (path, entry)
  std::set<std::string> names;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    std::string name = entry.name;
    const bool folder = entry.folder || name.ends_with('/');
    if (folder) name.pop_back();
    if (const std::string bad = gamePathFinding(name); name.empty() || !bad.empty()) {
      // This only chooses the message, since a bad name is refused either way. The added slashes
      // let one search find ".." at the start, in the middle and at the end: "a/.." becomes
      // "/a/../", while "a..b" does not match.
      const bool escapes = name.empty() || name.front() == '/' || name.find_first_of("\\:") != std::string::npos ||
                           ("/" + name + "/").find("/../") != std::string::npos;
      refuse(escapes ? "Entrada del pack que sale de su carpeta: " + entry.name : bad);
    }
    if (folder) continue;
    // Compared in lower case, because two names that differ only in case are one file on a file
    // system that ignores case.
    if (!names.insert(asciiLower(name)).second) refuse("Entrada repetida en el pack: " + entry.name);
    total += entry.declaredSize;
    // The sum of declared sizes is limited as well as each single one, so many small entries
    // cannot add up past kMaxPackSize. Both tests run before the next size is added, which keeps
    // the running total bounded.
    if (entry.declaredSize > kMaxPackFileSize || total > kMaxPackSize) {
      refuse("Entrada del pack demasiado grande: " + entry.name);
    }
    if (name == kIndexName) {
      indexEntry = i;
      continue;
    }
    for (const std::string_view prefix : {"overrides/", "client-overrides/"}) {
      if (!name.starts_with(prefix)) continue;
      const std::string path = name.substr(prefix.size());
      // The client's own overrides win over the common ones.
      auto& slot = overrides[asciiLower(path)];
      // The client's copy takes the slot whichever of the two comes first in the archive: a common
      // one fills only an empty slot. An entry below neither prefix is passed over without a note.
      if (slot.first.empty() || prefix == "client-overrides/") slot = {path, i};
    }
  }
  if (!indexEntry) refuse(packFile + ": no tiene " + std::string(kIndexName));
  if (entries[*indexEntry].declaredSize > kMaxIndexSize) refuse(std::string(kIndexName) + " supera 16 MiB");
  std::string indexText = inflateEntry(archive, *indexEntry, kMaxIndexSize);
  if (indexText.starts_with("\xEF\xBB\xBF")) indexText.erase(0, 3);
  // With exceptions turned off, a syntax error gives a discarded value, which the test below turns
  // into a refusal that names the index.
  const json index = json::parse(indexText, nullptr, false);
  const std::string where(kIndexName);
  if (index.is_discarded() || !index.is_object()) refuse(where + " no es un objeto JSON");
  const auto formatVersion = index.find("formatVersion");
  if (formatVersion == index.end() || !formatVersion->is_number_integer() || formatVersion->get<long long>() != 1) {
    refuse("Formato de " + where + " no compatible.");
  }
  if (textMember(index, "game", where) != "minecraft") refuse(where + ": el juego no es minecraft");
  const auto dependencies = index.find("dependencies");
  if (dependencies == index.end() || !dependencies->is_object()) refuse(where + ": \"dependencies\" debe ser un objeto");
  // contains must come first: on a const object, operator[] with an absent key is undefined
  // behaviour in nlohmann's library.
  if (!dependencies->contains("fabric-loader") || !(*dependencies)["fabric-loader"].is_string()) {
    refuse("El pack no es Fabric.");
  }
  const std::string minecraft = dependencies->contains("minecraft") && (*dependencies)["minecraft"].is_string()
                                    ? (*dependencies)["minecraft"].get<std::string>()
                                    : std::string();
  // A pack that names no game version has empty text here and is refused too. The match is exact,
  // with no version ranges.
  if (minecraft != kGameVersion) {
    refuse("Este prototipo esta preparado para Minecraft " + std::string(kGameVersion) + "; el pack declara " + minecraft);
  }
  const std::string loaderVersion = (*dependencies)["fabric-loader"].get<std::string>();
  const std::string packVersion = textMember(index, "versionId", where);
  if (packVersion.empty()) refuse(where + ": \"versionId\" vacio");
  const std::string serverName = index.contains("name") && index["name"].is_string() ? index["name"].get<std::string>() : "";
  const std::string folder = folderFrom(packVersion);

  MrpackImportResult result;
  std::vector<PackFile> files;
  std::set<std::string> paths;
  const auto indexFiles = index.find("files");
  if (indexFiles == index.end() || !indexFiles->is_array()) refuse(where + ": \"files\" debe ser una lista");
  for (const json& item : *indexFiles) {
    if (!item.is_object()) refuse(where + ": un elemento de \"files\" no es un objeto");
    PackFile file;
    file.fromIndex = true;
    file.path = textMember(item, "path", where);
    if (const std::string bad = gamePathFinding(file.path); !bad.empty()) refuse(bad);
    // The path is claimed before anything is left out. An override at the path of an entry that
    // the client does not install is therefore still a repeat, and is refused.
    if (!paths.insert(asciiLower(file.path)).second) refuse("Ruta repetida en el pack: " + file.path);
    const std::string named = where + ": " + file.path;
    const auto hashes = item.find("hashes");
    if (hashes == item.end() || !hashes->is_object()) refuse(named + ": faltan \"hashes\"");
    file.sha1 = hashes->contains("sha1") && (*hashes)["sha1"].is_string() ? asciiLower((*hashes)["sha1"].get<std::string>()) : "";
    file.sha512 = hashes->contains("sha512") && (*hashes)["sha512"].is_string()
                      ? asciiLower((*hashes)["sha512"].get<std::string>())
                      : "";
    if (!lowerHex(file.sha1, 40)) refuse(named + ": SHA-1 no valido");
    if (!lowerHex(file.sha512, 128)) refuse(named + ": SHA-512 no valido");
    const auto size = item.find("fileSize");
    // The parser gives an unsigned type only to whole numbers without a sign, so -1 and 10.5 are
    // refused before the conversion.
    if (size == item.end() || !size->is_number_unsigned()) refuse(named + ": \"fileSize\" no valido");
    file.size = size->get<std::uint64_t>();
    if (file.size > kMaxPackFileSize) refuse(named + ": supera el limite de " + std::to_string(kMaxPackFileSize) + " bytes");
    if (const auto downloads = item.find("downloads"); downloads != item.end()) {
      if (!downloads->is_array()) refuse(named + ": \"downloads\" debe ser una lista");
      for (const json& address : *downloads) {
        if (!address.is_string()) refuse(named + ": una direccion de \"downloads\" no es texto");
        const std::string text = address.get<std::string>();
        if (const std::string bad = downloadFinding(text, *siteHost); !bad.empty()) refuse(bad);
        // An address on the site itself is kept in downloads too, since the bytes may have to be
        // fetched from there. With several such addresses the last one decides where the file
        // lies.
        if (const std::string onSite = sitePathOf(text, base); !onSite.empty()) {
          file.siteRelativePath = onSite;
        }
        file.downloads.push_back(text);
      }
    }
    std::string client;
    if (const auto env = item.find("env"); env != item.end() && env->is_object() && env->contains("client") &&
                                           (*env)["client"].is_string()) {
      client = (*env)["client"].get<std::string>();
    }
    // This comes after the checks above, so a malformed entry stops the import even when it would
    // have been left out.
    if (client == "unsupported") {
      result.leftOut.push_back(file.path + ": el pack no lo instala en el cliente (env.client unsupported)");
      continue;
    }
    // No env, or a client value other than "optional", counts as required.
    file.policy = client == "optional" ? "optional" : "required";
    std::string why;
    if (placeOf(file.path, why) == Place::kLeftOut) {
      result.leftOut.push_back(file.path + ": " + why);
      continue;
    }
    files.push_back(std::move(file));
  }
  for (const auto& [key, override] : overrides) {
    const auto& [path, entry] = override;
    // The earlier check saw the name with its prefix; without the prefix it is a different path
    // and has to pass by itself.
    if (const std::string bad = gamePathFinding(path); !bad.empty()) refuse(bad);
    if (paths.contains(key)) refuse("Ruta repetida en el pack: " + path);
    paths.insert(key);
    std::string why;
    if (placeOf(path, why) == Place::kLeftOut) {
      result.leftOut.push_back(path + ": " + why);
      continue;
    }
    PackFile file;
    file.path = path;
    file.zipEntry = entry;
    files.push_back(std::move(file));
  }
  // The order of the index and of the archive no longer matters from here on, so the same files
  // give the same manifest and the same numbers in renamed JARs.
  std::sort(files.begin(), files.end(), [](const PackFile& a, const PackFile& b) { return a.path < b.path; });
  std::sort(result.leftOut.begin(), result.leftOut.end());

  // The bytes: overrides from the archive, the rest from the cache or their
  // addresses. Every file is held to the index's size and digests.
  auto indexFinding = [](const PackFile& file, const std::string& bytes) -> std::string {
    // Empty text means that the bytes match. The length goes first because it costs nothing; then
    // both digests must agree.
    if (bytes.size() != file.size) {
      return "mide " + std::to_string(bytes.size()) + " bytes y el pack dice " + std::to_string(file.size);
    }
    if (sha512Hex(bytes) != file.sha512) return "su SHA-512 no es el del pack";
    if (sha1Hex(bytes) != file.sha1) return "su SHA-1 no es el del pack";
    return {};
  };
  // What the manifest needs of a file's bytes, taken as soon as they are in:
  // a pack's files are held in memory only while they are looked at, unless
  // they go on the site.
  auto take = [&](PackFile& file, std::string bytes) {
    file.sha256 = sha(bytes);
    std::string why;
    if (placeOf(file.path, why) == Place::kMod) {
      try {
        file.metadata = readJarMetadata(bytes);
      } catch (const std::exception& e) {
        file.metadataError = e.what();
      }
    }
    // This condition must stay the same as the one in placeOnSite. A file that gets a place there
    // but kept no bytes here would be written to the site empty.
    if (file.zipEntry || options.rehost || !file.siteRelativePath.empty()) file.bytes = std::move(bytes);
  };
  std::vector<FetchJob> jobs;
  // Runs parallel to jobs: jobs[k] fetches files[jobFile[k]]. Files served from the archive or the
  // cache have no job, so the two positions differ.
  std::vector<std::size_t> jobFile;
  for (std::size_t i = 0; i < files.size(); ++i) {
    PackFile& file = files[i];
    if (file.zipEntry) {
      std::string bytes = inflateEntry(archive, *file.zipEntry, kMaxPackFileSize);
      file.size = bytes.size();
      file.sha1 = sha1Hex(bytes);
      file.sha512 = sha512Hex(bytes);
      take(file, std::move(bytes));
      continue;
    }
    if (!options.cacheDir.empty()) {
      // The cache names a file by its SHA-512. The digest has passed lowerHex by now, so it is
      // plain digits and cannot lead out of cacheDir.
      const fs::path cached = fs::path(options.cacheDir) / file.sha512;
      std::error_code error;
      if (fs::is_regular_file(cached, error) && fs::file_size(cached, error) == file.size) {
        std::string bytes = readFileBytes(cached.string());
        // The name alone is not believed. A damaged copy of the right length falls through to the
        // download, which then replaces it.
        if (indexFinding(file, bytes).empty()) {
          take(file, std::move(bytes));
          ++result.cached;
          continue;
        }
      }
    }
    if (file.downloads.empty()) refuse("Sin direccion de descarga: " + file.path);
    FetchJob job;
    job.addresses = file.downloads;
    job.limit = file.size;
    // The check holds a reference into files, so files must not grow or be sorted again until
    // fetchAll has returned.
    job.check = [&file, indexFinding](const std::string& bytes) { return indexFinding(file, bytes); };
    jobs.push_back(std::move(job));
    jobFile.push_back(i);
  }
  std::string failed;
  fetchAll(jobs, kParallelFetches, [&](FetchJob& job) {
    // The job's position is worked out from its address, which holds only while fetchAll passes
    // the elements of jobs themselves. The callback changes failed and result without a lock, so
    // it also relies on being called one at a time.
    PackFile& file = files[jobFile[static_cast<std::size_t>(&job - jobs.data())]];
    if (!job.data) {
      // Only the first failure is kept for the message, but the callback still takes in the other
      // files. With a cache folder these need no second download on the next run.
      if (failed.empty()) {
        failed = "No se pudo obtener " + file.path + ": ";
        for (std::size_t k = 0; k < job.failures.size(); ++k) failed += (k ? "; " : "") + job.failures[k];
      }
      return;
    }
    std::string bytes = std::move(*job.data);
    job.data.reset();
    ++result.fetched;
    // The cache copy comes before take, which may move the bytes away.
    if (!options.cacheDir.empty()) writeAtomically(fs::path(options.cacheDir) / file.sha512, bytes);
    take(file, std::move(bytes));
  });
  if (!failed.empty()) refuse(failed);

  // Mods: what each JAR says of itself, and a name every client accepts.
  std::vector<PackFile*> mods;
  std::map<std::string, PackFile*> byId;
  std::set<std::string> taken;
  for (PackFile& file : files) {
    std::string why;
    if (placeOf(file.path, why) != Place::kMod) continue;
    if (!file.metadataError.empty()) refuse(file.path + ": " + file.metadataError);
    // Ids are compared in lower case, as the clients do. When the id is already there, emplace
    // leaves the first mod in place and at leads to it, so the message can name both files.
    const auto [at, fresh] = byId.emplace(asciiLower(file.metadata.id), &file);
    if (!fresh) refuse(file.path + ": el id " + file.metadata.id + " ya lo tiene " + at->second->path);
    mods.push_back(&file);
    file.filename = lastSegment(file.path);
    // Names that are fine as they are get reserved in this first pass, so that a name derived in
    // the next loop cannot take one from a mod that comes later.
    if (safeJarName(file.filename)) taken.insert(asciiLower(file.filename));
  }
  for (PackFile* mod : mods) {
    if (safeJarName(mod->filename)) continue;
    const std::string derived = safeJarNameFrom(mod->filename);
    const std::string stem = derived.substr(0, derived.size() - 4), extension = derived.substr(derived.size() - 4);
    std::string name = derived;
    // If "Modé.jar" and "Mode.jar" are both in the pack, the first derives "Mode.jar", finds it
    // taken and becomes "Mode-2.jar".
    for (int n = 2; taken.contains(asciiLower(name)); ++n) name = stem + "-" + std::to_string(n) + extension;
    taken.insert(asciiLower(name));
    result.renamed.push_back(mod->path + " -> " + name);
    mod->filename = name;
  }
  std::vector<const JarMetadata*> metadata;
  // Same order as mods, so relations[i] speaks of mods[i].
  for (const PackFile* mod : mods) metadata.push_back(&mod->metadata);
  const std::vector<JarRelations> relations = jarRelations(metadata);

  // Where a file lies on the site, when it does.
  auto placeOnSite = [&](const PackFile& file, const std::string& shaped) -> std::string {
    // A file that the pack already fetches from this site keeps its path there. Overrides and
    // rehosted files get the path shaped by the caller. Empty text means that the manifest names
    // external addresses only.
    if (!file.siteRelativePath.empty()) return file.siteRelativePath;
    if (file.zipEntry || options.rehost) return shaped;
    return {};
  };
  auto externalDownloads = [&](const PackFile& file) {
    std::vector<std::string> out;
    for (const std::string& address : file.downloads) {
      if (sitePathOf(address, base).empty()) out.push_back(address);
    }
    return out;
  };

  std::vector<std::size_t> order(mods.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted rather than the mods themselves, because relations is still read by the
  // old position. Ids are unique ignoring case, so the order has no ties.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return asciiLower(mods[a]->metadata.id) < asciiLower(mods[b]->metadata.id);
  });
  ordered_json modEntries = ordered_json::array();
  std::vector<std::pair<std::string, const PackFile*>> onSite;
  for (const std::size_t i : order) {
    const PackFile& file = *mods[i];
    const JarMetadata& m = file.metadata;
    for (const std::string& dep : relations[i].missing) {
      // A missing dependency does not stop the import. It is told to the operator here, while
      // unresolvedDependencies in the manifest stays empty.
      result.notes.push_back(file.path + ": depende de " + dep +
                             ", que no es un mod del pack (lo trae otro JAR o lo resuelve el cargador)");
    }
    ordered_json mod;
    mod["id"] = m.id;
    mod["name"] = m.name.empty() ? m.id : m.name;
    mod["version"] = m.version;
    mod["filename"] = file.filename;
    const std::string relative = placeOnSite(file, "versions/" + folder + "/mods/" + file.filename);
    if (!relative.empty()) {
      mod["relativePath"] = relative;
      onSite.emplace_back(relative, &file);
    }
    mod["sha256"] = file.sha256;
    mod["size"] = file.size;
    mod["sha1"] = file.sha1;
    mod["sha512"] = file.sha512;
    mod["policy"] = file.policy;
    // An optional mod is thus not selected by default.
    mod["default"] = file.policy == "required";
    mod["description"] = firstUnits(m.description, kMaxDescriptionLength);
    mod["url"] = "";
    mod["requires"] = relations[i].needs;
    mod["unresolvedDependencies"] = json::array();
    mod["breaksWith"] = relations[i].breaks;
    if (const auto external = externalDownloads(file); !external.empty()) mod["downloads"] = external;
    modEntries.push_back(std::move(mod));
  }

  ordered_json fileEntries = ordered_json::array();
  for (const PackFile& file : files) {
    std::string why;
    if (placeOf(file.path, why) != Place::kFile) continue;
    const std::string kind = fileKindOf(file.path);
    std::string policy = file.policy;
    // An optional config file is made required with a note, rather than refused.
    if (kind == "config" && policy != "required") {
      result.notes.push_back(file.path + ": un archivo de configuracion siempre es obligatorio");
      policy = "required";
    }
    ordered_json entry;
    entry["path"] = file.path;
    entry["kind"] = kind;
    entry["sha256"] = file.sha256;
    entry["size"] = file.size;
    entry["sha1"] = file.sha1;
    entry["sha512"] = file.sha512;
    entry["policy"] = policy;
    entry["name"] = lastSegment(file.path);
    entry["description"] = "";
    entry["url"] = "";
    // The whole path is kept below "files/", so equal file names in different folders do not meet.
    const std::string relative = placeOnSite(file, "versions/" + folder + "/files/" + file.path);
    if (!relative.empty()) {
      entry["relativePath"] = relative;
      onSite.emplace_back(relative, &file);
    }
    if (const auto external = externalDownloads(file); !external.empty()) entry["downloads"] = external;
    fileEntries.push_back(std::move(entry));
  }

  ordered_json manifest;
  manifest["schema"] = 1;
  manifest["loader"] = std::string(kLoader);
  manifest["minecraft"] = minecraft;
  manifest["loaderVersion"] = loaderVersion;
  manifest["packVersion"] = packVersion;
  manifest["serverName"] = serverName;
  manifest["serverAddress"] = "";
  manifest["dependencySchema"] = 1;
  manifest["published"] = options.published;
  manifest["mods"] = std::move(modEntries);
  manifest["files"] = std::move(fileEntries);
  // dump throws on text that is not valid UTF-8, which can come in through a JAR's own metadata.
  try {
    result.manifest = manifest.dump(2) + "\n";
  } catch (const json::exception&) {
    refuse(where + ": hay texto que no es UTF-8 valido");
  }
  // The checks read back the very bytes that will be written, not the object they came from.
  // refuse throws, so the first finding is the one reported.
  const json written = json::parse(result.manifest);
  for (const std::string& finding : modpackManifestFindings(written, *siteHost)) refuse(finding);
  for (const std::string& finding : catalogueFindings(written)) refuse(finding);
  result.mods = written["mods"].size();
  result.files = written["files"].size();

  // Signed before the first write to the site, so that a failure with the key leaves the site
  // untouched. The signature covers these exact bytes, so result.manifest must not change after
  // this line.
  const std::string signature = options.keyPem.empty() ? std::string() : signatureText(options.keyPem, result.manifest);
  const fs::path root(siteDir);
  for (const auto& [relative, file] : onSite) writeAtomically(root / relative, file->bytes);
  // The manifest last: a site copied while it is written never lists a file
  // that is not there yet.
  fs::create_directories(root);
  if (!signature.empty()) writeFileBytes((root / "manifest.json.sig").string(), signature);
  writeFileBytes((root / "manifest.json").string(), result.manifest);
  return result;
}

// Returns the archive's bytes and writes nothing. The manifest has to pass the same modpack checks
// as on import before its paths are used to read files.
std::string exportMrpack(const std::string& siteDir, const std::string& site) {
  const auto siteHost = siteHostOf(site);
  if (!siteHost) refuse("--site debe ser https://SERVIDOR[:PUERTO]: " + site);
  const std::string base = baseOf(site);
  const fs::path root(siteDir);
  std::string text = readFileBytes((root / "manifest.json").string());
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) refuse("manifest.json no es JSON");
  if (const auto findings = modpackManifestFindings(manifest, *siteHost); !findings.empty()) {
    refuse("manifest.json: " + findings.front());
  }

  struct Out {
    std::string path;
    ordered_json entry;
  };
  std::vector<Out> indexed;
  std::vector<ZipWriteEntry> overrideEntries;
  auto add = [&](const json& item, const std::string& path, const std::string& kind) {
    // Each item ends in one of three ways: a config file found on the site becomes an override,
    // other items become index entries, and one whose size or digests cannot be had is refused.
    const std::string relative = asText(member(item, "relativePath"));
    const std::string digest = asciiLower(asText(member(item, "sha256")));
    std::string sha1 = asciiLower(asText(member(item, "sha1")));
    std::string sha512 = asciiLower(asText(member(item, "sha512")));
    std::optional<std::uint64_t> size;
    if (const json* given = member(item, "size"); given != nullptr && asInteger(given)) size = *asInteger(given);
    std::optional<std::string> bytes;
    if (!relative.empty()) {
      bytes = readFileBytes((root / relative).string());
      // The published SHA-256 ties the file on disk to the manifest. Once it matches, SHA-1,
      // SHA-512 and the size are taken from the bytes, so a manifest without them can still be
      // exported.
      if (sha(*bytes) != digest) refuse(relative + ": su SHA-256 no es el que publica manifest.json");
      if (size && bytes->size() != *size) refuse(relative + ": su tamano no es el que publica manifest.json");
      sha1 = sha1Hex(*bytes);
      sha512 = sha512Hex(*bytes);
      size = bytes->size();
    }
    // For a file that is not on the site the manifest is the sole source, so all three values must
    // be there and well formed.
    if (!lowerHex(sha1, 40) || !lowerHex(sha512, 128) || !size) {
      refuse(path + ": no esta en el sitio y manifest.json no da su tamano, SHA-1 y SHA-512");
    }
    const std::string policy = asciiLower(asText(member(item, "policy")));
    if (kind == "config" && bytes) {
      overrideEntries.push_back({.name = "overrides/" + path, .data = std::move(*bytes)});
      return;
    }
    ordered_json entry;
    entry["path"] = path;
    entry["hashes"] = {{"sha1", sha1}, {"sha512", sha512}};
    const bool clientOnly = kind == "resourcepack" || kind == "shaderpack";
    // Resource packs and shader packs concern the client alone; everything else is marked as
    // needed on the server too. The import above reads only the client value.
    entry["env"] = {{"client", policy == "optional" ? "optional" : "required"},
                    {"server", clientOnly ? "unsupported" : "required"}};
    std::vector<std::string> downloads;
    if (const json* given = member(item, "downloads"); given != nullptr && given->is_array()) {
      for (const json& address : *given) downloads.push_back(asText(&address));
    }
    // The site's own address goes last, after the external ones. An import with the same site can
    // recognise it through sitePathOf and give the file its old place again.
    if (!relative.empty()) downloads.push_back(base + "/" + encodeRepositoryPath(relative));
    entry["downloads"] = downloads;
    entry["fileSize"] = *size;
    indexed.push_back({path, std::move(entry)});
  };
  if (const json* mods = member(manifest, "mods"); mods != nullptr && mods->is_array()) {
    for (const json& mod : *mods) add(mod, "mods/" + asText(member(mod, "filename")), "mod");
  }
  if (const json* files = member(manifest, "files"); files != nullptr && files->is_array()) {
    for (const json& file : *files) add(file, asText(member(file, "path")), asText(member(file, "kind")));
  }
  // Sorted by path, so the archive does not depend on the order of the lists in the manifest,
  // where the import sorts mods by id.
  std::sort(indexed.begin(), indexed.end(), [](const Out& a, const Out& b) { return a.path < b.path; });
  std::sort(overrideEntries.begin(), overrideEntries.end(),
            [](const ZipWriteEntry& a, const ZipWriteEntry& b) { return a.name < b.name; });

  ordered_json index;
  index["formatVersion"] = 1;
  index["game"] = "minecraft";
  index["versionId"] = asText(member(manifest, "packVersion"));
  const std::string serverName = asText(member(manifest, "serverName"));
  // The import stores the index's name as serverName, so a name survives the trip both ways; an
  // empty one gets a fixed text.
  index["name"] = serverName.empty() ? "NIVRA" : serverName;
  index["files"] = ordered_json::array();
  for (Out& out : indexed) index["files"].push_back(std::move(out.entry));
  index["dependencies"] = {{"minecraft", asText(member(manifest, "minecraft"))},
                           {"fabric-loader", asText(member(manifest, "loaderVersion"))}};
  std::vector<ZipWriteEntry> zip;
  // The index is the first entry, and the overrides follow in name order.
  zip.push_back({.name = std::string(kIndexName), .data = index.dump(2) + "\n"});
  for (ZipWriteEntry& entry : overrideEntries) zip.push_back(std::move(entry));
  return writeZip(zip);
}

}  // namespace nivra::pack
