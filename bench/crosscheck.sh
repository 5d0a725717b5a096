#!/usr/bin/env bash
# Cost of the mount's cross-check: `quarto info` (prepare + mount) on a 4.7 GB image holding
# 40 recordings, with the integrity descriptor's free count equal to the bitmap's (no walk)
# and one less than it (the mount walks the tree and compares it with the bitmap). Median of
# RUNS runs each. Not part of the test suite.
#   bench/crosscheck.sh [BUILD_DIR] [RUNS] [MOVIE_MIB]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build}")
RUNS=${2:-11}
MIB=${3:-8}
Q=$BUILD/tools/quarto/quarto
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$Q" mkimage "$WORK/disc.img" >/dev/null
for i in $(seq 1 40); do
  mkdir -p "$WORK/set$i/DVD_RTAV"
  head -c 4096 /dev/urandom >"$WORK/set$i/DVD_RTAV/VR_MANGR.IFO"
  head -c 4096 /dev/urandom >"$WORK/set$i/DVD_RTAV/VR_MANGR.BUP"
  head -c $((MIB << 20)) /dev/zero >"$WORK/set$i/DVD_RTAV/VR_MOVIE.VRO"
  "$Q" transfer "$WORK/disc.img" "$WORK/set$i" >/dev/null
  rm -rf "$WORK/set$i"
done
median_ms() {
  local times=()
  for _ in $(seq 1 "$RUNS"); do
    local start end
    start=$(date +%s%N)
    "$Q" info "$WORK/disc.img" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}
plain=$(median_ms)
# FreeSpaceTable[0] of the integrity descriptor (block 64 of the formatter's images) one less,
# tag checksum and CRC refreshed.
python3 - "$WORK/disc.img" <<'PY'
import struct, sys
B = 2048
with open(sys.argv[1], "r+b") as f:
    f.seek(64 * B)
    d = bytearray(f.read(B))
    d[80:84] = struct.pack("<I", struct.unpack("<I", d[80:84])[0] - 1)
    def crc(b):
        c = 0
        for x in b:
            c ^= x << 8
            for _ in range(8):
                c = ((c << 1) ^ 0x1021) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
        return c
    n = struct.unpack("<H", d[10:12])[0]
    d[8:10] = struct.pack("<H", crc(d[16:16 + n]))
    d[4] = sum(d[0:4] + d[5:16]) & 0xFF
    f.seek(64 * B)
    f.write(d)
PY
walked=$(median_ms)
echo "mount (quarto info) on a 4.7 GB image with 40 recordings of $MIB MiB: $plain ms; with the cross-check walk: $walked ms"
