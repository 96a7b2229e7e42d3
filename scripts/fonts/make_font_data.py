#!/usr/bin/env python3
"""Writes the engine's font data files (zoror-core/data/*.inc) from published
tables: the Adobe Glyph List (as carried by Debian's python3-fonttools) and the
standard encodings; the twelve Latin standard fonts' widths from the
metric-compatible Liberation faces (Debian's fonts-liberation2, SIL OFL 1.1);
Symbol and ZapfDingbats (built-in encodings and widths) from the URW base-35
metrics (Debian's fonts-urw-base35), for want of a cleaner source."""
import codecs
import os
import re
import sys

from fontTools import agl
from fontTools.cffLib import cffStandardStrings
from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.encodings.MacRoman import MacRoman
from fontTools.ttLib import TTFont

AFM_DIR = "/usr/share/fonts/type1/urw-base35"
LIBERATION_DIR = "/usr/share/fonts/truetype/liberation2"
LIBERATION = {
    "Courier": "LiberationMono-Regular", "Courier-Bold": "LiberationMono-Bold",
    "Courier-Oblique": "LiberationMono-Italic", "Courier-BoldOblique": "LiberationMono-BoldItalic",
    "Helvetica": "LiberationSans-Regular", "Helvetica-Bold": "LiberationSans-Bold",
    "Helvetica-Oblique": "LiberationSans-Italic", "Helvetica-BoldOblique": "LiberationSans-BoldItalic",
    "Times-Roman": "LiberationSerif-Regular", "Times-Bold": "LiberationSerif-Bold",
    "Times-Italic": "LiberationSerif-Italic", "Times-BoldItalic": "LiberationSerif-BoldItalic",
}
OUT = os.path.join(os.path.dirname(__file__), "..", "..", "zoror-core", "data")

STANDARD_14 = [
    ("Courier", "NimbusMonoPS-Regular"), ("Courier-Bold", "NimbusMonoPS-Bold"),
    ("Courier-Oblique", "NimbusMonoPS-Italic"), ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    ("Helvetica", "NimbusSans-Regular"), ("Helvetica-Bold", "NimbusSans-Bold"),
    ("Helvetica-Oblique", "NimbusSans-Italic"), ("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    ("Times-Roman", "NimbusRoman-Regular"), ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-Italic", "NimbusRoman-Italic"), ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    ("Symbol", "StandardSymbolsPS"), ("ZapfDingbats", "D050000L"),
]


# Liberation is metric-compatible except for a few glyphs of the Latin set;
# for those the standard fonts' published advances are written as they are.
_SANS = {"divide": 584, "plusminus": 584, "mu": 556, "macron": 333, "periodcentered": 278}
_SANS_BOLD = {**_SANS, "mu": 611}
_SERIF = {"divide": 564, "plusminus": 564, "mu": 500, "macron": 333, "periodcentered": 250}
STANDARD_ADVANCES = {
    "Helvetica": _SANS, "Helvetica-Oblique": _SANS,
    "Helvetica-Bold": _SANS_BOLD, "Helvetica-BoldOblique": _SANS_BOLD,
    "Times-Roman": _SERIF,
    "Times-Bold": {**_SERIF, "divide": 570, "plusminus": 570, "mu": 556},
    "Times-Italic": {**_SERIF, "divide": 675, "plusminus": 675},
    "Times-BoldItalic": {**_SERIF, "divide": 570, "plusminus": 570, "mu": 576},
}


def afm_chars(name):
    out = []
    with open(os.path.join(AFM_DIR, name + ".afm"), encoding="latin-1") as f:
        for line in f:
            m = re.match(r"C (-?\d+) ; WX (\d+) ; N (\S+) ;", line)
            if m:
                out.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return out


