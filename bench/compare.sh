#!/usr/bin/env bash
# Instruction counts of the small operations, one build of the tool against another: mount
# (info, and the mount alone), check, estimate, and the transfer of a small recording set onto
# a blank 4.7 GB image, then mount and check of the image that transfer wrote. Counts under
# callgrind are exact, so one run of each is enough; the table goes to standard output.
#
#   bench/compare.sh BEFORE_TOOL AFTER_TOOL      e.g. an older build's quarto against this one
#
# Settings (environment): MOVIE_MIB (16), BENCH_WORK (bench/work-compare).
set -euo pipefail
{
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: bench/compare.sh BEFORE_TOOL AFTER_TOOL" >&2; exit 64; }
BEFORE=$(realpath "$1")
AFTER=$(realpath "$2")
MOVIE_MIB=${MOVIE_MIB:-16}
WORK=${BENCH_WORK:-$PWD/bench/work-compare}
. bench/lib.sh
command -v valgrind >/dev/null || die "valgrind is needed"
rm -rf "$WORK"
mkdir -p "$WORK/set/DVD_RTAV"
trap 'rm -rf "$WORK"' EXIT

# A recording set of zero-filled files: its bytes do not change the instructions spent.
truncate -s 45056 "$WORK/set/DVD_RTAV/VR_MANGR.IFO"
truncate -s 45056 "$WORK/set/DVD_RTAV/VR_MANGR.BUP"
truncate -s $((MOVIE_MIB * 1048576)) "$WORK/set/DVD_RTAV/VR_MOVIE.VRO"

# count TOOL LABEL CMD...: total instructions of one run (estimate and fits may exit 2).
count() {
  local out=$WORK/cg-$1.out
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" --dump-instr=no "$@" \
    >>"$WORK/cmd.out" 2>>"$WORK/cmd.err" || [ $? -eq 2 ] || die "callgrind failed: $*"
  echo "$out"
}
MOUNT_RE='CQuartoRecorder::MountVolume\(\)'

declare -A N
for side in before after; do
  Q=$BEFORE
  [ $side = after ] && Q=$AFTER
  img=$WORK/$side.img
  "$Q" mkimage --force "$img" >/dev/null
  out=$(count "$side-info" "$Q" info "$img")
  N[$side,info]=$(cg_total "$out")
  N[$side,mount]=$(cg_incl "$out" "$MOUNT_RE")
  N[$side,check]=$(cg_total "$(count "$side-check" "$Q" check "$img")")
  N[$side,estimate]=$(cg_total "$(count "$side-estimate" "$Q" estimate "$img" "$WORK/set")")
  N[$side,transfer]=$(cg_total "$(count "$side-transfer" "$Q" transfer "$img" "$WORK/set")")
  out=$(count "$side-info2" "$Q" info "$img")
  N[$side,info2]=$(cg_total "$out")
  N[$side,mount2]=$(cg_incl "$out" "$MOUNT_RE")
  N[$side,check2]=$(cg_total "$(count "$side-check2" "$Q" check "$img")")
  rm -f "$img"
done

printf '| operation | disc | before | after | change |\n|---|---|---:|---:|---:|\n'
row() { # row KEY OPERATION DISC
  awk -v b="${N[before,$1]}" -v a="${N[after,$1]}" -v op="$2" -v disc="$3" 'BEGIN {
    printf "| %s | %s | %.2f M | %.2f M | %+.1f %% |\n", op, disc, b / 1e6, a / 1e6, (a - b) * 100 / b }'
}
row info "info (process)" blank
row mount "the mount alone" blank
row check check blank
row estimate "estimate (${MOVIE_MIB} MiB set)" blank
row transfer "transfer (${MOVIE_MIB} MiB set)" blank
row info2 "info (process)" "one set"
row mount2 "the mount alone" "one set"
row check2 check "one set"
exit 0
}
