#!/usr/bin/env bash
# Runs the real demo in a window on Xvfb for 20 seconds (or $1) and prints the CPU time it
# used (user + system, as a share of one core) and its peak resident memory, beside the same
# figures for a bare SDL program with the same window, audio output and flip rate (the SDL
# library's own share). Not a test: timings depend on the machine.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
# Xvfb picks a free display itself and writes its number once it accepts clients.
numberfile=$(mktemp)
exec 3>"$numberfile"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
trap 'kill $xvfb 2>/dev/null || true; rm -f "$numberfile"' EXIT
for _ in $(seq 300); do [ -s "$numberfile" ] && break; sleep 0.1; done
display=":$(head -n 1 "$numberfile")"
hz=$(getconf CLK_TCK)

measure() {  # name, command...
  local name=$1
  shift
  DISPLAY=$display SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE=/dev/null \
    "$@" </dev/null >/dev/null 2>&1 &
  local pid=$!
  sleep 2  # start-up and the first frames are not idle time
  read -r u0 s0 < <(awk '{print $14, $15}' /proc/$pid/stat)
  local t0 t1
  t0=$(date +%s.%N)
  sleep "$seconds"
  read -r u1 s1 < <(awk '{print $14, $15}' /proc/$pid/stat)
  t1=$(date +%s.%N)
  local peak_kb
  peak_kb=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  awk -v n="$name" -v u="$((u1 - u0))" -v s="$((s1 - s0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v peak="$peak_kb" 'BEGIN {
    wall = t1 - t0; cpu = (u + s) / hz
    printf "%-13s wall %.1f s, user %.2f s, system %.2f s: %.2f %% of one core; peak resident %.1f MiB\n",
           n, wall, u / hz, s / hz, 100 * cpu / wall, peak / 1024
  }'
}

measure demo build-bench/demo -w
measure "SDL alone" build-bench/demo-sdl-baseline
size build-bench/demo | awk 'NR == 2 { printf "static image of demo: text+rodata %.2f MiB, data %.2f MiB, bss %.2f MiB\n", $1 / 1048576, $2 / 1048576, $3 / 1048576 }'
