/*
 * Turns parsed JSON and ZIP bytes into lists of refusal texts, where an empty list means no rule
 * was broken. Small readers come first: member finds a key in any letter case, and asText,
 * asInteger and idList read an absent or null value as empty text, 0 or no ids, so the rules can
 * chain them without null checks. On them stand four independent checks: version file, release
 * archive, pack manifest and default selection. They share no state, and a finding does not end a
 * check, except for a top level that is no object or a ZIP that does not open.
 */
#include "site_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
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

// A single value counts as a list of one, so "requires": "alfa" and "requires": ["alfa"] read the
// same. Null items and blank texts are dropped; repeats and letter case are kept for the caller to
// handle.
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

// The pointers lead into manifest, which must outlive them unchanged. A "mods" that is no array is
// taken as one entry, so a malformed one meets the per-mod rules instead of passing as an empty
// pack.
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

// Takes the JSON value true alone: the text "true" or the number 1 does not select a mod.
bool defaultChoice(const json& mod) {
  const json* chosen = member(mod, "default");
  return chosen != nullptr && chosen->is_boolean() && chosen->get<bool>();
}

}  // namespace

// Compares lower-cased names one by one and returns the first match. A key that differs from
// another in case alone is therefore hidden by whichever comes first in the object's order. A
// value that is no object has no members, which lets callers pass any list item without checking
// its type.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const std::string wanted = asciiLower(key);
  for (const auto& [name, value] : object.items()) {
    if (asciiLower(name) == wanted) return &value;
  }
  return nullptr;
}

std::optional<long long> asInteger(const json* value) {
  if (value == nullptr || value->is_null()) return 0;
  double number = 0;
  if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    const std::string text = value->get<std::string>();
    // stod reports where it stopped, and nothing but blanks may follow: "12 " reads as 12, "12x"
    // as no number. Blank text makes stod throw and is no number either, unlike a missing member,
    // which is 0.
    std::size_t used = 0;
    try {
      number = std::stod(text, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (text.find_first_not_of(" \t", used) != std::string::npos) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Casting a double outside the range of long long is undefined, and 9.2e18 lies just below its
  // maximum. The finite test turns away "inf" and "nan", which stod accepts.
  if (!std::isfinite(number) || std::fabs(number) > 9.2e18) return std::nullopt;
  // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<long long>(std::nearbyint(number));
}

std::string asText(const json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
  // Numbers, arrays and objects become their JSON text, so a version written as the number 5 is
  // judged as "5".
  return value->dump();
}

std::vector<std::string> remoteManifestFindings(const json& manifest) {
  std::vector<std::string> findings;
  if (!manifest.is_object()) return {"El manifiesto de actualizador no tiene el formato esperado."};
  // An empty optional never equals 1, so a schema that is no number fails here together with a
  // missing one, which reads as 0.
  if (asInteger(member(manifest, "schema")) != 1) {
    findings.push_back("El manifiesto de actualizador no tiene el formato esperado.");
  }
  const std::string version = asText(member(manifest, "version"));
  if (!publishableVersion(version)) findings.push_back("Version de actualizador invalida.");
  // The expected path is built from the version in the same file, so changing the version without
  // the path gives a path finding too. This comparison is exact in letter case, unlike the lookup
  // of keys.
  if (asText(member(manifest, "file")) != releasePath(version)) {
    findings.push_back("La ruta publicada del release no es segura o no coincide con su version.");
  }
  if (!hexDigest(asText(member(manifest, "sha256")))) findings.push_back("SHA256 del release invalido.");
  const auto size = asInteger(member(manifest, "size"));
  // The empty optional must be ruled out before it is dereferenced. A missing size reads as 0 and
  // fails the lower bound.
  if (!size || *size <= 0 || *size > static_cast<long long>(kMaxPublishedSize)) {
    findings.push_back("Tamano publicado fuera de los limites admitidos.");
  }
  if (!hexDigest(asText(member(manifest, "bootstrapSha256")))) findings.push_back("SHA256 del iniciador invalido.");
  return findings;
}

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
    // Names must match the lists letter for letter, although repeats are later found without
    // regard to case.
    const bool allowed = std::find(kRequiredScripts.begin(), kRequiredScripts.end(), entry.name) != kRequiredScripts.end() ||
                         std::find(kReleaseTextFiles.begin(), kReleaseTextFiles.end(), entry.name) != kReleaseTextFiles.end();
    if (entry.name.ends_with("/") || entry.folder) {
      findings.push_back("El release no debe incluir carpetas internas.");
      continue;
    }
    // A name off the lists never reaches the insert, so a required script in the wrong letter case
    // gives two findings: not authorised here, and missing at the end.
    if (!allowed || !seen.insert(asciiLower(entry.name)).second) {
      findings.push_back("Entrada no autorizada o duplicada dentro del ZIP: " + entry.name);
      continue;
    }
    // Sizes are judged as declared, before anything is inflated, so an entry over a limit is never
    // unpacked. It still counts towards the total for the entries after it.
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
    // The contents are discarded; reading up to the 0 that marks the end is what brings errors in
    // the data to light.
    for (;;) {
      auto got = stream.value().read(buffer, sizeof buffer);
      if (!got.ok()) {
        findings.push_back(got.error().text());
        break;
      }
      if (got.value() == 0) break;
    }
    stream.value().close();
  }
  // Names entered seen before their size and data were checked, so an oversized or damaged script
  // is not reported as missing as well.
  for (const std::string_view name : kRequiredScripts) {
    if (!seen.contains(asciiLower(name))) findings.push_back("Falta archivo fundamental: " + std::string(name));
  }
  return findings;
}

std::vector<std::string> modpackManifestFindings(const json& manifest) {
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
    // The chain stops at a mod's first broken rule, so this loop gives at most one finding per
    // mod.
    if (!safeJarName(file)) {
      findings.push_back("Nombre de JAR no seguro: " + file);
    } else if (const std::string path = asText(member(*mod, "relativePath")); !safeRelativePath(path)) {
      findings.push_back("Ruta de descarga no valida: " + path);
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
  // The set must be complete before "requires" is checked, since a mod may require one listed
  // after it. Ids are lower-cased, so "uno" and "UNO" are duplicates.
  std::set<std::string> ids;
  for (const json* mod : mods) {
    const std::string id = asText(member(*mod, "id"));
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

std::vector<std::string> catalogueFindings(const json& manifest) {
  std::map<std::string, const json*> byId;
  // emplace keeps the first mod of a repeated id; modpackManifestFindings reports the repetition.
  for (const json* mod : modEntries(manifest)) byId.emplace(asciiLower(asText(member(*mod, "id"))), mod);
  auto name = [](const json* mod) { return asText(member(*mod, "name")); };

  // The selection a player gets without touching a box.
  std::set<std::string> selected;
  std::vector<std::string> pending;
  for (const auto& [id, mod] : byId) {
    if (asciiLower(asText(member(*mod, "policy"))) == "required" || defaultChoice(*mod)) pending.push_back(id);
  }
  while (!pending.empty()) {
    const std::string id = pending.back();
    pending.pop_back();
    // An id already selected is not expanded again, which ends the loop when two mods require each
    // other.
    if (!selected.insert(id).second) continue;
    for (const std::string& need : idList(member(*byId.at(id), "requires"))) {
      // Ids outside the catalogue are skipped because byId.at would throw on them;
      // modpackManifestFindings names them.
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
      // Storing the smaller id first makes beta against zeta and zeta against beta the same pair.
      // A mod that names itself is ignored.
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
