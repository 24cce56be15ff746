// The sound device and the mixer driven directly, the way the replayer drives them but with
// any arguments: samples of any length and loop, periods down to 1 (steps of 80 bytes a
// sample), offsets past the end, volumes past the module's scale, samples swapped under running
// voices, and renders of any length in either output format. Every sample and every output
// buffer has exactly its size, so that AddressSanitizer sees any read or write outside them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/renderer_calls.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"

namespace {

enum class Op : uint8_t {
  DefineSample,  // slot, length, loop start, loop end, looped, fill
  SelectVoice,   // voice
  PlaySample,    // slot
  SetPeriod,     // period
  SetOffset,     // offset
  SetVolume,     // volume
  SetMaster,     // level
  SetVoices,     // count
  Render,        // count (up to a little more than one audio buffer), sixteen bit
  LongRender,    // count (more than MixBuffer holds), sixteen bit
  Count
};

constexpr int32_t LongestSample = 4096;
constexpr int32_t LongestRender = 2 * MixBufferSamples + 100;

void define_sample(fuzzcalls::Reader& in, std::vector<std::unique_ptr<int8_t[]>>& samples) {
  const int32_t slot = in.word_in(-1, 32);
  const int32_t length = in.word_in(0, LongestSample);
  const uint32_t loop_start = static_cast<uint32_t>(in.word());
  const uint32_t loop_end = static_cast<uint32_t>(in.word());
  const int32_t looped = in.word();
  const int32_t fill = in.word();
  // Kept until the input ends: the slot and the voices that play it point into it.
  samples.emplace_back(new int8_t[static_cast<size_t>(length > 0 ? length : 1)]);
  int8_t* data = samples.back().get();
  for (int32_t i = 0; i < length; ++i) data[i] = static_cast<int8_t>(static_cast<uint32_t>(fill) + 7u * i);
  SoundDevice.snd_define_sample(slot, data, static_cast<uint32_t>(length), loop_start, loop_end, looped);
}

void render(fuzzcalls::Reader& in, int32_t longest) {
  const int32_t count = in.word_in(0, longest);
  const int32_t sixteen_bit = in.word() & 1;
  std::vector<uint8_t> out(static_cast<size_t>(count) * (sixteen_bit ? 2 : 1));
  mixer_render(out.data(), count, sixteen_bit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!install_offline_mixer_device(44100)) {
    std::fprintf(stderr, "fuzz_mixer: cannot install the mixer device\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The state the audio set-up leaves: slots empty, the mixer reset, master volume 64.
  for (int32_t slot = 0; slot < 32; ++slot) SoundDevice.snd_define_sample(slot, nullptr, 0, 0, 0, 0);
  SoundDevice.snd_open();
  SoundDevice.snd_set_master_volume(64);
  SoundDevice.snd_set_voice_count(4);
  SoundDevice.snd_select_voice(0);

  std::vector<std::unique_ptr<int8_t[]>> samples;
  fuzzcalls::Reader in(data, size);
  while (!in.done()) {
    switch (static_cast<Op>(in.byte() % static_cast<uint8_t>(Op::Count))) {
      case Op::DefineSample:
        define_sample(in, samples);
        break;
      case Op::SelectVoice:
        SoundDevice.snd_select_voice(in.word());
        break;
      case Op::PlaySample:
        SoundDevice.snd_play_sample(in.word());
        break;
      case Op::SetPeriod:
        SoundDevice.snd_set_period(in.word());
        break;
      case Op::SetOffset:
        SoundDevice.snd_set_offset(static_cast<uint32_t>(in.word()));
        break;
      case Op::SetVolume:
        SoundDevice.snd_set_volume(in.word());
        break;
      case Op::SetMaster:
        SoundDevice.snd_set_master_volume(in.word());
        break;
      case Op::SetVoices:
        SoundDevice.snd_set_voice_count(in.word());
        break;
      case Op::Render:
        render(in, 2100);
        break;
      case Op::LongRender:
        render(in, LongestRender);
        break;
      case Op::Count:
        break;
    }
  }
  // The voices still point into this input's samples; the next input's snd_open resets them
  // before anything renders again.
  return 0;
}
