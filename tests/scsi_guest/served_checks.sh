# served_checks.sh QUARTO NAME=MD5...: runs inside the test guest (busybox sh) against the
# drive `quarto serve` offers over iSCSI: /dev/sg0 and /dev/sr0 are the served drive, and
# /dev/sg1 and /dev/sr1 a second one whose every streaming write after the first is refused
# with a write error, /dev/sg2 a third that gets the writes of same_sequence.sh, /dev/sg3 a
# fourth whose disc is taken out during its second streaming write. The library works the disc through SG_IO (status, mkdir, put, two
# transfers, get, verify, scan, check, rm, cut, lock, eject, load); then the kernel's cdrom
# layer opens it for writing, its UDF driver mounts it read-write, reads every file and
# writes one, which the library reads back. The drive list shows both drives; without DEVICE
# the tool lists them; --speed, --eject and format work on the served drive. Files come in
# under /data.
quarto=$1
shift
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# The first command after attaching may meet the drive becoming ready: ask until it is.
ready() {
  n=0
  until "$quarto" status "$1" 2>/dev/null | grep -q "medium *ready"; do
    n=$((n + 1))
    [ $n -lt 50 ] || { fail "$1 never became ready"; return; }
    usleep 100000
  done
}
md5() { md5sum "$1" | cut -d' ' -f1; }
exec 2>/tmp/stderr  # the tool's progress bars; failures say what went wrong on stdout

dev=/dev/sg0
ready $dev
# The third drive: the writes the host repeats through image: for the byte comparison.
ready /dev/sg2
sh /data/same_sequence.sh "$quarto" /dev/sg2 /data || fail "the compared sequence on /dev/sg2"
# Both served drives, by both nodes, in the drive list.
"$quarto" drives --speeds >/tmp/drives || fail "drives"
for node in /dev/sr0 /dev/sr1 /dev/sg0 /dev/sg1; do
  grep -q "^$node  *QUARTO  *EMULATED DVD-RAM 1.00  profile 0012h  writes DVD-RAM" /tmp/drives ||
    fail "drives: $node: $(cat /tmp/drives)"
done
grep -q "6925 kB/s (5.0x) 4155 kB/s (3.0x) 2770 kB/s (2.0x)" /tmp/drives || fail "speeds: $(cat /tmp/drives)"
"$quarto" drives --json | grep -q '"writesDvdRam": true' || fail "drives --json"
"$quarto" status $dev >/tmp/status || fail "status"
grep -q "0012h (DVD-RAM)" /tmp/status || fail "status: $(cat /tmp/status)"
# The disc's health: a 1 GB disc keeps 2720 primary spare blocks, none used yet.
grep -q "spare area  *2720 primary spare blocks unused" /tmp/status || fail "health: $(cat /tmp/status)"
"$quarto" mkdir $dev >/dev/null || fail "mkdir"
"$quarto" put $dev /data/NOTES.BIN NOTES.BIN --verify >/dev/null 2>&1 || fail "put --verify"
"$quarto" transfer $dev /data/set1 --verify >/dev/null || fail "first transfer"
# A set replaces the one before once its files are deleted.
for f in VR_MANGR.IFO VR_MANGR.BUP VR_MOVIE.VRO; do "$quarto" rm $dev $f >/dev/null || fail "rm $f"; done
"$quarto" transfer $dev /data/set2 >/dev/null || fail "second transfer"
"$quarto" exists $dev VR_MOVIE.VRO >/dev/null || fail "exists"
"$quarto" get $dev VR_MOVIE.VRO /tmp/movie --realtime >/dev/null || fail "get the movie"
[ "$(md5 /tmp/movie)" = "$(md5 /data/set2/DVD_RTAV/VR_MOVIE.VRO)" ] || fail "the movie differs"
"$quarto" get $dev NOTES.BIN /tmp/notes >/dev/null || fail "get"
[ "$(md5 /tmp/notes)" = "$(md5 /data/NOTES.BIN)" ] || fail "NOTES.BIN differs"
"$quarto" cut $dev NOTES.BIN 0 1 >/dev/null || fail "cut"
"$quarto" rm $dev NOTES.BIN >/dev/null || fail "rm"
"$quarto" exists $dev NOTES.BIN >/dev/null 2>&1 && fail "NOTES.BIN still there"
"$quarto" scan $dev >/dev/null || fail "scan"
"$quarto" check $dev >/dev/null || fail "check: $("$quarto" check $dev 2>&1 | tail -3)"
"$quarto" lock $dev || fail "lock"
"$quarto" eject $dev 2>/tmp/eject.err && fail "eject while locked"
grep -q "05h/53h/02h" /tmp/eject.err || fail "eject refusal: $(cat /tmp/eject.err)"
"$quarto" unlock $dev && "$quarto" eject $dev || fail "unlock, eject"
"$quarto" status $dev | grep -q "medium *no medium\|tray open" || fail "after eject: $("$quarto" status $dev)"
"$quarto" load $dev || fail "load"
ready $dev

# The library on the block node as well.
"$quarto" ls /dev/sr0 >/tmp/ls || fail "ls on /dev/sr0"
grep -q VR_MANGR.IFO /tmp/ls || fail "listing on /dev/sr0: $(cat /tmp/ls)"

