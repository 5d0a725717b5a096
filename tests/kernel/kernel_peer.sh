#!/usr/bin/env bash
# The Linux kernel's UDF driver as a peer of the library, in a throw-away guest
# (scripts/vm/guest.sh): two boots in all.
#
# Boot 1 mounts read-only a disc the library wrote (every edge size of ordinary and real-time
# files, two recording-set transfers, an append, a cut, a delete, a DVD_RTAV of several blocks) and a stock
# mkudffs disc holding a library transfer (and one made with mkudffs' defaults, UDF 2.01), and checksums every
# file; it mounts read-write a disc the
# library wrote and a blank one, copies files into DVD_RTAV and the root, makes a directory,
# appends to a real-time file, and unmounts.
# Between the boots the library lists those two discs, checks them clean, reads every
# kernel-written file byte for byte, appends to the file the kernel rewrote, transfers a
# recording set beside the kernel's files where the disc allows it, and refuses with
# RECERR_UNSUPPORTED, naming the structure, what it does not write.
# Between the boots as well: the kernel's files with holes, its symbolic link and its 16-bit
# names are read, refused or deleted as they should be, a count the kernel left wrong is
# found and repaired, and names of 16-bit characters and of U+0080-U+009F are written.
# Boot 2 mounts both read-only and checksums everything again.
#
# usage: kernel_peer.sh QUARTO GUEST_SH WORKDIR [MKUDFFS]
# Exit status 0 when every check passed, 1 otherwise, 77 when the guest cannot run here.
set -uo pipefail

QUARTO=$1 GUEST=$2 WORK=$3 MKUDFFS=${4:-mkudffs}
B=2048
# shellcheck source=guest_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/guest_lib.sh"
require_guest

rm -rf "$WORK" && mkdir -p "$WORK"/{data,out,stage1/DVD_RTAV,stage2/DVD_RTAV,stage3/DVD_RTAV} || exit 1
cd "$WORK" || exit 1
q() { "$QUARTO" "$@" >>quarto.log 2>&1 || fail "quarto $*"; }
# data/NAME of SIZE random bytes
make_data() { head -c "$2" /dev/urandom >"data/$1"; }
# expected checksums: "DISC PATH MD5" lines, compared with the guest's
expect() { echo "$1 $2 $(md5 "$3")" >>expected.txt; }
: >expected.txt

# ---- disc A: what the library writes ---------------------------------------------------------
q mkimage A.img --size 256M
q mkdir A.img
for size in 0 1 2047 2048 2049 65535 300001; do
  make_data "O_$size" "$size"; q put A.img "data/O_$size" "O_$size"; expect A "DVD_RTAV/O_$size" "data/O_$size"
done
for size in 0 1 2047 2048 2049 32767 32768 32769 300000; do
  make_data "R_$size" "$size"; q put --realtime A.img "data/R_$size" "R_$size"; expect A "DVD_RTAV/R_$size" "data/R_$size"
done
make_data app1 $((40 * B)); make_data app2 30001
q put --realtime A.img data/app1 R_APPEND; q append A.img data/app2 R_APPEND
cat data/app1 data/app2 >data/R_APPEND; expect A DVD_RTAV/R_APPEND data/R_APPEND
make_data cut $((100 * B))
q put --realtime A.img data/cut R_CUT; q cut A.img R_CUT 10 20
{ head -c $((10 * B)) data/cut; tail -c +$((30 * B + 1)) data/cut; } >data/R_CUT; expect A DVD_RTAV/R_CUT data/R_CUT
make_data gone 5000; q put A.img data/gone GONE; q rm A.img GONE
# two transfers: the second appends its movie to the first
make_set() {  # make_set DIR SEED-SIZE
  head -c 6000 /dev/urandom >"$1/DVD_RTAV/VR_MANGR.IFO"
  cp "$1/DVD_RTAV/VR_MANGR.IFO" "$1/DVD_RTAV/VR_MANGR.BUP"
  head -c "$2" /dev/urandom >"$1/DVD_RTAV/VR_MOVIE.VRO"
}
make_set stage1 $((600 * B)); make_set stage2 $((300 * B + 17))
q transfer A.img stage1; q transfer A.img stage2
cat stage1/DVD_RTAV/VR_MOVIE.VRO stage2/DVD_RTAV/VR_MOVIE.VRO >data/movie12
expect A DVD_RTAV/VR_MOVIE.VRO data/movie12
expect A DVD_RTAV/VR_MANGR.IFO stage2/DVD_RTAV/VR_MANGR.IFO
expect A DVD_RTAV/VR_MANGR.BUP stage2/DVD_RTAV/VR_MANGR.BUP
# 244-byte names (288-byte FIDs): DVD_RTAV of several blocks in several extents.
long_names() {  # long_names DISC
  for i in $(seq 10 33); do
    n="L${i}_$(printf '%0240d' 0)"; make_data "long$i" $((i * 100 + 1))
    q put "$1.img" "data/long$i" "$n"; expect "$1" "DVD_RTAV/$n" "data/long$i"
  done
}
long_names A

