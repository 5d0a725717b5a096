#!/usr/bin/env bash
# A movie whose allocation descriptors go on past its File Entry into a chain of several
# Allocation Extent Descriptors (300 recordings and 250 cuts, made with the tool), and a
# second file with a chain of one block, read by the field's readers:
# - the Linux kernel's UDF driver in a throw-away guest (scripts/vm/guest.sh) reads both byte
#   for byte, appends to the movie and deletes the other file; the library then reads the
#   kernel's movie byte for byte and the disc checks clean once repair has set the Logical
#   Blocks Recorded the kernel does not count and freed the run-outs it dropped;
# - libudfread (the reader program of tests/interop) reads the movie byte for byte;
# - udfclient follows the chain: what it reads starts with the movie's bytes (it takes a
#   file's size as the sum of all its extents, run-outs included, so more follows).
#
# usage: kernel_chain.sh QUARTO GUEST_SH WORKDIR [UDFREAD_READER]
# Exit status 0 when every check passed, 1 otherwise, 77 when the guest cannot run here.
set -uo pipefail

QUARTO=$1 GUEST=$2 WORK=$3 READER=${4:-}
B=2048
# shellcheck source=guest_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/guest_lib.sh"
require_guest

rm -rf "$WORK" && mkdir -p "$WORK"/{data,out} || exit 1
cd "$WORK" || exit 1
q() { "$QUARTO" "$@" >>quarto.log 2>&1 || fail "quarto $*"; }

# ---- the disc: CHAIN1 of 300 four-block recordings, the second block of 250 cut out ---------
q mkimage E.img --size 64M
q mkdir E.img
for i in $(seq 0 299); do head -c $((4 * B)) /dev/urandom >"data/r$i"; done
q put --realtime E.img data/r0 CHAIN1
for i in $(seq 1 299); do q append E.img "data/r$i" CHAIN1; done
# From the last recording back, so that the blocks in front keep their numbers.
for k in $(seq 299 -1 50); do q cut E.img CHAIN1 $((4 * k + 1)) 1; done
: >data/chain1
for k in $(seq 0 299); do
  if [ "$k" -lt 50 ]; then cat "data/r$k" >>data/chain1
  else head -c $B "data/r$k" >>data/chain1; tail -c $((2 * B)) "data/r$k" >>data/chain1; fi
done
# CHAIN2: 120 one-block recordings, a chain of one block.
head -c $B /dev/urandom >data/one
q put --realtime E.img data/one CHAIN2
for i in $(seq 1 119); do q append E.img data/one CHAIN2; done
for i in $(seq 0 119); do cat data/one; done >data/chain2
head -c $((3 * B)) /dev/urandom >data/k_add
[ $failures -eq 0 ] || { echo "$failures failure(s) making the disc"; exit 1; }

"$QUARTO" ls E.img >out/ls.txt 2>&1
extents=$(grep '^CHAIN1 ' out/ls.txt | sed -n 's/.*(\([0-9]*\) extents.*/\1/p')
# The entry holds 207 descriptors beside its continuation, each block 252 beside the next.
if [ "${extents:-0}" -gt $((207 + 2 * 252)) ]; then ok "CHAIN1 has $extents extents: three chain blocks or more"
else fail "CHAIN1 has ${extents:-no} extents: $(cat out/ls.txt)"; fi
"$QUARTO" check E.img >out/check0.txt 2>&1 && ok "check: the library's chains are clean" || { fail "check:"; cat out/check0.txt; }
rm -f out/got; "$QUARTO" get E.img CHAIN1 out/got >>quarto.log 2>&1 && cmp -s out/got data/chain1 \
  && ok "the library reads CHAIN1 back" || fail "the library reads CHAIN1 differently"
cp E.img E0.img

# ---- the other readers on the library's disc ------------------------------------------------
if [ -n "$READER" ] && [ -x "$READER" ]; then
  rm -f out/udfread
  if "$READER" E0.img extract /DVD_RTAV/CHAIN1 out/udfread >>quarto.log 2>&1 && cmp -s out/udfread data/chain1; then
    ok "libudfread reads CHAIN1 byte for byte"; else fail "libudfread reads CHAIN1 differently"; fi
