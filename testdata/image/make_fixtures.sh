#!/bin/sh
# Regenerates the image fixtures (small files, committed). Needs ImageMagick
# (/usr/bin/convert), cwebp, img2webp and python3. Run from this folder.
set -eu
IM=/usr/bin/convert
cd "$(dirname "$0")"
rm -f ./*.png ./*.jpg ./*.gif ./*.bmp ./*.tif ./*.webp

# PNG
$IM -size 8x6 xc:'#3366cc' -alpha set \( -size 1x1 xc:'rgba(255,0,0,0.5)' \) -geometry +2+3 -compose copy -composite PNG32:rgba_translucent.png
$IM -size 8x6 gradient:yellow-navy PNG24:rgb.png
$IM -size 8x6 xc:red -alpha set -region 2x1+1+1 -alpha transparent +region PNG8:palette_trns.png
$IM -size 8x6 gradient:white-black -colorspace gray -define png:color-type=0 -depth 8 gray.png
$IM -size 8x6 gradient:'rgba(255,0,0,1)-rgba(0,0,255,0.25)' -depth 16 PNG64:rgba16.png
$IM -size 16x12 gradient:green-white -interlace PNG PNG24:interlaced.png
$IM -size 1x5 gradient:red-blue PNG24:onepx.png


# JPEG
$IM rgb.png -quality 90 rgb.jpg
$IM -size 8x6 xc:'#808080' -colorspace gray -quality 95 gray.jpg
$IM -size 8x6 xc:red -colorspace cmyk -quality 95 cmyk.jpg
$IM -size 16x12 gradient:orange-purple -interlace JPEG -quality 90 progressive.jpg
$IM -size 1x5 gradient:red-blue -quality 95 onepx.jpg
$IM -seed 7 -size 320x240 plasma:fractal -quality 75 photo.jpg
head -c 2000 photo.jpg > truncated.jpg
# 8x6 with a white top-left corner, tagged "rotate 90 clockwise to view".
$IM -size 8x6 xc:black -fill white -draw 'rectangle 0,0 1,1' -quality 95 plain.jpg
python3 - <<'PY'
import struct
d = open("plain.jpg", "rb").read()
ifd = struct.pack("<H", 1) + struct.pack("<HHII", 0x0112, 3, 1, 6) + struct.pack("<I", 0)
tiff = b"II" + struct.pack("<HI", 42, 8) + ifd
body = b"Exif\0\0" + tiff
open("oriented6.jpg", "wb").write(d[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + d[2:])
PY
rm plain.jpg

# GIF
$IM -size 8x6 xc:blue -alpha set -region 2x2+3+2 -alpha transparent +region transparent.gif
$IM -size 8x6 gradient:red-yellow -interlace GIF interlaced.gif
$IM -size 8x6 xc:red xc:lime -loop 0 animated.gif

# BMP
$IM rgb.png BMP3:rgb24.bmp
$IM rgba_translucent.png BMP:rgba32.bmp
$IM rgb.png -colors 16 -type palette BMP3:palette8.bmp
$IM -size 8x6 pattern:checkerboard -monochrome BMP3:mono1.bmp

# TIFF
$IM rgb.png -compress lzw rgb.tif
$IM rgba_translucent.png -compress zip rgba.tif
$IM gray.png gray.tif
$IM rgb.png -orient RightTop oriented6.tif

# WebP
cwebp -quiet -q 80 rgb.png -o lossy.webp
cwebp -quiet -lossless rgba_translucent.png -o lossless_alpha.webp
cwebp -quiet -q 80 -alpha_q 100 rgba_translucent.png -o lossy_alpha.webp
$IM -size 8x6 xc:red PNG24:frame1.png
$IM -size 8x6 xc:lime PNG24:frame2.png
img2webp -lossless frame1.png frame2.png -o animated.webp
rm frame1.png frame2.png
cwebp -quiet -q 90 -metadata exif oriented6.jpg -o oriented6.webp

# Hostile headers: tiny files that declare about 10^10 pixels.
python3 - <<'PY'
import struct, zlib
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)
open("bomb.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 4000)) + chunk(b"IEND", b""))
sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, 65000, 65000, 3) + b"\x01\x22\x00\x02\x11\x01\x03\x11\x01"
sos = b"\xff\xda" + struct.pack(">HB", 12, 3) + b"\x01\x00\x02\x11\x03\x11" + b"\x00\x3f\x00"
open("bomb.jpg", "wb").write(b"\xff\xd8" + sof + sos + b"\x00" * 64 + b"\xff\xd9")
gif = b"GIF89a" + struct.pack("<HHBBB", 65535, 65535, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
gif += b"," + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + b"\x02\x02\x44\x01\x00;"
open("bomb.gif", "wb").write(gif)
bmp_info = struct.pack("<IiiHHIIiiII", 40, 100000, 100000, 1, 24, 0, 0, 2835, 2835, 0, 0)
open("bomb.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 54 + 64, 0, 0, 54) + bmp_info + b"\0" * 64)
# WebP: a lossy key frame header declaring 16383 x 16383.
vp8 = bytes([0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a]) + struct.pack("<HH", 16383, 16383) + b"\0" * 20
riff = b"WEBP" + b"VP8 " + struct.pack("<I", len(vp8)) + vp8
open("bomb.webp", "wb").write(b"RIFF" + struct.pack("<I", len(riff)) + riff)
# TIFF: 100000 x 100000, one strip of a few bytes.
entries = [(256, 4, 1, 100000), (257, 4, 1, 100000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, 8 + 2 + 12 * 9 + 4), (277, 3, 1, 1), (278, 4, 1, 100000), (279, 4, 1, 16)]
ifd = struct.pack("<H", len(entries)) + b"".join(
    struct.pack("<HHI", t, ty, n) + (struct.pack("<HH", v, 0) if ty == 3 else struct.pack("<I", v)) for t, ty, n, v in entries) + struct.pack("<I", 0)
open("bomb.tif", "wb").write(b"II*\0" + struct.pack("<I", 8) + ifd + b"\0" * 16)
PY

# Hostile bodies under the pixel cap: a 1x1 PNG whose text chunk claims
# almost 2 GiB, and a progressive JPEG that declares 12000x12000 but stops a
# few bytes into its first scan.
python3 - <<'PY'
import struct, zlib
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
text = struct.pack(">I", 0x7ffffff0) + b"tEXt" + b"Comment\0" + b"x" * 40
idat = chunk(b"IDAT", zlib.compress(b"\0\0\0\0"))
open("text_bomb.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + text + idat + chunk(b"IEND", b""))
d = bytearray(open("progressive.jpg", "rb").read())
sof = d.find(b"\xff\xc2")
d[sof + 5:sof + 9] = struct.pack(">HH", 12000, 12000)
open("progressive_cut.jpg", "wb").write(bytes(d[:d.find(b"\xff\xda") + 60]))
PY