def liberation_widths(pdf_name, names):
    """Advance widths in 1/1000 em by glyph name: the face's glyph of that
    name, else of the name's Unicode value; a missing f-ligature is its two
    letters side by side; 0 when the face has no such glyph.""" 
    face = TTFont(os.path.join(LIBERATION_DIR, LIBERATION[pdf_name] + ".ttf"))
    order, cmap = set(face.getGlyphOrder()), face.getBestCmap()
    scale = 1000 / face["head"].unitsPerEm

    def width(name):
        glyph = name if name in order else cmap.get(agl.AGL2UV.get(name, -1))
        return round(face["hmtx"][glyph][0] * scale) if glyph else 0

    out = {}
    for name in names:
        # .notdef: as wide as a space, so an unknown code takes little room.
        out[name] = width("space" if name == ".notdef" else name)
        if not out[name] and name in ("fi", "fl", "ff"):
            out[name] = width(name[0]) + width(name[1])
    return out


def uv_name(uv):
    return agl.UV2AGL.get(uv)


def win_ansi():
    names = [None] * 256
    for code in range(32, 256):
        try:
            ch = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            names[code] = "bullet" if code >= 0x7F else None
            continue
        names[code] = uv_name(ord(ch))
    names[0x7F] = "bullet"
    names[0xA0] = "space"
    names[0xAD] = "hyphen"
    return names


def pdf_doc():
    names = [None] * 256
    for code in list(range(32, 127)) + list(range(0xA1, 256)):
        names[code] = uv_name(code)
    names[0xAD] = None
    low = "breve caron circumflex dotaccent hungarumlaut ogonek ring tilde".split()
    for i, n in enumerate(low):
        names[0x18 + i] = n
    high = ("bullet dagger daggerdbl ellipsis emdash endash florin fraction guilsinglleft "
            "guilsinglright minus perthousand quotedblbase quotedblleft quotedblright quoteleft "
            "quoteright quotesinglbase trademark fi fl Lslash OE Scaron Ydieresis Zcaron "
            "dotlessi lslash oe scaron zcaron").split()
    for i, n in enumerate(high):
        names[0x80 + i] = n
    names[0xA0] = "Euro"
    names[0x09], names[0x0A], names[0x0D] = None, None, None
    return names


def builtin(afm):
    names = [None] * 256
    for code, _, name in afm_chars(afm):
        if 0 <= code < 256:
            names[code] = name
    return names


def literal(tag, text):
    return f'R"{tag}({text}){tag}"'


def front_coded(rows):
    """The sorted glyph list as bytes: per glyph the length of the prefix it
    shares with the previous name, the rest of the name, the number of code
    points (below 0x20, so it ends the name) and each code point as two bytes,
    high byte first."""
    out, prev = bytearray(), ""
    for name, values in rows:
        shared = 0
        while shared < min(len(name), len(prev)) and name[shared] == prev[shared]:
            shared += 1
        codes = [int(v, 16) for v in values.split()]
        assert shared < 0x100 and 0 < len(codes) < 0x20 and all(c <= 0xFFFF for c in codes)
        assert all(0x20 < ord(c) < 0x7F for c in name)
        out += bytes([shared]) + name[shared:].encode() + bytes([len(codes)])
        for c in codes:
            out += bytes([c >> 8, c & 0xFF])
        prev = name
    return bytes(out)


def byte_literal(data, width=100):
    """A narrow string literal of `data`: printable bytes as they are, the rest
    as three-digit octal escapes (which never swallow a following digit)."""
    lines, line = [], ""
    for b in data:
        ch = chr(b)
        piece = ch if 0x20 <= b < 0x7F and ch not in '"\\?' else f"\\{b:03o}"
        line += piece
        if len(line) >= width:
            lines.append(line)
            line = ""
    if line:
        lines.append(line)
    return "\n".join(f'    "{l}"' for l in lines)


def write(name, header, body):
    with open(os.path.join(OUT, name), "w") as f:
        f.write("// Generated by scripts/fonts/make_font_data.py; do not edit.\n")
        for line in header.strip().splitlines():
            f.write("// " + line + "\n")
        f.write(body)


