#!/usr/bin/env bash
# Runs one sequence of every writing operation of the tool (and the reading ones between them)
# with two builds of it, each on an image of its own, under one frozen wall clock (faketime),
# and compares the two images byte for byte after every step. A change that must leave the
# disc as it was (a rewrite of a reader, a move of code between layers) is run through it as
#
#   scripts/same-image.sh BEFORE_TOOL AFTER_TOOL      e.g. a build of main against this tree's
#
# Exit status 0 when every step left the same bytes (and the same exit status); 1 names the
# first step that did not. Needs faketime (Debian package faketime).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/same-image.sh BEFORE_TOOL AFTER_TOOL" >&2; exit 64; }
command -v faketime >/dev/null || { echo "same-image: faketime is needed (apt-get install faketime)" >&2; exit 2; }
BEFORE=$(realpath "$1")
AFTER=$(realpath "$2")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Staging: two recording sets and two local files, made once, read by both tools. What is
# appended to ends on a whole block (an append refuses a partly used last block).
for n in 1 2; do
  mkdir -p "$WORK/set$n/DVD_RTAV"
  head -c $((40000 + n * 1000)) /dev/urandom >"$WORK/set$n/DVD_RTAV/VR_MANGR.IFO"
  cp "$WORK/set$n/DVD_RTAV/VR_MANGR.IFO" "$WORK/set$n/DVD_RTAV/VR_MANGR.BUP"
  head -c $(((1400 + n * 300) * 2048)) /dev/urandom >"$WORK/set$n/DVD_RTAV/VR_MOVIE.VRO"
done
head -c $((49 * 2048)) /dev/urandom >"$WORK/notes.bin"
head -c 5000 /dev/urandom >"$WORK/more.bin"

# The steps: a tool's arguments, IMG standing for its image. Reading steps must leave the
# image as it was; their output is not compared.
STEPS=(
  "mkimage IMG --size 256MiB"
  "mkdir IMG"
  "put IMG $WORK/notes.bin NOTES.BIN"
  "append IMG $WORK/more.bin NOTES.BIN"
  "put --realtime IMG $WORK/more.bin CLIP.VRO"
  "transfer IMG $WORK/set1"
  "check IMG"
  "transfer --verify IMG $WORK/set2"
  "cut IMG VR_MOVIE.VRO 100 40"
  "cut IMG VR_MOVIE.VRO 37 20"
  "rm IMG CLIP.VRO"
  "ls IMG"
  "info IMG"
  "get IMG VR_MOVIE.VRO $WORK/out.vro"
  "scan IMG"
  "repair --dry-run IMG"
  "repair IMG"
  "erase --yes IMG"
  "put IMG $WORK/notes.bin AGAIN.BIN"
  "check IMG"
)

# A frozen wall clock for the timestamps the operations record; the monotonic clock runs on,
# so waits and timeouts behave as always.
run() { # run TOOL IMAGE STEP: the step's exit status
  local tool=$1 img=$2 step=${3//IMG/$2}
  rm -f "$WORK/out.vro"
  # shellcheck disable=SC2086
  FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "2026-06-01 12:00:00" "$tool" $step \
    >>"$WORK/log" 2>&1 && echo 0 || echo $?
}

i=0
for step in "${STEPS[@]}"; do
  i=$((i + 1))
  a=$(run "$BEFORE" "$WORK/before.img" "$step")
  b=$(run "$AFTER" "$WORK/after.img" "$step")
  if [ "$a" != "$b" ]; then
    echo "same-image: step $i ($step): exit status $a before, $b after" >&2
    exit 1
  fi
  if ! cmp -s "$WORK/before.img" "$WORK/after.img"; then
    echo "same-image: step $i ($step): the images differ:" >&2
    cmp "$WORK/before.img" "$WORK/after.img" | head -1 >&2 || true
    exit 1
  fi
  echo "step $i: $step: exit $a, same bytes"
done
echo "same-image: ${#STEPS[@]} steps, the same image after each"
