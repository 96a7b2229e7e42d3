#!/usr/bin/env python3
"""Writes zoror-core/data/cjk/*.cmap from Adobe's CMap resources as Debian's
poppler-data packages them (/usr/share/poppler/cMap, BSD-3-Clause, notice in
zoror-core/data/cjk/LICENSE.adobe-cmaps):

  <Name>.cmap            a predefined encoding (GBK-EUC-H, 90ms-RKSJ-V, ...):
                         code space, code -> CID ranges, notdef ranges and
                         the writing mode; a parent named by usecmap is
                         folded in, so each file stands alone.
  Adobe-<Coll>-UCS2.cmap the collection's CID -> Unicode table.

Format (integers "v" are LEB128 varints, "z" zigzag varints):
  "ZCM1", u8 kind (1 code->CID, 2 CID->Unicode), u8 flags (1: vertical),
  u8 code-space count, each: u8 bytes, v low, v high;
  v count of ranges, each: v gap from the previous range's end, v span,
  z value delta from the value the previous range would have continued to;
  kind 1: the same for notdef ranges;
  kind 2: v count of multi-character entries, each: v CID gap, u8 length,
  z first code point delta, v code points.
Usage: make_cjk_data.py [CMAP_DIR] [OUT_DIR]"""
import os
import re
import sys

CMAP_DIR = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/poppler/cMap"
OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..", "zoror-core", "data", "cjk")

COLLECTIONS = ["Adobe-GB1", "Adobe-CNS1", "Adobe-Japan1", "Adobe-Korea1"]
# The predefined encodings a PDF may name, both writing modes where they exist.
ENCODINGS = {
    "Adobe-GB1": ["GB-EUC", "GBpc-EUC", "GBK-EUC", "GBKp-EUC", "GBK2K", "GBT-EUC", "GBTpc-EUC",
                  "UniGB-UCS2", "UniGB-UTF16"],
    "Adobe-CNS1": ["B5pc", "HKscs-B5", "ETen-B5", "ETenms-B5", "CNS-EUC", "UniCNS-UCS2", "UniCNS-UTF16"],
    "Adobe-Japan1": ["83pv-RKSJ", "90ms-RKSJ", "90msp-RKSJ", "90pv-RKSJ", "Add-RKSJ", "EUC", "Ext-RKSJ",
                     "H", "V", "UniJIS-UCS2", "UniJIS-UCS2-HW", "UniJIS-UTF16"],
    "Adobe-Korea1": ["KSC-EUC", "KSCms-UHC", "KSCms-UHC-HW", "KSCpc-EUC", "UniKS-UCS2", "UniKS-UTF16"],
}

TOKEN = re.compile(rb"<[0-9A-Fa-f\s]*>|/[^\s/<>\[\]()%]+|\[|\]|\([^)]*\)|[^\s/<>\[\]()%]+|%[^\r\n]*")


def tokens(data):
    for m in TOKEN.finditer(data):
        t = m.group(0)
        if not t.startswith(b"%"):
            yield t


def hex_value(t):
    digits = re.sub(rb"\s", b"", t[1:-1])
    return int(digits, 16) if digits else 0, len(digits) // 2


def utf16_text(t):
    digits = re.sub(rb"\s", b"", t[1:-1]).decode()
    units = [int(digits[i:i + 4], 16) for i in range(0, len(digits) - 3, 4)]
    return [ord(c) for c in b"".join(u.to_bytes(2, "big") for u in units).decode("utf-16-be", "replace")]


class Parsed:
    def __init__(self):
        self.codespace = []   # (bytes, low, high)
        self.cids = {}        # code -> CID (ranges kept as dict of ranges)
        self.cid_ranges = []  # (low, high, cid) in order of definition
        self.notdef = []
        self.text = {}        # CID -> [code points]
        self.vertical = False
        self.use = None


def parse(path):
    p = Parsed()
    stack, section = [], None
    for t in tokens(open(path, "rb").read()):
        if t.startswith(b"begin") and t != b"begin":
            section, stack = t[5:].decode(), []
            continue
        if t.startswith(b"end") and section and t[3:].decode() == section:
            take(p, section, stack)
            section, stack = None, []
            continue
        if t == b"usecmap" and stack:
            p.use = stack[-1][1:].decode()
        elif t == b"def" and len(stack) >= 2 and stack[-2] == b"/WMode":
            p.vertical = stack[-1] == b"1"
        stack.append(t)
    return p


def take(p, section, items):
    if section == "codespacerange":
        for i in range(0, len(items) - 1, 2):
            (low, n), (high, _) = hex_value(items[i]), hex_value(items[i + 1])
            p.codespace.append((n, low, high))
    elif section in ("cidrange", "notdefrange"):
        for i in range(0, len(items) - 2, 3):
            low, high = hex_value(items[i])[0], hex_value(items[i + 1])[0]
            (p.cid_ranges if section == "cidrange" else p.notdef).append((low, high, int(items[i + 2])))
    elif section in ("cidchar", "notdefchar"):
        for i in range(0, len(items) - 1, 2):
            code = hex_value(items[i])[0]
            (p.cid_ranges if section == "cidchar" else p.notdef).append((code, code, int(items[i + 1])))
    elif section == "bfchar":
        for i in range(0, len(items) - 1, 2):
            p.text[hex_value(items[i])[0]] = utf16_text(items[i + 1])
    elif section == "bfrange":
        i = 0
        while i + 2 < len(items):
            low, high = hex_value(items[i])[0], hex_value(items[i + 1])[0]
            if items[i + 2] == b"[":
                j = i + 3
                code = low
                while items[j] != b"]":
                    p.text[code] = utf16_text(items[j])
                    code, j = code + 1, j + 1
                i = j + 1
                continue
            base = utf16_text(items[i + 2])
            for code in range(low, high + 1):
                p.text[code] = base[:-1] + [base[-1] + code - low]
            i += 3


