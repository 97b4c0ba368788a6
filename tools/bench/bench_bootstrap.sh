#!/usr/bin/env bash
# The bootstrap's half of bench.sh: a start with nothing to update against a
# bare PowerShell start, the same start from a signed site against the
# unsigned one (the signature check must add under 20 ms), and an update of
# a release holding 12 MiB from a loopback HTTPS site against curl +
# sha256sum + unzip of the same archive.
# Expects build/linux-release and NIVRA_PWSH (see tools/deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
pack=$root/build/linux-release/tools/pack/nivra-pack
bootstrap=$root/build/linux-release/gen/AutoUpdater-NIVRA.ps1
runs=${NIVRA_BENCH_RUNS:-5}
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/tools/testing/make_test_ca.sh" "$work/ca"
export SSL_CERT_FILE=$work/ca/ca.pem
mkdir -p "$work/sites" "$work/fifo"
mkfifo "$work/fifo/in"
python3 "$root/tools/testing/https_server.py" --root "$work/sites" --cert "$work/ca/server.pem" \
  --key "$work/ca/server.key" <"$work/fifo/in" >"$work/port" &
server_pid=$!
exec 9>"$work/fifo/in"
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
base="https://127.0.0.1:$port"

scripts=(NIVRA-Updater.ps1 Perfiles-NIVRA.ps1 Launcher-NIVRA.ps1 Dependencias-NIVRA.ps1
  Instalacion-NIVRA.ps1 Asistencia-NIVRA.ps1 Servidor-NIVRA.ps1)
# release VERSION BYTES_PER_SCRIPT OUT.zip: scripts of comment lines that
# parse, of random printable characters, so that the archive weighs nearly
# what its scripts do (deflate keeps about 80 % of them).
release() {
  local dir=$work/release-$1
  mkdir -p "$dir"
  for s in "${scripts[@]}"; do
    { printf '\xef\xbb\xbf'
      if [ "$2" -gt 0 ]; then
        head -c "$2" < <(tr -dc 'A-Za-z0-9!$%&()*+,./:;=?@^_{|}~-' </dev/urandom | fold -w 98 | sed 's/^/# /')
      fi
      printf '\nexit 0\n'; } >"$dir/$s"
  done
  "$pack" archive "$dir" "$1" "$3"
}
release 0.7.7 0 "$work/small.zip"
release 0.8.0 $((12 * 1024 * 1024 / 9)) "$work/big.zip"
"$pack" site 0.7.7 "$work/small.zip" "$bootstrap" "$work/sites/same"
"$pack" site 0.8.0 "$work/big.zip" "$bootstrap" "$work/sites/big"
# The same publication signed, for a bootstrap that trusts a throwaway key.
"$pack" keygen "$work/key" >/dev/null
signed_bootstrap=$work/AutoUpdater-NIVRA.signed.ps1
"$pack" bootstrap "$root/payload/bootstrap/AutoUpdater-NIVRA.ps1" https://actualizaciones.nivra-minecraft.example \
  "$signed_bootstrap" --trust "$work/key/nivra-update-key.pub.pem"
"$pack" site 0.7.7 "$work/small.zip" "$signed_bootstrap" "$work/sites/signed" --key "$work/key/nivra-update-key.pem"

pwsh_run() { "$NIVRA_PWSH" -NoProfile "$@"; }
installed=$work/installed
mkdir -p "$installed/local" "$installed/home/Desktop"
LOCALAPPDATA=$installed/local HOME=$installed/home pwsh_run -File "$bootstrap" -Repository "$base/same" -Install >/dev/null
sleep 2  # the online install starts the release without waiting
home_script=$installed/local/NIVRA/MinecraftUpdater/AutoUpdater-NIVRA.ps1
signed=$work/signed
mkdir -p "$signed/local" "$signed/home/Desktop"
LOCALAPPDATA=$signed/local HOME=$signed/home pwsh_run -File "$signed_bootstrap" -Repository "$base/signed" -Install >/dev/null
sleep 2

source "$root/tools/bench/best_of.sh"

