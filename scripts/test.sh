#!/usr/bin/env bash
# Builds the library and runs every test suite: installs what the build and the tests need
# when it is missing, configures and builds natively and with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks the 32-bit Windows build, and runs CTest on both native
# builds. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

. scripts/lib/deps.sh
install_test_deps

echo "== formatting"
scripts/check-format.sh

echo "== layers"
scripts/check-layers.sh

echo "== native build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"

echo "== sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARTO_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$JOBS"

echo "== 32-bit Windows build"
scripts/build-windows.sh build/tests/win32/cross   # the Win32 suite under Wine reuses it

echo "== tests (native)"
ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 900

echo "== tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 1800

if [ -x fuzz/run.sh ]; then
  echo "== fuzz targets (short runs)"
  fuzz/run.sh --short
fi
echo "== all tests passed"
