// The whole-song render that the sound benchmarks and demo-compare time: the project's replayer
// ticks the module and the mixer renders one tick's samples after each.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "music/replayer.h"
#include "sound/audio_output.h"

constexpr int32_t TickSamples = 1075;  // 44100 / 41

// Loads a copy of the module (the loader converts its image in place) into the mixer device
// without an audio output, then runs `ticks` ticks, each followed by render(t); the seconds the
// ticks took (the load not counted), or -1 when the module does not load.
template <typename Render>
double render_ticks(std::vector<uint8_t> image, int32_t ticks, Render render) {
  audio_setup_offline();
  if (!pt_init(image.data(), image.size())) return -1;
  const auto begin = std::chrono::steady_clock::now();
  for (int32_t t = 0; t < ticks; ++t) {
    pt_tick();
    render(t);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
