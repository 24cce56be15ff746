// Every renderer and pass on a full canvas, the presentation, and the costliest frame of the
// show, in time per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "effects/animation.h"
#include "effects/blur.h"
#include "effects/overlay.h"
#include "effects/plane.h"
#include "effects/trails.h"
#include "runtime/film_passes.h"
#include "runtime/present.h"
#include "runtime/show.h"

namespace {

// Fills the lookup tables and the palette in a constructor, so that a single namespace-scope
// object prepares them for all the benchmarks.
struct Tables {
  Tables() {
    build_blend_tables();
    build_division_table();
    build_plane_table();
    build_grey_palette(1, 0);
  }
};
// Constructed during static initialisation, before main starts the benchmarks, so the building is
// not part of any timing.
const Tables tables;

// A busy picture, so that no pass takes a shortcut on black.
void fill_canvas(uint8_t* canvas) {
  // 7 is odd, so any 256 neighbouring pixels of a row take all 256 greys. Each row starts 205
  // levels on from the one above, modulo 256: pixel 320 gets 2240 + 13 = 2253, which is 205 in the
  // low byte.
  for (int i = 0; i < CanvasSize; ++i) canvas[i] = static_cast<uint8_t>((i * 7 + i / 320 * 13) & 0xFF);
}

void BM_Plane(benchmark::State& state) {
  const int32_t level = static_cast<int32_t>(state.range(0));
  int32_t tick = 0;
  for (auto _ : state) {
    // The tick moves on with every iteration, so the time is an average over successive frames
    // instead of one frame repeated.
    fx_plane(Canvas, tick++, level);
    benchmark::DoNotOptimize(Canvas);
  }
}
BENCHMARK(BM_Plane)->Arg(0)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_Animation(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  // The speed is set outside the canvas and the call's arguments, so each benchmark that draws an
  // animation sets it for itself and does not depend on which ones ran before.
  set_animation_speed(1.0f);
  int32_t time = 0;
  // Filled once only: each iteration draws over what the previous one left.
  fill_canvas(Canvas);
  for (auto _ : state) {
    time += 40;
    fx_animation(Canvas, AnimationTable[7], time, mode);
    benchmark::DoNotOptimize(Canvas);
  }
}
BENCHMARK(BM_Animation)->Arg(16)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Overlay(benchmark::State& state) {
  fill_canvas(Canvas);
  int32_t tick = 0;
  for (auto _ : state) {
    fx_overlay(Canvas, 50, 0, 10, tick++);
    benchmark::DoNotOptimize(Canvas);
  }
}
BENCHMARK(BM_Overlay)->Unit(benchmark::kMicrosecond);

// fx_blur takes both buffers as 200 rows of the stride: the runtime's Canvas and ScratchCanvas
// are (the frame's own call checks it when compiled), and both benchmarks below pass them.
void BM_Blur(benchmark::State& state) {
  fill_canvas(Canvas);
  const int32_t window = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    fx_blur(Canvas, ScratchCanvas, 0, 0, 0, 0, CanvasWidth, CanvasHeight, CanvasWidth, window);
    // The result is copied back as the next input, so the picture grows smoother from pass to
    // pass, and the copy is part of the measured time.
    std::memcpy(Canvas, ScratchCanvas, CanvasSize);
    benchmark::DoNotOptimize(Canvas);
  }
}
BENCHMARK(BM_Blur)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_Trails(benchmark::State& state) {
  const int32_t zoom = static_cast<int32_t>(state.range(0));
  const int32_t angle = static_cast<int32_t>(state.range(1));
  fill_canvas(Canvas);
  for (auto _ : state) {
    fx_trails(Canvas, zoom, angle, 0);
    benchmark::DoNotOptimize(Canvas);
  }
}
// The second pair changes only the zoom and the third only the angle, so each can be compared with
// the first.
BENCHMARK(BM_Trails)->Args({250, 0})->Args({245, 0})->Args({250, 1})->Unit(benchmark::kMicrosecond);

