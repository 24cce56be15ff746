#!/usr/bin/env bash
# The real demo on a machine without a display or without a sound device.
# No display: one clear line on standard error and status 1, at once, also where SDL would fall
# back to a driver that draws nowhere. No sound device: one line saying so (none of the sound
# library's own), and the show goes on (silently, on the timer).
set -eu
demo="$DEMO_BINARY_DIR/demo"
work=$(mktemp -d)
demo_pid=""
cleanup() {
  # KILL: the demo would end at SIGTERM too, but this ends it whatever it is doing.
  if [ -n "$demo_pid" ]; then
    kill -KILL "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One non-empty line, and nothing else, on standard error.
one_line() { [ "$(grep -c . "$1")" -eq 1 ] && [ "$(wc -l <"$1")" -eq 1 ]; }

# SDL's dummy audio driver opens without a sound card and prints nothing of its own.
for driver in no-such-driver x11; do
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=$driver SDL_AUDIODRIVER=dummy \
    timeout -s KILL 30 "$demo" -w </dev/null >"$work/out" 2>"$work/err" || status=$?
  echo "no display ($driver): status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "no display ($driver): status $status, not 1"
  one_line "$work/err" || fail "no display ($driver): not one line on standard error"
  grep -q "display" "$work/err" || fail "no display ($driver): the line does not name the display"
done

# SDL_VIDEODRIVER unset: without an X display SDL falls back to its off-screen driver, which
# the demo refuses as it refuses a display that cannot be opened; the same for a display that
# is named but cannot be reached.
for display in none ":65012"; do
  status=0
  if [ "$display" = none ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy \
      timeout -s KILL 30 "$demo" -w </dev/null >"$work/out" 2>"$work/err" || status=$?
  else
    env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=$display SDL_AUDIODRIVER=dummy \
      timeout -s KILL 30 "$demo" -w </dev/null >"$work/out" 2>"$work/err" || status=$?
  fi
  echo "SDL picks the driver, display $display: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "display $display: status $status, not 1"
  one_line "$work/err" || fail "display $display: not one line on standard error"
  grep -q "no display" "$work/err" || fail "display $display: the line does not say \"no display\""
  if [ "$display" = none ]; then
    grep -q "set DISPLAY" "$work/err" || fail "no DISPLAY: the line does not say to set it"
  else
    grep -q -F "cannot open $display" "$work/err" || fail "display $display: the line does not name it"
    grep -q "set DISPLAY" "$work/err" && fail "display $display: the line says to set DISPLAY, which is set"
  fi
done

# --help and --version answer on standard output with status 0 and open no display (there is
# none here); with any other argument beside them the show starts, so here it finds no display.
# (command line, status, what standard output starts with)
while IFS='|' read -r arguments expected_status expected_out; do
  status=0
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy \
    timeout -s KILL 30 "$demo" $arguments </dev/null >"$work/out" 2>"$work/err" || status=$?
  echo "demo $arguments: status $status, \"$(head -n 1 "$work/out")\" $(head -c 80 "$work/err")"
  [ "$status" -eq "$expected_status" ] || fail "demo $arguments: status $status, not $expected_status"
  if [ -n "$expected_out" ]; then
    head -n 1 "$work/out" | grep -q -E "$expected_out" || fail "demo $arguments: standard output does not start with $expected_out"
    [ ! -s "$work/err" ] || fail "demo $arguments: wrote on standard error: $(cat "$work/err")"
  else
    grep -q "no display" "$work/err" || fail "demo $arguments: did not try to start the show"
  fi
done <<'CASES'
--help|0|^Usage: demo \[-w\]$
--version|0|^gp32demo [0-9]+\.[0-9]+\.[0-9]+$
--help -w|1|
-w --version|1|
-h|1|
CASES

# Neither: the display ends it, with a line that names the display last (the audio output is
# opened only when the music starts, after the display).
status=0
env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=no-such-driver SDL_AUDIODRIVER=no-such-driver \
  timeout -s KILL 30 "$demo" -w </dev/null >"$work/out" 2>"$work/err" || status=$?
echo "no display, no sound device: status $status, \"$(cat "$work/err")\""
[ "$status" -eq 1 ] || fail "no display, no sound device: status $status, not 1"
tail -n 1 "$work/err" | grep -q "display" || fail "no display, no sound device: the last line does not name the display"

# The off-screen driver asked for by name runs the show; ALSA with a card that is not there
# fails on any machine, and its library would say so in lines of its own.
env -u DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=alsa AUDIODEV=plughw:CARD=NoSuchCard \
  "$demo" -w </dev/null >"$work/out" 2>"$work/err" &
demo_pid=$!
sleep 3
if kill -0 "$demo_pid" 2>/dev/null; then
  message=$(cat "$work/err")
  echo "no sound device: still running after 3 s, \"$message\""
  one_line "$work/err" || fail "no sound device: not one line on standard error"
  grep -q "without sound" "$work/err" || fail "no sound device: the line does not say the show runs without sound"
else
  wait "$demo_pid" && status=0 || status=$?
  fail "no sound device: the demo ended with status $status: $(cat "$work/err")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok"
