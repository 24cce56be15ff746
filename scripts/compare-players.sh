#!/usr/bin/env bash
# Measures modplay beside the command-line players xmp and openmpt123: each renders whole MOD
# files to 16-bit 44100 Hz WAV files, REPS times (default 5), and the median wall time of each
# player and module is kept. MODE=player (the default) compares what each player does by
# default as a player: modplay's own defaults (stereo at 70 %, cubic) beside xmp -i linear and
# openmpt123, both at the same 70 % separation; MODE=demo compares the demo's mixer (mono, no
# interpolation) with xmp and openmpt123 set alike; MODE=amiga modplay's Amiga output (A500)
# with openmpt123's Amiga emulation (xmp as in the player mode). The modules are the ones that
# Debian's game packages freedroid-data and tecnoballz-data carry (installed when missing). The players end a
# song at different places, so they are compared by audio seconds rendered per second of wall
# time; the last lines give the median ratio over the modules.
#
#   ./scripts/compare-players.sh            # REPS=9 ./scripts/compare-players.sh for more runs
#   MODE=demo ./scripts/compare-players.sh  # mono, no interpolation
#   MODE=amiga ./scripts/compare-players.sh # modplay -i amiga beside openmpt123's Amiga emulation
#   MODPLAY=/path/to/modplay ./scripts/compare-players.sh   # another build of modplay
#
# A measurement, not a test: nothing here passes or fails on a figure.
set -eu
cd "$(dirname "$0")/.."
reps=${REPS:-5}
mode=${MODE:-player}

packages=(freedroid-data tecnoballz-data xmp openmpt123 sox)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# modplay optimised, in the benchmarks' build directory (the bench preset), unless MODPLAY
# names one.
if [ -n "${MODPLAY:-}" ]; then
  modplay=$MODPLAY
else
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"$(nproc)"
  modplay=build-bench/modplay
fi

mapfile -t modules < <(dpkg -L freedroid-data tecnoballz-data | grep -i '\.mod$' | sort)
if [ ${#modules[@]} -eq 0 ]; then
  echo "compare-players: no MOD files found in freedroid-data and tecnoballz-data" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median wall time in milliseconds of `reps` runs of the command; the WAV it writes stays in
# $work/out.wav. Returns nonzero if a run fails.
median_ms() {
  local times=() start end
  for ((r = 0; r < reps; r++)); do
    rm -f "$work/out.wav"
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null || return 1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR] = $1} END {m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f\n", m / 1000}'
}

if [ "$mode" = amiga ]; then
  # modplay's Amiga output beside openmpt123's Amiga emulation, both as an A500 at 70 %.
  play_modplay() { "$modplay" --quiet -i amiga --amiga-model 500 -o "$work/out.wav" "$1"; }
  play_xmp() { xmp --norc -q -i linear -P 70 -f 44100 -b 16 -o "$work/out.wav" "$1"; }
  play_openmpt() {
    openmpt123 -q --batch --samplerate 44100 --channels 2 --stereo 70 --no-float --force \
      --ctl render.resampler.emulate_amiga=1 --ctl render.resampler.emulate_amiga_type=a500 -o "$work/out.wav" "$1"
  }
elif [ "$mode" = demo ]; then
  play_modplay() { "$modplay" --quiet --stereo 0 --interpolation nearest -o "$work/out.wav" "$1"; }
  play_xmp() { xmp --norc -q -m -i nearest -f 44100 -b 16 -o "$work/out.wav" "$1"; }
  play_openmpt() {
    openmpt123 -q --batch --samplerate 44100 --channels 1 --filter 1 --no-float --force -o "$work/out.wav" "$1"
  }
else
  play_modplay() { "$modplay" --quiet -o "$work/out.wav" "$1"; }
  play_xmp() { xmp --norc -q -i linear -P 70 -f 44100 -b 16 -o "$work/out.wav" "$1"; }
  play_openmpt() {
    openmpt123 -q --batch --samplerate 44100 --channels 2 --stereo 70 --no-float --force -o "$work/out.wav" "$1"
  }
fi

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) threads"
echo "xmp $(dpkg-query -W -f='${Version}' xmp), openmpt123 $(dpkg-query -W -f='${Version}' openmpt123), $reps runs each, medians, mode $mode"
echo
printf '%-40s %9s %9s %9s %8s %8s %8s %7s %7s\n' module "audio s" "" "" modplay xmp openmpt "xmp/" "mpt/"
printf '%-40s %9s %9s %9s %8s %8s %8s %7s %7s\n' "" modplay xmp openmpt ms ms ms modplay modplay
ratios_xmp=()
ratios_mpt=()
for module in "${modules[@]}"; do
  name=$(basename "$module")
  row=()
  for player in modplay xmp openmpt; do
    if ! ms=$(median_ms "play_$player" "$module"); then
      row=()
      break
    fi
    row+=("$ms" "$(soxi -D "$work/out.wav")")
  done
  if [ ${#row[@]} -ne 6 ]; then
    echo "$name: a player failed; left out"
    continue
  fi
  # Ratio of rendering speeds: the other player's wall time per audio second over modplay's.
  line=$(awk -v n="$name" -v mm="${row[0]}" -v ma="${row[1]}" -v xm="${row[2]}" -v xa="${row[3]}" \
    -v om="${row[4]}" -v oa="${row[5]}" 'BEGIN {
      rx = (xm / xa) / (mm / ma); ro = (om / oa) / (mm / ma)
      printf "%-40s %9.1f %9.1f %9.1f %8.1f %8.1f %8.1f %7.2f %7.2f|%.4f|%.4f\n", n, ma, xa, oa, mm, xm, om, rx, ro, rx, ro }')
  echo "${line%%|*}"
  rest=${line#*|}
  ratios_xmp+=("${rest%%|*}")
  ratios_mpt+=("${rest#*|}")
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo
echo "modules: ${#ratios_xmp[@]}"
echo "median speed of modplay relative to xmp: $(median "${ratios_xmp[@]}")x, to openmpt123: $(median "${ratios_mpt[@]}")x"
