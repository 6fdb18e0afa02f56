#!/bin/sh
# Side by side with ImageMagick: decode a 12-megapixel JPEG, resize it to
# 1080 pixels wide with Catmull-Rom and write a PNG.
#   bench/image_compare.sh BUILD_DIR
# Needs hyperfine and /usr/bin/convert (the convert first on PATH may be a
# stand-in).
set -eu
build=${1:?usage: image_compare.sh BUILD_DIR}
dev="$build/tools/lumarel-dev/lumarel-dev"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/convert -seed 3 -size 4000x3000 plasma:fractal -blur 0x1 -quality 90 "$work/in.jpg"
hyperfine -N --warmup 2 --runs "${RUNS:-10}" \
  "$dev image resize --kernel catmullrom --width 1080 $work/in.jpg $work/ours.png" \
  "/usr/bin/convert $work/in.jpg -filter Catrom -resize 1080x $work/im.png"
/usr/bin/identify -format '%f %m %w %h\n' "$work/ours.png" "$work/im.png"
