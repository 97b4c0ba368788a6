// import-mrpack and export-mrpack over packs whose files all ride in the
// archive, so that they run here without a network and under the
// sanitizers; the loopback CDN cases are in the Pester suite beside this.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundle.h"
#include "demo.h"
#include "mrpack.h"
#include "release.h"
#include "test_support.h"
#include "zip_reader.h"
#include "zip_writer.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;
using nivra::testing::TempDir;
using nivra::testing::slurp;
using nivra::testing::spit;
using nlohmann::json;

// The address given to both the import and the export, so the files' own addresses are built on
// one site throughout.
constexpr const char* kSite = "https://sitio.nivra.example:8443";

// `files` stays empty, so whatever a pack brings has to ride in its overrides folders. `extra`
// must start with a comma when it is not empty, and `dependencies` is a whole JSON object. The
// versionId 3.1 names the folder versions/3.1 on the site.
std::string index(const std::string& extra = "", const std::string& dependencies =
                                                       R"({"minecraft": "26.3", "fabric-loader": "0.17.3"})") {
  return R"({"formatVersion": 1, "game": "minecraft", "versionId": "3.1", "name": "Pack", "files": [], "dependencies": )" +
         dependencies + extra + "}";
}

// Both times are fixed, so the output does not depend on the clock. No cache folder is set; the
// round trip adds its own.
MrpackImportOptions options() {
  MrpackImportOptions out;
  out.site = kSite;
  out.published = "2026-12-21T19:23:00Z";
  out.now = "2026-12-21T19:23:00Z";
  return out;
}

// Each entry has a purpose: a description of 1300 characters to be cut, a file name the clients
// would not take, a dependency between two mods, one config path present in both override folders,
// and a file outside the folders a pack may write.
std::vector<ZipWriteEntry> overridesPack() {
  return {
      {.name = "modrinth.index.json", .data = index()},
      {.name = "overrides/mods/base-1.jar",
       .data = fabricJar(R"({"id": "base", "version": "1", "description": ")" + std::string(1300, 'x') + R"("})")},
      {.name = "overrides/mods/uso [2].jar", .data = fabricJar(R"({"id": "uso", "depends": {"base": "*"}})")},
      {.name = "overrides/config/base.json", .data = "{}"},
      {.name = "client-overrides/config/base.json", .data = "{\"cliente\": 1}"},
      {.name = "overrides/resourcepacks/Luz.zip", .data = std::string(100, 'r')},
      {.name = "overrides/options.txt", .data = "x"},
  };
}

TEST(ImportMrpack, OverridesGoOnTheSiteAndTheExportImportsBackToTheSameManifest) {
  TempDir dir;
  spit(dir / "pack.mrpack", writeZip(overridesPack()));
  const MrpackImportResult result = importMrpack(dir / "pack.mrpack", dir / "sitio", options());
  // A file outside the permitted folders does not stop the import; it is left out and reported.
  EXPECT_EQ(result.leftOut, std::vector<std::string>{"options.txt: fuera de mods, config, resourcepacks y shaderpacks"});
  // Each bracket becomes an underscore and the space is kept.
  EXPECT_EQ(result.renamed, std::vector<std::string>{"mods/uso [2].jar -> uso _2_.jar"});
  const json manifest = json::parse(slurp(dir / "sitio/manifest.json"));
  ASSERT_EQ(manifest["mods"].size(), 2u);
  // Cut to the 1200 characters the clients accept, where buildModpack refuses a longer text.
  EXPECT_EQ(manifest["mods"][0]["description"], std::string(1200, 'x'));
  EXPECT_EQ(manifest["mods"][1]["requires"], json::array({"base"}));
  EXPECT_EQ(manifest["mods"][1]["relativePath"], "versions/3.1/mods/uso _2_.jar");
  for (const json& entry : manifest["mods"]) {
    EXPECT_EQ(sha(slurp(dir / ("sitio/" + entry["relativePath"].get<std::string>()))), entry["sha256"]);
  }
  ASSERT_EQ(manifest["files"].size(), 2u);
  // The copy from client-overrides wins over the one from overrides, which is why `files` has two
  // entries and not three.
  EXPECT_EQ(slurp(dir / "sitio/versions/3.1/files/config/base.json"), "{\"cliente\": 1}");
  EXPECT_EQ(manifest["files"][1]["kind"], "resourcepack");
  EXPECT_EQ(manifest["files"][1]["size"], 100);

  const std::string exported = exportMrpack(dir / "sitio", kSite);
  EXPECT_EQ(exportMrpack(dir / "sitio", kSite), exported);
  spit(dir / "export.mrpack", exported);
  auto options2 = options();
  // A later time than the first import's, so `published` is the one member expected to differ, and
  // it is erased from both manifests before they are compared.
  options2.published = "2026-12-22T00:00:00Z";
  options2.now = options2.published;
  // The files on the site come back from the export's own addresses, which
  // no network serves here: the cache stands in for them.
  fs::create_directories(dir / "cache");
  auto archive = ZipArchive::open(exported);
  ASSERT_TRUE(archive.ok());
  const auto& entries = archive.value().entries();
  ASSERT_EQ(entries[0].name, "modrinth.index.json");
  for (const json& entry : manifest["mods"]) {
    // Cache files are named by the SHA-512 of their contents, so the manifest's own digests say
    // where each jar goes.
    spit(dir / ("cache/" + entry["sha512"].get<std::string>()), slurp(dir / ("sitio/" + entry["relativePath"].get<std::string>())));
  }
  // The config file is given no cache copy, so it has to come back from inside the exported
  // archive.
  spit(dir / ("cache/" + manifest["files"][1]["sha512"].get<std::string>()),
       slurp(dir / "sitio/versions/3.1/files/resourcepacks/Luz.zip"));
  options2.cacheDir = dir / "cache";
  const MrpackImportResult again = importMrpack(dir / "export.mrpack", dir / "vuelta", options2);
  // Two jars and the resource pack.
  EXPECT_EQ(again.cached, 3u);
  json first = manifest, second = json::parse(slurp(dir / "vuelta/manifest.json"));
  first.erase("published");
  second.erase("published");
  EXPECT_EQ(first, second);
}

