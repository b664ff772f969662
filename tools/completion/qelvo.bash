# bash completion for qelvo: commands, options, file names (not the writers'
# lock beside a database), and the object and parameter names of the
# database on the command line, read with `export` of the qelvo as typed
# (a path such as out/run/tools/qelvo too). Needs bash-completion, which
# loads this file on first use.

# The arguments a command takes, in order: file, object, param or command;
# anything else is a free text that is not completed.
_qelvo_arguments()
{
    case $1 in
        show) echo file object ;;
        get | del) echo file object param ;;
        set) echo file object param value ;;
        merge | import | diff | batch) echo file file ;;
        export | check | watch) echo file ;;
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
        watch) echo --json --initial --timeout --count ;;
    esac
}

_qelvo_commands()
{
    printf '%s\n' show get set del merge export import check diff batch watch help
}

# The text a word on the command line stands for, as the shell would read
# it: 'single', "double" and $'ANSI-C' quotes and backslashes taken away,
# an open quote at the end as if closed. Never evaluated, so that a word
# cannot run anything.
_qelvo_unquote()
{
    local word=$1 text="" c quote="" i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        case $quote in
            "'") [[ $c == "'" ]] && quote="" || text+=$c ;;
            '"')
                if [[ $c == '"' ]]; then
                    quote=""
                    continue
                fi
                # Inside double quotes a backslash escapes these alone.
                [[ $c == \\ && ${word:i+1:1} == [\$\`\"\\] ]] && c=${word:i+1:1} && ((i++))
                text+=$c
                ;;
            '$')
                if [[ $c == "'" ]]; then
                    quote=""
                    continue
                fi
                if [[ $c == \\ ]]; then
                    ((i++))
                    c=${word:i:1}
                    case $c in
                        n) c=$'\n' ;;
                        t) c=$'\t' ;;
                        x)
                            if [[ ${word:i+1:2} =~ ^[0-9a-fA-F]{2}$ ]]; then
                                printf -v c %b "\\x${word:i+1:2}"
                                ((i += 2))
                            fi
                            ;;
                    esac
                fi
                text+=$c
                ;;
            *)
                case $c in
                    "'" | '"') quote=$c ;;
                    \\)
                        ((i++))
                        text+=${word:i:1}
                        ;;
                    '$')
                        if [[ ${word:i+1:1} == "'" ]]; then
                            quote=$c
                            ((i++))
                        else
                            text+=$c
                        fi
                        ;;
                    *) text+=$c ;;
                esac
                ;;
        esac
    done
    printf '%s\n' "$text"
}

# The path a word on the command line names, with a leading ~/ expanded.
_qelvo_path()
{
    local word
    word=$(_qelvo_unquote "$1")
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

# How much of the current word readline keeps when it inserts a completion:
# up to its last word break (COMP_WORDBREAKS, which usually holds '=' and
# ':') that no backslash escapes.
_qelvo_kept()
{
    local word=$1 i kept=0
    for ((i = 0; i < ${#word}; i++)); do
        if [[ ${word:i:1} == \\ ]]; then
            ((i++))
        elif [[ $COMP_WORDBREAKS == *"${word:i:1}"* ]]; then
            kept=$((i + 1))
        fi
    done
    echo "$kept"
}

# Offers the names on standard input that begin with what the current word
# stands for, each written so that the line, once run, passes the name as
# one word and runs nothing: the word as typed and the rest of the name
# quoted for the shell, less what readline keeps of the word; or, after an
# opening quote, quoted for its inside (the shell then closes it). A name
# that begins with '-' goes after '--' (ending the options: nameopts=1), where
# readline can put it. A word with a quote further in is offered nothing.
# compgen -W is not used: it would expand the names, and a database may hold
# a name such as $(...).
_qelvo_offer()
{
    local name offered prefix quote rest kept
    kept=$(_qelvo_kept "$cur")
    case $cur in
        \$\'*) quote=ansi ;;
        \'*) quote=single ;;
        \"*) quote=double ;;
        *[\'\"]*) return ;;
        *) quote=none ;;
    esac
    prefix=$(_qelvo_unquote "$cur")
    while IFS= read -r name; do
        [[ $name == "$prefix"* ]] || continue
        if ((${nameopts-0})) && [[ $name == -* ]]; then
            [[ $quote == none && $kept == 0 ]] || continue
        fi
        case $quote in
            none)
                rest=${name:${#prefix}}
                offered=$cur
                [[ -n $rest ]] && printf -v rest %q "$rest" && offered+=$rest
                offered=${offered:kept}
                ((${nameopts-0})) && [[ $name == -* ]] && offered="-- $offered"
                ;;
            single) offered=${name//\'/\'\\\'\'} ;;
            double)
                offered=${name//\\/\\\\}
                offered=${offered//\$/\\\$}
                offered=${offered//\`/\\\`}
                offered=${offered//\"/\\\"}
                # History expansion would take a '!' even after a backslash.
                offered=${offered//!/\"\'!\'\"}
                ;;
            ansi)
                offered=${name//\\/\\\\}
                offered=${offered//\'/\\\'}
                ;;
        esac
        # Readline closes the quote after a single match unless the match
        # ends in the quote's character, as an escaped one may: close it then.
        case $quote:$offered in
            single:*\' | ansi:*\') offered+="'" ;;
            double:*\") offered+='"' ;;
        esac
        COMPREPLY+=("$offered")
    done
}

_qelvo()
{
    # shellcheck disable=SC2034 # prev is set by _init_completion
    local cur prev words cword
    _init_completion -n =: || return

    # The command and its arguments so far. Options may stand anywhere and
    # `--` ends them; --occurrence, --wait, --timeout and --count take the
    # next word.
    local i word command="" options=1 value=0
    local -a args=() given=()
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if ((options)) && [[ $word == -?* ]]; then
            case $word in
                --) options=0 ;;
                --occurrence | --wait | --timeout | --count)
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

    local -a kinds
    read -ra kinds <<<"$(_qelvo_arguments "$command")"
    local kind=${kinds[${#args[@]}]-}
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
        # Names that begin so are offered too, after '--'.
        [[ $kind == object || $kind == param ]] || return
    fi

    if [[ -z $command ]]; then
        _qelvo_offer < <(_qelvo_commands)
        return
    fi

    local tool nameopts=$options
    tool=$(_qelvo_path "${words[0]}")
    case $kind in
        file)
            _filedir
            # A writers' lock beside its database is no file to name.
            local -a files=()
            for word in "${COMPREPLY[@]}"; do
                [[ $word == *.lock && -e ${word%.lock} ]] || files+=("$word")
            done
            COMPREPLY=("${files[@]}")
            __ltrim_colon_completions "$cur"
            ;;
        command) _qelvo_offer < <(_qelvo_commands) ;;
        object) _qelvo_offer < <(_qelvo_names "$tool" "$(_qelvo_path "${args[0]}")" objects) ;;
        param)
            local match=exact
            [[ $command == get ]] && match=contains
            _qelvo_offer < <(_qelvo_names "$tool" "$(_qelvo_path "${args[0]}")" $match \
                "$(_qelvo_path "${args[1]}")")
            ;;
    esac
} &&
    complete -F _qelvo qelvo
