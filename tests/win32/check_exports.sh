#!/usr/bin/env bash
# The export directory of QuartoU.dll as the host binds it: module name QuartoU.dll, ordinal
# base 1, the 27 ordinals 1-25, 31 and 32 with an address (26-30 empty), no name table, and
# no import beyond the system's own modules.
#   check_exports.sh OBJDUMP MODULE
set -euo pipefail
objdump=$1
module=$2
dump=$("$objdump" -p "$module")
fail=0
complain() { echo "check_exports: $*" >&2; fail=1; }

grep -Eq "^Name[[:space:]]+[0-9a-f]+ QuartoU\.dll$" <<<"$dump" || complain "module name is not QuartoU.dll"
grep -Eq "^Ordinal Base[[:space:]]+1$" <<<"$dump" || complain "ordinal base is not 1"
# 32 address slots: ordinals 1 to 32, of which 26 to 30 stay empty.
grep -Eq "^[[:space:]]+Export Address Table[[:space:]]+0+20$" <<<"$dump" ||
  complain "the export address table does not have 32 slots"
grep -Eq "^[[:space:]]+\[Name Pointer/Ordinal\] Table[[:space:]]+0+$" <<<"$dump" ||
  complain "the module exports names"

ordinals=$(sed -n 's/.*+base\[ *\([0-9]*\)\].*Export RVA.*/\1/p' <<<"$dump" | tr '\n' ' ')
expected="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 31 32 "
[ "$ordinals" = "$expected" ] || complain "exported ordinals '$ordinals', expected '$expected'"

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
for dll in $imports; do
  case $dll in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll) ;;
    *) complain "imports $dll, which is not a system module" ;;
  esac
done
[ $fail -eq 0 ] && echo "$module: ordinals $ordinals; imports $imports"
exit $fail
