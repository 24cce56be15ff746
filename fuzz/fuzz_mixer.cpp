// The sound device and the mixer driven directly, the way the replayer drives them but with
// any arguments: samples of any length and loop, periods down to 1 (steps of 80 bytes a
// sample), offsets past the end, volumes past the module's scale, samples swapped under running
// voices, and renders of any length in either output format, mono or stereo at any separation
// and interpolation. Every sample and every output buffer has exactly its size, so that
// AddressSanitizer sees any read or write outside them. Every render runs once per kernel that
// the processor has (the stereo one also through its per-sample reference), from the same
// banks, and any difference in the output or in the banks left behind aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/every_kernel.h"
#include "fuzz/renderer_calls.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"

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
  StereoRender,  // count, separation, interpolation
  SetPanning,    // pan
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
  const std::vector<uint8_t> start = fuzzkernels::banks();
  std::vector<uint8_t> first_out, first_banks;
  const char* first = nullptr;
  for (MixerKernel kernel : fuzzkernels::available()) {
    fuzzkernels::restore_banks(start);
    mixer_use_kernel(kernel);
    std::vector<uint8_t> out(static_cast<size_t>(count) * (sixteen_bit ? 2 : 1));
    mixer_render(out.data(), count, sixteen_bit);
    if (first == nullptr) {
      first = mixer_kernel_name(kernel);
      first_out = std::move(out);
      first_banks = fuzzkernels::banks();
      continue;
    }
    fuzzkernels::require_same("mixer_render output", first_out, first, out, mixer_kernel_name(kernel));
    fuzzkernels::require_same("mixer_render banks", first_banks, first, fuzzkernels::banks(), mixer_kernel_name(kernel));
  }
}

std::vector<uint8_t> frames_as_bytes(const std::vector<int16_t>& frames) {
  std::vector<uint8_t> bytes(frames.size() * sizeof(int16_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), frames.data(), bytes.size());
  return bytes;
}

void render_stereo(fuzzcalls::Reader& in) {
  const int32_t count = in.word_in(0, 2100);
  const int32_t separation = in.word_in(-10, 110);
  const Interpolation interpolation = static_cast<Interpolation>(in.word_in(0, 2));
  const std::vector<uint8_t> start = fuzzkernels::banks();
  std::vector<int16_t> expected(2 * static_cast<size_t>(count));
  mixer_render_stereo_reference(expected.data(), count, separation, interpolation);
  const std::vector<uint8_t> expected_bytes = frames_as_bytes(expected), expected_banks = fuzzkernels::banks();
  for (MixerKernel kernel : fuzzkernels::available()) {
    fuzzkernels::restore_banks(start);
    mixer_use_kernel(kernel);
    std::vector<int16_t> out(2 * static_cast<size_t>(count));
    mixer_render_stereo(out.data(), count, separation, interpolation);
    fuzzkernels::require_same("mixer_render_stereo output", expected_bytes, "the reference", frames_as_bytes(out),
                              mixer_kernel_name(kernel));
    fuzzkernels::require_same("mixer_render_stereo banks", expected_banks, "the reference", fuzzkernels::banks(),
                              mixer_kernel_name(kernel));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!install_offline_mixer_device(ShowRate)) {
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
      case Op::StereoRender:
        render_stereo(in);
        break;
      case Op::SetPanning:
        SoundDevice.snd_set_panning(in.word());
        break;
      case Op::Count:
        break;
    }
  }
  // The voices still point into this input's samples; the next input's snd_open resets them
  // before anything renders again.
  return 0;
}
