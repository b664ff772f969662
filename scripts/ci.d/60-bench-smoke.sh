#!/usr/bin/env bash
# Builds the benchmark and runs every case once, one iteration at the smallest
# size, so that it keeps building and running; the floors are first checked
# against what the library produces. Its targets are bench/report's business,
# not CI's: one iteration on a shared machine measures nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=bench-smoke
source scripts/stage.bash
scripts/setup python3
dir=out/bench
quietly "$dir.log" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
quietly "$dir.log" cmake --build "$dir" --target qelvo_bench -j "$jobs"
results="$dir/bench-smoke.json"
log="$dir/bench-smoke.txt"
if ! "$dir/bench/qelvo_bench" --smoke --sizes=1000 \
     --benchmark_out="$results" --benchmark_out_format=json >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "bench smoke: the benchmark failed, see $log" >&2
  exit 1
fi
# The report must still read the results, and time once each case it runs
# around a whole program (the Lua loops, the tool's batch) at its smallest
# size; 1 (a target missed) is expected here, 2 means it could not.
status=0
bench/report --json "$results" --whole-programs-smoke --build-dir "$dir" --jobs "$jobs" >/dev/null 2>>"$dir.log" ||
  status=$?
if [ "$status" -ge 2 ]; then
  echo "bench smoke: bench/report could not read $results or run the whole programs, see $dir.log" >&2
  exit 1
fi
# The change feed's figures, briefly: a few stores, a fifth of a second idle.
quietly "$dir.log" cmake --build "$dir" --target qelvo_bench_watch -j "$jobs"
if ! "$dir/bench/qelvo_bench_watch" --smoke >"$dir/bench-watch-smoke.txt" 2>&1; then
  cat "$dir/bench-watch-smoke.txt" >&2
  echo "bench smoke: the watch's figures failed" >&2
  exit 1
fi
echo "bench smoke: every case ran once at its smallest size, the watch's figures too"
