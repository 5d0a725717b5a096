#!/usr/bin/env bash
# Performance benchmarks of the recorder, side by side with the limit of the machine's file
# I/O (dd) and with a peer UDF writer (udfclient on a mkudffs image), on sparse 4.7 GB images
# of 2,295,104 blocks. One run does everything and writes bench/RESULTS.md and bench/plot.png.
#
#   bench/run.sh                 the full run (about 10 to 15 minutes)
#   RUNS=1 MOVIE_MIB=64 FULL_RECORDINGS=8 bench/run.sh      a quick look
#
# Settings (environment): RUNS (5), MOVIE_MIB (1024, each of the two recordings), CG_MIB (64)
# and CG_SMALL_MIB (16) (the transfers profiled under callgrind), FULL_RECORDINGS (40) and
# CUTS (48) (the full disc of the mount/check/estimate figures), BENCH_WORK (bench/work).
set -euo pipefail
# The whole script is one compound command, read in full before it runs, so that an edit of
# this file during a run cannot change the run.
{
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-5}
MOVIE_MIB=${MOVIE_MIB:-1024}
CG_MIB=${CG_MIB:-64}
CG_SMALL_MIB=${CG_SMALL_MIB:-16}
FULL_RECORDINGS=${FULL_RECORDINGS:-40}
CUTS=${CUTS:-48}
WORK=${BENCH_WORK:-$ROOT/bench/work}
RAW=$WORK/raw.tsv
BUILD=$ROOT/build-bench
DISC_BLOCKS=2295104
BLOCK=2048

. bench/lib.sh
. scripts/lib/deps.sh
install_build_deps
apt_install time gnuplot-nox valgrind udftools udfclient 7zip openssl jq

T0=$(date +%s)
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
: >"$RAW"

# ---- Build -----------------------------------------------------------------------------------
build_release_tool
[ -x "$Q" ] || die "no quarto tool in $BUILD"

