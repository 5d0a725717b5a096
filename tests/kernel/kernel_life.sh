#!/usr/bin/env bash
# The disc a life of transfers, cuts and deletions left (tests/test_life.cpp with
# QUARTO_LIFE_IMAGE=IMAGE, which also writes what its model says the disc holds beside it:
# IMAGE.VR_MOVIE.VRO and IMAGE.VR_MANGR.IFO), read by the field's readers and compared with
# the model byte for byte (by MD5 sums):
# - the Linux kernel's UDF driver in a throw-away guest (scripts/vm/guest.sh), the image
#   attached read-only: the movie, whose descriptors go on in a chain, and the IFO and BUP;
# - libudfread (the reader program of tests/interop), the same three files.
# The guest's time-out grows with the movie (KERNEL_LIFE_TIMEOUT overrides it; KERNEL_LIFE_MEM
# sets the guest's memory, 1G unless told). With KERNEL_LIFE_REMOVE=1 the image and the
# model's files are removed when every check passed or the guest cannot run (kept on a failure).
#
# usage: kernel_life.sh QUARTO GUEST_SH IMAGE WORKDIR [UDFREAD_READER]
# Exit status 0 when every check passed, 1 otherwise, 77 when the guest cannot run here.
set -uo pipefail

QUARTO=$1 GUEST=$2 IMAGE=$3 WORK=$4 READER=${5:-}
# shellcheck source=guest_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/guest_lib.sh"
remove() {
  if [ "${KERNEL_LIFE_REMOVE:-0}" = 1 ]; then rm -f "$IMAGE" "$IMAGE.VR_MOVIE.VRO" "$IMAGE.VR_MANGR.IFO"; fi
}
on_skip() { remove; }
require_guest
for f in "$IMAGE" "$IMAGE.VR_MOVIE.VRO" "$IMAGE.VR_MANGR.IFO"; do
  [ -f "$f" ] || { echo "FAIL: no $f (the life test keeps the image and its model there)"; exit 1; }
done
rm -rf "$WORK" && mkdir -p "$WORK" || exit 1
cd "$WORK" || exit 1

movie_bytes=$(stat -c %s "$IMAGE.VR_MOVIE.VRO")
want_movie=$(md5 "$IMAGE.VR_MOVIE.VRO") want_ifo=$(md5 "$IMAGE.VR_MANGR.IFO")
"$QUARTO" ls "$IMAGE" >ls.txt 2>&1 || fail "quarto ls: $(cat ls.txt)"
extents=$(grep '^VR_MOVIE.VRO ' ls.txt | sed -n 's/.*(\([0-9]*\) extents.*/\1/p')
echo "movie: $movie_bytes bytes, ${extents:-?} extents"
# The entry holds 207 descriptors beside its continuation, each block 252 beside the next.
[ "${extents:-0}" -gt $((207 + 252)) ] || fail "the movie's descriptors fill fewer than two chain blocks"

# ---- the kernel ------------------------------------------------------------------------------
cat >guest.sh <<'GUEST_EOF'
mkdir -p /e
mount -t udf -o ro,bs=2048 /dev/vda /e || { echo "mount-failed"; exit 0; }
for f in VR_MOVIE.VRO VR_MANGR.IFO VR_MANGR.BUP; do
  echo "size $f $(stat -c %s /e/DVD_RTAV/$f)"
  echo "sum $f $(md5sum /e/DVD_RTAV/$f | cut -d' ' -f1)"
done
umount /e
GUEST_EOF
# Two minutes, and a second more for each 10 MB of movie (an emulated guest without KVM
# reads some 17 MB/s).
timeout_s=${KERNEL_LIFE_TIMEOUT:-$((120 + movie_bytes / 10000000))}
start=$(date +%s)
"$GUEST" -t "$timeout_s" -m "${KERNEL_LIFE_MEM:-1G}" -D "$IMAGE" guest.sh >guest.out 2>guest.err
rc=$?
echo "the guest ran $(($(date +%s) - start)) s (time-out $timeout_s s)"
[ $rc -eq 125 ] && { cat guest.err; skip "the guest did not run"; }
[ $rc -eq 124 ] && fail "the guest did not finish in $timeout_s s"
[ $rc -eq 0 ] || [ $rc -eq 124 ] || fail "the guest exited $rc: $(cat guest.err)"
grep -q '^mount-failed' guest.out && fail "the kernel did not mount the disc"
for f in VR_MOVIE.VRO VR_MANGR.IFO VR_MANGR.BUP; do
  want=$want_ifo bytes=$(stat -c %s "$IMAGE.VR_MANGR.IFO")
  [ $f = VR_MOVIE.VRO ] && want=$want_movie bytes=$movie_bytes
  if grep -qx "sum $f $want" guest.out && grep -qx "size $f $bytes" guest.out; then
    ok "the kernel reads $f byte for byte"
  else fail "the kernel reads $f differently: $(grep " $f " guest.out | tr '\n' ' ')"; fi
done

# ---- libudfread ------------------------------------------------------------------------------
if [ -n "$READER" ] && [ -x "$READER" ]; then
  for f in VR_MOVIE.VRO VR_MANGR.IFO VR_MANGR.BUP; do
    want=$want_ifo
    [ $f = VR_MOVIE.VRO ] && want=$want_movie
    # pipefail: a failing reader fails the pipeline.
    if got=$("$READER" "$IMAGE" extract "/DVD_RTAV/$f" /dev/stdout | md5sum | cut -d' ' -f1) &&
      [ "$got" = "$want" ]; then ok "libudfread reads $f byte for byte"
    else fail "libudfread reads $f differently"; fi
  done
else
  echo "libudfread: no reader program, not compared"
fi

echo "$failures failure(s)"
[ $failures -eq 0 ] && remove
[ $failures -eq 0 ]
