# What the kernel scripts share: the failure count and its reporting, and the test that the
# guest can run here. Sourced by kernel_peer.sh, kernel_chain.sh and kernel_life.sh.
# skip MESSAGE: a script may define on_skip (called first) before require_guest.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
md5() { md5sum "$1" | cut -d' ' -f1; }
skip() {
  echo "skipped: $*"
  if declare -F on_skip >/dev/null; then on_skip; fi
  exit 77
}
# Exits with 77 where QEMU, cpio or a kernel with the udf module is missing.
require_guest() {
  local tool
  for tool in qemu-system-x86_64 cpio; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/test.sh installs it)"
  done
  ls /lib/modules/*/kernel/fs/udf >/dev/null 2>&1 || skip "no kernel with the udf module"
}
