#!/usr/bin/env python3
"""Derived corpus files that no tool writes on request.

  derive.py hybrid IN.pdf OUT.pdf
      IN keeps objects in object streams behind a cross-reference stream
      (qpdf --object-streams=generate). OUT is the same body followed by a
      classic table that lists only the uncompressed objects and a trailer
      whose XRefStm points at the stream: a hybrid-reference file.
  derive.py damage KIND IN.pdf OUT.pdf
      KIND: truncated, wrong-startxref, shifted-offsets, garbage-header,
      broken-table. Each copy is damaged the way real files are.
  derive.py strip-tounicode IN.pdf OUT.pdf
      OUT is IN without the ToUnicode maps of its Chinese, Japanese and
      Korean fonts (as many producers leave them out), or of all its fonts
      when it has none of those: rewritten by qpdf --qdf, the entries
      removed, the offsets mended by fix-qdf, and written back in ordinary form.
"""
import os
import tempfile
import re
import subprocess
import sys


def last_startxref(data):
    at = data.rfind(b"startxref")
    if at < 0:
        sys.exit("no startxref")
    match = re.match(rb"startxref\s+(\d+)", data[at:])
    return at, match


def hybrid(src, dst):
    data = open(src, "rb").read()
    xref = subprocess.run(["qpdf", "--show-xref", src], check=True, capture_output=True, text=True).stdout
    trailer = subprocess.run(["qpdf", "--show-object=trailer", src], check=True, capture_output=True).stdout.strip()
    _, match = last_startxref(data)
    stream_offset = int(match.group(1))
    offsets = {}
    for line in xref.splitlines():
        row = re.match(r"(\d+)/(\d+): uncompressed; offset = (\d+)", line)
        if row:
            offsets[int(row.group(1))] = (int(row.group(2)), int(row.group(3)))
    # The stream object itself is listed too: a reader of the table finds it.
    head = re.match(rb"(\d+) (\d+) obj", data[stream_offset:stream_offset + 40])
    offsets[int(head.group(1))] = (int(head.group(2)), stream_offset)
    size = max(offsets) + 1
    size = max(size, int(re.search(rb"/Size (\d+)", trailer).group(1)))
    table = [b"xref\n", b"0 1\n0000000000 65535 f \n"]
    # Compressed objects are left out of the table (subsections skip them):
    # a reader that knows XRefStm finds them there.
    numbers = sorted(offsets)
    run = []
    for number in numbers + [None]:
        if run and (number is None or number != run[-1] + 1):
            table.append(b"%d %d\n" % (run[0], len(run)))
            table += [b"%010d %05d n \n" % (offsets[n][1], offsets[n][0]) for n in run]
            run = []
        if number is not None and number > 0:
            run.append(number)
    keep = {key: re.search(rb"/" + key + rb" (\d+ \d+ R|\[[^\]]*\])", trailer) for key in (b"Root", b"Info", b"ID")}
    entries = b"".join(b"/" + key + b" " + m.group(1) + b" " for key, m in keep.items() if m)
    table_offset = len(data) + 1
    tail = b"\n" + b"".join(table) + b"trailer\n<< /Size %d %s/XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, entries, stream_offset, table_offset)
    open(dst, "wb").write(data + tail)


def damage(kind, src, dst):
    data = open(src, "rb").read()
    at, match = last_startxref(data)
    if kind == "truncated":
        # A download cut short at the very end: startxref and %%EOF are gone.
        out = data[:at]
    elif kind == "wrong-startxref":
        wrong = b"%d" % (int(match.group(1)) + 123)
        out = data[:at] + b"startxref\n" + wrong + data[at + match.end():]
    elif kind == "shifted-offsets":
        # A line added after the header moves every object by its length.
        eol = data.index(b"\n") + 1
        out = data[:eol] + b"% an editor added this comment line and kept the old offsets\n" + data[eol:]
    elif kind == "garbage-header":
        out = b"Content-Type: application/pdf\r\nX-Mailer: corpus\r\n\r\n" + bytes(range(256)) * 2 + data
    elif kind == "broken-table":
        start = int(match.group(1))
        if data[start:start + 4] == b"xref":
            # Every row of the table mangled past recognition.
            end = data.index(b"trailer", start)
            body = bytearray(data[start:end])
            for i in range(body.index(b"\n", 5), len(body)):
                if body[i:i + 1].isdigit():
                    body[i] = ord("x")
            out = data[:start] + bytes(body) + data[end:]
        else:
            # A cross-reference stream: its compressed data scrambled.
            s = data.index(b"stream", start) + 8
            body = bytearray(data[s:s + 64])
            for i in range(len(body)):
                body[i] ^= 0x5A
            out = data[:s] + bytes(body) + data[s + len(body):]
    else:
        sys.exit("unknown damage: " + kind)
    open(dst, "wb").write(out)


CJK_ORDERING = re.compile(rb"/Ordering \((GB1|CNS1|Japan1|Korea1)\)")


def strip_tounicode(src, dst):
    """The ToUnicode maps of the fonts in Adobe's Chinese, Japanese and Korean
    collections (those whose text a reader can still find without them), or
    of every font when the file has none of those."""
    with tempfile.TemporaryDirectory() as work:
        qdf, fixed = os.path.join(work, "in.qdf"), os.path.join(work, "fixed.qdf")
        subprocess.run(["qpdf", "--qdf", "--object-streams=disable", src, qdf], check=True)
        data = open(qdf, "rb").read()
        bodies = {int(m.group(1)): m.group(2) for m in re.finditer(rb"\n(\d+) 0 obj\n(.*?)\nendobj", data, re.S)}

        def cjk_font(body):
            descendant = re.search(rb"/DescendantFonts \[\s*(\d+) 0 R", body)
            return bool(descendant and CJK_ORDERING.search(bodies.get(int(descendant.group(1)), b"")))

        with_maps = [n for n, body in bodies.items() if re.search(rb"/ToUnicode \d+ \d+ R", body)]
        if not with_maps:
            sys.exit("no ToUnicode in " + src)
        chosen = [n for n in with_maps if cjk_font(bodies[n])] or with_maps
        for n in chosen:
            head = b"\n%d 0 obj\n" % n
            at = data.index(head) + len(head)
            end = data.index(b"\nendobj", at)
            data = data[:at] + re.sub(rb"/ToUnicode \d+ \d+ R", b"", data[at:end]) + data[end:]
        with open(fixed, "wb") as out:
            subprocess.run(["fix-qdf"], input=data, stdout=out, check=True)
        # The maps themselves are left unreferenced; qpdf drops them.
        subprocess.run(["qpdf", fixed, dst], check=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "hybrid":
        hybrid(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "strip-tounicode":
        strip_tounicode(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "damage":
        damage(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
