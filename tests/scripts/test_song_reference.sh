#!/usr/bin/env bash
# The generated song through openmpt123 from Debian, a second opinion on the module: it loads
# as a ProTracker module, plays as long as the demo's clock expects (19 patterns of 64 rows of
# 6 ticks at the tempo its first row sets) and is not silent.
set -euo pipefail
module="${DEMO_BINARY_DIR:?}/assets/generated/song.mod"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$module" "$work/song.mod"

openmpt123 --info "$work/song.mod" > "$work/info.txt" 2>&1
grep -q "M.K." "$work/info.txt" || { echo "not read as an M.K. module:"; cat "$work/info.txt"; exit 1; }

openmpt123 --quiet --render --samplerate 44100 --channels 1 --no-float "$work/song.mod" > /dev/null 2>&1
seconds=$(soxi -D "$work/song.mod.wav")
awk -v s="$seconds" 'BEGIN { exit !(s > 176 && s < 182) }' || { echo "plays $seconds s, not about 179"; exit 1; }

rms=$(sox "$work/song.mod.wav" -n stats 2>&1 | awk '/RMS lev dB/ { print $4 }')
awk -v r="$rms" 'BEGIN { exit !(r > -30) }' || { echo "RMS level $rms dB: too quiet"; exit 1; }
echo "openmpt123: $seconds s, RMS $rms dB"
