#!/usr/bin/env bash
# modplay with bad inputs: a file that cannot be read or that the loader refuses gives one line
# naming the file and status 1; a module that is odd but loadable (loop points past its sample,
# 32 channels, a few sample bytes missing) plays, status 0. No sound card: one line. Input that
# never comes ends on a quit signal; a full output gives one line and leaves no partial WAV.
set -eu
modplay="$DEMO_BINARY_DIR/modplay"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

zeros() { head -c "$1" /dev/zero; }
word() { printf "\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $(($1 & 255)))"; }

# module FILE CHANNELS MAGIC LENGTH_WORDS LOOP_START_WORDS LOOP_LENGTH_WORDS: one sample of a
# square wave, one pattern whose first row starts C-2 on every channel.
module() {
  local file=$1 channels=$2 magic=$3 length=$4 loop_start=$5 loop_length=$6
  {
    zeros 20
    zeros 22; word "$length"; printf '\x00\x40'; word "$loop_start"; word "$loop_length"
    zeros $((30 * 30))
    printf '\x01\x00'  # song length 1, restart 0
    zeros 128          # the order table: pattern 0
    printf '%s' "$magic"
    for _ in $(seq "$channels"); do printf '\x01\xac\x10\x00'; done  # C-2 (period 428), sample 1
    zeros $((channels * 256 - channels * 4))
    for _ in $(seq $((length / 8))); do
      head -c 8 /dev/zero | tr '\0' '\100'
      head -c 8 /dev/zero | tr '\0' '\300'
    done
  } >"$file"
}

# refused NAME FILE: status 1, one line on standard error naming the file, no WAV written.
refused() {
  local name=$1 file=$2 status=0
  rm -f "$work/out.wav"
  timeout -s KILL 60 "$modplay" --quiet -o "$work/out.wav" "$file" </dev/null >/dev/null 2>"$work/err" || status=$?
  echo "$name: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "$name: status $status, not 1"
  [ "$(grep -c . "$work/err")" -eq 1 ] || fail "$name: not one line on standard error"
  grep -q -F "$file" "$work/err" || fail "$name: the message does not name the file"
}

# plays NAME FILE: status 0 and two seconds of sound that is not all silence.
plays() {
  local name=$1 file=$2 status=0
  rm -f "$work/out.wav"
  timeout -s KILL 60 "$modplay" -o "$work/out.wav" --seconds 2 "$file" </dev/null >/dev/null 2>"$work/err" || status=$?
  echo "$name: status $status"
  [ "$status" -eq 0 ] || { fail "$name: status $status: $(cat "$work/err")"; return; }
  local size
  size=$(stat -c %s "$work/out.wav")
  # Two seconds of 16-bit stereo at 44100 Hz, the default.
  [ "$size" -eq $((44 + 2 * 44100 * 2 * 2)) ] || fail "$name: the WAV is $size bytes, not two seconds"
  # Some byte of the samples other than zero: the voices sounded.
  [ "$(tail -c +45 "$work/out.wav" | tr -d '\0' | wc -c)" -gt 0 ] || fail "$name: the WAV is silent"
}

module "$work/plain.mod" 4 "M.K." 64 0 1
plays "a plain module" "$work/plain.mod"

refused "a missing file" "$work/no-such.mod"
mkdir "$work/a-directory.mod"
refused "a directory" "$work/a-directory.mod"
: >"$work/empty.mod"
refused "an empty file" "$work/empty.mod"
grep -q ": empty$" "$work/err" || fail "an empty file: the line does not say \"empty\""
head -c 1500 "$work/plain.mod" >"$work/truncated.mod"
refused "a truncated module (inside the patterns)" "$work/truncated.mod"
# A module a few bytes shorter than its sample lengths declare plays, the missing bytes as
# silence, with one line that says so.
head -c $(($(stat -c %s "$work/plain.mod") - 20)) "$work/plain.mod" >"$work/short-sample.mod"
plays "a truncated module (inside the sample data)" "$work/short-sample.mod"
[ "$(grep -c "20 bytes of sample data missing" "$work/err")" -eq 1 ] ||
  fail "a truncated module (inside the sample data): no one line saying so: $(cat "$work/err")"
