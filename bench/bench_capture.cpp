// The capture's frame conversion: the 640 x 480 luma plane of a presented frame, as the Y4M
// stream (full range) and the encoder (video range) take it. From the canvas (the identity
// grey of the show's full-range planes without tables, the rest through two tables), the
// table loop alone on the same tables, and the way round through the 32-bit display and the
// luma of every pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/present.h"
#include "tools/capture/frame_planes.h"

namespace {

struct Frame {
  std::vector<uint8_t> canvas = std::vector<uint8_t>(CanvasSize);
  std::vector<uint32_t> display = std::vector<uint32_t>(PlaneBytes, 0);
  std::vector<uint8_t> plane = std::vector<uint8_t>(PlaneBytes);
  Frame() {
    build_grey_palette(1, 0);
    // A busy picture of every grey level.
    for (int i = 0; i < CanvasSize; ++i) canvas[i] = static_cast<uint8_t>((i * 7 + i / CanvasWidth * 13) & 0xFF);
  }
};

void BM_CapturePlaneFromCanvas(benchmark::State& state) {
  Frame frame;
  LumaTables tables;
  build_luma_tables(tables, state.range(0) ? LumaRange::Video : LumaRange::Full);
  for (auto _ : state) {
    canvas_luma_plane(frame.canvas.data(), tables, frame.plane.data());
    benchmark::DoNotOptimize(frame.plane.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) ? "video range" : "full range");
}
BENCHMARK(BM_CapturePlaneFromCanvas)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CapturePlaneByTable(benchmark::State& state) {
  Frame frame;
  LumaTables tables;
  build_luma_tables(tables, state.range(0) ? LumaRange::Video : LumaRange::Full);
  for (auto _ : state) {
    canvas_luma_plane_by_table(frame.canvas.data(), tables, frame.plane.data());
    benchmark::DoNotOptimize(frame.plane.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) ? "video range" : "full range");
}
BENCHMARK(BM_CapturePlaneByTable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The display first, as the demo presents it, then the luma of each of its pixels.
void BM_CapturePlaneThroughTheDisplay(benchmark::State& state) {
  Frame frame;
  for (auto _ : state) {
    convert_canvas(frame.canvas.data(), reinterpret_cast<uint8_t*>(frame.display.data()), DisplayWidth * 4);
    for (size_t i = 0; i < PlaneBytes; ++i) frame.plane[i] = colour_luma(frame.display[i]);
    benchmark::DoNotOptimize(frame.plane.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CapturePlaneThroughTheDisplay)->Unit(benchmark::kMicrosecond);

}  // namespace
