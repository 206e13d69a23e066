#!/usr/bin/env python3
"""Makes a ZIP archive for tests: make_zip.py OUT ENTRY...

ENTRY forms: name=text (a file), name/ (a folder), link:name=target (a Unix
symbolic link entry), big:name=N (a file of N zero bytes, deflated).
--lie NAME=SIZE rewrites the declared size of NAME in the central directory
after writing (a lying size header).
"""
import struct
import sys
import zipfile


def main(argv):
    out = argv[0]
    lies = {}
    entries = []
    it = iter(argv[1:])
    for arg in it:
        if arg == "--lie":
            name, size = next(it).split("=", 1)
            lies[name] = int(size)
        else:
            entries.append(arg)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for entry in entries:
            if entry.startswith("link:"):
                name, target = entry[5:].split("=", 1)
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
                z.writestr(info, target)
            elif entry.startswith("big:"):
                name, size = entry[4:].split("=", 1)
                z.writestr(name, b"\0" * int(size))
            elif entry.endswith("/") and "=" not in entry:
                z.writestr(zipfile.ZipInfo(entry), b"")
            else:
                name, text = entry.split("=", 1)
                z.writestr(name, text)
    if lies:
        data = bytearray(open(out, "rb").read())
        pos = 0
        while True:
            pos = data.find(b"PK\x01\x02", pos)
            if pos < 0:
                break
            name_len, = struct.unpack_from("<H", data, pos + 28)
            name = data[pos + 46:pos + 46 + name_len].decode()
            if name in lies:
                struct.pack_into("<I", data, pos + 24, lies[name])
            pos += 4
        open(out, "wb").write(bytes(data))


if __name__ == "__main__":
    main(sys.argv[1:])
