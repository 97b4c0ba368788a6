#!/usr/bin/env bash
# Measures, side by side in one run: our SHA-256 against sha256sum over
# 64 MiB, and our release extraction against `unzip -o -q` of the same
# nine-entry archives holding 12 MiB (text-like, as scripts deflate, and
# incompressible, so that the archive itself weighs 12 MiB), with our peak
# memory. Best of several runs each. Then the bootstrap's benchmark
# (tools/bench/bench_bootstrap.sh) and the updater's change plan against
# sha256sum (tools/bench/bench_plan.sh), and the window's start-up and
# readiness (tools/bench/bench_window.sh), and verify-site over 200 mods
# against sha256sum (tools/bench/bench_site.sh), and the apply's downloads
# of 100 mods against curl --parallel (tools/bench/bench_downloads.sh), and
# import-mrpack of 200 mods against curl --parallel (tools/bench/bench_import.sh),
# and the window's start-up at 24, 200 and 1000 mods with the record of digests
# and without it (tools/bench/bench_start.sh).
# `./bench.sh installer`, `./bench.sh bootstrap`, `./bench.sh plan`,
# `./bench.sh window`, `./bench.sh site`, `./bench.sh downloads` or
# `./bench.sh import` runs one part; `./bench.sh start` runs what a player's
# start costs side by side: the bootstrap's part, the window's start-up and
# the apply's downloads. Exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
nivra_apt_ensure "${NIVRA_BUILD_PACKAGES[@]}" unzip time

what=${1:-all}
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release >/dev/null
missed=0
if [ "$what" = all ] || [ "$what" = bootstrap ] || [ "$what" = start ]; then
  nivra_apt_ensure curl
  nivra_pwsh_ensure
  NIVRA_PWSH=$NIVRA_PWSH tools/bench/bench_bootstrap.sh || missed=1
  echo
fi
if [ "$what" = all ] || [ "$what" = plan ]; then
  nivra_pwsh_ensure
  NIVRA_PWSH=$NIVRA_PWSH tools/bench/bench_plan.sh || missed=1
  echo
fi
if [ "$what" = all ] || [ "$what" = window ]; then
  nivra_pwsh_ensure
  NIVRA_PWSH=$NIVRA_PWSH tools/bench/bench_window.sh || missed=1
  echo
fi
if [ "$what" = all ] || [ "$what" = site ]; then
  tools/bench/bench_site.sh || missed=1
  echo
fi
if [ "$what" = all ] || [ "$what" = start ]; then
  nivra_pwsh_ensure
  NIVRA_PWSH=$NIVRA_PWSH tools/bench/bench_start.sh || missed=1
  echo
fi
if [ "$what" = all ] || [ "$what" = downloads ] || [ "$what" = start ]; then
  nivra_apt_ensure curl
  nivra_pwsh_ensure
  NIVRA_PWSH=$NIVRA_PWSH tools/bench/bench_downloads.sh || missed=1
  echo
fi
if [ "$what" = all ] || [ "$what" = import ]; then
  nivra_apt_ensure curl
  tools/bench/bench_import.sh || missed=1
  echo
fi
[ "$what" = all ] || [ "$what" = installer ] || exit "$missed"

bench=$PWD/build/linux-release/tools/bench/nivra-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${NIVRA_BENCH_RUNS:-7}

head -c $((64 << 20)) /dev/urandom >"$work/data"
"$bench" make-archive "$work/text.zip" text
"$bench" make-archive "$work/random.zip" random

source tools/bench/best_of.sh
seconds() { awk -v ns="$1" 'BEGIN { printf "%.4f", ns / 1e9 }'; }
fresh_dir() { rm -rf "$work/out"; mkdir "$work/out"; }

[ "$("$bench" sha "$work/data" | cut -d' ' -f1)" = "$(sha256sum "$work/data" | cut -d' ' -f1)" ] || {
  echo "los digests no coinciden" >&2; exit 1; }
ours_sha=$(seconds "$(best_of "$bench" sha "$work/data")")
ref_sha=$(seconds "$(best_of sha256sum "$work/data")")

prepare=fresh_dir
rows=""
for kind in text random; do
  zip="$work/$kind.zip"
  ours=$(seconds "$(best_of "$bench" extract "$zip" "$work/out")")
  ref=$(seconds "$(best_of unzip -o -q "$zip" -d "$work/out")")
  fresh_dir
  /usr/bin/time -f %M -o "$work/rss" "$bench" extract "$zip" "$work/out"
  rows+="$kind $ours $ref $(cat "$work/rss") $(stat -c %s "$zip")"$'\n'
done

# The whole offline install into a fresh folder, its tools replaced by
# doubles that exit at once, against unzip of the same archive plus sha256sum
# of its files.
mkdir -p "$work/bin"
printf 'int main(void) { return 0; }\n' | cc -O2 -static -x c - -o "$work/bin/reg.exe"
cp "$work/bin/reg.exe" "$work/bin/powershell.exe"
release_zip=$(ls "$PWD"/build/linux-release/gen/NIVRA_Minecraft_Updater_*.zip)
setup=$PWD/build/linux-release/installer/nivra-setup
fresh_profile() { rm -rf "$work/profile"; mkdir -p "$work/profile"; }
install_once() { printf 's\nn\n' | LOCALAPPDATA=$work/profile PATH="$work/bin:/usr/bin:/bin" "$setup" 2>/dev/null; }
unzip_and_hash() { unzip -o -q "$release_zip" -d "$work/profile" && sha256sum "$work/profile"/* >/dev/null; }
prepare=fresh_profile
ours_setup=$(seconds "$(best_of install_once)")
ref_setup=$(seconds "$(best_of unzip_and_hash)")
rows+="setup $ours_setup $ref_setup 0 $(stat -c %s "$release_zip")"$'\n'

printf '%s' "$rows" | awk -v os="$ours_sha" -v rs="$ref_sha" -v runs="$runs" '
function verdict(ok) { if (!ok) missed = 1; return ok ? "ok" : "POR DEBAJO DEL OBJETIVO" }
BEGIN {
  printf "mejor de %d corridas\n\n", runs
  printf "%-38s %10s %10s %8s  %s\n", "", "nuestro", "referencia", "razon", "objetivo"
  speed = rs / os
  printf "%-38s %9.4fs %9.4fs %7.2fx  velocidad >= 0.9 de sha256sum: %s\n", "SHA-256, 64 MiB", os, rs, speed, verdict(speed >= 0.9)
}
$1 == "setup" {
  slow = $2 / $3
  printf "%-38s %9.4fs %9.4fs %7.2fx  tiempo <= 1.5 de unzip + sha256sum: %s\n", "instalacion completa de nivra-setup", $2, $3, slow, verdict(slow <= 1.5)
  next
}
{
  name = sprintf("extraccion %s, ZIP de %.1f MiB", $1 == "text" ? "texto" : "aleatoria", $5 / 1048576)
  slow = $2 / $3
  printf "%-38s %9.4fs %9.4fs %7.2fx  tiempo <= 1.2 de unzip: %s\n", name, $2, $3, slow, verdict(slow <= 1.2)
  limit = $5 / 1048576 + 10
  printf "%-38s %8.1fMiB %19s  < %.1f MiB (ZIP + 10 MiB): %s\n", "  memoria pico", $4 / 1024, "", limit, verdict($4 / 1024 < limit)
}
END { exit missed }' || missed=1
exit "$missed"
