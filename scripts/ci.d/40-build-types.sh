#!/usr/bin/env bash
# Compiles every build type, with and without the sanitizers, with g++ and
# clang++, warnings as errors: the combinations the suites do not run. Where
# optimisation meets the sanitizers (Release and RelWithDebInfo with them),
# and for g++'s MinSizeRel, everything a user gets with -DBUILD_TESTING=ON is
# built (library, tool, Lua module, tests, examples, benchmark); the other
# combinations build the library's objects, as the rest does not change with
# them. Nothing is run here: building is what these combinations risk.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=build-types
source scripts/stage.bash
scripts/setup clang libclang-rt-14-dev

# Compiler:type:sanitizers. The suites' own builds (scripts/test) and the
# full builds are left out of the object-only ones. g++ 12's sanitized,
# optimised builds are the costly ones (about 7 minutes each on 2 cores);
# QELVO_FULL_BUILD_TYPES chooses other full builds.
# On a small machine (fewer than 8 cores) the four of them would take most
# of CI's time: there each run builds one of them in full, taking turns by the
# number of commits, and the other three build their library objects.
optimised_sanitized=(g++:Release:ON g++:RelWithDebInfo:ON clang++:Release:ON clang++:RelWithDebInfo:ON)
if [ "$(nproc)" -lt 8 ] && [ -z "${QELVO_FULL_BUILD_TYPES:-}" ]; then
  turn=$(( $(git rev-list --count HEAD 2>/dev/null || echo 0) % ${#optimised_sanitized[@]} ))
  optimised_sanitized=("${optimised_sanitized[$turn]}")
  echo "   $(nproc) cores: ${optimised_sanitized[0]} in full this run (the four optimised sanitizer builds take turns)"
fi
full=${QELVO_FULL_BUILD_TYPES:-"${optimised_sanitized[*]} g++:MinSizeRel:OFF"}
ran="g++:RelWithDebInfo:OFF g++:Debug:ON $full"

build() {  # compiler, type, sanitizers, targets...
  local cxx=$1 type=$2 sanitize=$3 start=$SECONDS; shift 3
  local dir=out/types/$cxx-$type-$sanitize cc=gcc
  [ "$cxx" = clang++ ] && cc=clang
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  quietly "$dir.log" cmake -S . -B "$dir" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE="$type" \
    -DQELVO_SANITIZE="$sanitize" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc"
  quietly "$dir.log" cmake --build "$dir" -j "$jobs" "${targets[@]}"
  echo "   $cxx $type sanitize=$sanitize: ${1:-everything} built ($(elapsed "$start"))"
}

for combination in $full; do
  IFS=: read -r cxx type sanitize <<<"$combination"
  build "$cxx" "$type" "$sanitize"
done
for cxx in g++ clang++; do
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    for sanitize in OFF ON; do
      case " $ran " in *" $cxx:$type:$sanitize "*) continue ;; esac
      build "$cxx" "$type" "$sanitize" qelvo_objects
    done
  done
done