void BM_BrightenBlocks(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> picture(CanvasSize);
  fill_canvas(picture.data());
  for (auto _ : state) {
    // The pass works in place, so the picture is restored before each call; otherwise every
    // iteration would brighten the output of the last. This copy is timed as well.
    std::memcpy(Canvas, picture.data(), CanvasSize);
    // The block size selects the other two arguments: 20 runs with 60 and 14, 32 with 244 and 0.
    fx_brighten_blocks(Canvas, size, size == 20 ? 60 : 244, size == 20 ? 14 : 0);
    benchmark::DoNotOptimize(Canvas);
  }
}
BENCHMARK(BM_BrightenBlocks)->Arg(20)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_FilmDamage(benchmark::State& state) {
  fill_canvas(Canvas);
  int32_t tick = 0;
  for (auto _ : state) {
    fx_film_damage(Canvas, tick++);
    benchmark::DoNotOptimize(Canvas);
  }
}
BENCHMARK(BM_FilmDamage)->Unit(benchmark::kMicrosecond);

void BM_RollLines(benchmark::State& state) {
  fill_canvas(Canvas);
  float amount = 40000.0f;
  for (auto _ : state) {
    // Reads Canvas and writes ScratchCanvas, so the source stays the same for every iteration and
    // needs no restoring.
    fx_roll_lines(ScratchCanvas, Canvas, amount);
    // Floats between 32768 and 65536 are 1/256 apart, so adding 0.01 here really advances the
    // amount by 3/256, about 0.0117.
    amount += 0.01f;
    benchmark::DoNotOptimize(ScratchCanvas);
  }
}
BENCHMARK(BM_RollLines)->Unit(benchmark::kMicrosecond);

void BM_PresentCanvas(benchmark::State& state) {
  // Four bytes per display pixel, with rows packed at a pitch of DisplayWidth * 4; allocated once,
  // outside the timed loop.
  std::vector<uint8_t> surface(static_cast<size_t>(DisplayWidth) * 4 * DisplayHeight);
  fill_canvas(Canvas);
  for (auto _ : state) {
    convert_canvas(Canvas, surface.data(), DisplayWidth * 4);
    benchmark::DoNotOptimize(surface.data());
  }
}
BENCHMARK(BM_PresentCanvas)->Unit(benchmark::kMicrosecond);

// Every pass of a frame on at once: plane, animation over it, overlay, blur, trails, the
// brightening ramp, film damage, the roll, and the conversion for the display.
void BM_CostliestFrame(benchmark::State& state) {
  std::vector<uint8_t> surface(static_cast<size_t>(DisplayWidth) * 4 * DisplayHeight);
  set_animation_speed(1.0f);
  // Every time-dependent argument derives from this tick. At 100 the animation time is 2000, the
  // brightening gets 50 and 12, and the roll amount is about 40001.
  int32_t tick = 100;
  for (auto _ : state) {
    fx_plane(Canvas, tick, 40);
    fx_animation(Canvas, AnimationTable[9], tick * 20, 0);
    fx_overlay(Canvas, 50, 0, 10, tick);
    fx_blur(Canvas, ScratchCanvas, 0, 0, 0, 0, CanvasWidth, CanvasHeight, CanvasWidth, 60);
    // The blur leaves its result in ScratchCanvas while the next passes work in place on Canvas,
    // so it has to be copied back before the trails.
    std::memcpy(Canvas, ScratchCanvas, CanvasSize);
    fx_trails(Canvas, 250, 1, 0);
    fx_brighten_blocks(Canvas, 20, tick / 2, tick / 8);
    fx_film_damage(Canvas, tick);
    fx_roll_lines(ScratchCanvas, Canvas, 40000.0f + tick * 0.01f);
    // The roll is the last pass and its output stays in ScratchCanvas, so the conversion reads
    // that buffer; Canvas still holds the picture before the roll.
    convert_canvas(ScratchCanvas, surface.data(), DisplayWidth * 4);
    benchmark::DoNotOptimize(surface.data());
    // Two ticks an iteration move the animation time on by 40, the same step as in BM_Animation.
    tick += 2;
  }
}
BENCHMARK(BM_CostliestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
