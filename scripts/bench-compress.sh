#!/usr/bin/env bash
# Compression against its peers in one run:
#  - lossless: `zoror compress` beside qpdf (object streams generated, every
#    stream recompressed at level 9) on the real-file corpus: output sizes
#    (a file zoror does not shrink counts at its own size, as the tool then
#    writes nothing) and total time;
#  - pictures: `zoror compress --images 60/150` beside ghostscript's
#    /ebook preset on scans: sizes, time, and the grey SSIM of each page
#    rendered at 72 dpi (pdftoppm) against the source's render.
# Usage: scripts/bench-compress.sh [--corpus DIR] (default: the lead's, else build/release/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=/work/main/build/release/corpus
[ -f "$corpus/stamp" ] || corpus=build/release/corpus
[ "${1:-}" = --corpus ] && corpus=$2
zoror=${ZOROR:-build/release/engine-abi/zoror}
work=build/compress-bench
mkdir -p "$work/lossless" "$work/scans"
[ -x "$zoror" ] || { echo "build the zoror tool first" >&2; exit 1; }
[ -f "$corpus/manifest.tsv" ] || { echo "no corpus at $corpus" >&2; exit 1; }

# Scans: a colour and a grey A4 page at 300 dpi, as a JPEG (img2pdf, the
# bytes as scanned) and as Flate (ImageMagick's PNG through img2pdf).
scans=$work/scans
if [ ! -f "$scans/colour-jpeg.pdf" ]; then
  convert -size 620x877 -seed 7 plasma:fractal -resize 2480x3508! -attenuate 0.3 +noise Gaussian \
    -fill black -pointsize 90 -draw "text 200,400 'Quarterly report 2026'" \
    -pointsize 40 -draw "text 200,600 'Lorem ipsum dolor sit amet, consectetur adipiscing elit.'" \
    -draw "rectangle 200,700 2200,712" "$scans/colour.ppm"
  cjpeg -quality 92 "$scans/colour.ppm" >"$scans/colour.jpg"
  img2pdf --pagesize A4 -o "$scans/colour-jpeg.pdf" "$scans/colour.jpg"
  convert "$scans/colour.ppm" -colorspace gray -level 10%,90% "$scans/grey.png"
  img2pdf --pagesize A4 -o "$scans/grey-png.pdf" "$scans/grey.png"
  convert "$scans/colour.ppm" -resize 50% "$scans/small.png"
  img2pdf --pagesize A4 -o "$scans/colour-png.pdf" "$scans/small.png"
fi

python3 - "$corpus" "$zoror" "$work" <<'PY'
import os, subprocess, sys, time
corpus, zoror, work = sys.argv[1:4]

def run(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start, done.returncode, done.stderr.decode(errors="replace")

def size(path, fallback):
    return os.path.getsize(path) if os.path.exists(path) else fallback

rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(corpus, "manifest.tsv"))][1:]
ours_total = qpdf_total = in_total = 0
ours_time = qpdf_time = 0.0
worse = []
for name, producer, variant, kinds, password, base in rows:
    if variant.startswith("damaged"):
        continue  # qpdf's repairs and ours differ in what they keep
    src = os.path.join(corpus, "files", name)
    ours, theirs = os.path.join(work, "lossless", "z-" + name), os.path.join(work, "lossless", "q-" + name)
    for f in (ours, theirs):
        if os.path.exists(f): os.remove(f)
    pw = ["--password", password] if password else []
    t, rc, err = run([zoror, "compress", src, "-o", ours] + pw)
    ours_time += t
    if rc != 0 and "没有变小" not in err:
        print(f"  zoror failed on {name}: {err.strip()}")
    qpw = [f"--password={password}", "--decrypt"] if password else ["--decrypt"]
    t, rc, err = run(["qpdf"] + qpw + ["--object-streams=generate", "--compress-streams=y", "--recompress-flate",
                                       "--compression-level=9", src, theirs])
    qpdf_time += t
    original = os.path.getsize(src)
    o, q = size(ours, original), size(theirs, original)
    in_total += original; ours_total += o; qpdf_total += q
    if o > q * 1.0:
        worse.append((o / q, name, o, q))
