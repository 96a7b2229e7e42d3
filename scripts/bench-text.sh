#!/usr/bin/env bash
# Page text and glyph drawing with the documents' own fonts, against poppler
# and mutool in the same run, on files ghostscript writes (subset CFF fonts):
#   - the parse of 2,000 text pages (`zoror parse`: every page's text) against
#     `pdfinfo` + `pdftotext` of the same file;
#   - one page of about 3,000 glyphs drawn at 150 % against `mutool draw -r 108`;
#   - text alone (`zoror parse`) against `mutool draw -F txt`: the 2,000 pages
#     and 48 pages of path operators (about 50 MB).
# The files are generated once under build/text-bench/data.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/abi-bench-build
data=build/text-bench/data
mkdir -p "$data"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOROR_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target zoror >/dev/null
zoror=$build/engine-abi/zoror

# Lines of pseudo-random words in three embedded URW fonts (real names, so
# ghostscript embeds them instead of leaving a standard font unembedded).
write_ps() {  # PAGES LINES WORDS-PER-LINE SIZE
  cat <<EOF
%!PS
/words [(lorem) (ipsum) (dolor) (sit) (amet) (consectetur) (adipiscing) (elit) (sed) (do)
        (eiusmod) (tempor) (incididunt) (labore) (magna) (aliqua) (veniam) (quis) (nostrud)] def
/seed 1 def
/rnd { seed 1103515245 mul 12345 add 2147483647 and /seed exch def seed -16 bitshift } def
/fonts [/NimbusRoman-Regular /NimbusSans-Regular /NimbusMonoPS-Regular] def
1 1 $1 {
  /pg exch def
  fonts pg 3 mod get findfont $4 scalefont setfont
  40 810 moveto (Page ) show pg 10 string cvs show
  1 1 $2 {
    /ln exch def
    fonts ln pg add 3 mod get findfont $4 scalefont setfont
    40 810 ln $4 1.2 mul mul sub moveto
    1 1 $3 { pop words rnd words length mod get show ( ) show } for
  } for
  showpage
} for
EOF
}
make_pdf() {  # OUT PAGES LINES WORDS SIZE
  [ -f "$1" ] && return
  write_ps "$2" "$3" "$4" "$5" >"$1.ps"
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$1" "$1.ps"
  rm "$1.ps"
}
text=$data/text2000.pdf glyphs=$data/glyphs.pdf
make_pdf "$text" 2000 60 12 10
make_pdf "$glyphs" 1 75 8 8


echo "== parse of 2,000 text pages ($(stat -c %s "$text") bytes)"
hyperfine -N -w 1 -m 5 --export-json "$data/text.json" \
  -n zoror "$zoror parse $text" \
  -n pdfinfo "pdfinfo $text" \
  -n pdftotext "pdftotext $text $data/text.txt" >/dev/null
python3 - "$data/text.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
peer = r["pdfinfo"] + r["pdftotext"]
print(f"  zoror {r['zoror']*1000:.0f} ms, pdfinfo + pdftotext {peer*1000:.0f} ms"
      f" ({r['pdfinfo']*1000:.0f} + {r['pdftotext']*1000:.0f}); ratio {r['zoror']/peer:.2f} (target <= 0.5)")
PY

glyph_count=$(pdftotext "$glyphs" - | tr -d ' \n\f' | wc -m)
echo "== one page of $glyph_count glyphs at 150 %"
hyperfine -N -w 2 -m 10 --export-json "$data/glyphs.json" \
  -n zoror "$zoror render $glyphs 1 1.5 -o $data/glyphs-zoror.png" \
  -n mutool "mutool draw -q -r 108 -o $data/glyphs-mutool.png $glyphs" >/dev/null
python3 - "$data/glyphs.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"  zoror {r['zoror']*1000:.1f} ms, mutool {r['mutool']*1000:.1f} ms; ratio {r['zoror']/r['mutool']:.2f} (target <= 1.0)")
PY

# Text alone against `mutool draw -F txt` of the same file: the 2,000 text
# pages, and 48 pages of about 1 MB of path operators each and no text (the
# walk for text must pass paths by without building them).
vector=$data/vector48.pdf
[ -f "$vector" ] || python3 - "$vector" <<'PY'
import random, sys
rng, objs, kids, n = random.Random(1), {1: b"<< /Type /Catalog /Pages 2 0 R >>"}, [], 3
for _ in range(48):
    ops, size = [], 0
    while size < 1_000_000:
        x, y = rng.uniform(0, 600), rng.uniform(0, 800)
        s = (f"{x:.2f} {y:.2f} m {x+5:.2f} {y+3:.2f} l {x+2:.2f} {y+7:.2f} {x+4:.2f} {y+1:.2f} "
             f"{x+9:.2f} {y+2:.2f} c h 0.{rng.randint(1, 9)} g f\n")
        ops.append(s)
        size += len(s)
    data = "".join(ops).encode()
    objs[n] = f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {n + 1} 0 R >>".encode()
    objs[n + 1] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    kids.append(n)
    n += 2
objs[2] = ("<< /Type /Pages /Count %d /Kids [%s] >>" % (len(kids), " ".join(f"{k} 0 R" for k in kids))).encode()
out, offsets = bytearray(b"%PDF-1.7\n"), {}
for k in sorted(objs):
    offsets[k] = len(out)
    out += b"%d 0 obj\n" % k + objs[k] + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % n + b"".join(b"%010d 00000 n \n" % offsets[k] for k in range(1, n))
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, xref)
open(sys.argv[1], "wb").write(out)
PY
for file in "$text" "$vector"; do
  echo "== text of $(basename "$file") ($(stat -c %s "$file") bytes) against mutool draw -F txt"
  hyperfine -N -w 1 -m 3 --export-json "$data/txt.json" \
    -n zoror "$zoror parse $file" \
    -n mutool "mutool draw -q -F txt -o /dev/null $file" >/dev/null
  python3 - "$data/txt.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"  zoror {r['zoror']*1000:.0f} ms, mutool {r['mutool']*1000:.0f} ms; ratio {r['zoror']/r['mutool']:.2f} (target <= 1.0)")
PY
done
