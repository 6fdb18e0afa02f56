#!/bin/sh
# Warm renders of a design before and after, side by side in one run: an
# older build's developer tool (its `render design --repeat` loop) and this
# build's render_design_bench, alternating so that both see the same
# machine. The older tool's first two renders are its warm-up.
# Usage: bench/render/before_after.sh OLD_LUMAREL_DEV BUILD_DIR DESIGN_DIR [ROUNDS] [RENDERS]
set -e
old=${1:?older lumarel-dev}
build=${2:?build folder}
design=${3:?design folder}
rounds=${4:-3}
renders=${5:-12}
i=0
while [ "$i" -lt "$rounds" ]; do
  "$old" render design "$design" --repeat $((renders + 2)) 2>&1 >/dev/null |
    sed -n 's/.*renders: \(.*\) ms$/\1/p' |
    tr ' ' '\n' | tail -n +3 | sort -n |
    awk '{ v[NR] = $1 } END { printf "{\"client\":\"before\",\"renders\":%d,\"median_ms\":%s,\"min_ms\":%s}\n", NR, v[int(NR / 2) + 1], v[1] }'
  "$build/bench/render_design_bench" "$design" "$renders"
  i=$((i + 1))
done
