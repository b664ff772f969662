#!/usr/bin/env bash
# The library against musl, a small C library of the device class: built with
# cmake/x86_64-linux-musl.cmake (the library and the tool), each needs musl's
# libc.so and nothing else beside the library, the tool's end-to-end tests
# pass with it, and the strict-C programs of tests/c and examples/agent.c,
# compiled with musl-gcc against it, run. Then the store's tests on a host
# build without getrandom, as older uClibc-ng has none.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=musl
source scripts/stage.bash
scripts/setup musl-tools musl-dev

build=out/musl
# A caller's own flags must add to the toolchain's, not replace them.
echo "-- $build: the library and the tool against musl (with -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2)"
build_quietly $build -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/x86_64-linux-musl.cmake" -DBUILD_TESTING=OFF \
              -DQELVO_BUILD_TOOLS=ON -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2
cmake -DLIBRARY=$build/libqelvo.so -DREADELF=readelf -DEXPORTS=tests/exports.txt -DSONAME=libqelvo.so.1 \
      -DSMALL_LIBC=ON -P tests/check_library.cmake

[ "$(needed readelf $build/libqelvo.so)" = "libc.so " ] ||
  fail "libqelvo.so needs $(needed readelf $build/libqelvo.so)instead of musl's libc.so alone"
imports nm $build/libqelvo.so getrandom || fail "$build/libqelvo.so does not call musl's getrandom"
[ "$(needed readelf $build/tools/qelvo)" = "libc.so libqelvo.so.1 " ] ||
  fail "the qelvo tool needs $(needed readelf $build/tools/qelvo)instead of libqelvo.so.1 and musl's libc.so"
tool_tests $build/tool-tests.log "$PWD/$build/tools/qelvo"

# Strict C99, as device code is built.
flags=(-std=c99 -pedantic -Wall -Wextra -Werror -Iinclude -L$build -Wl,-rpath,"$PWD/$build")
run() {  # source, arguments...
  local source=$1 program; shift
  program=$build/$(basename "$source" .c)
  quietly "$program.log" musl-gcc "${flags[@]}" -o "$program" "$source" -lqelvo
  [ "$(needed readelf "$program")" = "libc.so libqelvo.so.1 " ] ||
    fail "$program needs $(needed readelf "$program")instead of libqelvo.so.1 and musl's libc.so"
  quietly "$program.log" "$program" "$@"
  echo "   $source: built with musl-gcc, ran"
}
for source in tests/c/*.c; do
  run "$source"
done
run examples/agent.c examples/tr181-device.db
grep -q 'agent: done' $build/agent.log || fail "the agent did not finish: see $build/agent.log"

# Older uClibc-ng has no getrandom(): the temporary file's name then comes from
# /dev/urandom. The store's tests on a host build made as if it were missing.
build=out/no-getrandom
echo "-- $build: the store without getrandom"
quietly $build.log cmake -S . -B $build -DBUILD_TESTING=ON -DQELVO_HAVE_GETRANDOM=OFF
quietly $build.log cmake --build $build -j "$jobs" --target qelvo test_localdb test_localdb_crash test_store_faults
! imports nm $build/libqelvo.so getrandom || fail "$build/libqelvo.so still calls getrandom"
store_tests() { ctest --test-dir $build -j "$jobs" --output-on-failure -R '^(localdb|localdbProcess|localdbFuzz|StoreFaults)\.'; }
quietly $build/ctest.log store_tests
echo "   $(grep 'tests passed' $build/ctest.log)"

# Without /dev/urandom either (/dev/null bound over it in a mount namespace of
# their own), the name comes from the time and the process id.
if unshare --mount true 2>/dev/null; then
  export -f store_tests
  export build jobs
  quietly $build/ctest-no-urandom.log unshare --mount bash -c 'mount --bind /dev/null /dev/urandom && store_tests'
  echo "   without /dev/urandom: $(grep 'tests passed' $build/ctest-no-urandom.log)"
else
  echo "   without /dev/urandom: not run, no mount namespace here"
fi
