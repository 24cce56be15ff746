#!/usr/bin/env bash
# Installs the Debian packages that the web build and its tests need: those of the demo and the
# tools (the native build draws the assets, and its demo-capture and modplay are what the web
# tests compare with) and the web group of scripts/setup.sh: emscripten (with its own SDL 1.2
# emulation, so nothing is downloaded at build time), node-acorn and chromium.
set -eu
exec bash "$(dirname "$0")/setup.sh" demo tools web
