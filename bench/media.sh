#!/usr/bin/env bash
# Cost of `--verify` and of `scan` against reading the same bytes with dd (bs=128k), on sparse
# 4.7 GB images holding recording sets with MOVIE_MIB movies. Writes bench/MEDIA.md.
#
#   bench/media.sh                     medians of five runs, 1 GiB movies (a few minutes)
#   RUNS=1 MOVIE_MIB=64 bench/media.sh a quick look
#
# The verify pass is timed alone (bench/verify_time.cpp: open, mount, VerifyFileOnDisc of the
# movie, as `--verify` runs it after a transfer) on the new movie of a first transfer and on
# the appended run of a second; dd reads what it reads: the movie's disc blocks from the image
# and the staged movie. `transfer` and `transfer --verify` are timed as well, for the whole
# picture (their difference also holds the writeback noise of the two transfers). The scan
# reads every block in use; dd reads the image from block 0 to the last block in use (a
# little more than the scan). `scan --all` reads the whole partition; dd the whole image.
set -euo pipefail
{
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-5}
MOVIE_MIB=${MOVIE_MIB:-1024}
WORK=${BENCH_WORK:-$ROOT/bench/work-media}
RAW=$WORK/raw.tsv
BUILD=$ROOT/build-bench
BLOCK=2048

. bench/lib.sh
. scripts/lib/deps.sh
install_build_deps
apt_install time openssl jq

rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
: >"$RAW"

build_release_tool
VT=$WORK/verify_time
g++ -O2 -std=c++20 -I src -I include bench/verify_time.cpp "$BUILD/libquarto_core.a" -lpthread -o "$VT" ||
  die "verify_time build failed"

