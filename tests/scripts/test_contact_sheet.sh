#!/usr/bin/env bash
# contact_sheet as a user runs it: --help, clear one-line refusals of a wrong command line
# (never taking an option for its folder), and a run that writes every sheet as a PNG.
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
refused 1 missing/sheets
[ ! -e sheets ] || fail "a refused command line made the folder"

"$sheet" --columns 10 --every 4 sheets || fail "a run into a new folder failed"
"$sheet" sheets 10 4 || fail "the older form FOLDER COLUMNS EVERY failed"
for name in animation_0 animation_9 texture texture_levels overlay bands; do
  identify "sheets/$name.png" 2>/dev/null | grep -q " PNG [0-9]*x[0-9]* " || fail "sheets/$name.png is not a PNG"
done
[ "$(ls sheets | wc -l)" -eq 14 ] || fail "$(ls sheets | wc -l) files, not the 14 sheets"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
