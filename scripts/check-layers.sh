#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
#
# The layers, lowest first; a file may include headers of its own layer and of those below:
#
#   include    include/quarto.h: the C API's types and constants, which the platform layer's
#              codes are defined with; it includes nothing of the project
#   platform   src/platform: strings, clock, file calls, aligned buffers, the error type and
#              the reason vocabulary every layer above may throw
#   localfile  src/localfile: the local-file wrappers, over the platform's file calls only
#   scsi       src/scsi: the transport, the MMC builders, the device backends
#   iscsi      src/iscsi: the iSCSI target that serves the emulated drive over the network;
#              nothing of the library includes it (the tool's serve command does)
#   udf        src/udf: descriptor layouts, decoders and primitives
#   mastering  src/mastering: the image formatter, over the UDF layouts; it is not part of
#              the library, so beside the order no other folder of src/ may include it (the
#              tool, the tests and the fuzz targets do)
#   recorder   src/recorder: the recorder object, drive control, block input and output
#   volume     src/volume: mount, space bitmap, integrity, checker, repair, erase
#   files      src/files: directories, File Entries, copies, deletion
#   dvdvr      src/dvdvr: recording sets, estimate, transfer
#   api        src/api: the exported functions and their frame
#   tools      tools/quarto: the command-line tool, above everything
#
# tests/, bench/ and fuzz/ drive every layer and are not checked. A quoted include without a
# folder ("session.h") names a header beside the file, in its own layer; one that is not
# there is a fault, since the compiler would look for it elsewhere.
#
# Usage: scripts/check-layers.sh [TREE]   (the project's tree unless TREE is given; exit
# status 1 and one line per fault)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

LAYERS=(include platform localfile scsi iscsi udf mastering recorder volume files dvdvr api tools)

rank_of() {
    local i
    for i in "${!LAYERS[@]}"; do
        if [ "${LAYERS[$i]}" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

# The layer of a file of the tree, by its path.
layer_of_file() {
    case "$1" in
    include/*) echo include ;;
    src/*/*)
        local rest=${1#src/}
        echo "${rest%%/*}"
        ;;
    tools/*) echo tools ;;
    *) echo unknown ;;
    esac
}

faults=0
report() {
    echo "$1"
    faults=$((faults + 1))
}

while IFS= read -r file; do
    own=$(layer_of_file "$file")
    own_rank=$(rank_of "$own")
    if [ "$own_rank" -lt 0 ]; then
        report "$file: folder '$own' has no place in the layer order (add it to scripts/check-layers.sh)"
        continue
    fi
    while IFS= read -r line; do
        number=${line%%:*}
        header=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
        if [ "$header" = quarto.h ]; then
            target=include
        elif [[ "$header" == */* ]]; then
            target=${header%%/*}
        elif [ -f "$(dirname "$file")/$header" ]; then
            target=$own
        else
            target="(not beside $file)"
        fi
        target_rank=$(rank_of "$target")
        if [ "$target_rank" -lt 0 ]; then
            report "$file:$number: includes \"$header\", which names no layer (or is not beside the file)"
        elif [ "$target_rank" -gt "$own_rank" ]; then
            report "$file:$number: $own includes \"$header\" of $target, a layer above it"
        elif [ "$target" = mastering ] && [ "$own" != mastering ] && [ "$own" != tools ]; then
            report "$file:$number: $own includes \"$header\": the formatter is not part of the library"
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find include src tools -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) | sort)

if [ "$faults" -gt 0 ]; then
    echo "check-layers: $faults include(s) against the layer order" >&2
    exit 1
fi
echo "check-layers: every include follows the layer order"
