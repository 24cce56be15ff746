#!/usr/bin/env bash
# Runs the real demo in a window on Xvfb for 20 seconds (or $1) and prints the CPU time it
# used (user + system, as a share of one core) and its peak resident memory. Not a test:
# timings depend on the machine.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
bash scripts/build.sh >/dev/null
display=":$((150 + RANDOM % 100))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

DISPLAY=$display SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE=/dev/null \
  build/demo -w </dev/null >/dev/null 2>&1 &
pid=$!
hz=$(getconf CLK_TCK)
sleep 2  # start-up and the first frames are not idle time
read -r u0 s0 < <(awk '{print $14, $15}' /proc/$pid/stat)
t0=$(date +%s.%N)
sleep "$seconds"
read -r u1 s1 < <(awk '{print $14, $15}' /proc/$pid/stat)
t1=$(date +%s.%N)
peak_kb=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
awk -v u="$((u1 - u0))" -v s="$((s1 - s0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v peak="$peak_kb" 'BEGIN {
  wall = t1 - t0; cpu = (u + s) / hz
  printf "wall %.1f s, user %.2f s, system %.2f s: %.2f %% of one core\n", wall, u / hz, s / hz, 100 * cpu / wall
  printf "peak resident memory %.1f MiB\n", peak / 1024
}'
