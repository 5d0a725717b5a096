#!/usr/bin/env bash
# The real stack's cost: `quarto transfer` of a recording set with a MIB MiB movie over
# /dev/sg0 in a Linux guest, against `dd` of the same bytes to /dev/sr0, both through one
# `quarto serve` target (QEMU's iSCSI initiator). Prints the seconds of each, their ratio, and
# the commands and streaming writes each sent (from the target's log). Not part of the test
# suite; not gated.
#   bench/served.sh [BUILD_DIR] [MIB]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build}")
MIB=${2:-256}
Q=$BUILD/tools/quarto/quarto
GUEST=$ROOT/scripts/vm/guest.sh
WORK=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/set/DVD_RTAV"
head -c 20000 /dev/urandom >"$WORK/set/DVD_RTAV/VR_MANGR.IFO"
cp "$WORK/set/DVD_RTAV/VR_MANGR.IFO" "$WORK/set/DVD_RTAV/VR_MANGR.BUP"
head -c $((MIB << 20)) /dev/urandom >"$WORK/set/DVD_RTAV/VR_MOVIE.VRO"
"$Q" mkimage --size 2G "$WORK/disc.img" >/dev/null
"$Q" serve "$WORK/disc.img" --log "$WORK/log" >"$WORK/serve.out" 2>&1 &
pid=$!
for _ in $(seq 50); do grep -q iscsi:// "$WORK/serve.out" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'iscsi://[^)]*' "$WORK/serve.out")
# One boot each, so that the log splits at the boots; the guest times with /proc/uptime.
run() {  # NAME COMMANDS
  local before
  before=$(wc -l <"$WORK/log")
  "$GUEST" -t 900 -m 1536M -i "$url" -b "$Q" -f "$WORK/set:/set" -e "
    n=0; until $Q status /dev/sg0 2>/dev/null | grep -q 'medium *ready'; do n=\$((n+1)); [ \$n -lt 50 ] || break; usleep 100000; done
    start=\$(cut -d' ' -f1 /proc/uptime); $2; end=\$(cut -d' ' -f1 /proc/uptime)
    echo \"seconds \$(echo \"\$end \$start\" | awk '{print \$1 - \$2}')\"" >"$WORK/$1.out" 2>&1
  sed -n "$((before + 1)),\$p" "$WORK/log" >"$WORK/$1.log"
  seconds=$(awk '/^seconds/ {print $2}' "$WORK/$1.out")
  printf '%-9s %8s s  %6d commands  %6d writes  %6d streaming writes\n' "$1" "$seconds" "$(wc -l <"$WORK/$1.log")" \
    "$(grep -c '^2A\|^AA' "$WORK/$1.log" || true)" "$(grep -c '^AA.\{18\}8' "$WORK/$1.log" || true)"
  eval "${1}_seconds=$seconds"
}
run transfer "$Q transfer /dev/sg0 /set >/dev/null 2>&1"
run dd "dd if=/set/DVD_RTAV/VR_MOVIE.VRO of=/dev/sr0 bs=1M seek=1024 conv=fsync 2>/dev/null"
awk -v t="$transfer_seconds" -v d="$dd_seconds" 'BEGIN {printf "transfer / dd: %.2f\n", t / d}'
kill -TERM "$pid"
wait "$pid" || true
pid=
