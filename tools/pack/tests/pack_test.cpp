#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "bundle.h"
#include "extract.h"
#include "payload.h"
#include "release.h"
#include "signing.h"
#include "test_support.h"
#include "zip_reader.h"

namespace nivra::pack {
namespace {

using nivra::testing::TempDir;
using nivra::testing::slurp;
using nivra::testing::spit;

const std::string kSource = NIVRA_SOURCE_DIR;
const std::string kGen = NIVRA_GEN_DIR;
constexpr std::string_view kPublished = "2026-12-21T19:23:00Z";

// The keys the build trusts, as the build writes them into the scripts.
std::vector<TrustedKey> buildKeys() { return readTrustedKeyFile(kSource + "/UPDATE_KEY"); }

TEST(ReleaseArchive, IsReproducibleAndHoldsNineDeflatedEntriesInOrder) {
  const std::string version = slurp(kSource + "/RELEASE_VERSION").substr(0, 5);
  TempDir release;
  writeReleaseFolder(kSource + "/payload/release", kSource + "/payload/assets", version, release.path());
  const std::string first = buildReleaseArchive(release.path(), version);
  EXPECT_EQ(first, buildReleaseArchive(kGen + "/release", version));
  // The build made its copy in another process, earlier: still the same bytes.
  EXPECT_EQ(first, slurp(kGen + "/NIVRA_Minecraft_Updater_" + version + ".zip"));
  EXPECT_EQ(first, embeddedPayload().releaseArchive);

  auto archive = ZipArchive::open(first);
  ASSERT_TRUE(archive.ok());
  std::vector<std::string> names;
  for (const ZipEntry& entry : archive.value().entries()) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, 8) << entry.name;
  }
  std::vector<std::string> expected(kRequiredScripts.begin(), kRequiredScripts.end());
  expected.push_back("LEEME_JUGADOR.txt");
  expected.push_back("VERSION.txt");
  EXPECT_EQ(names, expected);
}

TEST(ReleaseArchive, TextFilesComeFromTheVersion) {
  EXPECT_EQ(versionFileText("0.7.7").size(), 5u);
  EXPECT_EQ(playerReadmeText("0.7.7"),
            "NIVRA Minecraft v0.7.7\r\nSe instala bajo LOCALAPPDATA. No contiene JAR personales.\r\n");
  EXPECT_EQ(playerReadmeText("0.7.7").size(), 83u);
}

TEST(ReleaseArchive, BuildsFromAnotherFolderAndVersion) {
  TempDir source;
  for (const std::string_view name : kRequiredScripts) spit(source / std::string(name), "# otra " + std::string(name));
  const std::string archive = buildReleaseArchive(source.path(), "0.8.0");

  TempDir stage;
  auto digests = extractArchive(hostPlatform(), archive, stage.path());
  ASSERT_TRUE(digests.ok()) << digests.error().text();
  EXPECT_EQ(slurp(stage / "VERSION.txt"), "0.8.0");
  EXPECT_EQ(digests.value().at("Servidor-NIVRA.ps1"), sha("# otra Servidor-NIVRA.ps1"));

  EXPECT_THROW(buildReleaseArchive(source.path(), "0.8"), std::runtime_error);
  std::filesystem::remove(source / "Asistencia-NIVRA.ps1");
  EXPECT_THROW(buildReleaseArchive(source.path(), "0.8.0"), std::runtime_error);
}

