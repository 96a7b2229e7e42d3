#!/usr/bin/env bash
# Hostile pages (scripts/hostile/make_hostile.py): page 1 of each drawn at
# 150 % by `zoror render`, by the engine module in Node and by
# `mutool draw -r 108`, in the same run, each as one whole command with its
# wall time and peak memory. Target: ours renders or stops within
# 2 x mutool's time + 0.5 s and under 512 MB, and the module never traps.
# A command that runs past LIMIT seconds (default 60) is killed and counted
# at LIMIT (for ours that misses the target). The module's time is the
# render alone (Node's start-up and compilation left out); its memory is the
# whole process's. Nothing is asserted; the table says which rows meet the
# target.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${LIMIT:-60}
build=${BUILD:-build/release}
data=build/hostile
zoror=$build/engine-abi/zoror
wasm=$build/engine-abi/zoror.wasm
[ -x "$zoror" ] && [ -f "$wasm" ] || { echo "build first: cmake --build --preset release" >&2; exit 1; }
python3 scripts/hostile/make_hostile.py "$data" >/dev/null

measure() {  # command... -> "seconds megabytes status"
  local log; log=$(mktemp)
  local status=0
  /usr/bin/time -f '%e %M' -o "$log" timeout "$limit" "$@" >"$log.out" 2>/dev/null || status=$?
  read -r seconds kb < <(tail -n 1 "$log")
  local note=ok
  [ "$status" = 124 ] && { note=killed; seconds=$limit; }
  # The module's runner prints its outcome and the render's own seconds.
  if read -r outcome inner < "$log.out" 2>/dev/null && [ -n "${inner:-}" ]; then note=$outcome; seconds=$inner; fi
  echo "$seconds $((kb / 1024)) $note"
  rm -f "$log" "$log.out"
}

printf '%-16s %18s %18s %18s  %s\n' page mutool zoror module target
for pdf in "$data"/*.pdf; do
  name=$(basename "$pdf" .pdf)
  read -r mt mm mn < <(measure mutool draw -q -r 108 -o "$data/$name-mutool.png" "$pdf" 1)
  read -r zt zm zn < <(measure "$zoror" render "$pdf" 1 1.5 -o "$data/$name-zoror.png")
  read -r wt wm wn < <(measure node scripts/hostile/render_module.mjs "$wasm" "$pdf" 1.5)
  verdict=$(python3 -c "
mt,zt,zm,wt,wm=$mt,$zt,$zm,$wt,$wm
bound=2*mt+0.5
ok=zt<=bound and zm<512 and wt<=bound and wm<512 and '$wn' in ('ok','refused') and '$zn'=='ok'
print(('meets' if ok else 'MISSES')+f' (<= {bound:.1f} s, < 512 MB)')")
  printf '%-16s %18s %18s %18s  %s\n' "$name" "${mt}s ${mm}MB $mn" "${zt}s ${zm}MB $zn" "${wt}s ${wm}MB $wn" "$verdict"
done
