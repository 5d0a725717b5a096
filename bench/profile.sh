# Part of bench/run.sh (sourced): CPU instructions per MiB moved by a transfer, from
# callgrind, split into the library's own work, the emulated drive (CEmulatedDrive and the
# image-file calls below it) and the local-file calls (platform::File*). Two transfer sizes
# give the cost per MiB (the slope) apart from the fixed cost of one run (mount, start-up).

# Functions whose inclusive cost is the local-file side: the wrappers the library calls for
# the staging files (the image file's FileReadAt/FileWriteAt are inside the drive's cost).
CG_FILES_RE='platform::File(Create|Close|GetSize|Read|Write|Flush|GetAttributes|GetAttributesEx|GetTempName|Delete)\('
CG_DRIVE_RE='CEmulatedDrive::Execute\('
CG_MAIN_RE='[?:]main( |$)'

cg_transfer() { # cg_transfer MIB: sets CG_<MIB>_{TOTAL,MAIN,DRIVE,FILES,BYTES}
  local mib=$1 set=$WORK/cgset$1 img=$WORK/cg.img out=$WORK/cg-transfer-$1.out
  make_set "$set" "cg$mib" $((mib * 1048576))
  fresh "$WORK/blank-quarto.img" "$img"
  callgrind "$out" "$Q" transfer "$img" "$set"
  eval "CG_${mib}_TOTAL=$(cg_total "$out")"
  eval "CG_${mib}_MAIN=$(cg_incl "$out" "$CG_MAIN_RE")"
  eval "CG_${mib}_DRIVE=$(cg_incl "$out" "$CG_DRIVE_RE")"
  eval "CG_${mib}_FILES=$(cg_sum "$out" "$CG_FILES_RE")"
  eval "CG_${mib}_BYTES=$(set_bytes "$set")"
  rm -rf "$set" "$img"
}

say "callgrind: transfers of ${CG_SMALL_MIB} and ${CG_MIB} MiB"
cg_transfer "$CG_SMALL_MIB"
cg_transfer "$CG_MIB"
CG_TOP=$(cg_top "$WORK/cg-transfer-$CG_MIB.out" 12)

# Per MiB: the slope between the two sizes. Library = main - drive - local files; the tool's
# own start-up and argument parsing are fixed costs and drop out of the slope.
eval "L_T=\$CG_${CG_MIB}_TOTAL L_M=\$CG_${CG_MIB}_MAIN L_D=\$CG_${CG_MIB}_DRIVE L_F=\$CG_${CG_MIB}_FILES L_B=\$CG_${CG_MIB}_BYTES"
eval "S_T=\$CG_${CG_SMALL_MIB}_TOTAL S_M=\$CG_${CG_SMALL_MIB}_MAIN S_D=\$CG_${CG_SMALL_MIB}_DRIVE S_F=\$CG_${CG_SMALL_MIB}_FILES S_B=\$CG_${CG_SMALL_MIB}_BYTES"
read -r PER_MIB_TOTAL PER_MIB_LIB PER_MIB_DRIVE PER_MIB_FILES FIXED_LIB FIXED_TOTAL < <(awk \
  -v lt="$L_T" -v lm="$L_M" -v ld="$L_D" -v lf="$L_F" -v lb="$L_B" \
  -v st="$S_T" -v sm="$S_M" -v sd="$S_D" -v sf="$S_F" -v sb="$S_B" 'BEGIN {
    dm = (lb - sb) / 1048576
    lib_l = lm - ld - lf; lib_s = sm - sd - sf
    plib = (lib_l - lib_s) / dm
    printf "%.0f %.0f %.0f %.0f %.0f %.0f\n", (lt - st) / dm, plib, (ld - sd) / dm, (lf - sf) / dm,
      lib_s - plib * sb / 1048576, st - (lt - st) / dm * sb / 1048576 }')

# Instructions per second of one core: gzip -1 on 16 MiB of incompressible bytes, its
# instruction count under callgrind over its user time natively (median of five).
say "callgrind: instructions per second of one core (gzip -1)"
stream ips 16777216 >"$WORK/ips.bin"
callgrind "$WORK/cg-gzip.out" gzip -1 -k -f "$WORK/ips.bin"
GZIP_IR=$(cg_total "$WORK/cg-gzip.out")
GZIP_USER=$(for i in 1 2 3 4 5; do
  /usr/bin/time -f '%U' -o "$WORK/gz.t" gzip -1 -k -f "$WORK/ips.bin"
  tail -1 "$WORK/gz.t"
done | sort -n | sed -n 3p)
rm -f "$WORK/ips.bin" "$WORK/ips.bin.gz"
IPS=$(awk -v ir="$GZIP_IR" -v u="$GZIP_USER" 'BEGIN { printf "%.0f", ir / (u > 0 ? u : 0.01) }')
# Share of one core the library's own work takes at 12x (16.6 MB/s).
CORE_SHARE=$(awk -v p="$PER_MIB_LIB" -v ips="$IPS" 'BEGIN { printf "%.4f", p * (16.6e6 / 1048576) / ips * 100 }')