TEST(MainScript, IsAssembledFromItsPartsInNameOrderWithTheGeneratedConstants) {
  TempDir parts;
  const std::string bom = "\xEF\xBB\xBF";
  spit(parts / "20-b.ps1", bom + "function B { 'b' }");  // no final line end
  spit(parts / "10-a.ps1", bom + "# cabecera\n");
  spit(parts / "30-c.ps1", bom + "function C { 'c' }\n");
  spit(parts / "notas.txt", "no es una parte");
  const std::string icon(100, '\x01'), brand = "PNG";
  const std::string main = assembleMainScript(parts.path(), "0.9.1", icon, brand);
  const std::string folder = std::filesystem::path(parts.path()).filename().string();
  EXPECT_EQ(main, bom + "# ---- parte " + folder + "/10-a.ps1\n# cabecera\n" +
                      "# ---- generado por nivra-pack: version e identidad visual (payload/assets)\n"
                      "$script:NIVRAReleaseVersion = '0.9.1'\n"
                      "$script:NIVRAIconSha256 = '" + sha(icon) + "'\n"
                      "$script:NIVRAIconBase64 = @'\n" + base64(icon).substr(0, 76) + "\n" + base64(icon).substr(76) + "\n'@\n"
                      "$script:NIVRABrandPng = @'\nUE5H\n'@\n"
                      "# ---- parte " + folder + "/20-b.ps1\nfunction B { 'b' }\n"
                      "# ---- parte " + folder + "/30-c.ps1\nfunction C { 'c' }\n");
  EXPECT_EQ(main, assembleMainScript(parts.path(), "0.9.1", icon, brand));

  spit(parts / "40-d.ps1", "function D { }\n");
  EXPECT_THROW(assembleMainScript(parts.path(), "0.9.1", icon, brand), std::runtime_error);  // no byte-order mark
  spit(parts / "40-d.ps1", bom + "function D { }\r\n");
  EXPECT_THROW(assembleMainScript(parts.path(), "0.9.1", icon, brand), std::runtime_error);  // CR line end
  std::filesystem::remove(parts / "40-d.ps1");
  EXPECT_THROW(assembleMainScript(parts.path(), "0.9", icon, brand), std::runtime_error);
  EXPECT_THROW(assembleMainScript(parts.path(), "0.9.1", "", brand), std::runtime_error);
  TempDir empty;
  EXPECT_THROW(assembleMainScript(empty.path(), "0.9.1", icon, brand), std::runtime_error);
}

TEST(ModuleScript, IsAssembledFromItsFolderWhenTheModuleIsKeptInParts) {
  const std::string bom = "\xEF\xBB\xBF";
  TempDir source, assets, out;
  for (const std::string_view name : kRequiredScripts) {
    if (name == "NIVRA-Updater.ps1" || name == "Instalacion-NIVRA.ps1") continue;
    spit(source / std::string(name), bom + "# " + std::string(name) + "\n");
  }
  std::filesystem::create_directories(source / "NIVRA-Updater");
  spit(source / "NIVRA-Updater/10-a.ps1", bom + "# principal\n");
  std::filesystem::create_directories(source / "Instalacion-NIVRA");
  spit(source / "Instalacion-NIVRA/20-b.ps1", bom + "function B { }");
  spit(source / "Instalacion-NIVRA/10-a.ps1", bom + "# modulo\n");
  spit(assets / "NIVRA-Minecraft.ico", "ICO");
  spit(assets / "NIVRA-Minecraft-brand.png", "PNG");
  writeReleaseFolder(source.path(), assets.path(), "0.9.1", out.path());
  const std::string module = bom + "# ---- parte Instalacion-NIVRA/10-a.ps1\n# modulo\n" +
                             "# ---- parte Instalacion-NIVRA/20-b.ps1\nfunction B { }\n";
  EXPECT_EQ(assembleModuleScript(source / "Instalacion-NIVRA"), module);
  EXPECT_EQ(slurp(out / "Instalacion-NIVRA.ps1"), module);
  EXPECT_EQ(slurp(out / "Servidor-NIVRA.ps1"), bom + "# Servidor-NIVRA.ps1\n");
  // A copy beside its parts would be edited in vain: the build refuses it.
  spit(source / "Instalacion-NIVRA.ps1", bom + "# vieja\n");
  EXPECT_THROW(writeReleaseFolder(source.path(), assets.path(), "0.9.1", out.path()), std::runtime_error);
  std::filesystem::remove(source / "Instalacion-NIVRA.ps1");
  spit(source / "Instalacion-NIVRA/30-c.ps1", "function C { }\n");
  EXPECT_THROW(writeReleaseFolder(source.path(), assets.path(), "0.9.1", out.path()), std::runtime_error);
}

