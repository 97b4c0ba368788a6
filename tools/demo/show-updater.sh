#!/usr/bin/env bash
# Opens the updater's real window under Wine against the sample pack of this
# folder, as the bootstrap starts it, for anyone without a Windows PC:
#   tools/demo/show-updater.sh [SECONDS]
# Screenshots of the splash and of the main window, then one every five
# seconds while the window stays open (SECONDS, default 60), land in
# build/demo/. Installs what is missing, like build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source tools/deps.sh
source tools/wine/winforms.sh
nivra_apt_ensure "${NIVRA_BUILD_PACKAGES[@]}"
nivra_pwsh_ensure
nivra_winforms_ensure
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target nivra-pack >/dev/null
"$NIVRA_PWSH" -NoProfile -File tools/demo/Show-NIVRAUpdater.ps1 -Seconds "${1:-60}" -Output "$root/build/demo"
