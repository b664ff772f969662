#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang (ASan + UBSan, the library
# sources compiled in) in out/fuzz and runs each for a bounded time, all at
# once, starting from the seed corpus in fuzz/corpus. Any crash, leak or
# failed check fails the stage; the input that caused it is kept in
# out/fuzz/artifacts/ and belongs in a regression test.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup clang libclang-rt-14-dev

build=${QELVO_FUZZ_BUILD:-out/fuzz}
seconds=${QELVO_FUZZ_SECONDS:-60}
jobs=${QELVO_JOBS:-$(nproc)}
mkdir -p "$build"
if ! { cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$jobs"; } >"$build.log" 2>&1; then
  tail -n 40 "$build.log"
  echo "fuzz: build failed (whole log: $build.log)" >&2
  exit 1
fi

# One target per fuzz/fuzz_<name>.cpp, seeded from fuzz/corpus/<name>.
targets=()
for source in fuzz/fuzz_*.cpp; do
  name=${source#fuzz/fuzz_}
  targets+=("${name%.cpp}")
done

mkdir -p "$build/artifacts"
pids=()
for target in "${targets[@]}"; do
  # New inputs go to a working corpus outside the repository.
  mkdir -p "$build/corpus-$target"
  "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 -rss_limit_mb=2048 \
      -artifact_prefix="$build/artifacts/$target-" "$build/corpus-$target" "fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz_$target: ${runs:-?} executions in ${seconds}s, no findings"
  else
    status=1
    grep -E -A30 '^==[0-9]+==ERROR|check failed|runtime error|SUMMARY' "$build/$target.log" | head -n 60 || true
    echo "fuzz_$target: FOUND A FAULT (log: $build/$target.log, input in $build/artifacts/)" >&2
  fi
done
exit $status
