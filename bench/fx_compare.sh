#!/bin/sh
# Side by side with libvips: the Gaussian blur of one 12-megapixel plane of
# doubles (4000x3000) at sigma 10 and 92, each program reading the same vips
# file and writing its result. Then the cache: a 480-pixel preview of a
# 12-megapixel JPEG (a miss, from a cold start of the process) and a hit.
#
#   bench/fx_compare.sh BUILD_DIR [WORK_DIR]
#
# Needs hyperfine, vips (libvips-tools) and /usr/bin/convert.
set -eu
build=$1
work=${2:-$(mktemp -d)}
mkdir -p "$work"
gauss="$build/bench/fx_gauss"
dev="$build/tools/lumarel-dev/lumarel-dev"

python3 - "$work/plane.raw" <<'PY'
import array, math, random, sys
w, h = 4000, 3000
random.seed(3)
a = array.array('d', bytes(8 * w * h))
for y in range(h):
    cy = math.cos(y * 0.013)
    row = y * w
    for x in range(w):
        a[row + x] = 0.5 + 0.3 * math.sin(x * 0.01) * cy + random.uniform(-0.05, 0.05)
open(sys.argv[1], 'wb').write(a.tobytes())
PY
vips rawload "$work/plane.raw" "$work/plane.v" 4000 3000 1 --format double

# vips cuts its kernel where the Gaussian falls below min-ampl (0.2 by
# default, about 1.8 sigma); 0.011 is the 3-sigma radius ours uses.
hyperfine -N --warmup 1 --runs "${RUNS:-10}" \
  -n "ours sigma 10" "$gauss $work/plane.v $work/ours.raw 10" \
  -n "vips sigma 10" "vips gaussblur $work/plane.v $work/vips.v 10" \
  -n "vips sigma 10, 3-sigma kernel" "vips gaussblur $work/plane.v $work/vips.v 10 --min-ampl 0.011" \
  -n "ours sigma 92" "$gauss $work/plane.v $work/ours.raw 92" \
  -n "vips sigma 92" "vips gaussblur $work/plane.v $work/vips.v 92" \
  -n "copy only (the I/O both pay)" "vips copy $work/plane.v $work/copy.v"

mkdir -p "$work/project/assets"
echo '{}' > "$work/project/lumarel.json"
/usr/bin/convert -seed 3 -size 4000x3000 plasma:fractal -blur 0x1 -quality 90 "$work/project/assets/photo.jpg"
recipe="$work/recipe.json"
echo '[{"type":"blur","radius":12}]' > "$recipe"
hyperfine -N --warmup 1 --runs "${RUNS:-10}" \
  --prepare "rm -rf $work/cache" \
  -n "480 px preview of a 12 MP JPEG, miss" "$dev fx apply $work/project/assets/photo.jpg $recipe $work/p.png --width 480 --cache $work/cache"
"$dev" fx apply "$work/project/assets/photo.jpg" "$recipe" "$work/p.png" --width 480 --cache "$work/cache" >/dev/null
hyperfine -N --warmup 1 --runs "${RUNS:-10}" \
  -n "the same preview, hit" "$dev fx apply $work/project/assets/photo.jpg $recipe $work/p.png --width 480 --cache $work/cache"
