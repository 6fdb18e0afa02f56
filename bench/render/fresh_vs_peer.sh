#!/bin/sh
# Fresh, prepared and back-to-back renders of one design beside
# puppeteer-core (its default context and a context per render), several
# rounds in one run. With OLD set to an older build's render_design_bench,
# each round runs it first, so that both builds see the same machine. Prints
# one line per build and round, medians in ms, and the fresh render's ratio
# to the peer's.
# Usage: [OLD=old/render_design_bench] bench/render/fresh_vs_peer.sh BUILD_DIR DESIGN_DIR [ROUNDS] [RENDERS]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build folder}
design=${2:?design folder}
rounds=${3:-3}
renders=${4:-10}
line() {
  python3 -c '
import json, sys
d = json.loads(sys.stdin.read())
p, c = d["peer"], d["peer_contexts"]
print("%-5s fresh %6.0f  prepared %5.0f  burst %5.0f  peer %5.0f  peer_contexts %5.0f  fresh/peer %.2f" % (
    sys.argv[1], d["fresh_median_ms"], d["prepared_median_ms"], d["burst_median_ms"],
    p["warm_median_ms"], c["warm_median_ms"], d["fresh_median_ms"] / p["warm_median_ms"]))
' "$1"
}
i=0
while [ "$i" -lt "$rounds" ]; do
  if [ -n "$OLD" ]; then
    "$OLD" "$design" "$renders" 1 "$here/bench/render/puppeteer.mjs" | line before
  fi
  "$build/bench/render_design_bench" "$design" "$renders" 1 "$here/bench/render/puppeteer.mjs" | line after
  i=$((i + 1))
done
