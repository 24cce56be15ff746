#include "sound/stereo_mixer.h"

#include <cstring>

namespace {

inline uint64_t fixed(uint32_t whole, uint32_t fraction) { return (static_cast<uint64_t>(whole) << 32) | fraction; }
inline uint32_t whole_part(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

// One piece of a render, per channel; the sums cannot overflow (see mixer_multiplier).
int32_t LeftMix[MixBufferSamples];
int32_t RightMix[MixBufferSamples];

int32_t clamp_16(int32_t value) { return value < -32768 ? -32768 : (value > 32767 ? 32767 : value); }

void interleave(const int32_t* left, const int32_t* right, int16_t* out, int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    out[2 * n] = static_cast<int16_t>(clamp_16(left[n]));
    out[2 * n + 1] = static_cast<int16_t>(clamp_16(right[n]));
  }
}

// floor(v x m / 256); the product needs 64 bits only for multipliers far outside the module's
// scale.
inline int32_t term(int32_t value, int32_t multiplier) {
  return static_cast<int32_t>((static_cast<int64_t>(value) * multiplier) >> 8);
}

// Which voices sound, and at which channel multipliers, settled once at the start of a render
// as mixer_render settles its multipliers.
struct Placed {
  Voice* voice;
  StereoGains multiplier;
};

int32_t place_voices(int32_t voices, int32_t separation_percent, Placed* placed) {
  int32_t count = 0;
  for (int32_t i = 0; i < voices; ++i) {
    Voice& voice = ActiveBank[i];
    if (voice.length == 0 || voice.volume == 0) continue;
    placed[count].voice = &voice;
    placed[count].multiplier = stereo_multipliers(mixer_multiplier(voice.volume), voice.pan, separation_percent);
    ++count;
  }
  return count;
}

// Samples [0, count) of one voice into the two sums, stepped as mixer_render steps it: advance
// first, then the wrap to loop start + 1 or the end of a one-shot voice, then the read.
void add_voice_exactly(const Placed& placed, int32_t count, Interpolation interpolation) {
  Voice& voice = *placed.voice;
  uint64_t position = fixed(voice.pos, voice.pos_frac);
  uint64_t step = fixed(voice.step, voice.step_frac);
  bool ended = false;
  for (int32_t n = 0; n < count; ++n) {
    position += step;
    if (voice.looped) {
      if (whole_part(position) > voice.loop_end) position = fixed(voice.loop_start + 1, static_cast<uint32_t>(position));
    } else if (whole_part(position) >= voice.length) {
      position = static_cast<uint32_t>(position);
      step = 0;
      ended = true;
    }
    const int32_t value =
        stereo_sample_value(voice, whole_part(position), static_cast<uint32_t>(position), interpolation);
    LeftMix[n] += term(value, placed.multiplier.left);
    RightMix[n] += term(value, placed.multiplier.right);
  }
  voice.pos = whole_part(position);
  voice.pos_frac = static_cast<uint32_t>(position);
  if (ended) {
    voice.step = 0;
    voice.step_frac = 0;
    voice.volume = 0;
  }
}

void render_reference(int16_t* out, int32_t count, int32_t separation_percent, Interpolation interpolation) {
  const int32_t voices = mixer_take_over();
  if (count <= 0) return;
  Placed placed[MixerVoices];
  const int32_t sounding = place_voices(voices, separation_percent, placed);
  for (int32_t done = 0; done < count;) {
    const int32_t piece = count - done < MixBufferSamples ? count - done : MixBufferSamples;
    std::memset(LeftMix, 0, sizeof(int32_t) * static_cast<size_t>(piece));
    std::memset(RightMix, 0, sizeof(int32_t) * static_cast<size_t>(piece));
    for (int32_t k = 0; k < sounding; ++k) add_voice_exactly(placed[k], piece, interpolation);
    interleave(LeftMix, RightMix, out + 2 * static_cast<size_t>(done), piece);
    done += piece;
  }
}

}  // namespace

StereoGains stereo_multipliers(int32_t multiplier, int32_t pan, int32_t separation_percent) {
  const int32_t clamped_pan = pan < 0 ? 0 : (pan > 255 ? 255 : pan);
  const int32_t separation = separation_percent < 0 ? 0 : (separation_percent > 100 ? 100 : separation_percent);
  int32_t offset = clamped_pan == 255 ? 128 : clamped_pan - 128;
  offset = offset * separation / 100;
  const uint32_t left = static_cast<uint32_t>(offset > 0 ? 128 - offset : 128);
  const uint32_t right = static_cast<uint32_t>(offset < 0 ? 128 + offset : 128);
  const uint32_t m = static_cast<uint32_t>(multiplier);
  return {static_cast<int32_t>((m * left) >> 7), static_cast<int32_t>((m * right) >> 7)};
}

int32_t stereo_neighbour(const Voice& voice, int64_t j) {
  if (j < 0 || voice.length == 0) return 0;
  const int64_t last = voice.looped ? voice.loop_end : static_cast<int64_t>(voice.length) - 1;
  if (j <= last) return voice.data[j];
  if (!voice.looped || voice.loop_end <= voice.loop_start) return 0;
  const int64_t cycle = static_cast<int64_t>(voice.loop_end) - voice.loop_start;
  return voice.data[voice.loop_start + 1 + (j - voice.loop_end - 1) % cycle];
}

int32_t stereo_sample_value(const Voice& voice, uint32_t index, uint32_t fraction, Interpolation interpolation) {
  // The byte at the position itself is the one mixer_render reads.
  const int32_t here = voice.data[index];
  const int64_t i = index;
  switch (interpolation) {
    case Interpolation::Nearest: return 256 * here;
    case Interpolation::Linear: {
      const int32_t w = static_cast<int32_t>(fraction >> 24);
      return 256 * here + (stereo_neighbour(voice, i + 1) - here) * w;
    }
    case Interpolation::Cubic: {
      const int32_t x = static_cast<int32_t>(fraction >> 19);
      const int32_t a = (x * x) >> 13;
      const int32_t b = (a * x) >> 13;
      const int32_t sum = (2 * a - x - b) * stereo_neighbour(voice, i - 1) + (3 * b - 5 * a + 16384) * here +
                          (4 * a + x - 3 * b) * stereo_neighbour(voice, i + 1) + (b - a) * stereo_neighbour(voice, i + 2);
      return clamp_16(sum >> 6);
    }
  }
  return 256 * here;
}

void mixer_render_stereo_reference(int16_t* out, int32_t count, int32_t separation_percent,
                                   Interpolation interpolation) {
  render_reference(out, count, separation_percent, interpolation);
}

void mixer_render_stereo(int16_t* out, int32_t count, int32_t separation_percent, Interpolation interpolation) {
  render_reference(out, count, separation_percent, interpolation);
}
