#!/usr/bin/env bash
# Times the engine module in Node against the native `zoror` tool, and the
# parse of a 2,000-page document against pdf.js, mutool and poppler
# (engine-abi/bench/bench.mjs). Builds the module and the tool first, in
# build/abi-bench-build, and installs pdf.js for the benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/abi-bench-build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOROR_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target zoror zoror-wasm >/dev/null
[ -d engine-abi/bench/node_modules/pdfjs-dist ] ||
  (cd engine-abi/bench && npm install --no-audit --no-fund --omit=optional --loglevel=error)
node engine-abi/bench/bench.mjs "$build" "$@"
node engine-abi/bench/turn.mjs "$build"
