#!/usr/bin/env bash
# kill -9 of `quarto transfer` and of `quarto put --realtime` at random moments, then repair
# and retry: every disc is repaired, every file completed before is byte for byte intact,
# the interrupted copy is absent or whole, and a retried transfer leaves the staged set and a
# movie that holds each recording exactly once. Not a timed test: run it by hand.
#   bench/kill.sh [BUILD_DIR] [ROUNDS]     (default build, 20 rounds of each)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build}")
ROUNDS=${2:-20}
Q=$BUILD/tools/quarto/quarto
[ -x "$Q" ] || { echo "kill: $Q not built" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "kill: round $round: $*" >&2; exit 1; }

# Two recording sets: the first on the disc before each round, the second the one transferred.
for set in first second; do
  mkdir -p "$WORK/$set/DVD_RTAV"
  head -c 70000 /dev/urandom >"$WORK/$set/DVD_RTAV/VR_MANGR.IFO"
  head -c 70000 /dev/urandom >"$WORK/$set/DVD_RTAV/VR_MANGR.BUP"
done
head -c $((48 << 20)) /dev/urandom >"$WORK/first/DVD_RTAV/VR_MOVIE.VRO"
head -c $((48 << 20)) /dev/urandom >"$WORK/second/DVD_RTAV/VR_MOVIE.VRO"
head -c $((48 << 20)) /dev/urandom >"$WORK/extra.vro"
cat "$WORK/first/DVD_RTAV/VR_MOVIE.VRO" "$WORK/second/DVD_RTAV/VR_MOVIE.VRO" >"$WORK/both.vro"
"$Q" mkimage "$WORK/base.img" --size 1G >/dev/null
"$Q" transfer "$WORK/base.img" "$WORK/first" >/dev/null

# How long each run takes uninterrupted: the kill lands at a random point within it.
duration_ms() {
  local start end
  cp --sparse=always "$WORK/base.img" "$WORK/disc.img"
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
same() { cmp -s "$1" "$2" || fail "$3 differs"; }

killed=0 repaired=0
for what in transfer put; do
  if [ "$what" = transfer ]; then
    run=("$Q" transfer "$WORK/disc.img" "$WORK/second")
  else
    run=("$Q" put "$WORK/disc.img" "$WORK/extra.vro" EXTRA.VRO --realtime)
  fi
  total=$(duration_ms "${run[@]}")
  for round in $(seq 1 "$ROUNDS"); do
    cp --sparse=always "$WORK/base.img" "$WORK/disc.img"
    rm -f "$WORK/second/DVD_RTAV/"VR_*.TMP "$WORK/second/DVD_RTAV/VR_TRANS.REC"
    "${run[@]}" >/dev/null 2>&1 &
    pid=$!
    sleep "$(awk -v ms=$((RANDOM % (total + 1))) 'BEGIN { printf "%.3f", ms / 1000 }')"
    if kill -9 "$pid" 2>/dev/null; then killed=$((killed + 1)); fi
    wait "$pid" 2>/dev/null || true
    out=$("$Q" repair "$WORK/disc.img") || fail "repair refused: $out"
    case "$out" in *repaired*) repaired=$((repaired + 1)) ;; esac
    "$Q" check "$WORK/disc.img" >/dev/null || fail "not clean after the repair"
    get() { "$Q" get "$WORK/disc.img" "$1" "$WORK/back" "${@:2}" >/dev/null 2>&1; }
    if [ "$what" = transfer ]; then
      "$Q" transfer "$WORK/disc.img" "$WORK/second" >/dev/null || fail "the retried transfer failed"
      get VR_MANGR.IFO && same "$WORK/back" "$WORK/second/DVD_RTAV/VR_MANGR.IFO" IFO
      get VR_MANGR.BUP && same "$WORK/back" "$WORK/second/DVD_RTAV/VR_MANGR.BUP" BUP
      get VR_MOVIE.VRO --realtime && same "$WORK/back" "$WORK/both.vro" "the movie (each recording once)"
      left=$(ls "$WORK/second/DVD_RTAV" | grep -vE '^VR_(MANGR\.(IFO|BUP)|MOVIE\.VRO)$' || true)
      [ -z "$left" ] || fail "left in the staging folder: $left"
    else
      get VR_MANGR.IFO && same "$WORK/back" "$WORK/first/DVD_RTAV/VR_MANGR.IFO" IFO
      get VR_MOVIE.VRO --realtime && same "$WORK/back" "$WORK/first/DVD_RTAV/VR_MOVIE.VRO" movie
      if get EXTRA.VRO --realtime; then same "$WORK/back" "$WORK/extra.vro" "the interrupted copy"; fi
    fi
  done
  echo "kill: $what: $ROUNDS rounds (runs take about $total ms), every disc repaired and intact"
done
echo "kill: $killed runs killed mid-way, $repaired volumes needed a repair"
