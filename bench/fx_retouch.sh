#!/bin/sh
# Runs every case of fx_retouch in a process of its own (the peak memory is
# the process's) and prints one table: wall time (median and least of the
# runs), processor time per run, and the peak resident memory above what the
# process held before the case ran; then the patch search beside its plain
# form, and photo_preview's render at full size beside 1024 px.
#   bench/fx_retouch.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build}
runs=${2:-3}
bin="$build/bench/fx_retouch"
echo "| case | median ms | least ms | processor ms | peak MiB above the inputs |"
echo "|---|---|---|---|---|"
for c in fill pencil ink heal expand trace svg; do
  "$bin" "$c" --runs "$runs"
done
echo
"$bin" search --runs "$runs"
echo
"$bin" preview --runs "$runs"
