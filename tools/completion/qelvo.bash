# bash completion for qelvo: commands, options, file names, and the object and
# parameter names of the database on the command line, read with
# `qelvo export`. Needs bash-completion, which loads this file on first use.

# The arguments a command takes, in order: file, object, param or command;
# anything else is a free text that is not completed.
_qelvo_arguments()
{
    case $1 in
        show) echo file object ;;
        get | del) echo file object param ;;
        set) echo file object param value ;;
        merge | import | diff | batch) echo file file ;;
        export | check) echo file ;;
        help) echo command ;;
    esac
}

# A command's own options; every command also takes the tool's options.
_qelvo_command_options()
{
    case $1 in
        get) echo --occurrence ;;
        set) echo --create --wait ;;
        del | merge | import | batch) echo --wait ;;
        export | diff) echo --json ;;
    esac
}

_qelvo_commands()
{
    printf '%s\n' show get set del merge export import check diff batch help
}

# The path a word on the command line names: quotes and backslashes dropped,
# a leading ~/ expanded. Never evaluated, so a word cannot run anything.
_qelvo_path()
{
    local word=$1
    case $word in
        \'*)
            word=${word#\'}
            word=${word%\'}
            ;;
        \"*)
            word=${word#\"}
            word=${word%\"}
            ;;
        *) word=${word//\\/} ;;
    esac
    [[ $word == \~/* ]] && word=$HOME/${word#\~/}
    printf '%s\n' "$word"
}

# Prints the object names of a database, once each (what = objects), or the
# parameter names of the objects named exactly OBJECT (what = exact) or whose
# names contain OBJECT (what = contains). Export renumbers objects from 0 and
# a parameter's key is its name, '_' and the object's index.
_qelvo_names()  # tool, database, what, [object]
{
    # The object through the environment: awk -v takes backslashes as escapes.
    "$1" export "$2" 2>/dev/null | QELVO_OBJECT=${4-} awk -v what="$3" '
        BEGIN { object = ENVIRON["QELVO_OBJECT"] }
        function offer(name) { if (!(name in seen)) { seen[name]; print name } }
        /^Object_[0-9]+=/ {
            name = substr($0, index($0, "=") + 1)
            if (what == "objects") offer(name)
            chosen = what == "exact" ? name == object : index(name, object) > 0
            next
        }
        chosen && what != "objects" {
            key = substr($0, 1, index($0, "=") - 1)
            sub(/_[0-9]+$/, "", key)
            offer(key)
        }'
}

# Offers the names on standard input that begin with the current word:
# quoted for the shell, or as they are after an opening quote (the shell then
# closes it). compgen -W is not used: it would expand the names, and a
# database may hold a name such as $(...).
_qelvo_offer()
{
    local name offered
    while IFS= read -r name; do
        case $cur in
            \'* | \"*) [[ $name == "${cur:1}"* ]] && COMPREPLY+=("$name") ;;
            *)
                printf -v offered %q "$name"
                [[ $offered == "$cur"* ]] && COMPREPLY+=("$offered")
                ;;
        esac
    done
}

_qelvo()
{
    # shellcheck disable=SC2034 # prev is set by _init_completion
    local cur prev words cword
    _init_completion -n =: || return

    # The command and its arguments so far. Options may stand anywhere and
    # `--` ends them; --occurrence and --wait take the next word.
    local i word command="" options=1 value=0
    local -a args=() given=()
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if ((options)) && [[ $word == -?* ]]; then
            case $word in
                --) options=0 ;;
                --occurrence | --wait)
                    if ((i + 1 == cword)); then value=1; else ((i++)); fi
                    ;;
                *) given+=("$word") ;;
            esac
        elif [[ -z $command ]]; then
            command=$word
        else
            args+=("$word")
        fi
    done
    ((value)) && return

    if ((options)) && [[ $cur == -* ]]; then
        local offered option
        if [[ -z $command ]]; then
            offered="-v --verbose -h --help -V --version"
        else
            offered="$(_qelvo_command_options "$command") -v --verbose -h --help"
        fi
        for option in $offered; do
            [[ $option == "$cur"* && " ${given[*]} " != *" $option "* ]] && COMPREPLY+=("$option")
        done
        return
    fi

    if [[ -z $command ]]; then
        _qelvo_offer < <(_qelvo_commands)
        return
    fi

    local -a kinds
    read -ra kinds <<<"$(_qelvo_arguments "$command")"
    local tool
    tool=$(_qelvo_path "${words[0]}")
    case ${kinds[${#args[@]}]-} in
        file) _filedir ;;
        command) _qelvo_offer < <(_qelvo_commands) ;;
        object) _qelvo_offer < <(_qelvo_names "$tool" "$(_qelvo_path "${args[0]}")" objects) ;;
        param)
            local match=exact
            [[ $command == get ]] && match=contains
            _qelvo_offer < <(_qelvo_names "$tool" "$(_qelvo_path "${args[0]}")" $match \
                "$(_qelvo_path "${args[1]}")")
            ;;
    esac
    __ltrim_colon_completions "$cur"
} &&
    complete -F _qelvo qelvo
