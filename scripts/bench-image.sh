#!/usr/bin/env bash
# A page holding one A4 scan at 300 dpi (2480 × 3508), as a JPEG photo page
# and as a Group 4 fax page (both put into PDF by img2pdf), rendered at
# 100 % (72 dpi) and 150 % against mutool draw in the same run, each tool
# as a whole command writing a PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/render-bench
data=$build/image
mkdir -p "$data"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOROR_ENGINE_ONLY=ON -DZOROR_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target image_bench >/dev/null
bench=$build/zoror-core/image_bench
if [ ! -f "$data/scan.pdf" ]; then
  convert -size 620x877 -seed 5 plasma:fractal -resize 2480x3508! -attenuate 0.4 +noise Gaussian \
    -fill black -pointsize 90 -draw "text 200,400 'Quarterly report 2026'" \
    -pointsize 40 -draw "text 200,600 'Lorem ipsum dolor sit amet, consectetur adipiscing elit.'" \
    "$data/scan.ppm"
  cjpeg -quality 85 "$data/scan.ppm" > "$data/scan.jpg"
  img2pdf --pagesize A4 "$data/scan.jpg" -o "$data/scan.pdf"
  convert "$data/scan.ppm" -colorspace gray -threshold 45% -density 300 -compress Group4 "$data/fax.tif"
  img2pdf --pagesize A4 "$data/fax.tif" -o "$data/fax.pdf"
fi
for page in scan fax; do
  for dpi in 72 108; do
    scale=$(python3 -c "print($dpi / 72)")
    hyperfine -N -w 2 -m 10 --export-json "$data/$page-$dpi.json" \
      -n zoror "$bench render $data/$page.pdf 1 $scale -o $data/$page-$dpi-zoror.png" \
      -n mutool "mutool draw -q -r $dpi -o $data/$page-$dpi-mutool.png $data/$page.pdf" >/dev/null
    python3 - "$data/$page-$dpi.json" "$page page at $dpi dpi" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]}: zoror {runs['zoror']*1000:.1f} ms, mutool {runs['mutool']*1000:.1f} ms;"
      f" zoror/mutool time {runs['zoror']/runs['mutool']:.2f}")
PY
  done
done