def flatten(name, folder):
    p = parse(os.path.join(folder, name))
    if p.use:
        parent = flatten(p.use, folder)
        # The parent's mappings first; this CMap's own override them.
        p.codespace = p.codespace or parent.codespace
        p.cid_ranges = parent.cid_ranges + p.cid_ranges
        p.notdef = parent.notdef + p.notdef
    return p


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def zigzag(n):
    return varint((n << 1) if n >= 0 else ((-n << 1) - 1))


def single_map(pairs):
    """Sorted, non-overlapping (low, high, value) ranges from (low, high, value)
    definitions in order, later ones winning, neighbours merged."""
    point = {}
    for low, high, value in pairs:
        for code in range(low, high + 1):
            point[code] = value + code - low
    ranges = []
    for code in sorted(point):
        v = point[code]
        if ranges and ranges[-1][1] == code - 1 and ranges[-1][2] + code - ranges[-1][0] == v:
            ranges[-1][1] = code
        else:
            ranges.append([code, code, v])
    return ranges


def encode_ranges(ranges):
    out = bytearray(varint(len(ranges)))
    end, value = 0, 0
    for low, high, v in ranges:
        out += varint(low - end) + varint(high - low) + zigzag(v - value)
        end, value = high + 1, v + high - low + 1
    return out


def write_encoding(name, folder, out_dir):
    p = flatten(name, folder)
    out = bytearray(b"ZCM1") + bytes([1, 1 if p.vertical else 0, len(p.codespace)])
    for n, low, high in p.codespace:
        out += bytes([n]) + varint(low) + varint(high)
    out += encode_ranges(single_map(p.cid_ranges))
    out += encode_ranges(single_map(p.notdef))
    open(os.path.join(out_dir, name + ".cmap"), "wb").write(out)
    return len(out)


def write_text_table(collection, folder, out_dir):
    p = parse(os.path.join(folder, collection + "-UCS2"))
    singles = [(cid, cid, cps[0]) for cid, cps in sorted(p.text.items()) if len(cps) == 1]
    multi = [(cid, cps) for cid, cps in sorted(p.text.items()) if len(cps) > 1]
    out = bytearray(b"ZCM1") + bytes([2, 0, 0])
    out += encode_ranges(single_map(singles))
    out += varint(len(multi))
    end, first = 0, 0
    for cid, cps in multi:
        out += varint(cid - end) + bytes([len(cps)]) + zigzag(cps[0] - first)
        out += b"".join(varint(c) for c in cps[1:])
        end, first = cid + 1, cps[0]
    open(os.path.join(out_dir, collection + "-UCS2.cmap"), "wb").write(out)
    return len(out)


def write_notice(folder, out_dir):
    """The Adobe notice the CMap files carry, kept beside the data made from them."""
    lines = [l[len("%%Copyright:"):].strip() for l in open(os.path.join(folder, "Adobe-GB1-UCS2"), encoding="latin-1")
             if l.startswith("%%Copyright:")]
    head = ("The files in this folder are converted by scripts/fonts/make_cjk_data.py from\n"
            "Adobe's CMap resources as packaged by Debian (poppler-data, /usr/share/poppler/cMap),\n"
            "which carry this notice (BSD-3-Clause):\n\n")
    open(os.path.join(out_dir, "LICENSE.adobe-cmaps"), "w").write(head + "\n".join(l for l in lines if not set(l) <= {"-"}) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    write_notice(os.path.join(CMAP_DIR, "Adobe-GB1"), OUT)
    total = 0
    names = []  # (encoding, collection)
    for collection in COLLECTIONS:
        folder = os.path.join(CMAP_DIR, collection)
        total += write_text_table(collection, folder, OUT)
        for stem in ENCODINGS[collection]:
            for name in ([stem] if stem in ("H", "V") else [stem + "-H", stem + "-V"]):
                if os.path.exists(os.path.join(folder, name)):
                    total += write_encoding(name, folder, OUT)
                    names.append((name, collection))
    with open(os.path.join(OUT, "..", "cjk_encodings.inc"), "w") as inc:
        inc.write("// Written by scripts/fonts/make_cjk_data.py: each predefined encoding with a\n"
                  "// data file (<name>.cmap in data/cjk) and its character collection.\n")
        inc.writelines(f'{{"{n}", "{c}"}},\n' for n, c in sorted(names))
    print(f"cjk data: {total} bytes in {OUT}")


if __name__ == "__main__":
    main()
