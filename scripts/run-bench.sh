#!/usr/bin/env bash
# Builds the benchmarks (the bench preset: optimised, into build-bench/) and runs demo-bench;
# arguments go to Google Benchmark.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)"
exec build-bench/demo-bench "$@"
