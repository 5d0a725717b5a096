# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The quarto authors
# fish completion of the quarto tool. Commands and options are read from the installed tool's
# own help, so they always match it; NAME completes the files of DVD_RTAV on the DEVICE given.

function __quarto_tool
    if set -q QUARTO_COMPLETION_TOOL
        echo $QUARTO_COMPLETION_TOOL
    else
        echo quarto
    end
end

# "name<TAB>description" for each entry of one block of `quarto [COMMAND] --help`.
function __quarto_help_block
    set -l block $argv[1]
    set -e argv[1]
    set -l tool (__quarto_tool)
    $tool $argv --help 2>/dev/null | awk -v block="$block:" '
        $0 == block { inside = 1; next }
        inside && /^[^ ]/ { inside = 0 }
        inside && /^  [^ ]/ {
            n = split($1, names, ",")
            text = $0
            sub(/^  [^ ]+( [A-Z][A-Z ]*[A-Z])? +/, "", text)
            for (i = 1; i <= n; ++i) print names[i] "\t" text
        }'
end

# The command of the line being completed, or nothing before it is typed.
function __quarto_command
    set -l words (commandline -opc)
    set -e words[1]
    for w in $words
        if not string match -q -- '-*' $w
            echo $w
            return
        end
    end
end

# The words of the command that are no options: DEVICE, then NAME, ...
function __quarto_positionals
    set -l words (commandline -opc)
    set -e words[1..2]
    for w in $words
        string match -q -- '-*' $w; or echo $w
    end
end

function __quarto_complete
    set -l token (commandline -ct)
    set -l command (__quarto_command)
    if test -z "$command"
        if string match -q -- '-*' $token
            __quarto_help_block Options
        else
            __quarto_help_block Subcommands
        end
        return
    end
    set -l previous (commandline -opc)[-1]
    switch $previous
        case --progress
            printf '%s\n' auto bar json none
            return
        case --size --blocks
            return
    end
    if string match -q -- '-*' $token
        __quarto_help_block Options $command
        return
    end
    set -l tool (__quarto_tool)
    set -l usage ($tool $command --help 2>/dev/null | sed -n 's/^Usage: [^ ]* [^ ]* \(\[OPTIONS\] \)\{0,1\}//p' | tr -d '[]')
    set -l names (string split ' ' -- $usage)
    set -l given (__quarto_positionals)
    set -l index (math (count $given) + 1)
    test $index -le (count $names); or return
    switch $names[$index]
        case DEVICE IMAGE LOCAL
            __fish_complete_path $token
            set -l drives /dev/sr[0-9]*
            test $names[$index] = DEVICE; and printf '%s\n' $drives
        case STAGING
            __fish_complete_directories $token
        case NAME
            test -n "$given[1]"; and $tool ls $given[1] 2>/dev/null | awk 'NR > 1 && !/^\(/ { sub(/\/$/, "", $1); print $1 }'
    end
end

complete -c quarto -f -a '(__quarto_complete)'
