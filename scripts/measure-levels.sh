#!/usr/bin/env bash
# Peak level, RMS level and samples at full scale of real MOD tunes, as modplay renders them
# beside xmp (-m, mono) and openmpt123 (mono), all 44100 Hz 16-bit. Not a test: a measurement.
#   scripts/measure-levels.sh [MODPLAY] [MODULE...]
# Without modules it takes the MODs of Debian's freedroid-data and tecnoballz-data (install
# them to measure: apt-get install freedroid-data tecnoballz-data). Needs python3, xmp and
# openmpt123.
set -eu
cd "$(dirname "$0")/.."
modplay=${1:-build/modplay}
shift || true
modules=("$@")
if [ ${#modules[@]} -eq 0 ]; then
  mapfile -t modules < <(ls /usr/share/games/freedroid/sound/*.mod /usr/share/games/tecnoballz/musics/*.mod 2>/dev/null)
fi
[ ${#modules[@]} -gt 0 ] || { echo "no modules: install freedroid-data and tecnoballz-data"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# levels WAV: peak dBFS, RMS dBFS, samples at full scale (32767 or -32768).
levels() {
  python3 - "$1" <<'EOF'
import array, math, sys, wave
w = wave.open(sys.argv[1])
assert w.getsampwidth() == 2 and w.getnchannels() == 1
s = array.array('h', w.readframes(w.getnframes()))
peak = max((abs(v) for v in s), default=0)
rms = math.sqrt(sum(v * v for v in s) / len(s)) if s else 0
clips = sum(1 for v in s if v >= 32767 or v <= -32768)
db = lambda x: 20 * math.log10(x / 32768) if x > 0 else float('-inf')
print(f"{db(peak):6.1f} {db(rms):6.1f} {clips:6d}")
EOF
}

printf '%-36s %26s %26s %26s\n' "" "modplay" "xmp -m" "openmpt123 mono"
printf '%-36s %26s %26s %26s\n' "module" "peak  RMS  clips" "peak  RMS  clips" "peak  RMS  clips"
for module in "${modules[@]}"; do
  name=$(basename "$module")
  cp "$module" "$work/in.mod"
  rm -f "$work/modplay.wav"
  if ! "$modplay" --quiet --stereo 0 --interpolation nearest -o "$work/modplay.wav" "$work/in.mod" 2>"$work/err"; then
    printf '%-36s %s\n' "$name" "modplay: $(sed 's/.*in.mod: //' "$work/err")"
    continue
  fi
  xmp --norc --nocmd -q -m -f 44100 -d wav -o "$work/xmp.wav" "$work/in.mod" >/dev/null 2>&1
  openmpt123 --quiet --render --force --channels 1 --samplerate 44100 --no-float "$work/in.mod" >/dev/null 2>&1
  printf '%-36s %26s %26s %26s\n' "$name" "$(levels "$work/modplay.wav")" "$(levels "$work/xmp.wav")" \
    "$(levels "$work/in.mod.wav")"
  rm -f "$work/modplay.wav" "$work/xmp.wav" "$work/in.mod.wav"
done