# ---- Recording sets ------------------------------------------------------------------------
# Movie bytes are a keyed AES-CTR stream: incompressible and reproducible, and made much
# faster than from /dev/urandom. Management files of realistic size (a few tens of KiB).
stream() { # stream KEY BYTES > FILE
  # head ends the stream early; openssl's broken pipe is the expected end, not a failure.
  (openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$1" </dev/zero 2>/dev/null || true) | head -c "$2"
}
make_set() { # make_set DIR KEY MOVIE_BYTES [sparse]
  mkdir -p "$1/DVD_RTAV"
  stream "$2-ifo" 45056 >"$1/DVD_RTAV/VR_MANGR.IFO"
  cp "$1/DVD_RTAV/VR_MANGR.IFO" "$1/DVD_RTAV/VR_MANGR.BUP"
  if [ "${4:-}" = sparse ]; then
    truncate -s "$3" "$1/DVD_RTAV/VR_MOVIE.VRO"
  else
    stream "$2-vro" "$3" >"$1/DVD_RTAV/VR_MOVIE.VRO"
  fi
}
set_bytes() { du -cb --apparent-size "$1"/DVD_RTAV/VR_* | tail -1 | cut -f1; }

MOVIE_BYTES=$((MOVIE_MIB * 1048576))
say "recording sets: two of ${MOVIE_MIB} MiB movies"
make_set "$WORK/set1" one "$MOVIE_BYTES"
make_set "$WORK/set2" two "$MOVIE_BYTES"
SET1_BYTES=$(set_bytes "$WORK/set1")
SET2_BYTES=$(set_bytes "$WORK/set2")
IFO_BYTES=$(stat -c %s "$WORK/set1/DVD_RTAV/VR_MANGR.IFO")

# ---- Blank images ----------------------------------------------------------------------------
# quarto: the formatter's blank disc. dd writes into the same kind of image. udfclient
# needs a volume it recognises: mkudffs's DVD-RAM layout, UDF 2.00, fixed identifiers so
# that the volume's directory name in udfclient is known.
"$Q" mkimage --force "$WORK/blank-quarto.img" >/dev/null
cp --sparse=always "$WORK/blank-quarto.img" "$WORK/blank-dd.img"
truncate -s $((DISC_BLOCKS * BLOCK)) "$WORK/blank-udf.img"
mkudffs -b 2048 -m dvdram -r 2.00 --label=BENCH --uuid=0123456789abcdef "$WORK/blank-udf.img" >/dev/null 2>&1
UDF_VOLUME="0123456789abcdefLinuxUDF:BENCH:BENCH:LinuxUDF"
[ "$(stat -c %s "$WORK/blank-quarto.img")" -eq $((DISC_BLOCKS * BLOCK)) ] || die "quarto mkimage size"

fresh() { rm -f "$2"; cp --sparse=always "$1" "$2"; }

# ---- The three writers -----------------------------------------------------------------------
q_transfer() { tm "$Q" transfer "$1" "$2"; }

# dd: the same bytes, at block addresses like the recorder's: management files first, movie
# data on 16-block boundaries, the second movie after the first one's run-out.
DD_IFO1=1040 DD_MOVIE=1120
DD_MOVIE2=$((DD_MOVIE + (MOVIE_BYTES / BLOCK / 16 + 1) * 16))
DD_IFO2=$((DD_MOVIE2 + (MOVIE_BYTES / BLOCK / 16 + 1) * 16))
dd_put() { # dd_put IMAGE FILE BLOCK
  tm dd if="$2" of="$1" bs=128k conv=notrunc oflag=seek_bytes seek=$(($3 * BLOCK)) status=none
}
dd_set() { # dd_set IMAGE STAGING IFO_BLOCK MOVIE_BLOCK
  dd_put "$1" "$2/DVD_RTAV/VR_MANGR.IFO" "$3"
  dd_put "$1" "$2/DVD_RTAV/VR_MANGR.BUP" $(($3 + 32))
  dd_put "$1" "$2/DVD_RTAV/VR_MOVIE.VRO" "$4"
}
dd_get() { # dd_get IMAGE OUT: the first movie back
  tm dd if="$1" of="$2" bs=128k iflag=skip_bytes,count_bytes skip=$((DD_MOVIE * BLOCK)) \
    count=$MOVIE_BYTES status=none
}

# udfclient reads its commands from standard input and runs in the staging folder. It has no
# append, so the second movie goes in as a second file of the same bytes (VR_MOVIE2.VRO).
udf_session() { # udf_session IMAGE FOLDER [-W] COMMAND...
  local img=$1 dir=$2 w=""
  shift 2
  [ "${1:-}" = -W ] && { w=-W; shift; }
  { printf 'cd "%s"\n' "$UDF_VOLUME"; printf '%s\n' "$@" quit; } >"$WORK/udf.cmd"
  (cd "$dir" && tm udfclient $w -b 2048 "$img" <"$WORK/udf.cmd")
}
udf_set1() { # udf_set1 IMAGE STAGING
  udf_session "$1" "$2/DVD_RTAV" -W "mkdir DVD_RTAV" "cd DVD_RTAV" "put VR_MANGR.IFO" \
    "put VR_MANGR.BUP" "put VR_MOVIE.VRO"
}
udf_set2() {
  udf_session "$1" "$2/DVD_RTAV" -W "cd DVD_RTAV" "rm VR_MANGR.IFO VR_MANGR.BUP" "put VR_MANGR.IFO" \
    "put VR_MANGR.BUP" "put VR_MOVIE.VRO VR_MOVIE2.VRO"
}
udf_get() { # udf_get IMAGE OUTDIR FILE...
  local img=$1 out=$2
  shift 2
  mkdir -p "$out"
  udf_session "$img" "$out" "cd DVD_RTAV" "${@/#/get }"
}
q_get() { tm "$Q" get --realtime "$1" VR_MOVIE.VRO "$2"; }
x7_get() { # x7_get IMAGE OUTDIR FILES...
  local img=$1 out=$2
  shift 2
  tm 7zz x -y -bd -o"$out" "$img" "$@"
}
same() { cmp -s "$1" "$2" || die "$3: what was read back differs from what was written"; }

# 7-Zip on the recorder's image: does it read the real-time file (its extents end with
# allocated, unrecorded run-outs)? Decided on the first run.
X7_SOURCE=""
M1=$WORK/set1/DVD_RTAV/VR_MOVIE.VRO
M2=$WORK/set2/DVD_RTAV/VR_MOVIE.VRO

# Each run: every tool writes set #1 onto a blank image, reads the movie (1 GiB) back, then
# writes set #2. The read-back comes between the two transfers so that it writes no more
# than 1 GiB of dirty pages: beyond about 2 GiB the kernel throttles writers, and the figures
# would measure the writeback of this machine's disk instead of the tools. The first run
# checks every tool's result byte for byte, untimed.
for run in $(seq 1 "$RUNS"); do
  fresh "$WORK/blank-quarto.img" "$WORK/q.img"
  measure "transfer #1" quarto "$run" "$SET1_BYTES" q_transfer "$WORK/q.img" "$WORK/set1"
  measure "get" quarto "$run" "$MOVIE_BYTES" q_get "$WORK/q.img" "$WORK/q.out"
  if [ "$run" -eq 1 ]; then
    same "$M1" "$WORK/q.out" "quarto get"
    if 7zz x -y -bd -o"$WORK/x7probe" "$WORK/q.img" DVD_RTAV/VR_MOVIE.VRO >"$WORK/x7probe.log" 2>&1 &&
      cmp -s "$M1" "$WORK/x7probe/DVD_RTAV/VR_MOVIE.VRO"; then
      X7_SOURCE=quarto
    else
      X7_SOURCE=udfclient
      X7_ERROR=$(grep -m1 -i 'error' "$WORK/x7probe.log" | tr -d '\r' || true)
    fi
    rm -rf "$WORK/x7probe" "$WORK/x7probe.log"
    say "7-Zip benchmarked on the $X7_SOURCE image"
  fi
  rm -f "$WORK/q.out"
  if [ "$X7_SOURCE" = quarto ]; then
    measure "get" 7zz "$run" "$MOVIE_BYTES" x7_get "$WORK/q.img" "$WORK/x7.out" DVD_RTAV/VR_MOVIE.VRO
    rm -rf "$WORK/x7.out"
  fi
  measure "transfer #2" quarto "$run" "$SET2_BYTES" q_transfer "$WORK/q.img" "$WORK/set2"
  if [ "$run" -eq 1 ]; then
    "$Q" get --realtime "$WORK/q.img" VR_MOVIE.VRO "$WORK/q.out" >/dev/null
    cat "$M1" "$M2" | cmp -s - "$WORK/q.out" || die "quarto: the movie is not the two recordings"
    "$Q" get "$WORK/q.img" VR_MANGR.IFO "$WORK/q.ifo" >/dev/null
    same "$WORK/set2/DVD_RTAV/VR_MANGR.IFO" "$WORK/q.ifo" "quarto get of VR_MANGR.IFO"
    rm -f "$WORK/q.out" "$WORK/q.ifo"
  fi
  rm -f "$WORK/q.img"

  # dd: the same bytes into the same kind of image, and back.
  fresh "$WORK/blank-dd.img" "$WORK/d.img"
  measure "transfer #1" dd "$run" "$SET1_BYTES" dd_set "$WORK/d.img" "$WORK/set1" "$DD_IFO1" "$DD_MOVIE"
  measure "get" dd "$run" "$MOVIE_BYTES" dd_get "$WORK/d.img" "$WORK/dd.out"
  [ "$run" -eq 1 ] && same "$M1" "$WORK/dd.out" "dd"
  rm -f "$WORK/dd.out"
  measure "transfer #2" dd "$run" "$SET2_BYTES" dd_set "$WORK/d.img" "$WORK/set2" "$DD_IFO2" "$DD_MOVIE2"
  rm -f "$WORK/d.img"

  # udfclient on mkudffs's image, and back; 7-Zip on it when it cannot read the recorder's.
  fresh "$WORK/blank-udf.img" "$WORK/u.img"
  measure "transfer #1" udfclient "$run" "$SET1_BYTES" udf_set1 "$WORK/u.img" "$WORK/set1"
  measure "get" udfclient "$run" "$MOVIE_BYTES" udf_get "$WORK/u.img" "$WORK/udf.out" VR_MOVIE.VRO
  [ "$run" -eq 1 ] && same "$M1" "$WORK/udf.out/VR_MOVIE.VRO" "udfclient get"
  rm -rf "$WORK/udf.out"
  if [ "$X7_SOURCE" = udfclient ]; then
    measure "get" 7zz "$run" "$MOVIE_BYTES" x7_get "$WORK/u.img" "$WORK/x7.out" DVD_RTAV/VR_MOVIE.VRO
    [ "$run" -eq 1 ] && same "$M1" "$WORK/x7.out/DVD_RTAV/VR_MOVIE.VRO" "7zz x"
    rm -rf "$WORK/x7.out"
  fi
  measure "transfer #2" udfclient "$run" "$SET2_BYTES" udf_set2 "$WORK/u.img" "$WORK/set2"
  if [ "$run" -eq 1 ]; then
    udf_get "$WORK/u.img" "$WORK/udf.out" VR_MOVIE2.VRO VR_MANGR.IFO
    same "$M2" "$WORK/udf.out/VR_MOVIE2.VRO" "udfclient (second movie)"
    same "$WORK/set2/DVD_RTAV/VR_MANGR.IFO" "$WORK/udf.out/VR_MANGR.IFO" "udfclient (second IFO)"
    rm -rf "$WORK/udf.out"
  fi
  rm -f "$WORK/u.img"
done

# udfclient's fixed cost: a session that only enters the volume and quits (its buffer-cache
# thread is waited for at exit), writable and read-only.
for run in 1 2 3; do
  fresh "$WORK/blank-udf.img" "$WORK/u.img"
  measure "idle session" "udfclient -W" "$run" 0 udf_session "$WORK/u.img" "$WORK" -W
  measure "idle session" udfclient "$run" 0 udf_session "$WORK/u.img" "$WORK"
done
rm -f "$WORK/u.img"

. bench/profile.sh
. bench/fulldisc.sh
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
. bench/report.sh
say "done in $(($(date +%s) - T0)) s: bench/RESULTS.md, bench/plot.png"
exit 0
}
