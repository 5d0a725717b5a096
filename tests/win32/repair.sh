#!/usr/bin/env bash
# quarto.exe repair under Wine: an image left open by a power cut in the middle of a copy is
# refused by the native tool with the repair hint, repaired by quarto.exe, and then mounts,
# checks clean and holds the earlier file byte for byte while the interrupted one is gone.
#   repair.sh INTERRUPT_HELPER NATIVE_QUARTO RUN_WINE... QUARTO_EXE
set -euo pipefail
helper=$1 quarto=$2
shift 2
exe=${!#}
run_wine=("${@:1:$#-1}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 5000 /dev/urandom >"$work/local.bin"
"$helper" "$work/disc.img" "$work/local.bin" 5
if "$quarto" ls "$work/disc.img" 2>"$work/err"; then
  echo "the open volume was listed" >&2
  exit 1
fi
grep -q "left open by an interrupted write: run quarto repair" "$work/err"
windows=$(printf 'Z:%s' "$work/disc.img" | tr / '\\')
"${run_wine[@]}" "$exe" repair "$windows" --dry-run | grep -q "would remove /DVD_RTAV/CUT.DAT"
"${run_wine[@]}" "$exe" repair "$windows" | tee "$work/out"
grep -q "repaired" "$work/out"
"${run_wine[@]}" "$exe" repair "$windows" | grep -q "nothing to repair"
"$quarto" check "$work/disc.img" >/dev/null
"$quarto" get "$work/disc.img" KEPT.DAT "$work/back.bin"
cmp "$work/local.bin" "$work/back.bin"
if "$quarto" exists "$work/disc.img" CUT.DAT; then
  echo "the interrupted file is still listed" >&2
  exit 1
fi
echo "quarto.exe repaired the interrupted volume"
