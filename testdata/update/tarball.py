#!/usr/bin/env python3
"""Writes a gzip-compressed tar archive whose members are named exactly as
given, as a hostile archive would name them (the tar tool cleans names).

  tarball.py OUT MEMBER...

MEMBER is KIND:NAME or KIND:NAME:TARGET with KIND one of
  file    an executable file holding "#!/bin/sh\\nexit 0\\n"
  dir     a folder
  link    a symbolic link to TARGET
  hard    a hard link to TARGET
  char    a character device (1, 3)
  fifo    a named pipe
"""
import io
import sys
import tarfile

KINDS = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "link": tarfile.SYMTYPE,
    "hard": tarfile.LNKTYPE,
    "char": tarfile.CHRTYPE,
    "fifo": tarfile.FIFOTYPE,
}

with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as tar:
    for spec in sys.argv[2:]:
        kind, name, *rest = spec.split(":", 2)
        info = tarfile.TarInfo(name)
        info.type = KINDS[kind]
        info.mode = 0o755
        data = None
        if kind == "file":
            data = b"#!/bin/sh\nexit 0\n"
            info.size = len(data)
        elif kind in ("link", "hard"):
            info.linkname = rest[0]
        elif kind == "char":
            info.devmajor, info.devminor = 1, 3
        tar.addfile(info, io.BytesIO(data) if data is not None else None)
