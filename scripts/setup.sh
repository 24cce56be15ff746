#!/usr/bin/env bash
# Installs every Debian package that the build, the demo, the tests and the tools need.
# Quick when everything is already there: apt runs only for what is missing.
set -eu
packages=(
  build-essential cmake pkg-config git
  libsdl1.2-compat-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-utils
  libxmp-dev openmpt123 xmp
  libpng-dev sox ffmpeg imagemagick
  clang libclang-rt-14-dev
  emscripten nodejs
)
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
