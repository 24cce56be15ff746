#!/usr/bin/env bash
# Installs what the demo needs (compiler, CMake, SDL 1.2), builds the demo alone and starts it;
# the arguments go to the demo (default: -w, a window). ./scripts/run-tests.sh builds the rest.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build build -j"$(nproc)" --target demo
[ $# -eq 0 ] && set -- -w
exec build/demo "$@"
