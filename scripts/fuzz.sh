#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) into
# build/fuzz and runs each for a fixed time, starting from a copy of its committed corpus in
# fuzz/corpus/<target>, so a run never changes the repository.
#
#   scripts/fuzz.sh                 # 60 s per target
#   scripts/fuzz.sh 20              # what the test command runs
#   scripts/fuzz.sh 3600 frame_cycle_fuzzer   # one target for an hour
#
# A crash or a broken invariant fails the run; the input that caused it is kept in
# build/fuzz/artifacts/<target>/ (replay: build/fuzz/fuzz/<target> <file>).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
build=${QUORVANE_FUZZ_BUILD_DIR:-build/fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_SANITIZE=ON \
  -DQUORVANE_BUILD_FUZZ=ON -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target quorvane_fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=$build/last-run.txt
: >"$summary"
failed=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  if [ ! -x "$binary" ]; then
    echo "fuzz: $target is not built here, skipped" | tee -a "$summary"
    continue
  fi
  mkdir -p "$work/$target" "$build/artifacts/$target"
  [ -d "fuzz/corpus/$target" ] && cp -R "fuzz/corpus/$target/." "$work/$target/"
  log=$build/$target.log
  echo "fuzz: $target for ${seconds}s"
  status=0
  "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target/" "$work/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz: $target FAILED (exit $status) after ${runs:-?} runs; see $log" | tee -a "$summary"
    grep -E "ERROR|invariant broken|runtime error|Test unit written" "$log" | head -20 >&2 || true
  else
    echo "fuzz: $target ok, ${runs:-?} runs in ${seconds}s, corpus $(ls "$work/$target" | wc -l)" |
      tee -a "$summary"
  fi
done
exit $failed
