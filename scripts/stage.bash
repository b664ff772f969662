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

# Whether an ELF file imports a symbol from its libraries.
imports() {  # nm, ELF file, symbol
  "$1" -D --undefined-only "$2" | grep -Eq " $3(@.*)?$"
}

# ---- For the MIPS stages, which set triple (the binutils' prefix) ----------

# What goes into flash is the stripped library: checked as such, and kept
# beside the built one for the size table.
check_device_library() {  # build dir
  local dir=$1 header want helpers
  # Refuse to report a host build as a device build.
  header=$($triple-readelf -h "$dir/libqelvo.so")
  for want in 'Class: *ELF32' 'Data: .*big endian' 'Machine: *MIPS'; do
    grep -Eq "$want" <<<"$header" || fail "$dir/libqelvo.so is not 32-bit big-endian MIPS"
  done
  # libgcc's 64-bit division alone would add over 3 KB to the library; the
  # lists never need it (word-sized arithmetic does).
  helpers=$($triple-nm "$dir/libqelvo.so" | grep -Eo '__(u?divdi3|u?moddi3|udivmoddi4)$' | sort -u | tr '\n' ' ' || true)
  [ -z "$helpers" ] || fail "$dir/libqelvo.so links libgcc's 64-bit division: $helpers"
  # The C libraries here all offer getrandom: a build check that missed it
  # would quietly take the /dev/urandom path. Only a build told there is none
  # goes without it.
  if [ "$(cache_value "$dir" QELVO_HAVE_GETRANDOM)" = OFF ]; then
    ! imports $triple-nm "$dir/libqelvo.so" getrandom || fail "$dir/libqelvo.so calls getrandom, though built without"
  else
    imports $triple-nm "$dir/libqelvo.so" getrandom || fail "$dir/libqelvo.so does not call getrandom"
  fi
  $triple-strip --strip-all -o "$dir/libqelvo-stripped.so" "$dir/libqelvo.so"
  cmake -DLIBRARY="$dir/libqelvo-stripped.so" -DREADELF=$triple-readelf -DEXPORTS=tests/exports.txt \
        -DSONAME=libqelvo.so.1 -DSMALL_LIBC=ON -P tests/check_library.cmake
}

# glibc's readdir in a 32-bit program fails with EOVERFLOW where directory
# offsets need 64 bits (ext4's hashes, as qemu's user mode passes them on),
# never on tmpfs: the MIPS stages' tests make their directories (TMPDIR) in
# ext4_dir, so that a 32-bit regression of the store's cleanup fails there.
# On the system's temporary directory or the clone's disk when either is
# ext4, else on a small ext4 image, mounted over a loop device or through
# fuse2fs; removed when the stage ends.
make_ext4_dir() {
  local base how=
  ext4_dir= ext4_image=$PWD/out/ext4.img
  for base in "${TMPDIR:-/tmp}" "$PWD/out"; do
    mkdir -p "$base"
    if [ "$(stat -f -c %T "$base")" = ext2/ext3 ]; then
      ext4_dir=$(mktemp -d "$base/qelvo-ext4.XXXXXX") how="on the disk of $base"
      break
    fi
  done
  if [ -z "$ext4_dir" ]; then
    scripts/setup e2fsprogs
    rm -f "$ext4_image" && truncate -s 256M "$ext4_image" && quietly out/ext4.log mkfs.ext4 -q -F "$ext4_image"
    ext4_dir=$(mktemp -d "${TMPDIR:-/tmp}/qelvo-ext4.XXXXXX")
    if mount -o loop "$ext4_image" "$ext4_dir" 2>>out/ext4.log; then
      how="an image over a loop device"
    else
      scripts/setup fuse2fs
      quietly out/ext4.log fuse2fs "$ext4_image" "$ext4_dir"
      how="an image through fuse2fs"
    fi
    ext4_mounted=1
  fi
  trap 'if [ -n "${ext4_mounted:-}" ]; then umount "$ext4_dir" && rmdir "$ext4_dir"; else rm -rf "$ext4_dir"; fi
        rm -f "$ext4_image"' EXIT
  [ "$(stat -f -c %T "$ext4_dir")" = ext2/ext3 ] || fail "$ext4_dir is not on ext4"
  chmod 1777 "$ext4_dir"  # as /tmp: the tests that drop privileges make files there too
  echo "   the tests' directories are on ext4 (64-bit directory offsets): $ext4_dir, $how"
}

# The device's flash budget, stripped bytes, on every C library: the library
# as MIPS32 and as MIPS16e (-Os), and the tool.
size_mips32=27000
size_mips16=22000
size_tool=40960

# The table of stripped sizes: a head, then a row per file; a row over its
# target adds to the stage's problems array.
size_table_head() {  # title
  echo "-- stripped sizes for $1"
  printf '   %-16s %8s %8s %8s %10s %8s\n' build text data bss 'file bytes' target
}
row() {  # label, stripped file, target in bytes (- for none)
  local text data bss bytes
  read -r text data bss _ < <($triple-size "$2" | tail -n 1)
  bytes=$(stat -c %s "$2")
  printf '   %-16s %8s %8s %8s %10s %8s\n' "$1" "$text" "$data" "$bss" "$bytes" "$3"
  [ "$3" = - ] || [ "$bytes" -le "$3" ] || problems+=("$1 is over its size target;")
}

# The tool's end-to-end tests (tools/tests/test_cli.cpp), built for the build
# machine, run against another build of the tool: the host suite's build
# directory when there is one, else a directory of their own.
tool_tests() {  # log, command that runs the tool (words)...
  local log=$1 dir=out/host; shift
  [ -f $dir/CMakeCache.txt ] || { dir=out/tool-tests; quietly "$log" cmake -S . -B $dir -DBUILD_TESTING=ON; }
  quietly "$log" cmake --build $dir -j "$jobs" --target test_cli
  quietly "$log" env QELVO_CLI_UNDER_TEST="$*" ctest --test-dir $dir -j "$jobs" --output-on-failure -R '^cli\.'
  echo "   the tool's end-to-end tests: $(grep 'tests passed' "$log")"
  echo "   leaves out the rest of the host suite: the GoogleTest suites link the host's C++ library, which is"
  echo "   built for glibc; the library meets this C library through the C programs and the tool instead"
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
