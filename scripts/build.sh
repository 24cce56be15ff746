#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) after installing what is missing.
# Extra arguments go to cmake's configure step.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
