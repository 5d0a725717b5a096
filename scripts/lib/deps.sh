# Installs the Debian packages the build, the tests, the tool and the demo need, when any is
# missing. Sourced by scripts/test.sh, scripts/demo.sh and scripts/build-windows.sh.

apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ -z "${QUARTO_APT_UPDATED:-}" ]; then
    $sudo apt-get update -qq
    QUARTO_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

install_build_deps() {
  # scdoc builds the tool's man page.
  apt_install cmake make g++ clang-format libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev scdoc
}

install_windows_deps() {
  apt_install g++-mingw-w64-i686 binutils-mingw-w64-i686
}

install_wine() {
  if ! dpkg -s wine32:i386 >/dev/null 2>&1; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo dpkg --add-architecture i386
    QUARTO_APT_UPDATED=""
    $sudo apt-get update -qq
    QUARTO_APT_UPDATED=1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wine wine32:i386 >/dev/null
  fi
}

# The Linux guest of the kernel tests (scripts/vm/guest.sh): QEMU with its iSCSI initiator, the Debian kernel with its
# modules, and a static busybox for the initramfs.
install_guest_deps() {
  apt_install qemu-system-x86 qemu-block-extra linux-image-amd64 busybox-static cpio kmod xz-utils
}

install_test_deps() {
  install_build_deps
  apt_install pkg-config dpkg-dev man-db  # the install test: pkg-config, cpack's dpkg-shlibdeps, man -l
  apt_install lintian zsh fish            # the packages' checks; the zsh and fish completions
  apt_install python3 python3-pytest      # the Python module's tests
  apt_install librsvg2-bin                # rsvg-convert: the disc map's test renders the SVG
  install_guest_deps
  install_windows_deps
  apt_install udftools 7zip udfclient libudfread-dev clang libclang-rt-14-dev llvm valgrind
  install_wine
}
