#!/usr/bin/env bash
# cmake --install into a temporary prefix: the three programs (the demo under its own name,
# gp32demo, with the window link gp32demow), their manual pages, the demo's desktop entry with
# its icon and the licence, and nothing else. The installed programs run; each manual page
# formats without a warning and names every long option that the program's --help lists.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$DEMO_BINARY_DIR" --prefix "$prefix" >/dev/null
expected="bin/demo-capture
bin/gp32demo
bin/gp32demow
bin/modplay
share/applications/gp32demo.desktop
share/doc/gp32demo/LICENSE
share/icons/hicolor/256x256/apps/gp32demo.png
share/man/man1/demo-capture.1
share/man/man1/modplay.1
share/man/man6/gp32demo.6"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
echo "installed:"
echo "$installed" | sed 's/^/  /'
[ "$installed" = "$expected" ] || fail "the installed files are not the expected ones: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"

for program in gp32demo demo-capture modplay; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
# The window link: a name ending in 'w' opens a window.
[ "$(readlink "$prefix/bin/gp32demow")" = gp32demo ] || fail "bin/gp32demow is not a link to gp32demo"
"$prefix/bin/gp32demo" --version | grep -q -x -E 'gp32demo [0-9]+\.[0-9]+\.[0-9]+' || fail "the installed gp32demo does not run"
"$prefix/bin/gp32demow" --help | grep -q -x -F 'Usage: gp32demo [-w]' || fail "gp32demow --help does not give the usage of gp32demo"
"$prefix/bin/modplay" --version | grep -q '^modplay [0-9]' || fail "the installed modplay does not run"
"$prefix/bin/demo-capture" --help | grep -q 'Usage: demo-capture' || fail "the installed demo-capture does not run"

# The desktop entry starts the installed demo in a window.
desktop="$prefix/share/applications/gp32demo.desktop"
grep -q '^\[Desktop Entry\]$' "$desktop" || fail "the desktop entry has no [Desktop Entry] group"
grep -q '^Type=Application$' "$desktop" || fail "the desktop entry is not of type Application"
grep -q '^Exec=gp32demo -w$' "$desktop" || fail "the desktop entry does not start gp32demo -w"
grep -q '^Name=' "$desktop" || fail "the desktop entry has no Name"
grep -q '^Icon=gp32demo$' "$desktop" || fail "the desktop entry does not name the icon gp32demo"

# The icon: a 256x256 PNG, black at its edges, with the emblem's white strokes and their
# half-bright lines in the middle.
icon="$prefix/share/icons/hicolor/256x256/apps/gp32demo.png"
size=$(identify -format '%wx%h %m' "$icon" 2>/dev/null || true)
[ "$size" = "256x256 PNG" ] || fail "the icon is \"$size\", not a 256x256 PNG"
levels=$(convert "$icon" -format '%c' histogram:info:- 2>/dev/null | grep -c . || true)
brightest=$(convert "$icon" -format '%[fx:maxima]' info: 2>/dev/null || echo 0)
echo "icon: $size, $levels grey levels, brightest $brightest"
awk -v b="$brightest" 'BEGIN { exit !(b > 0.99) }' || fail "the icon has no white stroke"
[ "$levels" -ge 3 ] || fail "the icon has $levels grey levels: no half-bright lines"
for edge in 256x16+0+0 256x16+0+240 16x256+0+0 16x256+240+0; do
  border=$(convert "$icon" -crop "$edge" +repage -format '%[fx:maxima]' info: 2>/dev/null || echo 1)
  [ "$border" = 0 ] || fail "the icon's edge $edge is not black"
done

for page in man1/demo-capture.1 man1/modplay.1 man6/gp32demo.6; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$page: $warnings"
  text=$(MANWIDTH=200 man -l "$prefix/share/man/$page" 2>/dev/null | col -b)
  [ -n "$text" ] || fail "$page formats to nothing"
done
# Every long option of --help is in the page (the roff source, with its escaped hyphens).
for program in demo-capture modplay gp32demo; do
  page=$(ls "$prefix"/share/man/man?/"$program".[16])
  for option in $("$prefix/bin/$program" --help | grep -o -E -- '--[a-z0-9][a-z0-9-]*' | sort -u); do
    sed 's/\\-/-/g' "$page" | grep -q -F -- "$option" || fail "$program.1 does not mention $option"
  done
done
grep -q 'MIT License' "$prefix/share/doc/gp32demo/LICENSE" || fail "the licence is not the MIT licence"

# A build tree where not everything is built yet (here: configured only, as the demo's own
# build leaves the tools and the icon) refuses to install in one line naming what to build,
# and installs nothing.
partial=$(mktemp -d)
trap 'rm -rf "$prefix" "$partial"' EXIT
cmake -S "$DEMO_SOURCE_DIR" -B "$partial/build" -DDEMO_TESTS=OFF >/dev/null
if cmake --install "$partial/build" --prefix "$partial/prefix" >"$partial/out" 2>&1; then
  fail "an install from a tree with nothing built succeeded"
fi
grep -q "is not built yet: build everything first with cmake --build $partial/build" <(tr -s ' \n' ' ' <"$partial/out") ||
  fail "the refused install does not say what to build: $(cat "$partial/out")"
[ -z "$(find "$partial/prefix" -type f 2>/dev/null)" ] || fail "the refused install installed files"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
