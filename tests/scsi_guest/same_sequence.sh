# same_sequence.sh QUARTO DEVICE DATA [OPTION...]: the library's writes that served.sh runs
# twice, once in the guest on a served drive and once on the host on a copy of the same image
# through image: (with --drive-log FILE as OPTION), so that the two images and the two
# command logs can be compared (sh, busybox or bash).
quarto=$1 dev=$2 data=$3
shift 3
set -e
"$quarto" mkdir "$@" "$dev" >/dev/null
"$quarto" put "$@" "$dev" "$data/NOTES.BIN" NOTES.BIN >/dev/null
"$quarto" transfer "$@" "$dev" "$data/set1" >/dev/null
for f in VR_MANGR.IFO VR_MANGR.BUP VR_MOVIE.VRO; do "$quarto" rm "$@" "$dev" $f >/dev/null; done
"$quarto" transfer "$@" "$dev" "$data/set2" >/dev/null
"$quarto" cut "$@" "$dev" NOTES.BIN 0 1 >/dev/null
"$quarto" put "$@" "$dev" "$data/set1/DVD_RTAV/VR_MOVIE.VRO" EXTRA.VRO --realtime >/dev/null
