#!/usr/bin/env bash
# Builds everything into dist/: the release archive, the bundle manifest and
# the updater part of the update site, from a Linux Release build and a
# Windows cross build of the installer's units.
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
cp -R "$gen/site" dist/site
echo "dist/ listo: release $version"
