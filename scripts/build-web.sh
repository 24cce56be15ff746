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
# emulation so nothing is downloaded at build time, node-acorn, chromium, and brotli for the
# site's compressed copies.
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

# The pages name each script, style sheet and WebAssembly file with a version (NAME?v=HASH,
# the start of its SHA-256), so that a server may let browsers keep those for good while the
# pages themselves are revalidated; and they carry the size of what their scripts fetch, for the
# download's progress. A page is written again only when that changes.
python3 - "$web/site" <<'PY'
import hashlib, json, os, re, sys
site = sys.argv[1]
def version(name):
    with open(os.path.join(site, name), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]
fetched = {name: {"version": version(name), "bytes": os.path.getsize(os.path.join(site, name))}
           for name in ("demo.js", "demo.wasm", "modplay.js", "modplay.wasm")}
for page in ("index.html", "player.html"):
    path = os.path.join(site, page)
    with open(path, encoding="utf-8") as f:
        old = f.read()
    new = re.sub(r'(src|href)="([\w.-]+\.(?:js|css))(\?v=[0-9a-f]*)?"',
                 lambda m: f'{m[1]}="{m[2]}?v={version(m[2])}"', old)
    new = re.sub(r"var SiteFiles = .*;", lambda m: "var SiteFiles = " + json.dumps(fetched, sort_keys=True) + ";", new, count=1)
    if new != old:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)
PY

# Each file compressed beside itself, NAME.br (brotli at its best) and NAME.gz (gzip -9), for a
# server to send in the best encoding a browser takes; written again only when the file has
# changed since.
command -v brotli >/dev/null || { echo "build-web: brotli is missing (scripts/setup.sh web installs it)" >&2; exit 1; }
for file in "$web"/site/*; do
  case $file in *.br|*.gz) continue ;; esac
  [ -e "$file.br" ] && ! [ "$file" -nt "$file.br" ] || brotli -q 11 -n -f -o "$file.br" "$file"
  [ -e "$file.gz" ] && ! [ "$file" -nt "$file.gz" ] || gzip -9 -n -c "$file" > "$file.gz"
done
echo "web build: $web/site"