TEST(MainScript, Base64MatchesTheStandardAlphabetAndPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

TEST(MainScript, TheBuildShipsTheAssembledScriptWithTheAssetsOfTheTree) {
  const std::string version = slurp(kSource + "/RELEASE_VERSION").substr(0, 5);
  const std::string main = slurp(kGen + "/release/NIVRA-Updater.ps1");
  EXPECT_EQ(main, withTrustedKeys(assembleMainScript(kSource + "/payload/release/NIVRA-Updater", version,
                                                     slurp(kSource + "/payload/assets/NIVRA-Minecraft.ico"),
                                                     slurp(kSource + "/payload/assets/NIVRA-Minecraft-brand.png")),
                                  buildKeys()));
  EXPECT_NE(main.find("$script:NIVRAIconSha256 = '" + sha(slurp(kSource + "/payload/assets/NIVRA-Minecraft.ico")) + "'\n"),
            std::string::npos);
  EXPECT_EQ(slurp(kGen + "/release/Servidor-NIVRA.ps1"), slurp(kSource + "/payload/release/Servidor-NIVRA.ps1"));
  EXPECT_EQ(slurp(kGen + "/release/Instalacion-NIVRA.ps1"),
            assembleModuleScript(kSource + "/payload/release/Instalacion-NIVRA"));
}

TEST(Bootstrap, TakesTheUpdateSiteOfTheBuild) {
  const std::string script = "param(\n    [switch]$Install,\n    [string]$Repository = 'https://old.example'\n)\n'x'\n";
  EXPECT_EQ(withDefaultRepository(script, "https://nuevo.example/base"),
            "param(\n    [switch]$Install,\n    [string]$Repository = 'https://nuevo.example/base'\n)\n'x'\n");
  for (const char* url : {"http://nuevo.example", "https://", "https://a'; Remove-Item x; '", "https://a b",
                          "https://a\nb", "https://a`b"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(withDefaultRepository(script, url), std::runtime_error);
  }
  EXPECT_THROW(withDefaultRepository("param()\n", "https://a.example"), std::runtime_error);
  EXPECT_THROW(withDefaultRepository(script + script, "https://a.example"), std::runtime_error);
  // The build's bootstrap is the source with the address of UPDATE_SITE and
  // the keys of UPDATE_KEY.
  const std::string site = slurp(kSource + "/UPDATE_SITE").substr(0, slurp(kSource + "/UPDATE_SITE").find('\n'));
  EXPECT_EQ(embeddedPayload().bootstrap,
            withTrustedKeys(withDefaultRepository(slurp(kSource + "/payload/bootstrap/AutoUpdater-NIVRA.ps1"), site),
                            buildKeys()));
}

TEST(ReleaseFolder, GivesTheMainScriptTheBuildsSiteAsItsDefaultRepository) {
  const std::string version = slurp(kSource + "/RELEASE_VERSION").substr(0, 5);
  TempDir release;
  writeReleaseFolder(kSource + "/payload/release", kSource + "/payload/assets", version, release.path(), "https://localhost:8443");
  const std::string main = slurp(release / "NIVRA-Updater.ps1");
  EXPECT_NE(main.find("\n$script:NIVRADefaultRepository = 'https://localhost:8443'\n"), std::string::npos);
  EXPECT_EQ(main.find("actualizaciones.nivra-minecraft.example"), std::string::npos);
  // The build's own release folder carries UPDATE_SITE, the same as the bootstrap.
  const std::string site = slurp(kSource + "/UPDATE_SITE").substr(0, slurp(kSource + "/UPDATE_SITE").find('\n'));
  EXPECT_NE(slurp(kGen + "/release/NIVRA-Updater.ps1").find("$script:NIVRADefaultRepository = '" + site + "'\n"), std::string::npos);
  EXPECT_THROW(writeReleaseFolder(kSource + "/payload/release", kSource + "/payload/assets", version, release.path(), "http://x"),
               std::runtime_error);
}

TEST(BundleManifest, HasTheFixedLayoutAndDigestsOfTheEmbeddedBytes) {
  const std::string manifest = bundleManifest("0.7.7", "zip", "ps1");
  EXPECT_EQ(manifest.size(), 201u);
  EXPECT_EQ(manifest, "{\n  \"version\": \"0.7.7\",\n  \"releaseSha256\": \"" + sha("zip") +
                          "\",\n  \"bootstrapSha256\": \"" + sha("ps1") + "\"\n}\n");
  EXPECT_EQ(slurp(kGen + "/bundle.json"), embeddedPayload().manifest);
}

TEST(Site, AcceptsOnlyWhatTheBootstrapAccepts) {
  struct Case {
    const char* version;
    bool publishable;
  };
  const Case cases[] = {
      {"1.2.3", true},     {"999.999.9999", true}, {"0.7.7", true},  {"1000.0.0", false}, {"1.2.12345", false},
      {"1.2", false},      {"1.2.3.4", false},     {" 1.2.3", false}, {"v1.2.3", false},  {"1..3", false},
      {"1.2.3.", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(publishableVersion(c.version), c.publishable);
  }
  EXPECT_NO_THROW(siteManifest("0.7.7", std::string(kMaxPublishedSize, 'z'), "b", kPublished));
  EXPECT_THROW(siteManifest("0.7.7", std::string(kMaxPublishedSize + 1, 'z'), "b", kPublished), std::runtime_error);
  EXPECT_THROW(siteManifest("0.7.7", "", "b", kPublished), std::runtime_error);
  EXPECT_THROW(siteManifest("1000.0.0", "zip", "b", kPublished), std::runtime_error);
  EXPECT_THROW(siteManifest("0.7.7", "zip", "b", "2026-12-21 19:23:00"), std::runtime_error);
}

TEST(Site, WritesTheManifestArchiveAndBootstrap) {
  TempDir site;
  writeSite(site.path(), "0.8.1", "zip bytes", "bootstrap bytes", kPublished);
  const auto manifest = nlohmann::json::parse(slurp(site / "updater/version.json"));
  EXPECT_EQ(manifest.size(), 7u);
  EXPECT_EQ(manifest.at("published"), kPublished);
  EXPECT_FALSE(std::filesystem::exists(site / "updater/version.json.sig"));
  EXPECT_EQ(manifest.at("schema"), 1);
  EXPECT_EQ(manifest.at("version"), "0.8.1");
  EXPECT_EQ(manifest.at("file"), "updater/releases/0.8.1/NIVRA_Minecraft_Updater_0.8.1.zip");
  EXPECT_EQ(manifest.at("sha256"), sha("zip bytes"));
  EXPECT_EQ(manifest.at("size"), 9);
  EXPECT_EQ(manifest.at("bootstrapSha256"), sha("bootstrap bytes"));
  EXPECT_EQ(slurp(site / "updater/releases/0.8.1/NIVRA_Minecraft_Updater_0.8.1.zip"), "zip bytes");
  EXPECT_EQ(slurp(site / "updater/AutoUpdater-NIVRA.ps1"), "bootstrap bytes");

  TempDir refused;
  EXPECT_THROW(writeSite(refused.path(), "1.2", "zip", "b", kPublished), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(refused.path()));
}

// Windows PowerShell 5.1 reads a script without a byte-order mark in the
// ANSI code page, which garbles every accented text.
TEST(PayloadScripts, AreUtf8WithByteOrderMarkAndLfLineEnds) {
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource + "/payload")) {
    if (entry.path().extension() != ".ps1") continue;
    ++seen;
    SCOPED_TRACE(entry.path().string());
    const std::string text = slurp(entry.path().string());
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.find('\r'), std::string::npos);
  }
  EXPECT_GE(seen, 8);
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
};

