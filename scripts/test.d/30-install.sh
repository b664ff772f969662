#!/usr/bin/env bash
# The installed package, for the host and for the device (32-bit MIPS
# big-endian, run under qemu-mips): a build without tests builds the library
# alone; `cmake --install` lays out headers, both libraries, qelvo.pc and the
# CMake package; and the consumer in tests/install/ builds against the
# installed tree through find_package and through pkg-config, and runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=install
source scripts/stage.bash
scripts/setup g++-mips-linux-gnu qemu-user pkg-config

triple=mips-linux-gnu
toolchain=$PWD/cmake/$triple.cmake
work=$(mktemp -d "${TMPDIR:-/tmp}/qelvo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
logs=$PWD/out/install-logs  # kept after a failure, unlike $work

# ---- A build without tests is the library and nothing else -----------------

build_library() {  # target, build dir, cmake options...
  local target=$1 dir=$2; shift 2
  # Finding GoogleTest or Google Benchmark is an error here, not a fallback.
  quietly "$logs/$target-library.log" configure_and_build . "$dir" --no-warn-unused-cli -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@"
  local built
  built=$(cd "$dir" && find . -path ./CMakeFiles -prune -o -type f \
            \( -name '*.so*' -o -name '*.a' -o -perm -u+x \) -print | sort | tr '\n' ' ')
  [ "$built" = "./libqelvo.a ./libqelvo.so.1.0.0 " ] ||
    fail "$target: BUILD_TESTING=OFF built more than the library: $built"
  if grep -Eiq '^(GTest|gtest|benchmark)[A-Za-z_]*:' "$dir/CMakeCache.txt"; then
    fail "$target: BUILD_TESTING=OFF looked for a test framework"
  fi
  echo "   $target: BUILD_TESTING=OFF ($(cache_value "$dir" CMAKE_BUILD_TYPE)) built only libqelvo.so and libqelvo.a"
}

# ---- The installed tree -------------------------------------------------------

check_tree() {  # target, installed prefix (DESTDIR included), build dir, readelf
  local target=$1 prefix=$2 dir=$3 readelf=$4
  local libdir file
  libdir=$prefix/$(cache_value "$dir" CMAKE_INSTALL_LIBDIR)
  diff -r include "$prefix/$(cache_value "$dir" CMAKE_INSTALL_INCLUDEDIR)" >/dev/null ||
    fail "$target: the installed headers are not those of include/"
  [ "$(readlink "$libdir/libqelvo.so")" = libqelvo.so.1 ] || fail "$target: libqelvo.so does not link to libqelvo.so.1"
  [ "$(readlink "$libdir/libqelvo.so.1")" = libqelvo.so.1.0.0 ] || fail "$target: libqelvo.so.1 does not link to libqelvo.so.1.0.0"
  for file in libqelvo.so.1.0.0 libqelvo.a pkgconfig/qelvo.pc cmake/qelvo/qelvoConfig.cmake \
              cmake/qelvo/qelvoConfigVersion.cmake; do
    [ -f "$libdir/$file" ] || fail "$target: $file is not installed in $libdir"
  done
  grep -q 'Library soname: \[libqelvo.so.1\]' <<<"$("$readelf" -d "$libdir/libqelvo.so.1.0.0")" ||
    fail "$target: installed library has no SONAME libqelvo.so.1"
  local stubs
  stubs=$(find "$prefix/share/man/man3" -name 'qelvo_*.3' | wc -l)
  echo "   $target: installed $(cd "$prefix" && find . ! -type d ! -name 'qelvo_*.3' | sort | tr '\n' ' ')and $stubs stub pages"
}

# ---- Consumers -------------------------------------------------------------------

# Runs a consumer with the libraries of libdir only, and checks what it says.
run_consumer() {  # target, libdir, program
  local target=$1 libdir=$2 program=$3 output
  local run=(env LD_LIBRARY_PATH="$libdir")
  [ "$target" = host ] || run=(qemu-mips -L /usr/$triple -E LD_LIBRARY_PATH="$libdir")
  output=$("${run[@]}" "$program") || fail "$target: $program failed: $output"
  [ "$output" = "consumer: 2.0" ] || fail "$target: $program printed '$output'"
}

needs_qelvo() {  # readelf, program
  grep -q 'Shared library: \[libqelvo.so.1\]' <<<"$("$1" -d "$2")"
}

consume_with_cmake() {  # target, run libdir, readelf, cmake options...
  local target=$1 runlib=$2 readelf=$3; shift 3
  local dir=$work/$target-cmake-consumer
  quietly "$logs/$target-cmake-consumer.log" configure_and_build tests/install "$dir" -DCMAKE_SKIP_BUILD_RPATH=ON "$@"
  case $(cache_value "$dir" qelvo_DIR) in
    "$work"/*) ;;
    *) fail "$target: find_package found qelvo outside the installed tree: $(cache_value "$dir" qelvo_DIR)" ;;
  esac
  needs_qelvo "$readelf" "$dir/consumer" || fail "$target: qelvo::qelvo did not link libqelvo.so.1"
  needs_qelvo "$readelf" "$dir/consumer_cxx" || fail "$target: qelvo::qelvo did not link libqelvo.so.1 from C++"
  ! needs_qelvo "$readelf" "$dir/consumer_static" || fail "$target: qelvo::qelvo_static linked libqelvo.so.1"
  local program
  for program in consumer consumer_static consumer_cxx; do
    run_consumer "$target" "$runlib" "$dir/$program"
  done
  echo "   $target: find_package(qelvo): qelvo::qelvo from C and C++, qelvo::qelvo_static from C, all ran"
}

consume_with_pkg_config() {  # target, run libdir, readelf, compiler, expected prefix
  local target=$1 runlib=$2 readelf=$3 cc=$4 prefix=$5
  local dir=$work/$target-pc-consumer flags version
  mkdir -p "$dir"
  flags=$(pkg-config --cflags --libs qelvo) || fail "$target: pkg-config does not know qelvo"
  version=$(pkg-config --modversion qelvo)
  [ "$version" = "$project_version" ] || fail "$target: qelvo.pc has version $version, not $project_version"
  grep -qx "prefix=$prefix" "$(pkg-config --path qelvo)" ||
    fail "$target: qelvo.pc does not name the install prefix $prefix: $(grep '^prefix=' "$(pkg-config --path qelvo)")"
  # shellcheck disable=SC2086 # the flags are words
  quietly "$logs/$target-pc-consumer.log" "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$dir/consumer" tests/install/consumer.c $flags
  needs_qelvo "$readelf" "$dir/consumer" || fail "$target: pkg-config flags did not link libqelvo.so.1"
  run_consumer "$target" "$runlib" "$dir/consumer"
  echo "   $target: pkg-config qelvo $version: $flags"
}

# ---- Host --------------------------------------------------------------------------

echo "-- host"
build_library host out/install-host
project_version=$(cache_value out/install-host CMAKE_PROJECT_VERSION)
# Installed elsewhere than configured: the package and qelvo.pc must follow.
quietly "$logs/host-install.log" cmake --install out/install-host --prefix "$work/host"
check_tree host "$work/host" out/install-host readelf
hostlib=$work/host/$(cache_value out/install-host CMAKE_INSTALL_LIBDIR)
consume_with_cmake host "$hostlib" readelf -DCMAKE_PREFIX_PATH="$work/host"
PKG_CONFIG_LIBDIR=$hostlib/pkgconfig PKG_CONFIG_PATH='' \
  consume_with_pkg_config host "$hostlib" readelf cc "$work/host"

# The tool and the Lua module, installed in a prefix the loader does not
# search, find the library through their RUNPATH alone.
echo "-- host: the tool and the Lua module from a non-system prefix"
quietly "$logs/host-programs.log" configure_and_build . out/install-programs -DBUILD_TESTING=OFF \
  -DQELVO_BUILD_TOOLS=ON -DQELVO_LUA=ON
quietly "$logs/host-programs-install.log" cmake --install out/install-programs --prefix "$work/opt"
libdir=$(cache_value out/install-programs CMAKE_INSTALL_LIBDIR)
for program in "$work/opt/bin/qelvo" "$work"/opt/"$libdir"/lua/*/qelvo.so; do
  runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $runpath in
    '$ORIGIN'/*) ;;
    *) fail "host: ${program#"$work"/} has RUNPATH '$runpath', not one relative to \$ORIGIN" ;;
  esac
done
clean_env=(env -u LD_LIBRARY_PATH -u LUA_CPATH -u LUA_CPATH_5_4)
version=$("${clean_env[@]}" "$work/opt/bin/qelvo" --version 2>&1) || fail "host: the installed tool does not run: $version"
for lua in 5.1 5.4; do
  output=$("${clean_env[@]}" LUA_CPATH="$work/opt/$libdir/lua/$lua/?.so" "lua$lua" -e \
             'local q = require "qelvo"; io.write(type(q.load))' 2>&1) ||
    fail "host: the installed Lua $lua module does not load: $output"
  [ "$output" = function ] || fail "host: the installed Lua $lua module gives $output for qelvo.load"
done
! grep -rq --binary-files=text "$PWD" "$work/opt" || fail "host: an installed file names the build tree"
echo "   host: PREFIX/bin/qelvo ($version) and PREFIX/$libdir/lua/{5.1,5.4}/qelvo.so run without LD_LIBRARY_PATH"

# ---- Device -------------------------------------------------------------------------
# Staged the way device build systems do it: installed for /usr into a root
# that compilers see as the sysroot; the device image gets the Runtime
# component only, and the consumers run against that.

echo "-- $triple"
build_library $triple out/install-mips -DCMAKE_TOOLCHAIN_FILE="$toolchain"
staging=$work/mips-staging
image=$work/mips-image
quietly "$logs/$triple-install.log" env DESTDIR="$staging" cmake --install out/install-mips --prefix /usr --strip
check_tree $triple "$staging/usr" out/install-mips $triple-readelf
quietly "$logs/$triple-image.log" env DESTDIR="$image" \
  cmake --install out/install-mips --prefix /usr --strip --component Runtime
mipslib=/usr/$(cache_value out/install-mips CMAKE_INSTALL_LIBDIR)
runtime=$(cd "$image" && find . ! -type d | sort | tr '\n' ' ')
[ "$runtime" = ".$mipslib/libqelvo.so.1 .$mipslib/libqelvo.so.1.0.0 " ] ||
  fail "$triple: the Runtime component holds $runtime"
! grep -q '\.symtab' <<<"$($triple-readelf -S "$image$mipslib/libqelvo.so.1.0.0")" ||
  fail "$triple: the installed library is not stripped"
! grep -rq --binary-files=text "$PWD" "$image" || fail "$triple: the Runtime component names the build tree"
echo "   $triple: Runtime component: $runtime($(stat -c %s "$image$mipslib/libqelvo.so.1.0.0") bytes)"
consume_with_cmake $triple "$image$mipslib" $triple-readelf \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$staging"
PKG_CONFIG_SYSROOT_DIR=$staging PKG_CONFIG_LIBDIR=$staging$mipslib/pkgconfig PKG_CONFIG_PATH='' \
  consume_with_pkg_config $triple "$image$mipslib" $triple-readelf $triple-gcc /usr
