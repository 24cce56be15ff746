// The mixer and the replayer in output samples (or ticks) per second, and whole-song renders
// side by side with libxmp, the player that users would pick instead. The mixer's benchmarks run
// once per kernel (scalar, ssse3, avx2, avx512vnni; a kernel the processor lacks is skipped); "best" is the
// kernel that the mixer picks by itself.
#include <benchmark/benchmark.h>
#include <xmp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"
#include "bench/bench_modules.h"
#include "bench/render_ticks.h"
#include "bench/stereo_voices.h"

namespace {


// Forces the kernel for one benchmark; false (and the benchmark skipped) when the processor
// lacks it. A negative value leaves the mixer's own choice.
bool use_kernel(benchmark::State& state, int kernel) {
  if (kernel < 0) kernel = static_cast<int>(mixer_best_kernel());
  if (!mixer_use_kernel(static_cast<MixerKernel>(kernel))) {
    state.SkipWithError("the processor lacks this kernel");
    return false;
  }
  state.SetLabel(mixer_kernel_name(static_cast<MixerKernel>(kernel)));
  return true;
}

// `voices` voices on a 4096-byte sample looping over its last `loop_bytes` bytes, at periods
// from 214 up (steps of 0.38 bytes a sample and less). samples_per_s counts output samples, each
// the sum of all voices, per second of CPU time; voice_samples_per_s counts each voice's.
void mixer_render_bench(benchmark::State& state, int kernel, int32_t voices, uint32_t loop_bytes) {
  if (!use_kernel(state, kernel)) return;
  audio_setup_offline();  // the mixer device without an audio output
  static int8_t wave[4097];
  for (int i = 0; i < 4097; ++i) wave[i] = static_cast<int8_t>((i * 37) & 0xFF);
  for (int32_t v = 0; v < voices; ++v) {
    SoundDevice.snd_define_sample(1, wave, 4096, 4096 - loop_bytes, 4096, 1);
    SoundDevice.snd_select_voice(v);
    SoundDevice.snd_play_sample(1);
    SoundDevice.snd_set_offset(0);
    SoundDevice.snd_set_period(214 + 13 * v);
    SoundDevice.snd_set_volume(40);
  }
  SoundDevice.snd_set_voice_count(voices);
  std::vector<uint8_t> out(2 * TickSamples);
  for (auto _ : state) {
    mixer_render(out.data(), TickSamples, 1);
    benchmark::DoNotOptimize(out.data());
  }
  const double samples = static_cast<double>(state.iterations()) * TickSamples;
  state.SetItemsProcessed(state.iterations() * TickSamples);
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["voice_samples_per_s"] = benchmark::Counter(samples * voices, benchmark::Counter::kIsRate);
}

constexpr int Best = -1;
constexpr int Scalar = static_cast<int>(MixerKernel::Scalar);
constexpr int Ssse3 = static_cast<int>(MixerKernel::Ssse3);
constexpr int Avx2 = static_cast<int>(MixerKernel::Avx2);
constexpr int Avx512Vnni = static_cast<int>(MixerKernel::Avx512Vnni);

void BM_MixerRender(benchmark::State& state, int kernel) {
  mixer_render_bench(state, kernel, static_cast<int32_t>(state.range(0)), 4096);
}
BENCHMARK_CAPTURE(BM_MixerRender, best, Best)->Arg(4)->Arg(32);
BENCHMARK_CAPTURE(BM_MixerRender, scalar, Scalar)->Arg(4)->Arg(32);
BENCHMARK_CAPTURE(BM_MixerRender, ssse3, Ssse3)->Arg(4)->Arg(32);
BENCHMARK_CAPTURE(BM_MixerRender, avx2, Avx2)->Arg(4)->Arg(32);
BENCHMARK_CAPTURE(BM_MixerRender, avx512vnni, Avx512Vnni)->Arg(4)->Arg(32);

// Loops of a few bytes wrap every few output samples: the mixer's least favourable voices,
// which every kernel leaves to the per-sample paths.
void BM_MixerRenderShortLoops(benchmark::State& state, int kernel) {
  mixer_render_bench(state, kernel, static_cast<int32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
}
BENCHMARK_CAPTURE(BM_MixerRenderShortLoops, best, Best)->Args({4, 4})->Args({4, 32})->Args({32, 4});
BENCHMARK_CAPTURE(BM_MixerRenderShortLoops, scalar, Scalar)->Args({4, 4})->Args({4, 32})->Args({32, 4});

// The stereo render of 4 voices as above, per interpolation, at 44100 Hz or at 22050 Hz (where
// the higher notes step more than the shuffle reaches and take the scalar block kernel).
void BM_MixerRenderStereo(benchmark::State& state, int kernel) {
  if (!use_kernel(state, kernel)) return;
  const Interpolation interpolation = static_cast<Interpolation>(state.range(0));
  const int32_t rate = static_cast<int32_t>(state.range(1));
  audio_setup_offline();
  MixRate = rate;  // the steps that snd_set_period makes
  play_stereo_bench_voices();
  const int32_t frames = rate / 41;
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  for (auto _ : state) {
    mixer_render_stereo(out.data(), frames, 70, interpolation);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_MixerRenderStereo, best, Best)->ArgsProduct({{0, 1, 2}, {44100, 22050}});
BENCHMARK_CAPTURE(BM_MixerRenderStereo, scalar, Scalar)->ArgsProduct({{0, 1, 2}, {44100}});

void BM_PtTick(benchmark::State& state) {
  std::vector<uint8_t> song = embedded_song();
  audio_setup_offline();  // the mixer device without an audio output
  if (!pt_init(song.data(), song.size())) {
    state.SkipWithError(pt_last_error());
    return;
  }
  for (auto _ : state) pt_tick();
  state.counters["ticks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PtTick);

double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The two paths measured against libxmp: the demo's (16-bit mono, nearest) and the player's
// (16-bit stereo, linear interpolation, both players at the same separation).
enum class MixPath { DemoMono, PlayerStereo };
constexpr int32_t StereoSeparation = 70;
size_t frame_bytes(MixPath path) { return path == MixPath::DemoMono ? 2 : 4; }

// Renders `ticks` ticks of the module with the project's replayer and mixer.
double render_project(const std::vector<uint8_t>& module, int ticks, std::vector<uint8_t>& out, MixPath path) {
  const size_t tick_bytes = static_cast<size_t>(TickSamples) * frame_bytes(path);
  return render_ticks(module, ticks, [&](int32_t t) {
    uint8_t* tick_out = out.data() + static_cast<size_t>(t) * tick_bytes;
    if (path == MixPath::DemoMono)
      mixer_render(tick_out, TickSamples, 1);
    else
      mixer_render_stereo(reinterpret_cast<int16_t*>(tick_out), TickSamples, StereoSeparation, Interpolation::Linear);
  });
}

// The same number of frames through libxmp at 44100 Hz, without its filter; the demo's path
// with its cheapest interpolation.
double render_libxmp(const std::vector<uint8_t>& module, size_t frames, std::vector<uint8_t>& out, MixPath path) {
  xmp_context context = xmp_create_context();
  if (xmp_load_module_from_memory(context, module.data(), static_cast<long>(module.size())) != 0) {
    xmp_free_context(context);
    return -1;
  }
  if (path == MixPath::DemoMono) {
    xmp_start_player(context, ShowRate, XMP_FORMAT_MONO);
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
  } else {
    xmp_start_player(context, ShowRate, 0);  // 16-bit signed stereo
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(context, XMP_PLAYER_MIX, StereoSeparation);
  }
  xmp_set_player(context, XMP_PLAYER_DSP, 0);
  const size_t bytes = frame_bytes(path);
  const auto begin = std::chrono::steady_clock::now();
  constexpr size_t Chunk = 4096;
  for (size_t done = 0; done < frames; done += Chunk) {
    const size_t n = frames - done < Chunk ? frames - done : Chunk;
    xmp_play_buffer(context, out.data() + done * bytes, static_cast<int>(n * bytes), 0);
  }
  const double seconds = seconds_since(begin);
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return seconds;
}

void song_versus_libxmp(benchmark::State& state, int kernel, const std::vector<uint8_t>& module, int ticks,
                        MixPath path) {
  if (!use_kernel(state, kernel)) return;
  const size_t frames = static_cast<size_t>(ticks) * TickSamples;
  std::vector<uint8_t> ours(frames * frame_bytes(path)), theirs(frames * frame_bytes(path));
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state) {
    const double a = render_project(module, ticks, ours, path);
    const double b = render_libxmp(module, frames, theirs, path);
    if (a < 0 || b < 0) {
      state.SkipWithError("a module did not load");
      return;
    }
    state.SetIterationTime(a);
    ours_total += a;
    theirs_total += b;
  }
  const double n = static_cast<double>(state.iterations());
  const std::string unit = path == MixPath::DemoMono ? "samples" : "frames";
  state.counters["project_" + unit + "_per_s"] = frames * n / ours_total;
  state.counters["libxmp_" + unit + "_per_s"] = frames * n / theirs_total;
  state.counters["speedup_vs_libxmp"] = theirs_total / ours_total;
}

void BM_SongVersusLibxmp(benchmark::State& state, int kernel) {
  song_versus_libxmp(state, kernel, embedded_song(), SongTicks, MixPath::DemoMono);
}
BENCHMARK_CAPTURE(BM_SongVersusLibxmp, best, Best)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_SongVersusLibxmp, scalar, Scalar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_SongVersusLibxmp, ssse3, Ssse3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_SongVersusLibxmp, avx2, Avx2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GeneratedModuleVersusLibxmp(benchmark::State& state, int kernel) {
  song_versus_libxmp(state, kernel, generated_module(), GeneratedTicks, MixPath::DemoMono);
}
BENCHMARK_CAPTURE(BM_GeneratedModuleVersusLibxmp, best, Best)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_GeneratedModuleVersusLibxmp, scalar, Scalar)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_GeneratedModuleVersusLibxmp, ssse3, Ssse3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_GeneratedModuleVersusLibxmp, avx2, Avx2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The stereo linear path on the song and on the generated module, per kernel.
void BM_StereoLinearSongVersusLibxmp(benchmark::State& state, int kernel) {
  song_versus_libxmp(state, kernel, embedded_song(), SongTicks, MixPath::PlayerStereo);
}
BENCHMARK_CAPTURE(BM_StereoLinearSongVersusLibxmp, best, Best)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_StereoLinearSongVersusLibxmp, scalar, Scalar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_StereoLinearSongVersusLibxmp, ssse3, Ssse3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StereoLinearGeneratedVersusLibxmp(benchmark::State& state, int kernel) {
  song_versus_libxmp(state, kernel, generated_module(), GeneratedTicks, MixPath::PlayerStereo);
}
BENCHMARK_CAPTURE(BM_StereoLinearGeneratedVersusLibxmp, best, Best)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_StereoLinearGeneratedVersusLibxmp, scalar, Scalar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