stream() { (openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$1" </dev/zero 2>/dev/null || true) | head -c "$2"; }
make_set() { # make_set DIR KEY MOVIE_BYTES
  mkdir -p "$1/DVD_RTAV"
  stream "$2-ifo" 45056 >"$1/DVD_RTAV/VR_MANGR.IFO"
  cp "$1/DVD_RTAV/VR_MANGR.IFO" "$1/DVD_RTAV/VR_MANGR.BUP"
  stream "$2-vro" "$3" >"$1/DVD_RTAV/VR_MOVIE.VRO"
}
MOVIE_BYTES=$((MOVIE_MIB * 1048576))
make_set "$WORK/set1" one "$MOVIE_BYTES"
make_set "$WORK/set2" two "$MOVIE_BYTES"
"$Q" mkimage "$WORK/blank.img" >/dev/null
fresh() { rm -f "$2"; cp --sparse=always "$1" "$2"; }

# Runs of disc blocks holding the recorded data of files, as "FIRST COUNT" lines, adjacent
# runs merged; SKIP_MOVIE bytes of the movie's recorded data left out (the part an append
# did not write).
extent_runs() { # extent_runs IMAGE SKIP_MOVIE [NAME]
  local start
  start=$("$Q" info --json "$1" | jq -r '.partitionStart // 272')
  "$Q" ls --json "$1" | jq -r --argjson skip "$2" --argjson start "$start" --arg only "${3:-}" '
    [ .files[] | select($only == "" or .name == $only) | . as $f | reduce (.extents[] | select(.type == "recorded")) as $e
        ({done: 0, out: []};
         (if $f.name == "VR_MOVIE.VRO" then $skip else 0 end) as $s
         | (($e.length + 2047) / 2048 | floor) as $n
         | if .done >= $s then .out += [[$start + $e.position, $n]]
           else . end
         | .done += $e.length) | .out[] ]
    | sort | reduce .[] as $r ([]; if length > 0 and (.[-1][0] + .[-1][1]) == $r[0]
        then .[-1][1] += $r[1] else . + [$r] end) | .[] | "\(.[0]) \(.[1])"'
}
dd_runs() { # dd_runs IMAGE RUNSFILE FILE...: reads the runs of the image, then the files
  local img=$1 runs=$2 first count
  shift 2
  while read -r first count; do
    tm dd if="$img" of=/dev/null bs=128k iflag=skip_bytes,count_bytes skip=$((first * BLOCK)) \
      count=$((count * BLOCK)) status=none
  done <"$runs"
  for f in "$@"; do tm dd if="$f" of=/dev/null bs=128k status=none; done
}
dd_head() { tm dd if="$1" of=/dev/null bs=128k iflag=count_bytes count=$(($2 * BLOCK)) status=none; }
q_transfer() { tm "$Q" transfer "$@"; }
q_scan() { TM_OK="0 6" tm "$Q" scan "$@"; }
q_verify() { tm "$VT" "$@"; }
S1=$WORK/set1/DVD_RTAV S2=$WORK/set2/DVD_RTAV

# Steps that only read pass 0 bytes to measure, which then frees no page cache before them
# (that would evict the very pages they read).
for run in $(seq 1 "$RUNS"); do
  fresh "$WORK/blank.img" "$WORK/a.img"
  fresh "$WORK/blank.img" "$WORK/b.img"
  measure "transfer #1" plain "$run" "$MOVIE_BYTES" q_transfer "$WORK/a.img" "$WORK/set1"
  measure "transfer #1" verify "$run" "$MOVIE_BYTES" q_transfer --verify "$WORK/b.img" "$WORK/set1"
  extent_runs "$WORK/b.img" 0 VR_MOVIE.VRO >"$WORK/runs1"
  measure "verify #1" quarto "$run" 0 q_verify "$WORK/b.img" VR_MOVIE.VRO "$S1/VR_MOVIE.VRO" 0
  measure "verify #1" dd "$run" 0 dd_runs "$WORK/b.img" "$WORK/runs1" "$S1/VR_MOVIE.VRO"

  measure "transfer #2" plain "$run" "$MOVIE_BYTES" q_transfer "$WORK/a.img" "$WORK/set2"
  measure "transfer #2" verify "$run" "$MOVIE_BYTES" q_transfer --verify "$WORK/b.img" "$WORK/set2"
  extent_runs "$WORK/b.img" "$MOVIE_BYTES" VR_MOVIE.VRO >"$WORK/runs2"
  measure "verify #2" quarto "$run" 0 q_verify "$WORK/b.img" VR_MOVIE.VRO "$S2/VR_MOVIE.VRO" \
    "$MOVIE_BYTES"
  measure "verify #2" dd "$run" 0 dd_runs "$WORK/b.img" "$WORK/runs2" "$S2/VR_MOVIE.VRO"
  if [ "$run" -eq 1 ]; then
    "$Q" get --realtime "$WORK/b.img" VR_MOVIE.VRO "$WORK/back" >/dev/null
    cat "$S1/VR_MOVIE.VRO" "$S2/VR_MOVIE.VRO" | cmp -s - "$WORK/back" || die "the movie is not the two recordings"
    rm -f "$WORK/back"
  fi

  # The scan: every block in use lies below the end of the second movie's run. The image is
  # read once untimed first: the first read of a sparse file's holes fills the page cache
  # with zero pages, a cost that would otherwise fall on whichever tool reads first.
  cat "$WORK/b.img" >/dev/null
  last=$(extent_runs "$WORK/b.img" 0 | awk '{ e = $1 + $2; if (e > m) m = e } END { print m }')
  measure "scan" quarto "$run" 0 q_scan "$WORK/b.img"
  measure "scan" dd "$run" 0 dd_head "$WORK/b.img" "$last"
  measure "scan --all" quarto "$run" 0 q_scan --all "$WORK/b.img"
  measure "scan --all" dd "$run" 0 dd_head "$WORK/b.img" $(($(stat -c %s "$WORK/b.img") / BLOCK))
  rm -f "$WORK/a.img" "$WORK/b.img"
done

medians "$RAW" >"$WORK/medians.tsv"
med() { awk -F'\t' -v c="$1" -v t="$2" '$1 == c && $2 == t { print $4 }' "$WORK/medians.tsv"; }
s() { awk -v n="$1" 'BEGIN { printf "%.3f s", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
{
  echo "# Cost of verify and scan"
  echo
  echo "Written by bench/media.sh on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores (shared with other"
  echo "work), medians of $RUNS runs, ${MOVIE_MIB} MiB movies on sparse 4.7 GB images, the page cache warm."
  echo "The verify pass is timed alone (bench/verify_time.cpp: open, mount, the read-back comparison of"
  echo "the movie, as \`--verify\` runs it); dd (bs=128k) reads the same bytes: the movie's disc blocks from"
  echo "the image and the staged movie. The scan's dd reads the image from block 0 to the last block in use;"
  echo "that of \`scan --all\` the whole image."
  echo
  echo "| step | quarto | dd, the same bytes | ratio to dd |"
  echo "|---|---:|---:|---:|"
  for c in "verify #1" "verify #2" "scan" "scan --all"; do
    q=$(med "$c" quarto) d=$(med "$c" dd)
    case $c in
      "verify #1") label="verify of a new ${MOVIE_MIB} MiB movie" ;;
      "verify #2") label="verify of an appended ${MOVIE_MIB} MiB run" ;;
      *) label="\`$c\`" ;;
    esac
    echo "| $label | $(s "$q") | $(s "$d") | $(ratio "$q" "$d") |"
  done
  echo
  echo "Whole transfers, for the picture (each writes ${MOVIE_MIB} MiB and more into a fresh image, so their"
  echo "difference also carries the writeback noise of this shared machine):"
  echo
  echo "| transfer | without --verify | with --verify |"
  echo "|---|---:|---:|"
  for c in "transfer #1" "transfer #2"; do
    echo "| $c | $(s "$(med "$c" plain)") | $(s "$(med "$c" verify)") |"
  done
  echo
  echo "Each quarto figure is one process: start-up, open, prepare, mount (or the scan's walk of the"
  echo "volume), the operation. Target: within 1.25x of dd."
} >bench/MEDIA.md
cat bench/MEDIA.md
}
