#!/bin/sh
# Side by side in one run: our engine and puppeteer-core on the same Debian
# chromium and the same page, alternating so both see the same machine.
# Usage: bench/render/compare.sh BUILD_DIR [ROUNDS] [RENDERS]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build folder}
rounds=${2:-3}
renders=${3:-30}
page="$here/testdata/render/bench-page.html"
i=0
while [ "$i" -lt "$rounds" ]; do
  "$build/bench/render_bench" "$page" "$renders"
  node "$here/bench/render/puppeteer.mjs" "$page" "$renders"
  i=$((i + 1))
done
