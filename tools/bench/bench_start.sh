#!/usr/bin/env bash
# The window's start-up to a filled catalogue for `./bench.sh start`: 24,
# 200 and 1000 mods of 1 MiB, each start a new PowerShell process as a
# player's is. Warm: after an apply that installed every mod and entered its
# digest in the game folder's record, and one start that read again the
# files written within the record's 2 seconds. Cold: the record deleted
# before every start. Target: 1000 mods warm within 1.3 of 24 mods warm.
# Expects build/linux-release and NIVRA_PWSH.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
main=$root/build/linux-release/gen/release/NIVRA-Updater.ps1
measure=$root/tools/bench/Measure-NIVRAStart.ps1
runs=${NIVRA_BENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tools/bench/best_of.sh"

rows=""
for count in 24 200 1000; do
  dir=$work/$count
  "$NIVRA_PWSH" -NoProfile -File "$measure" -Work "$dir" -Main "$main" -Count "$count" -Prepare
  sleep 2.1  # a player's next start comes later than the record's 2 seconds
  start() { "$NIVRA_PWSH" -NoProfile -File "$measure" -Work "$dir" -Main "$main"; }
  read -r _ first_reads < <(start)
  prepare=true
  warm=$(best_of start)
  read -r inside reads < <(start)
  [ "$reads" = 0 ] || { echo "un inicio con el registro al dia leyo $reads archivos ($count mods)" >&2; exit 1; }
  forget() { rm -f "$dir"/local/MinecraftNivra/Updater/Huellas_*.json; }
  prepare=forget
  cold=$(best_of start)
  forget
  read -r cold_inside cold_reads < <(start)
  rows+="$count $warm $cold $inside $cold_inside $first_reads $cold_reads"$'\n'
done

printf '%s' "$rows" | awk -v runs="$runs" '
function verdict(ok) { if (!ok) missed = 1; return ok ? "ok" : "POR DEBAJO DEL OBJETIVO" }
{ n[NR] = $1; warm[NR] = $2 / 1e9; cold[NR] = $3 / 1e9; inside[NR] = $4; cinside[NR] = $5; first[NR] = $6; creads[NR] = $7 }
END {
  printf "inicio de la ventana hasta el catalogo lleno, mods de 1 MiB, un proceso nuevo por inicio; mejor de %d corridas\n\n", runs
  printf "%-40s %10s %10s %8s  %s\n", "", "con registro", "sin registro", "razon", "(dentro del proceso: con / sin)"
  for (i = 1; i <= NR; i++) {
    printf "%-40s %11.3fs %11.3fs %7.2fx  (%.3fs / %.3fs)\n", sprintf("%d mods", n[i]), warm[i], cold[i], cold[i] / warm[i], inside[i], cinside[i]
    printf "%-40s %11s %11s\n", "  contenidos leidos (tras el apply / sin registro)", first[i], creads[i]
  }
  r = warm[NR] / warm[1]
  printf "%-40s %11.3fs %11.3fs %7.2fx  <= 1.3: %s\n", sprintf("%d mods frente a %d, con registro", n[NR], n[1]), warm[NR], warm[1], r, verdict(r <= 1.3)
  exit missed
}'
