#!/usr/bin/env bash
# contact_sheet as a user runs it: --help, clear one-line refusals of a wrong command line
# (never taking an option for its folder), a run that writes every sheet as a PNG, and the
# options in each of the forms getopt_long reads.
set -eu
sheet="$DEMO_BINARY_DIR/contact_sheet"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0
"$sheet" --help >out 2>err || status=$?
[ "$status" -eq 0 ] || fail "--help: status $status"
grep -q "^Usage: contact_sheet" out || fail "--help: no usage on standard output"
[ ! -e ./--help ] || fail "--help: a folder named --help was made"

# refused STATUS ARGS...: that status, one line naming the problem, nothing written.
touch a-file
refused() {
  local expected=$1
  shift
  local status=0
  "$sheet" "$@" </dev/null >out 2>err || status=$?
  echo "contact_sheet $*: status $status, \"$(head -1 err)\""
  [ "$status" -eq "$expected" ] || fail "$*: status $status, not $expected"
  grep -q "^contact_sheet: " err || fail "$*: no message"
  [ "$(find . -name '*.png' | wc -l)" -eq 0 ] || fail "$*: sheets were written"
}
refused 2
refused 2 --bogus
refused 2 -x sheets
refused 2 sheets more
refused 2 sheets 8 4 2
refused 2 --columns 0 sheets
refused 2 --columns many sheets
refused 2 --every 81 sheets
refused 2 sheets --every
refused 1 a-file
refused 2 -c
refused 2 -c0 sheets
refused 2 --columns= sheets
refused 2 -x5 sheets
refused 2 --colours=3 sheets
refused 2 -- -c4 more extra things
refused 1 missing/sheets
[ ! -e sheets ] || fail "a refused command line made the folder"

"$sheet" --columns 10 --every 4 sheets || fail "a run into a new folder failed"
"$sheet" sheets 10 4 || fail "the older form FOLDER COLUMNS EVERY failed"
for name in animation_0 animation_9 texture texture_levels overlay bands; do
  identify "sheets/$name.png" 2>/dev/null | grep -q " PNG [0-9]*x[0-9]* " || fail "sheets/$name.png is not a PNG"
done
[ "$(ls sheets | wc -l)" -eq 14 ] || fail "$(ls sheets | wc -l) files, not the 14 sheets"

# GNU-style options: values joined or apart, long or short, before or after the FOLDER, and
# -- before a FOLDER whose name begins with '-'. The first sheet's width shows the columns
# (each frame 320 pixels and a 6-pixel gap, one more gap at the edge), its height the frames.
# accepted FOLDER COLUMNS EVERY ARGS...: the run writes the sheets of those settings.
accepted() {
  local folder=$1 columns=$2 every=$3
  shift 3
  local status=0
  "$sheet" "$@" </dev/null >out 2>err || status=$?
  local size
  size=$(identify -format '%wx%h' "./$folder/animation_0.png" 2>/dev/null || echo none)
  local rows=$(( ((63 + every - 1) / every + columns - 1) / columns ))
  local expected="$((columns * 326 + 6))x$((rows * 206 + 6))"
  echo "contact_sheet $*: status $status, animation_0.png $size"
  [ "$status" -eq 0 ] || fail "$*: status $status ($(cat err))"
  [ "$size" = "$expected" ] || fail "$*: animation_0.png is $size, not $expected"
}
accepted s1 10 4 --columns=10 --every=4 s1
accepted s2 10 4 -c10 -e4 s2
accepted s3 5 1 s3 -c 5
accepted s4 3 2 --every 2 s4 --columns 3
accepted -dash 8 1 -- -dash
accepted s5 8 9 --ev=9 s5

# A sheet whose write fails part of the way (files may not grow past 16 KiB here, and the
# signal that would end the program is ignored, so the write fails with EFBIG): one line naming
# the sheet and why, status 1, and no partial file: not at the sheet's path, not as a leftover
# temporary, and a sheet that was there before is kept as it was.
limited() {
  local status=0
  ( ulimit -f 16; trap '' XFSZ; exec "$sheet" "$@" ) </dev/null >out 2>err || status=$?
  echo "contact_sheet $* (files up to 16 KiB): status $status, \"$(tail -1 err)\""
  [ "$status" -eq 1 ] || fail "$* under a file size limit: status $status, not 1"
  grep -q "^contact_sheet: limited/animation_0.png: cannot write: File too large$\|^contact_sheet: kept/animation_0.png: cannot write: File too large$" err ||
    fail "$* under a file size limit: no message naming the sheet and the reason ($(cat err))"
}
mkdir limited
limited limited
[ -z "$(ls -A limited)" ] || fail "a failed write left files behind: $(ls -A limited)"
"$sheet" kept >/dev/null || fail "a run into the folder kept failed"
(cd kept && md5sum -- * >../kept.md5)
limited kept
(cd kept && md5sum --quiet -c ../kept.md5) || fail "a failed write changed the sheets that were there before"
[ "$(ls -A kept | wc -l)" -eq 14 ] || fail "a failed write over earlier sheets left files behind: $(ls -A kept)"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
