# shellcheck shell=bash
# What both completion tests complete: object names that would run a command,
# or be cut, if the completed line expanded them, each begun after every kind
# of opening quote (none, ", ', $'). Sourced by the tests.
# shellcheck disable=SC2016 # names, not expansions
quote_names=('$(touch pwned)' 'Q"uote\d `touch pwned` it'"'"'s!' 'End"' "Apo'" 'Device.My Box.' 'bang!x')

# Calls FUNCTION NAME TYPED for each name and each way of beginning it on the
# line `qelvo show db.db`, where each name is the only one that begins so.
for_each_quote_case() {  # function
    local name start open typed
    for name in "${quote_names[@]}"; do
        start=${name:0:1}
        [[ $start == D ]] && start=Device.My
        for open in '' '"' "'" "\$'"; do
            typed="qelvo show db.db $open$start"
            # Unquoted, a leading $ would ask for a variable's name.
            [[ -z $open ]] && printf -v typed 'qelvo show db.db %q' "$start"
            "$1" "$name" "$typed"
        done
    done
}
