#!/usr/bin/env bash
# The real demo in a window on a real X server: the caption, the size, the picture with its
# black borders, Escape ending the show with status 0, and the window's close button (the
# message a window manager sends for it) ending it the same way, also under the installed
# name's window link.
set -eu
demo="$DEMO_BINARY_DIR/demo"
work=$(mktemp -d)
cleanup() {
  [ -n "${demo_pid:-}" ] && kill "$demo_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
. "$DEMO_SOURCE_DIR/tests/scripts/xserver.sh"
start_xvfb "$work"

# start_demo PROGRAM ARGUMENTS...: starts it and sets demo_pid and window (its window, by the
# caption) once the window is there.
start_demo() {
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$@" </dev/null >"$work/out" 2>"$work/err" &
  demo_pid=$!
  window=""
  for _ in $(seq 300); do
    window=$(xdotool search --name "^GP32 stuff by Morvelane & Orv\$" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window with the demo's caption"; cat "$work/err"; exit 1; }
}
# ended_with_status_0 WHAT: the demo ends (waited for as long as it takes, up to a minute) with
# status 0.
ended_with_status_0() {
  for _ in $(seq 600); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$demo_pid" 2>/dev/null; then echo "$1 did not end the show"; exit 1; fi
  wait "$demo_pid" && status=0 || status=$?
  demo_pid=""
  [ "$status" -eq 0 ] || { echo "$1: exit status $status"; cat "$work/err"; exit 1; }
  echo "$1 ended the show with status 0"
}

start_demo "$demo" -w
geometry=$(xdotool getwindowgeometry "$window" | grep Geometry | awk '{print $2}')
[ "$geometry" = "640x480" ] || { echo "window is $geometry, not 640x480"; exit 1; }

# Let the show run a little, then look at the picture: black borders, a lit picture area.
sleep 3
/usr/bin/import -window "$window" "$work/shot.png"
top=$(/usr/bin/convert "$work/shot.png" -crop 640x40+0+0 -format '%[fx:maxima.intensity]' info:)
bottom=$(/usr/bin/convert "$work/shot.png" -crop 640x40+0+440 -format '%[fx:maxima.intensity]' info:)
picture=$(/usr/bin/convert "$work/shot.png" -crop 640x400+0+40 -format '%[fx:maxima.intensity]' info:)
echo "border maxima $top $bottom, picture maximum $picture"
[ "$top" = "0" ] && [ "$bottom" = "0" ] || { echo "the borders are not black"; exit 1; }
awk -v p="$picture" 'BEGIN { exit !(p > 0.2) }' || { echo "the picture area is dark"; exit 1; }

# Escape ends the show after the frame in which it is read.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Escape
ended_with_status_0 "Escape"

# The close button, in a window that the program's name asks for (no -w).
ln -s "$demo" "$work/gp32demow"
start_demo "$work/gp32demow"
geometry=$(xdotool getwindowgeometry "$window" | grep Geometry | awk '{print $2}')
[ "$geometry" = "640x480" ] || { echo "gp32demow: window is $geometry, not 640x480"; exit 1; }
"$DEMO_BINARY_DIR/tests/x11_close_window" "$window"
ended_with_status_0 "The close button"
echo "ok"
