#!/usr/bin/env bash
# run.sh QUARTO GUEST_HOST GUEST_SH: records a small set on an image the size of a DVD-ROM
# (QEMU's CD drive reports a DVD profile above 800 MB), attaches it to a Linux guest as a
# read-only scsi-cd and runs guest_checks.sh there on /dev/sr0 and /dev/sg0. The image must
# come back unchanged. Exit status 0 when every check passed.
set -euo pipefail
quarto=$(readlink -f "$1") host=$(readlink -f "$2") guest=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/scsi-guest.XXXXXX)
trap 'rm -rf "$work"' EXIT

image=$work/disc.img
"$quarto" mkimage --size 1G "$image" >/dev/null
mkdir -p "$work/set/DVD_RTAV" "$work/data"
head -c 20000 /dev/urandom >"$work/set/DVD_RTAV/VR_MANGR.IFO"
cp "$work/set/DVD_RTAV/VR_MANGR.IFO" "$work/set/DVD_RTAV/VR_MANGR.BUP"
head -c 3000001 /dev/urandom >"$work/set/DVD_RTAV/VR_MOVIE.VRO"
head -c 70000 /dev/urandom >"$work/data/NOTES.BIN"
"$quarto" transfer "$image" "$work/set" >/dev/null 2>&1
"$quarto" put "$image" "$work/data/NOTES.BIN" NOTES.BIN >/dev/null 2>&1
# The expected files, NAME=MD5 each; the guest reads them back through both nodes.
expected=()
for f in "$work"/set/DVD_RTAV/* "$work/data/NOTES.BIN"; do
  expected+=("$(basename "$f")=$(md5sum <"$f" | cut -d' ' -f1)")
done
before=$(md5sum <"$image")

status=0
"$guest" -t 300 -C "$image" -b "$quarto" -b "$host" -f "$work/data:/data" \
  "$here/guest_checks.sh" "$quarto" "$host" "${expected[@]}" || status=$?
if [[ $(md5sum <"$image") != "$before" ]]; then
  echo "run.sh: the image changed" >&2
  status=1
fi
exit "$status"
