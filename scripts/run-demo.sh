#!/usr/bin/env bash
# Installs what the demo needs (compiler, CMake, SDL 1.2), builds the demo alone with the
# default preset into build/ and starts it; the arguments go to the demo (default: -w, a
# window). ./scripts/run-tests.sh builds the rest.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
cmake --preset default >/dev/null
cmake --build --preset demo -j"$(nproc)"
[ $# -eq 0 ] && set -- -w
exec build/demo "$@"
