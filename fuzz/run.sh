#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer,
# the whole engine instrumented) in build-fuzz and runs them side by side.
#   fuzz/run.sh --short            each target about a minute (the test script's run)
#   fuzz/run.sh --long SECONDS     each target SECONDS, three processes per target
# Each run starts from the seeds in fuzz/corpus/TARGET and the inputs of earlier runs kept in
# build-fuzz/corpus/TARGET. Exits non-zero when a target reports a crash, a hang (an input
# running longer than 10 s), a leak or a sanitizer error; the input is then saved under
# build-fuzz/artifacts/TARGET/ (keep it under fuzz/regressions/TARGET/ so that
# tests/test_fuzz_regressions.cpp replays it) and the log is build-fuzz/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${QUARTO_FUZZ_BUILD:-$ROOT/build-fuzz}
case "${1:---short}" in
  --short) EACH=60; FORK=0 ;;
  --long) EACH=${2:?"--long needs a number of seconds"}; FORK=3 ;;
  *) echo "usage: fuzz/run.sh [--short | --long SECONDS]" >&2; exit 2 ;;
esac
TARGETS=(fuzz_mount fuzz_read fuzz_write fuzz_iscsi)
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ is needed (Debian package clang)" >&2
  exit 1
fi

FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DQUARTO_FUZZ=ON -DQUARTO_TESTS=OFF -DQUARTO_TOOLS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-8}" --target "${TARGETS[@]}" >/dev/null

# The images of the harnesses, on tmpfs; libFuzzer's fork mode kills its processes without
# clean-up, so the whole folder goes when the run ends.
export QUARTO_FUZZ_TMP=/dev/shm/quarto-fuzz-run-$$
mkdir -p "$QUARTO_FUZZ_TMP"
trap 'rm -rf "$QUARTO_FUZZ_TMP"' EXIT

run_target() {
  local t=$1 work=$BUILD/corpus/$1 art=$BUILD/artifacts/$1
  mkdir -p "$work" "$art"
  local args=(-max_total_time="$EACH" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$art/"
              -print_final_stats=1)
  if [ "$FORK" -gt 0 ]; then args+=(-fork="$FORK"); else args+=(-seed=1); fi  # short runs repeat
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$BUILD/fuzz/$t" "${args[@]}" "$work" "$ROOT/fuzz/corpus/$t" >"$BUILD/$t.log" 2>&1
}

declare -A PIDS
for t in "${TARGETS[@]}"; do
  run_target "$t" &
  PIDS[$t]=$!
done
FAILED=0
for t in "${TARGETS[@]}"; do
  if wait "${PIDS[$t]}"; then status=ok; else status=FINDING; FAILED=1; fi
  execs=$(grep -aoE 'stat::number_of_executed_units: [0-9]+' "$BUILD/$t.log" | tail -1 | grep -oE '[0-9]+$' ||
          grep -aoE '^#[0-9]+' "$BUILD/$t.log" | tail -1 | tr -d '#' || true)
  echo "$t: $status, ${EACH}s, ${execs:-?} executions (log $BUILD/$t.log)"
  if [ "$status" != ok ]; then
    grep -aE 'ERROR|SUMMARY|Test unit written' "$BUILD/$t.log" | head -5 || true
  fi
done
exit "$FAILED"
