#!/usr/bin/env bash
# Demo: two DVD-VR recording sets onto an emulated DVD-RAM disc (a sparse image file).
# Builds the quarto tool when needed, makes a blank 4.7 GB image, makes a small synthetic
# recording set, transfers it, transfers a second one (its movie is appended), and shows the
# recording directory and the volume. Needs no input; QUARTO_DEMO_KEEP=1 keeps the files.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/deps.sh
install_build_deps

BUILD=${QUARTO_DEMO_BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target quarto_tool >/dev/null
Q="$BUILD/tools/quarto/quarto"

WORK=$(mktemp -d /tmp/quarto-demo-XXXXXX)
if [ "${QUARTO_DEMO_KEEP:-}" = 1 ]; then
  echo "demo files kept in $WORK"
else
  trap 'rm -rf "$WORK"' EXIT
fi
IMAGE="$WORK/disc.img"

# A recording set as a recorder application stages it: STAGING/DVD_RTAV holding the
# management information, its backup (the same bytes) and the movie data.
make_set() {  # folder, management bytes, movie bytes
  mkdir -p "$1/DVD_RTAV"
  { printf 'DVD_RTR_VMG0'; head -c "$(($2 - 12))" /dev/urandom; } >"$1/DVD_RTAV/VR_MANGR.IFO"
  cp "$1/DVD_RTAV/VR_MANGR.IFO" "$1/DVD_RTAV/VR_MANGR.BUP"
  head -c "$3" /dev/urandom >"$1/DVD_RTAV/VR_MOVIE.VRO"
}
make_set "$WORK/first" 36864 4194304
make_set "$WORK/second" 38912 3145728

run() { echo "\$ quarto $*"; "$Q" "$@"; echo; }

run mkimage "$IMAGE"
run estimate "$IMAGE" "$WORK/first"
run transfer "$IMAGE" "$WORK/first"
run transfer "$IMAGE" "$WORK/second"
run ls "$IMAGE"
run info "$IMAGE"

# The disc's movie is the first recording followed by the second, byte for byte.
run get "$IMAGE" VR_MOVIE.VRO "$WORK/movie.vro" --realtime
cat "$WORK/first/DVD_RTAV/VR_MOVIE.VRO" "$WORK/second/DVD_RTAV/VR_MOVIE.VRO" | cmp - "$WORK/movie.vro"
"$Q" get "$IMAGE" VR_MANGR.IFO "$WORK/ifo" >/dev/null
cmp "$WORK/second/DVD_RTAV/VR_MANGR.IFO" "$WORK/ifo"
echo "demo: the disc holds the second management files and both recordings, in order"
