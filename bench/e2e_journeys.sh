#!/usr/bin/env bash
# The journeys' three figures, median of 5 runs: start to "/home" painted
# (the signed-in restart, through the landing), "Open" to the first drawn
# design, the scene's write to the design drawn again. Needs `scripts/e2e` (or a build with -DLUMAREL_AUTOMATION=ON) first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for i in $(seq "$runs"); do
  LUMAREL_BUILD=$PWD/build LUMAREL_E2E_FIGURES="$out/$i.json" \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    node --test --test-concurrency=1 e2e/journeys.test.mjs >"$out/$i.log" 2>&1 || { cat "$out/$i.log"; exit 1; }
done
node -e '
const fs = require("fs");
const runs = process.argv.slice(1).map((f) => JSON.parse(fs.readFileSync(f, "utf8")));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
for (const [key, what] of [["homePainted", "start to /home painted"], ["openToLive", "Open to the first live frame (or drawn design)"], ["writeToReload", "scene write to the reloaded frame (or design drawn again)"]]) {
  const xs = runs.flatMap((r) => r[key]);
  console.log(`${what}: median ${Math.round(median(xs))} ms of ${xs.length} (${xs.map(Math.round).join(", ")})`);
}' "$out"/*.json
