#!/usr/bin/env bash
# Builds the show and the module player for web browsers with Debian's Emscripten: first the
# native build (its generators draw the assets, and its demo-capture and modplay are what the
# web tests compare with), then the WebAssembly build into build-web/. The pages, with their
# JavaScript and WebAssembly, end up in build-web/site/, which any static server can serve.
# NATIVE_BUILD_DIR (default build) and WEB_BUILD_DIR (default build-web) name the folders.
set -eu
cd "$(dirname "$0")/.."
# The demo and the tools (the native build draws the assets, and its demo-capture and modplay
# are what the web tests compare with) and the web group: emscripten, with its own SDL 1.2
# emulation so nothing is downloaded at build time, node-acorn and chromium.
bash scripts/setup.sh demo tools web
native=${NATIVE_BUILD_DIR:-build}
web=${WEB_BUILD_DIR:-build-web}

cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$native" -j"${JOBS:-$(nproc)}" --target demo_generated demo-capture modplay

# Emscripten's optimiser needs Debian's acorn module; pkg-config must find the SDL of
# Emscripten's own sysroot, not the host's.
export NODE_PATH=/usr/share/nodejs
sysroot=$(dirname "$(command -v emcc)")/../share/emscripten/cache/sysroot
[ -d "$sysroot" ] || sysroot=/usr/share/emscripten/cache/sysroot
export PKG_CONFIG_LIBDIR=$sysroot/lib/pkgconfig
export PKG_CONFIG_PATH=
emcmake cmake -S . -B "$web" -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR=node \
  -DDEMO_NATIVE_GENERATED="$(cd "$native" && pwd)/assets/generated" "$@" > /dev/null 2> >(grep -v '^configure: ' >&2)
cmake --build "$web" -j"${JOBS:-$(nproc)}"
echo "web build: $web/site"
