#!/usr/bin/env bash
# The host suite once more under valgrind's memcheck: an invalid access, a
# use of uninitialised memory or a definitely or indirectly lost block in any
# test (or in the programs it runs) fails the stage. The qelvo tool's
# end-to-end tests start the tool under a memcheck of its own
# (QELVO_TOOL_WRAPPER), whose report fails the test that ran it whatever exit
# status the test expects. Uses the host build that scripts/test made just
# before (rebuilt if needed).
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
checks=(--leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
        --num-callers=30 --track-origins=yes)
options=(--error-exitcode=1 "${checks[@]}" --trace-children=yes "--trace-children-skip=/usr/*,/bin/*")
# The tool's own checker, which the traced test skips (it is under /usr):
# its exit status 86 is what the tests take for a report. Runs through a
# shell (signals, limits) go without it, as they end the tool by design.
QELVO_TOOL_WRAPPER="$(command -v valgrind) -q --error-exitcode=86 ${checks[*]}"
export QELVO_TOOL_WRAPPER

# library_interface runs cmake over the built file and header_needs_cxx17 the
# compiler: they execute nothing of ours;
# the tests labelled own_allocator replace the allocator that valgrind watches.
status=0
ctest --test-dir "$build" -T memcheck -j "$jobs" -E '^(library_interface|header_needs_cxx17)$' -LE '^own_allocator$' \
      --overwrite MemoryCheckCommand="$(command -v valgrind)" \
      --overwrite MemoryCheckCommandOptions="${options[*]}" \
      --output-on-failure >"$build/memcheck.log" 2>&1 || status=$?
grep -E 'tests passed|tests failed' "$build/memcheck.log" | sed 's/^/   /' || true
echo "   the tool's end-to-end tests (cli.*) ran the tool under its own memcheck, but for their runs through a shell"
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