fi
if command -v udfclient >/dev/null; then
  volume=$(echo ls | timeout 60 udfclient -b 2048 E0.img 2>&1 | sed -n 's/.* \([^ ]*:DVD_VR:[^ ]*\).*/\1/p' | head -1)
  mkdir -p out/uc
  printf 'cd "/%s/DVD_RTAV"\nlcd %s\nget CHAIN1\n' "$volume" "$WORK/out/uc" >uc.txt
  timeout 120 udfclient -b 2048 E0.img <uc.txt >out/uc.log 2>&1
  if [ -f out/uc/CHAIN1 ] && cmp -s -n "$(stat -c %s data/chain1)" out/uc/CHAIN1 data/chain1; then
    ok "udfclient follows the chain: CHAIN1's bytes, then its run-outs"
  else fail "udfclient reads CHAIN1 differently ($(stat -c %s out/uc/CHAIN1 2>/dev/null) bytes)"; fi
fi

# ---- the kernel reads, appends to CHAIN1 and deletes CHAIN2 ---------------------------------
cat >guest.sh <<'GUEST_EOF'
mkdir -p /e
mount -t udf -o rw,bs=2048 /dev/vda /e || { echo "mount-failed"; exit 0; }
for f in CHAIN1 CHAIN2; do echo "sum $f $(md5sum /e/DVD_RTAV/$f | cut -d' ' -f1)"; done
cat /data/k_add >>/e/DVD_RTAV/CHAIN1
rm /e/DVD_RTAV/CHAIN2
umount /e && echo "written"
mount -t udf -o ro,bs=2048 /dev/vda /e && echo "sum after $(md5sum /e/DVD_RTAV/CHAIN1 | cut -d' ' -f1)"
GUEST_EOF
"$GUEST" -t 300 -d E.img -f "$WORK/data:/data" guest.sh >guest.out 2>guest.err
rc=$?
[ $rc -eq 124 ] || [ $rc -eq 125 ] && { cat guest.err; echo "skipped: the guest did not run"; exit 77; }
[ $rc -eq 0 ] || fail "the guest exited $rc: $(cat guest.err)"
grep -q '^mount-failed' guest.out && fail "the kernel did not mount the disc"
for f in chain1 chain2; do
  F=$(echo $f | tr a-z A-Z)
  if grep -q "^sum $F $(md5 data/$f)\$" guest.out; then ok "the kernel reads $F byte for byte"
  else fail "the kernel reads $F differently: $(grep "^sum $F" guest.out)"; fi
done
grep -q '^written' guest.out || fail "the kernel did not write the disc"
cat data/chain1 data/k_add >data/chain1k
grep -q "^sum after $(md5 data/chain1k)\$" guest.out && ok "the kernel reads back its append" \
  || fail "the kernel reads its append differently"

# ---- the library on what the kernel wrote ----------------------------------------------------
rm -f out/got
"$QUARTO" get E.img CHAIN1 out/got >>quarto.log 2>&1 && cmp -s out/got data/chain1k \
  && ok "the library reads the kernel's CHAIN1 byte for byte" || fail "the library reads the kernel's CHAIN1 differently"
"$QUARTO" ls E.img >out/ls2.txt 2>&1
grep -q '^CHAIN2 ' out/ls2.txt && fail "CHAIN2 is still listed" || ok "the kernel's delete of CHAIN2 is seen"
# The kernel's append leaves Logical Blocks Recorded as it was and takes the run-outs behind
# the data out of the list without freeing their blocks: check names the count and the leaked
# blocks (exit 4) and nothing else, and repair sets the count and frees the blocks.
"$QUARTO" check E.img >out/check1.txt 2>&1; rc=$?
others=$(grep -v '^volume:\|^space bitmap:\|^integrity:\|^recording directory\|CHAIN1: Logical Blocks Recorded\|^leaked-block\|finding(s)$' out/check1.txt)
if [ $rc -eq 0 ]; then ok "check: clean as the kernel left it"
elif [ $rc -eq 4 ] && [ -z "$others" ]; then ok "check names the kernel's count and leaked run-outs only"; q repair E.img
else fail "check after the kernel's writes exited $rc: $others"; fi
"$QUARTO" check E.img >out/check2.txt 2>&1 && ok "check: clean after the kernel's writes" \
  || { fail "check after the kernel's writes:"; cat out/check1.txt out/check2.txt; }

echo "$failures failure(s)"
[ $failures -eq 0 ]
