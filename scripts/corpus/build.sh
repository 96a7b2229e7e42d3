#!/usr/bin/env bash
# Builds the real-file corpus: PDFs written by the tools people use
# (ghostscript, cairo, LibreOffice, pdfTeX, XeLaTeX, jsPDF, pdf-lib, PDFKit,
# Chromium, img2pdf, ImageMagick; for Chinese, Japanese and Korean text
# XeLaTeX with ctex, upLaTeX and pLaTeX through dvipdfmx, all without
# ToUnicode for their CJK fonts, LibreOffice and a ghostscript rewrite, both
# also with their ToUnicode maps removed), qpdf rewrites of them and of our fixtures,
# hybrid-reference files, damaged copies and encrypted copies for every
# standard handler. Writes OUT/files/*.pdf and OUT/manifest.tsv:
#   file  producer  variant  kinds  password  base
# kinds: what each page shows (text, vector, image), comma-separated from page
# 1, or "-" when the file is not compared as an image; password: the user
# password ("" when empty); base: the file it was derived from.
#
#   scripts/corpus/build.sh [OUT]        (default build/corpus)
#
# Every tool comes from scripts/install-deps.sh (npm packages from
# tools/corpus-gen). A missing tool stops the build. The same inputs give the
# same pages; OUT/stamp lets an unchanged corpus be reused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/corpus}
out=$(mkdir -p "$(dirname "$out")" && cd "$(dirname "$out")" && pwd)/$(basename "$out")

export SOURCE_DATE_EPOCH=1704164645 FORCE_SOURCE_DATE=1 TZ=UTC LC_ALL=C.UTF-8
convert=/usr/bin/convert  # ImageMagick itself, whatever else is on the PATH
python=/usr/bin/python3   # Debian's, which has python3-cairo
cjk_font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