// The unnamed namespace keeps this type apart from the Refusal in modpack_test.cpp, which lies in
// the same nivra::pack. Rows here list archive entries instead of folders of jars.
struct Refusal {
  const char* name;
  std::vector<ZipWriteEntry> entries;
  const char* message;
};

class ImportRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ImportRefusals, StopBeforeAnythingIsWritten) {
  TempDir dir;
  spit(dir / "pack.mrpack", writeZip(GetParam().entries));
  try {
    importMrpack(dir / "pack.mrpack", dir / "sitio", options());
    FAIL() << "accepted";
  } catch (const std::exception& e) {
    // Names of temporary folders and the ZIP reader's own words stand
    // around some messages; the part that names the refusal is checked.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  // The output folder must not even be created, also when the refusal comes from a file deep in
  // the pack, such as an unreadable JAR.
  EXPECT_FALSE(fs::exists(dir / "sitio"));
}

// EntryTwice differs only in the case of its last letter, since x and X would be one file on
// Windows. DeclaredPastTheBound holds a single byte but declares 4294967280, so it is refused by
// what it declares. The two path rows cover a `..` segment and a leading slash.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportRefusals,
    ::testing::Values(
        Refusal{"NoIndex", {{.name = "overrides/config/a.txt", .data = "x"}}, ": no tiene modrinth.index.json"},
        Refusal{"FormatTwo",
                {{.name = "modrinth.index.json", .data = R"({"formatVersion": 2, "game": "minecraft"})"}},
                "Formato de modrinth.index.json no compatible."},
        Refusal{"NotFabric",
                {{.name = "modrinth.index.json", .data = index("", R"({"minecraft": "26.3", "forge": "1"})")}},
                "El pack no es Fabric."},
        Refusal{"AnotherGame",
                {{.name = "modrinth.index.json", .data = index("", R"({"minecraft": "1.21", "fabric-loader": "1"})")}},
                "Este prototipo esta preparado para Minecraft 26.3; el pack declara 1.21"},
        Refusal{"EntryThatClimbsOut",
                {{.name = "modrinth.index.json", .data = index()}, {.name = "overrides/../x", .data = "x"}},
                "Entrada del pack que sale de su carpeta: overrides/../x"},
        Refusal{"EntryFromTheRoot",
                {{.name = "modrinth.index.json", .data = index()}, {.name = "/overrides/config/x", .data = "x"}},
                "Entrada del pack que sale de su carpeta: /overrides/config/x"},
        Refusal{"EntryTwice",
                {{.name = "modrinth.index.json", .data = index()},
                 {.name = "overrides/config/x", .data = "x"},
                 {.name = "overrides/config/X", .data = "y"}},
                "Entrada repetida en el pack: overrides/config/X"},
        Refusal{"DeclaredPastTheBound",
                {{.name = "modrinth.index.json", .data = index()},
                 {.name = "overrides/config/x", .data = "x", .declaredSize = 0xFFFFFFF0u}},
                "Entrada del pack demasiado grande: overrides/config/x"},
        Refusal{"ModWithoutMetadata",
                {{.name = "modrinth.index.json", .data = index()}, {.name = "overrides/mods/x.jar", .data = "no zip"}},
                "mods/x.jar: no es un JAR legible ("}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nivra::pack
