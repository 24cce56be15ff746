#!/usr/bin/env bash
# Builds the web pages and serves them on 127.0.0.1 with a plain static server (Python's).
# The first argument is the port (default 8000). Ctrl+C stops the server.
set -eu
cd "$(dirname "$0")/.."
bash scripts/build-web.sh
port=${1:-8000}
site=${WEB_BUILD_DIR:-build-web}/site
echo "The show:          http://127.0.0.1:$port/index.html"
echo "The module player: http://127.0.0.1:$port/player.html"
exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
