#!/bin/sh
# Renders back to back as a person meets them after an agent's turn, side by
# side in one run: `lumarel-dev render design DIR --repeat N` (this build's
# engine, its prepared tabs included) and puppeteer-core opening a new tab
# per render of the same poster as a static page (the design's live page,
# served by the same tool), once in its default browser context and once
# with a context per render as the engine's sandbox has, each on the full
# browser and on its headless build. Rounds alternate so that all see the
# same machine. Prints one JSON line per client and round, medians in ms.
# Usage: bench/render/repeat_vs_peer.sh LUMAREL_DEV DESIGN_DIR [ROUNDS] [RENDERS]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
dev=${1:?lumarel-dev}
design=${2:?design folder}
rounds=${3:-3}
renders=${4:-9}
tmp=$(mktemp -d)
trap 'exec 3>&-; [ -n "$serve" ] && wait "$serve"; rm -rf "$tmp"' EXIT
mkfifo "$tmp/in"
"$dev" render design "$design" --serve <"$tmp/in" >"$tmp/url" &
serve=$!
exec 3>"$tmp/in"
while [ ! -s "$tmp/url" ]; do
  kill -0 "$serve" 2>/dev/null || { echo "the live page did not start" >&2; exit 1; }
  sleep 0.1
done
live=$(head -n 1 "$tmp/url")
# The peer runs on the full browser and on its headless build, whichever
# are installed; the engine picks one of them itself.
peers=""
for b in /usr/lib/chromium/chromium /usr/lib/chromium/chromium-headless-shell; do
  [ -x "$b" ] && peers="$peers $b"
done
size=$(python3 -c 'import json,sys; c=json.load(open(sys.argv[1])).get("canvas",{}); print("%dx%d" % (c.get("w",1080)*c.get("frames",1), c.get("h",1350)))' "$design/scene.json")
i=0
while [ "$i" -lt "$rounds" ]; do
  "$dev" render design "$design" --repeat "$renders" 2>&1 >/dev/null |
    sed -n 's/.*renders: \(.*\) ms$/\1/p' | tr ' ' '\n' | sort -n |
    awk '{ v[NR] = $1 } END { printf "{\"client\":\"lumarel-dev --repeat\",\"renders\":%d,\"median_ms\":%s,\"min_ms\":%s}\n", NR, v[int((NR + 1) / 2)], v[1] }'
  for peer in $peers; do
    LUMAREL_PEER_BROWSER=$peer node "$here/bench/render/puppeteer.mjs" "$live" "$renders" --size "$size"
    LUMAREL_PEER_BROWSER=$peer node "$here/bench/render/puppeteer.mjs" "$live" "$renders" --size "$size" --contexts 1
  done
  i=$((i + 1))
done