module "$work/unknown.mod" 4 "XYZ!" 64 0 1
refused "an unknown magic" "$work/unknown.mod"
module "$work/stop.mod" 4 "STOP" 64 0 1
refused "the magic STOP" "$work/stop.mod"

# Loop start past the end, and a loop running past the end: players clamp the loop and play.
module "$work/loop-past.mod" 4 "M.K." 64 80 16
plays "loop start past the sample" "$work/loop-past.mod"
module "$work/loop-long.mod" 4 "M.K." 64 32 200
plays "loop running past the sample" "$work/loop-long.mod"
module "$work/32ch.mod" 32 "32CH" 64 0 32
plays "32 channels" "$work/32ch.mod"
grep -q "32 channels" "$work/err" || fail "32 channels: the player does not say 32 channels"

# Input that never comes: a FIFO nobody writes, or standard input from a silent pipe. Each quit
# signal ends the wait with the status its default action gives, once modplay has its own
# handlers in place (read from /proc: the caught-signal mask). Until the shell's child has
# become modplay it holds the shell's own handlers for a moment, and a signal there runs this
# script's EXIT trap in the child, which removes the work folder: so the process must be
# modplay itself first.
modplay_exe=$(readlink -f "$modplay")
caught() { # PID SIGNAL_NUMBER: modplay, and it catches that signal
  local mask
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$modplay_exe" ] || return 1
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && [ $((0x$mask >> ($2 - 1) & 1)) -eq 1 ]
}
mkfifo "$work/never.fifo"
for signal in INT:2:130 TERM:15:143 HUP:1:129; do
  IFS=: read -r name number expected <<<"$signal"
  for input in fifo pipe; do
    rm -f "$work/out.wav"
    if [ "$input" = fifo ]; then
      "$modplay" --quiet -o "$work/out.wav" "$work/never.fifo" </dev/null >/dev/null 2>"$work/err" &
      pid=$!
      writer=""
    else
      # The pipe's writer holds it open and writes nothing until modplay has gone.
      mkfifo "$work/silent.fifo"
      sleep infinity >"$work/silent.fifo" &
      writer=$!
      "$modplay" --quiet -o "$work/out.wav" - <"$work/silent.fifo" >/dev/null 2>"$work/err" &
      pid=$!
    fi
    for _ in $(seq 600); do caught "$pid" "$number" && break; sleep 0.05; done
    kill -s "$name" "$pid"
    # A wait that lasts for ever is the fault; a minute is far past any load.
    for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$pid" 2>/dev/null; then
      fail "SIG$name on a silent $input: modplay still waits"
      kill -KILL "$pid"
    fi
    status=0
    wait "$pid" 2>/dev/null || status=$?
    [ -n "$writer" ] && { kill "$writer"; wait "$writer" 2>/dev/null || true; rm -f "$work/silent.fifo"; }
    echo "SIG$name while reading a silent $input: status $status"
    [ "$status" -eq "$expected" ] || fail "SIG$name on a silent $input: status $status, not $expected"
  done
done

# A full output: one "cannot write" line and status 1. A WAV this run created is removed; a
# device node, or a file that was there before (--force), is left where it was.
# "limit" ignores SIGXFSZ, as a shell may have set it; "limit-signal" leaves it to modplay,
# which takes it as the failed write it is (EFBIG) instead of dying of it.
wav_full() { # NAME OUTPUT [limit|limit-signal]: runs modplay into OUTPUT, the file size limited
  local name=$1 out=$2 status=0
  (
    [ "${3:-}" = limit ] && trap '' XFSZ
    case ${3:-} in limit*) ulimit -f 64 ;; esac
    exec timeout -s KILL 120 "$modplay" --quiet --force -o "$out" "$work/long.mod" </dev/null >/dev/null 2>"$work/err"
  ) || status=$?
  echo "$name: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "$name: status $status, not 1"
  [ "$(grep -c . "$work/err")" -eq 1 ] || fail "$name: not one line on standard error"
  grep -q "cannot write" "$work/err" || fail "$name: the line does not say \"cannot write\""
}
module "$work/long.mod" 4 "M.K." 64 0 1
# Longer than the size limit: order 0 played 64 times.
{ head -c 950 "$work/long.mod"; printf '\x40\x00'; tail -c +953 "$work/long.mod"; } >"$work/long2.mod"
mv "$work/long2.mod" "$work/long.mod"
wav_full "a new WAV on a full disk" "$work/new.wav" limit
[ ! -e "$work/new.wav" ] || fail "a new WAV on a full disk: the partial file is left behind"
echo "there before" >"$work/old.wav"
wav_full "an existing WAV on a full disk" "$work/old.wav" limit
[ -f "$work/old.wav" ] || fail "an existing WAV on a full disk: the file that was there is gone"
wav_full "a new WAV past the file-size limit (SIGXFSZ)" "$work/new.wav" limit-signal
grep -q "File too large" "$work/err" || fail "past the file-size limit: the reason is not given"
[ -z "$(ls "$work" | grep new.wav)" ] || fail "past the file-size limit: $(ls "$work" | grep new.wav) left behind"
wav_full "an existing WAV past the file-size limit (SIGXFSZ)" "$work/old.wav" limit-signal
[ "$(cat "$work/old.wav")" = "there before" ] || fail "past the file-size limit: the file that was there changed"
if mknod "$work/full" c 1 7 2>/dev/null; then device="$work/full"; else device=/dev/full; fi
wav_full "a full device" "$device"
[ -c "$device" ] || fail "a full device: $device is no longer a device node"

