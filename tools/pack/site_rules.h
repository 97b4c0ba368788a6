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

// The host and port of the web repository a manifest comes from: they join
// the hosts a `downloads` address may name. Empty host: none (a folder).
struct SiteHost {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  int port = 443;
};
// The host and port of an https:// address; nothing when it is no https://
// address with a host.
std::optional<SiteHost> siteHostOf(std::string_view address);

// The hosts the modpack format lets a file be fetched from, on port 443 only.
inline constexpr std::string_view kDownloadHosts[] = {"cdn.modrinth.com", "github.com", "raw.githubusercontent.com",
                                                      "gitlab.com"};

// A path inside the game folder as a pack may name it: relative, `/` only,
// no `.` or `..` segment, nothing Windows reads as a drive, a device, a
// stream or a reserved name, no control character. Empty when it is one,
// else the finding naming it.
std::string gamePathFinding(std::string_view path);
// What the first segment of a `files` path makes the entry; empty when it
// is outside the folders a pack may write besides mods.
std::string fileKindOf(std::string_view path);
// Where a `files` entry lies on the site: versions/<segment>/files/<path>,
// with a path that passes gamePathFinding and fileKindOf.
bool safeFileRelativePath(std::string_view path);
// An address of `downloads`: https, no credentials, and either the site's
// own host and port or one of kDownloadHosts without a port. Empty when it
// is one, else the finding naming it.
std::string downloadFinding(std::string_view address, const SiteHost& site);

// A repository path as the application requests it: each segment
// percent-encoded as an RFC 3986 data string, the slashes kept.
std::string encodeRepositoryPath(std::string_view path);

// manifest.json: the application's acceptance rules. The application stops
// at the first; every broken rule is listed here. site: where the manifest
// is read from, for the hosts of `downloads`.
std::vector<std::string> modpackManifestFindings(const nlohmann::json& manifest, const SiteHost& site = {});

// What the application refuses later, on an apply with the default choices:
// a required mod with dependencies the pack lacks, and conflicts declared
// between mods that are installed together (required mods, mods chosen by
// default, and what they require).
std::vector<std::string> catalogueFindings(const nlohmann::json& manifest);

}  // namespace nivra::pack
