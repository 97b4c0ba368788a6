#!/usr/bin/env bash
# Runs every test of the project: the build itself (Linux and the Windows
# cross build), the GoogleTest suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, a bounded fuzzing run, the Windows PowerShell 5.1
# compatibility check and the Pester suites. Ends with one line:
# "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
nivra_apt_ensure "${NIVRA_BUILD_PACKAGES[@]}" "${NIVRA_TEST_PACKAGES[@]}"

jobs=$(nproc)
passed=0
failed=0
step() { printf '\n== %s\n' "$1"; }
check() {  # check NAME COMMAND...: one pass or one failure
  if "${@:2}"; then passed=$((passed + 1)); else echo "FALLO: $1"; failed=$((failed + 1)); fi
}

step "Construccion (dist/, Linux y Windows)"
check "build.sh" ./build.sh
# What a second build of the same commit signs: the site made again must be
# dist/'s byte for byte, as it is for two clones built one after the other.
site_again() {
  rm -rf build/linux-release/gen/site
  cmake --build --preset linux-release -j "$jobs" >/dev/null && diff -r build/linux-release/gen/site dist/site
}
check "el sitio hecho de nuevo es el de dist/" site_again

# PowerShell first: one of the site tests runs the scripts' parse check.
nivra_pwsh_ensure || echo "AVISO: sin PowerShell; la comprobacion de sintaxis del sitio se omite"

step "GoogleTest (ASan + UBSan)"
log=$(mktemp)
if cmake --preset linux-debug >/dev/null && cmake --build --preset linux-debug -j "$jobs"; then
  ctest --preset linux-debug -j "$jobs" 2>&1 | tee "$log"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
  if [ -n "$summary" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    echo "FALLO: ctest no dio resumen"
    failed=$((failed + 1))
  fi
else
  echo "FALLO: la construccion de las pruebas"
  failed=$((failed + 1))
fi
rm -f "$log"

step "Fuzzing del lector ZIP y de la extraccion (${NIVRA_FUZZ_SECONDS:=60} s)"
fuzz() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" --target zip_fuzz || return 1
  local corpus artifacts
  corpus=$(mktemp -d)
  artifacts=$(mktemp -d)
  ./build/fuzz/installer/fuzz/zip_fuzz -max_total_time="$NIVRA_FUZZ_SECONDS" -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" installer/fuzz/corpus 2>&1 | tail -n 12
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    echo "hallazgos en $artifacts"
    status=1
  else
    rm -rf "$artifacts"
  fi
  rm -rf "$corpus"
  return "$status"
}
check "zip_fuzz" fuzz

# count_result FILE: adds the "passed failed" pair a runner wrote, or one
# failure when it wrote none.
count_result() {
  local p f
  p="" f=""
  read -r p f <"$1" 2>/dev/null || true  # the runners write no final line end
  if [ -n "$p" ] && [ -n "$f" ]; then
    passed=$((passed + p))
    failed=$((failed + f))
  else
    echo "FALLO: $2 no dio resultado"
    failed=$((failed + 1))
  fi
}

if nivra_pwsh_ensure && nivra_pester_ensure && nivra_nbt_reader_ensure; then
  # With PowerShell in place, so that the scripts' parse check runs too.
  step "El sitio de actualizaciones de dist/ con las reglas de los clientes"
  # The build signs its demo site with the demo key, which no release trusts.
  check "verify-site sobre dist/site" env NIVRA_PWSH="$NIVRA_PWSH" build/linux-release/tools/pack/nivra-pack verify-site dist/site \
    --key tools/demo/demo-signing-key.DEMO-ONLY.pub.pem

  step "Compatibilidad con Windows PowerShell 5.1"
  result=$(mktemp)
  # The sources and the assembled main script that players get.
  "$NIVRA_PWSH" -NoProfile -Command "& ./tools/ps/Test-NIVRACompatibility.ps1 -Path 'payload','build/linux-release/gen/release' \
    -ResultFile '$result'"
  count_result "$result" "la comprobacion de compatibilidad"

  # The Windows Forms tier: Wine with PowerShell's Windows build. A prefix
  # that cannot be made counts as a failure; its suites then say why they
  # skip.
  step "Nivel de ventanas de Wine"
  source tools/wine/winforms.sh
  check "nivel de ventanas de Wine" nivra_winforms_ensure

  step "Pester"
  : >"$result"
  "$NIVRA_PWSH" -NoProfile -Command "& ./tools/ps/Invoke-NIVRAPester.ps1 -PesterModule '$NIVRA_PESTER' \
    -Path 'payload','tools/ps','tools/wine','tools/pack','installer' -ResultFile '$result'"
  count_result "$result" "Pester"
  rm -f "$result"
else
  echo "FALLO: no se pudo instalar PowerShell, Pester o la biblioteca NBT de las pruebas"
  failed=$((failed + 1))
fi

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
