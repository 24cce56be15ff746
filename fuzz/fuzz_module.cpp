// Arbitrary bytes as a module image, of any length and with any magic: the loader, then a few
// hundred ticks of replay through the real audio callback in SoundMode 2, which renders every
// tick with the mixer. The image is copied into a buffer of exactly its length, so that
// AddressSanitizer sees any access past it, by the loader, the replayer or the mixer.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"

namespace {

constexpr int32_t ReplayTicks = 300;
constexpr int32_t ShowTicksPerSecond = 41;
constexpr int BufferBytes = 4096;  // the 2048 16-bit samples that SDL asks for in mode 2

uint8_t Stream[BufferBytes];
int32_t TicksRun = 0;

void counted_tick() {
  ++TicksRun;
  pt_tick();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The mixer device in SoundMode 2 as the show sets it up, with no audio output opened: only
  // this fuzzer calls the callback.
  if (!audio_setup_offline()) {
    std::fprintf(stderr, "fuzz_module: cannot set up the mixer device\n");
    std::abort();
  }
  TicksPerSecond = ShowTicksPerSecond;
  audio_set_tick(counted_tick);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts from the state of a program that has just set up its sound: no slot
  // still names the bytes of an earlier input.
  for (int32_t slot = 0; slot < 32; ++slot) SoundDevice.snd_define_sample(slot, nullptr, 0, 0, 0, 0);
  SoundDevice.snd_open();
  CarrySamples = 0;
  std::srand(1);

  std::vector<uint8_t> image(data, data + size);
  if (!pt_init(image.data(), image.size())) return 0;
  for (TicksRun = 0; TicksRun < ReplayTicks;) {
    audio_callback(nullptr, Stream, BufferBytes);
    pt_position();
  }
  return 0;
}
