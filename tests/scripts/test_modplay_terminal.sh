#!/usr/bin/env bash
# modplay in a real terminal (a tmux pane), playing to SDL's disk audio driver in real time:
# q, Escape, Ctrl-C, SIGINT and SIGTERM stop it with the terminal's settings as they were and
# its last status line ended, so that what the shell writes next starts a line of its own;
# Space pauses and resumes. The module is the demo's own song (minutes long).
set -eu
modplay="$DEMO_BINARY_DIR/modplay"
song="$DEMO_BINARY_DIR/assets/generated/song.mod"
work=$(mktemp -d)
sock="$work/tmux.sock"
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -f "$song" ] || { echo "no $song: build the demo first"; exit 1; }

# The runner reports modplay's status whatever ended it: its own trap on SIGINT lets it go on
# after Ctrl-C, which reaches the whole foreground group (modplay gets SIGINT's default back on
# exec, and sets its own).
cat >"$work/run.sh" <<EOF
trap : INT
stty -g </dev/tty >"$work/before"
sh -c 'echo \$\$ >"$work/pid"; exec "\$@"' modplay "$modplay" "\$@"
status=\$?
stty -g </dev/tty >"$work/after"
echo "status=\$status"
EOF

export TERM=xterm
tmux -S "$sock" new-session -d -s play -x 160 -y 30 \
  "env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null PS1='prompt$ ' bash --norc --noprofile -i"
pane() { tmux -S "$sock" capture-pane -p -t play; }
# wait_for PATTERN: until the pane shows a line matching it (30 s at most).
wait_for() {
  for _ in $(seq 300); do
    pane | grep -E -q -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
keys() { tmux -S "$sock" send-keys -t play "$@"; }
# running PID: the process is not stopped (state T in /proc).
running() { [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != T ]; }
# clear_pane: clears the pane and waits until the last run's lines are gone from it, so that
# the next wait_for cannot match what an earlier run left on the screen.
clear_pane() {
  keys "clear" Enter
  for _ in $(seq 300); do
    pane | grep -E -q -- '^status=|^[0-9][0-9]:[0-9][0-9] / ' || return 0
    sleep 0.1
  done
}

# play NAME STATUS ARGUMENTS ACTION...: starts modplay with the arguments, waits for its status
# line, does the actions (tmux key names, kill:SIGNAL, wait:PATTERN, lines:N:PATTERN,
# burst:TEXT typed at once, or resumed: after fg, the player running with its terminal raw and
# a status line under the shell's own) and checks the end.
play() {
  local name=$1 expected=$2 arguments=$3
  shift 3
  rm -f "$work/pid" "$work/before" "$work/after"
  clear_pane
  keys "bash $work/run.sh $arguments" Enter
  if ! wait_for '^[0-9][0-9]:[0-9][0-9] / [0-9][0-9]:'; then
    fail "$name: no status line"
    pane
    keys C-c
    wait_for '^status=' || true
    return
  fi
  for _ in $(seq 300); do [ -s "$work/pid" ] && break; sleep 0.1; done
  for action in "$@"; do
    case $action in
      kill:*) kill "-${action#kill:}" "$(cat "$work/pid")" ;;
      wait:*) wait_for "${action#wait:}" || fail "$name: the pane never showed \"${action#wait:}\"" ;;
      lines:*) # lines:N:PATTERN, until the pane shows N lines matching it
        local want=${action#lines:}
        local n=${want%%:*} pattern=${want#*:}
        for _ in $(seq 300); do [ "$(pane | grep -E -c -- "$pattern")" -ge "$n" ] && break; sleep 0.1; done
        [ "$(pane | grep -E -c -- "$pattern")" -ge "$n" ] || fail "$name: the pane never showed $n lines \"$pattern\"" ;;
      resumed) # modplay runs again and has the terminal raw again (what a key needs), and a
        # status line is drawn under the shell's word that the job goes on
        local tty
        tty=$(tmux -S "$sock" display -p -t play '#{pane_tty}')
        for _ in $(seq 600); do
          running "$(cat "$work/pid")" && stty -a -F "$tty" | grep -q -- '-icanon' &&
            pane | grep -A 1 '^bash .*run.sh' | grep -q ' / ' && break
          sleep 0.1
        done
        running "$(cat "$work/pid")" || fail "$name: modplay is still stopped after fg"
        stty -a -F "$tty" | grep -q -- '-icanon' || fail "$name: the terminal is not raw again after fg" ;;
      burst:*) tmux -S "$sock" send-keys -t play -l "${action#burst:}" ;;  # in one write
      *) keys "$action" ;;
    esac
  done
  if ! wait_for '^status='; then
    fail "$name: modplay did not stop"
    pane
    kill -KILL "$(cat "$work/pid")" 2>/dev/null || true
    wait_for '^status=' || true
    return
  fi
  local shown status
  shown=$(pane)
  status=$(echo "$shown" | sed -n 's/^status=//p')
  echo "$name: status $status; the last status line: $(echo "$shown" | grep -E ' / [0-9][0-9]:' | tail -n 1)"
  [ "$status" = "$expected" ] || fail "$name: status $status, not $expected"
  cmp -s "$work/before" "$work/after" || fail "$name: the terminal's settings changed"
  # A sanitizer build reports into the pane, where ctest's log does not see it.
  if echo "$shown" | grep -E -q 'Sanitizer|runtime error'; then fail "$name: a sanitizer report"; echo "$shown"; fi
  # modplay's last status line is a whole line: what follows starts a line of its own (the
  # runner's status, or the shell's word on a signal).
  echo "$shown" | grep -E -A 1 '^[0-9][0-9]:[0-9][0-9] / [0-9][0-9]:' | tail -n 1 | grep -E -q '^(status=|Terminated)' ||
    { fail "$name: the last status line is not ended"; echo "$shown"; }
}

