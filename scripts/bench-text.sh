#!/usr/bin/env bash
# Page text and glyph drawing with the documents' own fonts, against poppler
# and mutool in the same run, on files ghostscript writes (subset CFF fonts):
#   - the parse of 2,000 text pages (`zoror parse`: every page's text) against
#     `pdfinfo` + `pdftotext` of the same file;
#   - one page of about 3,000 glyphs drawn at 150 % against `mutool draw -r 108`.
# The files are generated once under build/text-bench/data.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/abi-bench-build
data=build/text-bench/data
mkdir -p "$data"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOROR_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target zoror >/dev/null
zoror=$build/engine-abi/zoror

# Lines of pseudo-random words in three embedded URW fonts (real names, so
# ghostscript embeds them instead of leaving a standard font unembedded).
write_ps() {  # PAGES LINES WORDS-PER-LINE SIZE
  cat <<EOF
%!PS
/words [(lorem) (ipsum) (dolor) (sit) (amet) (consectetur) (adipiscing) (elit) (sed) (do)
        (eiusmod) (tempor) (incididunt) (labore) (magna) (aliqua) (veniam) (quis) (nostrud)] def
/seed 1 def
/rnd { seed 1103515245 mul 12345 add 2147483647 and /seed exch def seed -16 bitshift } def
/fonts [/NimbusRoman-Regular /NimbusSans-Regular /NimbusMonoPS-Regular] def
1 1 $1 {
  /pg exch def
  fonts pg 3 mod get findfont $4 scalefont setfont
  40 810 moveto (Page ) show pg 10 string cvs show
  1 1 $2 {
    /ln exch def
    fonts ln pg add 3 mod get findfont $4 scalefont setfont
    40 810 ln $4 1.2 mul mul sub moveto
    1 1 $3 { pop words rnd words length mod get show ( ) show } for
  } for
  showpage
} for
EOF
}
make_pdf() {  # OUT PAGES LINES WORDS SIZE
  [ -f "$1" ] && return
  write_ps "$2" "$3" "$4" "$5" >"$1.ps"
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$1" "$1.ps"
  rm "$1.ps"
}
text=$data/text2000.pdf glyphs=$data/glyphs.pdf
make_pdf "$text" 2000 60 12 10
make_pdf "$glyphs" 1 75 8 8


echo "== parse of 2,000 text pages ($(stat -c %s "$text") bytes)"
hyperfine -N -w 1 -m 5 --export-json "$data/text.json" \
  -n zoror "$zoror parse $text" \
  -n pdfinfo "pdfinfo $text" \
  -n pdftotext "pdftotext $text $data/text.txt" >/dev/null
python3 - "$data/text.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
peer = r["pdfinfo"] + r["pdftotext"]
print(f"  zoror {r['zoror']*1000:.0f} ms, pdfinfo + pdftotext {peer*1000:.0f} ms"
      f" ({r['pdfinfo']*1000:.0f} + {r['pdftotext']*1000:.0f}); ratio {r['zoror']/peer:.2f} (target <= 0.5)")
PY

glyph_count=$(pdftotext "$glyphs" - | tr -d ' \n\f' | wc -m)
echo "== one page of $glyph_count glyphs at 150 %"
hyperfine -N -w 2 -m 10 --export-json "$data/glyphs.json" \
  -n zoror "$zoror render $glyphs 1 1.5 -o $data/glyphs-zoror.png" \
  -n mutool "mutool draw -q -r 108 -o $data/glyphs-mutool.png $glyphs" >/dev/null
python3 - "$data/glyphs.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"  zoror {r['zoror']*1000:.1f} ms, mutool {r['mutool']*1000:.1f} ms; ratio {r['zoror']/r['mutool']:.2f} (target <= 1.0)")
PY
