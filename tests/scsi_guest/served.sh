#!/usr/bin/env bash
# served.sh QUARTO GUEST_SH: `quarto serve` over four images on the loopback address (the
# second with a fault plan: its second streaming write fails with 03h/0Ch/00h; the fourth
# loses its disc during its second streaming write), attached to a
# Linux guest through QEMU's iSCSI initiator as SCSI pass-through devices, and
# served_checks.sh run there. Afterwards the targets stop on SIGTERM, the images pass the
# checker on the host, and the log shows the streaming writes. The third image gets the
# writes of same_sequence.sh in the guest; the same sequence on the host through image:, on a
# copy of the image made before it was served, must leave the same bytes (same_image.py:
# recording times aside) and send the drive the same writes (the target's log against the
# in-process one of --drive-log). Exit status 0 when all passed, 77 when QEMU has no iSCSI initiator.
set -euo pipefail
quarto=$(readlink -f "$1") guest=$2
here=$(cd "$(dirname "$0")" && pwd)
for dir in /usr/lib/x86_64-linux-gnu/qemu /usr/lib/qemu; do
  [[ -e $dir/block-iscsi.so ]] && found=1
done
if [[ -z ${found:-} ]]; then echo "served.sh: QEMU's iSCSI initiator (qemu-block-extra) is missing"; exit 77; fi
work=$(mktemp -d /tmp/scsi-served.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for n in 1 2; do
  mkdir -p "$work/data/set$n/DVD_RTAV"
  head -c 20000 /dev/urandom >"$work/data/set$n/DVD_RTAV/VR_MANGR.IFO"
  cp "$work/data/set$n/DVD_RTAV/VR_MANGR.IFO" "$work/data/set$n/DVD_RTAV/VR_MANGR.BUP"
  head -c $((3000000 + n)) /dev/urandom >"$work/data/set$n/DVD_RTAV/VR_MOVIE.VRO"
done
head -c 70000 /dev/urandom >"$work/data/NOTES.BIN"
cp "$here/same_sequence.sh" "$work/data/"
expected=()
for f in "$work"/data/set2/DVD_RTAV/*; do expected+=("$(basename "$f")=$(md5sum <"$f" | cut -d' ' -f1)"); done

urls=()
serve() {  # IMAGE [OPTIONS]: starts a target, adds its URL
  [[ -e $1 ]] || "$quarto" mkimage --size 1G "$1" >/dev/null
  "$quarto" serve "$@" --log "$1.log" >"$1.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q iscsi:// "$1.out" 2>/dev/null && break; sleep 0.1; done
  urls+=(-i "$(grep -o 'iscsi://[^)]*' "$1.out")")
}
serve "$work/disc.img"
serve "$work/failing.img" --fail AA:2:03/0C/00
"$quarto" mkimage --size 1G "$work/same.img" >/dev/null
cp --sparse=always "$work/same.img" "$work/reference.img"
serve "$work/same.img"
serve "$work/removed.img" --fail AA:2:removed

status=0
# The served image is held as by any recorder.
if "$quarto" status "$work/disc.img" >/dev/null 2>"$work/held.err"; then echo "served.sh: a served image opened"; status=1; fi
grep -q "in use" "$work/held.err" || { echo "served.sh: $(cat "$work/held.err")"; status=1; }
"$guest" -t 400 "${urls[@]}" -b "$quarto" -f "$work/data:/data" \
  "$here/served_checks.sh" "$quarto" "${expected[@]}" || status=$?
for p in "${pids[@]}"; do kill -TERM "$p"; wait "$p" || { echo "served.sh: a target ended badly"; status=1; }; done
pids=()
for image in disc failing same removed; do
  grep -q "stopped after" "$work/$image.img.out" || { echo "served.sh: $image: no clean stop"; status=1; }
  "$quarto" check "$work/$image.img" >/dev/null || { echo "served.sh: $image.img fails the check"; status=1; }
done
# The same writes through image: leave the same bytes as through the guest's SCSI stack.
sh "$here/same_sequence.sh" "$quarto" "image:$work/reference.img" "$work/data" --drive-log "$work/reference.log" ||
  { echo "served.sh: the sequence through image: failed"; status=1; }
python3 "$here/same_image.py" "$work/same.img" "$work/reference.img" ||
  { echo "served.sh: the served image and the one written through image: differ"; status=1; }
# and the same writes and cache flushes reach the drive, in the same order, streaming ones
# included (WRITE(10), WRITE(12), WRITE AND VERIFY(10), SYNCHRONIZE CACHE: the CDBs).
writes() { grep -E '^(2A|AA|2E|35)' "$1" | cut -d' ' -f1; }
if ! diff <(writes "$work/same.img.log") <(writes "$work/reference.log") >"$work/writes.diff"; then
  echo "served.sh: the served drive and the one in-process saw different writes:"
  head -20 "$work/writes.diff"
  status=1
fi
echo "served.sh: writes compared: $(writes "$work/reference.log" | wc -l), streaming $(writes "$work/reference.log" | grep -c '^AA.\{18\}8')"
# What the initiators sent that the drive does not know (05h/20h/00h), for the record.
unknown=$( (grep -h "check 05/20/00" "$work"/*.log || true) | cut -c1-2 | sort -u | tr "\n" " ")
echo "served.sh: opcodes answered 05h/20h/00h: ${unknown:-none}"
echo "served.sh: opcodes seen: $(cut -c1-2 "$work"/*.log | sort -u | tr '\n' ' ')"
# Streaming writes (WRITE(12) with the Streaming bit) reached the target.
grep -q '^AA.\{18\}8' "$work/disc.img.log" || { echo "served.sh: no streaming write in the log"; status=1; }
exit "$status"