# The kernel: the cdrom layer opens the drive for writing, the UDF driver mounts it.
mkdir -p /mnt
if mount -t udf -o rw /dev/sr0 /mnt; then
  for pair in "$@"; do
    name=${pair%%=*}
    [ "$(md5 "/mnt/DVD_RTAV/$name")" = "${pair#*=}" ] || fail "the kernel reads $name differently"
  done
  cp /data/NOTES.BIN /mnt/DVD_RTAV/KERNEL.BIN || fail "the kernel's write"
  umount /mnt || fail "umount"
else
  fail "mount rw: $(dmesg | tail -5)"
fi
"$quarto" get $dev KERNEL.BIN /tmp/kernel >/dev/null || fail "get the kernel's file"
[ "$(md5 /tmp/kernel)" = "$(md5 /data/NOTES.BIN)" ] || fail "the kernel's file differs"
"$quarto" check $dev >/dev/null || fail "check after the kernel: $("$quarto" check $dev 2>&1 | tail -3)"

# The failing drive: the transfer stops with the drive's sense, and the disc stays sound.
ready /dev/sg1
"$quarto" transfer /dev/sg1 /data/set1 2>/tmp/transfer.err && fail "the failing transfer succeeded"
grep -q "03h/0Ch/00h" /tmp/transfer.err || fail "the failing transfer: $(cat /tmp/transfer.err)"
"$quarto" check /dev/sg1 >/dev/null || fail "check after the failed transfer: $("$quarto" check /dev/sg1 2>&1 | tail -3)"

# The disc taken out mid-transfer: the code and sense the library gives in-process
# (RECERR_DEVICE_CHECK, 02h/3Ah/02h), the file written before kept; after a load the volume
# left open is repaired and checks clean.
ready /dev/sg3
"$quarto" put /dev/sg3 /data/NOTES.BIN NOTES.BIN >/dev/null || fail "put before the removal"
"$quarto" transfer /dev/sg3 /data/set1 2>/tmp/removed.err && fail "the transfer without its disc succeeded"
grep -q "error 0x20030101: .*sense 02h/3Ah/02h" /tmp/removed.err || fail "removed: $(cat /tmp/removed.err)"
"$quarto" status /dev/sg3 | grep -q "medium *no medium" || fail "after the removal: $("$quarto" status /dev/sg3)"
"$quarto" load /dev/sg3 || fail "load after the removal"
ready /dev/sg3
"$quarto" check /dev/sg3 >/dev/null 2>&1 || { "$quarto" repair /dev/sg3 >/dev/null || fail "repair after the removal"; }
"$quarto" check /dev/sg3 >/dev/null || fail "check after the removal: $("$quarto" check /dev/sg3 2>&1 | tail -3)"
"$quarto" get /dev/sg3 NOTES.BIN /tmp/notes3 >/dev/null || fail "get after the removal"
[ "$(md5 /tmp/notes3)" = "$(md5 /data/NOTES.BIN)" ] || fail "NOTES.BIN differs after the removal"

# No DEVICE: with four DVD-RAM drives present the tool lists them and exits 64.
"$quarto" status >/dev/null 2>/tmp/pick.err
[ $? = 64 ] || fail "status without DEVICE beside two drives"
grep -q "4 DVD-RAM drives present" /tmp/pick.err || fail "no DEVICE: $(cat /tmp/pick.err)"
# --speed: the fastest listed speed not above the one asked; --eject after a write.
"$quarto" get --speed 3.5 $dev KERNEL.BIN /tmp/kernel3 2>/tmp/speed.err >/dev/null || fail "get --speed"
grep -q "4155 kB/s (3.0x)" /tmp/speed.err || fail "speed: $(cat /tmp/speed.err)"
"$quarto" put --eject $dev /data/NOTES.BIN EJECT.BIN >/dev/null || fail "put --eject"
"$quarto" status $dev | grep -q "medium *no medium\|tray open" || fail "after --eject: $("$quarto" status $dev)"
"$quarto" load $dev || fail "load after --eject"
ready $dev
# format: a disc with files is kept; forced, after a quick physical format, it holds an
# empty volume that checks clean and that the kernel mounts.
"$quarto" format --yes $dev 2>/tmp/format.err && fail "format of a disc with files"
grep -q "the disc holds" /tmp/format.err || fail "format refusal: $(cat /tmp/format.err)"
"$quarto" format --yes --force --physical quick $dev >/tmp/format.out 2>/tmp/format.err ||
  fail "format: $(cat /tmp/format.err)"
grep -q "formatted (physical format quick), an empty UDF 2.00 volume" /tmp/format.out || fail "format: $(cat /tmp/format.out)"
ready $dev
"$quarto" ls $dev | grep -q "root directory holds nothing" || fail "after format: $("$quarto" ls $dev)"
"$quarto" check $dev >/dev/null || fail "check after format: $("$quarto" check $dev 2>&1 | tail -3)"
if mount -t udf -o ro /dev/sr0 /mnt; then
  [ -z "$(ls /mnt)" ] || fail "the kernel sees files after format: $(ls /mnt)"
  umount /mnt
else
  fail "mount after format: $(dmesg | tail -5)"
fi

echo "failures: $failures"
[ $failures = 0 ]
