#!/usr/bin/env bash
# The hand-written man page and the README keep up with the tool: every command and every
# option its help lists is in the page, and the exit statuses of the help's table are in the
# page and in the README's table.
#   man_page.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2")
quarto=$build/tools/quarto/quarto
fail() { echo "man_page: $*" >&2; exit 1; }
page=$(MANWIDTH=80 man -l -P cat "$build/tools/quarto/quarto.1" 2>/dev/null)
section() { awk -v name="$1" '$0 == name { inside = 1; next } inside && /^[A-Z]/ { inside = 0 } inside' <<<"$page"; }

# The names of one block of `quarto [COMMAND] --help`.
help_block() {
  local block=$1
  shift
  "$quarto" "$@" --help | awk -v block="$block:" '
    $0 == block { inside = 1; next }
    inside && /^[^ ]/ { inside = 0 }
    inside && /^  [^ ]/ { n = split($1, names, ","); for (i = 1; i <= n; ++i) print names[i] }'
}

commands=$(section COMMANDS)
for command in $(help_block Subcommands); do
  grep -qE "^       (\S+ \S+, )?$command( |,|$)" <<<"$commands" || grep -qE "^       $command\b|, $command\b" <<<"$commands" ||
    fail "the COMMANDS section lacks $command"
  for option in $(help_block Options "$command") $(help_block Options); do
    grep -qE -- "(^|[^A-Za-z-])$option([^A-Za-z-]|$)" <<<"$page" || fail "the page lacks $option of $command"
  done
done

statuses=$(section "EXIT STATUS")
for status in $("$quarto" --help | awk '/^EXIT STATUS$/ { inside = 1; next } inside && /^$/ { exit } inside && /^  [0-9]/ { print $1 }'); do
  grep -qx "       $status" <<<"$statuses" || fail "EXIT STATUS of the page lacks $status"
  grep -qE "^\| $status \|" "$src/README.md" || fail "the README's table of exit statuses lacks $status"
done
echo "man_page: every command, option and exit status of the help is in the page and the README"
