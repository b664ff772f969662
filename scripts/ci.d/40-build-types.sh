#!/usr/bin/env bash
# Compiles every build type, with and without the sanitizers, with g++ and
# clang++, warnings as errors: the combinations the suites do not run. Each
# builds the library's objects; one build per compiler also builds the tests,
# examples, tools and benchmark, whose code does not change with the type.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup clang libclang-rt-14-dev
jobs=${QELVO_JOBS:-$(nproc)}

# Compiler, build type, sanitizers: the suites' own builds (scripts/test)
# and the full builds listed here are left out of the object-only ones.
full="g++:MinSizeRel:OFF clang++:RelWithDebInfo:ON"
ran="g++:RelWithDebInfo:OFF g++:Debug:ON $full"

build() {  # compiler, type, sanitizers, targets...
  local cxx=$1 type=$2 sanitize=$3; shift 3
  local dir=out/types/$cxx-$type-$sanitize cc=gcc
  [ "$cxx" = clang++ ] && cc=clang
  cmake -S . -B "$dir" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE="$type" -DQELVO_SANITIZE="$sanitize" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
  if ! cmake --build "$dir" -j "$jobs" "$@" >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "build types: $cxx $type sanitize=$sanitize does not build" >&2
    exit 1
  fi
  echo "build types: $cxx $type sanitize=$sanitize ${*:-(everything)}"
}

for combination in $full; do
  IFS=: read -r cxx type sanitize <<<"$combination"
  build "$cxx" "$type" "$sanitize"
done
for cxx in g++ clang++; do
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    for sanitize in OFF ON; do
      case " $ran " in *" $cxx:$type:$sanitize "*) continue ;; esac
      build "$cxx" "$type" "$sanitize" --target qelvo_objects
    done
  done
done
