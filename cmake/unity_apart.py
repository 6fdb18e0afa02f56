#!/usr/bin/env python3
"""Prints the test sources of one program that must be compiled on their own
rather than batched with the others: batched files share one translation
unit, so a helper one file defines at namespace scope (or a namespace it
opens with `using`) would be seen by the files after it, where it could
clash with, or silently win over, a name they mean otherwise.
Usage: unity_apart.py FILE..."""
import functools
import os
import re
import sys

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")

DEF = [
    re.compile(r"^(?:static\s+|inline\s+|constexpr\s+|const\s+)*[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\("),
    re.compile(r"^(?:struct|class|enum(?:\s+class)?|union)\s+([A-Za-z_]\w*)"),
    re.compile(r"^(?:static\s+)?(?:constexpr|const|inline)[^=(]*?\s([A-Za-z_]\w*)\s*(?:=|\{|\[)"),
    re.compile(r"^using\s+([A-Za-z_]\w*)\s*="),
    re.compile(r"^#\s*define\s+([A-Za-z_]\w*)"),
]
NOT_NAMES = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "INSTANTIATE_TEST_SUITE_P", "if", "for", "while", "switch", "return"}
OPENS = re.compile(r"^\s*using\s+namespace\s+(?!std::(?:\w+_)?literals\b)")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


@functools.cache
def header(h):
    """A project header's names and the text of its own includes, read once
    for all the files that include it."""
    with open(h, encoding="utf-8", errors="replace") as fh:
        t = fh.read()
    return set(re.findall(r"[A-Za-z_]\w*", t)), t


def included_words(f, text, seen):
    """The names in the project headers a file includes (they count as
    that file's own: a batched helper would meet them there too)."""
    found = set()
    for inc in INCLUDE.findall(text):
        for base in (os.path.dirname(f), SRC):
            h = os.path.normpath(os.path.join(base, inc))
            if h in seen or not os.path.isfile(h):
                continue
            seen.add(h)
            names, t = header(h)
            found |= names | included_words(h, t, seen)
            break
    return found


files = sys.argv[1:]
defs, words, opens = {}, {}, set()
for f in files:
    with open(f, encoding="utf-8", errors="replace") as fh:
        text = fh.read()
    d = set()
    for line in text.splitlines():
        if OPENS.match(line):
            opens.add(f)
        if line[:1].isspace():
            continue
        for p in DEF:
            m = p.match(line)
            if m and m.group(1) not in NOT_NAMES:
                d.add(m.group(1))
    defs[f] = d
    words[f] = set(re.findall(r"[A-Za-z_]\w*", text)) | included_words(f, text, set())

conflicts = {f: set() for f in files}
for f in files:
    for g in files:
        if f != g and defs[f] & words[g]:
            conflicts[f].add(g)
            conflicts[g].add(f)

batched = []
for f in sorted(files, key=lambda f: (len(conflicts[f]), f)):
    if f in opens or conflicts[f] & set(batched):
        print(f)
    else:
        batched.append(f)
