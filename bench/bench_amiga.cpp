// The Amiga output in output frames per second: four voices as the stereo render's benchmark
// plays them, per machine model and LED state, at the players' 70 % separation (every voice in
// both channels) and at 100 % (each in one).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/amiga_output.h"
#include "sound/audio_output.h"
#include "sound/mixer.h"
#include "bench/stereo_voices.h"
#include "sound/sound_device.h"

namespace {

void BM_AmigaRender(benchmark::State& state) {
  const AmigaModel model = state.range(0) == 1200 ? AmigaModel::A1200 : AmigaModel::A500;
  const bool led = state.range(1) != 0;
  const int32_t separation = static_cast<int32_t>(state.range(2));
  audio_setup_offline();
  play_stereo_bench_voices();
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
