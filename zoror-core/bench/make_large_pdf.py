#!/usr/bin/env python3
"""Writes a large PDF for the split and merge benchmarks: PAGES pages, each
with a content stream of real text lines (Flate-compressed with --flate),
one shared font and resources inherited from the page-tree root, and the
pages grouped under intermediate nodes of 50 kids. With --photos each page
instead shows a 400 x 400 RGB photo-like image (noise, Flate) and one line of
text, as scanned or photo-heavy files do: about 0.48 MB a page.

usage: make_large_pdf.py OUT PAGES [--flate] [--photos]
"""
import random
import sys
import zlib

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud "
         "exercitation ullamco laboris nisi aliquip ex ea commodo consequat").split()


def page_text(rng, number):
    lines = ["BT /F1 10 Tf 12 TL 56 790 Td", f"(Page {number}) Tj T*"]
    for _ in range(60):
        line = " ".join(rng.choice(WORDS) for _ in range(14))
        lines.append(f"({line}) Tj T*")
    lines.append("ET")
    return "\n".join(lines).encode()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out_path, pages = sys.argv[1], int(sys.argv[2])
    flate = "--flate" in sys.argv[3:]
    photos = "--photos" in sys.argv[3:]
    per_page = 3 if photos else 2  # page, content[, image]
    rng = random.Random(pages)
    group = 50
    groups = (pages + group - 1) // group
    # 1 catalog, 2 root, 3 font, 4 info, groups from 5, then page and content pairs.
    first_group = 5
    first_page = first_group + groups
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: b"<< /Title (Benchmark " + str(pages).encode() + b" pages) >>",
    }
    kids = " ".join(f"{first_group + g} 0 R" for g in range(groups))
    objects[2] = (f"<< /Type /Pages /Kids [{kids}] /Count {pages} /MediaBox [0 0 595 842] "
                  f"/Resources << /Font << /F1 3 0 R >> >> >>").encode()
    for g in range(groups):
        members = range(g * group, min(pages, (g + 1) * group))
        page_refs = " ".join(f"{first_page + per_page * i} 0 R" for i in members)
        objects[first_group + g] = (f"<< /Type /Pages /Parent 2 0 R /Kids [{page_refs}] "
                                    f"/Count {len(members)} >>").encode()
        for i in members:
            page, content = first_page + per_page * i, first_page + per_page * i + 1
            resources = ""
            if photos:
                image = content + 1
                resources = f"/Resources << /Font << /F1 3 0 R >> /XObject << /Im0 {image} 0 R >> >> "
                pixels = zlib.compress(rng.randbytes(400 * 400 * 3), 1)
                objects[image] = (b"<< /Type /XObject /Subtype /Image /Width 400 /Height 400 /ColorSpace "
                                  b"/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n"
                                  % len(pixels) + pixels + b"\nendstream")
            objects[page] = (f"<< /Type /Page /Parent {first_group + g} 0 R {resources}"
                             f"/Contents {content} 0 R >>").encode()
            data = (b"q 400 0 0 400 100 300 cm /Im0 Do Q BT /F1 12 Tf 72 100 Td (Photo page %d) Tj ET" % (i + 1)
                    if photos else page_text(rng, i + 1))
            head = b"<< /Length %d" % len(data)
            if flate:
                data = zlib.compress(data, 6)
                head = b"<< /Length %d /Filter /FlateDecode" % len(data)
            objects[content] = head + b" >>\nstream\n" + data + b"\nendstream"

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[number]) if number in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 4 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
