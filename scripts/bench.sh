#!/usr/bin/env bash
# Every benchmark: the engine's Google Benchmark programs, then the whole-
# command comparisons against the peers (mutool, pdftoppm, qpdf, pdf.js).
set -euo pipefail
cd "$(dirname "$0")/.."
for exe in build/release/zoror-core/*_bench; do
  echo "== $(basename "$exe")"
  "$exe" --benchmark_min_time=0.2
done
bash scripts/bench-split.sh
bash scripts/bench-render.sh
bash scripts/bench-jpeg.sh
bash scripts/bench-image.sh
bash scripts/bench-abi.sh
bash scripts/bench-text.sh
bash scripts/bench-compress.sh
