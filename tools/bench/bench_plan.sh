#!/usr/bin/env bash
# The updater's half of bench.sh: the change plan for a catalogue of 200 mods
# of 2 MiB each, all in place, against sha256sum over the same files (warm
# page cache for both). Expects NIVRA_PWSH (see tools/deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${NIVRA_BENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/mods"
for i in $(seq -w 1 200); do head -c $((2 << 20)) /dev/urandom >"$work/mods/mod-$i.jar"; done
sha256sum "$work/mods"/*.jar >/dev/null  # warms the cache

ours=$("$NIVRA_PWSH" -NoProfile -File "$root/tools/bench/Measure-NIVRAPlan.ps1" -ModsDir "$work/mods" -Runs "$runs")
source "$root/tools/bench/best_of.sh"
ref=$(awk -v ns="$(best_of sha256sum "$work/mods"/*.jar)" 'BEGIN { printf "%.4f", ns / 1e9 }')

awk -v o="$ours" -v r="$ref" -v runs="$runs" 'BEGIN {
  slow = o / r
  printf "mejor de %d corridas\n\n", runs
  printf "%-38s %10s %10s %8s  %s\n", "", "nuestro", "referencia", "razon", "objetivo"
  printf "%-38s %9.4fs %9.4fs %7.2fx  tiempo <= 1.5 de sha256sum: %s\n", "plan de cambios, 200 mods de 2 MiB", o, r, slow,
    slow <= 1.5 ? "ok" : "POR DEBAJO DEL OBJETIVO"
  exit slow > 1.5
}'
