#!/usr/bin/env python3
# same_image.py A B: whether two disc images hold the same bytes, the recording times aside:
# in a block where they differ, the time fields of the descriptor the block holds (File Entry,
# Extended File Entry, integrity descriptor, File Set Descriptor, Primary Volume Descriptor)
# and the tag's checksum and CRC, which cover them, are left out. Prints each block that
# differs beyond that and exits 1; 0 when none does.
import sys

BLOCK = 2048
# Tag identifier: offsets of the 12-byte timestamps it holds (ECMA-167 3/10.1, 3/10.10, 4/14.1,
# 4/14.9, 4/14.17).
TIMES = {1: (376,), 9: (16,), 256: (16,), 261: (72, 84, 96), 266: (72, 84, 96, 108)}


def masked(block):
    b = bytearray(block)
    ident = b[0] | (b[1] << 8)
    for at in TIMES.get(ident, ()):
        b[at:at + 12] = bytes(12)
    if ident in TIMES:
        b[4] = 0
        b[8:10] = bytes(2)
    return bytes(b)


def main():
    a, b = sys.argv[1], sys.argv[2]
    differing = []
    with open(a, "rb") as fa, open(b, "rb") as fb:
        lba = 0
        while True:
            ca, cb = fa.read(BLOCK * 4096), fb.read(BLOCK * 4096)
            if not ca and not cb:
                break
            if len(ca) != len(cb):
                print("the images differ in size")
                return 1
            if ca != cb:
                for i in range(0, len(ca), BLOCK):
                    x, y = ca[i:i + BLOCK], cb[i:i + BLOCK]
                    if x != y and masked(x) != masked(y):
                        differing.append(lba + i // BLOCK)
            lba += len(ca) // BLOCK
    for n in differing[:20]:
        print("block %d differs" % n)
    if differing:
        print("%d blocks differ beyond their recording times" % len(differing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
