/*
 * Turns a pack description and a folder of Fabric JARs into a manifest, and can write both
 * manifest and JARs into a site folder. buildModpack checks the description, reads each JAR
 * through readJarMetadata, lets jarRelations match dependencies and conflicts by id, and joins it
 * all into one catalogue sorted by id. writeModpack copies files only after that has succeeded. A
 * problem ends in an exception, so a manifest comes back only when the checks have passed. The ids
 * of mods are matched ignoring case.
 */
#include "modpack.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "../../installer/bundle.h"
#include "../../installer/json_text.h"
#include "../../installer/zip_reader.h"
#include "release.h"
#include "signing.h"
#include "site_rules.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// No slash, backslash or colon gets through, so an accepted name stays a single path component.
bool jarNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
         c == '(' || c == ')' || c == '.' || c == '+' || c == '-';
}

// Only text is lowered: prefix has to be given in lower case, or it matches nothing.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && asciiLower(text.substr(0, prefix.size())) == prefix;
}

[[noreturn]] void refuse(const std::string& file, const std::string& why) {
  throw std::runtime_error(file + ": " + why);
}

// Reads an optional text member. Missing and null both give an empty string, which callers turn
// into a default or an error of their own; another type is refused rather than converted.
std::string text(const json& object, const char* key, const std::string& file) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) refuse(file, std::string("\"") + key + "\" debe ser texto");
  return it->get<std::string>();
}

// Takes the ids only: the version ranges that Fabric puts beside them are not looked at, so any
// version of a mod counts as meeting a dependency.
std::vector<std::string> keysOf(const json& metadata, const char* key, const std::string& file) {
  std::vector<std::string> keys;
  const auto it = metadata.find(key);
  if (it == metadata.end() || it->is_null()) return keys;
  if (!it->is_object()) refuse(file, std::string("fabric.mod.json: \"") + key + "\" debe ser un objeto");
  for (const auto& [name, value] : it->items()) keys.push_back(name);
  return keys;
}

// Fabric's platform ids: the loader checks them when the game starts, and
// no catalogue entry can stand for them.
bool platformId(std::string_view id) { return id == "minecraft" || id == "fabricloader" || id == "java"; }

struct Jar {
  std::string file;  // name in the input folder
  std::string path;
  std::string bytes;
  JarMetadata metadata;
};

}  // namespace

bool safeJarName(std::string_view name) {
  // Five is one character plus the extension: "a.jar" passes and ".jar" does not.
  if (name.size() < 5 || asciiLower(name.substr(name.size() - 4)) != ".jar") return false;
  return std::all_of(name.begin(), name.end(), jarNameChar);
}

bool safeFolderSegment(std::string_view segment) {
  return !segment.empty() && std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Accepts versions/<segment>/mods/<JAR name> and nothing deeper. For "versions/1.2/mods/a.jar" it
// drops 9 characters, takes "1.2" up to the slash, and has "a.jar" left after the 5 of "mods/"; a
// further slash would fail in safeJarName.
bool safeRelativePath(std::string_view path) {
  if (!startsWithIgnoringCase(path, "versions/")) return false;
  path.remove_prefix(9);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !safeFolderSegment(path.substr(0, slash))) return false;
  path.remove_prefix(slash + 1);
  if (!startsWithIgnoringCase(path, "mods/")) return false;
  return safeJarName(path.substr(5));
}

