#!/bin/sh
# The starter poster and the all-types design (every kit type, drawn at the
# starter's pixel size: half its 2160x2700 canvas) through
# render_design_bench, taking turns round by round so that every binary
# and design sees the same machine. Give two binaries (an older build's
# first) to put them side by side. Prints one JSON line per binary, design
# and round, with "x_starter": the design's prepared median over the
# starter's of the same binary and round.
# Usage: bench/render/rich_vs_starter.sh BENCH [BENCH...] [-- ROUNDS RENDERS]
set -e
repo=$(cd "$(dirname "$0")/../.." && pwd)
benches=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do benches="$benches $1"; shift; done
[ "$1" = "--" ] && shift
rounds=${1:-2}
renders=${2:-8}
starter="$repo/testdata/render/poster-covers/designs/d_01-untitled"
rich="$repo/testdata/kit/all-types/designs/d_01-all"
prepared() { sed -n 's/.*"prepared_median_ms":\([0-9.]*\).*/\1/p'; }
i=0
while [ "$i" -lt "$rounds" ]; do
  for b in $benches; do
    s=$("$b" "$starter" "$renders" 1)
    r=$("$b" "$rich" "$renders" 0.5)
    x=$(printf '%s %s\n' "$(echo "$r" | prepared)" "$(echo "$s" | prepared)" | awk '{ printf "%.2f", $1 / $2 }')
    echo "{\"bench\":\"$b\",\"round\":$i,\"starter\":$s}"
    echo "{\"bench\":\"$b\",\"round\":$i,\"x_starter\":$x,\"all_types\":$r}"
  done
  i=$((i + 1))
done
