#!/usr/bin/env bash
# The mixer built for WebAssembly with Debian's Emscripten and run under node: without SIMD the
# x86 kernels compile to nothing and the scalar path passes the equivalence test; with SIMD
# (-msimd128) the wasm-simd kernel passes it too, byte for byte against the per-sample reference.
# The stereo render's kernels likewise, against its own per-sample reference.
set -eu
src=${DEMO_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gtest=/usr/src/googletest/googletest
sources=("$src"/sound/mixer.cpp "$src"/sound/mixer_*.cpp "$src"/sound/stereo_mixer*.cpp)
flags=(-std=c++17 -O1 -Wall -Wextra -Werror -I"$src" -I"$src/tests")

for source in "${sources[@]}"; do
  em++ "${flags[@]}" -c "$source" -o "$work/$(basename "$source").o"
done

# -O1: the whole-program JavaScript minifier of higher levels is not needed for a test.
em++ "${flags[@]}" -msimd128 -Wno-error -DGTEST_HAS_PTHREAD=0 -I"$gtest/include" -I"$gtest" \
  "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc" "${sources[@]}" \
  "$src/tests/sound/test_mixer_equivalence.cpp" -s ALLOW_MEMORY_GROWTH=1 -s SINGLE_FILE=1 -o "$work/equivalence.js"
node "$work/equivalence.js" --gtest_filter='*/scalar:*/wasmsimd' | tee "$work/log" | grep -E '^\[  (PASSED|FAILED|SKIPPED) ' || true
grep -q '^\[  PASSED  \] 10 tests' "$work/log" || { echo "FAIL: the WebAssembly equivalence tests did not all run and pass"; exit 1; }

em++ "${flags[@]}" -msimd128 -Wno-error -DGTEST_HAS_PTHREAD=0 -I"$gtest/include" -I"$gtest" \
  "$gtest/src/gtest-all.cc" "$gtest/src/gtest_main.cc" "${sources[@]}" \
  "$src/tests/sound/test_stereo_mixer.cpp" -s ALLOW_MEMORY_GROWTH=1 -s SINGLE_FILE=1 -o "$work/stereo.js"
node "$work/stereo.js" --gtest_filter='*/scalar:*/wasmsimd:StereoMixer.*' | tee "$work/stereo-log" | grep -E '^\[  (PASSED|FAILED|SKIPPED) ' || true
grep -q '^\[  PASSED  \] 9 tests' "$work/stereo-log" || { echo "FAIL: the WebAssembly stereo tests did not all run and pass"; exit 1; }
