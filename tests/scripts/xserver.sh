# Sourced by the shell tests that need a real X server.
# start_xvfb DIR: starts Xvfb on a display it picks itself (it writes the number once it
# accepts clients, into DIR/display), sets xvfb_pid and exports DISPLAY; exits the test when
# the server does not come up.
start_xvfb() {
  exec 3>"$1/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 300); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -n 1 "$1/display")"
}
