#!/usr/bin/env bash
# The mount's walk of the tree against the space bitmap, on a full and fragmented disc: a
# blank 4.7 GB image filled by FULL_RECORDINGS transfers of sparse movies, then CUTS range
# removals that fragment the movie and the free space. Measured: `quarto info` (open,
# prepare, mount with its walk), `quarto estimate` of a set the size of the free space and
# `quarto check`, medians of RUNS runs, each one process. Usage: bench/mountwalk.sh [QUARTO]
# (default build/tools/quarto/quarto); results on stdout as "op<TAB>median ms".
set -euo pipefail
cd "$(dirname "$0")/.."
Q=${1:-build/tools/quarto/quarto}
FULL_RECORDINGS=${FULL_RECORDINGS:-40}
CUTS=${CUTS:-48}
RUNS=${RUNS:-11}
BLOCK=2048
WORK=$(mktemp -d "${TMPDIR:-/tmp}/mountwalk.XXXXXX")
# KEEP=1 keeps the full image (printed) for profiling.
if [ "${KEEP:-0}" = 1 ]; then echo "work: $WORK" >&2; else trap 'rm -rf "$WORK"' EXIT; fi
[ -x "$Q" ] || { echo "mountwalk: no quarto tool at $Q" >&2; exit 1; }

make_set() { # make_set DIR MOVIE_BYTES: a recording set with a sparse movie
  mkdir -p "$1/DVD_RTAV"
  head -c 45056 /dev/urandom >"$1/DVD_RTAV/VR_MANGR.IFO"
  cp "$1/DVD_RTAV/VR_MANGR.IFO" "$1/DVD_RTAV/VR_MANGR.BUP"
  truncate -s "$2" "$1/DVD_RTAV/VR_MOVIE.VRO"
}
free_blocks() { "$Q" info --json "$1" | jq -r .freeBlocks; }
# The clock is the shell's own (EPOCHREALTIME, microseconds): no process is started to read
# it, so a run's time is the command's start, run and exit alone.
median_ms() { # median_ms COMMAND...: the median wall time of RUNS runs, in ms
  for _ in $(seq 1 "$RUNS"); do
    local t0 t1
    t0=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null 2>&1 || [ $? -eq 2 ]
    t1=${EPOCHREALTIME/[.,]/}
    echo $((t1 - t0))
  done | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

FULL=$WORK/full.img
"$Q" mkimage --force "$FULL" >/dev/null
PER_REC=$((($(free_blocks "$FULL") - 2048) / FULL_RECORDINGS))
make_set "$WORK/fill" $(((PER_REC - 16 - 64) / 16 * 16 * BLOCK))
for _ in $(seq 1 "$FULL_RECORDINGS"); do "$Q" transfer "$FULL" "$WORK/fill" >/dev/null; done
LBR=$("$Q" ls --json "$FULL" | jq -r '.files[] | select(.name == "VR_MOVIE.VRO") | .blocksRecorded')
for i in $(seq 0 $((CUTS - 1))); do
  "$Q" cut "$FULL" VR_MOVIE.VRO $((LBR * (CUTS - i) / (CUTS + 1))) $((16 * (2 + i % 5) + (i % 3) * 5)) \
    >/dev/null 2>&1 || break
done
FREE=$(free_blocks "$FULL")
make_set "$WORK/ask" $(((FREE > 128 ? FREE - 128 : 16) / 16 * 16 * BLOCK))
EXTENTS=$("$Q" ls --json "$FULL" | jq -r '.files[] | select(.name == "VR_MOVIE.VRO") | .extents | length')
printf 'movie extents\t%s\nfree blocks\t%s\n' "$EXTENTS" "$FREE"
printf 'info (mount)\t%s\n' "$(median_ms "$Q" info "$FULL")"
printf 'estimate\t%s\n' "$(median_ms "$Q" estimate "$FULL" "$WORK/ask")"
printf 'check\t%s\n' "$(median_ms "$Q" check "$FULL")"
printf 'start-up\t%s\n' "$(median_ms "$Q" --help)"
printf 'process (/bin/true)\t%s\n' "$(median_ms /bin/true)"
printf 'load\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
