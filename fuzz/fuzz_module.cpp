// Arbitrary bytes as a module image, of any length and with any magic: the loader, then a few
// hundred ticks of replay through the real audio callback in SoundMode 2, which renders every
// tick with the mixer, and as many through the stereo render. The image is copied into a buffer
// of exactly its length, so that AddressSanitizer sees any access past it, by the loader, the
// replayer or the mixer. Each replay runs once per kernel that the processor has (the stereo one
// also through its per-sample reference), from the state a program starts with, and any
// difference between their outputs aborts.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/every_kernel.h"
#include "music/player_state.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"

namespace {

constexpr int32_t ReplayTicks = 300;
constexpr int32_t ShowTicksPerSecond = 41;
constexpr int BufferBytes = 4096;  // the 2048 16-bit samples that SDL asks for in mode 2

uint8_t Stream[BufferBytes];
int32_t TicksRun = 0;
constexpr int32_t StereoTickFrames = 1075;  // 44100 / 41
ChannelState StartChannels[MaxChannels];    // the replayer's channels as the program starts

void counted_tick() {
  ++TicksRun;
  pt_tick();
}

// The state of a program that has just set up its sound, with the module loaded from a fresh
// copy of the input (the loader converts it in place); false when the loader refuses it. No
// slot still names the bytes of an earlier input, and no channel setting carries over.
bool load_afresh(const uint8_t* data, size_t size, std::vector<uint8_t>& image) {
  for (int32_t slot = 0; slot < 32; ++slot) SoundDevice.snd_define_sample(slot, nullptr, 0, 0, 0, 0);
  SoundDevice.snd_open();
  CarrySamples = 0;
  std::srand(1);
  for (int32_t c = 0; c < MaxChannels; ++c) Channels[c] = StartChannels[c];
  image.assign(data, data + size);
  return pt_init(image.data(), image.size()) != 0;
}

std::vector<uint8_t> replay_mono(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image, out;
  if (!load_afresh(data, size, image)) return out;
  for (TicksRun = 0; TicksRun < ReplayTicks;) {
    audio_callback(nullptr, Stream, BufferBytes);
    pt_position();
    out.insert(out.end(), Stream, Stream + BufferBytes);
  }
  return out;
}

std::vector<uint8_t> replay_stereo(const uint8_t* data, size_t size, int32_t separation, Interpolation interpolation,
                                   bool reference) {
  std::vector<uint8_t> image, out;
  if (!load_afresh(data, size, image)) return out;
  std::vector<int16_t> frames(2 * StereoTickFrames);
  for (int32_t tick = 0; tick < ReplayTicks; ++tick) {
    pt_tick();
    if (reference)
      mixer_render_stereo_reference(frames.data(), StereoTickFrames, separation, interpolation);
    else
      mixer_render_stereo(frames.data(), StereoTickFrames, separation, interpolation);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frames.data());
    out.insert(out.end(), bytes, bytes + frames.size() * sizeof(int16_t));
  }
  return out;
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
  for (int32_t c = 0; c < MaxChannels; ++c) StartChannels[c] = Channels[c];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<MixerKernel>& kernels = fuzzkernels::available();
  const std::vector<uint8_t> mono = (mixer_use_kernel(kernels[0]), replay_mono(data, size));
  if (mono.empty()) return 0;  // refused by the loader
  for (size_t k = 1; k < kernels.size(); ++k) {
    mixer_use_kernel(kernels[k]);
    fuzzkernels::require_same("mono replay", mono, mixer_kernel_name(kernels[0]), replay_mono(data, size),
                              mixer_kernel_name(kernels[k]));
  }
  // The stereo settings drawn from the input itself, so that the corpus reaches all of them.
  const int32_t separation = static_cast<int32_t>(data[size / 2] % 101);
  const Interpolation interpolation = static_cast<Interpolation>(data[size - 1] % 3);
  const std::vector<uint8_t> stereo = replay_stereo(data, size, separation, interpolation, true);
  for (MixerKernel kernel : kernels) {
    mixer_use_kernel(kernel);
    fuzzkernels::require_same("stereo replay", stereo, "the reference",
                              replay_stereo(data, size, separation, interpolation, false), mixer_kernel_name(kernel));
  }
  return 0;
}
