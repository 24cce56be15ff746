#!/usr/bin/env bash
# Installs the Debian packages that the web build and its tests need: emscripten (with its own
# SDL 1.2 emulation, so nothing is downloaded at build time), Debian's acorn module for the
# optimising JavaScript passes, and chromium to run the pages headless.
# Quick when everything is already there: apt runs only for what is missing.
set -eu
packages=(emscripten node-acorn chromium python3)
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
