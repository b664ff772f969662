# What the test stages in scripts/test.d/ and scripts/ci.d/ share; each sources
# this file after setting `stage`, its name in messages.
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

# Runs ctest over a build with its output in dir/ctest.log, and shows ctest's
# closing line; when a test fails, the failed tests' output and the list of
# failures as well.
ctest_quietly() {  # build dir, ctest options...
  local dir=$1 log=$1/ctest.log status=0; shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    grep -v -E '^ *[0-9]+/[0-9]+ (Test|MemCheck) +#[0-9]+: .* Passed|^ *Start +[0-9]+: ' "$log" | tail -n 80
    fail "tests failed in $dir (whole log: $log)"
  fi
  echo "   $dir: $(grep -E 'tests passed' "$log")"
}

# The tests a ctest log ran, one name a line (plain and memcheck runs alike).
tests_run() {  # ctest log
  sed -n -E 's/^ *[0-9]+\/[0-9]+ (Test|MemCheck) +#[0-9]+: ([^ ]+) .*/\2/p' "$1" | sort -u
}

# Says which tests of the host suite (its log from scripts/test) a stage's
# run left out, grouped by test program, and why.
left_out() {  # ctest log, why
  local host=out/host/ctest.log missing
  if [ ! -f "$host" ]; then
    echo "   (no host suite log at $host to compare with: run scripts/test for the comparison)"
    return
  fi
  missing=$(comm -23 <(tests_run "$host") <(tests_run "$1") | sed -E 's/\.[A-Z][A-Za-z0-9_]*$/.*/' | uniq -c |
    awk '{ printf "%s%s", sep, ($1 > 1 ? $2 " (" $1 ")" : $2); sep = ", " }')
  [ -z "$missing" ] || echo "   leaves out $missing of the host suite: $2"
}

cache_value() {  # build dir, variable
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

needed() {  # readelf, ELF file; prints its NEEDED entries, sorted, on one line
  "$1" -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' '
}

# ---- Running stages -------------------------------------------------------------

elapsed() {  # start, in seconds since the shell began
  local s=$((SECONDS - $1))
  printf '%dm%02ds' $((s / 60)) $((s % 60))
}

# Runs one stage under a heading and closes it with its time. A function
# runs in a subshell, so that its failure still closes the heading.
run_stage() {  # name, command...
  local name=$1 start=$SECONDS status=0; shift
  echo "== $name"
  ("$@") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $name: FAILED after $(elapsed "$start")"
    exit "$status"
  fi
  echo "== $name: passed in $(elapsed "$start")"
}

run_stage_scripts() {  # script...
  local script
  for script in "$@"; do
    run_stage "$(basename "$script" .sh)" bash "$script"
  done
}
