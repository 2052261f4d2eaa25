#!/bin/bash
# CPU per MB of the flood with the history and the reading log (--log) on,
# against the same flood without them: PAIRS alternating runs of LINES lines,
# and the median of each pair's ratio (other guests of a shared machine only
# ever add time, and they add it to both runs of a pair alike).
#   bash bench/compare_flood.sh [PAIRS] [LINES]
set -euo pipefail
pairs=${1:-9}
lines=${2:-2000000}
bench=${BENCH:-./build/bench/bench_flood}
cpu() { "$bench" "$lines" "$@" 2>/dev/null | awk '/CPU per MB/ {print $4}'; }
ratios=() without=() with=()
for ((i = 0; i < pairs; i++)); do
    a=$(cpu nohistory)
    b=$(cpu readings)
    without+=("$a") with+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", b / a}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "without history and log: CPU per MB median $(median "${without[@]}") s (${without[*]})"
echo "with history and --log:  CPU per MB median $(median "${with[@]}") s (${with[*]})"
echo "ratio per pair: median $(median "${ratios[@]}") (${ratios[*]})"
