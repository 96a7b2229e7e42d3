#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, sanitizers) and runs each one for
# FUZZ_SECONDS (default 600) from a scratch copy of its seed corpus. Crash
# inputs land in fuzz-corpus/<target>/; keep real ones as regression files
# under zoror-core/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-600}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
for exe in build/fuzz/zoror-core/*_fuzz; do
  name=$(basename "$exe" _fuzz)
  work=fuzz-corpus/$name
  mkdir -p "$work"
  for seeds in zoror-core/fuzz/corpus/$name zoror-core/fuzz/corpus/${name}_fuzz; do
    [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  done
  echo "== $name: $seconds s"
  "$exe" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=1 \
    -artifact_prefix="$work/" -print_final_stats=1 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' || true
done
