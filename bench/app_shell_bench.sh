#!/usr/bin/env bash
# Runs the window's benchmarks under one virtual display: first paint (10
# fresh processes; hyperfine for the whole process life), the round trip of
# 1,000 empty bridge calls, and 10,000 events at 10,000 per second.
# Usage: bench/app_shell_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/app_shell_bench
export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c "
  echo '# first paint, one fresh process each'
  for i in 1 2 3 4 5 6 7 8 9 10; do $bin first-paint; done
  echo '# whole process: start, first paint, close'
  hyperfine --warmup 1 --runs 10 --style basic '$bin first-paint'
  echo '# round trip of 1000 empty calls (ms)'
  $bin roundtrip 1000
  echo '# 10000 events at 10000 per second'
  $bin events 10000 10000
  echo '# 10000 events in one burst'
  $bin events 10000 100000000
" 2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)
