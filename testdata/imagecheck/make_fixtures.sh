#!/bin/sh
# Regenerates the photo-or-graphic fixtures (small files, committed). Needs
# ImageMagick (/usr/bin/convert) with the DejaVu fonts. Run from this folder.
set -eu
IM=/usr/bin/convert
cd "$(dirname "$0")"

# A photograph stand-in: fractal colour with sensor-like noise, no text.
$IM -seed 11 -size 640x420 plasma:fractal -blur 0x1.2 -attenuate 0.6 +noise Gaussian -quality 75 photo.jpg

# A flyer: flat saturated colour, a white card and five lines of text.
$IM -size 900x600 xc:'#2255dd' \
  -fill white -draw 'rectangle 470,60 860,540' \
  -font DejaVu-Sans-Bold -pointsize 44 -fill white -annotate +40+110 'Summer Sale' \
  -font DejaVu-Sans -pointsize 30 -annotate +40+190 'Fresh fruit and bread' \
  -annotate +40+250 'every Saturday morning' \
  -fill '#2255dd' -annotate +500+150 'Market Hall' -annotate +500+210 'from nine to noon' \
  PNG24:poster.png

# The same photograph with four lines of caption on it (letters without
# ascenders or descenders, so each line chains from end to end).
$IM photo.jpg -font DejaVu-Sans -pointsize 28 -fill white -stroke black -strokewidth 1 \
  -annotate +30+90 'we serve ice cream' -annotate +30+160 'on warm summer eves' \
  -annotate +30+230 'come in as soon as' -annotate +30+300 'our owners are near' \
  -quality 75 captioned.jpg
