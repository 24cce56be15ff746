#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
bash scripts/build.sh -DDEMO_WERROR=ON -DDEMO_TESTS=ON
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 900

cd ..

# The web build and its pages in headless Chromium (about two minutes on two cores).
bash scripts/test-web.sh

# The sanitizer builds (ASan+UBSan suite and capture, TSan real-time run) and each fuzzer for a
# minute: about five minutes on two cores.
bash scripts/run-sanitizers.sh
bash scripts/run-fuzz.sh
