#!/usr/bin/env bash
# Installs what is missing, then configures with the default preset (CMakePresets.json:
# RelWithDebInfo, into build/, or $BUILD_DIR) and builds everything. Extra arguments go to
# cmake's configure step.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake --preset default -B "$build" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