play "q" 0 "$song" q
play "keys typed at once are each taken: Space, Space, q" 0 "$song" "burst:  q"
play "Escape" 0 "$song" Escape
play "Space pauses, Space again resumes" 0 "$song" Space "wait:\(paused\)$" Space "wait:row +[0-9]+  \\[[^]]*\\] *$" q
cp "$song" "$work/second.mod"
play "n goes on to the next module" 0 "$song $work/second.mod" n "wait:^$work/second.mod: " q
play "Ctrl-Z, then fg: it plays on and takes keys again" 0 "$song" C-z "wait:Stopped" fg Enter resumed q
play "Ctrl-C" 130 "$song" C-c
play "SIGINT" 130 "$song" kill:INT
play "SIGTERM" 143 "$song" kill:TERM
play "the module from standard input, keys from the terminal" 0 "- < $song" q
play "Right seeks 10 s ahead, Left back" 0 "$song" "wait:^00:0[0-4] / " Right "wait:^00:1[0-9] / " Left \
  "wait:^00:0[0-9] / " q
play "i lists the samples above the status line" 0 "$song" i "wait:^  #  name" "wait:^[0-9][0-9]:[0-9][0-9] / " q
play "a hint at the start names the help key" 0 "$song" "wait:^modplay: h shows the keys$" q
play "h shows the keys above the status line" 0 "$song" h "wait:^q or Escape quits" "wait:^[0-9][0-9]:[0-9][0-9] / " q
play "? shows the keys too" 0 "$song" '?' "wait:h or \\? these keys" q
play "--loop-all: after the last module the first again" 0 "--loop-all $song $work/second.mod" n \
  "wait:^$work/second.mod: " n "lines:2:^$song: " q
