#!/usr/bin/env bash
# Installs the Debian packages that a part of the project needs; with no argument, all of them
# (what the build of everything, the tests and the tools need).
#   scripts/setup.sh            everything
#   scripts/setup.sh demo       the demo alone: compiler, CMake, SDL 1.2
#   scripts/setup.sh demo tools the demo, demo-capture and modplay
# Groups: demo, tools, tests, and web (the browser build and its tests: Emscripten, Debian's
# acorn module for its optimiser, Chromium, brotli for the site's compressed copies;
# scripts/build-web.sh asks for it). Quick when
# everything is already there: apt runs only for what is missing.
set -eu
declare -A groups=(
  [demo]="build-essential cmake pkg-config libsdl1.2-compat-dev"
  [tools]="libpng-dev ffmpeg"
  [tests]="git libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-utils libx11-dev tmux man-db bsdextrautils
           libxmp-dev openmpt123 xmp sox imagemagick clang libclang-rt-14-dev emscripten nodejs"
  [web]="emscripten node-acorn chromium python3 brotli"
  # npm, for the web tests' axe-core; scripts/test-web.sh asks for it only where no npm came
  # with Node (a Node from outside Debian brings its own, which Debian's package would conflict with).
  [npm]="npm"
)
[ $# -eq 0 ] && set -- demo tools tests web
packages=()
for group in "$@"; do
  [ -n "${groups[$group]+set}" ] || { echo "setup.sh: no group \"$group\" (demo, tools, tests, web, npm)" >&2; exit 2; }
  # shellcheck disable=SC2206
  packages+=(${groups[$group]})
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
