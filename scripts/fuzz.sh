#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, sanitizers) and runs each one for
# FUZZ_SECONDS (default 600) from a scratch copy of its seed corpus. Crash
# inputs land in fuzz-corpus/<target>/; keep real ones as regression files
# under zoror-core/fuzz/regressions/<target>/. Targets live in zoror-core/fuzz/
# and account-service/fuzz/, seeds in their corpus/<name>/.
# FUZZ_TARGETS="open render" runs only those; FUZZ_TIMEOUT (seconds, default 1)
# is the time one input may take before it counts as a hang. Exits non-zero
# when any target finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-600}
timeout=${FUZZ_TIMEOUT:-1}
failed=()
targets=()
for name in ${FUZZ_TARGETS:-}; do targets+=("${name%_fuzz}_fuzz"); done
cmake --preset fuzz >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build --preset fuzz -j "$(nproc)"
  for exe in build/fuzz/*/*_fuzz; do targets+=("$(basename "$exe")"); done
else
  cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"
fi
for target in "${targets[@]}"; do
  exe=$(ls build/fuzz/*/"$target")
  name=${target%_fuzz}
  work=fuzz-corpus/$name
  mkdir -p "$work"
  for seeds in {zoror-core,account-service}/fuzz/corpus/{$name,${name}_fuzz}; do
    [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  done
  echo "== $name: $seconds s"
  # Every target runs even after one finds something; the run fails at the end.
  "$exe" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" \
    -artifact_prefix="$work/" -print_final_stats=1 >"$work.log" 2>&1 && ran=0 || ran=$?
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' "$work.log" || true
  # UndefinedBehaviorSanitizer reports and carries on; a report is a finding too.
  if [ "$ran" -eq 0 ] && grep -q 'runtime error:' "$work.log"; then ran=1; fi
  if [ "$ran" -ne 0 ]; then
    echo "== $name: FAILED (exit $ran); the input is in $work/, the log in $work.log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "make fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "make fuzz: no findings"
