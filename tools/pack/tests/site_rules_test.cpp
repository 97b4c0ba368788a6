#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "site_rules.h"

namespace nivra::pack {
namespace {

using nlohmann::json;

const SiteHost kSite{"actualizaciones.nivra.example", 8443};
const std::string kDigest(64, 'a');

json manifestWith(const json& mods, const json& files) {
  return {{"schema", 1}, {"loader", "fabric"}, {"minecraft", "26.3"}, {"mods", mods}, {"files", files}};
}

json fileEntry(const std::string& path, const std::string& kind) {
  return {{"path", path},         {"kind", kind},     {"sha256", kDigest},
          {"size", 10},           {"policy", "required"},
          {"relativePath", "versions/1/files/" + path}};
}

json modEntry(const json& downloads) {
  json mod = {{"id", "a"}, {"filename", "a.jar"}, {"sha256", kDigest}, {"policy", "required"}, {"size", 5}};
  if (!downloads.is_null()) mod["downloads"] = downloads;
  return mod;
}

struct HostilePath {
  const char* path;
};

class HostilePaths : public ::testing::TestWithParam<HostilePath> {};

// Each refused by the path rule itself and, in a files entry, at acceptance,
// with the message naming the path.
TEST_P(HostilePaths, AreRefusedNamingThePath) {
  const std::string path = GetParam().path;
  EXPECT_EQ(gamePathFinding(path), "Ruta de archivo no valida: " + path);
  const auto findings = modpackManifestFindings(manifestWith(json::array(), json::array({fileEntry(path, "config")})), kSite);
  ASSERT_EQ(findings.size(), 1u) << path;
  EXPECT_EQ(findings[0], "Ruta de archivo no valida: " + path);
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePaths,
                         ::testing::Values(HostilePath{"/config/a.txt"}, HostilePath{"//servidor/recurso/config/a.txt"},
                                           HostilePath{"C:/config/a.txt"}, HostilePath{"c:config/a.txt"},
                                           HostilePath{"config\\a.txt"}, HostilePath{"\\\\?\\C:\\config\\a.txt"},
                                           HostilePath{"config/../../a.txt"}, HostilePath{"config/./a.txt"},
                                           HostilePath{"config/a.txt:oculto"}, HostilePath{"config/a."},
                                           HostilePath{"config/a "}, HostilePath{"config/CON"},
                                           HostilePath{"config/nul.txt"}, HostilePath{"config/Com1.json"},
                                           HostilePath{"config/LPT9"}, HostilePath{"config/a\tb.txt"},
                                           HostilePath{"config/a\x7f.txt"}, HostilePath{"config//a.txt"},
                                           HostilePath{"config/"}, HostilePath{""}, HostilePath{"config/a?.txt"},
                                           HostilePath{"config/a*.txt"}, HostilePath{"config/\"a\".txt"},
                                           HostilePath{"config/a<b>.txt"}, HostilePath{"config/a|b.txt"},
                                           HostilePath{"config/AUX .txt"}, HostilePath{"config/COM\xC2\xB9.txt"},
                                           HostilePath{"shaderpacks/lpt\xC2\xB3"}));

TEST(GamePaths, NamesThatAreNoneOfThoseAreKept) {
  for (const char* path : {"config/a.txt", "config/sub folder/b c.json5", "resourcepacks/xali's Enhanced [1.2] +.zip",
                           "shaderpacks/Sombras 2.zip", "config/COM10.txt", "config/console.txt", "config/.hidden",
                           "resourcepacks/\xE9\xBE\x99.zip", "config/a..b"}) {
    EXPECT_EQ(gamePathFinding(path), "") << path;
  }
}

TEST(GamePaths, KindFollowsTheFirstSegmentOnly) {
  EXPECT_EQ(fileKindOf("config/a.txt"), "config");
  EXPECT_EQ(fileKindOf("resourcepacks/a.zip"), "resourcepack");
  EXPECT_EQ(fileKindOf("shaderpacks/s/a.zip"), "shaderpack");
  for (const char* path : {"config", "Config/a.txt", "datapacks/a.zip", "options.txt", "mods/a.jar", "saves/x/config/a"}) {
    EXPECT_EQ(fileKindOf(path), "") << path;
  }
}

struct HostileAddress {
  const char* address;
  const char* message;
};

class HostileAddresses : public ::testing::TestWithParam<HostileAddress> {};

TEST_P(HostileAddresses, AreRefusedWithTheirMessage) {
  const std::string address = GetParam().address;
  const std::string expected = GetParam().message + address;
  EXPECT_EQ(downloadFinding(address, kSite), expected);
  // The same at acceptance, on a mod entry and on a files entry.
  auto findings = modpackManifestFindings(manifestWith(json::array({modEntry(json::array({address}))}), json::array()), kSite);
  ASSERT_EQ(findings.size(), 1u) << address;
  EXPECT_EQ(findings[0], expected);
  json file = fileEntry("resourcepacks/a.zip", "resourcepack");
  file["downloads"] = json::array({address});
  findings = modpackManifestFindings(manifestWith(json::array(), json::array({file})), kSite);
  ASSERT_EQ(findings.size(), 1u) << address;
  EXPECT_EQ(findings[0], expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileAddresses,
    ::testing::Values(
        HostileAddress{"http://cdn.modrinth.com/data/a.jar", "Las descargas deben usar HTTPS: "},
        HostileAddress{"HTTP://cdn.modrinth.com/data/a.jar", "Las descargas deben usar HTTPS: "},
        HostileAddress{"ftp://cdn.modrinth.com/data/a.jar", "Direccion de descarga no valida: "},
        HostileAddress{"//cdn.modrinth.com/data/a.jar", "Direccion de descarga no valida: "},
        HostileAddress{"https://usuario:clave@cdn.modrinth.com/data/a.jar", "Direccion de descarga con credenciales: "},
        HostileAddress{"https://usuario@github.com/a.jar", "Direccion de descarga con credenciales: "},
        HostileAddress{"https://edge.forgecdn.net/files/1/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://cdn.modrinth.com.malo.example/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://malo.example/cdn.modrinth.com/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://cdn.modrinth.com:8443/data/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://cdn.modrinth.com:443/data/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://actualizaciones.nivra.example/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://actualizaciones.nivra.example:9443/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://127.0.0.1:8443/a.jar", "Servidor de descarga no permitido: "},
        HostileAddress{"https://cdn.modrinth.com/data/a b.jar", "Direccion de descarga no valida: "},
        HostileAddress{"https://cdn.modrinth.com\\@malo.example/a.jar", "Direccion de descarga no valida: "},
        HostileAddress{"https://cdn.modrinth.com:/a.jar", "Direccion de descarga no valida: "},
        HostileAddress{"https://cdn.modrinth.com:99999/a.jar", "Direccion de descarga no valida: "},
        HostileAddress{"https:///a.jar", "Direccion de descarga no valida: "},
        HostileAddress{"", "Direccion de descarga no valida: "}));

TEST(DownloadHosts, TheFormatsHostsAndTheSitesOwnAreAllowed) {
  for (const char* address :
       {"https://cdn.modrinth.com/data/AANobbMI/versions/1/sodium%2Bfabric.jar", "HTTPS://CDN.Modrinth.com/data/a.jar",
        "https://github.com/u/r/releases/download/1/a.jar", "https://raw.githubusercontent.com/u/r/main/a.zip",
        "https://gitlab.com/u/r/-/raw/main/a.zip", "https://actualizaciones.nivra.example:8443/versions/1/mods/a.jar",
        "https://Actualizaciones.NIVRA.example:8443/a.jar"}) {
    EXPECT_EQ(downloadFinding(address, kSite), "") << address;
  }
  // The site on the default port is the same host named with or without it.
  const SiteHost plain{"sitio.example", 443};
  EXPECT_EQ(downloadFinding("https://sitio.example/a.jar", plain), "");
  EXPECT_EQ(downloadFinding("https://sitio.example:443/a.jar", plain), "");
  // Read from a folder, a manifest has no host of its own to add.
  EXPECT_EQ(downloadFinding("https://sitio.example/a.jar", SiteHost{}), "Servidor de descarga no permitido: https://sitio.example/a.jar");
}

TEST(SiteHosts, TheHostAndPortOfAnAddress) {
  EXPECT_EQ(siteHostOf("https://Sitio.Example").value().host, "sitio.example");
  EXPECT_EQ(siteHostOf("https://sitio.example").value().port, 443);
  EXPECT_EQ(siteHostOf("https://127.0.0.1:8443/base/").value().port, 8443);
  EXPECT_EQ(siteHostOf("https://[::1]:8443/").value().host, "[::1]");
  for (const char* address : {"http://sitio.example", "https://", "https://a@b.example", "https://b.example:x", "sitio"}) {
    EXPECT_FALSE(siteHostOf(address).has_value()) << address;
  }
}

struct FileRule {
  const char* name;
  std::function<void(json& manifest)> change;
  const char* finding;  // empty: accepted
};

class FileRules : public ::testing::TestWithParam<FileRule> {};

TEST_P(FileRules, HoldAtAcceptance) {
  json manifest = manifestWith(json::array({modEntry(nullptr)}), json::array({fileEntry("config/a.txt", "config"),
                                                     fileEntry("resourcepacks/Luz.zip", "resourcepack")}));
  manifest["mods"][0]["relativePath"] = "versions/1/mods/a.jar";
  GetParam().change(manifest);
  const auto findings = modpackManifestFindings(manifest, kSite);
  if (std::string(GetParam().finding).empty()) {
    EXPECT_TRUE(findings.empty()) << (findings.empty() ? "" : findings[0]);
  } else {
    ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? "" : findings[0]);
    EXPECT_EQ(findings[0], GetParam().finding);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileRules,
    ::testing::Values(
        FileRule{"AsWritten", [](json&) {}, ""},
        FileRule{"ModWithDownloadsOnly",
                 [](json& m) {
                   m["mods"][0].erase("relativePath");
                   m["mods"][0]["downloads"] = json::array({"https://cdn.modrinth.com/data/a.jar"});
                 },
                 ""},
        FileRule{"ModWithNeither", [](json& m) { m["mods"][0].erase("relativePath"); }, "Ruta de descarga no valida: "},
        FileRule{"ModSizeNegative", [](json& m) { m["mods"][0]["size"] = -1; }, "Tamano no valido: a.jar"},
        // A text or a fraction every client refuses.
        FileRule{"ModSizeAsText", [](json& m) { m["mods"][0]["size"] = "12"; }, "Tamano no valido: a.jar"},
        FileRule{"ModSizeWithFraction", [](json& m) { m["mods"][0]["size"] = 1.5; }, "Tamano no valido: a.jar"},
        FileRule{"FileWithDownloadsOnly",
                 [](json& m) {
                   m["files"][1].erase("relativePath");
                   m["files"][1]["downloads"] = json::array({"https://cdn.modrinth.com/data/l.zip"});
                 },
                 ""},
        FileRule{"FileWithNeither", [](json& m) { m["files"][1].erase("relativePath"); }, "Ruta de descarga no valida: "},
        FileRule{"OutsideTheThreeFolders",
                 [](json& m) { m["files"][0]["path"] = "options.txt"; },
                 "Ruta fuera de config, resourcepacks y shaderpacks: options.txt"},
        FileRule{"ModsAreNoFile", [](json& m) { m["files"][0]["path"] = "mods/b.jar"; },
                 "Ruta fuera de config, resourcepacks y shaderpacks: mods/b.jar"},
        FileRule{"KindOfAnotherFolder", [](json& m) { m["files"][0]["kind"] = "resourcepack"; },
                 "Tipo de archivo no coincide con su carpeta: config/a.txt"},
        FileRule{"PathsThatDifferInCase",
                 [](json& m) {
                   m["files"][1] = fileEntry("config/A.TXT", "config");
                 },
                 "Ruta repetida (sin distinguir mayusculas): config/A.TXT"},
        FileRule{"DigestNoDigest", [](json& m) { m["files"][0]["sha256"] = "abc"; }, "Hash SHA256 no valido: config/a.txt"},
        FileRule{"SizeMissing", [](json& m) { m["files"][0].erase("size"); }, "Tamano no valido: config/a.txt"},
        FileRule{"PolicyUnknown", [](json& m) { m["files"][1]["policy"] = "maybe"; },
                 "Politica invalida: resourcepacks/Luz.zip"},
        FileRule{"OptionalConfig", [](json& m) { m["files"][0]["policy"] = "optional"; },
                 "Un archivo de configuracion siempre es obligatorio: config/a.txt"},
        FileRule{"OptionalResourcePack", [](json& m) { m["files"][1]["policy"] = "Optional"; }, ""},
        FileRule{"LinkNotHttps", [](json& m) { m["files"][1]["url"] = "http://luz.example"; },
                 "Enlace de archivo debe ser HTTPS: resourcepacks/Luz.zip"},
        FileRule{"SiteCopyOutsideFiles",
                 [](json& m) { m["files"][0]["relativePath"] = "versions/1/mods/a.txt"; },
                 "Ruta de descarga no valida: versions/1/mods/a.txt"},
        FileRule{"SiteCopyThatEscapes",
                 [](json& m) { m["files"][0]["relativePath"] = "versions/1/files/config/../../../x"; },
                 "Ruta de descarga no valida: versions/1/files/config/../../../x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nivra::pack
