#!/usr/bin/env python3
"""An independent reader and writer of sealed project files, and a maker of
hostile ZIP archives, for checking the C++ code against other code.

  peer.py decrypt SEALED OUT.zip P0 P1 P2 P3   sealed file -> plain ZIP
  peer.py seal ZIP OUT P0 P1 P2 P3             plain ZIP -> sealed file
  peer.py list ZIP                             members as JSON lines
  peer.py make KIND OUT.zip                    a ZIP archive of some kind
"""
import hashlib
import json
import os
import struct
import sys
import zipfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QORVANE"
CHUNK = 1 << 20


def key(parts):
    h = hashlib.sha256()
    for i, p in enumerate(parts):
        b = p.encode()
        h.update(bytes([i, len(b)]) + b)
    return h.digest()


def decrypt(src, out, parts):
    data = open(src, "rb").read()
    assert data[:7] == MAGIC and data[7] == 1, "header"
    prefix, pos, i, plain = data[8:16], 16, 0, []
    aes = AESGCM(key(parts))
    while True:
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        chunk = data[pos + 4:pos + 4 + n]
        pos += 4 + n
        last = pos == len(data)
        plain.append(aes.decrypt(prefix + struct.pack(">I", i), chunk, struct.pack(">IB", i, 1 if last else 0)))
        if last:
            break
        i += 1
    open(out, "wb").write(b"".join(plain))


def seal(src, out, parts):
    plain = open(src, "rb").read()
    prefix = os.urandom(8)
    aes = AESGCM(key(parts))
    chunks = [plain[i:i + CHUNK] for i in range(0, len(plain), CHUNK)] or [b""]
    with open(out, "wb") as f:
        f.write(MAGIC + b"\x01" + prefix)
        for i, c in enumerate(chunks):
            last = i == len(chunks) - 1
            sealed = aes.encrypt(prefix + struct.pack(">I", i), c, struct.pack(">IB", i, 1 if last else 0))
            f.write(struct.pack(">I", len(sealed)) + sealed)


def central_headers(data):
    at, out = data.find(b"PK\x01\x02"), []
    while at >= 0:
        out.append(at)
        at = data.find(b"PK\x01\x02", at + 1)
    return out


def patch(path, fn):
    data = bytearray(open(path, "rb").read())
    fn(data)
    open(path, "wb").write(bytes(data))


def make(kind, out):
    def archive(members, compression=zipfile.ZIP_DEFLATED, **kw):
        with zipfile.ZipFile(out, "w", compression, **kw) as z:
            for name, data in members:
                z.writestr(zipfile.ZipInfo(name) if name.endswith("/") else name, data)

    names = {"parent": "../evil", "deep-parent": "a/../../evil", "absolute": "/tmp/evil",
             "backslash": "a\\evil", "colon": "c:evil"}
    if kind in names:
        archive([("ok.txt", b"ok"), (names[kind], b"payload")])
    elif kind == "nul":
        archive([("ok.txt", b"ok"), ("aXevil", b"payload")])

        patch(out, lambda d: d.__setitem__(slice(None), bytes(d).replace(b"aXevil", b"a\x00evil")))
    elif kind == "many":
        archive([("f%d" % i, b"") for i in range(20001)], zipfile.ZIP_STORED)
    elif kind == "bomb":
        # 16 MiB of zeros that claim to be 1000 bytes.
        archive([("bomb.txt", b"\0" * (16 << 20))])
        patch(out, lambda d: d.__setitem__(slice(central_headers(d)[0] + 24, central_headers(d)[0] + 28),
                                           struct.pack("<I", 1000)))
    elif kind == "over-4gib":
        archive([("a.txt", b"a"), ("b.txt", b"b")])

        def lie(d):
            for at in central_headers(d):
                d[at + 24:at + 28] = struct.pack("<I", 3 << 30)
        patch(out, lie)
    elif kind == "bad-crc":
        archive([("a.txt", b"hello" * 1000)])
        patch(out, lambda d: d.__setitem__(central_headers(d)[0] + 16, d[central_headers(d)[0] + 16] ^ 1))
    elif kind == "friendly":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo("sub/"), b"")
            z.writestr("sub/a.txt", b"alpha" * 10000)
            z.writestr("b.png", b"\x89PNG" + bytes(range(256)) * 100, compress_type=zipfile.ZIP_STORED)
            with z.open("big.bin", "w", force_zip64=True) as f:
                f.write(b"zip64 " * 5000)
            z.writestr("lumarel.json", b'{"v":1}')
    else:
        raise SystemExit("unknown kind " + kind)


def main(argv):
    cmd = argv[1]
    if cmd == "decrypt":
        decrypt(argv[2], argv[3], argv[4:8])
    elif cmd == "seal":
        seal(argv[2], argv[3], argv[4:8])
    elif cmd == "list":
        with zipfile.ZipFile(argv[2]) as z:
            for i in z.infolist():
                print(json.dumps([i.filename, i.compress_type, i.file_size, hex(i.external_attr >> 16)]))
            bad = z.testzip()
            assert bad is None, bad
    elif cmd == "make":
        make(argv[2], argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
