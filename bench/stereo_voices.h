// The four voices that the stereo and Amiga benchmarks mix: one 4096-byte looped sample, each
// voice on its own period near C-3, at volume 40, placed L R R L. After audio_setup_offline and
// with MixRate set, since snd_set_period turns the periods into steps at it.
#pragma once
#include <cstdint>

#include "sound/sound_device.h"

constexpr int32_t StereoBenchVoices = 4;

inline void play_stereo_bench_voices() {
  static int8_t wave[4097];
  for (int i = 0; i < 4097; ++i) wave[i] = static_cast<int8_t>((i * 37) & 0xFF);
  const int32_t pans[StereoBenchVoices] = {0, 255, 255, 0};
  for (int32_t v = 0; v < StereoBenchVoices; ++v) {
    SoundDevice.snd_define_sample(1, wave, 4096, 0, 4096, 1);
    SoundDevice.snd_select_voice(v);
    SoundDevice.snd_play_sample(1);
    SoundDevice.snd_set_offset(0);
    SoundDevice.snd_set_period(214 + 13 * v);
    SoundDevice.snd_set_volume(40);
    SoundDevice.snd_set_panning(pans[v]);
  }
  SoundDevice.snd_set_voice_count(StereoBenchVoices);
}
