#!/usr/bin/env bash
# modplay with bad inputs: a file that cannot be read or that the loader refuses gives one line
# naming the file and status 1; a module that is odd but loadable (loop points past its sample,
# 32 channels) plays, status 0. No sound card: one line.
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
  [ "$size" -eq $((44 + 2 * 44100 * 2)) ] || fail "$name: the WAV is $size bytes, not two seconds"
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
head -c 1500 "$work/plain.mod" >"$work/truncated.mod"
refused "a truncated module (inside the patterns)" "$work/truncated.mod"
head -c $(($(stat -c %s "$work/plain.mod") - 20)) "$work/plain.mod" >"$work/short-sample.mod"
refused "a truncated module (inside the sample data)" "$work/short-sample.mod"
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
