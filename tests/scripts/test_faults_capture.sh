#!/usr/bin/env bash
# demo-capture with outputs that cannot be written: a clear line naming the file, status 1, and
# no partial file left behind, whether the open fails or a write fails part of the way through;
# and what is not the capture's own (a device node, a FIFO, a file that was there before) is
# never removed. Existing files are replaced only under --force.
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

# The file-size limit with SIGXFSZ as the shell leaves it (its default would end the program
# without a word): a write past the limit is a failed write (EFBIG), told in one line with the
# reason, status 1, the partial files removed and a file that was there before kept as it was.
# The Y4M fails beside a WAV that was there before; the PNG fails over one.
for kind in y4m png; do
  case $kind in
    png) limit=4 failing=$work/earlier.png args=(--frame 1200 --png "$work/earlier.png") ;;
    *) limit=2000 failing=$work/limit.y4m args=(--wav "$work/earlier.wav" --y4m "$work/limit.y4m") ;;
  esac
  printf 'old' >"$work/earlier.wav"
  printf 'old' >"$work/earlier.png"
  status=0
  (
    ulimit -f $limit
    exec timeout -s KILL 300 "$capture" --quiet --force "${args[@]}" </dev/null >/dev/null 2>"$work/err"
  ) || status=$?
  echo "--$kind past the file-size limit: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "--$kind past the file-size limit: status $status, not 1"
  [ "$(cat "$work/err")" = "demo-capture: $failing: cannot write: File too large" ] ||
    fail "--$kind past the file-size limit: not the one line with the file and the reason"
  for earlier in earlier.wav earlier.png; do
    [ "$(cat "$work/$earlier")" = old ] || fail "--$kind past the file-size limit: $earlier, there before, was changed"
  done
  leftovers=$(find "$work" -maxdepth 1 \( -name 'limit.*' -o -name 'earlier.*.partial-*' \))
  [ -z "$leftovers" ] || fail "--$kind past the file-size limit: partial files were left: $leftovers"
done

# A PNG on a full file system of its own (a 4 KiB tmpfs mounted in a private mount namespace):
# the reason is given, as for the other outputs, and no partial PNG stays.
mkdir "$work/small"
if unshare -m --propagation private true 2>/dev/null &&
  unshare -m --propagation private sh -c 'mount -t tmpfs -o size=4k tmpfs "$1"' sh "$work/small" 2>/dev/null; then
  status=0
  unshare -m --propagation private sh -c 'mount -t tmpfs -o size=4k tmpfs "$1" && shift && exec "$@"' sh "$work/small" \
    timeout -s KILL 300 "$capture" --quiet --frame 1200 --png "$work/small/shot.png" </dev/null >/dev/null 2>"$work/err" ||
    status=$?
  echo "PNG on a full file system: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "PNG on a full file system: status $status, not 1"
  [ "$(cat "$work/err")" = "demo-capture: $work/small/shot.png: cannot write: No space left on device" ] ||
    fail "PNG on a full file system: not the one line with the file and the reason"
else
  echo "SKIP: no private tmpfs can be mounted here, so the full file system case did not run"
fi

# A full device: the error is reported and the device itself is left alone.
run "full device" "/dev/full" --y4m /dev/full
[ -c /dev/full ] || fail "full device: /dev/full is gone"

# A PNG whose write fails part of the way is removed like the other outputs.
status=0
(
  ulimit -f 4
  trap '' XFSZ
  exec timeout -s KILL 300 "$capture" --quiet --frame 1200 --png "$work/shot.png" </dev/null >/dev/null 2>"$work/err"
) || status=$?
echo "PNG write fails part of the way: status $status, \"$(cat "$work/err")\""
[ "$status" -eq 1 ] || fail "PNG write fails part of the way: status $status, not 1"
[ "$(grep -c . "$work/err")" -eq 1 ] || fail "PNG write fails part of the way: not one line on standard error"
[ ! -e "$work/shot.png" ] || fail "PNG write fails part of the way: the partial PNG was left behind"

# A private full device (the node of /dev/full) as each kind of output: the write fails, and
# the node is still there, a character device, afterwards.
node="$work/full-node"
if mknod "$node" c 1 7 2>/dev/null; then
  for kind in mp4 wav y4m png; do
    [ "$kind" = mp4 ] && ! command -v ffmpeg >/dev/null && continue
    case $kind in
      png) args=(--frame 100 --png "$node") ;;
      *) args=("--$kind" "$node") ;;
    esac
    status=0
    timeout -s KILL 300 "$capture" --quiet "${args[@]}" </dev/null >/dev/null 2>"$work/err" || status=$?
    echo "--$kind onto a full device node: status $status, \"$(tail -1 "$work/err")\""
    [ "$status" -eq 1 ] || fail "--$kind onto a full device node: status $status, not 1"
    [ "$kind" = mp4 ] || grep -q -F "$node: cannot write: No space left on device" "$work/err" ||
      fail "--$kind onto a full device node: the reason is not given"
    [ -c "$node" ] || fail "--$kind onto a full device node: the node is gone"
    [ -c "$node" ] || { rm -f "$node"; mknod "$node" c 1 7; }
  done
  rm -f "$node"
else
  echo "SKIP: mknod is not permitted here, so the device-node cases did not run"
fi

