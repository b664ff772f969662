#!/usr/bin/env bash
# The device's own C library, uClibc-ng (1.0.35), on 32-bit MIPS big-endian:
# the sysroot from scripts/uclibc-sysroot (built once per machine), then the
# library as MIPS32 and MIPS16e and the device tool with
# cmake/mips-linux-uclibc.cmake. Each needs uClibc-ng's libc.so.0 alone, and
# the stripped files are held to the glibc targets; the strict-C programs of
# tests/c and examples/agent.c, and the tool's end-to-end tests (their
# directories on ext4, where a 32-bit readdir can fail), run under qemu-mips
# against the sysroot (with a build of the tool that has watch, which the
# device's leaves out). The library alone is built against a
# minimal configuration of uClibc-ng too, and without getrandom: it needs
# nothing beyond the defaults.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=uclibc
source scripts/stage.bash
scripts/setup uclibc-source linux-libc-dev-mips-cross g++-mips-linux-gnu qemu-user

triple=mips-linux-gnu
toolchain=$PWD/cmake/mips-linux-uclibc.cmake
root=/var/cache/qelvo/uclibc-ng
minimal=/var/cache/qelvo/uclibc-ng-minimal
# Each build is slow and barely parallel: both at once.
quietly out/uclibc-sysroot.log scripts/uclibc-sysroot $root &
quietly out/uclibc-sysroot-minimal.log scripts/uclibc-sysroot --minimal $minimal &
wait -n && wait -n || fail "no uClibc-ng sysroot"
echo "-- uClibc-ng sysroots: $(tail -n 1 out/uclibc-sysroot.log | sed 's/^uclibc-sysroot: //')," \
     "$(tail -n 1 out/uclibc-sysroot-minimal.log | sed 's/^uclibc-sysroot: //')"

uclibc_build() {  # build dir, sysroot, cmake options...
  local dir=$1 sysroot=$2; shift 2
  build_quietly "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQELVO_UCLIBC_ROOT="$sysroot" \
                -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=MinSizeRel "$@"
  check_device_library "$dir"
  [ "$(needed $triple-readelf "$dir/libqelvo.so")" = "libc.so.0 " ] ||
    fail "$dir/libqelvo.so needs $(needed $triple-readelf "$dir/libqelvo.so")instead of uClibc-ng's libc.so.0 alone"
}

# Strict C99, as device code is built, with the build's own C compiler.
run_c_programs() {  # build dir
  local dir=$1 cc source program args
  # The compiler and the arguments it was given in the toolchain file.
  cc=$(sed -n 's/^set(CMAKE_C_COMPILER\(_ARG1\)\? "\(.*\)")$/\2/p' "$dir"/CMakeFiles/*/CMakeCCompiler.cmake)
  read -ra cc <<<"$(echo $cc)"
  for source in tests/c/*.c examples/agent.c; do
    program=$dir/$(basename "$source" .c) args=()
    [ "$source" != examples/agent.c ] || args=(examples/tr181-device.db)
    quietly "$program.log" "${cc[@]}" $(cache_value "$dir" CMAKE_C_FLAGS) -std=c99 -pedantic -Wall -Wextra -Werror \
      -Iinclude -o "$program" "$source" -L"$dir" -Wl,-rpath,"$PWD/$dir" -lqelvo
    [ "$(needed $triple-readelf "$program")" = "libc.so.0 libqelvo.so.1 " ] ||
      fail "$program needs $(needed $triple-readelf "$program")instead of libqelvo.so.1 and libc.so.0"
    quietly "$program.log" qemu-mips -L $root "$program" "${args[@]}"
  done
  grep -q 'agent: done' "$dir/agent.log" || fail "the agent did not finish: see $dir/agent.log"
  echo "   tests/c/*.c and examples/agent.c: built as strict C99, ran under qemu-mips"
}

# A caller's own flags must add to the toolchain's, not replace them.
echo "-- out/uclibc: the library and the tool for $triple on uClibc-ng (with -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2)"
uclibc_build out/uclibc $root -DQELVO_BUILD_TOOLS=ON -DQELVO_TOOL_WATCH=OFF -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2
run_c_programs out/uclibc
echo "-- out/uclibc-mips16: the library as MIPS16e"
uclibc_build out/uclibc-mips16 $root -DQELVO_MIPS16=ON
run_c_programs out/uclibc-mips16
# Made as if it had no getrandom, as older releases have none.
echo "-- out/uclibc-minimal: the library against a minimal uClibc-ng, without getrandom"
uclibc_build out/uclibc-minimal $minimal -DQELVO_HAVE_GETRANDOM=OFF

# The device tool: the library and the C library are all it may need (it
# links with -z defs, so nothing of a C++ run time hides behind them).
tool=out/uclibc/qelvo-stripped
$triple-strip --strip-all -o $tool out/uclibc/tools/qelvo
[ "$(needed $triple-readelf $tool)" = "libc.so.0 libqelvo.so.1 " ] ||
  fail "the qelvo tool needs $(needed $triple-readelf $tool)instead of libqelvo.so.1 and libc.so.0 alone"
echo "-- out/uclibc/tools/qelvo under qemu-mips"
make_ext4_dir
TMPDIR=$ext4_dir tool_tests out/uclibc/tool-tests.log "$(command -v qemu-mips)" -L $root "$PWD/out/uclibc/tools/qelvo"
# The device's tool leaves watch out (its size budget): a build with it runs
# the tests of watch, over inotify and the C library's poll, under qemu-mips.
echo "-- out/uclibc-watch/tools/qelvo (with watch) under qemu-mips"
build_quietly out/uclibc-watch -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQELVO_UCLIBC_ROOT="$root" -DBUILD_TESTING=OFF \
              -DCMAKE_BUILD_TYPE=MinSizeRel -DQELVO_BUILD_TOOLS=ON
TMPDIR=$ext4_dir tool_tests out/uclibc-watch/tool-tests.log "$(command -v qemu-mips)" -L $root "$PWD/out/uclibc-watch/tools/qelvo"

problems=()
size_table_head "$triple on uClibc-ng"
row 'MIPS32 -Os' out/uclibc/libqelvo-stripped.so $size_mips32
row 'MIPS16 -Os' out/uclibc-mips16/libqelvo-stripped.so $size_mips16
row 'minimal -Os' out/uclibc-minimal/libqelvo-stripped.so $size_mips32
row 'qelvo tool -Os' $tool $size_tool
[ ${#problems[@]} -eq 0 ] || fail "${problems[*]}"
