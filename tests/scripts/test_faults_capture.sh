#!/usr/bin/env bash
# demo-capture with outputs that cannot be written: a clear line naming the file, status 1, and
# no partial file left behind, whether the open fails or a write fails part of the way through.
set -eu
capture="$DEMO_BINARY_DIR/demo-capture"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The capture's temporary files go here, to be seen.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME EXPECTED_IN_MESSAGE ARGS...: status 1 and one line on standard error that names the file.
run() {
  local name=$1 expected=$2
  shift 2
  local status=0
  timeout -s KILL 300 "$capture" --quiet "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  echo "$name: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "$name: status $status, not 1"
  [ "$(grep -c . "$work/err")" -eq 1 ] || fail "$name: not one line on standard error"
  grep -q -F "$expected" "$work/err" || fail "$name: the message does not name $expected"
}

mkdir "$work/out-dir"
run "missing directory" "$work/missing/show.wav" --wav "$work/missing/show.wav"
[ ! -e "$work/missing" ] || fail "missing directory: something was created"

run "a directory as the file" "$work/out-dir" --wav "$work/out-dir"
[ -d "$work/out-dir" ] || fail "a directory as the file: the directory is gone"

# The Y4M opens, the WAV does not: the Y4M already begun must not stay.
run "second output unwritable" "$work/missing/show.wav" --y4m "$work/show.y4m" --wav "$work/missing/show.wav"
[ ! -e "$work/show.y4m" ] || fail "second output unwritable: the begun Y4M was left behind"

run "screenshot in a missing directory" "$work/missing/shot.png" --frame 100 --png "$work/missing/shot.png"

# The MP4 is checked before any frame is encoded (ffmpeg writes it only at the end).
if command -v ffmpeg >/dev/null; then
  run "MP4 in a missing directory" "$work/missing/show.mp4" --mp4 "$work/missing/show.mp4"
  run "MP4 onto a directory" "$work/out-dir" --mp4 "$work/out-dir"
  [ -d "$work/out-dir" ] || fail "MP4 onto a directory: the directory is gone"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "a temporary folder was left behind: $(ls -A "$TMPDIR")"
fi

# A write that fails part of the way through: files may not grow past 1 MiB here (the signal
# that would end the program is ignored, so the write fails with EFBIG).
status=0
(
  ulimit -f 1024
  trap '' XFSZ
  exec timeout -s KILL 300 "$capture" --quiet --wav "$work/show.wav" --y4m /dev/null </dev/null >/dev/null 2>"$work/err"
) || status=$?
echo "write fails part of the way: status $status, \"$(cat "$work/err")\""
[ "$status" -eq 1 ] || fail "write fails part of the way: status $status, not 1"
[ "$(grep -c . "$work/err")" -eq 1 ] || fail "write fails part of the way: not one line on standard error"
grep -q -F "$work/show.wav" "$work/err" || fail "write fails part of the way: the message does not name the file"
[ ! -e "$work/show.wav" ] || fail "write fails part of the way: the partial WAV ($(stat -c %s "$work/show.wav") bytes) was left behind"

# A full device: the error is reported and the device itself is left alone.
run "full device" "/dev/full" --y4m /dev/full
[ -c /dev/full ] || fail "full device: /dev/full is gone"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
