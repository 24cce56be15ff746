#!/usr/bin/env bash
# cmake --install into a temporary prefix: the three programs, their manual pages, the demo's
# desktop entry and the licence, and nothing else. The installed programs run; each manual page
# formats without a warning and names every long option that the program's --help lists.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$DEMO_BINARY_DIR" --prefix "$prefix" >/dev/null
expected="bin/demo
bin/demo-capture
bin/modplay
share/applications/gp32demo.desktop
share/doc/gp32demo/LICENSE
share/man/man1/demo-capture.1
share/man/man1/modplay.1
share/man/man6/demo.6"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
echo "installed:"
echo "$installed" | sed 's/^/  /'
[ "$installed" = "$expected" ] || fail "the installed files are not the expected ones: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"

for program in demo demo-capture modplay; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
"$prefix/bin/modplay" --version | grep -q '^modplay [0-9]' || fail "the installed modplay does not run"
"$prefix/bin/demo-capture" --help | grep -q 'Usage: demo-capture' || fail "the installed demo-capture does not run"

# The desktop entry starts the installed demo in a window.
desktop="$prefix/share/applications/gp32demo.desktop"
grep -q '^\[Desktop Entry\]$' "$desktop" || fail "the desktop entry has no [Desktop Entry] group"
grep -q '^Type=Application$' "$desktop" || fail "the desktop entry is not of type Application"
grep -q '^Exec=demo -w$' "$desktop" || fail "the desktop entry does not start demo -w"
grep -q '^Name=' "$desktop" || fail "the desktop entry has no Name"

for page in man1/demo-capture.1 man1/modplay.1 man6/demo.6; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$page: $warnings"
  text=$(MANWIDTH=200 man -l "$prefix/share/man/$page" 2>/dev/null | col -b)
  [ -n "$text" ] || fail "$page formats to nothing"
done
# Every long option of --help is in the page (the roff source, with its escaped hyphens).
for program in demo-capture modplay; do
  page="$prefix/share/man/man1/$program.1"
  for option in $("$prefix/bin/$program" --help | grep -o -E -- '--[a-z0-9][a-z0-9-]*' | sort -u); do
    sed 's/\\-/-/g' "$page" | grep -q -F -- "$option" || fail "$program.1 does not mention $option"
  done
done
grep -q 'MIT License' "$prefix/share/doc/gp32demo/LICENSE" || fail "the licence is not the MIT licence"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
