# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The quarto authors
# bash completion of the quarto tool. Commands and options are read from the installed
# tool's own help, so they always match it; DEVICE completes image files and drives, IMAGE
# and LOCAL files, STAGING folders, and NAME the files of DVD_RTAV on the DEVICE given.

# The words of one block of `quarto [COMMAND] --help` ("Subcommands:" or "Options:").
_quarto_help_block() {
    local block=$1
    shift
    "${QUARTO_COMPLETION_TOOL:-quarto}" "$@" --help 2>/dev/null |
        awk -v block="$block:" '
            $0 == block { inside = 1; next }
            inside && /^[^ ]/ { inside = 0 }
            inside && /^  [^ ]/ {
                n = split($1, names, ",")
                for (i = 1; i <= n; ++i) print names[i]
            }'
}

# The positional arguments of a command, from its usage line ("DEVICE NAME LOCAL").
_quarto_positionals() {
    "${QUARTO_COMPLETION_TOOL:-quarto}" "$1" --help 2>/dev/null |
        sed -n 's/^Usage: [^ ]* [^ ]* \(\[OPTIONS\] \)\{0,1\}//p' | tr -d '[]'
}

_quarto() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_quarto_help_block Subcommands)" -- "$cur"))
        fi
        return 0
    fi
    local command=${COMP_WORDS[1]}
    case $prev in
        --size | --blocks) return 0 ;;  # a value to type
        --progress)
            COMPREPLY=($(compgen -W "auto bar json none" -- "$cur"))
            return 0
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_quarto_help_block Options "$command")" -- "$cur"))
        return 0
    fi
    # Which positional the word is: the words after the command that are no options (and
    # no option values).
    local i word index=0 device=""
    local -a positionals
    positionals=($(_quarto_positionals "$command"))
    for ((i = 2; i < COMP_CWORD; ++i)); do
        word=${COMP_WORDS[i]}
        case $word in
            --size | --progress) ((++i)) ;;
            --blocks) ((i += 2)) ;;
            -*) ;;
            *)
                [ "${positionals[index]}" = DEVICE ] && device=$word
                ((++index))
                ;;
        esac
    done
    case ${positionals[index]} in
        DEVICE)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "$(ls -d /dev/sr[0-9]* 2>/dev/null)" -- "$cur"))
            ;;
        IMAGE | LOCAL)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            ;;
        STAGING)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            ;;
        NAME)
            # The files of DVD_RTAV: the first column of the listing, between its heading
            # and its legend.
            [ -n "$device" ] && COMPREPLY=($(compgen -W "$("${QUARTO_COMPLETION_TOOL:-quarto}" ls "$device" 2>/dev/null |
                awk 'NR > 1 && !/^\(/ { sub(/\/$/, "", $1); print $1 }')" -- "$cur"))
            ;;
    esac
    return 0
}
complete -F _quarto quarto
