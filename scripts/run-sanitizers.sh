#!/usr/bin/env bash
# The sanitizer builds (the asan and tsan presets), each failing on any report:
# - AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/): the whole test suite, then a
#   full capture of the show with build-asan/demo-capture.
# - ThreadSanitizer (build-tsan/): the real demo, headless, for 20 seconds in real time, with
#   the audio thread running the replayer and the mixer while the main loop draws (TSAN_SECONDS
#   changes that), then 5 seconds of the silent fallback, the timer thread running the replayer.
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
tsan_seconds=${TSAN_SECONDS:-20}

export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the test suite"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs" >/dev/null
# A test that fails on its timing (the sanitizers slow everything down several times) gets a
# second run; a sanitizer report fails the stage even when the second run passes.
log=build-asan/ctest.log
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900 --repeat until-pass:2) 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if grep -E -q 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
  echo "AddressSanitizer or UndefinedBehaviorSanitizer reported a problem (see above)"
  exit 1
fi
[ "$status" -eq 0 ] || exit 1
passed=1

if [ -x build-asan/demo-capture ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: a full capture of the show"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if ! build-asan/demo-capture --y4m /dev/null --wav "$work/show.wav" --quiet 2>"$work/capture.err"; then
    cat "$work/capture.err"
    echo "the capture under AddressSanitizer failed"
    exit 1
  fi
  echo "capture ok: $(stat -c %s "$work/show.wav") bytes of audio"
  passed=$((passed + 1))
fi

echo "== ThreadSanitizer: the demo, headless, in real time"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs" >/dev/null

# tsan_run WHAT SECONDS AUDIO_DRIVER: the demo for that long, ended with SIGKILL when the time is
# up; ThreadSanitizer reports each race on standard error as it finds it.
tsan_run() {
  local what=$1 seconds=$2 driver=$3 log=build-tsan/demo-tsan.log status
  TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1" \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=$driver SDL_DISKAUDIOFILE=/dev/null \
    build-tsan/demo -w </dev/null >/dev/null 2>"$log" &
  local demo_pid=$!
  sleep "$seconds"
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    wait "$demo_pid" && status=0 || status=$?
    cat "$log"
    echo "ThreadSanitizer, $what: the demo ended after less than $seconds s (status $status)"
    exit 1
  fi
  kill -KILL "$demo_pid"
  wait "$demo_pid" 2>/dev/null || true
  if grep -q 'ThreadSanitizer' "$log"; then
    cat "$log"
    echo "ThreadSanitizer, $what: a report"
    exit 1
  fi
  echo "ThreadSanitizer, $what: no report in $seconds s"
}
# The audio thread runs the replayer and the mixer while the main loop draws; then the silent
# fallback, where SDL's timer thread runs the replayer.
tsan_run "disk audio" "$tsan_seconds" disk
tsan_run "no sound device" 5 no-such-driver
passed=$((passed + 1))
echo "sanitizers: $passed passed, 0 failed"
