#!/usr/bin/env bash
# Starts the product from the release build: the desktop window when the host
# is built and a display is available, otherwise the page in browser mode.
set -euo pipefail
cd "$(dirname "$0")/.."
host=build/release/host/zoror-host
if [ -x "$host" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$host"
fi
if [ -f web/serve.js ]; then
  echo "No desktop display: serving the page in browser mode."
  exec node web/serve.js
fi
echo "Built the engine (build/release). The page and the desktop host are not built yet."
