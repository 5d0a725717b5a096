# Part of bench/run.sh (sourced): bench/RESULTS.md, bench/results.tsv and bench/plot.png from
# the figures gathered. The hand-written reading of the figures (profiles, causes, proposed
# changes) lives in bench/NOTES.md and is copied in at the end.
OUT=$ROOT/bench/RESULTS.md
medians "$RAW" >"$WORK/medians.tsv"
cp "$WORK/medians.tsv" "$ROOT/bench/results.tsv"

med() { awk -F'\t' -v c="$1" -v t="$2" -v f="${3:-4}" '$1 == c && $2 == t { print $f; exit }' "$WORK/medians.tsv"; }
ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
fmt_ir() { awk -v n="$1" 'BEGIN { if (n >= 1e9) printf "%.2f G", n / 1e9; else if (n >= 1e6) printf "%.2f M", n / 1e6; else if (n >= 1e3) printf "%.1f k", n / 1e3; else printf "%d", n }'; }

CPU_MODEL=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
MEM_TOTAL=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
FS_TYPE=$(df -T "$WORK" | awk 'NR == 2 { print $2 }')

{
  echo "# Benchmark results"
  echo
  echo "Made by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores ($CPU_MODEL), $MEM_TOTAL memory,"
  echo "Linux $(uname -r), images on $FS_TYPE. Release build (\`-O3\`), emulated DVD-RAM drive over a sparse"
  echo "4.7 GB image of $DISC_BLOCKS blocks. Median of $RUNS runs; every run starts from a fresh image, and dirty"
  echo "pages are flushed (\`sync\`, not timed) before each timed step, and as much page cache as the step"
  echo "will write is freed just before it, so all tools meet the same page cache."
  echo "The tools take turns within each run, so a load on the machine falls on all of them alike; load"
  echo "average (1, 5, 15 min) at the start: $LOAD_START, at the end: $LOAD_END."
  echo
  echo "## Transfer and read-back"
  echo
  echo "Two recording sets of a ${MOVIE_MIB} MiB movie each (IFO and BUP of $IFO_BYTES bytes): #1 onto an"
  echo "empty disc, #2 appended (management files replaced, movie appended). \`get\` reads the whole"
  echo "movie (${MOVIE_MIB} MiB, between the two transfers) back into a local file. Peers: \`dd bs=128k conv=notrunc\` writing the"
  echo "same bytes into the same kind of image (the limit of this path); udfclient writing the same"
  echo "files into a mkudffs DVD-RAM image (it has no append: the second movie is a second file of"
  echo "the same bytes); \`7zz x\` extracting the movie$( [ "$X7_SOURCE" = udfclient ] && printf '%s' \
    ' from the udfclient image, where the same bytes are an ordinary file: 7-Zip does not read the recorder'"'"'s real-time file (it answers `'"${X7_ERROR:-an error}"'`: it refuses a file whose extents add up to more than its length, and the real-time file'"'"'s run-out extent lies after the data)')."
  echo "The first run checks every tool's result byte for byte (untimed): the movie read back, and after"
  echo "#2 the whole movie (the first recording followed by the second) and the new IFO."
  echo
  echo "| step | tool | wall (median) | min … max | throughput | ratio to dd | peak memory |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for c in "transfer #1" "transfer #2" "get"; do
    dd_ns=$(med "$c" dd)
    for t in quarto dd udfclient 7zz; do
      m=$(med "$c" "$t")
      [ -n "$m" ] || continue
      awk -F'\t' -v c="$c" -v t="$t" -v dd="$dd_ns" '$1 == c && $2 == t {
        printf "| %s | %s | %.3f s | %.3f … %.3f s | %.0f MiB/s | %.2f | %.1f MiB |\n",
          c, t, $4 / 1e9, $5 / 1e9, $6 / 1e9, $8 / 1048576 / ($4 / 1e9), $4 / dd, $7 / 1024 }' "$WORK/medians.tsv"
    done
  done
  echo
  echo "udfclient's figures include a fixed wait at the end of every session (its buffer-cache thread"
  echo "is joined on exit): a session that only enters the volume and quits takes"
  echo "$(ns_to_s "$(med "idle session" "udfclient -W")") s writable and $(ns_to_s "$(med "idle session" udfclient)") s read-only (median of 3)."
  echo
  echo "![wall time and throughput](plot.png)"
  echo
  echo "## CPU instructions per MiB moved (callgrind)"
  echo
  echo "\`quarto transfer\` of a set with a ${CG_SMALL_MIB} MiB and with a ${CG_MIB} MiB movie onto a blank image. Per MiB"
  echo "is the slope between the two (fixed costs drop out); the library's share is the tool's"
  echo "\`main\` less the emulated drive (\`CEmulatedDrive::Execute\`, with the image-file calls below it)"
  echo "less the local-file calls (\`platform::File*\` on the staging files). Kernel work (the copies of"
  echo "\`read\`/\`pwrite\`) is invisible to callgrind and belongs to the file I/O, not to the library."
  echo
  echo "| share | per MiB moved | ${CG_MIB} MiB transfer in total |"
  echo "|---|---:|---:|"
  echo "| whole process | $(fmt_ir "$PER_MIB_TOTAL") | $(fmt_ir "$L_T") |"
  echo "| library's own work | $(fmt_ir "$PER_MIB_LIB") | $(fmt_ir $((L_M - L_D - L_F))) |"
  echo "| emulated drive | $(fmt_ir "$PER_MIB_DRIVE") | $(fmt_ir "$L_D") |"
  echo "| local-file calls | $(fmt_ir "$PER_MIB_FILES") | $(fmt_ir "$L_F") |"
  echo
  echo "Fixed cost of one transfer run (intercept): $(fmt_ir "$FIXED_TOTAL") instructions in the whole process,"
  echo "$(fmt_ir "$FIXED_LIB") of them in the library and tool (open, prepare, mount, directory, integrity updates)."
  echo "One core runs $(fmt_ir "$IPS") instructions per second (gzip -1 on 16 MiB: $(fmt_ir "$GZIP_IR") instructions"
  echo "in $GZIP_USER s of user time), so the library's own work at 12x (16.6 MB/s) takes **${CORE_SHARE} %** of one core."
  echo
  echo "Largest self costs in the ${CG_MIB} MiB transfer:"
  echo
  echo '```'
  echo "$CG_TOP"
  echo '```'
  echo
  echo "## A full disc: mount, check, estimate, fits"
  echo
  echo "$FULL_RECORDINGS recording sets transferred one after another onto a blank image (each appends"
  echo "$((FILL_MOVIE / 1048576)) MiB to the movie), then $CUTS_DONE range removals (\`quarto cut\`, 32 to 106 blocks, some off"
  echo "the ECC boundaries) fragment the movie and the free space: the movie has $MOVIE_EXTENTS allocation"
  echo "descriptors and $FREE_FULL blocks are free, in pieces. Setup: $FILL_SETUP s. \`check\` on it: $CHECK_RESULT."
  [ -n "$CUT_REFUSED" ] && echo "(The range removal after the last one was refused, as it should be: \`$CUT_REFUSED\`.)"
  echo "estimate and fits are asked about a set whose movie has the size of the free space. Each"
  echo "figure is one process: start-up, open, prepare, mount, the operation."
  echo
  echo "| operation | full disc (median of $FAST_RUNS) | blank disc | instructions, full | instructions, blank |"
  echo "|---|---:|---:|---:|---:|"
  for op in $OPS; do
    full_ir=$(awk -F'\t' -v o="$op" '$1 == "full+cuts" && $2 == o { print $3 }' "$WORK/fill.tsv")
    blank_ir=$(awk -F'\t' -v o="$op" '$1 == "0%" && $2 == o { print $3 }' "$WORK/fill.tsv")
    echo "| $op$([ "$op" = info ] && printf ' (mount)') | $(ms "$(med "$op (full)" quarto)") ms | $(ms "$(med "$op (blank)" quarto)") ms | $(fmt_ir "$full_ir") | $(fmt_ir "$blank_ir") |"
  done
  echo "| process start-up (\`--help\`) | $(ms "$(med start-up quarto)") ms | | | |"
  echo
  echo "Instructions against the fill of the disc (whole process; the emulated drive's share in"
  echo "brackets):"
  echo
  echo "| fill | info (mount) | estimate | fits | check | transfer of one recording |"
  echo "|---|---:|---:|---:|---:|---:|"
  awk -F'\t' '{ if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } v[$1, $2] = $3; d[$1, $2] = $4 }
    function f(l, o) { return ((l, o) in v) ? sprintf("%.2f M (%.2f M)", v[l, o] / 1e6, d[l, o] / 1e6) : "–" }
    END { for (i = 1; i <= n; i++) { l = order[i]
      printf "| %s | %s | %s | %s | %s | %s |\n", l, f(l, "info"), f(l, "estimate"), f(l, "fits"),
        f(l, "check"), f(l, "transfer") } }' "$WORK/fill.tsv"
  echo
  awk -F'\t' '$1 == "fill transfer" { n++; t[n] = $4; b = $6 }
    END { if (n) printf "Fill transfers of %.0f MiB, timed (those not under callgrind): first %.3f s, last %.3f s, %d in all.\n", b / 1048576, t[1] / 1e9, t[n] / 1e9, n }' "$RAW"
  echo
  echo "## Targets"
  echo
  q1=$(med "transfer #1" quarto); d1=$(med "transfer #1" dd); u1=$(med "transfer #1" udfclient)
  q2=$(med "transfer #2" quarto); d2=$(med "transfer #2" dd); u2=$(med "transfer #2" udfclient)
  qg=$(med get quarto); dg=$(med get dd); ug=$(med get udfclient)
  mount_est=$(awk -v a="$(med "estimate (full)" quarto)" 'BEGIN { printf "%.1f", a / 1e6 }')
  awk -v q1="$q1" -v d1="$d1" -v u1="$u1" -v q2="$q2" -v d2="$d2" -v u2="$u2" -v qg="$qg" -v dg="$dg" \
    -v ug="$ug" -v core="$CORE_SHARE" -v me="$mount_est" 'function ok(c) { return c ? "met" : "**missed**" }
    BEGIN {
      printf "| target | figure | |\n|---|---:|---|\n"
      printf "| transfer #1 within 1.25x of dd | %.2f | %s |\n", q1 / d1, ok(q1 / d1 <= 1.25)
      printf "| transfer #2 within 1.25x of dd | %.2f | %s |\n", q2 / d2, ok(q2 / d2 <= 1.25)
      printf "| get within 1.25x of dd | %.2f | %s |\n", qg / dg, ok(qg / dg <= 1.25)
      printf "| ahead of udfclient (transfer #1, #2, get) | %.1fx, %.1fx, %.1fx faster | %s |\n", u1 / q1, u2 / q2, ug / qg, ok(q1 < u1 && q2 < u2 && qg < ug)
      printf "| library below 1%% of one core at 16.6 MB/s | %s %% | %s |\n", core, ok(core < 1)
      printf "| mount plus estimate on a full disc below 50 ms | %s ms | %s |\n", me, ok(me < 50)
    }'
  # Cost against fill: an operation whose instruction count on the fullest disc it was
  # measured on exceeds its count on the blank disc by more than a tenth grows with the fill.
  awk -F'\t' '{ if (!($2 in first)) { first[$2] = $3; order[++n] = $2 } last[$2] = $3 }
    END { grow = ""; for (i = 1; i <= n; i++) { o = order[i]
        if (last[o] > 1.1 * first[o]) grow = grow (grow ? ", " : "") sprintf("%s %.1fx", o, last[o] / first[o]) }
      printf "| no operation whose cost grows with the fill (instructions, blank to full) | %s | %s |\n",
        grow ? grow : "none grows", grow ? "**missed**" : "met" }' "$WORK/fill.tsv"
  echo
  if [ -f "$ROOT/bench/NOTES.md" ]; then
    cat "$ROOT/bench/NOTES.md"
  fi
} >"$OUT"

# The plot, from the medians (bench/plot.sh can redraw it from bench/results.tsv alone).
bench/plot.sh "$ROOT/bench/results.tsv" "$ROOT/bench/plot.png" "$MOVIE_MIB" "$RUNS"