# A FIFO as the output: written through, never removed, even when the capture fails after it.
mkfifo "$work/fifo"
cat "$work/fifo" >/dev/null &
reader=$!
run "FIFO then an unwritable output" "$work/missing/show.wav" --y4m "$work/fifo" --wav "$work/missing/show.wav"
wait "$reader" || true
[ -p "$work/fifo" ] || fail "FIFO then an unwritable output: the FIFO is gone"

# Existing files: refused without --force (before anything is written, the file untouched),
# replaced with it; a file that was there before is kept when the capture then fails; two
# outputs on one file are refused even with --force; /dev/null takes several.
printf 'old' >"$work/old.wav"
run "existing file without --force" "$work/old.wav" --key Escape@100 --wav "$work/old.wav"
grep -q "exists; --force overwrites it" "$work/err" || fail "existing file: no word on --force"
[ "$(cat "$work/old.wav")" = old ] || fail "existing file without --force: the file was changed"
printf 'old' >"$work/old.png"
run "one of several outputs exists" "$work/old.png" --key Escape@100 --wav "$work/new.wav" --frame 10 --png "$work/old.png"
[ ! -e "$work/new.wav" ] || fail "one of several outputs exists: the new WAV was written"
status=0
"$capture" --quiet --force --key Escape@100 --wav "$work/old.wav" </dev/null 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "--force: status $status ($(cat "$work/err"))"
[ "$(stat -c %s "$work/old.wav")" -gt 1000 ] || fail "--force: the WAV was not written"
printf 'old' >"$work/kept.y4m"
run "--force, then a failure" "$work/missing/show.wav" --force --y4m "$work/kept.y4m" --wav "$work/missing/show.wav"
[ "$(cat "$work/kept.y4m" 2>/dev/null)" = old ] || fail "--force, then a failure: the file that was there before was changed"
if command -v ffmpeg >/dev/null; then
  printf 'old' >"$work/kept.mp4"
  run "--force on an MP4, then a failure" "$work/missing/show.wav" --force --mp4 "$work/kept.mp4" --wav "$work/missing/show.wav"
  [ "$(cat "$work/kept.mp4" 2>/dev/null)" = old ] || fail "--force on an MP4, then a failure: the file that was there before was changed"
fi
# Under --force a write that fails part of the way (files up to LIMIT KiB) leaves the file that
# was there before as it was, and no temporary beside it.
for kind in wav y4m png; do
  case $kind in
    png) limit=4 args=(--frame 1200 --png "$work/kept.png") ;;
    *) limit=1024 args=("--$kind" "$work/kept.$kind") ;;
  esac
  printf 'old' >"$work/kept.$kind"
  status=0
  (
    ulimit -f $limit
    trap '' XFSZ
    exec timeout -s KILL 300 "$capture" --quiet --force "${args[@]}" </dev/null >/dev/null 2>"$work/err"
  ) || status=$?
  echo "--force, then --$kind fails part of the way: status $status, \"$(cat "$work/err")\""
  [ "$status" -eq 1 ] || fail "--force, then --$kind fails part of the way: status $status, not 1"
  grep -q -F "$work/kept.$kind" "$work/err" || fail "--force, then --$kind fails part of the way: the message does not name the file"
  [ "$(cat "$work/kept.$kind" 2>/dev/null)" = old ] || fail "--force, then --$kind fails part of the way: the file that was there before was changed"
done
# Under --force, a run that fails after one output is whole (here the MP4's join, at a file size
# limit between the WAV's 15 MB and the MP4's) leaves every file that was there before as it was.
if command -v ffmpeg >/dev/null; then
  printf 'old' >"$work/kept.wav"
  printf 'old' >"$work/kept.mp4"
  status=0
  (
    ulimit -f 20480
    trap '' XFSZ
    exec timeout -s KILL 300 "$capture" --quiet --force --jobs 2 --wav "$work/kept.wav" --mp4 "$work/kept.mp4" </dev/null >/dev/null 2>"$work/err"
  ) || status=$?
  echo "--force, then the MP4 fails after the WAV is whole: status $status, \"$(tail -1 "$work/err")\""
  [ "$status" -eq 1 ] || fail "--force, then the MP4 fails after the WAV is whole: status $status, not 1"
  for kind in wav mp4; do
    [ "$(cat "$work/kept.$kind" 2>/dev/null)" = old ] || fail "--force, then the MP4 fails after the WAV is whole: kept.$kind was changed"
  done
fi
leftovers=$(find "$work" -maxdepth 1 -name 'kept.*' -not -name 'kept.wav' -not -name 'kept.y4m' -not -name 'kept.png' -not -name 'kept.mp4')
[ -z "$leftovers" ] || fail "temporaries were left beside the outputs: $leftovers"
run "two outputs on one file" "$work/same" --force --key Escape@100 --y4m "$work/same" --wav "$work/same"
[ ! -e "$work/same" ] || fail "two outputs on one file: it was written"
ln -s "$work/old.wav" "$work/link.wav"
run "two outputs on one file by two names" "$work/link.wav" --force --key Escape@100 --wav "$work/old.wav" --y4m "$work/link.wav"
status=0
"$capture" --quiet --key Escape@100 --wav /dev/stdout </dev/null >"$work/stdout.wav" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "/dev/stdout redirected to a new file: status $status ($(cat "$work/err"))"
[ "$(stat -c %s "$work/stdout.wav")" -gt 1000 ] || fail "/dev/stdout redirected to a new file: nothing written"
status=0
"$capture" --quiet --key Escape@100 --y4m /dev/null --wav /dev/null </dev/null 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "two outputs on /dev/null: status $status ($(cat "$work/err"))"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
