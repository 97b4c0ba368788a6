#!/usr/bin/env bash
# Builds everything into dist/: the installer for Windows
# (NIVRA-Minecraft-Setup.exe) and for Linux with stand-ins (nivra-setup), the
# release archive, the bundle manifest and the updater part of the update
# site, from a Linux Release build and a Windows cross build.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
nivra_apt_ensure "${NIVRA_BUILD_PACKAGES[@]}"

jobs=$(nproc)
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$jobs"
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j "$jobs"

version=$(head -n1 RELEASE_VERSION)
gen=build/linux-release/gen
rm -rf dist
mkdir -p dist
cp "$gen/NIVRA_Minecraft_Updater_$version.zip" "$gen/bundle.json" dist/
cp build/windows-release/installer/NIVRA-Minecraft-Setup.exe build/linux-release/installer/nivra-setup dist/
cp -R "$gen/site" dist/site
echo "dist/ listo: release $version"
