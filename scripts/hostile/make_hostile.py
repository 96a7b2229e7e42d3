#!/usr/bin/env python3
"""Writes the hostile pages a reader must survive, one PDF each, into OUT:

  clip-flood      4,000 nested clips (q 0 0 1 1 re W n, never restored)
  save-flood      200,000 nested saves, each then restored
  group-nesting   transparency groups 64 deep
  form-fan-out    forms that draw forms: 10 children each, 8 levels (10^8 draws)
  huge-image      an image declaring 100,000 x 100,000 samples (its data is short)
  tiny-segments   10 million path segments of a hundredth of a point
  deep-tree       the page under 100,000 nested Pages nodes

    make_hostile.py OUT [--small]

--small writes the same shapes at sizes a unit test can run in a moment.
"""
import os
import sys
import zlib


def pdf(objects, root=1):
    """objects: list of bodies (bytes), numbered from 1."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for at in offsets:
        out += b"%010d 00000 n \n" % at
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, xref)
    return bytes(out)


def stream(data, extra=b"", compress=True):
    if compress:
        data = zlib.compress(data, 6)
        extra += b" /Filter /FlateDecode"
    return b"<< /Length %d%s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def one_page(content, resources=b"<< >>", extra_objects=(), box=b"[0 0 612 792]"):
    """Catalog 1, Pages 2, Page 3, content 4, then extra_objects from 5."""
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox " + box + b" /Resources " + resources + b" /Contents 4 0 R >>",
        stream(content),
        *extra_objects,
    ])


MARK = b"0 0 1 rg 100 100 200 200 re f\n"  # something visible before the flood


def clip_flood(n):
    return one_page(MARK + b"q 0 0 1 1 re W n\n" * n + b"1 0 0 rg 0 0 612 792 re f\n")


def save_flood(n):
    return one_page(MARK + b"q 1 0 0 1 0.001 0 cm\n" * n + b"Q\n" * n + b"0 1 0 rg 300 300 50 50 re f\n")


def group_nesting(depth):
    # Form k (object 5 + k) paints form k + 1 inside a transparency group.
    objects = []
    for k in range(depth):
        body = b"0.5 g 10 10 100 100 re f\n" + (b"/F%d Do\n" % (k + 1) if k + 1 < depth else b"")
        resources = b"<< /XObject << /F%d %d 0 R >> >>" % (k + 1, 6 + k) if k + 1 < depth else b"<< >>"
        objects.append(stream(body, b" /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources
                              + b" /Group << /S /Transparency /I true >>"))
    return one_page(MARK + b"/F0 Do\n", b"<< /XObject << /F0 5 0 R >> >>", objects)


def form_fan_out(levels, children):
    objects = []
    for k in range(levels):
        if k + 1 < levels:
            body = b"".join(b"q 0.9 0 0 0.9 %d 0 cm /F%d Do Q\n" % (i, k + 1) for i in range(children))
            resources = b"<< /XObject << /F%d %d 0 R >> >>" % (k + 1, 6 + k)
        else:
            body, resources = b"0 0 1 1 re f\n", b"<< >>"
        objects.append(stream(body, b" /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources))
    return one_page(MARK + b"/F0 Do\n", b"<< /XObject << /F0 5 0 R >> >>", objects)


def huge_image(side):
    image = stream(b"\x80" * 1000, b" /Type /XObject /Subtype /Image /Width %d /Height %d"
                   b" /ColorSpace /DeviceGray /BitsPerComponent 8" % (side, side))
    return one_page(MARK + b"q 500 0 0 500 50 50 cm /Im0 Do Q\n", b"<< /XObject << /Im0 5 0 R >> >>", [image])


def tiny_segments(n):
    parts = [MARK, b"0 g 100 100 m\n"]
    step = b"100.01 100.01 l 100 100 l\n"
    parts.append(step * (n // 2))
    parts.append(b"f\n")
    return one_page(b"".join(parts))


def deep_tree(depth):
    # Objects: 1 catalog, 2..depth+1 the Pages chain, depth+2 the page, depth+3 content.
    page, content = depth + 2, depth + 3
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for k in range(depth):
        number = 2 + k
        kid = number + 1 if k + 1 < depth else page
        parent = b" /Parent %d 0 R" % (number - 1) if k else b""
        objects.append(b"<< /Type /Pages /Kids [%d 0 R] /Count 1%s >>" % (kid, parent))
    objects.append(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 300] /Rotate 90 /Contents %d 0 R >>"
                   % (depth + 1, content))
    objects.append(stream(MARK))
    return pdf(objects)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    small = "--small" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    files = {
        "clip-flood": clip_flood(40 if small else 4000),
        "save-flood": save_flood(2000 if small else 200000),
        "group-nesting": group_nesting(6 if small else 64),
        "form-fan-out": form_fan_out(4 if small else 8, 4 if small else 10),
        "huge-image": huge_image(100000),
        "tiny-segments": tiny_segments(20000 if small else 10_000_000),
        "deep-tree": deep_tree(200 if small else 100000),
    }
    for name, data in files.items():
        with open(os.path.join(out, name + ".pdf"), "wb") as f:
            f.write(data)
        print(f"{name}.pdf: {len(data)} bytes")


if __name__ == "__main__":
    main()
