#!/usr/bin/env bash
# Cross-builds the 32-bit Windows parts with mingw-w64 (i686) into OUTDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build-win32}
. scripts/lib/deps.sh
install_windows_deps
# Until the module is packaged: the Win32 platform and transport files must compile.
mkdir -p "$OUT"
for f in src/platform/win32/*.cpp src/scsi/win32/*.cpp; do
  [ -e "$f" ] || continue
  i686-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Iinclude -Isrc -c "$f" -o "$OUT/$(basename "$f" .cpp).o"
done
echo "Win32 platform and transport compile"
