#!/usr/bin/env bash
# What ordered, synchronised writes cost: `quarto transfer` of a recording set onto a blank
# sparse 4.7 GB image (SYNCHRONIZE CACHE at each ordering point, the emulated drive answering
# with fdatasync of its image; the staging record and copies synced with their folder) side
# by side with `dd conv=fsync` writing the same bytes into the same kind of image, once onto
# a blank disc and once as a second set (movie appended, old management files copied out).
# Medians of RUNS runs; the figures go to bench/SYNC.md. Not a timed test: run it by hand.
#
#   bench/sync.sh                  RUNS=5, MOVIE_MIB=1024
#   RUNS=3 MOVIE_MIB=256 bench/sync.sh
set -euo pipefail
{
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-5}
MOVIE_MIB=${MOVIE_MIB:-1024}
WORK=${BENCH_WORK:-$ROOT/bench/work/sync}
RAW=$WORK/raw.tsv
BUILD=$ROOT/build-bench
. bench/lib.sh

LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
: >"$RAW"
say "release build in $BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUARTO_TESTS=OFF >"$WORK/build.log" 2>&1 || die "cmake failed"
cmake --build "$BUILD" -j 4 --target quarto_tool >>"$WORK/build.log" 2>&1 || die "build failed"
Q=$BUILD/tools/quarto/quarto

stream() { (openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$1" </dev/zero 2>/dev/null || true) | head -c "$2"; }
make_set() { # make_set DIR KEY
  mkdir -p "$1/DVD_RTAV"
  stream "$2-ifo" 45056 >"$1/DVD_RTAV/VR_MANGR.IFO"
  cp "$1/DVD_RTAV/VR_MANGR.IFO" "$1/DVD_RTAV/VR_MANGR.BUP"
  stream "$2-vro" $((MOVIE_MIB * 1048576)) >"$1/DVD_RTAV/VR_MOVIE.VRO"
}
make_set "$WORK/set1" one
make_set "$WORK/set2" two
BYTES=$(du -cb --apparent-size "$WORK"/set1/DVD_RTAV/VR_* | tail -1 | cut -f1)
"$Q" mkimage --force "$WORK/blank.img" >/dev/null
cp --sparse=always "$WORK/blank.img" "$WORK/one-set.img"
"$Q" transfer "$WORK/one-set.img" "$WORK/set1" >/dev/null

q_first() { tm "$Q" transfer "$WORK/disc.img" "$WORK/set1"; }
q_second() { tm "$Q" transfer "$WORK/disc.img" "$WORK/set2"; }
# dd: the set's three files one after another into the image at the offsets a writer would
# use, each with conv=fsync (the bytes on the storage device before dd returns).
dd_set() { # dd_set SET FIRST_BLOCK
  local seek=$2 f
  for f in VR_MANGR.IFO VR_MANGR.BUP VR_MOVIE.VRO; do
    tm dd if="$1/DVD_RTAV/$f" of="$WORK/disc.img" bs=128k oflag=seek_bytes seek=$((seek * 2048)) \
      conv=notrunc,fsync status=none
    seek=$((seek + ($(stat -c %s "$1/DVD_RTAV/$f") + 2047) / 2048 + 16))
  done
}
dd_first() { dd_set "$WORK/set1" 4096; }
dd_second() { dd_set "$WORK/set2" $((4096 + MOVIE_MIB * 512 + 4096)); }

for run in $(seq 1 "$RUNS"); do
  for c in first second; do
    base=$WORK/blank.img
    [ "$c" = second ] && base=$WORK/one-set.img
    cp --sparse=always "$base" "$WORK/disc.img"
    measure "$c" quarto "$run" "$BYTES" "q_$c"
    cp --sparse=always "$base" "$WORK/disc.img"
    measure "$c" dd-fsync "$run" "$BYTES" "dd_$c"
  done
done

medians "$RAW" >"$WORK/medians.tsv"
median_of() { awk -F'\t' -v c="$1" -v t="$2" '$1 == c && $2 == t { print $4 }' "$WORK/medians.tsv"; }
{
  echo "# Synchronised writes against dd conv=fsync"
  echo
  echo "\`bench/sync.sh\` of $(date -u +%Y-%m-%d), $(nproc) cores (shared with other work), load at start"
  echo "$LOAD_START; medians of $RUNS runs, ${MOVIE_MIB} MiB movies, sparse 4.7 GB images."
  echo "quarto sends SYNCHRONIZE CACHE at each point where the order of writes matters and before it"
  echo "returns; the emulated drive answers with fdatasync of the image. dd writes the same three files"
  echo "with \`conv=fsync\` each."
  echo
  echo "| transfer | quarto | dd conv=fsync | ratio |"
  echo "|---|---:|---:|---:|"
  for c in first second; do
    q=$(median_of "$c" quarto)
    d=$(median_of "$c" dd-fsync)
    name="onto a blank disc"
    [ "$c" = second ] && name="second set (movie appended)"
    awk -v n="$name" -v q="$q" -v d="$d" 'BEGIN { printf "| %s | %.3f s | %.3f s | %.2f |\n", n, q / 1e9, d / 1e9, q / d }'
  done
} >bench/SYNC.md
cat bench/SYNC.md
exit 0
}