print(f"lossless, {len(rows)} manifest rows (damaged left out): input {in_total/1024:.0f} KiB,"
      f" zoror {ours_total/1024:.0f} KiB, qpdf {qpdf_total/1024:.0f} KiB; size zoror/qpdf {ours_total/qpdf_total:.3f}")
print(f"  time: zoror {ours_time:.2f} s, qpdf {qpdf_time:.2f} s; zoror/qpdf {ours_time/qpdf_time:.2f}")
for ratio, name, o, q in sorted(worse, reverse=True)[:8]:
    print(f"  larger than qpdf's: {name} {o} vs {q} bytes ({ratio:.3f})")

# Pictures.
def grey_render(pdf, out_prefix):
    subprocess.run(["pdftoppm", "-gray", "-r", "72", pdf, out_prefix], check=True)
    pages = sorted(p for p in os.listdir(os.path.dirname(out_prefix)) if p.startswith(os.path.basename(out_prefix) + "-"))
    return [os.path.join(os.path.dirname(out_prefix), p) for p in pages]

def read_pgm(path):
    data = open(path, "rb").read()
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at+1].isspace(): at += 1
        start = at
        while not data[at:at+1].isspace(): at += 1
        fields.append(int(data[start:at]))
    w, h, _ = fields
    return w, h, data[at + 1:]

def ssim(a, b):
    (w, h, pa), (w2, h2, pb) = a, b
    if (w, h) != (w2, h2): return 0.0
    c1, c2, total, count = (0.01 * 255) ** 2, (0.03 * 255) ** 2, 0.0, 0
    for y0 in range(0, h - 7, 8):
        for x0 in range(0, w - 7, 8):
            xs = [pa[(y0 + dy) * w + x0 + dx] for dy in range(8) for dx in range(8)]
            ys = [pb[(y0 + dy) * w + x0 + dx] for dy in range(8) for dx in range(8)]
            mx, my = sum(xs) / 64, sum(ys) / 64
            vx = sum((v - mx) ** 2 for v in xs) / 63
            vy = sum((v - my) ** 2 for v in ys) / 63
            cov = sum((p - mx) * (q - my) for p, q in zip(xs, ys)) / 63
            total += ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
            count += 1
    return total / count if count else 0.0

scans = [os.path.join(work, "scans", f) for f in ("colour-jpeg.pdf", "grey-png.pdf", "colour-png.pdf")]
scans += [os.path.join(corpus, "files", r[0]) for r in rows
          if r[2] == "original" and "image" in r[3].split(",") and r[4] == ""]
ours_total = gs_total = 0
ours_time = gs_time = 0.0
lowest = 1.0
print("pictures at 150 dpi (zoror quality 60, ghostscript /ebook):")
for src in scans:
    base = os.path.basename(src)
    ours, theirs = os.path.join(work, "scans", "z-" + base), os.path.join(work, "scans", "g-" + base)
    for f in (ours, theirs):
        if os.path.exists(f): os.remove(f)
    t, rc, err = run([zoror, "compress", src, "-o", ours, "--images", "60/150"])
    ours_time += t
    t, rc, _ = run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook", "-o", theirs, src])
    gs_time += t
    original = os.path.getsize(src)
    o, g = size(ours, original), size(theirs, original)
    ours_total += o; gs_total += g
    shown = ours if os.path.exists(ours) else src
    ref = grey_render(src, os.path.join(work, "scans", "r-" + base))
    got = grey_render(shown, os.path.join(work, "scans", "o-" + base))
    scores = [ssim(read_pgm(a), read_pgm(b)) for a, b in zip(ref, got)]
    low = min(scores) if scores else 0.0
    lowest = min(lowest, low)
    print(f"  {base}: {original/1024:.0f} KiB -> zoror {o/1024:.0f} KiB, gs {g/1024:.0f} KiB; lowest page SSIM {low:.3f}")
print(f"  total: zoror {ours_total/1024:.0f} KiB, gs {gs_total/1024:.0f} KiB; size zoror/gs {ours_total/gs_total:.3f};"
      f" time zoror {ours_time:.2f} s, gs {gs_time:.2f} s; lowest SSIM {lowest:.3f}")
PY
