#!/usr/bin/env python3
# Writes the .cube fixtures in the Adobe format: a title, the input domain,
# comments, then LUT_3D_SIZE rows with red changing fastest.
def cube(path, n, f, crlf=False):
    nl = "\r\n" if crlf else "\n"
    lines = ["# Created for the photo effects tests", 'TITLE "%s"' % path[:-5], "",
             "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 1.0 1.0 1.0", "LUT_3D_SIZE %d" % n]
    for b in range(n):
        for g in range(n):
            for r in range(n):
                lines.append("%.6f %.6f %.6f" % f(r / (n - 1), g / (n - 1), b / (n - 1)))
    with open(path, "w", newline="") as out:
        out.write(nl.join(lines) + nl)

cube("identity-9.cube", 9, lambda r, g, b: (r, g, b))
cube("invert-5.cube", 5, lambda r, g, b: (1 - r, 1 - g, 1 - b), crlf=True)
