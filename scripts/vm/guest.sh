#!/usr/bin/env bash
# guest.sh: runs a shell script inside a throw-away Linux guest (QEMU, KVM when /dev/kvm is usable)
# booted from the host's Debian kernel and a busybox initramfs, with image files attached as
# disks. The guest script's output comes back on stdout (second serial port, ttyS1), the exit
# status is the script's. The tests use it for the kernel's UDF driver and SCSI stack as peers.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: guest.sh [options] SCRIPT [ARG...]      (SCRIPT is a host file; '-' reads it from stdin)
       guest.sh [options] -e 'COMMANDS'
  -d IMG        attach IMG read-write as the next virtio-blk disk (/dev/vda, /dev/vdb, ...)
  -D IMG        the same, read-only
  -c IMG        attach IMG as a scsi-cd on a virtio-scsi controller (/dev/sr0 and /dev/sg0, ...)
  -C IMG        the same, read-only
  -i URL        attach an iSCSI LUN (iscsi://127.0.0.1:PORT/IQN/LUN) as a SCSI pass-through
                device: every command the guest sends goes to that target as it is (/dev/sgN;
                /dev/srN too when the target reports a CD/DVD device)
  -R            the host's root, read-only, at /host (9p), with the guest's /dev, /proc, /sys
                and a tmpfs /tmp inside it; 'hostrun CMD...' runs a host program chrooted there
  -w DIR        share the host folder DIR read-write at the same path (and under /host with -R)
  -b BIN        copy the host binary BIN and the shared libraries ldd names (same paths)
  -f SRC[:DST]  copy a host file or folder into the guest (DST defaults to SRC)
  -M MODULE     load one more kernel module (with its dependencies)
  -t SECONDS    stop the guest after this long (default 120); status 124
  -m MEM        guest memory (default 512M)
  -l FILE       keep the kernel's console log (ttyS0, full log level) in FILE
  -k            print the kernel's console log on stderr when the guest ends (full log level)
  -K VERSION    kernel version under /lib/modules and /boot (default: the newest there)
  -v            say what the harness does, and how long the guest ran, on stderr
  -S            first install what the harness needs (apt-get, as root); alone, only that
Inside the guest: busybox on PATH; the script runs as root in / with its arguments and no
stdin; the disks come in the order given; /proc, /sys, /dev (devtmpfs) are mounted; the root
(with /tmp) is the initramfs itself, in memory. Exit status: the script's; 124 on time-out; 125 when the harness itself failed.
EOF
}

die() { echo "guest.sh: $*" >&2; exit 125; }
say() { if [[ $verbose == 1 ]]; then echo "guest.sh: $*" >&2; fi; }

disks=() cds=() iscsis=() shares=() bins=() files=() extra_mods=() hostroot=0
timeout_s=120 mem=512M console_keep='' console_print=0 kver='' verbose=0 inline='' have_inline=0 setup=0
while getopts 'd:D:c:C:i:Rw:b:f:M:t:m:l:kK:ve:hS' opt; do
  case $opt in
    d) disks+=("rw:$OPTARG") ;;
    D) disks+=("ro:$OPTARG") ;;
    c) cds+=("rw:$OPTARG") ;;
    C) cds+=("ro:$OPTARG") ;;
    i) iscsis+=("$OPTARG") ;;
    R) hostroot=1 ;;
    w) shares+=("$(cd "$OPTARG" 2>/dev/null && pwd)") || die "no folder $OPTARG" ;;
    b) bins+=("$OPTARG") ;;
    f) files+=("$OPTARG") ;;
    M) extra_mods+=("$OPTARG") ;;
    t) timeout_s=$OPTARG ;;
    m) mem=$OPTARG ;;
    l) console_keep=$OPTARG ;;
    k) console_print=1 ;;
    K) kver=$OPTARG ;;
    v) verbose=1 ;;
    e) inline=$OPTARG; have_inline=1 ;;
    S) setup=1 ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 125 ;;
  esac
