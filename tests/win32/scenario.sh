#!/usr/bin/env bash
# The Win32 host's session under Wine on a fresh formatter image, then 7-Zip's reading of
# what the host left on the image: the recording set of its last transfer, byte for byte.
# With a libudfread reader as well, the movie too is compared byte for byte.
#   scenario.sh IMAGE_TOOL RUN_WINE PREFIX HOST_EXE MODULE SEVENZIP [UDFREAD_READER]
set -euo pipefail
image_tool=$1 run_wine=$2 prefix=$3 host=$4 module=$5 sevenzip=$6 udfread=${7:-}
tmp=$(mktemp -d /tmp/quarto-win32.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

"$image_tool" "$tmp/disc.img" 131072
mkdir -p "$tmp/work"
"$run_wine" "$prefix" "$host" scenario "$(winpath "$module")" "$(winpath "$tmp/disc.img")" "$(winpath "$tmp/work")"

# An independent reader: 7-Zip lists DVD_RTAV with exactly the three files of set1 and their
# sizes, and extracts the two management files byte for byte. It refuses to extract files
# with an allocated-but-not-recorded extent, which the movie has (its run-out).
set1="$tmp/work/set1/DVD_RTAV"
listing=$("$sevenzip" l -slt -tudf "$tmp/disc.img")
files=$(awk -F' = ' '$1 == "Path" {path = $2} $1 == "Size" && path ~ /\// {print path ":" $2}' <<<"$listing" | sort | tr '\n' ' ')
expected="DVD_RTAV/VR_MANGR.BUP:$(stat -c %s "$set1/VR_MANGR.BUP") DVD_RTAV/VR_MANGR.IFO:$(stat -c %s "$set1/VR_MANGR.IFO") DVD_RTAV/VR_MOVIE.VRO:$(stat -c %s "$set1/VR_MOVIE.VRO") "
if [ "$files" != "$expected" ]; then
  echo "scenario: 7-Zip lists '$files', expected '$expected'" >&2
  exit 1
fi
"$sevenzip" x -y -tudf -o"$tmp/out" "$tmp/disc.img" DVD_RTAV/VR_MANGR.IFO DVD_RTAV/VR_MANGR.BUP >/dev/null
for f in VR_MANGR.IFO VR_MANGR.BUP; do
  cmp "$set1/$f" "$tmp/out/DVD_RTAV/$f"
done
if [ -n "$udfread" ]; then
  "$udfread" "$tmp/disc.img" extract /DVD_RTAV/VR_MOVIE.VRO "$tmp/out/movie.vro"
  cmp "$set1/VR_MOVIE.VRO" "$tmp/out/movie.vro"
fi
echo "scenario: 7-Zip${udfread:+ and libudfread} read the recording set the host wrote"
