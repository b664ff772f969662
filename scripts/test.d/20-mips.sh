#!/usr/bin/env bash
# The device target, 32-bit MIPS big-endian: builds the whole suite with the
# cross compiler's size-optimised flags, once as MIPS32 and once as MIPS16e,
# runs each under qemu-mips (its directories on ext4, where a 32-bit readdir
# can fail: see make_ext4_dir), checks each stripped library (exports, NEEDED,
# nothing a small C library lacks) and the device build of the tool (NEEDED;
# without watch), then shows the stripped sizes against their targets and
# fails when one is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=mips
source scripts/stage.bash
scripts/setup g++-mips-linux-gnu qemu-user

triple=mips-linux-gnu
toolchain=$PWD/cmake/$triple.cmake

device_suite() {  # build dir, cmake options...
  local dir=$1; shift
  echo "-- $dir: building the suite for $triple $*"
  build_quietly "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=MinSizeRel "$@"
  check_device_library "$dir"
  echo "-- $dir: running the suite under qemu-mips"
  TMPDIR=$ext4_dir QELVO_SLOW_TARGET=1 ctest_quietly "$dir"
  left_out "$dir/ctest.log" "a cross build makes the Lua 5.1 module alone, whose interface is checked;\
 running it needs a Lua interpreter for the target, which this machine lacks"
}

make_ext4_dir
# The device's tool leaves watch out (its size budget); the MIPS16e suite's
# tool has it, so that its end-to-end tests run under qemu-mips too.
device_suite out/mips -DQELVO_TOOL_WATCH=OFF
device_suite out/mips16 -DQELVO_MIPS16=ON

echo "-- out/mips-O2: the library alone with -O2 (Release), for comparison"
build_quietly out/mips-O2 -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release
check_device_library out/mips-O2

# The device build of the tool (built with the MIPS32 suite): the library and
# the C library are all it may need.
tool=out/mips/qelvo-stripped
$triple-strip --strip-all -o $tool out/mips/tools/qelvo
problems=()
[ "$(needed $triple-readelf $tool)" = "libc.so.6 libqelvo.so.1 " ] ||
  problems+=("the qelvo tool needs $(needed $triple-readelf $tool)instead of libqelvo.so.1 and libc.so.6 alone;")

size_table_head "$triple"
row 'MIPS32 -Os' out/mips/libqelvo-stripped.so $size_mips32
row 'MIPS16 -Os' out/mips16/libqelvo-stripped.so $size_mips16
row 'MIPS32 -O2' out/mips-O2/libqelvo-stripped.so -
row 'qelvo tool -Os' $tool $size_tool
[ ${#problems[@]} -eq 0 ] || fail "${problems[*]}"
