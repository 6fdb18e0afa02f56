#!/usr/bin/python3
# The fill of a known hole on textured photos, beside OpenCV's inpainting
# (Debian python3-opencv, cv2.inpaint with TELEA) on the same hole: the
# root-mean-square error against the original inside the hole, per photo,
# and the time of each. Writes, per photo, original | hole | ours | TELEA
# side by side to OUT_DIR for a look.
#   scripts/setup bench  (once, for python3-opencv)
#   bench/fx_retouch_quality.py [BUILD_DIR] [OUT_DIR]
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else "build"
out_dir = sys.argv[2] if len(sys.argv) > 2 else None
tool = os.path.join(build, "bench", "fx_retouch")

# photo, hole: ("disc", cx, cy, r) or ("box", x0, y0, x1, y1), as fractions
# of the width and height (the box a removed person, the disc a blemish).
CASES = [
    ("grass.jpg", ("disc", 0.5, 0.5, 0.08)),
    ("grass.jpg", ("box", 0.35, 0.2, 0.6, 0.85)),
    ("brick.jpg", ("disc", 0.45, 0.55, 0.08)),
    ("gravel.jpg", ("box", 0.3, 0.3, 0.55, 0.75)),
    ("astronaut.jpg", ("disc", 0.5, 0.45, 0.07)),
    ("coffee.jpg", ("box", 0.05, 0.55, 0.25, 0.95)),
    ("chelsea.jpg", ("box", 0.12, 0.1, 0.27, 0.6)),
]


def hole_mask(shape, hole):
    h, w = shape[:2]
    m = np.zeros((h, w), np.uint8)
    if hole[0] == "disc":
        cv2.circle(m, (int(hole[1] * w), int(hole[2] * h)), int(hole[3] * min(w, h)), 255, -1)
    else:
        cv2.rectangle(m, (int(hole[1] * w), int(hole[2] * h)), (int(hole[3] * w) - 1, int(hole[4] * h) - 1), 255, -1)
    return m


def rmse(a, b, m):
    d = a.astype(np.float64)[m > 0] - b.astype(np.float64)[m > 0]
    return float(np.sqrt(np.mean(d * d)))


def main():
    print("| photo | hole px | ours RMSE | TELEA RMSE | ours ms | TELEA ms |")
    print("|---|---|---|---|---|---|")
    worse = 0
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, hole) in enumerate(CASES):
            photo_path = os.path.join(root, "testdata", "fx", name)
            photo = cv2.imread(photo_path)
            mask = hole_mask(photo.shape, hole)
            mask_path = os.path.join(tmp, f"mask{i}.png")
            ours_path = os.path.join(tmp, f"ours{i}.png")
            cv2.imwrite(mask_path, mask)
            t0 = time.perf_counter()
            subprocess.run([tool, "hole", photo_path, mask_path, ours_path], check=True)
            ours_ms = 1000 * (time.perf_counter() - t0)
            ours = cv2.imread(ours_path)
            t0 = time.perf_counter()
            telea = cv2.inpaint(photo, mask, 3, cv2.INPAINT_TELEA)
            telea_ms = 1000 * (time.perf_counter() - t0)
            e_ours, e_telea = rmse(ours, photo, mask), rmse(telea, photo, mask)
            worse += e_ours >= e_telea
            label = f"{name} {hole[0]}"
            print(f"| {label} | {int((mask > 0).sum())} | {e_ours:.1f} | {e_telea:.1f} | {ours_ms:.0f} | {telea_ms:.0f} |")
            if out_dir:
                os.makedirs(out_dir, exist_ok=True)
                holed = photo.copy()
                holed[mask > 0] = (255, 0, 255)
                cv2.imwrite(os.path.join(out_dir, f"{i}-{name}.png"), np.hstack([photo, holed, ours, telea]))
    print("(ours includes starting the process and reading and writing the files)")
    return 1 if worse else 0


sys.exit(main())
