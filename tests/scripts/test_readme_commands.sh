#!/usr/bin/env bash
# The README's quick start as a new user types it, in a fresh clone of the committed sources:
# its commands are the two it names; ./scripts/run-demo.sh builds build/demo alone and starts
# the show in a window (ended here with Escape, status 0); an install after it says in one line
# what to build first and installs nothing. (The README's second command, run-tests.sh, is what
# CI runs on its own fresh clone.)
set -eu
work=$(mktemp -d)
cleanup() {
  [ -n "${run_pid:-}" ] && kill "$run_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

git clone --quiet "$DEMO_SOURCE_DIR" "$work/clone"
cd "$work/clone"

# The commands of the quick start's first code block.
commands=$(awk '/^## Quick start/ { inside = 1 } inside && /^```sh/ { block = 1; next }
                block && /^```/ { exit } block { sub(/ *#.*/, ""); print }' README.md)
[ "$commands" = "./scripts/run-demo.sh
./scripts/run-tests.sh" ] || fail "the quick start's commands are not run-demo.sh and run-tests.sh: $commands"

. "$DEMO_SOURCE_DIR/tests/scripts/xserver.sh"
start_xvfb "$work"

# run-demo.sh builds (which may take minutes on a loaded machine), then the window appears.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null ./scripts/run-demo.sh </dev/null >"$work/out" 2>&1 &
run_pid=$!
window=""
while kill -0 "$run_pid" 2>/dev/null; do
  window=$(xdotool search --name "^GP32 stuff by Morvelane & Orv\$" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.2
done
if [ -z "$window" ]; then
  wait "$run_pid" || true
  run_pid=""
  cat "$work/out"
  echo "FAIL: run-demo.sh opened no window with the demo's caption"
  exit 1
fi
xdotool key --window "$window" Escape
wait "$run_pid" && status=0 || status=$?
run_pid=""
[ "$status" -eq 0 ] || { cat "$work/out"; fail "run-demo.sh ended with status $status after Escape"; }
[ -x build/demo ] || fail "run-demo.sh left no build/demo"

# Where the tools can be built (libpng is here), the demo's build leaves them unbuilt.
if cmake --install build --prefix "$work/prefix" >"$work/install" 2>&1; then
  echo "install after run-demo.sh: installed (nothing was left unbuilt)"
else
  message=$(tr -s ' \n' ' ' <"$work/install")
  echo "install after run-demo.sh: $message"
  echo "$message" | grep -q "is not built yet: build everything first with cmake --build" ||
    fail "the refused install does not say what to build first"
  [ -z "$(find "$work/prefix" -type f 2>/dev/null)" ] || fail "the refused install installed files"
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok"
