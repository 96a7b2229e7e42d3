#!/usr/bin/env bash
# JPEG decoding against libjpeg-turbo in the same run: a generated
# 2480 × 1754 photo-like picture (half an A4 page at 300 dpi) coded by
# cjpeg as baseline 4:2:0, baseline 4:4:4 and progressive 4:2:0. First in
# process (Google Benchmark, both libraries decoding to RGB in memory), then
# as whole commands: `jpeg_bench decode` against `djpeg`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/render-bench
data=$build/jpeg
mkdir -p "$data"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOROR_ENGINE_ONLY=ON -DZOROR_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target jpeg_bench >/dev/null
bench=$build/zoror-core/jpeg_bench
if [ ! -f "$data/photo.ppm" ]; then
  convert -size 620x440 -seed 11 plasma:fractal -resize 2480x1754! \
    -attenuate 0.6 +noise Gaussian -blur 0x0.6 "$data/photo.ppm"
fi
cjpeg -quality 85 "$data/photo.ppm" > "$data/baseline420.jpg"
cjpeg -quality 92 -sample 1x1 "$data/photo.ppm" > "$data/baseline444.jpg"
cjpeg -quality 85 -progressive "$data/photo.ppm" > "$data/progressive420.jpg"
files="$data/baseline420.jpg:$data/baseline444.jpg:$data/progressive420.jpg"
ZOROR_JPEG_BENCH=$files "$bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(zoror|libjpeg)/'
for f in baseline420 progressive420; do
  hyperfine -N -w 2 -m 10 --export-json "$data/$f.json" \
    -n zoror "$bench decode $data/$f.jpg" \
    -n djpeg "djpeg -outfile /dev/null $data/$f.jpg" >/dev/null
  python3 - "$data/$f.json" "$f" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]}: zoror {runs['zoror']*1000:.1f} ms, djpeg {runs['djpeg']*1000:.1f} ms;"
      f" speed zoror/djpeg {runs['djpeg']/runs['zoror']:.2f}x")
PY
done
