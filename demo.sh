#!/usr/bin/env bash
# ./demo.sh [--hold SECONDS]: shows NIVRA Minecraft working, as a player
# meets it, on a real Windows API (Wine, on a virtual display): the installer,
# the Start-menu shortcut, the bootstrap updating to a newer release from a
# loopback demo site, the main window, the set-up wizard, an apply of the demo
# pack, "JUGAR MINECRAFT" and the uninstaller. Builds what is missing first.
# A screenshot of every step stays in build/demo/. With --hold, the main
# window stays open that many seconds after "JUGAR MINECRAFT" (the display's
# number is printed; look at it with a VNC server or xwd).
set -euo pipefail
cd "$(dirname "$0")"
hold=0
while [ $# -gt 0 ]; do
  case "$1" in
    --hold) hold=${2:?--hold necesita los segundos}; shift 2 ;;
    *) echo "uso: ./demo.sh [--hold SEGUNDOS]"; exit 2 ;;
  esac
done
if [ ! -x build/linux-release/tools/pack/nivra-pack ] || [ ! -f dist/NIVRA-Minecraft-Setup.exe ]; then
  ./build.sh
fi
if [ "$(id -u)" -ne 0 ]; then
  # The journey's loopback servers live in a private network namespace.
  exec sudo --preserve-env=HOME,PATH "$0" --hold "$hold"
fi
status=0
tools/wine/journey/journey.sh build/demo build/demo.resultados.jsonl "$hold" || status=$?
echo
echo "Capturas de cada paso en $(pwd)/build/demo/:"
ls -1 build/demo/*.png 2>/dev/null | sed 's/^/  /'
exit $status
