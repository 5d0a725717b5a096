#!/usr/bin/env bash
# The library installed as its users get it, from this build:
#  - cmake --install into a temporary prefix: header, libquarto.so.1 with its link, the tool,
#    the man page, quarto.pc, the CMake package, the bash completion;
#  - a C program built against it twice, through pkg-config and through find_package, each
#    run on an image the installed tool made;
#  - man -l shows the page; the bash, zsh and fish completions complete commands, options,
#    images and names;
#  - cpack -G DEB packs the same files as three packages (libquarto1, libquarto-dev, quarto),
#    lintian passes them, dpkg -i installs them into a temporary root (nothing outside it
#    changes) and the packaged quarto and a program built against the packaged library run.
#   install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2")
tmp=$(mktemp -d /tmp/quarto-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*" >&2; exit 1; }
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$build/quarto.pc")
for f in include/quarto.h bin/quarto share/man/man1/quarto.1.gz share/bash-completion/completions/quarto \
  share/zsh/vendor-completions/_quarto share/fish/vendor_completions.d/quarto.fish share/doc/quarto/README.md \
  share/doc/quarto/copyright share/doc/libquarto1/copyright share/doc/libquarto-dev/copyright \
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
version=$(sed -n 's/^Version: //p' "$build/quarto.pc")
[ "$("$prefix/bin/quarto" --version)" = "$(printf 'quarto %s\nlibquarto %s' "$version" "$version")" ] ||
  fail "quarto --version: $("$prefix/bin/quarto" --version)"
head -c 70000 /dev/urandom >"$tmp/local.bin"

# pkg-config, from the installed prefix only.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
cc -std=c11 -Wall -Werror "$src/tests/install/project/host.c" $(pkg-config --cflags --libs quarto) -o "$tmp/host-pc"
"$prefix/bin/quarto" mkimage "$tmp/pc.img" --size 16M >/dev/null
LD_LIBRARY_PATH=$(pkg-config --variable=libdir quarto) "$tmp/host-pc" "$tmp/pc.img" "$tmp/local.bin"
"$prefix/bin/quarto" exists "$tmp/pc.img" HELLO.BIN >/dev/null || fail "the pkg-config host's file is not on the image"
# The README's form for a prefix the loader does not search: the run path from pkg-config.
cc -std=c11 -Wall -Werror "$src/tests/install/project/host.c" $(pkg-config --cflags --libs quarto) \
  -Wl,-rpath,"$(pkg-config --variable=libdir quarto)" -o "$tmp/host-rpath"
"$prefix/bin/quarto" mkimage "$tmp/rpath.img" --size 16M >/dev/null
env -u LD_LIBRARY_PATH "$tmp/host-rpath" "$tmp/rpath.img" "$tmp/local.bin" || fail "the host with the run path"

# find_package(quarto CONFIG), from the installed prefix only.
cmake -S "$src/tests/install/project" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
"$prefix/bin/quarto" mkimage "$tmp/cmake.img" --size 16M >/dev/null
"$tmp/cmake-build/install_host" "$tmp/cmake.img" "$tmp/local.bin"
"$prefix/bin/quarto" check "$tmp/cmake.img" >/dev/null || fail "the image the CMake host wrote does not check clean"

# The man page reads as one.
page=$(MANWIDTH=80 man -l -P cat "$prefix/share/man/man1/quarto.1.gz" 2>"$tmp/man.err")
[ ! -s "$tmp/man.err" ] || fail "man: $(cat "$tmp/man.err")"
for word in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS DEVICES "EXIT STATUS" FILES ENVIRONMENT EXAMPLES \
  "SEE ALSO" "quarto mkimage" "--force" "64"; do
  grep -qF -- "$word" <<<"$page" || fail "the man page lacks '$word'"
done
# Filled, not one long no-fill block: no line wider than 80 columns, one footer.
[ -z "$(awk 'length > 80' <<<"$page")" ] || fail "the man page has lines wider than 80 columns"
[ "$(grep -c 'quarto(1)' <<<"$page")" -eq 2 ] || fail "the man page repeats its header or footer"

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
# zsh: the completion function with the completion system's builtins standing in, printing
# what they would offer.
if command -v zsh >/dev/null; then
  PATH=$prefix/bin:$PATH zsh -c '
    _describe() { local -a offered; offered=("${(@P)4}"); print -l -- ${offered%%:*}; }
    compadd() { [[ $1 == -- ]] && shift; print -l -- "$@"; }
    _files() { print -l -- ${PREFIX}*(N); }
    source "$1" >/dev/null
    cd "$2"
    offer() { words=("$@"); CURRENT=$#; PREFIX=${words[-1]}; _quarto | grep "^$PREFIX" | tr "\n" " "; }
    [[ $(offer quarto tra) == "transfer " ]] || { echo "commands: $(offer quarto tra)"; exit 1; }
    [[ $(offer quarto mkimage x.img --f) == "--force " ]] || { echo "options: $(offer quarto mkimage x.img --f)"; exit 1; }
    [[ $(offer quarto get pc.img HEL) == "HELLO.BIN " ]] || { echo "names: $(offer quarto get pc.img HEL)"; exit 1; }
  ' completion "$prefix/share/zsh/vendor-completions/_quarto" "$tmp" </dev/null || fail "zsh completion"
fi
if command -v fish >/dev/null; then
  offers=$(cd "$tmp" && PATH=$prefix/bin:$PATH fish -c '
    source $argv[1]
    complete -C "quarto tra"; complete -C "quarto mkimage x.img --f"; complete -C "quarto get pc.img HEL"' \
    "$prefix/share/fish/vendor_completions.d/quarto.fish" </dev/null | cut -f1 | tr '\n' ' ')
  [ "$offers" = "transfer --force HELLO.BIN " ] || fail "fish completion: $offers"
fi

# The Debian packages: the same files under /usr in three packages, which lintian passes.
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >"$tmp/cpack.log") ||
  fail "cpack: $(tail -5 "$tmp/cpack.log")"
lib=$(ls "$tmp"/deb/libquarto1_*.deb) dev=$(ls "$tmp"/deb/libquarto-dev_*.deb) tool=$(ls "$tmp"/deb/quarto_*.deb)
contents() { dpkg-deb -c "$1" | awk '{ print $6 }'; }
for f in "./usr/$libdir/libquarto.so.1" ./usr/share/doc/libquarto1/copyright ./usr/share/doc/libquarto1/changelog.Debian.gz; do
  contents "$lib" | grep -qx -- "$f" || fail "libquarto1 lacks $f"
done
for f in ./usr/include/quarto.h "./usr/$libdir/libquarto.so" "./usr/$libdir/pkgconfig/quarto.pc" \
  "./usr/$libdir/cmake/quarto/quartoConfig.cmake" ./usr/share/doc/libquarto-dev/copyright; do
  contents "$dev" | grep -qx -- "$f" || fail "libquarto-dev lacks $f"
done
for f in ./usr/bin/quarto ./usr/share/man/man1/quarto.1.gz ./usr/share/bash-completion/completions/quarto \
  ./usr/share/zsh/vendor-completions/_quarto ./usr/share/fish/vendor_completions.d/quarto.fish \
  ./usr/share/doc/quarto/copyright ./usr/share/doc/quarto/changelog.Debian.gz; do
  contents "$tool" | grep -qx -- "$f" || fail "quarto lacks $f"
done
[ -z "$(contents "$lib" | grep -v libquarto1/ | grep -E 'include|bin/|\.so$')" ] || fail "libquarto1 holds more than the library"
# The library's control files: shlibs and the ldconfig trigger, no maintainer scripts.
dpkg-deb --ctrl-tarfile "$lib" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ' | grep -qx "control md5sums shlibs triggers " ||
  fail "libquarto1's control files: $(dpkg-deb --ctrl-tarfile "$lib" | tar -t | tr '\n' ' ')"
dpkg-deb -I "$lib" shlibs | grep -qx "libquarto 1 libquarto1 (>= $version-1)" || fail "shlibs: $(dpkg-deb -I "$lib" shlibs)"
dpkg-deb -I "$lib" triggers | grep -qx "activate-noawait ldconfig" || fail "no ldconfig trigger"
dpkg-deb -f "$dev" Depends | grep -qF "libquarto1 (= $version-1)" || fail "libquarto-dev does not depend on libquarto1"
# lintian: nothing but initial-upload-closes-no-bugs (the packages are built from this tree,
# not uploaded to Debian's archive, so there is no bug report of an upload for the changelog
# to close).
if command -v lintian >/dev/null; then
  lintian --no-cfg --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$lib" "$dev" "$tool" \
    </dev/null >"$tmp/lintian.log" 2>&1 || fail "lintian: $(cat "$tmp/lintian.log")"
fi

root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null -i "$lib" "$dev" "$tool" \
  >"$tmp/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$tmp/dpkg.log")"
for p in libquarto1 libquarto-dev quarto; do
  dpkg --root="$root" -s $p | grep -q "^Status: install ok installed" || fail "dpkg does not list $p as installed"
done
# Stripped: no debugging sections left in the packaged binaries.
for f in "$root/usr/bin/quarto" "$root/usr/$libdir/libquarto.so.1"; do
  [ -z "$(readelf -S "$f" | grep -E '\.debug_|\.symtab')" ] || fail "$f is not stripped"
done
"$root/usr/bin/quarto" mkimage "$tmp/deb.img" --size 8M >/dev/null
"$root/usr/bin/quarto" info "$tmp/deb.img" | grep -q "^empty *yes" || fail "the packaged quarto cannot read its image"
# A program built against the packaged header and library.
cc -std=c11 -Wall -Werror "$src/tests/install/project/host.c" \
  $(PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig pkg-config --cflags --libs quarto) -o "$tmp/host-deb"
LD_LIBRARY_PATH=$root/usr/$libdir "$tmp/host-deb" "$tmp/deb.img" "$tmp/local.bin" || fail "the host on the packaged library"
"$root/usr/bin/quarto" exists "$tmp/deb.img" HELLO.BIN >/dev/null || fail "the packaged library's file is not on the image"
echo "install: prefix, pkg-config, find_package, man page, completions, the three Debian packages and lintian work"
