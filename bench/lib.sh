# Helpers of bench/run.sh: timing with peak memory, medians, callgrind cost splits.
# Sourced; expects WORK (scratch folder) and RAW (the raw results file) to be set.

die() { echo "bench: $*" >&2; exit 1; }
say() { echo "bench: $*" >&2; }

# Release build of the tool in $BUILD (log in $WORK/build.log); sets Q to the tool's path.
build_release_tool() {
  say "release build in $BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUARTO_TESTS=OFF >"$WORK/build.log" 2>&1 ||
    { tail -20 "$WORK/build.log" >&2; die "cmake failed"; }
  cmake --build "$BUILD" -j 8 --target quarto_tool >>"$WORK/build.log" 2>&1 ||
    { grep -m10 error "$WORK/build.log" >&2; die "build failed"; }
  Q=$BUILD/tools/quarto/quarto
}

# ---- Timing ------------------------------------------------------------------------------
# tm CMD...: runs one command under GNU time, appending its peak resident set (KiB) to
# $WORK/rss. Exit statuses listed in TM_OK (default "0") count as success.
TM_OK="0"
tm() {
  local rc=0
  /usr/bin/time -f '%M' -o "$WORK/rss.one" "$@" >>"$WORK/cmd.out" 2>>"$WORK/cmd.err" || rc=$?
  case " $TM_OK " in
    *" $rc "*) ;;
    *) tail -5 "$WORK/cmd.err" >&2; die "failed ($rc): $*" ;;
  esac
  tail -1 "$WORK/rss.one" >>"$WORK/rss"
}

# make_room BYTES: frees about BYTES of page cache right now, by writing a scratch file and
# deleting it before it reaches the disc. A timed step that writes BYTES then finds free
# pages instead of having to reclaim them, whatever the step before it left behind.
make_room() {
  [ "$1" -gt 0 ] || return 0
  head -c "$1" /dev/zero >"$WORK/room.tmp"
  rm -f "$WORK/room.tmp"
}

# measure CASE TOOL RUN BYTES FUNC ARGS...: makes room for BYTES, flushes dirty pages (so
# earlier steps do not write back during this one), then times FUNC ARGS (which runs its
# commands through tm) and appends "CASE TOOL RUN WALL_NS PEAK_KIB BYTES" to $RAW.
measure() {
  local case=$1 tool=$2 run=$3 bytes=$4 start end rss
  shift 4
  make_room "$bytes"
  sync
  : >"$WORK/rss"; : >"$WORK/cmd.out"; : >"$WORK/cmd.err"
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  rss=$(sort -n "$WORK/rss" | tail -1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$tool" "$run" $((end - start)) "${rss:-0}" "$bytes" >>"$RAW"
  say "$(printf '%-14s %-10s run %s: %8.3f s' "$case" "$tool" "$run" "$(ns_to_s $((end - start)))")"
}

ns_to_s() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }

# medians RAWFILE: one line per (case, tool) in first-seen order:
# "CASE TOOL N MEDIAN_NS MIN_NS MAX_NS PEAK_KIB BYTES".
medians() {
  awk -F'\t' '
    { key = $1 "\t" $2
      if (!(key in n)) order[++keys] = key
      v[key, ++n[key]] = $4
      if ($5 > rss[key]) rss[key] = $5
      bytes[key] = $6 }
    END {
      for (k = 1; k <= keys; k++) {
        key = order[k]; m = n[key]
        for (i = 1; i <= m; i++) a[i] = v[key, i]
        for (i = 2; i <= m; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
        med = (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
        printf "%s\t%d\t%.0f\t%.0f\t%.0f\t%d\t%d\n", key, m, med, a[1], a[m], rss[key], bytes[key]
      }
    }' "$1"
}

# ---- Instruction counts ------------------------------------------------------------------
# callgrind OUT CMD...: runs CMD under callgrind (no instrumentation of system calls' kernel
# side, which valgrind cannot see) and leaves the profile in OUT.
callgrind() {
  local out=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" --dump-instr=no "$@" \
    >>"$WORK/cmd.out" 2>>"$WORK/cmd.err" || { tail -5 "$WORK/cmd.err" >&2; die "callgrind failed: $*"; }
}

# cg_total OUT: total instructions (Ir) of the profile.
cg_total() { awk '/^(summary|totals):/ { print $2; exit }' "$1"; }

# cg_incl OUT REGEX: the largest inclusive Ir among functions whose name matches REGEX
# (the outermost of a recursive or nested group is the largest).
cg_incl() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v re="$2" '
      /^ *[0-9,]+ / {
        ir = $1; gsub(",", "", ir)
        name = $0; sub(/^ *[0-9,]+ *(\([^)]*\))? */, "", name)
        if (name ~ re && ir + 0 > best) best = ir + 0 }
      END { printf "%.0f\n", best + 0 }'
}

# cg_sum OUT REGEX: the sum of the inclusive Ir of the functions matching REGEX (for
# functions that do not call one another, such as the local-file wrappers).
cg_sum() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v re="$2" '
      /^ *[0-9,]+ / {
        ir = $1; gsub(",", "", ir)
        name = $0; sub(/^ *[0-9,]+ *(\([^)]*\))? */, "", name)
        if (name ~ re) s += ir }
      END { printf "%.0f\n", s + 0 }'
}

# cg_top OUT N: the N functions with the largest self cost, as "Ir  share  function" lines.
cg_top() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null |
    awk -v n="$2" '
      /^ *[0-9,]+ / && !/PROGRAM TOTALS/ && c < n {
        line = $0; sub(/^ */, "", line); sub(/ \[[^]]*\]$/, "", line); print line; c++ }'
}
