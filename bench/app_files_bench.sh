#!/usr/bin/env bash
# The project files handler's figures: peak memory while a 30 MiB photo is
# streamed (this program, then python's http.server doing the same, each
# under /usr/bin/time -v), the median answer to a revalidation, the system
# calls of one revalidation (strace: no read of the file), and a 200 KB
# image over the page scheme under a virtual display.
# Usage: bench/app_files_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bench/app_files_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo '# 30 MiB photo to curl: peak memory (kB) of the serving process'
for i in 1 2 3; do
  /usr/bin/time -f '%M kB ours' "$bin" serve 30 >/dev/null
  /usr/bin/time -f '%M kB python http.server' python3 bench/render_page/serve_file.py 30
done
echo '# revalidation of an unchanged photo'
"$bin" revalidate 20000
echo '# system calls of 1000 revalidations (no read, pread or mmap of the photo)'
strace -f -c -e trace=openat,fstat,newfstatat,read,pread64,mmap -o "$tmp/strace" "$bin" revalidate 1000 >/dev/null
cat "$tmp/strace"
echo '# a 200 KB image over the page scheme, 500 times'
export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$build/bench/app_files_scheme" 500 \
  2> >(grep -v 'dbus-daemon\|SpiRegistry' >&2)
