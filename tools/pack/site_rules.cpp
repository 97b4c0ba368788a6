/*
 * Checks what a mod pack's site publishes (the updater's manifest, the release ZIP and the pack's
 * manifest) and returns the problems as lists of Spanish texts, where an empty list means none was
 * found. JSON fields are read through lenient helpers that turn a missing or oddly typed value
 * into an empty text, a zero or no value, so that the checks decide what is wrong instead of the
 * parser throwing. Path and address rules sit beneath the manifest checks and answer with an empty
 * string when they accept. Nothing is kept between calls, and the JSON pointers passed around
 * point into the caller's manifest, which must stay alive and unchanged meanwhile.
 */
#include "site_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <cctype>
#include <set>

#include "../../installer/extract.h"
#include "../../installer/json_text.h"
#include "../../installer/payload.h"
#include "../../installer/zip_reader.h"
#include "modpack.h"
#include "release.h"

namespace nivra::pack {
namespace {

using nlohmann::json;

// A lone value counts as a list of one and nulls are skipped. Ids made only of blanks are dropped
// at the end, so ["a", " ", null] gives just "a".
std::vector<std::string> idList(const json* value) {
  std::vector<std::string> ids;
  if (value == nullptr || value->is_null()) return ids;
  if (!value->is_array()) {
    ids.push_back(asText(value));
  } else {
    for (const json& item : *value) {
      if (!item.is_null()) ids.push_back(asText(&item));
    }
  }
  std::erase_if(ids, [](const std::string& id) { return id.find_first_not_of(" \t\r\n") == std::string::npos; });
  return ids;
}

// The pointers refer to elements inside the manifest. An entry that is no object is kept: member()
// finds nothing in it, its fields read as empty, and the checks report it.
std::vector<const json*> modEntries(const json& manifest) {
  std::vector<const json*> entries;
  const json* mods = member(manifest, "mods");
  if (mods == nullptr || mods->is_null()) return entries;
  if (!mods->is_array()) {
    entries.push_back(mods);
    return entries;
  }
  for (const json& mod : *mods) {
    if (!mod.is_null()) entries.push_back(&mod);
  }
  return entries;
}

// Only a JSON true counts; the text "true" or the number 1 leaves the mod unselected.
bool defaultChoice(const json& mod) {
  const json* chosen = member(mod, "default");
  return chosen != nullptr && chosen->is_boolean() && chosen->get<bool>();
}

// Reads `files` by the rules modEntries uses for `mods`: a lone value is a list of one, and null
// entries are skipped.
std::vector<const json*> fileEntries(const json& manifest) {
  std::vector<const json*> entries;
  const json* files = member(manifest, "files");
  if (files == nullptr || files->is_null()) return entries;
  if (!files->is_array()) {
    entries.push_back(files);
    return entries;
  }
  for (const json& file : *files) {
    if (!file.is_null()) entries.push_back(&file);
  }
  return entries;
}

// `downloads` as a list of texts; a single text counts as a list of one.
std::vector<std::string> addressList(const json* value) {
  std::vector<std::string> addresses;
  if (value == nullptr || value->is_null()) return addresses;
  if (!value->is_array()) {
    addresses.push_back(asText(value));
    return addresses;
  }
  // Nulls stay here, unlike in idList: each becomes an empty text, which downloadFinding then
  // refuses, and the list still counts as not empty.
  for (const json& item : *value) addresses.push_back(asText(&item));
  return addresses;
}

// An empty text counts as absent, just like null or a missing key.
bool present(const json* value) { return value != nullptr && !value->is_null() && !asText(value).empty(); }

// A published size as the updater takes one: a JSON number with no
// fraction, not negative. A text or a fraction would pass here and be
// refused by every client.
bool wholeSize(const json* value) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) return true;
  // The JSON parser stores non-negative integers as unsigned, so a parsed number that gets here is
  // negative; a signed value set from code may still be positive.
  if (value->is_number_integer()) return value->get<long long>() >= 0;
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // 1e3 passes and 1.5 does not. The bound lies just under 2^63, about 9.22e18, so an accepted
    // value fits a signed 64-bit integer. NaN fails the comparisons.
    return number >= 0 && number <= 9.2e18 && std::floor(number) == number;
  }
  return false;
}