bool hexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Counts UTF-16 units from the lead bytes: a sequence of up to three bytes is one unit, a
// four-byte one a surrogate pair. The letter a, a two-byte letter and a four-byte emoji are 7
// bytes and 1 + 1 + 2 = 4 units. Whether the text is valid UTF-8 is not checked.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Reads fabric.mod.json from the root of a JAR held in memory. The errors do not say which JAR it
// was; buildModpack catches them and adds the path.
JarMetadata readJarMetadata(std::string_view jar) {
  auto opened = ZipArchive::open(jar);
  if (!opened.ok()) throw std::runtime_error("no es un JAR legible (" + opened.error().text() + ")");
  const ZipArchive& archive = opened.value();
  const auto& entries = archive.entries();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [](const ZipEntry& e) { return e.name == "fabric.mod.json" && !e.folder; });
  if (found == entries.end()) throw std::runtime_error("no tiene fabric.mod.json en la raiz");
  // Checked before the buffer is made, so that a declared size cannot ask for more memory than the
  // limit.
  if (found->declaredSize > kMaxModMetadataSize) {
    throw std::runtime_error("fabric.mod.json supera el limite de " + std::to_string(kMaxModMetadataSize) + " bytes");
  }
  auto stream = archive.openEntry(static_cast<std::size_t>(found - entries.begin()));
  if (!stream.ok()) throw std::runtime_error(stream.error().text());
  // The spare byte tells the end from too much data. With 5 declared bytes the buffer holds 6:
  // after 5, read is still asked for 1 and gives 0 only once the stream's checks have passed,
  // while a sixth byte fills the buffer and is refused. It also keeps read from being called with
  // a size of 0.
  std::string data(static_cast<std::size_t>(found->declaredSize) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    auto got = stream.value().read(data.data() + filled, data.size() - filled);
    if (!got.ok()) throw std::runtime_error(got.error().text());
    if (got.value() == 0) break;
    filled += got.value();
    if (filled == data.size()) throw std::runtime_error("fabric.mod.json supera su tamano declarado");
  }
  stream.value().close();
  data.resize(filled);
  // The clients honour a byte-order mark here, so the tool does too.
  if (data.starts_with("\xEF\xBB\xBF")) data.erase(0, 3);
  json metadata = json::parse(data, nullptr, false);
  if (metadata.is_discarded() || !metadata.is_object()) throw std::runtime_error("fabric.mod.json no es un objeto JSON");
  const std::string where = "fabric.mod.json";
  JarMetadata out;
  const auto id = metadata.find("id");
  // An id made of blanks alone is refused like a missing one; any other is kept exactly as
  // written.
  if (id == metadata.end() || !id->is_string() || id->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos) {
    throw std::runtime_error("fabric.mod.json no tiene un \"id\" de texto");
  }
  out.id = id->get<std::string>();
  out.version = text(metadata, "version", where);
  out.name = text(metadata, "name", where);
  out.description = text(metadata, "description", where);
  out.depends = keysOf(metadata, "depends", where);
  out.conflicts = keysOf(metadata, "breaks", where);
  // Fabric's two lists, breaks and conflicts, end up in one and are treated alike from here on.
  for (std::string& other : keysOf(metadata, "conflicts", where)) out.conflicts.push_back(std::move(other));
  return out;
}

// Result i belongs to jars[i]. A dependency goes to needs when another JAR has its id, to platform
// when it is one of the platform ids, else to missing. For a JAR that depends on B, java and c,
// with only b beside it, needs is b, platform is java and missing is c. The sets make the lists
// sorted and free of repeats.
std::vector<JarRelations> jarRelations(const std::vector<const JarMetadata*>& jars) {
  std::map<std::string, std::size_t> byId;
  // emplace keeps the first JAR of an id; buildModpack has refused repeated ids before it calls
  // this.
  for (std::size_t i = 0; i < jars.size(); ++i) byId.emplace(asciiLower(jars[i]->id), i);
  std::vector<JarRelations> out(jars.size());
  for (std::size_t i = 0; i < jars.size(); ++i) {
    std::set<std::string> needs, missing, breaks, platform;
    for (const std::string& dep : jars[i]->depends) {
      const auto other = byId.find(asciiLower(dep));
      if (other != byId.end()) {
        // A JAR that lists itself is skipped. Otherwise the other JAR's own spelling of the id is
        // stored, so that it equals that mod's id in the manifest.
        if (other->second != i) needs.insert(jars[other->second]->id);
      } else if (platformId(dep)) {
        platform.insert(dep);
      } else {
        missing.insert(dep);
      }
    }
    for (const std::string& other : jars[i]->conflicts) {
      const auto it = byId.find(asciiLower(other));
      if (it != byId.end() && it->second != i) breaks.insert(jars[it->second]->id);
    }
    out[i] = {{needs.begin(), needs.end()}, {missing.begin(), missing.end()}, {breaks.begin(), breaks.end()},
              {platform.begin(), platform.end()}};
  }
  return out;
}

