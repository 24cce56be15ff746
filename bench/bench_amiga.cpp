// The Amiga output in output frames per second: four voices as the stereo render's benchmark
// plays them, per machine model and LED state, at the players' 70 % separation (every voice in
// both channels) and at 100 % (each in one).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/amiga_output.h"
#include "sound/audio_output.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"

namespace {

void BM_AmigaRender(benchmark::State& state) {
  const AmigaModel model = state.range(0) == 1200 ? AmigaModel::A1200 : AmigaModel::A500;
  const bool led = state.range(1) != 0;
  const int32_t separation = static_cast<int32_t>(state.range(2));
  audio_setup_offline();
  static int8_t wave[4097];
  for (int i = 0; i < 4097; ++i) wave[i] = static_cast<int8_t>((i * 37) & 0xFF);
  constexpr int32_t Voices = 4;
  const int32_t pans[Voices] = {0, 255, 255, 0};
  for (int32_t v = 0; v < Voices; ++v) {
    SoundDevice.snd_define_sample(1, wave, 4096, 0, 4096, 1);
    SoundDevice.snd_select_voice(v);
    SoundDevice.snd_play_sample(1);
    SoundDevice.snd_set_offset(0);
    SoundDevice.snd_set_period(214 + 13 * v);
    SoundDevice.snd_set_volume(40);
    SoundDevice.snd_set_panning(pans[v]);
  }
  SoundDevice.snd_set_voice_count(Voices);
  amiga_set_model(model);
  amiga_set_led_filter(led);
  amiga_output_prepare(MixRate);
  const int32_t frames = MixRate / 41;
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  for (auto _ : state) {
    mixer_render_amiga(out.data(), frames, separation);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AmigaRender)->ArgsProduct({{500, 1200}, {0, 1}, {70, 100}});

}  // namespace
