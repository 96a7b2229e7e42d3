#!/usr/bin/env python3
"""Makes the executable's icon group: one 256 x 256 image stored as PNG.

usage: make_icon.py <source.png> <out.ico>
The source is scaled with ImageMagick when it is not 256 x 256 already.
"""
import struct
import subprocess
import sys
import tempfile


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    return struct.unpack(">II", data[16:24])


def main() -> None:
    source, out = sys.argv[1], sys.argv[2]
    data = open(source, "rb").read()
    if png_size(data) != (256, 256):
        with tempfile.NamedTemporaryFile(suffix=".png") as scaled:
            subprocess.run(["convert", source, "-resize", "256x256!", "-strip",
                            "PNG32:" + scaled.name], check=True)
            data = open(scaled.name, "rb").read()
    # ICONDIR, then one ICONDIRENTRY (0 means 256 for width and height).
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(data), 6 + 16)
    with open(out, "wb") as f:
        f.write(header + entry + data)


if __name__ == "__main__":
    main()