# An output that waits to open (a FIFO with no reader): a stop signal is a stop, with the
# signal's status and no line.
mkfifo "$work/unread.fifo"
for signal in INT:2:130 TERM:15:143; do
  IFS=: read -r name number expected <<<"$signal"
  "$modplay" --quiet -o "$work/unread.fifo" "$work/plain.mod" </dev/null >/dev/null 2>"$work/err" &
  pid=$!
  for _ in $(seq 600); do caught "$pid" "$number" && break; sleep 0.05; done
  # The open is under way: the process sleeps in it (the FIFO is opened for writing).
  for _ in $(seq 600); do grep -q -e partner -e fifo "/proc/$pid/wchan" 2>/dev/null && break; sleep 0.05; done
  kill -s "$name" "$pid"
  status=0
  wait "$pid" 2>/dev/null || status=$?
  echo "SIG$name while the output waits to open: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq "$expected" ] || fail "SIG$name while the output waits to open: status $status, not $expected"
  [ ! -s "$work/err" ] || fail "SIG$name while the output waits to open: a line on standard error"
done

# A reader that goes away: on standard output SIGPIPE's quiet end (status 141, no line); on a
# named output (a FIFO here) a failed write, one line with the reason and status 1.
set +e
"$modplay" --quiet -o - "$work/long.mod" </dev/null 2>"$work/err" | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
set -e
echo "standard output's reader goes away: status $status, \"$(cat "$work/err")\""
[ "$status" -eq 141 ] || fail "standard output's reader goes away: status $status, not 141"
[ ! -s "$work/err" ] || fail "standard output's reader goes away: a line on standard error"
"$modplay" --quiet -o "$work/unread.fifo" "$work/long.mod" </dev/null >/dev/null 2>"$work/err" &
pid=$!
head -c 1000 "$work/unread.fifo" >/dev/null
status=0
wait "$pid" 2>/dev/null || status=$?
echo "a FIFO's reader goes away: status $status, \"$(cat "$work/err")\""
[ "$status" -eq 1 ] || fail "a FIFO's reader goes away: status $status, not 1"
[ "$(grep -c . "$work/err")" -eq 1 ] || fail "a FIFO's reader goes away: not one line on standard error"
grep -q "Broken pipe" "$work/err" || fail "a FIFO's reader goes away: the reason is not given"

# No sound card (ALSA with a card that is not there, on any machine): one line of modplay's
# own, none of ALSA's library, and status 1.
status=0
SDL_AUDIODRIVER=alsa AUDIODEV=plughw:CARD=NoSuchCard timeout -s KILL 60 "$modplay" "$work/plain.mod" \
  </dev/null >/dev/null 2>"$work/err" || status=$?
echo "no sound card: status $status, \"$(cat "$work/err")\""
[ "$status" -eq 1 ] || fail "no sound card: status $status, not 1"
[ "$(grep -c . "$work/err")" -eq 1 ] || fail "no sound card: not one line on standard error"
grep -q "cannot open the sound card" "$work/err" || fail "no sound card: the line does not say so"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