# Keys 1 to 9 and 0 toggle channels 1 to 10, ! unmutes them all; the meter shows x for a muted
# channel and "muted" lists them.
unmuted='row +[0-9]+  \[[^x]{4}\] *$'
play "2 mutes channel 2, 2 again unmutes it, ! unmutes them all" 0 "$song" "wait:$unmuted" 2 "wait:\[.x..\]  muted 2 *$" \
  2 "wait:$unmuted" 4 1 "wait:\[x..x\]  muted 1,4 *$" 3 "wait:\[x.xx\]  muted 1,3-4 *$" '!' "wait:$unmuted" \
  7 0 2 "wait:\[.x..\]  muted 2 *$" q
play "the mute holds across a seek" 0 "$song" "wait:^00:0[0-4] / " 3 "wait:muted 3 *$" Right \
  "wait:^00:1[0-9] / .*\[..x.\]  muted 3 *$" Left "wait:^00:0[0-9] / .*\[..x.\]  muted 3 *$" q
play "each module starts with the channels of -M muted" 0 "-M 1 $song $work/second.mod" "wait:\[x...\]  muted 1 *$" \
  2 "wait:muted 1-2 *$" n "wait:^$work/second.mod: " "wait:\[x...\]  muted 1 *$" q
play "p goes back to the previous module" 0 "$song $work/second.mod" n "wait:^$work/second.mod: " p \
  "lines:2:^$song: " q
[ "$(pane | grep -c "^$song: ")" -eq 2 ] || fail "p: the first module did not start again"

# The status line keeps to the terminal's width, dropping the fields that matter least, and is
# drawn again when the width changes: at 120 columns everything and the channel meters, at 60
# no meters and no pattern, at 40 the time, order and row; muted channels (x in the meter, and
# the "muted" field) stay at every width, before the row and the order.
# widths "ARGUMENTS" WIDTH:FIELDS...: plays with the arguments and checks the line at each width.
widths() {
  local arguments=$1 case width fields line
  shift
  clear_pane
  rm -f "$work/pid"
  keys "bash $work/run.sh $arguments" Enter
  wait_for '^[0-9][0-9]:[0-9][0-9] / ' || fail "widths: no status line"
  for case in "$@"; do
    width=${case%%:*} fields=${case#*:}
    tmux -S "$sock" resize-window -t play -x "$width" -y 30
    line=""
    for _ in $(seq 300); do
      line=$(pane | grep -E '^[0-9][0-9]:[0-9][0-9] / [0-9][0-9]:[0-9][0-9]' | tail -n 1)
      [ "$(tmux -S "$sock" display -p -t play '#{pane_width}')" = "$width" ] && [ ${#line} -lt "$width" ] &&
        echo "$line" | grep -E -q -- "$fields" && break
      sleep 0.1
    done
    echo "$width columns: \"$line\""
    [ ${#line} -lt "$width" ] || fail "$width columns: the status line is ${#line} characters"
    echo "$line" | grep -E -q -- "$fields" || fail "$width columns: not the fields expected ($fields)"
  done
  tmux -S "$sock" resize-window -t play -x 160 -y 30
  keys q
  wait_for '^status=0' || fail "widths: modplay did not end with status 0"
}
widths "$song" "120:pattern.*row.*\\[" "60:order.*row [ 0-9]*$" "40:^[0-9:]+ / [0-9:]+  order .*row"
widths "-M 2,4 $song" "120:pattern.*row.*\\[.x.x\\]  muted 2,4 *$" "60:order.*row [ 0-9]*  muted 2,4 *$" \
  "40:^[0-9:]+ / [0-9:]+  order .*  muted 2,4 *$"

# '-' with the terminal as standard input would wait for a module typed in: refused at once.
clear_pane
keys "bash $work/run.sh -" Enter
if wait_for '^status='; then
  shown=$(pane)
  echo "'-' from the terminal: $(echo "$shown" | grep '^modplay:')"
  echo "$shown" | grep -q '^status=2$' || fail "'-' from the terminal: not status 2"
  echo "$shown" | grep -q "standard input, which is a terminal" || fail "'-' from the terminal: no reason given"
else
  fail "'-' from the terminal: modplay waits"
  keys C-d
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok"