bare=$(best_of pwsh_run -Command exit)
start_nothing() { LOCALAPPDATA=$installed/local HOME=$installed/home pwsh_run -File "$home_script" -Repository "$base/same"; }
start_signed() {
  LOCALAPPDATA=$signed/local HOME=$signed/home \
    pwsh_run -File "$signed/local/NIVRA/MinecraftUpdater/AutoUpdater-NIVRA.ps1" -Repository "$base/signed"
}
# Side by side, in turns, so that the machine's drift weighs on both alike;
# three times the runs, since the difference sought is small.
nothing="" signed_start=""
for _ in $(seq $((runs * 3))); do
  one=$(runs=1 best_of start_nothing); [ -z "$nothing" ] || [ "$one" -lt "$nothing" ] && nothing=$one
  one=$(runs=1 best_of start_signed); [ -z "$signed_start" ] || [ "$one" -lt "$signed_start" ] && signed_start=$one
done
grep -q 'Error' "$signed/local/NIVRA/MinecraftUpdater/AutoUpdater.log" && {
  echo "el arranque firmado no acepto la publicacion" >&2; exit 1; }
[ -s "$signed/local/NIVRA/MinecraftUpdater/published.json" ] || { echo "el arranque firmado no comprobo la firma" >&2; exit 1; }

fresh_home() { rm -rf "$work/upd"; cp -a "$installed" "$work/upd"; }
start_update() {
  LOCALAPPDATA=$work/upd/local HOME=$work/upd/home \
    pwsh_run -File "$work/upd/local/NIVRA/MinecraftUpdater/AutoUpdater-NIVRA.ps1" -Repository "$base/big"
}
prepare=fresh_home
update=$(best_of start_update)
grep -q 'Release 0.8.0 verificado e instalado' "$work/upd/local/NIVRA/MinecraftUpdater/AutoUpdater.log" || {
  echo "la actualizacion no se instalo" >&2; exit 1; }

fresh_dir() { rm -rf "$work/out" "$work/dl.zip"; mkdir "$work/out"; }
baseline_update() {
  curl -s --fail --cacert "$SSL_CERT_FILE" -o "$work/dl.zip" "$base/big/updater/releases/0.8.0/NIVRA_Minecraft_Updater_0.8.0.zip" &&
    sha256sum "$work/dl.zip" && unzip -o -q "$work/dl.zip" -d "$work/out"
}
prepare=fresh_dir
baseline=$(best_of baseline_update)

awk -v bare="$bare" -v nothing="$nothing" -v update="$update" -v baseline="$baseline" -v runs="$runs" -v signed="$signed_start" \
    -v zip="$(stat -c %s "$work/big.zip")" '
function verdict(ok) { if (!ok) missed = 1; return ok ? "ok" : "POR DEBAJO DEL OBJETIVO" }
BEGIN {
  s = 1e9
  printf "iniciador, mejor de %d corridas\n\n", runs
  printf "%-44s %10s %10s %8s  %s\n", "", "nuestro", "referencia", "razon", "objetivo"
  r = nothing / bare
  printf "%-44s %9.3fs %9.3fs %7.2fx  <= 2.4 de pwsh -Command exit: %s\n", "arranque sin novedades (y el release)", nothing / s, bare / s, r, verdict(r <= 2.4)
  d = (signed - nothing) / 1e6
  printf "%-44s %9.3fs %9.3fs %+7.1fms  firma: < 20 ms mas que sin firma: %s\n", "arranque sin novedades, publicacion firmada", signed / s, nothing / s, d, verdict(d < 20)
  printf "%-44s %9.3fs\n", sprintf("arranque con actualizacion (ZIP de %.1f MiB)", zip / 1048576), update / s
  m = (update - nothing) / baseline
  printf "%-44s %9.3fs %9.3fs %7.2fx  <= 3 de curl + sha256sum + unzip: %s\n", "  la actualizacion en si (diferencia)", (update - nothing) / s, baseline / s, m, verdict(m <= 3)
  exit missed
}'
