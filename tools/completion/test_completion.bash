#!/usr/bin/env bash
# Tests the bash completion of qelvo the way bash runs it: bash-completion
# loads the installed file, then each case sets COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT, calls the completion function and compares
# COMPREPLY. Object and parameter names come from a small database through
# the built tool's export.
#   test_completion.bash BASH_COMPLETION_SCRIPT INSTALLED_SHARE_DIR TOOL_DIR
bash_completion=$1 share=$2 tooldir=$3
failures=0
fail() {
    echo "completion: $*" >&2
    failures=$((failures + 1))
}

# shellcheck disable=SC1090
source "$bash_completion"
# shellcheck source=tools/completion/quote_cases.bash
source "$(dirname "$0")/quote_cases.bash"
# Only the installed tree, as bash-completion searches the data directories.
BASH_COMPLETION_USER_DIR=/nonexistent XDG_DATA_DIRS=$share __load_completion qelvo ||
    { echo "completion: bash-completion finds no completion for qelvo under $share" >&2; exit 1; }
[[ $(complete -p qelvo) == "complete -F _qelvo qelvo" ]] || { echo "completion: not bound: $(complete -p qelvo)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qelvo-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" && cd "$work/files" || exit 1
mkdir sub
: >sub/inner.db
: >in.json
# Names with a blank, with colons, repeated, and one that would run a
# command if a completion expanded it.
cat >db.db <<'EOF'
Object_0=Device.
Object_1=Device.Time.
Enable_1=true
NTPServer1_1=pool.example.org
NTPServer2_1=
Object_2=Device.WiFi.Radio.1.
Channel_2=6
Enable_2=false
Object_3=Device.WiFi.Radio.2.
Channel_3=36
TransmitPower_3=100
Object_4=Device.My Box.
Object_5=$(touch pwned)
Object_6=Device.MAC:00:11.
Object_7=Device.Time.
Status_7=Synchronized
Object_8=Q"uote\d `touch pwned` it's!
Object_9=End"
Object_10=Apo'
Object_11=bang!x
EOF
# A writers' lock beside its database, and one with no database.
: >db.db.lock
: >stray.lock

# Splits a command line into words as bash does for completion: at blanks,
# and '=' and ':' as words of their own where COMP_WORDBREAKS holds them. A
# final blank starts an empty word.
complete_line() {
    local line=$1 token breaks=${COMP_WORDBREAKS//[^=:]/}
    local -a words=()
    for token in $line; do
        while [[ -n $breaks && $token =~ ^([^$breaks]*)([$breaks])(.*)$ ]]; do
            [[ -n ${BASH_REMATCH[1]} ]] && words+=("${BASH_REMATCH[1]}")
            words+=("${BASH_REMATCH[2]}")
            token=${BASH_REMATCH[3]}
        done
        [[ -n $token ]] && words+=("$token")
    done
    [[ $line == *' ' || (-n $breaks && $line == *[$breaks]) ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _qelvo 2>"$work/stderr"
}

# check LINE EXPECTED: EXPECTED is the sorted completions, blank-separated.
check() {
    complete_line "$1"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
    [[ $got == "$2" ]] || fail "'$1': got '$got', expected '$2'"
    [[ ! -s $work/stderr ]] || fail "'$1': wrote to standard error: $(cat "$work/stderr")"
}

PATH=$tooldir:$PATH
# shellcheck disable=SC1003,SC2016 # names as the shell writes them
objects='Apo\'"'"' Device. Device.MAC:00:11. Device.My\ Box. Device.Time. Device.WiFi.Radio.1. Device.WiFi.Radio.2. End\" Q\"uote\\d\ \`touch\ pwned\`\ it\'"'"'s\! \$\(touch\ pwned\) bang\!x'

# Commands, and options before them.
check 'qelvo ' 'batch check del diff export get help import merge set show watch'
check 'qelvo s' 'set show'
check 'qelvo -v ex' 'export'
check 'qelvo --wait 3 s' 'set show'
check 'qelvo help ' 'batch check del diff export get help import merge set show watch'
check 'qelvo help d' 'del diff'
check 'qelvo -' '--help --verbose --version -V -h -v'
check 'qelvo nosuch ' ''

# Each command's own options, anywhere on the line, each offered once.
check 'qelvo set db.db O P V --' '--create --help --verbose --wait'
check 'qelvo set --create db.db O P V --c' ''
check 'qelvo get db.db O P --' '--help --occurrence --verbose'
check 'qelvo del db.db --' '--help --verbose --wait'
check 'qelvo merge --' '--help --verbose --wait'
check 'qelvo import db.db --w' '--wait'
check 'qelvo batch db.db --w' '--wait'
check 'qelvo export db.db --j' '--json'
check 'qelvo diff a b --j' '--json'
check 'qelvo watch db.db --' '--count --help --initial --json --timeout --verbose'
check 'qelvo watch --timeout 5 db.db --c' '--count'
check 'qelvo show db.db --' '--help --verbose'
check 'qelvo check -' '--help --verbose -h -v'
# Option values and free texts are not completed.
check 'qelvo get db.db O P --occurrence ' ''
check 'qelvo set --wait ' ''
check 'qelvo watch db.db --count ' ''
check 'qelvo set db.db Device.Time. Enable ' ''
check 'qelvo set db.db Device.Time. Enable -- -' ''

# File names, without the lock beside a database.
check 'qelvo check ' 'db.db in.json stray.lock sub'
check 'qelvo merge db.db db' 'db.db'
check 'qelvo merge db.db su' 'sub'
check 'qelvo import db.db sub/' 'sub/inner.db'
check 'qelvo diff db.db ' 'db.db in.json stray.lock sub'
check 'qelvo batch db.db i' 'in.json'
check 'qelvo watch ' 'db.db in.json stray.lock sub'

# Object names from the database, quoted for the shell.
check 'qelvo show db.db ' "$objects"
check 'qelvo set db.db Device.W' 'Device.WiFi.Radio.1. Device.WiFi.Radio.2.'
check 'qelvo -v set --create db.db Device.T' 'Device.Time.'
check 'qelvo del db.db -- Device.Ti' 'Device.Time.'
check "qelvo get 'db.db' Device.M" 'Device.MAC:00:11. Device.My\ Box.'
check 'qelvo show db.db Device.MAC:00:1' '11.'
check 'qelvo show db.db \$' '\$\(touch\ pwned\)'
check "qelvo show db.db 'Device.My" 'Device.My Box.'
# shellcheck disable=SC2016 # a name, not an expansion
check 'qelvo show db.db "$(' '\$(touch pwned)'
check 'qelvo show db.db Device."M' ''  # a quote further in: nothing rather than a wrong line

# Whatever quote the word opens, the line that results from a single match
# (readline closes the quote unless the match ends in it) passes the name as
# one word and runs nothing.
# line_of TYPED: the line once the completion of TYPED is inserted.
line_of() {
    local typed=$1 quote
    complete_line "$typed"
    ((${#COMPREPLY[@]} == 1)) || { fail "'$typed': ${#COMPREPLY[@]} matches"; return 1; }
    case ${COMP_WORDS[COMP_CWORD]} in
        \$\'* | \'*) quote="'" ;;
        \"*) quote='"' ;;
        *) quote="" ;;
    esac
    # Readline replaces what follows the open quote, or the word.
    line=${typed%"${COMP_WORDS[COMP_CWORD]}"}${quote:+${COMP_WORDS[COMP_CWORD]%%"$quote"*}$quote}${COMPREPLY[0]}
    [[ -n $quote && ${COMPREPLY[0]} != *"$quote" ]] && line+=$quote
    return 0
}
# The line as the shell reads it, in a shell of its own.
passes_one_word() {  # name, typed
    line_of "$2" || return
    local got
    got=$(cd "$work/files" && bash -c "set -- ${line#qelvo show db.db }; printf '%s|' \"\$#\" \"\$@\"")
    [[ $got == "1|$1|" ]] || fail "'$2' completes to the line $line, which passes '$got'"
}
for_each_quote_case passes_one_word
check 'qelvo show missing.db ' ''

# The word being typed is completed whatever COMP_WORDBREAKS holds: readline
# replaces only what follows its last break, which is left out of the offer.
# Names that begin with '-' come after '--', unless the options have ended.
# Names with a word break that readline keeps, or that begin with '-'.
printf 'Object_0=k=v1\nObject_1=x:\377\nObject_2=-lead\nObject_3=--both\nObject_4=k=v2:w\n' >edge.db
# runs_as TYPED ARGS: the line completed from TYPED passes ARGS ('|' after each).
runs_as() {
    line_of "$1" || return
    local got
    got=$(cd "$work/files" && bash -c "set -- ${line#qelvo }; printf '%s|' \"\$@\"")
    [[ $got == "$2" ]] || fail "'$1' completes to the line $line, which passes '$got'"
}
default_breaks=$COMP_WORDBREAKS
for COMP_WORDBREAKS in "$default_breaks" "${default_breaks//[=:]/}" "${default_breaks//:/}"; do
    runs_as 'qelvo show edge.db k=v1' 'show|edge.db|k=v1|'
    runs_as 'qelvo show edge.db k=v2' 'show|edge.db|k=v2:w|'
    runs_as 'qelvo show edge.db x:' "show|edge.db|x:"$'\377'"|"
    runs_as 'qelvo show edge.db -l' 'show|edge.db|--|-lead|'
    runs_as 'qelvo show edge.db --b' 'show|edge.db|--|--both|'
    runs_as 'qelvo show edge.db -- -l' 'show|edge.db|--|-lead|'
    runs_as 'qelvo -v del edge.db -l' '-v|del|edge.db|--|-lead|'
done
COMP_WORDBREAKS=$default_breaks
check 'qelvo show edge.db k=' 'v1 v2:w'
check 'qelvo show edge.db k=v2:' 'w'
check 'qelvo show edge.db x:' "\$'\\377'"
check 'qelvo show edge.db -' '-- --both -- -lead --help --verbose -h -v'
check 'qelvo show edge.db -- -' '--both -lead'
check "qelvo show edge.db '-" ''  # no quote keeps the tool from reading an option
check 'qelvo show sub/inner.db ' ''

# Parameter names of the object: named exactly (set, del) or whose name
# contains the text (get, as the command searches).
check 'qelvo set db.db Device.Time. ' 'Enable NTPServer1 NTPServer2 Status'
check 'qelvo del db.db Device.Time. N' 'NTPServer1 NTPServer2'
check 'qelvo set db.db Time. ' ''
check 'qelvo get db.db Radio. ' 'Channel Enable TransmitPower'
check 'qelvo --occurrence=2 get db.db Radio. C' 'Channel'
check 'qelvo get db.db Radio. E --occurrence 2' ''

# The tool is the one on the command line, wherever it is.
PATH=/usr/bin:/bin check "$tooldir/qelvo set db.db Device.Time. E" 'Enable'
ln -s "$tooldir" tree
PATH=/usr/bin:/bin check "tree/qelvo get db.db Device.Ti" 'Device.Time.'
PATH=/usr/bin:/bin check "'./tree/qelvo' show db.db Device.M" 'Device.MAC:00:11. Device.My\ Box.'

[[ ! -e pwned ]] || fail "a name from the database was run as a command"
[[ $failures -eq 0 ]] || { echo "completion: $failures case(s) failed" >&2; exit 1; }
echo "   completion: all cases passed"