def main():
    rows = []
    for line in agl._aglText.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, values = line.split(";")
        rows.append((name, values))
    rows.sort(key=lambda r: r[0].encode())
    packed = front_coded(rows)
    zapf = []
    for i, ch in enumerate(agl._AGL_ZAPF_DINGBATS):
        if ch != " ":
            zapf.append(f"a{i};{ord(ch):04X}")
    zapf.sort(key=lambda s: s.split(";")[0].encode())
    write("glyph_list.inc",
          "Adobe Glyph List 2.0, sorted by name bytes and front-coded (see front_coded in the\n"
          "generator), and the ITC Zapf Dingbats glyph list as name;hex lines.\n"
          "Licence: data/LICENSE.glyph-list (BSD-3-Clause).",
          f"inline constexpr std::size_t glyph_list_count = {len(rows)};\n"
          + "inline constexpr char glyph_list_packed[] =\n" + byte_literal(packed) + ";\n"
          + "inline constexpr const char zapf_dingbats_list_text[] =\n"
          + literal("zapf", "\n" + "\n".join(zapf) + "\n") + ";\n"
          + "// The 258 standard Macintosh glyph names of TrueType post tables, in order.\n"
          + "inline constexpr const char mac_glyph_names_text[] =\n"
          + literal("mac", " ".join(standardGlyphOrder)) + ";\n"
          + "// The 391 standard strings of CFF fonts (string ids 0 to 390), in order.\n"
          + "inline constexpr const char cff_standard_strings_text[] =\n"
          + literal("cff", " ".join(cffStandardStrings)) + ";\n")

    encodings = [("standard", list(StandardEncoding)), ("mac_roman", list(MacRoman)),
                 ("win_ansi", win_ansi()), ("pdf_doc", pdf_doc()),
                 ("symbol", builtin("StandardSymbolsPS")), ("zapf_dingbats", builtin("D050000L"))]
    body = ""
    for name, names in encodings:
        names = [None if (n in (None, ".notdef")) else n for n in names]
        assert len(names) == 256, name
        words = " ".join(n if n else "-" for n in names)
        body += f"inline constexpr const char {name}_encoding_text[] =\n    {literal('enc', words)};\n"
    write("encodings.inc",
          "The simple-font encodings: 256 glyph names in code order, '-' for no glyph.\n"
          "Standard and MacRoman as published by Adobe and Apple (via python3-fonttools),\n"
          "WinAnsi from code page 1252, PDFDoc as published in the PDF reference, Symbol and\n"
          "ZapfDingbats from the built-in encodings of the URW base-35 fonts' metrics.",
          body)

    # Only glyphs some standard encoding names: the rest of the URW sets is
    # never reached by a non-embedded standard font. The twelve Latin fonts
    # share one name list; each has a width per name (0: no such glyph).
    latin = set()
    for name, names in encodings:
        if name not in ("symbol", "zapf_dingbats"):
            latin.update(n for n in names if n)
    latin = sorted(latin)
    body = "struct StandardMetricsText {\n    const char* font;\n    const char* names;\n    const char* widths;\n};\n"
    body += "inline constexpr const char latin_metric_names[] =\n    " + literal("n", " ".join(latin)) + ";\n"
    rows = []
    for pdf_name, afm in STANDARD_14:
        if pdf_name in ("Symbol", "ZapfDingbats"):
            chars = {n: w for _, w, n in afm_chars(afm)}
            names = [n for _, _, n in afm_chars(afm)]
            var = pdf_name.lower() + "_metric_names"
            body += f"inline constexpr const char {var}[] =\n    " + literal("n", " ".join(names)) + ";\n"
            widths = " ".join(str(chars[n]) for n in names)
        else:
            var = "latin_metric_names"
            own = liberation_widths(pdf_name, latin) | STANDARD_ADVANCES.get(pdf_name, {})
            widths = " ".join(str(own[n]) for n in latin)
        rows.append(f'    {{"{pdf_name}", {var}, {literal("w", widths)}}},\n')
    body += "inline constexpr StandardMetricsText standard_metrics_text[] = {\n" + "".join(rows) + "};\n"
    write("standard_metrics.inc",
          "Advance widths (1/1000 em) of the standard 14 fonts by glyph name: the Latin twelve\n"
          "from the metric-compatible Liberation faces (data/LICENSE.liberation), Symbol and\n"
          "ZapfDingbats from the URW base-35 metrics (data/LICENSE.urw-base35). See data/README.",
          body)


if __name__ == "__main__":
    sys.exit(main())