// Windows' reserved device names, matched on the part before the first dot
// without its trailing blanks, as Windows reads "AUX .txt" as AUX; COM and
// LPT take the superscript digits one to three too.
bool reservedName(std::string_view segment) {
  std::string base = asciiLower(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::string_view kNames[] = {"con", "prn", "aux", "nul"};
  if (std::find(std::begin(kNames), std::end(kNames), base) != std::end(kNames)) return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  // The base starts with three known letters here, so the cut is in range. "com" alone leaves
  // nothing and "com10" leaves two characters, so neither is reserved, while "com1" is. The
  // superscript digits take two bytes each, which is why they miss the one-byte test.
  const std::string_view digit = std::string_view(base).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³ in UTF-8
}

// Expects text already in lower case: a capital letter is refused.
bool hostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

}  // namespace

// Splits an https address into a lower-case host and a port, and gives nothing when any part is
// malformed. With no port written, the port keeps the value SiteHost starts with. An IPv6 host
// keeps its brackets.
std::optional<SiteHost> siteHostOf(std::string_view address) {
  if (address.size() < 8 || asciiLower(address.substr(0, 8)) != "https://") return std::nullopt;
  std::string_view rest = address.substr(8);
  // The authority runs to the first slash, question mark or hash, or to the end when there is
  // none: "host:8443/a?b" gives "host:8443".
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // With user information allowed, the split at the first colon would read "user:1@host" as the
  // host "user".
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  SiteHost out;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = asciiLower(authority.substr(0, close + 1));
    // The host holds at least its two brackets here, so stepping one in from each end keeps the
    // range valid.
    if (!std::all_of(out.host.begin() + 1, out.host.end() - 1,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; })) {
      return std::nullopt;
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // Only a port may follow the closing bracket; "[::1]x" is refused.
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.find(':');
    out.host = asciiLower(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      // A colon with no digits after it is refused, not read as the default port.
      if (port.empty()) return std::nullopt;
    }
    // Dots at either end or side by side would leave an empty label. Capitals were lowered above,
    // so hostChar refuses none of them.
    if (out.host.empty() || !std::all_of(out.host.begin(), out.host.end(), hostChar) || out.host.front() == '.' ||
        out.host.back() == '.' || out.host.find("..") != std::string::npos) {
      return std::nullopt;
    }
  }
  if (!port.empty()) {
    // At most five digits keeps std::stoi from overflowing: the largest value it can see is 99999,
    // which the range test below then refuses.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    out.port = std::stoi(std::string(port));
    if (out.port < 1 || out.port > 65535) return std::nullopt;
  }
  return out;
}

// Returns an empty string for a path that may be written under the game folder, otherwise the
// message to report. The path must be relative, use forward slashes, and hold only segments that
// Windows keeps as they are written.
std::string gamePathFinding(std::string_view path) {
  const std::string named = "Ruta de archivo no valida: " + std::string(path);
  if (path.empty() || path.front() == '/') return named;  // absolute, or a UNC path written with slashes
  // A backslash is a separator on Windows and a device prefix's start; a
  // colon a drive letter or an alternate data stream.
  if (path.find_first_of("\\:*?\"<>|") != std::string_view::npos) return named;
  // Without the cast, bytes of UTF-8 letters would be negative where char is signed, and would be
  // taken for control characters.
  if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return named;
  }
  for (std::size_t start = 0;;) {
    // The last segment has no slash after it, so its end is the path's size. "a//b" and "a/" both
    // yield an empty segment and are refused: for "a/" the last round starts at 2, the size, and
    // cuts nothing.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    // Windows drops a trailing dot or blank, so two names would meet in one file.
    if (segment.empty() || segment == "." || segment == ".." || segment.back() == '.' || segment.back() == ' ' ||
        reservedName(segment)) {
      return named;
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  return {};
}

// The folder name is matched with its case, so "Config/a" has no kind. Only the first segment is
// looked at; the rest of the path is left to gamePathFinding.
std::string fileKindOf(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('/'));
  if (first.size() == path.size()) return {};  // a file at the game folder's root
  if (first == "config") return "config";
  if (first == "resourcepacks") return "resourcepack";
  if (first == "shaderpacks") return "shaderpack";
  return {};
}

