#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (the fuzz preset), writes their seed corpora, and runs the four
# fuzzers side by side for FUZZ_SECONDS seconds each (default 60; a first argument overrides it):
#   scripts/run-fuzz.sh 3600      # an hour each
# A crash, a sanitizer report, a leak or an input that runs longer than 10 s fails the run; the
# input is left in build-fuzz/findings/ (replay it with build-fuzz/fuzz/<fuzzer> <file>).
# The corpora grow in build-fuzz/corpus/ and are kept between local runs.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
fuzzers=(fuzz_module fuzz_player fuzz_renderers fuzz_mixer)
build=build-fuzz

bash scripts/setup.sh
rm -rf "$build/seeds" "$build/findings" "$build/logs"
mkdir -p "$build/findings" "$build/logs"
# The build's output (clang's warnings included) goes to a log, shown when the build fails.
if ! { cmake --preset fuzz && cmake --build --preset fuzz -j"$(nproc)"; } >"$build/logs/build.log" 2>&1; then
  cat "$build/logs/build.log"
  echo "fuzzing: the fuzzers do not build"
  exit 1
fi
"$build/fuzz/make_seeds" "$build/seeds"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Renderer and mixer inputs are call sequences: a few dozen calls are plenty.
declare -A options=([fuzz_module]="" [fuzz_player]="" [fuzz_renderers]="-max_len=512" [fuzz_mixer]="-max_len=512")
pids=()
for fuzzer in "${fuzzers[@]}"; do
  seeds=$build/seeds/${fuzzer#fuzz_}
  corpus=$build/corpus/${fuzzer#fuzz_}
  mkdir -p "$corpus"
  # shellcheck disable=SC2086
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$fuzzer-" ${options[$fuzzer]} \
    "$corpus" "$seeds" >"$build/logs/$fuzzer.log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for i in "${!fuzzers[@]}"; do
  fuzzer=${fuzzers[$i]}
  log=$build/logs/$fuzzer.log
  if wait "${pids[$i]}"; then
    status=ok
    passed=$((passed + 1))
  else
    status=FAILED
    failed=$((failed + 1))
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  echo "$fuzzer: $status, ${seconds}s, ${runs:-?} executions, ${coverage:-no coverage line}"
  if [ "$status" = FAILED ]; then
    grep -E -A 40 'ERROR: |runtime error|Test unit written|timeout after' "$log" | head -n 80
  fi
done
[ "$failed" -eq 0 ] || echo "fuzzing found a fault: the inputs are in $build/findings/"
echo "fuzzing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
