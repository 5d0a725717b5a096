#!/usr/bin/env bash
# served_wine.sh QUARTO QUARTO_EXE GUEST_SH [HOST_EXE MODULE]: quarto.exe under Wine inside a
# Linux guest, on a drive letter mapped to the served drive's /dev/sr0, so that every command
# goes through IOCTL_SCSI_PASS_THROUGH_DIRECT (Wine's SG_IO) and QEMU's iSCSI initiator to
# `quarto serve`: status, transfer and get of the movie, compared byte for byte on the host;
# then the C host of the module (HOST_EXE drive MODULE E: ...) runs its session on the same
# drive letter; the Linux tool then checks the volume (each Wine start takes a minute in a guest without KVM). Exit
# status 0 when all passed, 77 when QEMU has no iSCSI initiator or there is no Wine.
set -euo pipefail
quarto=$(readlink -f "$1") exe=$(readlink -f "$2") guest=$3
host=${4:+$(readlink -f "$4")} module=${5:+$(readlink -f "$5")}
found=
for dir in /usr/lib/x86_64-linux-gnu/qemu /usr/lib/qemu; do [[ -e $dir/block-iscsi.so ]] && found=1; done
if [[ -z $found ]] || ! command -v wine >/dev/null; then echo "served_wine.sh: no iSCSI initiator or no Wine"; exit 77; fi
work=$(mktemp -d /tmp/scsi-wine.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/set/DVD_RTAV" "$work/bin"
head -c 20000 /dev/urandom >"$work/set/DVD_RTAV/VR_MANGR.IFO"
cp "$work/set/DVD_RTAV/VR_MANGR.IFO" "$work/set/DVD_RTAV/VR_MANGR.BUP"
head -c 2000001 /dev/urandom >"$work/set/DVD_RTAV/VR_MOVIE.VRO"
cp "$exe" "$work/bin/quarto.exe"
steps="status transfer get"
if [[ -n $host && -n $module ]]; then
  cp "$host" "$work/bin/host.exe"
  cp "$module" "$work/bin/QuartoU.dll"
  mkdir -p "$work/hostwork"
  steps="$steps host"
fi
"$quarto" mkimage --size 1G "$work/disc.img" >/dev/null
"$quarto" serve "$work/disc.img" --log "$work/disc.log" >"$work/serve.out" 2>&1 &
pid=$!
for _ in $(seq 50); do grep -q iscsi:// "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'iscsi://[^)]*' "$work/serve.out")

# The Wine prefix is made on the host, where it takes seconds instead of minutes; the guest
# runs the host's own Wine in it.
WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 ||
  { echo "served_wine.sh: cannot make a Wine prefix"; exit 1; }
win=$(echo "Z:$work" | tr / '\\')
cat >"$work/wine.sh" <<WINE
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
ln -sf /dev/sr0 "\$WINEPREFIX/dosdevices/e::"
mkdir -p /tmp/cd && ln -sfn /tmp/cd "\$WINEPREFIX/dosdevices/e:"
q="wine $work/bin/quarto.exe"
failures=0
\$q status E: >$work/status.txt 2>&1 || failures=\$((failures + 1))
\$q transfer E: '$win\\set' >$work/transfer.txt 2>&1 || failures=\$((failures + 1))
\$q get E: VR_MOVIE.VRO '$win\\movie.vro' --realtime >$work/get.txt 2>&1 || failures=\$((failures + 1))
if [ -e $work/bin/host.exe ]; then
  wine $work/bin/host.exe drive '$win\\bin\\QuartoU.dll' E: '$win\\hostwork' >$work/host.txt 2>&1 ||
    failures=\$((failures + 1))
fi
exit \$failures
WINE
status=0
"$guest" -t 400 -m 2G -i "$url" -R -w "$work" -e "hostrun sh $work/wine.sh" || status=$?
for step in $steps; do
  echo "-- quarto.exe $step"
  tr -d '\r' <"$work/$step.txt" | sed 's/.*\x1b\[K//' | tail -5
done
kill -TERM "$pid"
wait "$pid" || status=1
pid=
cmp "$work/movie.vro" "$work/set/DVD_RTAV/VR_MOVIE.VRO" || { echo "served_wine.sh: the movie differs"; status=1; }
"$quarto" check "$work/disc.img" >/dev/null || { echo "served_wine.sh: the image fails the check"; status=1; }
grep -q '^AA.\{18\}8' "$work/disc.log" || echo "served_wine.sh: no streaming write reached the target"
echo "served_wine.sh: opcodes seen: $(cut -c1-2 "$work/disc.log" | sort | uniq -c | tr -s ' \n' ' ')"
echo "served_wine.sh: blocks per WRITE(10): $(grep '^2A' "$work/disc.log" | cut -c15-18 | sort | uniq -c | tr -s ' \n' ' ')"
grep 'check' "$work/disc.log" | sort | uniq -c | head -20
exit "$status"
