#!/usr/bin/env bash
# Times merge (two 1,000-page files) and one-page extraction (from a
# 2,000-page file) against mutool and qpdf in the same run, and measures
# peak memory with /usr/bin/time -v. Files are generated under
# build/split-bench/data, plain and Flate-compressed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/split-bench
data=$build/data
mkdir -p "$data"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOROR_ENGINE_ONLY=ON -DZOROR_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target split_bench >/dev/null
bench=$build/zoror-core/split_bench

peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
size_kb() { local total=0; for f in "$@"; do total=$((total + $(stat -c %s "$f"))); done; echo $((total / 1024)); }

for kind in plain flate; do
  [ -n "${BENCH_BIG_ONLY:-}" ] && break
  flag=""; [ "$kind" = flate ] && flag="--flate"
  a=$data/a1000-$kind.pdf b=$data/b1000-$kind.pdf big=$data/big2000-$kind.pdf
  [ -f "$a" ] || python3 zoror-core/bench/make_large_pdf.py "$a" 1000 $flag
  [ -f "$b" ] || python3 zoror-core/bench/make_large_pdf.py "$b" 1001 $flag
  [ -f "$big" ] || python3 zoror-core/bench/make_large_pdf.py "$big" 2000 $flag
  out=$data/out-$kind
  mkdir -p "$out"

  echo "== $kind: merge $(size_kb "$a" "$b") KiB of input"
  hyperfine -N -w 1 -m 5 --export-json "$out/merge.json" \
    -n zoror "$bench merge $out/z.pdf $a $b" \
    -n mutool "mutool merge -o $out/m.pdf $a $b" \
    -n qpdf "qpdf --empty --pages $a $b -- $out/q.pdf" >/dev/null
  echo "== $kind: extract page 1000 of $(size_kb "$big") KiB"
  hyperfine -N -w 1 -m 5 --export-json "$out/extract.json" \
    -n zoror "$bench extract $out/z1.pdf $big 1000" \
    -n mutool "mutool merge -o $out/m1.pdf $big 1000" \
    -n qpdf "qpdf --empty --pages $big 1000 -- $out/q1.pdf" >/dev/null

  python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
for job in ("merge", "extract"):
    runs = {r["command"]: r["mean"] for r in json.load(open(f"{out}/{job}.json"))["results"]}
    z = runs["zoror"]
    print(f"  {job}: zoror {z*1000:.1f} ms, mutool {runs['mutool']*1000:.1f} ms, qpdf {runs['qpdf']*1000:.1f} ms;"
          f" zoror/mutool {z/runs['mutool']:.2f}, zoror/qpdf {z/runs['qpdf']:.2f}")
PY
  in_merge=$(size_kb "$a" "$b"); in_big=$(size_kb "$big")
  for tool in zoror mutool qpdf; do
    case $tool in
      zoror) m=$(peak_kb "$bench" merge "$out/z.pdf" "$a" "$b"); e=$(peak_kb "$bench" extract "$out/z1.pdf" "$big" 1000) ;;
      mutool) m=$(peak_kb mutool merge -o "$out/m.pdf" "$a" "$b"); e=$(peak_kb mutool merge -o "$out/m1.pdf" "$big" 1000) ;;
      qpdf) m=$(peak_kb qpdf --empty --pages "$a" "$b" -- "$out/q.pdf"); e=$(peak_kb qpdf --empty --pages "$big" 1000 -- "$out/q1.pdf") ;;
    esac
    python3 -c "print(f'  peak {\"$tool\":6}: merge {$m/1024:.1f} MiB ({$m/$in_merge:.2f} x input), extract {$e/1024:.1f} MiB ({$e/$in_big:.2f} x input)')"
  done
done

