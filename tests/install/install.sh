#!/usr/bin/env bash
# The library installed as its users get it, from this build:
#  - cmake --install into a temporary prefix: header, libquarto.so.1 with its link, the tool,
#    the man page, quarto.pc, the CMake package, the bash completion;
#  - a C program built against it twice, through pkg-config and through find_package, each
#    run on an image the installed tool made;
#  - man -l shows the page; the completion completes commands, options and images;
#  - cpack -G DEB packs the same files, dpkg -i installs the package into a temporary root
#    (nothing outside it changes) and its quarto runs.
#   install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2")
tmp=$(mktemp -d /tmp/quarto-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*" >&2; exit 1; }
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$build/quarto.pc")
for f in include/quarto.h bin/quarto share/man/man1/quarto.1 share/bash-completion/completions/quarto \
  "$libdir/libquarto.so" "$libdir/pkgconfig/quarto.pc" "$libdir/cmake/quarto/quartoConfig.cmake" \
  "$libdir/cmake/quarto/quartoConfigVersion.cmake"; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# The shared library carries its soname; the development link points at it.
soname=$(readelf -d "$prefix/$libdir/libquarto.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libquarto.so.1 ] || fail "soname '$soname'"
[ "$(readlink "$prefix/$libdir/libquarto.so")" = libquarto.so.1 ] || fail "libquarto.so is no link to libquarto.so.1"
[ -L "$prefix/$libdir/libquarto.so.1" ] && [ -f "$prefix/$libdir/libquarto.so.$(sed -n 's/^Version: //p' "$build/quarto.pc")" ] ||
  fail "libquarto.so.1 does not lead to the versioned file"
# Only the C API is offered: no engine archive, no internal headers.
[ -z "$(find "$prefix" -name '*.a' -o -name 'recorder.h')" ] || fail "internal files installed"

# The installed tool makes the image the programs use.
"$prefix/bin/quarto" --version | grep -qx "quarto [0-9]*\.[0-9]*\.[0-9]*" || fail "quarto --version"
head -c 70000 /dev/urandom >"$tmp/local.bin"

# pkg-config, from the installed prefix only.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
cc -std=c11 -Wall -Werror "$src/tests/install/project/host.c" $(pkg-config --cflags --libs quarto) -o "$tmp/host-pc"
"$prefix/bin/quarto" mkimage "$tmp/pc.img" --size 16M >/dev/null
LD_LIBRARY_PATH=$(pkg-config --variable=libdir quarto) "$tmp/host-pc" "$tmp/pc.img" "$tmp/local.bin"
"$prefix/bin/quarto" exists "$tmp/pc.img" HELLO.BIN >/dev/null || fail "the pkg-config host's file is not on the image"

# find_package(quarto CONFIG), from the installed prefix only.
cmake -S "$src/tests/install/project" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
"$prefix/bin/quarto" mkimage "$tmp/cmake.img" --size 16M >/dev/null
"$tmp/cmake-build/install_host" "$tmp/cmake.img" "$tmp/local.bin"
"$prefix/bin/quarto" check "$tmp/cmake.img" >/dev/null || fail "the image the CMake host wrote does not check clean"

# The man page reads as one.
page=$(MANWIDTH=100 man -l -P cat "$prefix/share/man/man1/quarto.1" 2>"$tmp/man.err")
[ ! -s "$tmp/man.err" ] || fail "man: $(cat "$tmp/man.err")"
for word in NAME SYNOPSIS COMMANDS "EXIT STATUS" "COMMAND REFERENCE" "quarto transfer" "quarto mkimage" \
  "--force" "64"; do
  grep -qF -- "$word" <<<"$page" || fail "the man page lacks '$word'"
done

# The completion: commands, options of one command, image files for DEVICE.
PATH=$prefix/bin:$PATH bash -c '
  . "$1"
  cd "$2"
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _quarto; echo "${COMPREPLY[*]}"; }
  [ "$(complete_words quarto tra)" = transfer ] || { echo "commands: $(complete_words quarto tra)"; exit 1; }
  [ "$(complete_words quarto mkimage x.img --f)" = --force ] || { echo "options: $(complete_words quarto mkimage x.img --f)"; exit 1; }
  [ "$(complete_words quarto ls pc.i)" = pc.img ] || { echo "device: $(complete_words quarto ls pc.i)"; exit 1; }
  [ "$(complete_words quarto get pc.img HEL)" = HELLO.BIN ] || { echo "names: $(complete_words quarto get pc.img HEL)"; exit 1; }
' completion "$prefix/share/bash-completion/completions/quarto" "$tmp" || fail "bash completion"

# The Debian package: the same files under /usr, installed with dpkg -i into a temporary root.
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >"$tmp/cpack.log") ||
  fail "cpack: $(tail -5 "$tmp/cpack.log")"
deb=$(ls "$tmp"/deb/quarto_*.deb)
dpkg-deb -c "$deb" >"$tmp/deb.list"
for f in ./usr/bin/quarto ./usr/include/quarto.h "./usr/$libdir/libquarto.so.1" ./usr/share/man/man1/quarto.1 \
  "./usr/$libdir/pkgconfig/quarto.pc"; do
  grep -qF " $f" "$tmp/deb.list" || fail "the package lacks $f"
done
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null -i "$deb" \
  >"$tmp/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$tmp/dpkg.log")"
dpkg --root="$root" -s quarto | grep -q "^Status: install ok installed" || fail "dpkg does not list quarto as installed"
"$root/usr/bin/quarto" mkimage "$tmp/deb.img" --size 8M >/dev/null
"$root/usr/bin/quarto" info "$tmp/deb.img" | grep -q "^empty *yes" || fail "the packaged quarto cannot read its image"
echo "install: prefix, pkg-config, find_package, man page, completion and the Debian package work"