done
shift $((OPTIND - 1))
# The Debian packages behind the harness (kmod and cpio also come with linux-image-amd64).
PACKAGES=(qemu-system-x86 qemu-block-extra linux-image-amd64 busybox-static cpio kmod xz-utils)
if [[ $setup == 1 ]]; then
  missing=()
  for p in "${PACKAGES[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "guest.sh: installing ${missing[*]}" >&2
    apt-get update >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 \
      || die "apt-get install ${missing[*]} failed"
  fi
  [[ $have_inline == 0 && $# -eq 0 ]] && exit 0
fi
if [[ $have_inline == 0 ]]; then
  [[ $# -ge 1 ]] || { usage >&2; exit 125; }
  script=$1; shift
  [[ $script == - || -f $script ]] || die "no script $script"
fi
[[ $timeout_s =~ ^[0-9]+$ ]] || die "-t takes whole seconds"

# What the harness needs on the host.
for tool in qemu-system-x86_64 cpio modinfo ldd tail; do
  command -v "$tool" >/dev/null || die "needs $tool (guest.sh -S, or apt-get install ${PACKAGES[*]})"
done
BUSYBOX=${VM_BUSYBOX:-/bin/busybox}
[[ -x $BUSYBOX ]] || die "needs busybox at $BUSYBOX (apt-get install busybox-static)"
if ldd "$BUSYBOX" >/dev/null 2>&1; then die "$BUSYBOX is not static (apt-get install busybox-static)"; fi
if [[ -z $kver ]]; then
  kver=$(ls /lib/modules 2>/dev/null | sort -V | tail -1)
  [[ -n $kver ]] || die "no kernel under /lib/modules (apt-get install linux-image-amd64)"
fi
KERNEL=${VM_KERNEL:-/boot/vmlinuz-$kver}
[[ -r $KERNEL ]] || die "no kernel image $KERNEL (apt-get install linux-image-amd64)"
[[ -d /lib/modules/$kver ]] || die "no module tree /lib/modules/$kver"

# Under TCG the kernel's own XZ decompressor takes about 4 s; an uncompressed vmlinux booted
# through its PVH entry point skips it. It is unpacked once per kernel into $VM_CACHE.
cache=${VM_CACHE:-/tmp/vm-cache}
boot_kernel=$KERNEL
if [[ -z ${VM_KERNEL:-} ]] && grep -qx 'CONFIG_PVH=y' "/boot/config-$kver" 2>/dev/null; then
  vmlinux=$cache/vmlinux-$kver-$(stat -c %Y "$KERNEL")
  if [[ ! -s $vmlinux ]]; then
    mkdir -p "$cache"
    off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$KERNEL" 2>/dev/null | head -1 | cut -d: -f1 || true)
    if [[ -n $off ]] && xz -dc --single-stream < <(tail -c +$((off + 1)) "$KERNEL") >"$vmlinux.tmp.$$" 2>/dev/null \
       && [[ $(head -c 4 "$vmlinux.tmp.$$" | od -An -tx1 | tr -d ' ') == 7f454c46 ]]; then
      mv "$vmlinux.tmp.$$" "$vmlinux"
    else
      rm -f "$vmlinux.tmp.$$"
    fi
  fi
  [[ -s $vmlinux ]] && boot_kernel=$vmlinux
fi

work=$(mktemp -d /tmp/vm.XXXXXX)
qpid='' tailpid=''
cleanup() {
  if [[ -n $qpid ]]; then kill "$qpid" 2>/dev/null || true; fi
  if [[ -n $tailpid ]]; then kill "$tailpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
root=$work/root
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,mnt,guest,lib/modules}

# busybox and its applets (the links are made here, not at boot)
cp "$BUSYBOX" "$root/bin/busybox"
for applet in $("$BUSYBOX" --list); do
  [[ $applet == busybox ]] || ln -s busybox "$root/bin/$applet"
done

# modules, each after those it depends on, decompressed when packed
declare -A mod_seen=()
mod_order=()
add_module() {  # add_module NAME
  local name=$1 file deps dep base
  [[ -n ${mod_seen[$name]:-} ]] && return 0
  mod_seen[$name]=1
  file=$(modinfo -k "$kver" -F filename "$name" 2>/dev/null) || die "no module $name for $kver"
  [[ -z $file || $file == '(builtin)' ]] && return 0
  deps=$(modinfo -k "$kver" -F depends "$name" 2>/dev/null | tr ',' ' ')
  for dep in $deps; do add_module "$dep"; done
  base=$(basename "$file"); base=${base%.xz}; base=${base%.zst}; base=${base%.gz}
  case $file in
    *.xz) xz -dc "$file" >"$root/lib/modules/$base" ;;
    *.zst) zstd -qdc "$file" >"$root/lib/modules/$base" ;;
    *.gz) gzip -dc "$file" >"$root/lib/modules/$base" ;;
    *) cp "$file" "$root/lib/modules/$base" ;;
  esac
  mod_order+=("$base")
}
ninep=()
if [[ $hostroot == 1 || ${#shares[@]} -gt 0 ]]; then ninep=(9pnet_virtio 9p); fi
for m in crc-itu-t cdrom udf virtio_pci virtio_blk virtio_scsi sr_mod sg "${ninep[@]}" "${extra_mods[@]}"; do
  add_module "$m"
done
printf '%s\n' "${mod_order[@]}" >"$root/lib/modules/order"
say "modules: ${mod_order[*]}"

# extra files, and binaries with the libraries ldd names (copied to the same paths)
copy_in() {  # copy_in SRC DST
  mkdir -p "$root$(dirname "$2")"
  cp -rL "$1" "$root$2"
}
for f in "${files[@]}"; do
  src=${f%%:*}; dst=${f#*:}; [[ $f == *:* ]] || dst=$src
  [[ -e $src ]] || die "no file $src"
  [[ $dst == /* ]] || dst=/$dst
  copy_in "$src" "$dst"
done
for b in "${bins[@]}"; do
  [[ -f $b ]] || b=$(command -v "$b") || die "no binary $b"
  b=$(readlink -f "$b")
  copy_in "$b" "$b"
  while read -r lib; do
    [[ -n $lib ]] && copy_in "$lib" "$lib"
  done < <(ldd "$b" 2>/dev/null | awk '/=> \// {print $3} /^[ \t]*\/[^ ]+ \(/ {print $1}')
done

# the guest script and its arguments (one POSIX-quoted "set --" line)
if [[ $have_inline == 1 ]]; then
  printf '%s\n' "$inline" >"$root/guest/script"
elif [[ $script == - ]]; then
  cat >"$root/guest/script"
else
  cp "$script" "$root/guest/script"
fi
q="'\\''"
{ printf 'set --'; for a in "$@"; do printf " '%s'" "${a//\'/$q}"; done; echo; } >"$root/guest/args"

# the device nodes the guest waits for before the script starts
: >"$root/guest/devices"
for i in "${!disks[@]}"; do
  printf '/dev/vd%b\n' "\\$(printf '%03o' $((97 + i)))" >>"$root/guest/devices"
done
for i in "${!cds[@]}"; do printf '/dev/sr%d\n/dev/sg%d\n' "$i" "$i" >>"$root/guest/devices"; done
for i in "${!iscsis[@]}"; do printf '/dev/sg%d\n' $((${#cds[@]} + i)) >>"$root/guest/devices"; done
# the 9p shares: the host root (tag hostroot) and each -w folder (tag share<i>)
: >"$root/guest/shares"
[[ $hostroot == 1 ]] && echo "hostroot /host ro" >>"$root/guest/shares"
for i in "${!shares[@]}"; do echo "share$i ${shares[$i]} rw" >>"$root/guest/shares"; done
cat >"$root/bin/hostrun" <<'HOSTRUN'
#!/bin/busybox sh
# hostrun CMD [ARG...]: runs a host program inside the host's root (guest.sh -R)
[ -d /host/usr ] || { echo "hostrun: no host root (guest.sh -R)" >&2; exit 125; }
exec chroot /host /usr/bin/env -i HOME=/tmp/home TERM=dumb PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin "$@"
HOSTRUN
chmod +x "$root/bin/hostrun"

cat >"$root/init" <<'INIT'
#!/bin/busybox sh
# The guest's init. Its own messages and the exit marker go to the kernel console (ttyS0); the
# script alone writes to ttyS1. Nothing else keeps either port open, so each last close waits
# until the port has sent everything (the marker cannot overtake the output).
export PATH=/bin:/sbin:/usr/bin:/usr/sbin HOME=/ TERM=dumb
mount -t devtmpfs devtmpfs /dev
exec </dev/null >/dev/null 2>&1
log() { echo "vm: $*" >/dev/ttyS0; }
mount -t proc proc /proc
mount -t sysfs sysfs /sys
while read -r m; do
  insmod "/lib/modules/$m" || log "insmod $m failed"
done </lib/modules/order
n=0
while read -r d; do
  while [ ! -e "$d" ] && [ $n -lt 1000 ]; do usleep 10000; n=$((n + 1)); done
  [ -e "$d" ] || log "$d did not appear"
done </guest/devices
while read -r tag dir mode; do
  mkdir -p "$dir"
  cache=none; [ "$tag" = hostroot ] || cache=loose   # loose: programs on a share map right
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=$cache,$mode "$tag" "$dir" || log "mount of the share $tag failed"
  if [ "$tag" = hostroot ]; then
    mount --bind /dev /host/dev; mount -t proc proc /host/proc; mount -t sysfs sysfs /host/sys
    mount -t tmpfs tmpfs /host/tmp; mkdir -p /host/tmp/home
  fi
done </guest/shares
if [ -d /host/usr ]; then
  while read -r tag dir mode; do
    [ "$tag" = hostroot ] && continue
    mkdir -p "/host$dir" 2>/dev/null; mount --bind "$dir" "/host$dir" || log "no $dir under /host"
  done </guest/shares
fi
cd /
. /guest/args
( stty -F /dev/ttyS1 raw -echo; exec sh /guest/script "$@" ) >/dev/ttyS1 2>&1 </dev/null
rc=$?
sync
echo "@@vm-exit $rc" >/dev/ttyS0
poweroff -f
INIT
chmod +x "$root/init"

(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/initrd.cpio"
say "initramfs $(du -h "$work/initrd.cpio" | cut -f1)"

# the machine
# KVM when /dev/kvm is usable by a stock kernel. A host whose only KVM is kvm_pvm (a
# paravirtual KVM without hardware virtualisation) runs only PVM-built guest kernels: the
# Debian kernel hangs there right after its real-mode setup, so such a host gets TCG.
# VM_ACCEL=kvm or VM_ACCEL=tcg overrides the choice.
accel_name=${VM_ACCEL:-auto}
if [[ $accel_name == auto ]]; then
  accel_name=tcg
  if [[ -r /dev/kvm && -w /dev/kvm ]]; then
    if [[ -d /sys/module/kvm_pvm && ! -d /sys/module/kvm_intel && ! -d /sys/module/kvm_amd ]]; then
      say "/dev/kvm is kvm_pvm only (no hardware virtualisation): TCG"
    else
      accel_name=kvm
    fi
  else
    say "no usable /dev/kvm: TCG"
  fi
fi
case $accel_name in
  kvm) accel=(-accel kvm -cpu host) ;;
  tcg) accel=(-accel tcg,thread=single -cpu "${VM_CPU:-Nehalem}") ;;   # -cpu max oopses 32-bit programs (Wine) on iret
  *) die "VM_ACCEL is kvm, tcg or auto" ;;
esac
bios=()
if [[ -f /usr/share/qemu/qboot.rom ]]; then bios=(-bios /usr/share/qemu/qboot.rom); fi
dev=()
for i in "${!disks[@]}"; do
  mode=${disks[$i]%%:*}; img=${disks[$i]#*:}
  [[ -f $img || -b $img ]] || die "no image $img"
  ro=off; [[ $mode == ro ]] && ro=on
  dev+=(-drive "file=$img,format=raw,if=none,id=disk$i,readonly=$ro"
        -device "virtio-blk-pci,drive=disk$i,serial=vmdisk$i")
done
if [[ ${#cds[@]} -gt 0 ]]; then
  dev+=(-device virtio-scsi-pci,id=scsi0)
  for i in "${!cds[@]}"; do
    mode=${cds[$i]%%:*}; img=${cds[$i]#*:}
    [[ -f $img || -b $img ]] || die "no image $img"
    ro=off; [[ $mode == ro ]] && ro=on
    dev+=(-drive "file=$img,format=raw,if=none,id=cd$i,readonly=$ro,media=cdrom"
          -device "scsi-cd,bus=scsi0.0,drive=cd$i,scsi-id=$i,lun=0")
  done
fi
if [[ ${#iscsis[@]} -gt 0 ]]; then
  dev+=(-device virtio-scsi-pci,id=scsi1)
  for i in "${!iscsis[@]}"; do
    dev+=(-drive "file=${iscsis[$i]},format=raw,if=none,id=iscsi$i"
          -device "scsi-generic,bus=scsi1.0,drive=iscsi$i,scsi-id=$i,lun=0")
  done
fi
[[ $hostroot == 1 ]] && dev+=(-virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on")
for i in "${!shares[@]}"; do dev+=(-virtfs "local,path=${shares[$i]},mount_tag=share$i,security_model=none"); done
loglevel=4
[[ -n $console_keep || $console_print == 1 ]] && loglevel=7
cmdline="console=ttyS0 quiet loglevel=$loglevel panic=-1 rdinit=/init tsc=reliable no_timer_check"
cmdline+=" i8042.noaux i8042.nomux i8042.nopnp i8042.dumbkbd mitigations=off"
: >"$work/out"; : >"$work/console"
qemu=(qemu-system-x86_64 -M q35 "${accel[@]}" "${bios[@]}" -m "$mem" -smp 1 -nodefaults -no-user-config
      -display none -vga none -nic none -no-reboot
      -kernel "$boot_kernel" -initrd "$work/initrd.cpio" -append "$cmdline"
      -chardev "file,id=con,path=$work/console" -serial chardev:con
      -chardev "file,id=out,path=$work/out" -serial chardev:out
      "${dev[@]}")
# VM_QEMU_ARGS: more QEMU arguments, split at white space (for example
# VM_QEMU_ARGS="-trace scsi_disk_* -D /tmp/scsi.trace" to log what the emulated drive answers)
if [[ -n ${VM_QEMU_ARGS:-} ]]; then read -ra extra_qemu <<<"$VM_QEMU_ARGS"; qemu+=("${extra_qemu[@]}"); fi
say "${qemu[*]}"
start=$(date +%s%N)
"${qemu[@]}" </dev/null >"$work/qemu.log" 2>&1 &
qpid=$!
tail -c +1 -s 0.1 -f --pid="$qpid" "$work/out" 2>/dev/null &   # the output as it comes
tailpid=$!
status=0 timed_out=0
deadline=$(( $(date +%s) + timeout_s ))
while kill -0 "$qpid" 2>/dev/null; do
  if (( $(date +%s) >= deadline )); then timed_out=1; kill "$qpid" 2>/dev/null || true; break; fi
  sleep 0.05
done
wait "$qpid" 2>/dev/null || status=$?
qpid=''
wait "$tailpid" 2>/dev/null || true
tailpid=''
say "guest ran $(( ($(date +%s%N) - start) / 1000000 )) ms"
[[ -n $console_keep ]] && tr -d '\r' <"$work/console" >"$console_keep"
if [[ $console_print == 1 ]]; then echo "---- kernel console ----" >&2; tr -d '\r' <"$work/console" >&2; fi
if [[ $timed_out == 1 ]]; then echo "guest.sh: time-out after ${timeout_s}s" >&2; exit 124; fi
tr -d '\r' <"$work/console" | grep -a '^vm: ' >&2 || true
rc=$(tr -d '\r' <"$work/console" | grep -ao '@@vm-exit [0-9]*' | tail -1 | cut -d' ' -f2 || true)
if [[ -z $rc ]]; then
  echo "guest.sh: the guest ended without a status (qemu status $status)" >&2
  sed 's/^/qemu: /' "$work/qemu.log" >&2
  tail -20 "$work/console" | tr -d '\r' | sed 's/^/console: /' >&2
  exit 125
fi
exit "$rc"
