#!/usr/bin/env bash
# The apply's downloads for bench.sh: 100 mods of 2 MiB from the loopback
# HTTPS server with 40 ms before every answer and each connection throttled
# to 8 MiB/s, against curl --parallel --parallel-max 6 fetching the same
# files from the same server, and against the apply one file at a time; and
# the longest wait between two progress ticks during the apply, and how much
# of the apply the download stage itself took. Expects
# build/linux-release and NIVRA_PWSH.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
main=$root/build/linux-release/gen/release/NIVRA-Updater.ps1
runs=${NIVRA_BENCH_RUNS:-3}
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/tools/testing/make_test_ca.sh" "$work/ca"
export SSL_CERT_FILE=$work/ca/ca.pem
mods=$work/web/versions/1/mods
mkdir -p "$mods" "$work/fifo"
for i in $(seq -w 1 100); do head -c $((2 << 20)) /dev/urandom >"$mods/mod-$i.jar"; done
mkfifo "$work/fifo/in"
python3 "$root/tools/testing/download_server.py" --root "$work/web" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --delay-ms 40 --rate $((8 << 20)) <"$work/fifo/in" >"$work/port" &
server_pid=$!
exec 9>"$work/fifo/in"
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
base="https://127.0.0.1:$(head -n1 "$work/port")"

apply() { "$NIVRA_PWSH" -NoProfile -File "$root/tools/bench/Measure-NIVRADownloads.ps1" -Main "$main" -Web "$work/web" -Repository "$base" -Work "$work/apply" -Concurrency "$1"; }
# The best of $runs: seconds and the tick gap of that run.
best_apply() {
  local best="" line
  for _ in $(seq "$1"); do
    line=$(apply "$2")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}
read -r six gap fetch < <(best_apply "$runs" 6)

args=()
for f in "$mods"/*.jar; do n=$(basename "$f"); args+=(-o "$work/curl/$n" "$base/versions/1/mods/$n"); done
fresh_curl() { rm -rf "$work/curl"; mkdir -p "$work/curl"; }
curl_all() { curl -s --fail --cacert "$SSL_CERT_FILE" --parallel --parallel-max 6 "${args[@]}"; }
source "$root/tools/bench/best_of.sh"
prepare=fresh_curl
curl_ns=$(best_of curl_all)
[ "$(ls "$work/curl" | wc -l)" = 100 ] || { echo "curl no bajo los 100 archivos" >&2; exit 1; }
read -r one _ < <(best_apply 1 1)

awk -v six="$six" -v one="$one" -v curl="$curl_ns" -v gap="$gap" -v fetch="$fetch" -v runs="$runs" '
function verdict(ok) { if (!ok) missed = 1; return ok ? "ok" : "POR DEBAJO DEL OBJETIVO" }
BEGIN {
  c = curl / 1e9
  printf "descargas del apply: 100 mods de 2 MiB, 40 ms por respuesta, 8 MiB/s por conexion; mejor de %d corridas\n\n", runs
  printf "%-44s %10s %10s %8s  %s\n", "", "nuestro", "referencia", "razon", "objetivo"
  r = six / c
  printf "%-44s %9.3fs %9.3fs %7.2fx  <= 1.2 de curl --parallel-max 6: %s\n", "apply, 6 a la vez", six, c, r, verdict(r <= 1.2)
  printf "%-44s %9.3fs %9.3fs %7.2fx  (sin el plan ni el catalogo de despues)\n", "  de ello, la etapa de descarga", fetch, c, fetch / c
  s = one / six
  printf "%-44s %9.3fs %9.3fs %7.2fx  6 a la vez >= 4 veces mas rapido: %s\n", "apply, 1 a la vez (una corrida)", one, six, s, verdict(s >= 4)
  printf "%-44s %8.0fms %19s  < 250 ms: %s\n", "  mayor pausa entre dos ticks de progreso", gap, "", verdict(gap < 250)
  exit missed
}'
