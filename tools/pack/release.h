// Release engineering: the release archive, the bundle manifest, the
// embedded payload source and the updater part of the update site. Refusals
// are exceptions whose text the command line prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nivra::pack {

// The two texts generated from the version.
std::string versionFileText(std::string_view version);
std::string playerReadmeText(std::string_view version);

// The nine entries: the seven scripts of releaseDir in their fixed order,
// then LEEME_JUGADOR.txt and VERSION.txt.
std::string buildReleaseArchive(const std::string& releaseDir, std::string_view version);

// The release's main script, assembled from the parts in partsDir (every
// *.ps1, in name order, each UTF-8 with a byte-order mark and LF line ends)
// with the constants generated from the version and the assets: the icon's
// Base64 and SHA-256 and the brand image's Base64. A comment line heads each
// part, so that a line of a trace can be traced back to its part.
std::string assembleMainScript(const std::string& partsDir, std::string_view version, std::string_view icon,
                               std::string_view brandPng);

// A module script kept in parts: the parts of partsDir assembled as the main
// script's are, with nothing generated between them.
std::string assembleModuleScript(const std::string& partsDir);

// The release folder as the archive takes it: the assembled main script and
// the six module scripts of sourceDir, written into outDir. A module whose
// name without .ps1 is a folder of sourceDir is assembled from its parts.
// With a site, the main script's default repository is that address, as the
// bootstrap's is.
void writeReleaseFolder(const std::string& sourceDir, const std::string& assetsDir, std::string_view version,
                        const std::string& outDir, std::string_view site = {});

std::string base64(std::string_view data);

// The bootstrap script with its built-in update site set to url: the one
// "[string]$Repository = '...'" line of its parameters, replaced.
std::string withDefaultRepository(std::string_view script, std::string_view url);

// The script with the one line that is prefix + url + "'" (prefix at the
// line's first non-blank) given url instead; url must be an https address
// that cannot end the quoted literal.
std::string withQuotedSetting(std::string_view script, std::string_view prefix, std::string_view url);

std::string bundleManifest(std::string_view version, std::string_view archive, std::string_view bootstrap);

// C++ source that defines embeddedPayload() over the four items.
std::string payloadSource(std::string_view manifest, std::string_view archive, std::string_view bootstrap,
                          std::string_view icon);

// What the bootstrap accepts from an update site.
bool publishableVersion(std::string_view version);
inline constexpr std::uint64_t kMaxPublishedSize = 25 * 1024 * 1024;

std::string releasePath(std::string_view version);
// published: when the publication was made (see signing.h), so that clients
// that trust a key can tell a replay of an older one.
std::string siteManifest(std::string_view version, std::string_view archive, std::string_view bootstrap,
                         std::string_view published);

// Writes updater/version.json, the archive under its versioned path and
// updater/AutoUpdater-NIVRA.ps1 below siteDir; with a private key (PEM
// text), also updater/version.json.sig.
void writeSite(const std::string& siteDir, std::string_view version, std::string_view archive,
               std::string_view bootstrap, std::string_view published, const std::string& keyPem = {});

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, std::string_view data);

}  // namespace nivra::pack
