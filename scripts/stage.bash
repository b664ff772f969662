# What the test stages in scripts/test.d/ share; each sources this file after
# setting `stage`, its name in messages.
# shellcheck shell=bash
jobs=${QELVO_JOBS:-$(nproc)}

fail() { echo "$stage: $*" >&2; exit 1; }

# Runs a command with its output in a log, shown only when it fails.
quietly() {  # log, command...
  local log=$1; shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 || { tail -n 60 "$log"; fail "failed: $* (whole log: $log)"; }
}

configure_and_build() {  # source dir, build dir, cmake options...
  local source=$1 dir=$2; shift 2
  cmake -S "$source" -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"
}

# Builds the project in dir, its log in dir.log.
build_quietly() {  # build dir, cmake options...
  quietly "$1.log" configure_and_build . "$@"
}

cache_value() {  # build dir, variable
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

needed() {  # readelf, ELF file; prints its NEEDED entries, sorted, on one line
  "$1" -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' '
}
