#!/usr/bin/env bash
# The device target, 32-bit MIPS big-endian: builds the whole suite with the
# cross compiler and its size-optimised flags, runs it under qemu-mips, then
# checks the stripped library (exports, NEEDED) and prints its size next to
# a speed-optimised build of the same library.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup g++-mips-linux-gnu qemu-user

jobs=${QELVO_JOBS:-$(nproc)}
triple=mips-linux-gnu
toolchain=$PWD/cmake/$triple.cmake
build=out/mips

# Builds quietly into a log, shown only when the build fails.
build_quietly() {  # build dir, cmake options...
  local dir=$1; shift
  mkdir -p "$(dirname "$dir")"
  if ! { cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@" &&
         cmake --build "$dir" -j "$jobs"; } >"$dir.log" 2>&1; then
    tail -n 60 "$dir.log"
    echo "mips: build in $dir failed (whole log: $dir.log)" >&2
    exit 1
  fi
}

echo "-- building the suite for $triple (MinSizeRel) in $build"
build_quietly $build -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=MinSizeRel

# Refuse to report a host build as a device build.
header=$($triple-readelf -h $build/libqelvo.so)
for want in 'Class: *ELF32' 'Data: .*big endian' 'Machine: *MIPS'; do
  grep -Eq "$want" <<<"$header" || { echo "mips: libqelvo.so is not 32-bit big-endian MIPS" >&2; exit 1; }
done

echo "-- running the suite under qemu-mips"
QELVO_SLOW_TARGET=1 ctest --test-dir $build -j "$jobs" --output-on-failure
"$(grep '^QELVO_QEMU:' $build/CMakeCache.txt | cut -d= -f2)" -L /usr/$triple $build/tests/c_abi

# libgcc's 64-bit division alone would add over 3 KB to the library; the
# lists never need it (word-sized arithmetic does).
helpers=$($triple-nm $build/libqelvo.so | grep -Eo '__(u?divdi3|u?moddi3|udivmoddi4)$' | sort -u | tr '\n' ' ' || true)
[ -z "$helpers" ] || { echo "mips: libqelvo.so links libgcc's 64-bit division: $helpers" >&2; exit 1; }

# What goes into flash is the stripped library.
stripped=$build/libqelvo-stripped.so
$triple-strip --strip-all -o $stripped $build/libqelvo.so
cmake -DLIBRARY=$stripped -DREADELF=$triple-readelf -DEXPORTS=tests/exports.txt \
      -DSONAME=libqelvo.so.1 -P tests/check_library.cmake

echo "-- building the library alone with -O2 (Release) for comparison"
speed=out/mips-O2
build_quietly $speed -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release
$triple-strip --strip-all -o $speed/libqelvo-stripped.so $speed/libqelvo.so

echo "-- stripped libqelvo.so for $triple"
printf '   %-18s %8s %8s %8s %10s\n' build text data bss 'file bytes'
for row in "-Os (MinSizeRel):$stripped" "-O2 (Release):$speed/libqelvo-stripped.so"; do
  read -r text data bss _ < <($triple-size "${row#*:}" | tail -n 1)
  printf '   %-18s %8s %8s %8s %10s\n' "${row%%:*}" "$text" "$data" "$bss" "$(stat -c %s "${row#*:}")"
done
