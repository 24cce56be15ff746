// The project's replayer and mixer as a module that demo-compare loads beside the same module of
// another build, so that both render in one process, each in turn. Built with its symbols bound
// inside it and hidden, so two of them keep two sets of mixer state.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/render_ticks.h"
#include "sound/mixer.h"

// Renders `ticks` ticks of the module as 16-bit mono samples into out (2 x 1075 bytes a tick)
// with the given kernel, or the mixer's own choice for a negative one. Returns the seconds the
// render took (the load not counted), or -1 when the module does not load or the processor
// lacks the kernel.
extern "C" __attribute__((visibility("default"))) double demo_render_ticks(const uint8_t* module, size_t size,
                                                                          int32_t ticks, int32_t kernel, uint8_t* out) {
  if (!mixer_use_kernel(kernel < 0 ? mixer_best_kernel() : static_cast<MixerKernel>(kernel))) return -1;
  return render_ticks(std::vector<uint8_t>(module, module + size), ticks, [out](int32_t t) {
    mixer_render(out + static_cast<size_t>(t) * 2 * TickSamples, TickSamples, 1);
  });
}
