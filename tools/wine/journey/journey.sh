#!/usr/bin/env bash
# journey.sh ARTEFACTS RESULT_FILE [HOLD_SECONDS]
#
# The player's whole journey under Wine (Invoke-NIVRAJourney.ps1), with what
# it needs made first: the installer built for the loopback demo site (its
# own build folder, build/journey-windows, so dist/ stays the real product),
# a newer release of the same sources on that site beside the demo modpack,
# stand-ins for Fabric's meta and maven hosts and for Java, and a throwaway
# certificate authority. The journey runs in a private
# network and mount namespace: its site listens on localhost:8443 there and
# nowhere else, so parallel runs never meet, and Wine's host certificate
# store (a fixed path it reads at every process start) holds our CA for that
# namespace only. Needs root for the namespace; builds with NIVRA_JOBS jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
artefacts=$(realpath -m "$1")
result=$(realpath -m "$2")
hold=${3:-0}
cd "$root"

# shellcheck source=../../deps.sh
source tools/deps.sh
nivra_pwsh_ensure >/dev/null
# shellcheck source=../winforms.sh
source tools/wine/winforms.sh
nivra_winforms_ensure >/dev/null
# ip brings the namespace's loopback up.
nivra_apt_ensure iproute2 >/dev/null

pack=build/linux-release/tools/pack/nivra-pack
[ -x "$pack" ] || { echo "Falta $pack: corré ./build.sh"; exit 2; }
work=$root/build/journey
site=https://localhost:8443
old=$(head -n1 RELEASE_VERSION | tr -d '[:space:]')
new=$(echo "$old" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
jobs=${NIVRA_JOBS:-2}

echo "Recorrido: instalador $old para $site, release $new en el sitio"
cmake -S . -B build/journey-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DNIVRA_PACK_TOOL="$root/$pack" -DNIVRA_UPDATE_SITE="$site" >"$work.cmake.log" 2>&1 ||
  { cat "$work.cmake.log"; exit 2; }
cmake --build build/journey-windows -j "$jobs" --target NIVRA-Minecraft-Setup nivra-powershell-double >"$work.build.log" 2>&1 ||
  { tail -30 "$work.build.log"; exit 2; }

rm -rf "$work"
mkdir -p "$work/site"
zip="$work/NIVRA_Minecraft_Updater_$new.zip"
"$pack" release payload/release payload/assets "$new" "$work/release" --trust UPDATE_KEY --site "$site"
"$pack" archive "$work/release" "$new" "$zip"
"$pack" site "$new" "$zip" build/journey-windows/gen/AutoUpdater-NIVRA.ps1 "$work/site"
"$pack" demo "$work/demo-pack" >/dev/null
"$pack" modpack "$work/demo-pack/pack.json" "$work/demo-pack/jars" "$work/site" >/dev/null
# Fabric's two hosts, answered on 127.0.0.1:443 inside the namespace: the
# installer list in the shape of its meta service, and an installer JAR.
tools/testing/make_test_ca.sh "$work/ca" meta.fabricmc.net maven.fabricmc.net
cat /etc/ssl/certs/ca-certificates.crt "$work/ca/ca.pem" >"$work/ca/bundle.crt"
{ cat /etc/hosts; echo "127.0.0.1 meta.fabricmc.net maven.fabricmc.net"; } >"$work/hosts"
fabric=$work/fabric
jar=net/fabricmc/fabric-installer/1.1.0/fabric-installer-1.1.0.jar
mkdir -p "$fabric/v2/versions" "$fabric/$(dirname "$jar")"
printf '[{"url":"https://maven.fabricmc.net/%s","maven":"net.fabricmc:fabric-installer:1.1.0","version":"1.1.0","stable":true}]' \
  "$jar" >"$fabric/v2/versions/installer"
python3 - "$fabric/$jar" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: net.fabricmc.installer.Main\r\n")
    z.writestr("net/fabricmc/installer/Main.class", b"\xca\xfe\xba\xbe")
    z.writestr("fabric-installer.json", "{}")
PY
# Beside it, as Fabric's Maven publishes every artifact: the digest alone.
for sum in md5 sha1 sha256 sha512; do
  printf '%s' "$("${sum}sum" "$fabric/$jar" | cut -d' ' -f1)" >"$fabric/$jar.$sum"
done
x86_64-w64-mingw32-gcc -municode -static -O2 -o "$work/java.exe" tools/wine/journey/java_double.c -lshell32
rm -rf "$artefacts"
mkdir -p "$artefacts"

export NIVRA_J_ROOT=$root NIVRA_J_WORK=$work NIVRA_J_ART=$artefacts NIVRA_J_RESULT=$result NIVRA_J_HOLD=$hold
export NIVRA_J_OLD=$old NIVRA_J_NEW=$new NIVRA_J_SITE=$site NIVRA_J_PWSH=$NIVRA_PWSH
exec unshare -m -n bash -c '
  set -euo pipefail
  ip link set lo up
  mount --bind "$NIVRA_J_WORK/ca/bundle.crt" /etc/ssl/certs/ca-certificates.crt
  mount --bind "$NIVRA_J_WORK/hosts" /etc/hosts
  # The servers stop when their standard input closes; the holder of that
  # pipe must not hold the caller'"'"'s output open, and goes at the end.
  exec 3< <(exec sleep 3600 2>/dev/null)
  holder=$!
  python3 "$NIVRA_J_ROOT/tools/testing/https_server.py" --root "$NIVRA_J_WORK/fabric" --port 443 \
    --cert "$NIVRA_J_WORK/ca/server.pem" --key "$NIVRA_J_WORK/ca/server.key" --log "$NIVRA_J_ART/fabric.log" \
    --lifetime 1800 <&3 >"$NIVRA_J_WORK/fabric-port" &
  fabric=$!
  python3 "$NIVRA_J_ROOT/tools/testing/https_server.py" --root "$NIVRA_J_WORK/site" --port 8443 \
    --cert "$NIVRA_J_WORK/ca/server.pem" --key "$NIVRA_J_WORK/ca/server.key" --log "$NIVRA_J_ART/sitio.log" \
    --lifetime 1800 <&3 >"$NIVRA_J_WORK/port" &
  server=$!
  for _ in $(seq 50); do [ -s "$NIVRA_J_WORK/port" ] && [ -s "$NIVRA_J_WORK/fabric-port" ] && break; sleep 0.1; done
  status=0
  "$NIVRA_J_PWSH" -NoProfile -File "$NIVRA_J_ROOT/tools/wine/journey/Invoke-NIVRAJourney.ps1" \
    -Work "$NIVRA_J_WORK" -Artefacts "$NIVRA_J_ART" -ResultFile "$NIVRA_J_RESULT" \
    -Installer "$NIVRA_J_ROOT/build/journey-windows/installer/NIVRA-Minecraft-Setup.exe" -Site "$NIVRA_J_SITE" \
    -LauncherDouble "$NIVRA_J_ROOT/build/journey-windows/installer/nivra-powershell-double.exe" \
    -NewVersion "$NIVRA_J_NEW" -OldVersion "$NIVRA_J_OLD" -JavaDouble "$NIVRA_J_WORK/java.exe" -HoldSeconds "$NIVRA_J_HOLD" || status=$?
  kill "$server" "$fabric" "$holder" 2>/dev/null || true
  exit $status
'
