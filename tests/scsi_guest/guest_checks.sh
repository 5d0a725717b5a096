# guest_checks.sh QUARTO GUEST_HOST NAME=MD5...: runs inside the test guest (busybox sh) on
# the disc in QEMU's read-only DVD drive, through /dev/sr0 (the kernel's cdrom layer) and
# /dev/sg0 (the SCSI generic driver): status, lock then eject refused in a later run, unlock,
# eject, load, the listing and every file byte for byte, a write refused with the drive's
# sense and nothing changed, the checker, then the C host's refusals.
quarto=$1 host=$2
shift 2
failures=0
fail() {
  echo "FAIL ($dev): $*"
  failures=$((failures + 1))
}
# The status of the drive as JSON, asked a few times while the drive becomes ready.
status_json() {
  n=0
  while :; do
    "$quarto" status --json "$dev" >/tmp/status 2>/tmp/status.err
    grep -q '"medium": "not ready"' /tmp/status || break
    n=$((n + 1))
    [ $n -lt 50 ] || break
    usleep 100000
  done
}

for dev in /dev/sr0 /dev/sg0; do
  echo "-- $dev"
  status_json
  grep -q '"medium": "ready"' /tmp/status || fail "not ready: $(cat /tmp/status /tmp/status.err)"
  grep -q '"profile": "0010h"' /tmp/status || fail "not the DVD-ROM profile: $(cat /tmp/status)"
  # QEMU's drive has neither feature: no fields are shown for them.
  [ "$(grep -c '"present": false' /tmp/status)" = 2 ] || fail "features shown: $(cat /tmp/status)"
  grep -q '"blocking"\|"streamWriting"' /tmp/status && fail "fields of an absent feature: $(cat /tmp/status)"

  # A lock taken by one run holds for the next, whose eject is refused with the drive's sense.
  "$quarto" lock "$dev" || fail "lock"
  if "$quarto" eject "$dev" 2>/tmp/eject.err; then fail "eject while locked succeeded"; fi
  grep -q "05h/53h/02h" /tmp/eject.err || fail "eject refusal: $(cat /tmp/eject.err)"
  status_json
  grep -q '"medium": "ready"' /tmp/status || fail "the tray moved while locked"
  "$quarto" unlock "$dev" || fail "unlock"
  "$quarto" eject "$dev" || fail "eject"
  status_json
  grep -q '"medium": "no medium"' /tmp/status || fail "after eject: $(cat /tmp/status)"
  "$quarto" load "$dev" || fail "load"
  status_json
  grep -q '"medium": "ready"' /tmp/status || fail "after load: $(cat /tmp/status)"

  # The listing and every file, byte for byte.
  "$quarto" ls "$dev" >/tmp/ls 2>/tmp/ls.err || fail "ls: $(cat /tmp/ls.err)"
  for entry in "$@"; do
    name=${entry%%=*} sum=${entry#*=}
    grep -q "^$name " /tmp/ls || fail "$name not listed: $(cat /tmp/ls)"
    opt=
    [ "$name" = VR_MOVIE.VRO ] && opt=--realtime
    rm -f /tmp/got
    "$quarto" get $opt "$dev" "$name" /tmp/got >/dev/null 2>/tmp/get.err || fail "get $name: $(cat /tmp/get.err)"
    [ "$(md5sum </tmp/got | cut -d' ' -f1)" = "$sum" ] || fail "$name read back differs"
  done

  # A write is refused as write-protected (19, after the drive's 07h/27h/00h) and nothing changes.
  if "$quarto" put "$dev" /data/NOTES.BIN NEW.BIN >/dev/null 2>/tmp/put.err; then fail "put succeeded"; fi
  grep -q "error 19: the disc is write-protected" /tmp/put.err || fail "put refusal: $(cat /tmp/put.err)"
  "$quarto" ls "$dev" >/tmp/ls.after 2>&1
  cmp -s /tmp/ls /tmp/ls.after || fail "listing changed: $(cat /tmp/ls.after)"
  "$quarto" check "$dev" >/tmp/check 2>&1 || fail "check: $(cat /tmp/check)"
  grep -q "no damage found" /tmp/check || fail "check: $(cat /tmp/check)"

  # The C host: each refusal as RecGetLastCommandStatus reports it.
  "$host" "$dev" /data/NOTES.BIN || fail "C host"
done
echo "guest checks: $failures failed"
[ $failures -eq 0 ]
