#!/usr/bin/env bash
# Draws the wall time and throughput of the transfer and get steps, one bar per tool, from the
# medians bench/run.sh leaves in bench/results.tsv ("CASE TOOL N MEDIAN_NS MIN MAX KIB BYTES").
#   bench/plot.sh [RESULTS.TSV] [PLOT.PNG] [MOVIE_MIB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")"
results=${1:-results.tsv}
png=${2:-plot.png}
movie=${3:-1024}
runs=${4:-5}
data=$(mktemp)
trap 'rm -f "$data"' EXIT
awk -F'\t' 'BEGIN { split("quarto dd udfclient 7zz", tools, " ") }
  { w[$1, $2] = $4 / 1e9; b[$1] = $8 }
  END { n = split("transfer #1|transfer #2|get", cs, "|")
    for (i = 1; i <= n; i++) { c = cs[i]; line = "\"" c "\""
      for (j = 1; j <= 4; j++)
        line = line " " ((c, tools[j]) in w ? sprintf("%.3f %.1f", w[c, tools[j]], b[c] / 1048576 / w[c, tools[j]]) : "- -")
      print line } }' "$results" >"$data"
gnuplot <<GP
set terminal pngcairo size 1100,480 font "sans,10"
set output "$png"
set datafile missing "-"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key below horizontal
set grid ytics
set multiplot layout 1,2 title "Recording sets of ${movie} MiB movies on a 4.7 GB image (median of ${runs} runs)"
set title "wall time (s), lower is better"
set logscale y
plot "$data" using 2:xtic(1) title "quarto", '' using 4 title "dd (limit)", \
     '' using 6 title "udfclient", '' using 8 title "7zz x"
unset logscale y
set title "throughput (MiB/s), higher is better"
set yrange [0:*]
plot "$data" using 3:xtic(1) title "quarto", '' using 5 title "dd (limit)", \
     '' using 7 title "udfclient", '' using 9 title "7zz x"
unset multiplot
GP
