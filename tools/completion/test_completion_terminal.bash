#!/usr/bin/env bash
# Tests the bash completion of qelvo at a real terminal: an interactive bash
# with bash-completion, in a tmux session of its own, completes a database's
# object name after each kind of opening quote (none, ", ', $') and runs the
# line readline made. A stand-in qelvo, first on PATH, hands `export` to the
# built tool and records the arguments of any other command, so that the
# test sees what the line passed; names that would run a command if the
# line expanded them must reach it as they are, one argument each.
#   test_completion_terminal.bash BASH_COMPLETION_SCRIPT INSTALLED_SHARE_DIR TOOL_DIR
bash_completion=$1 share=$2 tooldir=$3
failures=0
fail() {
    echo "completion at a terminal: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/qelvo-terminal.XXXXXX")
server=qelvo-completion-$$
trap 'tmux -L "$server" kill-server 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/files" || exit 1
cat >"$work/bin/qelvo" <<EOF
#!/usr/bin/env bash
[[ \$1 == export ]] && exec "$tooldir/qelvo" "\$@"
printf '%s\\0' "\$@" >"$work/args"
EOF
chmod +x "$work/bin/qelvo"
# shellcheck source=tools/completion/quote_cases.bash
source "$(dirname "$0")/quote_cases.bash"
for i in "${!quote_names[@]}"; do printf 'Object_%d=%s\n' "$i" "${quote_names[i]}"; done >"$work/files/db.db"
cat >"$work/rc" <<EOF
PS1='$ '
HISTFILE=/dev/null
source '$bash_completion'
BASH_COMPLETION_USER_DIR=/nonexistent
XDG_DATA_DIRS='$share'
PATH='$work/bin':\$PATH
cd '$work/files'
EOF
tmux -L "$server" new-session -d -x 250 -y 20 "bash --rcfile '$work/rc' -i" || { echo "completion at a terminal: tmux cannot start" >&2; exit 1; }

# Waits up to five seconds for a command to succeed.
await() {
    local tries
    for ((tries = 0; tries < 50; tries++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
last_line() { tmux -L "$server" capture-pane -p | grep -v '^$' | tail -n 1; }
ready() { [[ $(last_line) == '$' ]]; }
shows() { [[ $(last_line) == "\$ $1" ]]; }
# Whether the line has changed from what was typed: the completion.
completed() { [[ $(last_line) != "\$ $1" && $(last_line) == '$ qelvo '?* ]]; }

await ready || { echo "completion at a terminal: no prompt: $(last_line)" >&2; exit 1; }
cases=0 breaks='COMP_WORDBREAKS as it is'
# Types the line, completes it, runs it and compares what the tool got.
run_line() {  # typed, the arguments the tool must get ('|' after each)
    local typed=$1 want=$2 line got
    rm -f "$work/args"
    tmux -L "$server" send-keys C-c
    await ready
    tmux -L "$server" send-keys -l "$typed"
    await shows "$typed"
    tmux -L "$server" send-keys Tab
    if ! await completed "$typed"; then
        fail "'$typed' completes to nothing ($breaks): $(last_line)"
        return
    fi
    line=$(last_line)
    tmux -L "$server" send-keys Enter
    if ! await test -e "$work/args"; then
        fail "'$typed' completes to the line ${line#\$ }, which does not run the tool ($breaks)"
        return
    fi
    sleep 0.1
    got=$(tr '\0' '|' <"$work/args")
    [[ $got == "$want" ]] || fail "'$typed' completes to the line ${line#\$ }, which passes '$got' ($breaks)"
    cases=$((cases + 1))
}
run_completed() { run_line "$2" "show|db.db|$1|"; }  # name, typed
for_each_quote_case run_completed

# Names with a word break that readline keeps, or that begin with '-': the
# line passes the name whatever COMP_WORDBREAKS holds.
printf 'Object_0=k=v1\nObject_1=x:\377\nObject_2=-lead\n' >"$work/files/edge.db"
# shellcheck disable=SC2016 # typed at the terminal, expanded there
for breaks in ': COMP_WORDBREAKS as it is' 'COMP_WORDBREAKS=${COMP_WORDBREAKS//[=:]/}'; do
    tmux -L "$server" send-keys C-c
    await ready
    tmux -L "$server" send-keys -l "$breaks"
    tmux -L "$server" send-keys Enter
    await ready
    run_line 'qelvo show edge.db k=' 'show|edge.db|k=v1|'
    run_line 'qelvo show edge.db x:' "show|edge.db|x:"$'\377'"|"
    run_line 'qelvo show edge.db -l' 'show|edge.db|--|-lead|'
done

[[ ! -e $work/files/pwned ]] || fail "a name from the database was run as a command"
[[ $failures -eq 0 ]] || { echo "completion at a terminal: $failures case(s) failed" >&2; exit 1; }
echo "   completion at a terminal: $cases lines completed after each kind of quote, after a word break and" \
     "before a leading '-' pass their name as one argument"
