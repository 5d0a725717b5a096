#!/usr/bin/env bash
# Demo: opens the emulated DVD-RAM drive over a blank image and shows its status.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/deps.sh
install_build_deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
echo "demo: not yet"