for tool in qpdf fix-qdf gs ps2pdf pdftocairo soffice pdflatex xelatex uplatex platex dvipdfmx node npm chromium img2pdf "$convert" "$python"; do
  command -v "$tool" >/dev/null || { echo "corpus: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
[ -f "$cjk_font" ] || { echo "corpus: $cjk_font is missing; run scripts/install-deps.sh" >&2; exit 1; }

stamp=$( (cd "$root" && cat scripts/corpus/*.sh scripts/corpus/*.py scripts/corpus/sources/* \
           tools/corpus-gen/generate.js tools/corpus-gen/package-lock.json zoror-core/tests/fixtures/*.pdf
          qpdf --version | head -n 1; gs --version; dpkg-query -W texlive-lang-chinese texlive-lang-japanese) | sha256sum | cut -c1-16)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ]; then
  echo "corpus: up to date in $out ($(($(wc -l <"$out/manifest.tsv") - 1)) files)"
  exit 0
fi

gen=$root/tools/corpus-gen
if [ ! -d "$gen/node_modules/pdfkit" ] || [ ! -d "$gen/node_modules/jspdf" ] || [ ! -d "$gen/node_modules/pdf-lib" ]; then
  (cd "$gen" && npm ci --omit=optional --no-audit --no-fund --loglevel=error)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zoror-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
files=$work/out/files
src=$work/src
mkdir -p "$files" "$src"
manifest=$work/out/manifest.tsv
printf 'file\tproducer\tvariant\tkinds\tpassword\tbase\n' >"$manifest"

add() {  # file producer variant kinds password base
  [ -s "$files/$1" ] || { echo "corpus: $1 was not written" >&2; exit 1; }
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$manifest"
}
quiet() {  # runs a tool, shows its output only when it fails
  local log=$work/last.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "corpus: failed: $*" >&2; exit 1; }
}

step() { echo "corpus: $1 (${SECONDS}s)"; }
step sources
cp "$here"/sources/* "$src/"
quiet "$convert" -size 480x360 -seed 42 plasma:fractal -blur 0x1 -strip "$src/photo.png"
quiet "$convert" "$src/photo.png" -quality 85 -strip "$src/photo.jpg"
quiet "$convert" "$src/photo.png" -colorspace Gray -strip "$src/grey.png"
# A 150 dpi letter-size scan of a typed page, as bilevel Group 4 TIFF.
quiet "$convert" -size 1275x1650 xc:white -fill black \
  -font /usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf -pointsize 36 \
  -draw "text 150,250 'A scanned letter, typed and faxed.'" \
  -draw "text 150,320 'The quick brown fox jumps over the lazy dog.'" \
  -draw "rectangle 150,400 1100,420" -monochrome -strip -compress Group4 "$src/scan.tif"

step "ghostscript, cairo"
quiet gs -q -dSAFER -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -o "$files/ghostscript.pdf" "$src/gs_pages.ps"
add ghostscript.pdf ghostscript original text,vector,image,text "" -
quiet "$python" "$here/cairo_pages.py" "$files/cairo.pdf" "$src/photo.png"
add cairo.pdf cairo original text,vector,image "" -
quiet pdftocairo -pdf "$files/ghostscript.pdf" "$files/pdftocairo.pdf"
add pdftocairo.pdf cairo original text,vector,image,text "" ghostscript.pdf

step "pdfTeX, XeLaTeX"
(cd "$src" && quiet pdflatex -interaction=batchmode -halt-on-error pdftex_article.tex \
   && quiet xelatex -interaction=batchmode -halt-on-error xelatex_cjk.tex)
cp "$src/pdftex_article.pdf" "$files/pdftex.pdf"
add pdftex.pdf pdftex original text,vector,text "" -
cp "$src/xelatex_cjk.pdf" "$files/xelatex.pdf"
add xelatex.pdf xelatex original text "" -

step "jsPDF, pdf-lib, PDFKit"
quiet node "$gen/generate.js" "$files" "$src/photo.jpg" "$cjk_font"
add jspdf.pdf jspdf original text,vector,image "" -
add pdf-lib.pdf pdf-lib original text,vector,image "" -
add pdfkit.pdf pdfkit original text,vector,image "" -

step "img2pdf, ImageMagick"
img2pdf_args=(--creationdate 2024-01-02T03:04:05 --moddate 2024-01-02T03:04:05 --title "img2pdf corpus file")
quiet img2pdf "${img2pdf_args[@]}" --pagesize A4 -o "$files/img2pdf-jpeg.pdf" "$src/photo.jpg"
add img2pdf-jpeg.pdf img2pdf original image "" -
quiet img2pdf "${img2pdf_args[@]}" -o "$files/img2pdf-png.pdf" "$src/photo.png" "$src/grey.png"
add img2pdf-png.pdf img2pdf original image,image "" -
quiet img2pdf "${img2pdf_args[@]}" -o "$files/img2pdf-fax.pdf" "$src/scan.tif"
add img2pdf-fax.pdf img2pdf original image "" -
# Debian's policy keeps ImageMagick's PDF coder from reading (that goes
# through ghostscript); its own writer is reached under the EPDF name.
quiet "$convert" "$src/photo.jpg" -compress jpeg "epdf:$files/imagemagick-jpeg.pdf"
add imagemagick-jpeg.pdf imagemagick original image "" -
quiet "$convert" "$src/grey.png" -compress zip "epdf:$files/imagemagick-zip.pdf"
add imagemagick-zip.pdf imagemagick original image "" -

step "LibreOffice"
(cd "$src" && quiet soffice "-env:UserInstallation=file://$work/lo-profile" --headless \
   --infilter="HTML (StarWriter)" --convert-to pdf:writer_pdf_Export --outdir "$src/lo" \
   lo_report.html lo_photo.html lo_cjk.html)
cp "$src/lo/lo_report.pdf" "$files/libreoffice-report.pdf"
add libreoffice-report.pdf libreoffice original text "" -
cp "$src/lo/lo_photo.pdf" "$files/libreoffice-photo.pdf"
add libreoffice-photo.pdf libreoffice original image "" -

step "Chinese, Japanese and Korean"
# What CJK users typeset with: ctex under XeLaTeX (Fandol fonts, no ToUnicode)
# and under upLaTeX with dvipdfmx, Japanese upLaTeX and pLaTeX (fonts left
# unembedded under Identity-H), LibreOffice with a CJK face, and ghostscript
# rewriting the pLaTeX file (it embeds a stand-in).
(cd "$src" && quiet xelatex -interaction=batchmode -halt-on-error xelatex_ctex.tex)
for tex in uplatex_ctex uplatex_ja platex_ja; do
  (cd "$src" && quiet "${tex%%_*}" -interaction=batchmode -halt-on-error "$tex.tex" && quiet dvipdfmx -q "$tex.dvi")
done
cjk_files=(xelatex-ctex.pdf:xelatex-ctex:xelatex_ctex dvipdfmx-ctex.pdf:dvipdfmx-ctex:uplatex_ctex
           uplatex-ja.pdf:uplatex:uplatex_ja platex-ja.pdf:platex:platex_ja)
for entry in "${cjk_files[@]}"; do
  IFS=: read -r name producer stem <<<"$entry"
  cp "$src/$stem.pdf" "$files/$name"
  add "$name" "$producer" original text "" -
done
cp "$src/lo/lo_cjk.pdf" "$files/libreoffice-cjk.pdf"
add libreoffice-cjk.pdf libreoffice-cjk original text "" -
quiet gs -q -dSAFER -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -o "$files/ghostscript-ja.pdf" "$files/platex-ja.pdf"
add ghostscript-ja.pdf ghostscript-cjk original text "" platex-ja.pdf
# The TeX files' CJK fonts carry no ToUnicode to begin with; the other two
# lose theirs here.
for entry in libreoffice-cjk.pdf:libreoffice-cjk ghostscript-ja.pdf:ghostscript-cjk; do
  IFS=: read -r name producer <<<"$entry"
  quiet "$python" "$here/derive.py" strip-tounicode "$files/$name" "$files/${name%.pdf}.no-tounicode.pdf"
  add "${name%.pdf}.no-tounicode.pdf" "$producer" no-tounicode text "" "$name"
done

step "Chromium"
quiet chromium --headless --no-sandbox --disable-gpu --no-first-run --no-pdf-header-footer \
  "--user-data-dir=$work/chromium-profile" "--print-to-pdf=$files/chromium.pdf" "file://$src/chromium_page.html"
add chromium.pdf chromium original text,image "" -

for f in "$root"/zoror-core/tests/fixtures/*.pdf "$root/web/sample.pdf"; do
  name=fixture-$(basename "$f")
  cp "$f" "$files/$name"
  add "$name" fixture original text "" -
done

step "qpdf rewrites"
originals=$(awk -F'\t' 'NR > 1 && $3 == "original" { print $1 "\t" $2 }' "$manifest")
while IFS=$'\t' read -r file producer; do
  stem=${file%.pdf}
  quiet qpdf --object-streams=generate "$files/$file" "$files/$stem.objstm.pdf"
  add "$stem.objstm.pdf" "$producer" qpdf-objstm - "" "$file"
  quiet qpdf --linearize "$files/$file" "$files/$stem.linearized.pdf"
  add "$stem.linearized.pdf" "$producer" qpdf-linearized - "" "$file"
  quiet qpdf --qdf "$files/$file" "$files/$stem.qdf.pdf"
  add "$stem.qdf.pdf" "$producer" qpdf-qdf - "" "$file"
  quiet qpdf --object-streams=disable "$files/$file" "$files/$stem.nostm.pdf"
  add "$stem.nostm.pdf" "$producer" qpdf-nostm - "" "$file"
done <<<"$originals"

step "hybrid, damaged"
for stem in ghostscript pdftex libreoffice-report pdfkit; do
  producer=$(awk -F'\t' -v f="$stem.pdf" '$1 == f { print $2 }' "$manifest")
  quiet "$python" "$here/derive.py" hybrid "$files/$stem.objstm.pdf" "$files/$stem.hybrid.pdf"
  add "$stem.hybrid.pdf" "$producer" hybrid - "" "$stem.pdf"
done
for base in ghostscript.pdf ghostscript.nostm.pdf pdftex.pdf libreoffice-report.pdf jspdf.pdf fixture-split_gs_three_pages.pdf; do
  producer=$(awk -F'\t' -v f="$base" '$1 == f { print $2 }' "$manifest")
  for kind in truncated wrong-startxref shifted-offsets garbage-header broken-table; do
    name=${base%.pdf}.$kind.pdf
    quiet "$python" "$here/derive.py" damage "$kind" "$files/$base" "$files/$name"
    add "$name" "$producer" "damaged-$kind" - "" "$base"
  done
done

step "encrypted"
# --static-id and --static-aes-iv make the bytes repeatable (test files only).
encrypt() {  # base variant user-password bits qpdf-options...
  local base=$1 variant=$2 user=$3 bits=$4; shift 4
  local name=${base%.pdf}.$variant.pdf
  quiet qpdf --static-id --static-aes-iv --allow-weak-crypto --encrypt "$user" owner-secret "$bits" "$@" -- "$files/$base" "$files/$name"
  local producer kinds
  producer=$(awk -F'\t' -v f="$base" '$1 == f { print $2 }' "$manifest")
  kinds=$(awk -F'\t' -v f="$base" '$1 == f { print $4 }' "$manifest")
  add "$name" "$producer" "encrypted-$variant" "$kinds" "$user" "$base"
}
for base in fixture-split_gs_three_pages.pdf libreoffice-report.pdf pdftex.pdf; do
  for pw in "" user-secret; do
    suffix=${pw:+-pw}
    encrypt "$base" "rc4-40$suffix" "$pw" 40
    encrypt "$base" "rc4-128$suffix" "$pw" 128 --use-aes=n
    encrypt "$base" "aes-128$suffix" "$pw" 128 --use-aes=y
    encrypt "$base" "aes-256$suffix" "$pw" 256
  done
  encrypt "$base" aes-128-clear-metadata "" 128 --use-aes=y --cleartext-metadata
  encrypt "$base" aes-256-clear-metadata user-secret 256 --cleartext-metadata
done

echo "$stamp" >"$work/out/stamp"
if [ -e "$out" ]; then
  [ -f "$out/manifest.tsv" ] || { echo "corpus: $out is not a corpus folder; not replacing it" >&2; exit 1; }
  rm -rf "$out"
fi
mv "$work/out" "$out"
echo "corpus: $(($(wc -l <"$out/manifest.tsv") - 1)) files in $out"
