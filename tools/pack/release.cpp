/*
 * Assembles PowerShell scripts from their parts, packs them into the release archive, and turns
 * archive, bootstrap and icon into an update site or into C++ source that embeds them. Data passes
 * between the steps as whole byte strings, and hashes are taken from those same strings, so a
 * manifest describes exactly the bytes handed to it. writeReleaseFolder has to run before
 * buildReleaseArchive when the archive is to be made from that folder, since the latter only reads
 * finished scripts. Bad input is refused by exception, and output reaches its final name through
 * writeFileBytes.
 */
#include "release.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "../../installer/bundle.h"
#include "../../installer/payload.h"
#include "signing.h"
#include "zip_writer.h"

namespace nivra::pack {
namespace {

// Called before a version is placed in a script, an archive or the bundle manifest. siteManifest
// uses the narrower publishableVersion instead.
void requireValidVersion(std::string_view version) {
  if (!validVersion(version)) throw std::runtime_error("version no valida: " + std::string(version));
}

// Writes 24 bytes to a source line. The two bytes "A\n" become 0x41, 0x0a, 0x00: the last zero is
// the extra byte, which is why payloadSource states each size separately instead of using sizeof.
void appendArray(std::string& out, std::string_view name, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "alignas(16) const unsigned char ";
  out += name;
  out += "[] = {";
  // One byte more than the item, so that no array is ever empty.
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n   ";
    // The cast keeps bytes from 0x80 up positive. Where char is signed they would otherwise turn
    // negative, and the shift below would index outside kHex.
    const auto b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    out += " 0x";
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
    out += ',';
  }
  out += "\n};\n";
}

}  // namespace

std::string versionFileText(std::string_view version) { return std::string(version); }

std::string playerReadmeText(std::string_view version) {
  return "NIVRA Minecraft v" + std::string(version) + "\r\n" +
         "Se instala bajo LOCALAPPDATA. No contiene JAR personales.\r\n";
}

std::string buildReleaseArchive(const std::string& releaseDir, std::string_view version) {
  requireValidVersion(version);
  std::vector<ZipWriteEntry> entries;
  // The entries follow the order of kRequiredScripts, not that of the folder, and one unreadable
  // script stops the whole archive because readFileBytes throws.
  for (const std::string_view name : kRequiredScripts) {
    entries.push_back({.name = std::string(name), .data = readFileBytes(releaseDir + "/" + std::string(name))});
  }
  entries.push_back({.name = "LEEME_JUGADOR.txt", .data = playerReadmeText(version)});
  entries.push_back({.name = "VERSION.txt", .data = versionFileText(version)});
  return writeZip(entries);
}

// Takes three bytes at a time as one 24-bit number and emits it as four 6-bit digits. A lone "M"
// (0x4D) gives v = 0x4D0000, so the digits are 19 and 16, "TQ", and the two absent bytes become
// "==".
std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact final length, as every started group of three yields four characters: 4 bytes give 6
  // / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kMainScript = "NIVRA-Updater.ps1";

// Base64 in a single-quoted here-string, 76 characters a line: the decoder
// skips the line ends, and no line of the script grows unreadably long.
std::string hereStringBase64(std::string_view data) {
  // Base64 contains no quote, so the text can't hold the '@ that ends the here-string. That
  // terminator must stand at the start of a line, which the line end after each chunk ensures.
  const std::string text = base64(data);
  std::string out = "@'\n";
  for (std::size_t i = 0; i < text.size(); i += 76) {
    out += text.substr(i, 76);
    out += '\n';
  }
  return out + "'@";
}

// The version goes between single quotes without escaping, so callers must have checked it first,
// as assembleMainScript does. The icon's hash and its Base64 come from the same bytes and
// therefore agree.
std::string generatedConstants(std::string_view version, std::string_view icon, std::string_view brandPng) {
  return "# ---- generado por nivra-pack: version e identidad visual (payload/assets)\n"
         "$script:NIVRAReleaseVersion = '" + std::string(version) + "'\n"
         "$script:NIVRAIconSha256 = '" + sha(icon) + "'\n"
         "$script:NIVRAIconBase64 = " + hereStringBase64(icon) + "\n"
         "$script:NIVRABrandPng = " + hereStringBase64(brandPng) + "\n";
}

// Every *.ps1 of partsDir in byte order (not the directory's: two builds give
// the same bytes), each headed by a comment line naming it; afterFirst lands
// right after the first part.
std::string assembleParts(const std::string& partsDir, std::string_view afterFirst) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(partsDir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".ps1") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // An empty folder is an error; otherwise the result would be a script holding nothing but a
  // byte-order mark.
  if (names.empty()) throw std::runtime_error("no hay partes en " + partsDir);
  const std::string folder = std::filesystem::path(partsDir).filename().string();
  // The result carries one byte-order mark, at its very start. Each part has its own cut off
  // below, since a mark in the middle would become a stray character in the script.
  std::string out(kBom);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string text = readFileBytes(partsDir + "/" + names[i]);
    if (text.substr(0, kBom.size()) != kBom) throw std::runtime_error("la parte no es UTF-8 con BOM: " + names[i]);
    // A single carriage return refuses the part. The generated lines end in LF, and
    // withQuotedSetting expects the closing quote to be the last character before the LF.
    if (text.find('\r') != std::string::npos) throw std::runtime_error("la parte no tiene finales LF: " + names[i]);
    out += "# ---- parte " + folder + "/" + names[i] + "\n";
    out += text.substr(kBom.size());
    // A part without a final line end would otherwise run into the next part's heading comment.
    // For an empty part the heading's own line end already satisfies the test.
    if (out.back() != '\n') out += '\n';
    if (i == 0) out += afterFirst;
  }
  return out;
}

}  // namespace

