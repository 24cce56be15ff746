// Start-up without the wait for the first row: the table builds, SDL and its 640x480x32
// surface (the dummy video driver), the module load and the first presented frame.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "assets/assets.h"
#include "music/replayer.h"
#include "runtime/demo.h"
#include "runtime/present.h"
#include "runtime/show.h"
#include "sound/audio_output.h"

namespace {

void BM_Startup(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  const std::vector<uint8_t> song(ModuleImage, ModuleImage_end);
  std::vector<uint8_t> image;
  for (auto _ : state) {
    state.PauseTiming();
    image = song;  // the loader converts its image in place
    show_reset();
    state.ResumeTiming();
    build_effect_tables();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
      state.SkipWithError(SDL_GetError());
      return;
    }
    audio_setup_offline();
    pt_init(image.data(), image.size());
    SDL_Surface* surface = SDL_SetVideoMode(DisplayWidth, DisplayHeight, 32, 0);
    build_grey_palette(1, 0);
    present_canvas(draw_frame(2, 0), surface);
    state.PauseTiming();
    SDL_Quit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
