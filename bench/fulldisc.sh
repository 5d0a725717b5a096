# Part of bench/run.sh (sourced): a full disc. FULL_RECORDINGS transfers fill a blank 4.7 GB
# image nearly to the end (movies of zero bytes from sparse staging files, so the setup reads
# nothing from the local disk), then CUTS range removals fragment the movie and the free
# space. Measured: mount (info), check, estimate and fits, in time (median of FAST_RUNS) and
# instructions, and their instruction counts, and a transfer's, at several fill levels (cost
# against fill).
FAST_RUNS=${FAST_RUNS:-11}
FULL=$WORK/full.img
fresh "$WORK/blank-quarto.img" "$FULL"

info_json() { "$Q" info --json "$1"; }
free_blocks() { info_json "$1" | jq -r .freeBlocks; }

FREE0=$(free_blocks "$FULL")
# Each recording: its movie, 16 run-out blocks, and the management files it replaces; leave
# about 4 MiB free at the end.
PER_REC=$(((FREE0 - 2048) / FULL_RECORDINGS))
FILL_MOVIE=$(((PER_REC - 16 - 64) / 16 * 16 * BLOCK))
make_set "$WORK/fillset" fill "$FILL_MOVIE" sparse
# The set the estimate and fits are asked about on the full disc: a movie of the size of the
# free space (so the replay has to search the whole bitmap).
# The consistency check, where the tool has it.
OPS="info estimate fits"
"$Q" --help 2>/dev/null | grep -q "^  check " && OPS="$OPS check"
q_ops() { # q_ops IMAGE LABEL: instruction counts of mount, estimate, fits and check
  local img=$1 label=$2 out
  for op in $OPS; do
    out=$WORK/cg-$op-${label//[^a-z0-9]/_}.out
    case $op in
      info) callgrind "$out" "$Q" info "$img" ;;
      estimate) callgrind_ok "$out" "$Q" estimate "$img" "$WORK/askset" ;;
      fits) callgrind_ok "$out" "$Q" fits --realtime "$img" "$WORK/askset/DVD_RTAV/VR_MOVIE.VRO" ;;
      check) callgrind "$out" "$Q" check "$img" ;;
    esac
    printf '%s\t%s\t%s\t%s\n' "$label" "$op" "$(cg_total "$out")" "$(cg_incl "$out" "$CG_DRIVE_RE")" >>"$WORK/fill.tsv"
  done
}
# estimate and fits answer "no" with exit status 2; that is a result, not a failure.
callgrind_ok() {
  local out=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" --dump-instr=no "$@" \
    >>"$WORK/cmd.out" 2>>"$WORK/cmd.err" || [ $? -eq 2 ] || die "callgrind failed: $*"
}
ask_set() { # ask_set IMAGE: the asked-about set sized to the image's free space
  local free
  free=$(free_blocks "$1")
  rm -rf "$WORK/askset"
  make_set "$WORK/askset" ask $(((free > 128 ? free - 128 : 16) / 16 * 16 * BLOCK)) sparse
}

: >"$WORK/fill.tsv"
say "full disc: $FULL_RECORDINGS recordings of $((FILL_MOVIE / 1048576)) MiB"
FILL_START=$(date +%s)
for i in $(seq 1 "$FULL_RECORDINGS"); do
  if [ $(((i - 1) * 4 % FULL_RECORDINGS)) -eq 0 ]; then
    # A checkpoint at 0, 25, 50 and 75 % fill: the small operations, then this recording's
    # transfer, under callgrind.
    label="$(((i - 1) * 100 / FULL_RECORDINGS))%"
    ask_set "$FULL"
    q_ops "$FULL" "$label"
    out=$WORK/cg-transfer-fill$i.out
    callgrind "$out" "$Q" transfer "$FULL" "$WORK/fillset"
    printf '%s\t%s\t%s\t%s\n' "$label" transfer "$(cg_total "$out")" "$(cg_incl "$out" "$CG_DRIVE_RE")" >>"$WORK/fill.tsv"
  else
    measure "fill transfer" quarto "$i" "$(set_bytes "$WORK/fillset")" q_transfer "$FULL" "$WORK/fillset"
  fi
done
ask_set "$FULL"
q_ops "$FULL" "100%"

# Range removals from the end of the movie towards its start (so the block numbers of the
# cuts still to come do not move), of 32 to 96 blocks, some not on ECC boundaries. A cut that
# would not fit into the File Entry any more ends the series.
LBR=$("$Q" ls --json "$FULL" | jq -r '.files[] | select(.name == "VR_MOVIE.VRO") | .blocksRecorded')
CUTS_DONE=0
CUT_REFUSED=""
for i in $(seq 0 $((CUTS - 1))); do
  first=$((LBR * (CUTS - i) / (CUTS + 1)))
  count=$((16 * (2 + i % 5) + (i % 3) * 5))
  if ! "$Q" cut "$FULL" VR_MOVIE.VRO "$first" "$count" >>"$WORK/cmd.out" 2>"$WORK/cut.err"; then
    CUT_REFUSED=$(head -1 "$WORK/cut.err")
    say "cut $((i + 1)) refused: $CUT_REFUSED"
    break
  fi
  CUTS_DONE=$((CUTS_DONE + 1))
done
FILL_SETUP=$(($(date +%s) - FILL_START))
MOVIE_EXTENTS=$("$Q" ls --json "$FULL" | jq -r '.files[] | select(.name == "VR_MOVIE.VRO") | .extents | length')
FREE_FULL=$(free_blocks "$FULL")
CHECK_RESULT="not run (no check command in this build)"
if [[ " $OPS " == *" check "* ]]; then
  "$Q" check "$FULL" >"$WORK/check.txt" 2>&1 || die "check found damage on the full disc: $(cat "$WORK/check.txt")"
  CHECK_RESULT="clean"
fi
ask_set "$FULL"
q_ops "$FULL" "full+cuts"

# Times on the full, fragmented disc (and on the blank one for comparison).
fast_op() { # fast_op OP IMAGE
  case $1 in
    info) tm "$Q" info "$2" ;;
    check) tm "$Q" check "$2" ;;
    estimate) tm "$Q" estimate "$2" "$WORK/askset" ;;
    fits) tm "$Q" fits --realtime "$2" "$WORK/askset/DVD_RTAV/VR_MOVIE.VRO" ;;
  esac
}
TM_OK="0 2"
for op in $OPS; do
  for r in $(seq 1 "$FAST_RUNS"); do
    measure "$op (full)" quarto "$r" 0 fast_op "$op" "$FULL"
  done
done
ask_set "$WORK/blank-quarto.img"
for op in $OPS; do
  for r in $(seq 1 "$FAST_RUNS"); do
    measure "$op (blank)" quarto "$r" 0 fast_op "$op" "$WORK/blank-quarto.img"
  done
done
TM_OK="0"
# Process start-up alone, to read the times above against.
for r in $(seq 1 "$FAST_RUNS"); do
  measure "start-up" quarto "$r" 0 tm "$Q" --help
done
rm -rf "$FULL" "$WORK/fillset" "$WORK/askset"
