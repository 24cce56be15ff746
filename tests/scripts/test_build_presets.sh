#!/usr/bin/env bash
# Every preset that a script names exists, as a configure and as a build preset, and every
# configure preset configures (into a folder of its own here, not the preset's) with the cache
# that its build needs.
set -eu
cd "$DEMO_SOURCE_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
configure=$(cmake --list-presets 2>&1)
build=$(cmake --build --list-presets 2>&1)
named=0
for script in scripts/*.sh; do
  for kind in configure build; do
    if [ $kind = build ]; then pattern='--build --preset [a-z]+'; list=$build; else pattern='cmake --preset [a-z]+'; list=$configure; fi
    for name in $(grep -o -E -- "$pattern" "$script" | awk '{print $NF}' | sort -u); do
      named=$((named + 1))
      if ! echo "$list" | grep -q "\"$name\""; then
        echo "FAIL: $script names the $kind preset $name, which CMakePresets.json does not have"
        failed=1
      fi
    done
  done
done
echo "$named presets named by the scripts"

# preset: cache entries its build relies on
declare -A expected=(
  [default]="CMAKE_BUILD_TYPE:STRING=RelWithDebInfo"
  [bench]="CMAKE_BUILD_TYPE:STRING=Release DEMO_BENCH:BOOL=ON DEMO_TESTS:BOOL=OFF"
  [asan]="DEMO_SANITIZE:STRING=address,undefined DEMO_TESTS:BOOL=ON"
  [tsan]="DEMO_SANITIZE:STRING=thread"
  [fuzz]="DEMO_FUZZ:BOOL=ON DEMO_SANITIZE:STRING=address,undefined"
)
for name in default bench asan tsan fuzz; do
  if ! cmake --preset "$name" -B "$work/$name" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log"
    echo "FAIL: the $name preset does not configure"
    failed=1
    continue
  fi
  for entry in ${expected[$name]}; do
    grep -q -x -F "$entry" "$work/$name/CMakeCache.txt" || { echo "FAIL: $name: no $entry in its cache"; failed=1; }
  done
  echo "$name: configures"
done
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
