#!/usr/bin/env bash
# import-mrpack for bench.sh: a .mrpack of 200 mods of 2 MiB whose files a
# loopback HTTPS server serves with 40 ms before every answer and each
# connection throttled to 8 MiB/s, against curl --parallel --parallel-max 6
# fetching the same 200 files from the same server. Expects build/linux-release.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
pack_tool=$root/build/linux-release/tools/pack/nivra-pack
runs=${NIVRA_BENCH_RUNS:-3}
count=200
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/tools/testing/make_test_ca.sh" "$work/ca"
export SSL_CERT_FILE=$work/ca/ca.pem
mkdir -p "$work/cdn" "$work/fifo"
mkfifo "$work/fifo/in"
python3 "$root/tools/testing/download_server.py" --root "$work/cdn" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --delay-ms 40 --rate $((8 << 20)) <"$work/fifo/in" >"$work/port" &
server_pid=$!
exec 9>"$work/fifo/in"
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
base="https://127.0.0.1:$(head -n1 "$work/port")"

python3 - "$work/spec.json" "$base" "$count" <<'PY'
import json, sys
spec, base, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = [{"path": "mods/mod-%03d.jar" % i, "downloads": [base + "/data/mod-%03d.jar" % i],
          "content": {"jar": {"schemaVersion": 1, "id": "mod%03d" % i, "version": "1"}, "size": 2 << 20}}
         for i in range(count)]
index = {"formatVersion": 1, "game": "minecraft", "versionId": "1", "name": "Banco",
         "dependencies": {"minecraft": "26.3", "fabric-loader": "0.17.3"}}
json.dump({"index": index, "files": files}, open(spec, "w"))
PY
python3 "$root/tools/pack/tests/mrpack_fixture.py" spec "$work/spec.json" "$work/pack.mrpack" "$work/cdn"

source "$root/tools/bench/best_of.sh"
fresh_site() { rm -rf "$work/site"; }
import() { "$pack_tool" import-mrpack "$work/pack.mrpack" "$work/site" --site "$base"; }
prepare=fresh_site
import >/dev/null || { echo "import-mrpack fallo" >&2; exit 1; }
ours_ns=$(best_of import)
[ -f "$work/site/manifest.json" ] || { echo "import-mrpack no escribio manifest.json" >&2; exit 1; }

args=()
for f in "$work"/cdn/data/*.jar; do n=$(basename "$f"); args+=(-o "$work/curl/$n" "$base/data/$n"); done
fresh_curl() { rm -rf "$work/curl"; mkdir -p "$work/curl"; }
curl_all() { curl -s --fail --cacert "$SSL_CERT_FILE" --parallel --parallel-max 6 "${args[@]}"; }
prepare=fresh_curl
curl_ns=$(best_of curl_all)
[ "$(ls "$work/curl" | wc -l)" = "$count" ] || { echo "curl no bajo los $count archivos" >&2; exit 1; }

awk -v ours="$ours_ns" -v curl="$curl_ns" -v runs="$runs" -v count="$count" '
BEGIN {
  o = ours / 1e9; c = curl / 1e9; r = o / c
  printf "import-mrpack: %d mods de 2 MiB, 40 ms por respuesta, 8 MiB/s por conexion; mejor de %d corridas\n\n", count, runs
  printf "%-44s %10s %10s %8s  %s\n", "", "nuestro", "referencia", "razon", "objetivo"
  printf "%-44s %9.3fs %9.3fs %7.2fx  <= 1.3 de curl --parallel-max 6: %s\n", "import-mrpack, 6 a la vez", o, c, r, r <= 1.3 ? "ok" : "POR DEBAJO DEL OBJETIVO"
  exit r <= 1.3 ? 0 : 1
}'