std::string assembleMainScript(const std::string& partsDir, std::string_view version, std::string_view icon,
                               std::string_view brandPng) {
  requireValidVersion(version);
  if (icon.empty() || brandPng.empty()) throw std::runtime_error("faltan el icono o la imagen de marca");
  // The constants follow the first part, before any function reads them.
  return assembleParts(partsDir, generatedConstants(version, icon, brandPng));
}

std::string assembleModuleScript(const std::string& partsDir) { return assembleParts(partsDir, {}); }

void writeReleaseFolder(const std::string& sourceDir, const std::string& assetsDir, std::string_view version,
                        const std::string& outDir, std::string_view site) {
  // The main script is assembled in memory before outDir is created, so a bad part or a missing
  // asset leaves no folder behind.
  std::string main = assembleMainScript(sourceDir + "/NIVRA-Updater", version,
                                        readFileBytes(assetsDir + "/NIVRA-Minecraft.ico"),
                                        readFileBytes(assetsDir + "/NIVRA-Minecraft-brand.png"));
  if (!site.empty()) main = withQuotedSetting(main, "$script:NIVRADefaultRepository = '", site);
  std::filesystem::create_directories(outDir);
  for (const std::string_view name : kRequiredScripts) {
    const std::string target = outDir + "/" + std::string(name);
    if (name == kMainScript) {
      writeFileBytes(target, main);
      continue;
    }
    // A module kept in parts has a folder of its name; a file beside that
    // folder would be a stale copy that no one edits any more.
    const std::string file = sourceDir + "/" + std::string(name);
    // Drops the four characters of ".ps1", so "X.ps1" looks for a folder "X". This relies on the
    // names in kRequiredScripts having that ending.
    const std::string parts = file.substr(0, file.size() - 4);
    if (std::filesystem::is_directory(parts)) {
      if (std::filesystem::exists(file)) throw std::runtime_error("hay a la vez " + file + " y la carpeta de sus partes");
      writeFileBytes(target, assembleModuleScript(parts));
    } else {
      writeFileBytes(target, readFileBytes(file));
    }
  }
}

std::string withDefaultRepository(std::string_view script, std::string_view url) {
  return withQuotedSetting(script, "[string]$Repository = '", url);
}

std::string withQuotedSetting(std::string_view script, std::string_view kPrefix, std::string_view url) {
  // The address lands between single quotes in PowerShell source: anything
  // that could end the literal or the line is refused, not escaped.
  if (url.substr(0, 8) != "https://" || url.size() == 8) {
    throw std::runtime_error("el sitio de actualizaciones debe ser una direccion https: " + std::string(url));
  }
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\'' || c == '`' || c == '"' || c == 0x7f) {
      throw std::runtime_error("caracter no admitido en el sitio de actualizaciones: " + std::string(url));
    }
  }
  std::string out;
  int replaced = 0;
  std::size_t start = 0;
  while (start < script.size()) {
    // A last line without LF makes find return npos, which min turns into the end of the script.
    const std::size_t end = std::min(script.find('\n', start), script.size());
    const std::string_view line = script.substr(start, end - start);
    const std::size_t at = line.find(kPrefix);
    const std::size_t close = at == std::string_view::npos ? at : line.find('\'', at + kPrefix.size());
    // The line must be blanks, prefix, value and closing quote, with nothing after it. A trailing
    // comment or a second quoted value means no match, and so does a tab before the prefix,
    // because only spaces count as blank.
    if (close != std::string_view::npos && line.find_first_not_of(' ') == at && close == line.size() - 1) {
      out += line.substr(0, at + kPrefix.size());
      out += url;
      out += '\'';
      ++replaced;
    } else {
      out += line;
    }
    // A line end is written only where the script had one, so everything outside the replaced
    // value stays byte for byte as it was.
    if (end < script.size()) out += '\n';
    start = end + 1;
  }
  // None would mean the address was silently not set, and more than one that it is unclear which
  // setting counts. Both are refused.
  if (replaced != 1) throw std::runtime_error("el script no tiene exactamente una linea " + std::string(kPrefix) + "...'");
  return out;
}

std::string bundleManifest(std::string_view version, std::string_view archive, std::string_view bootstrap) {
  requireValidVersion(version);
  return bundleManifestText({std::string(version), sha(archive), sha(bootstrap)});
}

