#compdef quarto
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The quarto authors
# zsh completion of the quarto tool. Commands and options are read from the installed tool's
# own help, so they always match it; DEVICE completes image files and drives, IMAGE and LOCAL
# files, STAGING folders, and NAME the files of DVD_RTAV on the DEVICE given.

# The lines of one block of `quarto [COMMAND] --help` ("Subcommands:" or "Options:") as
# "name:description", one per name of an option.
_quarto_help_block() {
  local block=$1
  shift
  "${QUARTO_COMPLETION_TOOL:-quarto}" "$@" --help 2>/dev/null |
    awk -v block="$block:" '
      $0 == block { inside = 1; next }
      inside && /^[^ ]/ { inside = 0 }
      inside && /^  [^ ]/ {
        n = split($1, names, ",")
        text = $0
        sub(/^  [^ ]+( [A-Z][A-Z ]*[A-Z])? +/, "", text)
        gsub(/:/, "\\:", text)
        for (i = 1; i <= n; ++i) print names[i] ":" text
      }'
}

_quarto() {
  local tool=${QUARTO_COMPLETION_TOOL:-quarto}
  local -a entries
  if (( CURRENT == 2 )); then
    if [[ $PREFIX == -* ]]; then
      entries=(${(f)"$(_quarto_help_block Options)"})
      _describe -t options option entries
    else
      entries=(${(f)"$(_quarto_help_block Subcommands)"})
      _describe -t commands command entries
    fi
    return
  fi
  local command=${words[2]}
  case ${words[CURRENT-1]} in
    --size | --blocks) return ;;  # a value to type
    --progress) compadd auto bar json none; return ;;
  esac
  if [[ $PREFIX == -* ]]; then
    entries=(${(f)"$(_quarto_help_block Options "$command")"})
    _describe -t options option entries
    return
  fi
  # Which positional the word is: the words after the command that are no options.
  local -a positionals
  positionals=(${=${"$("$tool" "$command" --help 2>/dev/null |
    sed -n 's/^Usage: [^ ]* [^ ]* \(\[OPTIONS\] \)\{0,1\}//p' | tr -d '[]')"}})
  local i index=1 device=""
  for ((i = 3; i < CURRENT; ++i)); do
    case ${words[i]} in
      --size | --progress) ((++i)) ;;
      --blocks) ((i += 2)) ;;
      -*) ;;
      *)
        [[ ${positionals[index]} == DEVICE ]] && device=${words[i]}
        ((++index))
        ;;
    esac
  done
  case ${positionals[index]} in
    DEVICE) _files; compadd -- /dev/sr<->(N) ;;
    IMAGE | LOCAL) _files ;;
    STAGING) _files -/ ;;
    NAME)
      [[ -n $device ]] && compadd -- ${(f)"$("$tool" ls "$device" 2>/dev/null |
        awk 'NR > 1 && !/^\(/ { sub(/\/$/, "", $1); print $1 }')"}
      ;;
  esac
}

_quarto "$@"
