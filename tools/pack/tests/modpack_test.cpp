/*
 * Checks the modpack builder, the clients' acceptance rules and the site verifier against small
 * inputs made in memory and a copy of the generated demo site. The table suites for the rules and
 * for the verifier start from a valid value, apply one row's change and look at the findings; the
 * builder's table instead gives each row a whole pack that must be refused. Rule functions are
 * held to the exact list of findings, in order, while builder messages and site findings are
 * matched by a fragment of their text. Tests that write files do so in temporary folders of their
 * own, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "bundle.h"
#include "demo.h"
#include "modpack.h"
#include "payload.h"
#include "release.h"
#include "signing.h"
#include "site_check.h"
#include "site_rules.h"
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
using nlohmann::ordered_json;

// Set by a build-time macro. DemoSite copies the `site` folder below it, so that folder has to be
// generated before these tests run.
const std::string kGen = NIVRA_GEN_DIR;
// One fixed publication time for every build here: with the clock's time instead, two builds of
// the same input could not be compared byte for byte.
constexpr std::string_view kPublished = "2026-12-21T19:23:00Z";

// `extra` is pasted straight after the version, so it must be empty or start with a comma and hold
// whole members, as in `, "depends": {"alfa": "*"}`. Nothing is escaped.
std::string modJson(const std::string& id, const std::string& extra = "") {
  return R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": "1.0.0")" + extra + "}";
}

// `mods` is the inside of the mods object without its braces: an empty text gives a pack that
// describes no mod, and its jars are then known only by their own metadata.
std::string description(const std::string& mods, const std::string& minecraft = "26.3") {
  return R"({"packVersion": "1.0.0", "minecraft": ")" + minecraft +
         R"(", "loader": "fabric", "loaderVersion": "0.17.3", "serverAddress": "mc.example:25565", "mods": {)" +
         mods + "}}";
}

// Writes a pack on disk exactly as given, valid or not. Nothing is judged until build(), so a
// refusal test can construct the folder without tripping over its own bad input.
struct PackFolder {
  TempDir dir;
  PackFolder(const std::map<std::string, std::string>& jars, const std::string& pack) {
    fs::create_directories(dir / "jars");
    for (const auto& [name, bytes] : jars) spit(dir / ("jars/" + name), bytes);
    spit(dir / "pack.json", pack);
  }
  // Leaves the folder's inputs alone and passes the fixed time, so a test may call it twice and
  // expect the same manifest.
  ModpackResult build() const { return buildModpack(dir / "pack.json", dir / "jars", kPublished); }
};

TEST(Modpack, ManifestCarriesWhatTheJarsAndTheDescriptionSay) {
  // The three mods cover each kind of relation: zeta depends on a mod of the pack, on the game
  // itself and on an absent mod, and breaks one present and one absent mod. The upper-case
  // extension of beta.JAR shows that it still counts as a jar.
  const PackFolder folder(
      {{"zeta-2.jar", fabricJar(modJson("zeta", R"(, "depends": {"alfa": "*", "minecraft": "26.3", "otro": "*"},
          "breaks": {"beta": "*", "ajeno": "*"})"))},
       {"alfa-1.jar", fabricJar(modJson("alfa", R"(, "name": "Alfa del JAR", "description": "Del JAR")"))},
       {"beta.JAR", fabricJar(modJson("beta", R"(, "conflicts": {"zeta": "*"})"))}},
      description(R"("alfa": {"policy": "required"},
                    "beta": {"default": true},
                    "zeta": {"policy": "optional", "name": "Zeta", "url": "https://z.example"})"));
  const ModpackResult result = folder.build();
  const json manifest = json::parse(result.manifest);
  EXPECT_TRUE(modpackManifestFindings(manifest).empty());
  ASSERT_EQ(manifest["mods"].size(), 3u);
  // The positions used below rest on the order alfa, beta, zeta, which both the ids and the file
  // names give here.
  const json& alfa = manifest["mods"][0];
  EXPECT_EQ(alfa["id"], "alfa");
  // The description gives alfa only a policy, so its name and text come from the metadata inside
  // the JAR.
  EXPECT_EQ(alfa["name"], "Alfa del JAR");
  EXPECT_EQ(alfa["description"], "Del JAR");
  EXPECT_EQ(alfa["policy"], "required");
  EXPECT_EQ(alfa["relativePath"], "versions/1.0.0/mods/alfa-1.jar");
  EXPECT_EQ(alfa["sha256"], sha(slurp(folder.dir / "jars/alfa-1.jar")));
  const json& beta = manifest["mods"][1];
  EXPECT_EQ(beta["filename"], "beta.JAR");
  // The description names no policy for beta, and optional is what it gets; in the same way zeta,
  // with no `default`, gets false.
  EXPECT_EQ(beta["policy"], "optional");
  EXPECT_EQ(beta["default"], true);
  EXPECT_EQ(manifest["mods"][2]["default"], false);
  // beta declares `conflicts` and zeta declares `breaks`; both end up in the same breaksWith list.
  EXPECT_EQ(beta["breaksWith"], json::array({"zeta"}));
  const json& zeta = manifest["mods"][2];
  EXPECT_EQ(zeta["name"], "Zeta");
  EXPECT_EQ(zeta["requires"], json::array({"alfa"}));
  // An absent dependency is tolerated because zeta is optional. The RequiredDependsOutside row
  // below shows the same gap refused for a required mod.
  EXPECT_EQ(zeta["unresolvedDependencies"], json::array({"otro"}));
  // ajeno is not in the pack, so it is dropped from the list, and the count of two notes below
  // shows that it is dropped without a note.
  EXPECT_EQ(zeta["breaksWith"], json::array({"beta"}));
  // minecraft and otro are reported, not catalogue dependencies.
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_NE(result.notes[0].find("minecraft"), std::string::npos);
  EXPECT_NE(result.notes[1].find("otro"), std::string::npos);
  EXPECT_EQ(result.manifest, folder.build().manifest);
}

TEST(Modpack, WritesTheJarsAtTheirPathsAndTheSameBytesTwice) {
  TempDir demo, first, second;
  writeDemoPack(demo.path());
  writeModpack(demo / "pack.json", demo / "jars", first.path(), kPublished);
  writeModpack(demo / "pack.json", demo / "jars", second.path(), kPublished);
  // treeOf gives paths, not contents, so the manifests are compared as bytes on the next line and
  // the jars are held to the manifest's digests and sizes in the loop.
  EXPECT_EQ(nivra::testing::treeOf(first.path()), nivra::testing::treeOf(second.path()));
  EXPECT_EQ(slurp(first / "manifest.json"), slurp(second / "manifest.json"));
  const json manifest = json::parse(slurp(first / "manifest.json"));
  for (const json& mod : manifest["mods"]) {
    const std::string jar = slurp(first / mod["relativePath"].get<std::string>());
    EXPECT_EQ(sha(jar), mod["sha256"]);
    // The clients' download bound: a pack without it leaves them only the cap for old manifests.
    ASSERT_TRUE(mod.contains("size")) << mod["id"];
    EXPECT_EQ(mod["size"], jar.size()) << mod["id"];
  }
  EXPECT_TRUE(modpackManifestFindings(manifest).empty());
}

// One pack that buildModpack must refuse. The keys of `jars` are file names and the values raw
// bytes, so a row can supply something that is no archive. `name` becomes part of the test's name,
// where GoogleTest takes only letters, digits and underscores and no repeats.
struct Refusal {
  std::string name;
  std::map<std::string, std::string> jars;
  std::string pack;
  std::string expected;  // in the message, with the file it names
};

class ModpackRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ModpackRefuses, NamingTheFile) {
  const Refusal& c = GetParam();
  // Built outside the try block, so that a failure to write the inputs is not taken for the
  // refusal under test.
  const PackFolder folder(c.jars, c.pack);
  try {
    folder.build();
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    // Only the fragment is looked for, since the message may carry more around it. An exception
    // that is not a runtime_error is not caught here and fails the test.
    EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
  }
}

// The entry holds a few bytes but declares one more than the limit. The refusal therefore has to
// rest on the declared size, and the test needs no large archive.
std::string oversizedMetadata() {
  ZipWriteEntry entry{.name = "fabric.mod.json", .data = modJson("grande")};
  entry.declaredSize = static_cast<std::uint32_t>(kMaxModMetadataSize + 1);
  return writeZip({entry});
}

// DuplicateIds pairs uno with UNO because ids are compared without letter case, and the file
// blamed is the second one. In ConflictAmongDefaults x is required and y is chosen by default, so
// the default choices would install both; the first test's zeta and beta also break each other,
// yet that pack is accepted, because zeta is neither required nor a default.
INSTANTIATE_TEST_SUITE_P(
    Table, ModpackRefuses,
    ::testing::Values(
        Refusal{"DuplicateIds", {{"a.jar", fabricJar(modJson("uno"))}, {"b.jar", fabricJar(modJson("UNO"))}},
                description(""), "b.jar: el id UNO ya lo tiene"},
        Refusal{"MissingMetadata", {{"a.jar", writeZip({{.name = "otro.json", .data = "{}"}})}}, description(""),
                "a.jar: no tiene fabric.mod.json en la raiz"},
        Refusal{"MetadataInAFolder", {{"a.jar", writeZip({{.name = "sub/fabric.mod.json", .data = modJson("x")}})}},
                description(""), "a.jar: no tiene fabric.mod.json"},
        Refusal{"MetadataWithoutId", {{"a.jar", fabricJar(R"({"version": "1"})")}}, description(""),
                "a.jar: fabric.mod.json no tiene un \"id\""},
        Refusal{"MetadataNotJson", {{"a.jar", fabricJar("no es json")}}, description(""),
                "a.jar: fabric.mod.json no es un objeto JSON"},
        Refusal{"NoZip", {{"a.jar", "esto es texto"}}, description(""), "a.jar: no es un JAR legible"},
        Refusal{"OverTheLimits", {{"a.jar", oversizedMetadata()}}, description(""), "a.jar: fabric.mod.json supera"},
        Refusal{"BadFileName", {{"mi mod!.jar", fabricJar(modJson("x"))}}, description(""),
                "mi mod!.jar: los clientes rechazan"},
        Refusal{"BadFolder", {{"a.jar", fabricJar(modJson("x"))}},
                R"({"packVersion": "1/2", "minecraft": "26.3", "loader": "fabric", "loaderVersion": "1"})",
                "la carpeta \"1/2\""},
        Refusal{"EntryWithoutJar", {{"a.jar", fabricJar(modJson("x"))}}, description(R"("fantasma": {})"),
                "la entrada fantasma no corresponde"},
        Refusal{"RequiredDependsOutside",
                {{"a.jar", fabricJar(modJson("x", R"(, "depends": {"fuera": "*"})"))}},
                description(R"("x": {"policy": "required"})"), "a.jar: mod obligatorio que depende de fuera"},
        Refusal{"OtherGame", {{"a.jar", fabricJar(modJson("x"))}}, description("", "1.21.4"),
                "el pack declara Minecraft \"1.21.4\""},
        Refusal{"OtherLoader", {{"a.jar", fabricJar(modJson("x"))}},
                R"({"packVersion": "1", "minecraft": "26.3", "loader": "forge", "loaderVersion": "1"})",
                "el cargador debe ser fabric"},
        Refusal{"HttpLink", {{"a.jar", fabricJar(modJson("x"))}}, description(R"("x": {"url": "http://x.example"})"),
                "x: el enlace debe ser https://"},
        Refusal{"LongDescription", {{"a.jar", fabricJar(modJson("x"))}},
                description(R"("x": {"description": ")" + std::string(1201, 'd') + R"("})"),
                "x: la descripcion supera 1200"},
        Refusal{"MisspeltKey", {{"a.jar", fabricJar(modJson("x"))}}, description(R"("x": {"polcy": "required"})"),
                "x: clave desconocida \"polcy\""},
        Refusal{"ConflictAmongDefaults",
                {{"a.jar", fabricJar(modJson("x", R"(, "breaks": {"y": "*"})"))}, {"b.jar", fabricJar(modJson("y"))}},
                description(R"("x": {"policy": "required"}, "y": {"default": true})"), "Conflicto declarado"}),
    [](const auto& info) { return info.param.name; });

TEST(Modpack, DescriptionOfExactly1200CharactersPasses) {
  // Two bytes each in UTF-8, one character each for the clients.
  std::string text;
  // The finished text has 1200 characters in 2400 bytes, so a limit counted in bytes would refuse
  // it. The LongDescription row uses 1201 characters, the first length past the limit.
  for (int i = 0; i < 1200; ++i) text += "\xC3\xB1";
  const PackFolder folder({{"a.jar", fabricJar(modJson("x"))}}, description(R"("x": {"description": ")" + text + R"("})"));
  EXPECT_TRUE(modpackManifestFindings(json::parse(folder.build().manifest)).empty());
}

// ---- the clients' rules, one at a time

json goodVersionFile() {
  // A manifest that breaks no rule and sits on the edge of some: 26214400 bytes is the largest
  // size accepted, and one digest is in small letters and the other in capitals because both are
  // valid. The version appears twice more inside `file`, so a row that changes only the version
  // breaks the path rule too.
  return json{{"schema", 1}, {"version", "1.2.3"}, {"file", "updater/releases/1.2.3/NIVRA_Minecraft_Updater_1.2.3.zip"},
              {"sha256", std::string(64, 'a')}, {"size", 26214400}, {"bootstrapSha256", std::string(64, 'B')}};
}

// `change` edits a fresh good manifest. `expected` is the complete list in the order the rules
// run; an empty list means the manifest must be accepted.
struct VersionCase {
  std::string name;
  std::function<void(json&)> change;
  std::vector<std::string> expected;
};

class RemoteManifestRules : public ::testing::TestWithParam<VersionCase> {};

TEST_P(RemoteManifestRules, AsTheBootstrapReadsThem) {
  json manifest = goodVersionFile();
  GetParam().change(manifest);
  EXPECT_EQ(remoteManifestFindings(manifest), GetParam().expected);
}

// The accepted rows show the loose reading of members: a key in other letter case and a number
// given as text still count. The path is strict, so a capital U in `Updater` is refused.
// LongLastGroup gives two findings because 1.2.12345 is no valid version and `file` still names
// 1.2.3. In ShortDigests one digest is too short and the other is missing, and each has its own
// finding.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteManifestRules,
    ::testing::Values(
        VersionCase{"Good", [](json&) {}, {}},
        VersionCase{"SchemaAsTextAndKeysInCapitals", [](json& m) { m.erase("schema"); m["SCHEMA"] = "1"; }, {}},
        VersionCase{"SizeAsText", [](json& m) { m["size"] = "1234"; }, {}},
        VersionCase{"SchemaTwo", [](json& m) { m["schema"] = 2; }, {"El manifiesto de actualizador no tiene el formato esperado."}},
        VersionCase{"SizeOverTheLimit", [](json& m) { m["size"] = 26214401; }, {"Tamano publicado fuera de los limites admitidos."}},
        VersionCase{"SizeZero", [](json& m) { m["size"] = 0; }, {"Tamano publicado fuera de los limites admitidos."}},
        VersionCase{"FileInOtherCase", [](json& m) { m["file"] = "Updater/releases/1.2.3/NIVRA_Minecraft_Updater_1.2.3.zip"; },
                    {"La ruta publicada del release no es segura o no coincide con su version."}},
        VersionCase{"LongLastGroup", [](json& m) { m["version"] = "1.2.12345"; },
                    {"Version de actualizador invalida.", "La ruta publicada del release no es segura o no coincide con su version."}},
        VersionCase{"ShortDigests", [](json& m) { m["sha256"] = "abc"; m.erase("bootstrapSha256"); },
                    {"SHA256 del release invalido.", "SHA256 del iniciador invalido."}}),
    [](const auto& info) { return info.param.name; });

// One small entry for each required script, in the order of kRequiredScripts. The rows below pick
// entries by position and expect names that follow from it, 0 being NIVRA-Updater.ps1, 1
// Perfiles-NIVRA.ps1 and 2 Launcher-NIVRA.ps1, so a new order there breaks these rows.
std::vector<ZipWriteEntry> releaseEntries() {
  std::vector<ZipWriteEntry> entries;
  for (const std::string_view name : kRequiredScripts) entries.push_back({.name = std::string(name), .data = "# " + std::string(name)});
  return entries;
}

// `change` works on the entry list before the archive is written, which lets a row set header
// fields such as the CRC as well as names and data.
struct ArchiveCase {
  std::string name;
  std::function<void(std::vector<ZipWriteEntry>&)> change;
  std::vector<std::string> expected;
};

class ReleaseArchiveRules : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ReleaseArchiveRules, OfBothClients) {
  auto entries = releaseEntries();
  GetParam().change(entries);
  EXPECT_EQ(releaseArchiveFindings(writeZip(entries)), GetParam().expected);
}

// Names are matched with their letter case, so ScriptInSmallLetters gives two findings: the entry
// is not on the allow-list, and the script it replaced is missing. The size rows stand on both
// sides of the bound: 4194304 bytes in one entry pass and 4194305 do not. DamagedCrc stores a
// checksum that does not fit the data, which shows only once the entry is inflated.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseArchiveRules,
    ::testing::Values(
        ArchiveCase{"SevenScriptsOnly", [](auto&) {}, {}},
        ArchiveCase{"FolderEntry", [](auto& e) { e.push_back({.name = "extra/", .data = ""}); },
                    {"El release no debe incluir carpetas internas."}},
        ArchiveCase{"ScriptInSmallLetters", [](auto& e) { e[1].name = "perfiles-nivra.ps1"; },
                    {"Entrada no autorizada o duplicada dentro del ZIP: perfiles-nivra.ps1", "Falta archivo fundamental: Perfiles-NIVRA.ps1"}},
        ArchiveCase{"SameScriptTwice", [](auto& e) { e.push_back(e[0]); },
                    {"Entrada no autorizada o duplicada dentro del ZIP: NIVRA-Updater.ps1"}},
        ArchiveCase{"EntryOf4MiB", [](auto& e) { e[0].data = std::string(4 * 1024 * 1024, ' '); }, {}},
        ArchiveCase{"EntryOver4MiB", [](auto& e) { e[0].data = std::string(4 * 1024 * 1024 + 1, ' '); },
                    {"El release excede los limites de extraccion."}},
        ArchiveCase{"DamagedCrc", [](auto& e) { e[2].crc32 = 1; }, {"ZIP: CRC-32 incorrecto: Launcher-NIVRA.ps1"}}),
    [](const auto& info) { return info.param.name; });

// ---- verify-site

class DemoSite {
public:
  // Each test gets its own copy of the whole site and can damage it without touching the one the
  // build generated.
  DemoSite() { fs::copy(kGen + "/site", site.path(), fs::copy_options::recursive); }
  std::string operator/(const std::string& p) const { return site / p; }
  // Member order is kept, but the whole file is written again with an indent of two, so its bytes
  // can change even where the edit does nothing. Values that depend on the edited file, such as
  // digests kept elsewhere, are left for the caller to update.
  void editJson(const std::string& path, const std::function<void(ordered_json&)>& edit) const {
    ordered_json doc = ordered_json::parse(slurp(site / path));
    edit(doc);
    spit(site / path, doc.dump(2));
  }
  // Opens the site anew and verifies it with default options, so no signing key and no PowerShell
  // path are given, unlike in the tests that call verifySite themselves.
  std::vector<std::string> findings() const {
    auto reader = openSite(site.path());
    return verifySite(*reader, {}).findings;
  }
  TempDir site;
};

// The path of mod `i` below the site's root, as the manifest publishes it. `i` must be in range,
// because operator[] on a const document does not check it.
std::string modPath(const ordered_json& manifest, int i) { return manifest["mods"][i]["relativePath"]; }

// The build signs its demo site with the demo key.
TEST(VerifySite, TheDemoSiteIsClean) {
  DemoSite site;
  auto reader = openSite(site.site.path());
  const SiteReport report =
      verifySite(*reader, {.trustedKeys = readTrustedKeyFile(NIVRA_SOURCE_DIR "/tools/demo/demo-signing-key.DEMO-ONLY.pub.pem")});
  // The streamed front() is evaluated only when the expectation fails, and then the list is not
  // empty.
  EXPECT_TRUE(report.findings.empty()) << report.findings.front();
  // This count follows from what the demo site holds: adding a checked file to the demo means
  // changing it here.
  EXPECT_EQ(report.filesChecked, 10);
  // No PowerShell path was passed, and that is reported as a note, not as a finding against the
  // site.
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_NE(report.notes[0].find("sin PowerShell"), std::string::npos);
}

// One damage done to a copied site. The site is const because a change touches only files on disk,
// never the object.
struct Breakage {
  std::string name;
  std::function<void(const DemoSite&)> change;
  std::string expected;
};

class VerifySiteFinds : public ::testing::TestWithParam<Breakage> {};

TEST_P(VerifySiteFinds, TheOneChange) {
  DemoSite site;
  const auto before = nivra::testing::treeOf(site.site.path());
  GetParam().change(site);
  std::map<std::string, std::string> bytes;
  // The bytes are taken after the change and before the check, so the comparison at the end covers
  // only what verification does. Files the change removed, as in MissingModFile, are skipped.
  for (const auto& p : before) if (fs::is_regular_file(site / p)) bytes[p] = slurp(site / p);
  const auto findings = site.findings();
  ASSERT_FALSE(findings.empty());
  bool found = false;
  // One damage may lead to several findings, so it is enough that one of them carries the expected
  // text.
  for (const auto& f : findings) found = found || f.find(GetParam().expected) != std::string::npos;
  EXPECT_TRUE(found) << findings.front();
  // Reading a site never changes it.
  for (const auto& [p, b] : bytes) EXPECT_EQ(slurp(site / p), b) << p;
}

// Puts extra entries into the published release and then publishes the new archive's size and
// digest.
void rewriteRelease(const DemoSite& site, std::vector<ZipWriteEntry> extra) {
  ordered_json version = ordered_json::parse(slurp(site / "updater/version.json"));
  const std::string path = site / version["file"].get<std::string>();
  std::vector<ZipWriteEntry> entries;
  const std::string old = slurp(path);
  auto opened = ZipArchive::open(old);
  for (std::size_t i = 0; i < opened.value().entries().size(); ++i) {
    auto stream = opened.value().openEntry(i);
    std::string data;
    char buffer[4096];
    for (;;) {
      auto got = stream.value().read(buffer, sizeof buffer);
      // A read of 0 bytes marks the end of the entry; until then the data is gathered in pieces of
      // up to 4096 bytes.
      if (!got.ok() || got.value() == 0) break;
      data.append(buffer, got.value());
    }
    entries.push_back({.name = opened.value().entries()[i].name, .data = data});
  }
  for (auto& e : extra) entries.push_back(std::move(e));
  const std::string rebuilt = writeZip(entries);
  spit(path, rebuilt);
  // Without these two values the site would also break the size and digest rules, and the findings
  // would no longer be about the archive's contents.
  site.editJson("updater/version.json", [&](ordered_json& v) {
    v["size"] = rebuilt.size();
    v["sha256"] = sha(rebuilt);
  });
}

// Where one edit would break a second rule, the row repairs that one: JarWithAnotherId renames the
// first mod and also every `requires` it sets to the new id, so that what remains is the id
// declared inside the JAR. BootstrapChanged does the opposite and leaves the published digest
// alone, since the mismatch is the point.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifySiteFinds,
    ::testing::Values(
        Breakage{"WrongSize", [](const DemoSite& s) { s.editJson("updater/version.json", [](ordered_json& v) { v["size"] = v["size"].get<int>() + 1; }); },
                 "mide"},
        Breakage{"WrongDigest", [](const DemoSite& s) { s.editJson("updater/version.json", [](ordered_json& v) { v["sha256"] = std::string(64, 'A'); }); },
                 "su SHA-256 no es el que publica version.json"},
        Breakage{"MissingModFile", [](const DemoSite& s) { fs::remove(s / modPath(ordered_json::parse(slurp(s / "manifest.json")), 1)); },
                 "falta en el sitio"},
        Breakage{"ModFileWithOtherBytes",
                 [](const DemoSite& s) {
                   const auto m = ordered_json::parse(slurp(s / "manifest.json"));
                   // Gives mod 2 the jar of mod 3, whose length differs, so the size in the
                   // manifest already gives it away.
                   spit(s / modPath(m, 2), slurp(s / modPath(m, 3)));
                 },
                 "bytes y manifest.json publica"},
        Breakage{"ModFileWithOneByteChanged",
                 [](const DemoSite& s) {
                   const auto m = ordered_json::parse(slurp(s / "manifest.json"));
                   std::string jar = slurp(s / modPath(m, 2));
                   // Inverting the last byte always changes it, 0x00 becoming 0xFF for example,
                   // while the length stays the same, so only the digest can tell.
                   jar.back() = static_cast<char>(jar.back() ^ 0xFF);
                   spit(s / modPath(m, 2), jar);
                 },
                 "su SHA-256 no es el que publica manifest.json"},
        Breakage{"ManifestRuleBroken", [](const DemoSite& s) { s.editJson("manifest.json", [](ordered_json& m) { m["mods"][0]["policy"] = "siempre"; }); },
                 "Politica invalida: "},
        Breakage{"RequiresOutsideTheCatalogue", [](const DemoSite& s) { s.editJson("manifest.json", [](ordered_json& m) { m["mods"][2]["requires"] = {"nadie"}; }); },
                 "requiere nadie"},
        Breakage{"ConflictAmongDefaults", [](const DemoSite& s) {
                   // The demo catalogue already declares a conflict, which does no harm while the
                   // two mods are not both installed by default. Turning every default on makes it
                   // count.
                   s.editJson("manifest.json", [](ordered_json& m) { for (auto& mod : m["mods"]) mod["default"] = true; });
                 },
                 "Conflicto declarado: "},
        Breakage{"ForeignEntryInTheRelease", [](const DemoSite& s) { rewriteRelease(s, {{.name = "LEEME.txt", .data = "hola"}}); },
                 "Entrada no autorizada o duplicada dentro del ZIP: LEEME.txt"},
        Breakage{"BootstrapChanged", [](const DemoSite& s) { spit(s / "updater/AutoUpdater-NIVRA.ps1", slurp(s / "updater/AutoUpdater-NIVRA.ps1") + "\n"); },
                 "bootstrapSha256"},
        Breakage{"VersionWithFourGroups", [](const DemoSite& s) {
                   s.editJson("updater/version.json", [](ordered_json& v) {
                     const std::string four = v["version"].get<std::string>() + ".1";
                     v["version"] = four;
                     // The path is rebuilt from the new version so that the two still agree;
                     // changing the version alone would also break the path rule, as the
                     // LongLastGroup row shows.
                     v["file"] = "updater/releases/" + four + "/NIVRA_Minecraft_Updater_" + four + ".zip";
                   });
                 },
                 "Version de actualizador invalida."},
        Breakage{"HttpLink", [](const DemoSite& s) { s.editJson("manifest.json", [](ordered_json& m) { m["mods"][1]["url"] = "http://demo.example"; }); },
                 "Enlace de mod debe ser HTTPS: "},
        Breakage{"JarWithAnotherId", [](const DemoSite& s) { s.editJson("manifest.json", [](ordered_json& m) { m["mods"][0]["id"] = "otro-id"; m["mods"][1]["requires"] = {"otro-id"}; m["mods"][2]["requires"] = {"otro-id"}; }); },
                 "el JAR declara el id nivra-demo-base"}),
    [](const auto& info) { return info.param.name; });

TEST(VerifySite, PowerShellFindsASyntaxErrorInThePublishedBootstrap) {
  const std::string pwsh = findPwsh(NIVRA_SOURCE_DIR "/build/x");
  // An empty path means no PowerShell was found, and the test is skipped instead of failing on
  // machines without it.
  if (pwsh.empty()) GTEST_SKIP() << "sin PowerShell";
  DemoSite site;
  const std::string broken = slurp(site / "updater/AutoUpdater-NIVRA.ps1") + "\nfunction Roto {\n";
  spit(site / "updater/AutoUpdater-NIVRA.ps1", broken);
  // Publishes the digest of the broken script, so the syntax error is the single finding the test
  // then asks for.
  site.editJson("updater/version.json", [&](ordered_json& v) { v["bootstrapSha256"] = sha(broken); });
  auto reader = openSite(site.site.path());
  const SiteReport report = verifySite(*reader, {.pwsh = pwsh});
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_NE(report.findings[0].find("updater/AutoUpdater-NIVRA.ps1: Error de sintaxis en AutoUpdater-NIVRA.ps1"),
            std::string::npos) << report.findings[0];
}

// The capitals show that the scheme is recognised without letter case. The refusal comes from
// openSite itself, before there is a reader to verify with.
TEST(VerifySite, RefusesAnHttpBase) { EXPECT_THROW(openSite("HTTP://sitio.example"), std::runtime_error); }

}  // namespace
}  // namespace nivra::pack
