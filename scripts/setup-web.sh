#!/usr/bin/env bash
# Installs the Debian packages that the web build and its tests need, beside the native ones:
# emscripten (with its own SDL 1.2 emulation, so nothing is downloaded at build time), Debian's
# acorn module for Emscripten's optimising JavaScript passes, and chromium to run the pages
# headless. apt runs only for what is missing.
set -eu
exec bash "$(dirname "$0")/setup.sh" emscripten node-acorn chromium python3
