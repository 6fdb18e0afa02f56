#!/usr/bin/python3
"""Compares our unpacked font with fontTools' own reading of the same WOFF2
file: glyph outlines, metrics, and every other table byte for byte.
Usage: compare.py OURS.ttf SOURCE.woff2 ORIGINAL.ttf. Prints one line per
difference; exits 0 when there is none. Metrics are compared with the
original font: fontTools 4.38 cannot read back a transformed hmtx of a font
with fewer long metrics than glyphs."""
import sys

from fontTools.ttLib import TTFont

ours = TTFont(sys.argv[1], lazy=False)
ref = TTFont(sys.argv[2], lazy=False)
orig = TTFont(sys.argv[3], lazy=False)
diffs = []

if sorted(ours.keys()) != sorted(ref.keys()):
    diffs.append("tables differ: %s vs %s" % (sorted(ours.keys()), sorted(ref.keys())))

# Tables whose bytes legitimately differ: glyf/loca are rebuilt (point
# encoding, padding, loca format); head carries the checksum and loca format.
SPECIAL = {"glyf", "loca", "head", "hmtx", "GlyphOrder"}

for tag in ref.keys():
    if tag in SPECIAL or tag not in ours:
        continue
    a = ours.getTableData(tag)
    b = ref.getTableData(tag)
    if a != b:
        diffs.append("table %s: %d vs %d bytes" % (tag, len(a), len(b)))

if "glyf" in ref:
    g1, g2 = ours["glyf"], ref["glyf"]
    for name in ref.getGlyphOrder():
        x, y = g1[name], g2[name]
        x.expand(g1)
        y.expand(g2)
        if x.numberOfContours != y.numberOfContours:
            diffs.append("glyph %s: contours %s vs %s" % (name, x.numberOfContours, y.numberOfContours))
            continue
        if x.numberOfContours == 0:
            continue
        for attr in ("xMin", "yMin", "xMax", "yMax"):
            if getattr(x, attr) != getattr(y, attr):
                diffs.append("glyph %s: %s" % (name, attr))
        if x.isComposite():
            ca = [(c.glyphName, c.flags & ~0x0100 & ~0x0020, getattr(c, "x", None), getattr(c, "y", None),
                   getattr(c, "transform", None)) for c in x.components]
            cb = [(c.glyphName, c.flags & ~0x0100 & ~0x0020, getattr(c, "x", None), getattr(c, "y", None),
                   getattr(c, "transform", None)) for c in y.components]
            if ca != cb:
                diffs.append("glyph %s: components" % name)
        else:
            if list(x.coordinates) != list(y.coordinates):
                diffs.append("glyph %s: coordinates" % name)
            if list(x.endPtsOfContours) != list(y.endPtsOfContours):
                diffs.append("glyph %s: contour ends" % name)
            if [f & 1 for f in x.flags] != [f & 1 for f in y.flags]:
                diffs.append("glyph %s: on-curve flags" % name)
        pa = x.program.getBytecode() if hasattr(x, "program") else b""
        pb = y.program.getBytecode() if hasattr(y, "program") else b""
        if pa != pb:
            diffs.append("glyph %s: instructions" % name)

if ours["hmtx"].metrics != orig["hmtx"].metrics:
    diffs.append("hmtx metrics differ")

h1, h2 = ours["head"], ref["head"]
for attr in vars(h2):
    if attr in ("checkSumAdjustment", "indexToLocFormat", "tableTag"):
        continue
    if getattr(h1, attr, None) != getattr(h2, attr, None):
        diffs.append("head %s: %r vs %r" % (attr, getattr(h1, attr, None), getattr(h2, attr, None)))

for d in diffs[:50]:
    print(d)
sys.exit(1 if diffs else 0)
