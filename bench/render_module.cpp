// The project's replayer and mixer as a module that demo-compare loads beside the same module of
// another build, so that both render in one process, each in turn. Built with its symbols bound
// inside it and hidden, so two of them keep two sets of mixer state.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/mixer.h"

constexpr int32_t TickSamples = 1075;  // 44100 / 41

// Renders `ticks` ticks of the module as 16-bit mono samples into out (2 x 1075 bytes a tick)
// with the given kernel, or the mixer's own choice for a negative one. Returns the seconds the
// render took (the load not counted), or -1 when the module does not load or the processor
// lacks the kernel.
extern "C" __attribute__((visibility("default"))) double demo_render_ticks(const uint8_t* module, size_t size,
                                                                          int32_t ticks, int32_t kernel, uint8_t* out) {
  if (!mixer_use_kernel(kernel < 0 ? mixer_best_kernel() : static_cast<MixerKernel>(kernel))) return -1;
  std::vector<uint8_t> image(module, module + size);  // converted in place by the loader
  audio_setup_offline();  // the mixer device without an audio output
  if (!pt_init(image.data(), image.size())) return -1;
  const auto begin = std::chrono::steady_clock::now();
  for (int32_t t = 0; t < ticks; ++t) {
    pt_tick();
    mixer_render(out + static_cast<size_t>(t) * 2 * TickSamples, TickSamples, 1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
