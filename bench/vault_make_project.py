#!/usr/bin/env python3
"""Writes a project-like folder of about SIZE_MB megabytes for the sealing
benchmarks: three fifths photos (random bytes, stored), the rest text
(scene JSON, SVG, Markdown; deflated).

  vault_make_project.py DIR SIZE_MB
"""
import os
import random
import sys

out, size_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["frame", "layer", "text", "image", "group", "kit:Headline", "x", "y", "w", "h", "fill",
         "#3861f9", "#0b0b0c", "opacity", "rotation", "Stack Sans Headline", "Switzer", "poster"]
photo_bytes = size_mb * 3 // 5 << 20
text_bytes = (size_mb << 20) - photo_bytes
os.makedirs(out, exist_ok=True)
i = 0
while photo_bytes > 0:
    n = min(photo_bytes, rng.randint(2, 6) << 20)
    d = os.path.join(out, "assets", "shoot-%02d" % (i // 10))
    os.makedirs(d, exist_ok=True)
    ext = (".jpg", ".png", ".webp")[i % 3]
    with open(os.path.join(d, "photo-%03d%s" % (i, ext)), "wb") as f:
        f.write(os.urandom(n))
    photo_bytes -= n
    i += 1
i = 0
while text_bytes > 0:
    n = min(text_bytes, rng.randint(20, 400) << 10)
    d = os.path.join(out, "designs", "d_%02d-poster" % (i // 20 + 1))
    os.makedirs(os.path.join(d, "layers"), exist_ok=True)
    parts, size = [], 0
    while size < n:
        w = rng.choice(words)
        line = '{"%s": %d, "%s": "%s"},\n' % (w, rng.randint(0, 4000), rng.choice(words), rng.choice(words))
        parts.append(line)
        size += len(line)
    ext = (".json", ".svg", ".md", ".tsx")[i % 4]
    with open(os.path.join(d, "layers", "part-%03d%s" % (i, ext)), "w") as f:
        f.write("".join(parts))
    text_bytes -= n
    i += 1
