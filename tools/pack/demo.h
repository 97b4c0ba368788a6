// The demo modpack that the build publishes beside the updater: four tiny
// Fabric JARs and their pack description, made from nothing but this code so
// that every build gives the same bytes.
#pragma once

#include <string>

namespace nivra::pack {

// Writes DIR/pack.json and DIR/jars/*.jar.
void writeDemoPack(const std::string& dir);

// A JAR with fabric.mod.json (and one more entry, so that it looks like one).
std::string fabricJar(const std::string& modJson);

}  // namespace nivra::pack
