#!/usr/bin/env bash
# The host suite once more under valgrind's memcheck: an invalid access, a
# use of uninitialised memory or a definitely or indirectly lost block in any
# test (or in the programs it runs, such as the qelvo tool) fails the stage.
# Uses the host build that scripts/test made just before (rebuilt if needed).
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=valgrind
source scripts/stage.bash
scripts/setup valgrind

build=${QELVO_VALGRIND_BUILD:-out/host}
cmake -S . -B "$build" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# Long randomised tests scale themselves down on slow runs like this one.
export QELVO_SLOW_TARGET=1
options=(--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
         --show-leak-kinds=definite,indirect --num-callers=30 --track-origins=yes
         --trace-children=yes "--trace-children-skip=/usr/*,/bin/*")

# library_interface runs cmake over the built file and header_needs_cxx17 the
# compiler: they execute nothing of ours;
# the tests labelled own_allocator replace the allocator that valgrind watches.
status=0
ctest --test-dir "$build" -T memcheck -j "$jobs" -E '^(library_interface|header_needs_cxx17)$' -LE '^own_allocator$' \
      --overwrite MemoryCheckCommand="$(command -v valgrind)" \
      --overwrite MemoryCheckCommandOptions="${options[*]}" \
      --output-on-failure >"$build/memcheck.log" 2>&1 || status=$?
grep -E 'tests passed|tests failed' "$build/memcheck.log" | sed 's/^/   /' || true
# ctest prints this heading even when nothing follows it.
results=$(sed -n '/^Memory checking results:/,/^$/p' "$build/memcheck.log")
! grep -qv -e '^Memory checking results:' -e '^$' <<<"$results" || echo "$results"
left_out "$build/memcheck.log" "library_interface runs cmake over the built file, header_needs_cxx17 the compiler: nothing of ours;\
 the own_allocator tests replace the allocator that valgrind watches"
if [ "$status" -ne 0 ]; then
  grep -E 'Defects:|\*\*\*Failed|Failed  ' "$build/memcheck.log" | head -n 40 || true
  echo "valgrind: memcheck found errors (whole log: $build/memcheck.log;" \
       "valgrind's own logs in $build/Testing/Temporary/MemoryChecker.*.log)" >&2
  exit 1
fi
