# Sourced by the benchmarks. best_of COMMAND...: the shortest wall time, in
# nanoseconds, of $runs runs of COMMAND (its output discarded), with $prepare
# run untimed before each run.
prepare=true
best_of() {
  local best="" start end took
  for _ in $(seq "$runs"); do
    $prepare
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    took=$((end - start))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}
