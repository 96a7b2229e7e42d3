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