// Works byte by byte and keeps slashes as separators: a space becomes %20, and a letter stored as
// C3 B1 becomes %C3%B1. A percent sign is encoded too, so pass the plain path; one already encoded
// would be encoded twice.
std::string encodeRepositoryPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // As an unsigned byte, the shift and the mask below both give an index from 0 to 15; a
    // negative char would index before the table.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Accepts "versions/", one folder segment, "files/", then a valid game path in a folder that has a
// kind. "versions/1.2/files/config/a.toml" is cut to "1.2/files/config/a.toml", then to
// "files/config/a.toml", then to "config/a.toml", whose kind is config. The first word is matched
// in any case, "files/" only in lower case.
bool safeFileRelativePath(std::string_view path) {
  if (path.size() < 9 || asciiLower(path.substr(0, 9)) != "versions/") return false;
  path.remove_prefix(9);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !safeFolderSegment(path.substr(0, slash))) return false;
  path.remove_prefix(slash + 1);
  if (!path.starts_with("files/")) return false;
  path.remove_prefix(6);
  return gamePathFinding(path).empty() && !fileKindOf(path).empty();
}

// Returns an empty string when the address may be used: it is on the site's own host and port, or
// on a host of kDownloadHosts with no port written. The tests go from the most specific message to
// the general one, so their order decides what is reported.
std::string downloadFinding(std::string_view address, const SiteHost& site) {
  const std::string text(address);
  if (asciiLower(address.substr(0, 7)) == "http://") return "Las descargas deben usar HTTPS: " + text;
  if (asciiLower(address.substr(0, std::min<std::size_t>(8, address.size()))) != "https://") {
    return "Direccion de descarga no valida: " + text;
  }
  // Some URL readers treat a backslash as a slash and would end the host at another place than
  // siteHostOf does.
  if (std::any_of(address.begin(), address.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\'; })) {
    return "Direccion de descarga no valida: " + text;
  }
  const std::string_view rest = address.substr(8);
  // siteHostOf refuses credentials as well, but with no reason given; testing first allows a
  // message of its own.
  if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos) {
    return "Direccion de descarga con credenciales: " + text;
  }
  const auto host = siteHostOf(address);
  if (!host) return "Direccion de descarga no valida: " + text;
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The colons inside an IPv6 host are no port mark, so there the search starts at the closing
  // bracket, which siteHostOf has already shown to exist.
  const bool explicitPort = authority.find(':', authority.starts_with('[') ? authority.find(']') : 0) != std::string_view::npos;
  // An empty site host turns this match off and leaves only the list of known hosts.
  if (!site.host.empty() && host->host == site.host && host->port == site.port) return {};
  const bool known = std::find(std::begin(kDownloadHosts), std::end(kDownloadHosts), host->host) != std::end(kDownloadHosts);
  // A written port disqualifies a listed host even when it is 443, the https default.
  if (known && !explicitPort) return {};
  return "Servidor de descarga no permitido: " + text;
}

// Finds a key in any case. Keys are walked in byte order, so with both "Size" and "size" the
// first, "Size", wins. A null value still gives a pointer, so callers must test for null apart
// from a missing key.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const std::string wanted = asciiLower(key);
  for (const auto& [name, value] : object.items()) {
    if (asciiLower(name) == wanted) return &value;
  }
  return nullptr;
}

