#!/usr/bin/env bash
# Builds and runs every test: the engine under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the release build with everything else
# (module, page, host, service), then the Windows build under Wine. Ends with
# one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
log=$(mktemp -d)
status=0

run_suite() {  # name, preset, extra ctest args...
  local name=$1 preset=$2; shift 2
  echo "== $name: configure and build"
  cmake --preset "$preset" >"$log/$name.configure" 2>&1 || { cat "$log/$name.configure"; return 1; }
  # Output to a file first, so the status checked is the build's own.
  cmake --build --preset "$preset" -j "$JOBS" >"$log/$name.build" 2>&1
  local built=$?
  tail -n 40 "$log/$name.build" | grep -vE '^\[[0-9]+/[0-9]+\]'
  if [ "$built" -ne 0 ]; then echo "== $name: build failed"; return 1; fi
  echo "== $name: tests"
  ctest --preset "$preset" -j "$JOBS" "$@" 2>&1 | tee "$log/$name.ctest" | grep -vE '^ +(Start|[0-9]+/[0-9]+ Test)'
  local statuses=("${PIPESTATUS[@]}")  # ctest's, not the filter's
  return "${statuses[0]}"
}

run_suite sanitized asan || status=1
run_suite release release -LE engine || status=1
# The Windows build under Wine, after the Linux build that made its page assets.
if [ -x /usr/lib/wine/wine64 ] || command -v wine >/dev/null; then
  run_suite windows windows || status=1
fi

passed=0; failed=0
for f in "$log"/*.ctest; do
  [ -f "$f" ] || continue
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$f" | tail -n 1)
  [ -n "$line" ] || { failed=$((failed + 1)); continue; }
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
done
[ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo
echo "make test: $passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
