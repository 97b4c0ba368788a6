#!/usr/bin/env bash
# The window's half of bench.sh: the start-up to a filled catalogue for 24
# and 200 mods of 2 MiB in place, against Get-Sha of the same files alone,
# and the readiness re-evaluation after one Use-box click for 200 mods, with
# the digest cache against hashing every file again. Expects NIVRA_PWSH.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${NIVRA_BENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
main=$root/build/linux-release/gen/release/NIVRA-Updater.ps1

rows=""
for count in 24 200; do
  mods=$work/$count/juego/mods
  mkdir -p "$mods"
  for i in $(seq -w 1 "$count"); do head -c $((2 << 20)) /dev/urandom >"$mods/mod-$i.jar"; done
  read -r start cached uncached < <("$NIVRA_PWSH" -NoProfile -File "$root/tools/bench/Measure-NIVRAWindow.ps1" -ModsDir "$mods" -Main "$main" -Runs "$runs")
  hash=$("$NIVRA_PWSH" -NoProfile -Command ". '$main'; \$best = [double]::MaxValue
    for (\$i = 0; \$i -lt $runs; \$i++) { \$w = [Diagnostics.Stopwatch]::StartNew(); foreach (\$f in [IO.Directory]::GetFiles('$mods')) { [void](Get-Sha \$f) }; \$best = [Math]::Min(\$best, \$w.Elapsed.TotalSeconds) }
    \$best.ToString('0.0000', [Globalization.CultureInfo]::InvariantCulture)")
  rows+="$count $start $hash $cached $uncached"$'\n'
done

printf '%s' "$rows" | awk -v runs="$runs" '
BEGIN {
  printf "mejor de %d corridas\n\n", runs
  printf "%-44s %10s %10s %8s  %s\n", "", "nuestro", "referencia", "razon", "objetivo"
}
{
  printf "%-44s %9.4fs %9.4fs %7.2fx  (Get-Sha de los mismos archivos)\n", sprintf("inicio hasta el catalogo lleno, %d mods", $1), $2, $3, $2 / $3
  if ($1 == 200) {
    ok = $4 < 0.05
    if (!ok) missed = 1
    printf "%-44s %9.4fs %9.4fs %7.2fx  < 50 ms: %s\n", "preparacion tras un clic, 200 mods de 2 MiB", $4, $5, $4 / $5, ok ? "ok" : "POR DEBAJO DEL OBJETIVO"
  }
}
END { exit missed }'