// Missing and null give 0, while a value that is no number gives nothing; callers must handle
// both. Numeric texts are taken, so "12 " is 12 but "12abc" is refused, as are booleans, lists and
// objects.
std::optional<long long> asInteger(const json* value) {
  if (value == nullptr || value->is_null()) return 0;
  double number = 0;
  if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    const std::string text = value->get<std::string>();
    std::size_t used = 0;
    try {
      number = std::stod(text, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // std::stod stops at the first character it cannot use; only blanks and tabs may remain after
    // it.
    if (text.find_first_not_of(" \t", used) != std::string::npos) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // std::stod also reads "inf" and "nan", and casting those or a value out of range to an integer
  // would be undefined.
  if (!std::isfinite(number) || std::fabs(number) > 9.2e18) return std::nullopt;
  // Rounds to the nearest integer and, in the default rounding mode, halves to the even one: 2.5
  // gives 2 and 3.5 gives 4.
  return static_cast<long long>(std::nearbyint(number));
}

// Missing and null both read as empty text, so a required field left out fails its format check
// without a test of its own. Numbers, lists and objects come back as their JSON text.
std::string asText(const json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
  return value->dump();
}

// Goes on after a failed check, so one call lists all the problems it finds; only a manifest that
// is no object ends it at once.
std::vector<std::string> remoteManifestFindings(const json& manifest) {
  std::vector<std::string> findings;
  if (!manifest.is_object()) return {"El manifiesto de actualizador no tiene el formato esperado."};
  if (asInteger(member(manifest, "schema")) != 1) {
    findings.push_back("El manifiesto de actualizador no tiene el formato esperado.");
  }
  const std::string version = asText(member(manifest, "version"));
  if (!publishableVersion(version)) findings.push_back("Version de actualizador invalida.");
  // The path is derived again from the version and must match exactly, so a manifest cannot name
  // one version and point to another's file.
  if (asText(member(manifest, "file")) != releasePath(version)) {
    findings.push_back("La ruta publicada del release no es segura o no coincide con su version.");
  }
  if (!hexDigest(asText(member(manifest, "sha256")))) findings.push_back("SHA256 del release invalido.");
  const auto size = asInteger(member(manifest, "size"));
  // A missing size reads as 0 and is refused by the lower bound; a size that is no number gives
  // nothing and is refused first.
  if (!size || *size <= 0 || *size > static_cast<long long>(kMaxPublishedSize)) {
    findings.push_back("Tamano publicado fuera de los limites admitidos.");
  }
  if (!hexDigest(asText(member(manifest, "bootstrapSha256")))) findings.push_back("SHA256 del iniciador invalido.");
  return findings;
}

// Checks the entries' names and declared sizes, then reads each one that passes to its end. An
// archive that cannot be opened gives that single finding.
std::vector<std::string> releaseArchiveFindings(std::string_view bytes) {
  auto opened = ZipArchive::open(bytes);
  if (!opened.ok()) return {opened.error().text()};
  const ZipArchive& archive = opened.value();
  const auto& entries = archive.entries();
  std::vector<std::string> findings;
  if (entries.size() > kMaxReleaseEntries) findings.push_back("demasiados archivos en el release");
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    // Names are compared with their case here, although duplicates are looked for without it.
    const bool allowed = std::find(kRequiredScripts.begin(), kRequiredScripts.end(), entry.name) != kRequiredScripts.end() ||
                         std::find(kReleaseTextFiles.begin(), kReleaseTextFiles.end(), entry.name) != kReleaseTextFiles.end();
    if (entry.name.ends_with("/") || entry.folder) {
      findings.push_back("El release no debe incluir carpetas internas.");
      continue;
    }
    // The name is recorded only when it is allowed, so an unauthorized entry cannot count later as
    // a required script.
    if (!allowed || !seen.insert(asciiLower(entry.name)).second) {
      findings.push_back("Entrada no autorizada o duplicada dentro del ZIP: " + entry.name);
      continue;
    }
    // Declared sizes add up before anything is inflated. Once the total passes the limit it stays
    // past it, so every later allowed entry is reported and skipped unread.
    total += entry.declaredSize;
    if (entry.declaredSize > kMaxEntrySize || total > kMaxReleaseSize) {
      findings.push_back("El release excede los limites de extraccion.");
      continue;
    }
    // Both clients inflate every entry; one that fails there fails here.
    auto stream = archive.openEntry(i);
    if (!stream.ok()) {
      findings.push_back(stream.error().text());
      continue;
    }
    char buffer[65536];
    for (;;) {
      // The bytes are thrown away: reading on until a read returns 0 only shows whether the whole
      // entry can be inflated.
      auto got = stream.value().read(buffer, sizeof buffer);
      if (!got.ok()) {
        findings.push_back(got.error().text());
        break;
      }
      if (got.value() == 0) break;
    }
    stream.value().close();
  }
  // An entry refused for its size or for a failed read is already in `seen`, so it is not reported
  // as missing too.
  for (const std::string_view name : kRequiredScripts) {
    if (!seen.contains(asciiLower(name))) findings.push_back("Falta archivo fundamental: " + std::string(name));
  }
  return findings;
}

// Each mod or file gives at most one finding from its chain of tests, the first that fails, so
// reordering a chain changes what is reported. Repeated ids and unmet requirements are looked for
// afterwards, over all the mods together.
std::vector<std::string> modpackManifestFindings(const json& manifest, const SiteHost& site) {
  if (!manifest.is_object()) return {"Formato de manifest no compatible."};
  std::vector<std::string> findings;
  if (asInteger(member(manifest, "schema")) != 1) findings.push_back("Formato de manifest no compatible.");
  if (asciiLower(asText(member(manifest, "loader"))) != kLoader) findings.push_back("El pack no es Fabric.");
  const std::string minecraft = asText(member(manifest, "minecraft"));
  if (minecraft != kGameVersion) {
    findings.push_back("Este prototipo esta preparado para Minecraft " + std::string(kGameVersion) +
                       "; el pack declara " + minecraft);
  }
  const auto mods = modEntries(manifest);
  for (const json* mod : mods) {
    const std::string file = asText(member(*mod, "filename"));
    const std::string url = asText(member(*mod, "url"));
    const std::string policy = asciiLower(asText(member(*mod, "policy")));
    const json* relative = member(*mod, "relativePath");
    const auto downloads = addressList(member(*mod, "downloads"));
    std::string badDownload;
    for (const std::string& address : downloads) {
      // Keeps the first refused address only. It is reported further down, after the tests on the
      // name and the site path.
      if (badDownload.empty()) badDownload = downloadFinding(address, site);
    }
    const json* size = member(*mod, "size");
    // A mod fetched only from its downloads needs no place on the site.
    const bool onSite = present(relative) || downloads.empty();
    if (!safeJarName(file)) {
      findings.push_back("Nombre de JAR no seguro: " + file);
    } else if (onSite && !safeRelativePath(asText(relative))) {
      findings.push_back("Ruta de descarga no valida: " + asText(relative));
    } else if (!badDownload.empty()) {
      findings.push_back(badDownload);
    } else if (size != nullptr && !size->is_null() && !wholeSize(size)) {
      // A mod may leave its size out; only one that is given and is not whole gets here.
      findings.push_back("Tamano no valido: " + file);
    } else if (!hexDigest(asText(member(*mod, "sha256")))) {
      findings.push_back("Hash SHA256 no valido: " + file);
    } else if (policy != "required" && policy != "optional") {
      findings.push_back("Politica invalida: " + file);
    } else if (!url.empty() && asciiLower(url.substr(0, 8)) != "https://") {
      findings.push_back("Enlace de mod debe ser HTTPS: " + file);
    } else if (utf16Length(asText(member(*mod, "description"))) > kMaxDescriptionLength) {
      findings.push_back("Descripcion demasiado larga: " + file);
    }
  }
  // The pack's files outside mods, after the mods as a client meets them.
  std::set<std::string> paths;
  for (const json* entry : fileEntries(manifest)) {
    const std::string path = asText(member(*entry, "path"));
    const std::string kind = asText(member(*entry, "kind"));
    const std::string policy = asciiLower(asText(member(*entry, "policy")));
    const std::string url = asText(member(*entry, "url"));
    const json* relative = member(*entry, "relativePath");
    const auto downloads = addressList(member(*entry, "downloads"));
    std::string badDownload;
    for (const std::string& address : downloads) {
      if (badDownload.empty()) badDownload = downloadFinding(address, site);
    }
    if (const std::string bad = gamePathFinding(path); !bad.empty()) {
      findings.push_back(bad);
    } else if (fileKindOf(path).empty()) {
      findings.push_back("Ruta fuera de config, resourcepacks y shaderpacks: " + path);
    } else if (kind != fileKindOf(path)) {
      findings.push_back("Tipo de archivo no coincide con su carpeta: " + path);
    } else if (!paths.insert(asciiLower(path)).second) {
      // Windows would put "config/A.txt" and "config/a.txt" in the same file. A path is recorded
      // only after passing the tests above, so one already refused does not make a later one a
      // repeat.
      findings.push_back("Ruta repetida (sin distinguir mayusculas): " + path);
    } else if (!hexDigest(asText(member(*entry, "sha256")))) {
      findings.push_back("Hash SHA256 no valido: " + path);
    } else if (!wholeSize(member(*entry, "size"))) {
      // A missing size ends here too, since wholeSize refuses it: files must declare theirs,
      // unlike mods.
      findings.push_back("Tamano no valido: " + path);
    } else if (policy != "required" && policy != "optional") {
      findings.push_back("Politica invalida: " + path);
    } else if (kind == "config" && policy != "required") {
      // The policy is known to be one of the two valid words by now, so this means a config file
      // marked optional.
      findings.push_back("Un archivo de configuracion siempre es obligatorio: " + path);
    } else if (!url.empty() && asciiLower(url.substr(0, 8)) != "https://") {
      findings.push_back("Enlace de archivo debe ser HTTPS: " + path);
    } else if (utf16Length(asText(member(*entry, "description"))) > kMaxDescriptionLength) {
      findings.push_back("Descripcion demasiado larga: " + path);
    } else if ((present(relative) || downloads.empty()) && !safeFileRelativePath(asText(relative))) {
      // As with mods, the site path may be left out only when there are downloads; one that is
      // given is checked even then.
      findings.push_back("Ruta de descarga no valida: " + asText(relative));
    } else if (!badDownload.empty()) {
      findings.push_back(badDownload);
    }
  }
  // All ids are gathered before any requirement is looked up, so a mod may require one listed
  // after it.
  std::set<std::string> ids;
  for (const json* mod : mods) {
    const std::string id = asText(member(*mod, "id"));
    // A blank id stops at the first test and never enters the set. Case is ignored, so "Foo" and
    // "foo" collide.
    if (id.find_first_not_of(" \t\r\n") == std::string::npos || !ids.insert(asciiLower(id)).second) {
      findings.push_back("ID duplicado o vacio: " + id);
    }
  }
  for (const json* mod : mods) {
    for (const std::string& need : idList(member(*mod, "requires"))) {
      if (!ids.contains(asciiLower(need))) {
        findings.push_back("Catalogo inconsistente: " + asText(member(*mod, "id")) + " requiere " + need);
      }
    }
  }
  return findings;
}

// Works out which mods are on by default and reports unresolved dependencies and declared
// conflicts among those only; an optional mod that nothing selects is not looked at.
std::vector<std::string> catalogueFindings(const json& manifest) {
  std::map<std::string, const json*> byId;
  // With a repeated id the first mod is kept, since emplace does not replace.
  for (const json* mod : modEntries(manifest)) byId.emplace(asciiLower(asText(member(*mod, "id"))), mod);
  auto name = [](const json* mod) { return asText(member(*mod, "name")); };

  // The selection a player gets without touching a box.
  std::set<std::string> selected;
  std::vector<std::string> pending;
  for (const auto& [id, mod] : byId) {
    if (asciiLower(asText(member(*mod, "policy"))) == "required" || defaultChoice(*mod)) pending.push_back(id);
  }
  // Follows requirements from mod to mod. If A is required, A needs B and B needs C, the list goes
  // from A to B to C and all three end up selected, even when B and C are optional.
  while (!pending.empty()) {
    const std::string id = pending.back();
    pending.pop_back();
    // A mod already selected is not expanded again, which ends the loop when A requires B and B
    // requires A.
    if (!selected.insert(id).second) continue;
    for (const std::string& need : idList(member(*byId.at(id), "requires"))) {
      // Ids the catalogue lacks are skipped, since modpackManifestFindings reports them. Thus
      // `selected` holds only keys of byId, and the at() calls cannot throw.
      if (byId.contains(asciiLower(need))) pending.push_back(asciiLower(need));
    }
  }

  std::vector<std::string> findings;
  std::set<std::pair<std::string, std::string>> conflicts;
  for (const std::string& id : selected) {
    const json* mod = byId.at(id);
    const auto missing = idList(member(*mod, "unresolvedDependencies"));
    if (!missing.empty()) {
      std::string list;
      for (const std::string& dep : missing) list += (list.empty() ? "" : ", ") + dep;
      findings.push_back("Faltan dependencias en el pack para " + name(mod) + ": " + list +
                         ". Revisa el publicador antes de continuar.");
    }
    for (const std::string& other : idList(member(*mod, "breaksWith"))) {
      const std::string key = asciiLower(other);
      // Only conflicts between two selected mods count, and a mod naming itself is ignored.
      // Putting the smaller id first makes "b breaks a" and "a breaks b" the same pair in the set.
      if (key != id && selected.contains(key)) conflicts.emplace(std::min(id, key), std::max(id, key));
    }
  }
  // A pair declared from both sides is one conflict.
  for (const auto& [a, b] : conflicts) {
    findings.push_back("Conflicto declarado: " + name(byId.at(a)) + " y " + name(byId.at(b)) +
                       ". Revisa los mods seleccionados.");
  }
  return findings;
}

}  // namespace nivra::pack
