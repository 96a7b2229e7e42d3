#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet when everything is already present.
set -euo pipefail

PACKAGES=(
  # native build and tests
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev
  # fuzzing and the WebAssembly module
  clang-16 lld-16 libclang-rt-16-dev llvm-16
  wasi-libc libc++-16-dev-wasm32 libc++abi-16-dev-wasm32 libclang-rt-16-dev-wasm32 wabt binaryen
  # the page: browser tests and CJK text
  nodejs chromium fonts-wqy-microhei fonts-noto-color-emoji
  # stand-in faces for fonts documents do not embed (shipped beside the module)
  fonts-liberation2 fonts-dejavu-core fonts-droid-fallback fonts-urw-base35
  # desktop host
  libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev
  xvfb xauth openbox x11-utils xdotool imagemagick
  binutils-mingw-w64-x86-64
  # account service, its PostgreSQL backend and its deployment test
  libsqlite3-dev libsodium-dev libssl-dev libpq-dev libboost-dev libcurl4-openssl-dev
  postgresql nginx openssl curl iproute2 util-linux sqlite3
  # test oracles and benchmark peers
  qpdf poppler-utils mupdf-tools ghostscript hyperfine
  # the real-file corpus (scripts/corpus) and its checkers; about 190 MB and
  # 4-5 minutes on a fresh machine, most of it LibreOffice and XeTeX
  python3 python3-cairo img2pdf fonts-urw-base35 fonts-dejavu-core
  libreoffice-writer-nogui texlive-latex-base texlive-xetex
  # image decoding: fixtures, references and the JPEG benchmark peer
  libjpeg-turbo-progs libjpeg62-turbo-dev libtiff-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
