#!/usr/bin/env bash
# The host linked with the import library imports QuartoU.dll by ordinal only, the 27
# functions and nothing else; scripts/build-windows.sh left the DLL, QuartoU.lib and quarto.h.
#   check_imports.sh OBJDUMP HOST_EXE OUTDIR
set -euo pipefail
objdump=$1 host=$2 out=$3
for f in QuartoU.dll QuartoU.lib quarto.h; do
  [ -f "$out/$f" ] || { echo "check_imports: $out/$f is missing" >&2; exit 1; }
done
# The import directory of QuartoU.dll: one line per import, "<vma> <hint/ordinal> <name>",
# the name "<none>" for an import by ordinal.
imports=$("$objdump" -p "$host" | awk '/DLL Name: QuartoU.dll/ {inside = 1; next} inside && /DLL Name:/ {inside = 0}
  inside && /^\t/ && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print $2, $3}')
count=$(grep -c . <<<"$imports" || true)
[ "$count" -eq 27 ] || { echo "check_imports: $count imports from QuartoU.dll, expected 27:" >&2; echo "$imports" >&2; exit 1; }
ordinals=$(awk '{print $1}' <<<"$imports" | sort -n | tr '\n' ' ')
expected="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 31 32 "
[ "$ordinals" = "$expected" ] || { echo "check_imports: ordinals '$ordinals'" >&2; exit 1; }
if awk '$2 != "<none>"' <<<"$imports" | grep -q .; then
  echo "check_imports: imports by name:" >&2; echo "$imports" >&2; exit 1
fi
echo "check_imports: the linked host imports the 27 functions of QuartoU.dll by ordinal"
