#!/usr/bin/env bash
# The manual pages and the bash completion: both pages lint without a single
# warning, `cmake --install` puts them and the completion where man and
# bash-completion look, the pages and the completion know every command and
# option the built tool lists in its help, and the completion works when
# bash calls it and at a terminal.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage=docs
source scripts/stage.bash
scripts/setup mandoc bash-completion pkg-config gcc tmux

work=$(mktemp -d "${TMPDIR:-/tmp}/qelvo-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A page as plain text: mandoc's ASCII output without its overstrikes.
render() { mandoc -T ascii "$1" | sed 's/.\x08//g'; }

# ---- Lint ---------------------------------------------------------------------

for page in man/qelvo.1 man/qelvo.3; do
  report=$(mandoc -T lint -W warning "$page" 2>&1) || fail "$page: mandoc -T lint -W warning: ${report:-exit $?}"
  [ -z "$report" ] || fail "$page: $report"
done
echo "   mandoc -T lint -W warning: man/qelvo.1 and man/qelvo.3 clean"

# ---- README names the C library calls tests/imports.txt pins ----------------------

listed=$(sed -n '/^The library needs the C library alone/,/(errno)\./p' README.md |
  grep -o '`[A-Za-z_][A-Za-z0-9_]*`' | tr -d '`' | sort -u)
pinned=$(awk '/^[A-Za-z_]/ { print $1 }' tests/imports.txt | sort -u)
[ -n "$listed" ] || fail "README: its list of the C library's names was not found"
[ "$listed" = "$pinned" ] ||
  fail "README's list of C library names and tests/imports.txt differ: $(diff <(echo "$listed") <(echo "$pinned") | grep '^[<>]' | tr '\n' ' ')"
echo "   README: its list of C library names is the $(wc -l <<<"$pinned") of tests/imports.txt"

# ---- qelvo(3) declares what the library exports, as the header declares it --------
# The synopsis as the page renders it, one declaration per ';', must name
# exactly the exported symbols and the header's inline functions, and compile
# beside the header's own declarations (a conflicting one is an error).

inline_functions=$(grep -oE '^static inline [^(]*\bqelvo_[A-Za-z]+\(' include/qelvo.h | grep -oE 'qelvo_[A-Za-z]+' | sort)

rendered=$(render man/qelvo.3)
declarations=$(awk '/^SYNOPSIS$/ { on = 1; next } on && /^[A-Z]/ { exit } on' <<<"$rendered" |
  grep -v '#include' | grep -Ev '^ *[A-Z][A-Za-z, ]*:$' | tr '\n' ' ' | tr -s ' ' | tr ';' '\n' |
  sed 's/^ *//' | grep .)
declared=$(sed -E 's/\(.*//; s/.*[^A-Za-z0-9_]//' <<<"$declarations" | sort)
exported=$( (awk '/^[A-Za-z_]/ { print $1 }' tests/exports.txt; echo "$inline_functions") | sort)
[ "$declared" = "$exported" ] ||
  fail "qelvo(3): the synopsis and tests/exports.txt (with the header's inline functions) differ: $(diff <(echo "$declared") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"
printf '#include <qelvo.h>\n%s;\n' "${declarations//$'\n'/$';\n'}" >"$work/synopsis.c"
cc -std=c99 -pedantic -Wall -Wextra -Werror -Iinclude -c "$work/synopsis.c" -o "$work/synopsis.o" ||
  fail "qelvo(3): its synopsis does not match include/qelvo.h"
echo "   qelvo(3): the synopsis declares the $(wc -l <<<"$declared") exported symbols and inline functions as include/qelvo.h does"

# ---- The C code of qelvo(3) compiles against the header ------------------------
# The lock protocol's code and the example as the page renders them, in
# strict C99 with every warning an error.

awk '/In C:$/ { on = 1; next } on && /In C\+\+/ { exit } on' <<<"$rendered" >"$work/lock.inc"
awk '/^EXAMPLES$/ { on = 1; next } on && /^[A-Z]/ { exit } on && !/#include/' <<<"$rendered" >"$work/example.inc"
if [ ! -s "$work/lock.inc" ] || [ ! -s "$work/example.inc" ]; then fail "qelvo(3): its C code was not found"; fi
cat >"$work/page.c" <<'EOF'
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qelvo.h>

void follows_the_lock(ObjNode *root) {
#include "lock.inc"
}

void example(void) {
#include "example.inc"
}
EOF
cc -std=c99 -pedantic -Wall -Wextra -Werror -Iinclude -c "$work/page.c" -o "$work/page.o" ||
  fail "qelvo(3): its C code does not compile"
echo "   qelvo(3): the lock protocol's code and the example compile as C99"

# ---- Install ------------------------------------------------------------------

build=out/docs
build_quietly "$build" -DBUILD_TESTING=OFF -DQELVO_BUILD_TOOLS=ON
prefix=$work/prefix
quietly "$build-install.log" cmake --install "$build" --prefix "$prefix"

mandir=share/man  # where man looks for the pages of PREFIX/bin
completions=$(pkg-config --variable=completionsdir bash-completion)
completions=${completions#"$(pkg-config --variable=prefix bash-completion)"/}
installed() {  # source, path under the prefix
  cmp -s "$1" "$prefix/$2" || fail "$1 is not installed as $2"
}
installed man/qelvo.1 "$mandir/man1/qelvo.1"
installed man/qelvo.3 "$mandir/man3/qelvo.3"
installed tools/completion/qelvo.bash "$completions/qelvo"
while read -r function; do
  [ "$(cat "$prefix/$mandir/man3/$function.3" 2>/dev/null)" = ".so man3/qelvo.3" ] ||
    fail "no $mandir/man3/$function.3 that opens qelvo(3)"
done < <(awk '$2 == "FUNC" { print $1 }' tests/exports.txt; echo "$inline_functions")
echo "   installed: $mandir/man1/qelvo.1 $mandir/man3/qelvo.3 (and a stub per function) $completions/qelvo"

# ---- Drift: what the tool lists, the page and the completion know --------------

tool=$build/tools/qelvo
commands=$("$tool" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[ -n "$commands" ] || fail "no commands found in 'qelvo --help'"
page=$(render man/qelvo.1)
# Its tables of commands and options, without bash-completion.
# shellcheck source=tools/completion/qelvo.bash
source tools/completion/qelvo.bash
for command in $commands; do
  grep -q "^ *qelvo .*\b$command\b" <<<"$page" || fail "qelvo(1) has no synopsis of '$command'"
  grep -qx "$command" <<<"$(_qelvo_commands)" || fail "the completion does not offer '$command'"
  [ "$command" = help ] && continue
  for option in $("$tool" "$command" --help | grep -o -- '^ *--[a-z-]*' || true); do
    grep -q -- "$option" <<<"$page" || fail "qelvo(1) does not describe $command $option"
    grep -qw -- "$option" <<<"$(_qelvo_command_options "$command")" || fail "the completion does not offer $command $option"
  done
done
echo "   qelvo(1) and the completion know every command and option of 'qelvo --help':" "$(tr '\n' ' ' <<<"$commands")"

# ---- Completion in a bash session ------------------------------------------------

bash_completion=$(pkg-config --variable=datadir bash-completion)/bash-completion/bash_completion
bash tools/completion/test_completion.bash "$bash_completion" "$prefix/share" "$PWD/$build/tools"
# And at a terminal: what readline makes of a completion, once run.
bash tools/completion/test_completion_terminal.bash "$bash_completion" "$prefix/share" "$PWD/$build/tools"
