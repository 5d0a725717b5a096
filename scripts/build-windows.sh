#!/usr/bin/env bash
# Cross-builds the 32-bit Windows module QuartoU.dll with mingw-w64 (i686) and leaves it in
# OUTDIR (default build-win32), with its import library QuartoU.lib (imports by ordinal, made
# from src/api/QuartoU.def) and the header quarto.h. Further arguments name extra targets of
# the cross build (the Win32 test programs); the build is incremental, so a second run only
# relinks what changed.
#   scripts/build-windows.sh OUTDIR [TARGET...]      (quarto_tool: quarto.exe as well)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# OUTDIR is taken relative to the caller's folder; without one, build-win32 in the tree.
OUT=$(realpath -m "${1:-$ROOT/build-win32}")
shift || true
cd "$ROOT"
JOBS=${QUARTO_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$JOBS" -gt 8 ] && JOBS=8

. scripts/lib/deps.sh
if ! command -v i686-w64-mingw32-g++ >/dev/null 2>&1 || ! command -v i686-w64-mingw32-objdump >/dev/null 2>&1; then
  install_windows_deps
fi

# The command-line tool (target quarto_tool, OUTDIR/tools/quarto/quarto.exe) is configured
# only when it is asked for.
TOOLS=OFF
for target in "$@"; do [ "$target" = quarto_tool ] && TOOLS=ON; done
cmake -S . -B "$OUT" -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUARTO_TOOLS=$TOOLS >/dev/null
cmake --build "$OUT" -j "$JOBS" --target quarto "$@"
for f in QuartoU.dll QuartoU.lib quarto.h; do
  [ -f "$OUT/$f" ] || { echo "build-windows: $OUT/$f was not produced" >&2; exit 1; }
done
echo "built $OUT/QuartoU.dll, its import library $OUT/QuartoU.lib and $OUT/quarto.h"
