#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs demo-bench; arguments go to Google Benchmark.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=build-bench BUILD_TYPE=Release bash scripts/build.sh -DDEMO_BENCH=ON -DDEMO_TESTS=OFF
exec build-bench/demo-bench "$@"
