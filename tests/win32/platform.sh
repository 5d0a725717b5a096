#!/usr/bin/env bash
# Runs the Win32 platform check under Wine in a temporary folder of its own.
#   platform.sh RUN_WINE PREFIX CHECK_EXE UTC_OFFSET_MINUTES
set -euo pipefail
run_wine=$1 prefix=$2 check=$3 offset=$4
tmp=$(mktemp -d /tmp/quarto-win32-platform.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
"$run_wine" "$prefix" "$check" "Z:${tmp//\//\\}" "$offset"
