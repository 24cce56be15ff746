#!/usr/bin/env bash
# A plain configure on a machine without GoogleTest (hidden from CMake here) succeeds, says
# that the tests are not built, and leaves the programs to build.
set -eu
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
status=0
cmake -S "$DEMO_SOURCE_DIR" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$build/out" 2>&1 || status=$?
echo "configure without GoogleTest: status $status; $(grep -i googletest "$build/out" || true)"
[ "$status" -eq 0 ] || { cat "$build/out"; echo "FAIL: the configure failed"; exit 1; }
grep -q "GoogleTest not found: the tests are not built" "$build/out" || { echo "FAIL: no message about the tests"; exit 1; }
targets=$(cmake --build "$build" --target help)
for target in demo demo-capture modplay; do
  echo "$targets" | grep -q -E "^\.\.\. $target\$" || { echo "FAIL: no target $target"; exit 1; }
done
if echo "$targets" | grep -q -E '^\.\.\. test_'; then echo "FAIL: test programs are configured"; exit 1; fi
echo "ok"
