#!/usr/bin/env bash
# Runs a Windows program under Wine in the private prefix PREFIX (made on first use; the
# creation is serialised, so tests may start together), without Wine's debug output.
#   run_wine.sh PREFIX PROGRAM [ARG...]
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || { echo "run_wine: cannot create the Wine prefix $prefix" >&2; exit 1; }
  fi
) 9>"$prefix.lock"
exec wine "$@"