std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<unsigned char>(b[at + 3]);
}

std::optional<Png> readPngHeader(std::string_view data) {
  if (data.size() < 33 || data.substr(0, 8) != "\x89PNG\r\n\x1a\n" || data.substr(12, 4) != "IHDR") return std::nullopt;
  return Png{be32(data, 16), be32(data, 20), static_cast<unsigned char>(data[24]), static_cast<unsigned char>(data[25])};
}

TEST(Assets, IconHoldsSevenSquarePngImagesSmallestFirst) {
  const std::string icon = slurp(kSource + "/payload/assets/NIVRA-Minecraft.ico");
  EXPECT_EQ(icon, embeddedPayload().icon);
  ASSERT_GE(icon.size(), 6u + 7 * 16);
  const auto u16 = [&](std::size_t at) { return static_cast<unsigned char>(icon[at]) | static_cast<unsigned char>(icon[at + 1]) << 8; };
  const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16; };
  EXPECT_EQ(u16(0), 0);
  EXPECT_EQ(u16(2), 1);  // an icon, not a cursor
  ASSERT_EQ(u16(4), 7);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t side = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(static_cast<unsigned char>(icon[entry]), side);
    EXPECT_EQ(static_cast<unsigned char>(icon[entry + 1]), side);
    EXPECT_EQ(u16(entry + 6), 32);  // bits per pixel
    const std::uint32_t bytes = u32(entry + 8), offset = u32(entry + 12);
    ASSERT_LE(std::uint64_t{offset} + bytes, icon.size());
    const auto png = readPngHeader(std::string_view(icon).substr(offset, bytes));
    ASSERT_TRUE(png.has_value()) << "stored as PNG data";
    EXPECT_EQ(png->width, sizes[i]);
    EXPECT_EQ(png->height, sizes[i]);
    EXPECT_EQ(png->depth, 8);
    EXPECT_EQ(png->colour, 6);  // RGBA: 32 bits with alpha
  }
}

TEST(Assets, BrandImageIs144SquareWithTransparency) {
  const auto png = readPngHeader(slurp(kSource + "/payload/assets/NIVRA-Minecraft-brand.png"));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 144u);
  EXPECT_EQ(png->height, 144u);
  EXPECT_EQ(png->colour, 6);
}

}  // namespace
}  // namespace nivra::pack
