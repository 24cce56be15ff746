#!/usr/bin/env bash
# Builds the web pages and serves them on 127.0.0.1 (scripts/serve-web.py: each file in the best
# encoding the browser takes, the pages revalidated, the versioned files kept). The first
# argument is the port (default 8000). Ctrl+C stops the server.
set -eu
cd "$(dirname "$0")/.."
port=${1:-8000}
site=${WEB_BUILD_DIR:-build-web}/site
# The port is bound before the build and before any address is printed, so that a port that is
# taken is named at once; the server then serves on the socket it bound, with no moment in
# which another program could take the port.
exec python3 scripts/serve-web.py --build "$port" "$site"