# Big inputs, the cases users wait for: page 1 out of a 50 MB file and out of
# a 2,000-page file, and the merge of the two, against mutool in the same run
# (mapped, parsed on demand); then the module's peak linear memory while it
# opens the 50 MB file as the reader does (kwSR_doc_open; at most 1.5 x the
# file size is the target), while it reads it whole as the reader does (open,
# summary, then each page's text handed out in turn), and while the one-shot
# export parses it with every page's text in one summary (kwSR_pdf_parse: on
# the text file its summary alone is about as large as the file's text, so
# input + output is already near 2 x); the same for a 50 MB file of photos.
# Wall time and CPU time (user + system) are both reported: on a shared
# machine the wall time mostly measures waiting for a core.
# BENCH_BIG_ONLY=1 skips the sections above.
big50=$data/big50mb.pdf pages2000=$data/big2000-flate.pdf photos50=$data/photos50mb.pdf
[ -f "$pages2000" ] || python3 zoror-core/bench/make_large_pdf.py "$pages2000" 2000 --flate
[ -f "$big50" ] || python3 zoror-core/bench/make_large_pdf.py "$big50" 8200
[ -f "$photos50" ] || python3 zoror-core/bench/make_large_pdf.py "$photos50" 100 --photos
out=$data/out-big
mkdir -p "$out"
echo "== big: $(size_kb "$big50") KiB file (8,200 pages), 2,000-page file of $(size_kb "$pages2000") KiB"
hyperfine -N -w 1 -m 10 --export-json "$out/page1-50mb.json" \
  -n zoror "$bench extract $out/z50.pdf $big50 1" -n mutool "mutool merge -o $out/m50.pdf $big50 1" >/dev/null
hyperfine -N -w 1 -m 10 --export-json "$out/page1-2000.json" \
  -n zoror "$bench extract $out/z2k.pdf $pages2000 1" -n mutool "mutool merge -o $out/m2k.pdf $pages2000 1" >/dev/null
hyperfine -N -m 2 --export-json "$out/merge-big.json" \
  -n zoror "$bench merge $out/zm.pdf $big50 $pages2000" -n mutool "mutool merge -o $out/mm.pdf $big50 $pages2000" >/dev/null
python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
for job in ("page1-50mb", "page1-2000", "merge-big"):
    results = {r["command"]: r for r in json.load(open(f"{out}/{job}.json"))["results"]}
    wall = {name: r["mean"] for name, r in results.items()}
    cpu = {name: r["user"] + r["system"] for name, r in results.items()}
    print(f"  {job}: wall zoror {wall['zoror']*1000:.1f} ms, mutool {wall['mutool']*1000:.1f} ms,"
          f" zoror/mutool {wall['zoror']/wall['mutool']:.2f}; cpu zoror {cpu['zoror']*1000:.1f} ms,"
          f" mutool {cpu['mutool']*1000:.1f} ms, zoror/mutool {cpu['zoror']/cpu['mutool']:.2f} (target <= 1.0)")
PY
wasm=web/zoror.wasm
# Both kinds of 50 MB file: text on every page (the one-shot summary is as
# large as the text), and photos with a line of text each.
for file in "$big50" "$photos50"; do
  [ -f "$wasm" ] || break
  node --input-type=module - "$wasm" "$file" <<'JS'
import { readFileSync } from 'node:fs';
const [wasmPath, pdfPath] = process.argv.slice(2);
const file = readFileSync(pdfPath);
const mib = (n) => (n / 2 ** 20).toFixed(1);
// A fresh instance each: linear memory never shrinks, so its size after the
// call is the call's peak.
for (const job of ['open (reader)', 'open, summary and every page\'s text (reader)', 'parse with texts']) {
  const { instance } = await WebAssembly.instantiate(readFileSync(wasmPath), { env: {} });
  const x = instance.exports;
  const before = x.memory.buffer.byteLength;
  const ptr = x.kwSR_alloc(file.length) >>> 0;
  new Uint8Array(x.memory.buffer).set(file, ptr);
  let code, detail;
  if (job.startsWith('parse')) {
    code = x.kwSR_pdf_parse(ptr, file.length);
    detail = `summary ${mib(x.kwSR_result_len())} MiB`;
  } else {
    // The reader's way: the page copies each result out before the next call.
    const handle = x.kwSR_doc_open(ptr, file.length);
    code = handle < 0 ? handle : x.kwSR_doc_summary(handle);
    const pages = code === 0 ? JSON.parse(Buffer.from(x.memory.buffer, x.kwSR_result_ptr() >>> 0,
      x.kwSR_result_len()).toString()).pages : 0;
    let text = 0;
    if (job.includes('text')) {
      for (let i = 0; i < pages && code === 0; ++i) { code = x.kwSR_doc_page_text(handle, i); text += x.kwSR_result_len(); }
    }
    detail = `${pages} pages, ${mib(text)} MiB of text handed out`;
  }
  const peak = x.memory.buffer.byteLength;
  console.log(`  module ${job} of ${mib(file.length)} MiB: code ${code}, ${detail},` +
    ` linear memory ${mib(before)} -> ${mib(peak)} MiB = ${(peak / file.length).toFixed(2)} x the file (target <= 1.5)`);
}
JS
done
