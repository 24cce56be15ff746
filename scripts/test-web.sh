#!/usr/bin/env bash
# Builds the web pages (scripts/build-web.sh) and tests them in Debian's headless Chromium,
# driven from Node over the DevTools protocol: the page's capture against the native
# demo-capture, the show in real time, the start button under the autoplay rule, and the
# module player against the native modplay, the show page's sizes, keys, touch, sound controls,
# loading and accessibility (axe-core). Test names as arguments run only those (capture,
# realtime, stall, autoplay, player, silent, runweb, hold, picture, a11y, keys, sound, touch,
# phone, compressed, loading).
set -eu
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo tools tests web  # the test modules are written with the tests' builder
bash scripts/build-web.sh >/dev/null
native=${NATIVE_BUILD_DIR:-build}
cmake -S . -B "$native" -DDEMO_TESTS=ON >/dev/null
cmake --build "$native" -j"${JOBS:-$(nproc)}" --target web_test_modules >/dev/null
# axe-core, the accessibility checker that the page tests run, from npm into the build folder.
command -v npm >/dev/null || bash scripts/setup.sh npm
npm install --silent --no-audit --no-fund --no-save --prefix "$native/web-test-npm" axe-core@4.14.1 >/dev/null
export AXE_CORE="$(cd "$native" && pwd)/web-test-npm/node_modules/axe-core/axe.min.js"
site=${WEB_BUILD_DIR:-build-web}/site
status=0
node tests/web/test_web.js "$site" "$native" "$@" || status=1
# The module player page as its visitors use it (player_stall, player_state, player_controls,
# player_tracker, player_background, player_sound, player_mute, player_list, player_loading,
# player_phone, player_refusal, player_drop, player_mono, player_a11y).
node tests/web/test_player.js "$site" "$native" "$@" || status=1
exit $status