ModpackResult buildModpack(const std::string& descriptionFile, const std::string& jarDir, std::string_view published) {
  const std::string& df = descriptionFile;
  if (!validPublished(published)) throw std::runtime_error("published no valido: " + std::string(published));
  json description = json::parse(readFileBytes(df), nullptr, false);
  if (description.is_discarded() || !description.is_object()) refuse(df, "no es un objeto JSON");

  // A misspelt key would silently fall back to a default: refused instead.
  auto onlyKeys = [&](const json& object, std::initializer_list<std::string_view> known, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
      if (std::find(known.begin(), known.end(), key) == known.end()) refuse(df, where + "clave desconocida \"" + key + "\"");
    }
  };
  onlyKeys(description, {"packVersion", "minecraft", "loader", "loaderVersion", "serverName", "serverAddress", "folder", "mods"}, "");
  const std::string packVersion = text(description, "packVersion", df);
  const std::string minecraft = text(description, "minecraft", df);
  const std::string loader = text(description, "loader", df);
  const std::string loaderVersion = text(description, "loaderVersion", df);
  if (packVersion.empty()) refuse(df, "falta \"packVersion\"");
  if (minecraft != kGameVersion) {
    refuse(df, "el pack declara Minecraft \"" + minecraft + "\" y este release acepta " + std::string(kGameVersion));
  }
  if (asciiLower(loader) != kLoader) refuse(df, "el cargador debe ser fabric, no \"" + loader + "\"");
  if (loaderVersion.empty()) refuse(df, "falta \"loaderVersion\"");
  std::string folder = text(description, "folder", df);
  // A packVersion that does not fit as a folder name needs an explicit folder: "1.0 beta" alone is
  // refused below for its space.
  if (folder.empty()) folder = packVersion;
  if (!safeFolderSegment(folder)) {
    refuse(df, "la carpeta \"" + folder + "\" no cabe en versions/<carpeta>/mods (letras, cifras, . _ -)");
  }

  // The description's entries, by id ignoring case as the clients match ids.
  std::map<std::string, std::pair<std::string, json>> entries;
  if (const auto mods = description.find("mods"); mods != description.end()) {
    if (!mods->is_object()) refuse(df, "\"mods\" debe ser un objeto de id a entrada");
    for (const auto& [id, entry] : mods->items()) {
      if (!entry.is_object()) refuse(df, "la entrada de " + id + " no es un objeto");
      onlyKeys(entry, {"policy", "default", "name", "description", "url"}, id + ": ");
      // The lowered key is for matching, the original spelling for messages. "Map" and "map" are
      // two keys in JSON but collide here.
      if (!entries.emplace(asciiLower(id), std::pair{id, entry}).second) refuse(df, "id repetido: " + id);
    }
  }

  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(jarDir)) {
    const std::string name = item.path().filename().string();
    if (item.is_regular_file() && name.size() > 4 && asciiLower(name.substr(name.size() - 4)) == ".jar") {
      names.push_back(name);
    }
  }
  // Directory order is unspecified; sorting makes the JARs be checked in the same order each time.
  std::sort(names.begin(), names.end());
  if (names.empty()) refuse(jarDir, "no hay ningun JAR");

  std::vector<Jar> jars;
  std::map<std::string, std::size_t> byId;
  std::set<std::string> fileNames;
  for (const std::string& name : names) {
    const std::string path = (fs::path(jarDir) / name).string();
    if (!safeJarName(name)) refuse(path, "los clientes rechazan este nombre de archivo (letras, cifras, espacio y _ ( ) . + -)");
    // One mods folder on Windows: names that differ only in case collide.
    if (!fileNames.insert(asciiLower(name)).second) refuse(path, "otro JAR tiene el mismo nombre salvo mayusculas");
    // Asked of the file system first, so that an oversized file is not read into memory.
    if (fs::file_size(path) > kMaxJarSize) refuse(path, "supera el limite de " + std::to_string(kMaxJarSize) + " bytes");
    Jar jar{name, path, readFileBytes(path), {}};
    try {
      jar.metadata = readJarMetadata(jar.bytes);
    } catch (const std::exception& e) {
      refuse(path, e.what());
    }
    // The index is the place that push_back gives this JAR below, so the two steps belong
    // together.
    const auto [at, fresh] = byId.emplace(asciiLower(jar.metadata.id), jars.size());
    if (!fresh) refuse(path, "el id " + jar.metadata.id + " ya lo tiene " + jars[at->second].path);
    jars.push_back(std::move(jar));
  }
  for (const auto& [key, entry] : entries) {
    // A misspelt id would otherwise lose its policy and texts unnoticed.
    if (!byId.contains(key)) refuse(df, "la entrada " + entry.first + " no corresponde a ningun JAR de " + jarDir);
  }

  ModpackResult result;
  std::vector<const JarMetadata*> metadata;
  // These point into jars, which must not grow or be reordered from here on; order sorts indexes
  // instead.
  for (const Jar& jar : jars) metadata.push_back(&jar.metadata);
  const std::vector<JarRelations> relations = jarRelations(metadata);
  std::vector<std::size_t> order(jars.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return asciiLower(jars[a].metadata.id) < asciiLower(jars[b].metadata.id); });

  ordered_json mods = ordered_json::array();
  for (const std::size_t i : order) {
    const Jar& jar = jars[i];
    const JarMetadata& m = jar.metadata;
    const auto entryIt = entries.find(asciiLower(m.id));
    // Without an entry an empty object stands in, so the lookups below give the defaults: an
    // optional mod, not chosen, with the JAR's own name and description.
    const json entry = entryIt == entries.end() ? json::object() : entryIt->second.second;
    std::string policy = asciiLower(text(entry, "policy", df));
    if (policy.empty()) policy = "optional";
    if (policy != "required" && policy != "optional") refuse(df, m.id + ": \"policy\" debe ser required u optional");
    bool chosen = policy == "required";
    if (const auto d = entry.find("default"); d != entry.end()) {
      if (!d->is_boolean()) refuse(df, m.id + ": \"default\" debe ser true o false");
      // required wins: "default": false does not switch such a mod off, while an optional one with
      // true starts chosen.
      chosen = chosen || d->get<bool>();
    }
    std::string name = text(entry, "name", df);
    if (name.empty()) name = m.name.empty() ? m.id : m.name;
    std::string about = text(entry, "description", df);
    if (about.empty()) about = m.description;
    // Tested after the fallback, so a long text from the JAR counts too; a shorter one in the
    // description file replaces it.
    if (utf16Length(about) > kMaxDescriptionLength) {
      refuse(entryIt == entries.end() ? jar.path : df, m.id + ": la descripcion supera 1200 caracteres");
    }
    const std::string url = text(entry, "url", df);
    if (!url.empty() && !startsWithIgnoringCase(url, "https://")) refuse(df, m.id + ": el enlace debe ser https://");

    const JarRelations& related = relations[i];
    for (const std::string& dep : related.platform) {
      result.notes.push_back(jar.file + ": depende de " + dep + " (plataforma, no es dependencia del catalogo)");
    }
    for (const std::string& dep : related.missing) {
      // A missing dependency is fatal for a required mod, while an optional one is still listed,
      // with a note.
      if (policy == "required") refuse(jar.path, "mod obligatorio que depende de " + dep + ", que no esta en el pack");
      result.notes.push_back(jar.file + ": depende de " + dep +
                             ", que no esta en el pack; los clientes no dejaran elegirlo");
    }
    const std::vector<std::string>& needs = related.needs;
    const std::vector<std::string>& unresolved = related.missing;
    const std::vector<std::string>& breaks = related.breaks;

    const std::string relativePath = "versions/" + folder + "/mods/" + jar.file;
    ordered_json mod;
    mod["id"] = m.id;
    mod["name"] = name;
    mod["version"] = m.version;
    mod["filename"] = jar.file;
    mod["relativePath"] = relativePath;
    mod["sha256"] = sha(jar.bytes);
    // The clients stop a download one byte past it.
    mod["size"] = jar.bytes.size();
    mod["policy"] = policy;
    mod["default"] = chosen;
    mod["description"] = about;
    mod["url"] = url;
    mod["requires"] = needs;
    mod["unresolvedDependencies"] = unresolved;
    mod["breaksWith"] = breaks;
    mods.push_back(std::move(mod));
    result.files.push_back({jar.path, relativePath});
  }

  // ordered_json writes members in the order they are set here, so the same input gives the same
  // text.
  ordered_json manifest;
  manifest["schema"] = 1;
  manifest["loader"] = std::string(kLoader);
  manifest["minecraft"] = minecraft;
  manifest["loaderVersion"] = loaderVersion;
  manifest["packVersion"] = packVersion;
  manifest["serverName"] = text(description, "serverName", df);
  manifest["serverAddress"] = text(description, "serverAddress", df);
  manifest["dependencySchema"] = 1;
  manifest["published"] = published;
  manifest["mods"] = std::move(mods);
  try {
    // This exact text, final newline included, is what writeModpack signs and writes.
    result.manifest = manifest.dump(2) + "\n";
  } catch (const json::exception&) {
    refuse(df, "hay texto que no es UTF-8 valido");
  }

  // What every player would hit on every apply is refused here already.
  const json written = json::parse(result.manifest);
  for (const std::string& finding : catalogueFindings(written)) refuse(df, finding);
  return result;
}

ModpackResult writeModpack(const std::string& descriptionFile, const std::string& jarDir, const std::string& siteDir,
                           std::string_view published, const std::string& keyPem) {
  ModpackResult result = buildModpack(descriptionFile, jarDir, published);
  // Signed before the first write, so an exception here leaves the site folder as it was.
  const std::string signature = keyPem.empty() ? std::string() : signatureText(keyPem, result.manifest);
  const fs::path root(siteDir);
  // Only adds or overwrites: JARs that an earlier pack left in the folder stay there.
  for (const auto& file : result.files) {
    const fs::path target = root / file.relativePath;
    fs::create_directories(target.parent_path());
    writeFileBytes(target.string(), readFileBytes(file.source));
  }
  // The manifest last: a site copied while it is written never lists a mod
  // file that is not there yet.
  fs::create_directories(root);
  if (!signature.empty()) writeFileBytes((root / "manifest.json.sig").string(), signature);
  writeFileBytes((root / "manifest.json").string(), result.manifest);
  return result;
}

}  // namespace nivra::pack
