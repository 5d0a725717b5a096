#!/usr/bin/env bash
# A life on one disc, measured. The seeded sequence of tests/test_life.cpp (transfers of
# recordings, inside cuts of the movie, deletions of whole recordings, until the disc is
# full; the check and the movie's model after every step) runs on a sparse 4.7 GB image and
# keeps a sparse copy of the image at 1, 100 and 300 recordings. On each copy the tool's
# transfer (one more set, a movie of SET_MIB), estimate, ls, check and info (the mount) are
# timed, median of RUNS, with their peak memory. Results: bench/LIFE.md and the raw lines in
# bench/life.tsv.
#
#   bench/life.sh                                                 the full life
#   LIFE_BLOCKS=65536 LIFE_TRANSFERS=30 LIFE_CUTS=20 LIFE_DELETIONS=6 LIFE_MIN_KIB=1024 \
#     LIFE_MAX_KIB=4096 LIFE_AT=1,10,30 bench/life.sh               a quick look
#
# Settings (environment): LIFE_BLOCKS (2295104), LIFE_TRANSFERS (300), LIFE_CUTS (600),
# LIFE_DELETIONS (100), LIFE_MIN_KIB (4096), LIFE_MAX_KIB (40960), LIFE_SEED (1), LIFE_AT
# (1,100,300), RUNS (5), SET_MIB (4), BENCH_WORK (bench/work-life), LIFE_BUILD (build-life:
# a Release build folder, configured and built here).
set -euo pipefail
{
cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=${BENCH_WORK:-$ROOT/bench/work-life}
RAW=$WORK/raw.tsv
BUILD=${LIFE_BUILD:-$ROOT/build-life}
RUNS=${RUNS:-5}
SET_MIB=${SET_MIB:-4}
AT=${LIFE_AT:-1,100,300}
. bench/lib.sh

rm -rf "$WORK"
mkdir -p "$WORK/snap"
trap 'rm -rf "$WORK"' EXIT
: >"$RAW"

say "release build in $BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >"$WORK/build.log" 2>&1 || die "cmake failed"
cmake --build "$BUILD" -j 4 --target quarto_tool test_life >>"$WORK/build.log" 2>&1 ||
  { grep -m10 error "$WORK/build.log" >&2; die "build failed"; }
Q=$BUILD/tools/quarto/quarto

say "the life: ${LIFE_TRANSFERS:-300} transfers, ${LIFE_CUTS:-600} cuts, ${LIFE_DELETIONS:-100} deletions"
LIFE_START=$(date +%s)
QUARTO_LIFE_BLOCKS=${LIFE_BLOCKS:-2295104} QUARTO_LIFE_TRANSFERS=${LIFE_TRANSFERS:-300} \
  QUARTO_LIFE_CUTS=${LIFE_CUTS:-600} QUARTO_LIFE_DELETIONS=${LIFE_DELETIONS:-100} \
  QUARTO_LIFE_MIN_KIB=${LIFE_MIN_KIB:-4096} QUARTO_LIFE_MAX_KIB=${LIFE_MAX_KIB:-40960} \
  QUARTO_LIFE_SEED=${LIFE_SEED:-1} QUARTO_LIFE_SNAPSHOTS=$WORK/snap QUARTO_LIFE_SNAPSHOT_AT=$AT \
  TMPDIR=$WORK "$BUILD/tests/test_life" --gtest_brief=1 >"$WORK/life.log" 2>&1 ||
  say "the life failed (its log follows; the copies it kept are measured)"
LIFE_END=$(date +%s)
grep -E "^life:|Failure|refused|FAILED" "$WORK/life.log" | head -20 >&2 || true

mkdir -p "$WORK/set/DVD_RTAV"
head -c 45056 /dev/urandom >"$WORK/set/DVD_RTAV/VR_MANGR.IFO"
cp "$WORK/set/DVD_RTAV/VR_MANGR.IFO" "$WORK/set/DVD_RTAV/VR_MANGR.BUP"
head -c $((SET_MIB * 1048576)) /dev/urandom >"$WORK/set/DVD_RTAV/VR_MOVIE.VRO"

one_transfer() { tm "$Q" transfer "$WORK/copy.img" "$WORK/set"; }
IFS=, read -ra COUNTS <<<"$AT"
for n in "${COUNTS[@]}"; do
  img=$WORK/snap/life-$n.img
  [ -f "$img" ] || { say "no copy at $n recordings"; continue; }
  for run in $(seq 1 "$RUNS"); do
    TM_OK="0 2"
    measure "$n" info "$run" 0 tm "$Q" info "$img"
    measure "$n" ls "$run" 0 tm "$Q" ls "$img"
    measure "$n" check "$run" 0 tm "$Q" check "$img"
    measure "$n" estimate "$run" 0 tm "$Q" estimate "$img" "$WORK/set"
    rm -f "$WORK/copy.img"
    cp --sparse=always "$img" "$WORK/copy.img"
    TM_OK="0"
    measure "$n" transfer "$run" $((SET_MIB * 1048576)) one_transfer
  done
done

{
  echo "# A life on one disc"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) CPUs, load before $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "The sequence (tests/test_life.cpp) on an image of ${LIFE_BLOCKS:-2295104} blocks, asked for ${LIFE_TRANSFERS:-300} transfers,"
  echo "${LIFE_CUTS:-600} cuts and ${LIFE_DELETIONS:-100} deletions of $((${LIFE_MIN_KIB:-4096} / 1024))-$((${LIFE_MAX_KIB:-40960} / 1024)) MiB recordings, seed ${LIFE_SEED:-1}:"
  echo "$(grep -m1 '^life:' "$WORK/life.log" || echo 'it did not finish, see below'),"
  echo "$((LIFE_END - LIFE_START)) s in all. The tool's commands on the image as it was after N recordings"
  echo "(median of $RUNS runs; transfer: one more set with a movie of $SET_MIB MiB):"
  echo
  echo "| recordings | command | median ms | min ms | max ms | peak KiB |"
  echo "|---|---|---|---|---|---|"
  medians "$RAW" | awk -F'\t' '{ printf "| %s | %s | %.1f | %.1f | %.1f | %s |\n", $1, $2, $4 / 1e6, $5 / 1e6, $6 / 1e6, $7 }'
  if grep -q "FAILED" "$WORK/life.log"; then
    echo
    echo "The sequence stopped early:"
    echo
    echo '```'
    grep -E "failed with|refused|step [0-9]+:" "$WORK/life.log" | head -8 | sed "s|^$ROOT/||"
    echo '```'
  fi
} >"$ROOT/bench/LIFE.md"
cp "$RAW" "$ROOT/bench/life.tsv"
say "written: bench/LIFE.md"
exit 0
}
