#!/usr/bin/env bash
# Builds the demo and starts it; the arguments go to the demo (default: -w, a window).
set -eu
cd "$(dirname "$0")/.."
bash scripts/build.sh
[ $# -eq 0 ] && set -- -w
exec build/demo "$@"
