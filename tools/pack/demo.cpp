/*
 * Builds a small modpack from constant text: each JAR is made in memory as a ZIP and written under
 * jars, then the pack description is written beside that folder. The ids under "mods" in the
 * description must match those in the JARs' metadata, because buildModpack refuses an entry that
 * has no JAR.
 */
#include "demo.h"

#include <filesystem>

#include "release.h"
#include "zip_writer.h"

namespace nivra::pack {
namespace {

struct DemoMod {
  const char* file;
  const char* modJson;
};

// Between them these cover a platform dependency, a dependency on another mod, a conflict and a
// mod with no relations. File names must keep to the characters that safeJarName accepts.
constexpr DemoMod kMods[] = {
    {"nivra-demo-base-1.0.0.jar",
     R"({"schemaVersion": 1, "id": "nivra-demo-base", "version": "1.0.0", "name": "Demo NIVRA: base",
  "description": "Mod de demostracion: no hace nada en el juego.",
  "depends": {"minecraft": "26.3", "fabricloader": ">=0.17.0", "java": ">=21"}})"},
    {"nivra-demo-mapa-1.2.0.jar",
     R"({"schemaVersion": 1, "id": "nivra-demo-mapa", "version": "1.2.0", "name": "Demo NIVRA: mapa",
  "depends": {"minecraft": "26.3", "nivra-demo-base": "*"}})"},
    {"nivra-demo-brillo-0.3.1.jar",
     R"({"schemaVersion": 1, "id": "nivra-demo-brillo", "version": "0.3.1", "name": "Demo NIVRA: brillo",
  "depends": {"nivra-demo-base": "*"}, "breaks": {"nivra-demo-sombras": "*"}})"},
    {"nivra-demo-sombras-2.0.0.jar",
     R"({"schemaVersion": 1, "id": "nivra-demo-sombras", "version": "2.0.0", "name": "Demo NIVRA: sombras"})"},
};

constexpr const char* kDescription = R"({
  "packVersion": "demo-1.0.0",
  "minecraft": "26.3",
  "loader": "fabric",
  "loaderVersion": "0.17.3",
  "serverName": "NIVRA Demo",
  "serverAddress": "demo.nivra-minecraft.example:25565",
  "folder": "demo-1.0.0",
  "mods": {
    "nivra-demo-base": {"policy": "required", "description": "Base del pack de demostracion."},
    "nivra-demo-mapa": {"policy": "optional", "default": true, "url": "https://demo.nivra-minecraft.example/mapa"},
    "nivra-demo-brillo": {"policy": "optional", "description": "Choca con Demo NIVRA: sombras."},
    "nivra-demo-sombras": {"policy": "optional", "name": "Demo NIVRA: sombras suaves"}
  }
}
)";

}  // namespace

// The metadata must sit at the root under exactly this name, which is where readJarMetadata looks
// for it.
std::string fabricJar(const std::string& modJson) {
  return writeZip({
      {.name = "META-INF/MANIFEST.MF", .data = "Manifest-Version: 1.0\r\n\r\n"},
      {.name = "fabric.mod.json", .data = modJson},
  });
}

void writeDemoPack(const std::string& dir) {
  // Also creates dir itself, which the description needs later.
  std::filesystem::create_directories(dir + "/jars");
  for (const DemoMod& mod : kMods) writeFileBytes(dir + "/jars/" + mod.file, fabricJar(mod.modJson));
  writeFileBytes(dir + "/pack.json", kDescription);
}

}  // namespace nivra::pack
