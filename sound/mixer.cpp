#include "sound/mixer.h"

#include <cstring>

Voice PendingBank[MixerVoices];
Voice ActiveBank[MixerVoices];
int32_t MixBuffer[MixBufferSamples];

int32_t MasterVolume = 63;
int32_t VoiceCount = 4;
int32_t MixRate = 44100;

namespace {

// 32 voices x 128 x this stays below 2^31, so the sums in MixBuffer cannot overflow even for
// volumes far outside the module's scale. Real settings give at most 2032 (volume 255, master 252).
constexpr uint32_t MaxMultiplier = 524287;

// Position and step are kept as one 64-bit word (integer part high, fraction low) inside the
// loops: one add then gives the 32.32 addition with its carry out of the fraction.
inline uint64_t fixed(uint32_t whole, uint32_t fraction) {
  return (static_cast<uint64_t>(whole) << 32) | fraction;
}
inline uint32_t whole_part(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

void take_over(int32_t voices) {
  for (int32_t i = 0; i < voices; ++i) {
    Voice& active = ActiveBank[i];
    Voice& pending = PendingBank[i];
    const uint32_t pos = active.pos, pos_frac = active.pos_frac;
    const uint32_t step = active.step, step_frac = active.step_frac;
    active = pending;
    if (pending.pos_changed) {
      pending.pos_changed = 0;
    } else {
      active.pos = pos;
      active.pos_frac = pos_frac;
    }
    if (pending.step_changed) {
      pending.step_changed = 0;
    } else {
      active.step = step;
      active.step_frac = step_frac;
    }
  }
}

// The wrap lands on loop start + 1, not loop start, and the overshoot is dropped.
// Callers keep loop_start < loop_end <= length and the byte at loop_end readable.
void mix_looped(Voice& voice, int32_t* mix, int32_t count, int32_t multiplier) {
  const int8_t* data = voice.data;
  const uint32_t loop_end = voice.loop_end;
  const uint64_t restart = fixed(voice.loop_start + 1, 0);
  const uint64_t step = fixed(voice.step, voice.step_frac);
  uint64_t position = fixed(voice.pos, voice.pos_frac);
  for (int32_t n = 0; n < count; ++n) {
    position += step;
    if (whole_part(position) > loop_end) position = restart | static_cast<uint32_t>(position);
    mix[n] += data[whole_part(position)] * multiplier;
  }
  voice.pos = whole_part(position);
  voice.pos_frac = static_cast<uint32_t>(position);
}

// At its end a one-shot voice sits on byte 0 with step 0 and volume 0 (the fraction stays);
// the rest of this render still adds byte 0 at the multiplier it started with.
void mix_one_shot(Voice& voice, int32_t* mix, int32_t count, int32_t multiplier) {
  const int8_t* data = voice.data;
  const uint32_t length = voice.length;
  const uint64_t step = fixed(voice.step, voice.step_frac);
  uint64_t position = fixed(voice.pos, voice.pos_frac);
  int32_t n = 0;
  for (; n < count; ++n) {
    position += step;
    if (whole_part(position) >= length) break;
    mix[n] += data[whole_part(position)] * multiplier;
  }
  if (n < count) {
    position = static_cast<uint32_t>(position);
    voice.step = 0;
    voice.step_frac = 0;
    voice.volume = 0;
    const int32_t first = data[0] * multiplier;
    for (; n < count; ++n) mix[n] += first;
  }
  voice.pos = whole_part(position);
  voice.pos_frac = static_cast<uint32_t>(position);
}

void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    int32_t value = mix[n];
    if (value < -32768) value = -32768;
    if (value > 32767) value = 32767;
    const int16_t sample = static_cast<int16_t>(value);
    std::memcpy(out + 2 * n, &sample, sizeof sample);
  }
}

// Half the 16-bit level relative to full scale: >> 9, not >> 8.
void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    int32_t value = mix[n] >> 9;
    if (value < -128) value = -128;
    if (value > 127) value = 127;
    out[n] = static_cast<uint8_t>(value + 128);
  }
}

}  // namespace

void mixer_reset(int32_t rate) {
  MixRate = rate;
  Voice reset{};
  reset.pan = 127;
  reset.step_changed = 1;
  reset.pos_changed = 1;
  for (int32_t i = 0; i < MixerVoices; ++i) {
    PendingBank[i] = reset;
    ActiveBank[i] = reset;
  }
}

void mixer_render(uint8_t* out, int32_t count, int32_t sixteen_bit) {
  const int32_t voices = VoiceCount < 0 ? 0 : (VoiceCount > MixerVoices ? MixerVoices : VoiceCount);
  take_over(voices);
  if (count <= 0) return;

  // Which voices sound and how loud is settled once for the whole render, before any piece.
  int32_t sounding[MixerVoices];
  int32_t multiplier[MixerVoices];
  int32_t sounding_count = 0;
  for (int32_t i = 0; i < voices; ++i) {
    const Voice& voice = ActiveBank[i];
    if (voice.length == 0 || voice.volume == 0) continue;
    uint32_t m = ((static_cast<uint32_t>(voice.volume) * static_cast<uint32_t>(MasterVolume) * 255u) >> 7) / 63u;
    if (m > MaxMultiplier) m = MaxMultiplier;
    sounding[sounding_count] = i;
    multiplier[sounding_count] = static_cast<int32_t>(m);
    ++sounding_count;
  }

  const int32_t bytes_per_sample = sixteen_bit ? 2 : 1;
  for (int32_t done = 0; done < count;) {
    const int32_t piece = count - done < MixBufferSamples ? count - done : MixBufferSamples;
    std::memset(MixBuffer, 0, sizeof(int32_t) * static_cast<size_t>(piece));
    for (int32_t k = 0; k < sounding_count; ++k) {
      Voice& voice = ActiveBank[sounding[k]];
      if (voice.looped)
        mix_looped(voice, MixBuffer, piece, multiplier[k]);
      else
        mix_one_shot(voice, MixBuffer, piece, multiplier[k]);
    }
    uint8_t* target = out + static_cast<size_t>(done) * bytes_per_sample;
    if (sixteen_bit)
      convert_16(MixBuffer, target, piece);
    else
      convert_8(MixBuffer, target, piece);
    done += piece;
  }
}
