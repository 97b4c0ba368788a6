// The modpack part of the update site: manifest.json and the mod files at
// their relativePath, made from a folder of Fabric JARs and a pack
// description file. What a JAR says about itself (id, version, depends,
// breaks) comes from its fabric.mod.json; the description adds what only the
// people who run the pack can say. Refusals are exceptions naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nivra::pack {

// The game and loader that this release of the product accepts.
inline constexpr std::string_view kGameVersion = "26.3";
inline constexpr std::string_view kLoader = "fabric";
// A mod is read whole into memory; its metadata entry is read through a
// bound whatever the archive declares.
inline constexpr std::uint64_t kMaxJarSize = 64 * 1024 * 1024;
inline constexpr std::uint64_t kMaxModMetadataSize = 1024 * 1024;
inline constexpr std::size_t kMaxDescriptionLength = 1200;

// The clients' own name rules (whole value; letter case ignored).
bool safeJarName(std::string_view name);
bool safeRelativePath(std::string_view path);
bool safeFolderSegment(std::string_view segment);
bool hexDigest(std::string_view text);
// Characters, not bytes: the clients count UTF-16 code units, which for the
// texts a description holds is the count of code points outside the astral
// planes plus two for each inside.
std::size_t utf16Length(std::string_view utf8);

// What a JAR's root fabric.mod.json says.
struct JarMetadata {
  std::string id;
  std::string version;
  std::string name;
  std::string description;
  std::vector<std::string> depends;    // keys of "depends"
  std::vector<std::string> conflicts;  // keys of "breaks" and "conflicts"
};

// Throws with a message when the bytes are no readable JAR with metadata.
JarMetadata readJarMetadata(std::string_view jar);

// What the JARs of one pack say of each other, by the clients' rule that
// ids match ignoring case: for each JAR, the ids in the pack that it depends
// on and that it breaks (as those JARs spell them), the depends that the
// pack lacks, and the platform ids it depends on, which the loader checks.
struct JarRelations {
  std::vector<std::string> needs, missing, breaks, platform;
};
std::vector<JarRelations> jarRelations(const std::vector<const JarMetadata*>& jars);

struct ModpackResult {
  std::string manifest;  // the manifest.json bytes
  struct File {
    std::string source;        // the JAR in the input folder
    std::string relativePath;  // where it goes in the site
  };
  std::vector<File> files;
  // Things worth telling the operator that do not stop the pack: depends
  // that are no catalogue dependencies, description texts taken from a JAR.
  std::vector<std::string> notes;
};

// Reads descriptionFile and every *.jar directly in jarDir; nothing is
// written. published (see signing.h) goes into the manifest.
ModpackResult buildModpack(const std::string& descriptionFile, const std::string& jarDir, std::string_view published);

// buildModpack, then the JARs and, last, manifest.json below siteDir; with a
// private key (PEM text), manifest.json.sig just before it.
ModpackResult writeModpack(const std::string& descriptionFile, const std::string& jarDir, const std::string& siteDir,
                           std::string_view published, const std::string& keyPem = {});

}  // namespace nivra::pack
