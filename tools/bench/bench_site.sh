#!/usr/bin/env bash
# verify-site over a site of 200 mods of 2 MiB each (the demo updater part
# beside them), against sha256sum over the same files, warm page cache for
# both. The scripts' parse check is left out (NIVRA_PWSH empty): it costs
# one PowerShell start whatever the site holds, and sha256sum has nothing
# like it. Expects the linux-release build.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${NIVRA_BENCH_RUNS:-5}
pack="$root/build/linux-release/tools/pack/nivra-pack"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/jars"
python3 - "$work/jars" <<'PY'
import os, sys, zipfile
for i in range(1, 201):
    name = os.path.join(sys.argv[1], "mod-%03d.jar" % i)
    with zipfile.ZipFile(name, "w", zipfile.ZIP_STORED) as jar:
        jar.writestr("fabric.mod.json", '{"schemaVersion": 1, "id": "bench-%03d", "version": "1.0.0"}' % i)
        jar.writestr("datos.bin", os.urandom((2 << 20) - 256))
PY
printf '{"packVersion": "bench", "minecraft": "26.3", "loader": "fabric", "loaderVersion": "0.17.3"}\n' >"$work/pack.json"
mkdir -p "$work/site"
cp -R "$root/build/linux-release/gen/site/updater" "$work/site/"
"$pack" modpack "$work/pack.json" "$work/jars" "$work/site" >/dev/null
mapfile -t files < <(find "$work/site" -type f | sort)
NIVRA_PWSH= "$pack" verify-site "$work/site" >/dev/null  # must be clean, and warms the cache
sha256sum "${files[@]}" >/dev/null

source "$root/tools/bench/best_of.sh"
export NIVRA_PWSH=
ours=$(awk -v ns="$(best_of "$pack" verify-site "$work/site")" 'BEGIN { printf "%.4f", ns / 1e9 }')
ref=$(awk -v ns="$(best_of sha256sum "${files[@]}")" 'BEGIN { printf "%.4f", ns / 1e9 }')

awk -v o="$ours" -v r="$ref" -v runs="$runs" 'BEGIN {
  slow = o / r
  printf "mejor de %d corridas\n\n", runs
  printf "%-38s %10s %10s %8s  %s\n", "", "nuestro", "referencia", "razon", "objetivo"
  printf "%-38s %9.4fs %9.4fs %7.2fx  tiempo <= 1.5 de sha256sum: %s\n", "verify-site, 200 mods de 2 MiB", o, r, slow,
    slow <= 1.5 ? "ok" : "POR DEBAJO DEL OBJETIVO"
  exit slow > 1.5
}'