# ---- disc D: a stock mkudffs disc with a library transfer ------------------------------------
if command -v "$MKUDFFS" >/dev/null; then
  truncate -s 128M D.img
  "$MKUDFFS" --media-type=dvdram --udfrev=2.00 --noefe --ad=short D.img >>quarto.log 2>&1 || fail mkudffs
  q transfer D.img stage1
  expect D DVD_RTAV/VR_MOVIE.VRO stage1/DVD_RTAV/VR_MOVIE.VRO
  expect D DVD_RTAV/VR_MANGR.IFO stage1/DVD_RTAV/VR_MANGR.IFO
  expect D DVD_RTAV/VR_MANGR.BUP stage1/DVD_RTAV/VR_MANGR.BUP
else
  truncate -s 1M D.img
fi
# ---- disc E: mkudffs' defaults for DVD-RAM (UDF 2.01, the root's FIDs inside its Extended File
# Entry), with a library transfer ----------------------------------------------------------------
if command -v "$MKUDFFS" >/dev/null; then
  truncate -s 128M E.img
  "$MKUDFFS" --media-type=dvdram E.img >>quarto.log 2>&1 || fail mkudffs E
  q transfer E.img stage1
  expect E DVD_RTAV/VR_MOVIE.VRO stage1/DVD_RTAV/VR_MOVIE.VRO
  expect E DVD_RTAV/VR_MANGR.IFO stage1/DVD_RTAV/VR_MANGR.IFO
  expect E DVD_RTAV/VR_MANGR.BUP stage1/DVD_RTAV/VR_MANGR.BUP
  if command -v udfinfo >/dev/null; then
    info=$(udfinfo E.img 2>&1)
    grep -qx "udfrev=2.01" <<<"$info" && grep -qx "integrity=closed" <<<"$info" && ok "udfinfo reads E as a closed 2.01 volume" ||
      fail "udfinfo of E: $info"
  fi
else
  truncate -s 1M E.img
fi

# ---- discs B and C: the kernel writes into them ----------------------------------------------
q mkimage B.img --size 128M
q transfer B.img stage1
long_names B  # the kernel writes into a DVD_RTAV of several blocks
make_data rt $((20 * B)); q put --realtime B.img data/rt R_MOD
q mkimage C.img --size 128M
make_data k_small 100; make_data k_mid 5000; make_data k_big 300000; make_data k_add $((2 * B))
for f in k_small k_mid k_big k_add; do cp "data/$f" "data/in_$f"; done

cat >guest1.sh <<'EOF'
# Read-only: every file of A and D with its checksum.
sums() {  # sums DISC MOUNTPOINT
  (cd "$2" && find . -type f | sort | while read -r f; do echo "$1 ${f#./} $(md5sum "$f" | cut -d' ' -f1)"; done)
}
mkdir -p /a /b /c /d
mount -t udf -o ro,bs=2048 /dev/vda /a && sums A /a || echo "mount-failed A"
mount -t udf -o ro,bs=2048 /dev/vdd /d 2>/dev/null && sums D /d || echo "mount-failed D"
mkdir -p /e; mount -t udf -o ro,bs=2048 /dev/vde /e 2>/dev/null && sums E /e || echo "mount-failed E"
# Read-write: B (the library's disc) and C (blank).
for x in b c; do
  dev=/dev/vdb; [ $x = c ] && dev=/dev/vdc
  mount -t udf -o rw,bs=2048,utf8 $dev /$x || { echo "mount-failed $x"; continue; }
  mkdir -p /$x/DVD_RTAV /$x/KDIR
  cp /data/in_k_small /$x/DVD_RTAV/K_SMALL
  cp /data/in_k_mid /$x/DVD_RTAV/K_MID
  cp /data/in_k_big /$x/DVD_RTAV/K_BIG
  cp /data/in_k_mid /$x/K_ROOT
  cp /data/in_k_small /$x/KDIR/K_INNER
  [ -f /$x/DVD_RTAV/R_MOD ] && cat /data/in_k_add >>/$x/DVD_RTAV/R_MOD
  if [ $x = b ]; then
    # Files with holes, a symbolic link and a name only 16-bit characters can hold.
    truncate -s 100000 /b/DVD_RTAV/SPARSE1
    dd if=/data/in_k_small of=/b/DVD_RTAV/SPARSE2 bs=1 seek=300000 conv=notrunc 2>/dev/null
    cp /data/in_k_mid /b/DVD_RTAV/SPARSE3 && truncate -s 50000 /b/DVD_RTAV/SPARSE3
    ln -s SPARSE1 /b/DVD_RTAV/LINK
    cp /data/in_k_small "/b/DVD_RTAV/$(printf '\346\227\245\346\234\254\350\252\236').BIN"
  fi
  umount /$x && echo "written $x"