// The emitted arrays and the view sizes come from the same arguments, so each view covers its item
// without the padding byte that appendArray adds. An empty item becomes a view of size 0 over a
// one-byte array.
std::string payloadSource(std::string_view manifest, std::string_view archive, std::string_view bootstrap,
                          std::string_view icon) {
  std::string out =
      "// Generated by nivra-pack from the release and the assets; every build\n"
      "// makes it anew.\n"
      "#include \"payload.h\"\n\nnamespace nivra {\nnamespace {\n\n";
  appendArray(out, "kManifest", manifest);
  appendArray(out, "kReleaseArchive", archive);
  appendArray(out, "kBootstrap", bootstrap);
  appendArray(out, "kIcon", icon);
  out += "\nstd::string_view view(const unsigned char* bytes, std::size_t size) {\n"
         "  return {reinterpret_cast<const char*>(bytes), size};\n}\n\n}  // namespace\n\n"
         "const Payload& embeddedPayload() {\n"
         "  static const Payload payload{\n";
  out += "      view(kManifest, " + std::to_string(manifest.size()) + "),\n";
  out += "      view(kReleaseArchive, " + std::to_string(archive.size()) + "),\n";
  out += "      view(kBootstrap, " + std::to_string(bootstrap.size()) + "),\n";
  out += "      view(kIcon, " + std::to_string(icon.size()) + "),\n";
  out += "  };\n  return payload;\n}\n\n}  // namespace nivra\n";
  return out;
}

bool publishableVersion(std::string_view version) {
  static constexpr std::size_t kMaxDigits[] = {3, 3, 4};
  std::size_t group = 0, digits = 0;
  for (const char c : version) {
    if (c == '.') {
      // Refusing the third dot here also keeps group at 2 or below, so the index into kMaxDigits
      // stays in range.
      if (digits == 0 || ++group > 2) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits[group]) return false;
    } else {
      return false;
    }
  }
  return group == 2 && digits > 0;
}

// Version 1.2.3 gives updater/releases/1.2.3/NIVRA_Minecraft_Updater_1.2.3.zip. siteManifest and
// writeSite both call this, so the manifest names the place where the archive is written.
std::string releasePath(std::string_view version) {
  const std::string v(version);
  return "updater/releases/" + v + "/NIVRA_Minecraft_Updater_" + v + ".zip";
}

std::string siteManifest(std::string_view version, std::string_view archive, std::string_view bootstrap,
                         std::string_view published) {
  if (!validPublished(published)) throw std::runtime_error("published no valido: " + std::string(published));
  if (!publishableVersion(version)) {
    throw std::runtime_error("el iniciador rechazaria la version " + std::string(version) +
                             " (grupos de 1-3, 1-3 y 1-4 cifras)");
  }
  if (archive.empty() || archive.size() > kMaxPublishedSize) {
    throw std::runtime_error("el iniciador rechazaria un release de " + std::to_string(archive.size()) +
                             " bytes (de 1 byte a 25 MiB)");
  }
  // The ordered type keeps the keys in the order they are inserted; the plain json type would sort
  // them by name.
  nlohmann::ordered_json manifest;
  manifest["schema"] = 1;
  manifest["version"] = version;
  manifest["file"] = releasePath(version);
  manifest["sha256"] = sha(archive);
  manifest["size"] = archive.size();
  manifest["bootstrapSha256"] = sha(bootstrap);
  manifest["published"] = published;
  return manifest.dump(2) + "\n";
}

void writeSite(const std::string& siteDir, std::string_view version, std::string_view archive,
               std::string_view bootstrap, std::string_view published, const std::string& keyPem) {
  // Everything is checked before the first file is written.
  const std::string manifest = siteManifest(version, archive, bootstrap, published);
  // Signs the very string that is written at the end. Formatting the manifest again after this
  // point could change its bytes and invalidate the signature.
  const std::string signature = keyPem.empty() ? std::string() : signatureText(keyPem, manifest);
  const std::filesystem::path root(siteDir);
  const std::filesystem::path archivePath = root / releasePath(version);
  // This also creates the updater folder, which the bootstrap and manifest writes below need.
  std::filesystem::create_directories(archivePath.parent_path());
  writeFileBytes(archivePath.string(), archive);
  writeFileBytes((root / "updater" / "AutoUpdater-NIVRA.ps1").string(), bootstrap);
  // The manifest last, its signature just before it: a site copied while it
  // is written never names an archive that is not there yet.
  if (!signature.empty()) writeFileBytes((root / "updater" / "version.json.sig").string(), signature);
  writeFileBytes((root / "updater" / "version.json").string(), manifest);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no se puede leer " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes beside the target and renames at the end, so a failed write leaves an existing file at
// path untouched. The inner block closes the stream before the rename.
void writeFileBytes(const std::string& path, std::string_view data) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // This one test also catches a failed open or write, because the stream keeps its error state
    // until the flush.
    if (!out.flush()) throw std::runtime_error("no se puede escribir " + path);
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace nivra::pack
