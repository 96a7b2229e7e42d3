#!/usr/bin/env bash
# Times page rendering at 150 % (108 dpi) against pdftoppm and mutool draw in
# the same run, on three generated pages: heavy vector content, ~3,000
# glyphs of text, and shadings through clips with transparent fills. Each
# tool runs as a whole command writing a PNG; the in-process figures of
# render_bench follow.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/render-bench
data=$build/data
mkdir -p "$data"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOROR_ENGINE_ONLY=ON -DZOROR_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target render_bench >/dev/null
bench=$build/zoror-core/render_bench
"$bench" --write-pdfs "$data"

for page in vector text shading; do
  pdf=$data/$page.pdf
  echo "== $page page ($(stat -c %s "$pdf") bytes)"
  hyperfine -N -w 2 -m 10 --export-json "$data/$page.json" \
    -n zoror "$bench render $pdf $data/$page-zoror.png" \
    -n pdftoppm "pdftoppm -r 108 -png $pdf $data/$page-pdftoppm" \
    -n mutool "mutool draw -q -r 108 -o $data/$page-mutool.png $pdf" >/dev/null
  python3 - "$data/$page.json" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
z = runs["zoror"]
print(f"  zoror {z*1000:.1f} ms, pdftoppm {runs['pdftoppm']*1000:.1f} ms, mutool {runs['mutool']*1000:.1f} ms;"
      f" zoror/mutool {z/runs['mutool']:.2f}, zoror/pdftoppm {z/runs['pdftoppm']:.2f}")
PY
done
echo "== in process (open + render, and + PNG)"
"$bench" --benchmark_filter='Render' 2>/dev/null | grep BM_