done
EOF
cat >guest2.sh <<'EOF'
sums() {
  (cd "$2" && find . -type f | sort | while read -r f; do echo "$1 ${f#./} $(md5sum "$f" | cut -d' ' -f1)"; done)
}
mkdir -p /b /c
mount -t udf -o ro,bs=2048,utf8 /dev/vda /b && sums B /b || echo "mount-failed B"
mount -t udf -o ro,bs=2048 /dev/vdb /c && sums C /c || echo "mount-failed C"
EOF

# ---- boot 1 ----------------------------------------------------------------------------------
"$GUEST" -t 300 -D A.img -d B.img -d C.img -D D.img -D E.img -f "$WORK/data:/data" guest1.sh >guest1.out 2>guest1.err
rc=$?
[ $rc -eq 124 ] || [ $rc -eq 125 ] && { cat guest1.err; echo "skipped: the guest did not run"; exit 77; }
[ $rc -eq 0 ] || fail "guest 1 exited $rc: $(cat guest1.err)"
grep -q '^mount-failed' guest1.out && fail "boot 1: $(grep '^mount-failed' guest1.out | tr '\n' ' ')"
for x in b c; do grep -q "^written $x" guest1.out || fail "the kernel did not write disc $x"; done
# Every file the library wrote, as the kernel reads it; nothing more, nothing less.
for disc in A D E; do
  [ $disc != A ] && ! command -v "$MKUDFFS" >/dev/null && continue
  if diff <(grep "^$disc " expected.txt | sort) <(grep "^$disc " guest1.out | sort) >diff.txt; then
    ok "the kernel reads every file of disc $disc byte for byte ($(grep -c "^$disc " expected.txt) files)"
  else
    fail "the kernel reads disc $disc differently:"; cat diff.txt
  fi
done

# ---- the library on the discs the kernel wrote -----------------------------------------------
# check IMAGE: clean (exit 0)
check_clean() {
  if "$QUARTO" check "$1" >"out/check-$1.txt" 2>&1; then ok "check $1: no damage"; else
    fail "check $1 exited $?:"; cat "out/check-$1.txt"; fi
}
# get IMAGE NAME EXPECTED-FILE
get_same() {
  rm -f out/got
  if "$QUARTO" get "$1" "$2" out/got >>quarto.log 2>&1 && cmp -s out/got "$3"; then ok "get $1 $2"; else
    fail "get $1 $2 is not the kernel's file"; fi
}
# refused IMAGE WORDS... COMMAND ARGS: exits 1 naming RECERR_UNSUPPORTED's code
refused() {
  local image=$1; shift
  if "$QUARTO" "$@" >out/refused.txt 2>&1; then fail "quarto $* was not refused"; return; fi
  if grep -q '0x20000100\|536871168\|unsupported' out/refused.txt; then ok "refused: quarto $* ($(head -1 out/refused.txt))"; else
    fail "quarto $* failed otherwise: $(cat out/refused.txt)"; fi
}
for x in B C; do
  if "$QUARTO" ls "$x.img" >"out/ls-$x.txt" 2>&1; then
    for n in K_SMALL K_MID K_BIG; do grep -q "^$n " "out/ls-$x.txt" || fail "ls $x does not list $n"; done
    ok "ls $x lists the kernel's files"
  else
    fail "ls $x: $(cat "out/ls-$x.txt")"
  fi
  [ $x = C ] && check_clean "$x.img"
  get_same "$x.img" K_SMALL data/k_small
  get_same "$x.img" K_MID data/k_mid
  get_same "$x.img" K_BIG data/k_big
done
# B: the kernel appended to R_MOD without counting its blocks: check names the count with
# both figures (exit 4), and repair sets it from the extents.
"$QUARTO" check B.img >out/check-B-kernel.txt 2>&1; rc=$?
if [ $rc -eq 4 ] && grep -q 'R_MOD: Logical Blocks Recorded [0-9]*, its recorded extents hold 22 blocks' out/check-B-kernel.txt; then
  ok "check B names the kernel's Logical Blocks Recorded of R_MOD"
else
  fail "check B exited $rc: $(cat out/check-B-kernel.txt)"
fi
q repair B.img
check_clean B.img
# The kernel's files with holes read as the kernel reads them: the holes give zero bytes, the
# copy ends at the Information Length (get, get --rescue); writes that would fill a hole are
# refused, a delete is not.
head -c 100000 /dev/zero >data/sparse1
{ head -c 300000 /dev/zero; cat data/k_small; } >data/sparse2
{ cat data/k_mid; head -c $((50000 - 5000)) /dev/zero; } >data/sparse3
for n in 1 2 3; do
  get_same B.img SPARSE$n data/sparse$n
  rm -f out/got
  if "$QUARTO" get B.img SPARSE$n out/got --rescue >>quarto.log 2>&1 && cmp -s out/got data/sparse$n; then
    ok "get --rescue B.img SPARSE$n"; else fail "get --rescue B.img SPARSE$n is not the kernel's file"; fi
