#!/usr/bin/env bash
# make fuzz: builds the fuzz targets with clang and libFuzzer in build-fuzz
# (sanitized) and fuzzes each for FUZZ_SECONDS (default 60), FUZZ_JOBS targets
# at a time (default 4), starting from the seeds in tests/fuzz/corpus and the
# inputs in tests/fuzz/failures. Prints one line per target; exits 1 when a
# target crashed (the input is kept in build-fuzz/artifacts/TARGET/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-4}
build=${FUZZ_BUILD:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)

scripts/install-deps.sh
scripts/install-deps.sh fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CXX=clang++ cmake -S . -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEX_FUZZ=ON -DQUORVEX_TESTS=OFF
fi
cmake --build "$build" -j "$jobs"

targets=()
for t in tests/fuzz/*_target.cpp; do
  t=${t##*/}
  targets+=("${t%_target.cpp}")
done

fuzz_one() {
  local t=$1 work="$build/corpus/$1" art="$build/artifacts/$1/" log="$build/logs/$1.log"
  rm -rf "$art"
  mkdir -p "$work" "$art" "$build/logs"
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  local kept=()
  [ -d "tests/fuzz/failures/$t" ] && kept=("$root/tests/fuzz/failures/$t")
  # Absolute paths: a target works in a scratch directory of its own.
  # No leak checks: a run ended inside the program (the exit hook throws)
  # leaves what it held, as a real process end does.
  ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 \
    -print_final_stats=1 -dict="$root/tests/fuzz/parts.dict" -artifact_prefix="$art" \
    "$work" "${kept[@]}" >"$log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

crashed=0
printf '%-10s %12s %9s %7s %7s %8s\n' target executions exec/s cov ft crashes
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  crashes=$(find "$build/artifacts/$t" -type f | wc -l)
  [ "$crashes" -gt 0 ] && crashed=1
  printf '%-10s %12s %9s %7s %7s %8s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
done
if [ "$crashed" -ne 0 ]; then
  echo "crash inputs are in $build/artifacts/; once fixed, keep each under tests/fuzz/failures/TARGET/"
  exit 1
fi
