// The clients' acceptance rules over what an update site serves, each broken
// rule one finding in the clients' own words. The modpack tool refuses what
// these find, and verify-site reports it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nivra::pack {

// Members looked up without letter case, as Windows PowerShell's JSON
// objects are; nullptr when absent.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
// The value as [string] would give it: a missing member is empty text.
std::string asText(const nlohmann::json* value);
// The value as [int] and [long] would give it: numbers rounded half to even,
// text parsed, a missing member 0; nothing when it is no number at all.
std::optional<long long> asInteger(const nlohmann::json* value);

// updater/version.json: the bootstrap's six rules, in its order.
std::vector<std::string> remoteManifestFindings(const nlohmann::json& manifest);

// The release archive's entries: allow-list, folders, repeats and the
// declared-size limits of both the installer and the bootstrap, the required
// scripts, and every entry inflated with its CRC-32 checked.
std::vector<std::string> releaseArchiveFindings(std::string_view archive);

// manifest.json: the application's acceptance rules. The application stops
// at the first; every broken rule is listed here.
std::vector<std::string> modpackManifestFindings(const nlohmann::json& manifest);

// What the application refuses later, on an apply with the default choices:
// a required mod with dependencies the pack lacks, and conflicts declared
// between mods that are installed together (required mods, mods chosen by
// default, and what they require).
std::vector<std::string> catalogueFindings(const nlohmann::json& manifest);

}  // namespace nivra::pack
