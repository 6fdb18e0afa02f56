#!/bin/sh
# $1: the program. It must refuse --automation and hold no WebDriver hook.
set -u
prog=$1
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prog" --automation 2>&1)
rc=$?
if [ "$rc" -ne 2 ] || [ "$out" != "ERR | unknown option: --automation" ]; then
  echo "lumarel --automation: exit $rc, said: $out" >&2
  exit 1
fi
if strings "$prog" | grep -i -e automation -e webdriver; then
  echo "the program above holds automation code" >&2
  exit 1
fi
