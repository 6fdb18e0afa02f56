#!/usr/bin/env bash
# Start to a usable projects page beside a bare WebKitGTK window, in one run.
# Needs a build with -DLUMAREL_AUTOMATION=ON (scripts/e2e makes one).
# Usage: bench/start/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
LUMAREL_BUILD=${LUMAREL_BUILD:-$PWD/build} xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  node bench/start/bench.mjs "${1:-5}"