done
refused B.img append B.img data/k_add SPARSE1
q rm B.img SPARSE1
# A link is not copied: get names it and its target.
if "$QUARTO" get B.img LINK out/link >out/link.txt 2>&1; then fail "get of a link succeeded"
elif grep -q 'LINK is a symbolic link to SPARSE1' out/link.txt; then ok "get LINK: $(cat out/link.txt)"
else fail "get LINK: $(cat out/link.txt)"; fi
grep -q '^LINK .*symbolic link to SPARSE1' out/ls-B.txt && ok "ls B shows the link" || fail "ls B: $(grep LINK out/ls-B.txt)"
# Names: the kernel's 16-bit name is listed, found, read and deleted; the library writes names
# of 16-bit characters and of U+0080-U+009F, which the kernel reads as the same characters.
JP=$(printf '\346\227\245\346\234\254\350\252\236').BIN ZH=$(printf '\344\270\255').BIN
EURO=$(printf '\342\202\254uro.txt') C1=$(printf 'c1-\302\205-\302\237.txt')
grep -q "^$JP " out/ls-B.txt && ok "ls B lists $JP" || fail "ls B does not list $JP"
q exists B.img "$JP"
get_same B.img "$JP" data/k_small
q rm B.img "$JP"
"$QUARTO" exists B.img "$JP" >/dev/null 2>&1; [ $? -eq 2 ] && ok "$JP deleted" || fail "$JP still exists"
for n in "$ZH" "$EURO" "$C1"; do q put B.img data/k_mid "$n"; get_same B.img "$n" data/k_mid; expect B "DVD_RTAV/$n" data/k_mid; done
"$QUARTO" ls B.img >out/ls-B2.txt 2>&1
for n in "$ZH" "$EURO" "$C1"; do grep -q "^$n " out/ls-B2.txt && ok "ls B lists $n" || fail "ls B does not list $n"; done
expect B DVD_RTAV/SPARSE2 data/sparse2; expect B DVD_RTAV/SPARSE3 data/sparse3
# B: the kernel rewrote R_MOD (a real-time file) as an ordinary one; the library reads it and
# appends to it, and takes a transfer beside the kernel's files.
cat data/rt data/k_add >data/r_mod; get_same B.img R_MOD data/r_mod
make_data add2 $((3 * B)); q append B.img data/add2 R_MOD; cat data/r_mod data/add2 >data/r_mod2
expect B DVD_RTAV/R_MOD data/r_mod2
make_set stage3 $((200 * B + 9))
q transfer B.img stage3
cat stage1/DVD_RTAV/VR_MOVIE.VRO stage3/DVD_RTAV/VR_MOVIE.VRO >data/movie13
expect B DVD_RTAV/VR_MOVIE.VRO data/movie13
expect B DVD_RTAV/VR_MANGR.IFO stage3/DVD_RTAV/VR_MANGR.IFO
check_clean B.img
# Writes into the kernel's own structures are refused before anything is written.
refused B.img append B.img data/add2 K_BIG
# C: the kernel made DVD_RTAV (an Extended File Entry with its FIDs inside it).
refused C.img put C.img data/add2 NEW
refused C.img transfer C.img stage3
check_clean C.img
for x in B C; do
  for f in DVD_RTAV/K_SMALL:k_small DVD_RTAV/K_MID:k_mid DVD_RTAV/K_BIG:k_big K_ROOT:k_mid KDIR/K_INNER:k_small; do
    expect "$x" "${f%%:*}" "data/${f#*:}"
  done
done

# ---- boot 2 ----------------------------------------------------------------------------------
"$GUEST" -t 300 -D B.img -D C.img guest2.sh >guest2.out 2>guest2.err
rc=$?
[ $rc -eq 0 ] || fail "guest 2 exited $rc: $(cat guest2.err)"
for disc in B C; do
  # The library's own files of B (from before the kernel wrote) are checksummed too.
  if [ $disc = B ]; then
    expect B DVD_RTAV/VR_MANGR.BUP stage3/DVD_RTAV/VR_MANGR.BUP
  fi
  if diff <(grep "^$disc " expected.txt | sort) <(grep "^$disc " guest2.out | sort) >diff.txt; then
    ok "the kernel reads every file of disc $disc back ($(grep -c "^$disc " expected.txt) files)"
  else
    fail "the kernel reads disc $disc back differently:"; cat diff.txt
  fi
done

echo "$failures failure(s)"
[ $failures -eq 0 ]
