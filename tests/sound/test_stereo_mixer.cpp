// The stereo render: its placement of voices, its agreement with the mono mixer where the two
// must agree (positions always; the samples themselves with Nearest at separation 0), and every
// kernel against the per-sample reference of the same formula.
#include "sound/stereo_mixer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/mixer_kernels.h"
#include "support/voice_draw.h"

namespace {

using voicedraw::Banks;
using voicedraw::fill_pool;
using voicedraw::Rng;
using voicedraw::SamplePool;
using voicedraw::VoiceDraw;

// Renders `count` frames from the banks as they stand with the reference and with the real
// render, and leaves the banks as the real render left them.
struct Renders {
  std::vector<int16_t> reference, real;
  Banks reference_banks, real_banks;
};

Renders render_both(int32_t count, int32_t separation, Interpolation interpolation) {
  Renders r;
  const Banks start = Banks::save();
  r.reference.assign(2 * static_cast<size_t>(count) + 2, 0x5A5A);
  r.real = r.reference;
  mixer_render_stereo_reference(r.reference.data(), count, separation, interpolation);
  r.reference_banks = Banks::save();
  start.restore();
  mixer_render_stereo(r.real.data(), count, separation, interpolation);
  r.real_banks = Banks::save();
  return r;
}

void start(int32_t master_volume, int32_t voice_count) {
  mixer_reset(44100);
  MasterVolume = master_volume;
  VoiceCount = voice_count;
}

const char* interpolation_name(Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::Nearest: return "nearest";
    case Interpolation::Linear: return "linear";
    case Interpolation::Cubic: return "cubic";
    case Interpolation::Amiga: return "amiga";
  }
  return "?";
}

// With Nearest at separation 0 each channel is the mono mixer's 16-bit output, byte for byte,
// and for every interpolation and separation the banks come out as the mono mixer leaves them.
TEST(StereoMixer, StepsVoicesAsTheMonoMixerAndEqualsItAtNearestSeparationZero) {
  fill_pool();
  mixer_use_kernel(mixer_best_kernel());
  Rng rng{0xC0FFEE1234567ull};
  VoiceDraw draw{rng};
  for (int32_t scenario = 0; scenario < 150; ++scenario) {
    start(rng.chance(60) ? 64 : static_cast<int32_t>(rng.below(253)), static_cast<int32_t>(rng.between(1, MixerVoices)));
    for (int32_t i = 0; i < MixerVoices; ++i) {
      PendingBank[i] = draw.voice();
      if (rng.chance(50)) ActiveBank[i] = draw.voice();
    }
    const Interpolation interpolation = static_cast<Interpolation>(rng.below(3));
    const int32_t separation = interpolation == Interpolation::Nearest && rng.chance(60) ? 0 : static_cast<int32_t>(rng.below(101));
    for (int32_t render = 0; render < 3; ++render) {
      const int32_t count = draw.count();
      SCOPED_TRACE(testing::Message() << "scenario " << scenario << ", render " << render << ", count " << count << ", "
                                      << interpolation_name(interpolation) << ", separation " << separation);
      const Banks before = Banks::save();
      std::vector<uint8_t> mono(2 * static_cast<size_t>(count) + 2);
      mixer_render(mono.data(), count, 1);
      const Banks mono_banks = Banks::save();
      before.restore();
      std::vector<int16_t> stereo(2 * static_cast<size_t>(count));
      mixer_render_stereo(stereo.data(), count, separation, interpolation);
      ASSERT_TRUE(Banks::save() == mono_banks);
      if (interpolation == Interpolation::Nearest && separation == 0) {
        for (int32_t n = 0; n < count; ++n) {
          int16_t sample;
          std::memcpy(&sample, mono.data() + 2 * n, sizeof sample);
          ASSERT_EQ(stereo[2 * n], sample) << "frame " << n;
          ASSERT_EQ(stereo[2 * n + 1], sample) << "frame " << n;
        }
      }
    }
  }
}

// Where a voice sits: its channel multipliers for pans and separations, at the module's full
// multiplier (volume 64, master 64: 129).
TEST(StereoMixer, PlacesAVoiceByItsPanNarrowedBySeparation) {
  struct Case {
    int32_t pan, separation, left, right;
  };
  const Case cases[] = {
      {0, 100, 129, 0},     {255, 100, 0, 129},   {128, 100, 129, 129}, {0, 0, 129, 129},   {255, 0, 129, 129},
      {0, 50, 129, 64},     {255, 50, 64, 129},   {64, 100, 129, 64},   {192, 100, 64, 129}, {127, 100, 129, 127},
      {-40, 100, 129, 0},   {999, 100, 0, 129},   {0, 250, 129, 0},     {0, -5, 129, 129},   {0, 70, 129, 39},
  };
  for (const Case& c : cases) {
    const StereoGains gains = stereo_multipliers(129, c.pan, c.separation);
    EXPECT_EQ(gains.left, c.left) << "pan " << c.pan << ", separation " << c.separation;
    EXPECT_EQ(gains.right, c.right) << "pan " << c.pan << ", separation " << c.separation;
  }
}

// Four channels at the Amiga's L R R L, each with its own constant byte, at separation 100: the
// left channel holds exactly channels 1 and 4, the right exactly 2 and 3; at 50 each holds the
// far ones at half.
TEST(StereoMixer, ChannelsLandOnTheirSide) {
  static int8_t bytes[4][64];
  const int8_t level[4] = {10, 20, 40, -80};
  const int32_t pans[4] = {0, 255, 255, 0};
  struct Case {
    int32_t separation, left, right;
  };
  const Case cases[] = {
      {100, (10 - 80) * 129, (20 + 40) * 129},
      {50, (10 - 80) * 129 + (20 * 64) + (40 * 64), (20 + 40) * 129 + (10 * 64) + (-80 * 64)},
      {0, (10 + 20 + 40 - 80) * 129, (10 + 20 + 40 - 80) * 129},
  };
  for (const Case& c : cases) {
    for (Interpolation interpolation : {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic}) {
      start(64, 4);
      for (int32_t i = 0; i < 4; ++i) {
        std::memset(bytes[i], level[i], sizeof bytes[i]);
        Voice& v = PendingBank[i];
        v.data = bytes[i];
        v.length = 64;
        v.looped = 1;
        v.loop_start = 0;
        v.loop_end = 63;
        v.volume = 64;
        v.pan = pans[i];
        v.pos = 5;  // away from byte 0, before which a voice is silent
        v.step = 0;
        v.step_frac = 0x9000000u * static_cast<uint32_t>(i + 1);
      }
      int16_t out[2 * 300];
      mixer_render_stereo(out, 300, c.separation, interpolation);
      for (int32_t n = 0; n < 300; ++n) {
        ASSERT_EQ(out[2 * n], c.left) << "separation " << c.separation << ", " << interpolation_name(interpolation);
        ASSERT_EQ(out[2 * n + 1], c.right) << "separation " << c.separation << ", " << interpolation_name(interpolation);
      }
    }
  }
}

// Each test below runs once per kernel; a kernel that the processor lacks is skipped.
class StereoKernels : public EveryKernel {};
EVERY_MIXER_KERNEL(StereoKernels);

TEST_P(StereoKernels, RandomisedRendersMatchThePerSampleReference) {
  fill_pool();
  Rng rng{0x51E4E0ull + static_cast<uint64_t>(GetParam())};
  VoiceDraw draw{rng};
  for (int32_t scenario = 0; scenario < 240; ++scenario) {
    start(rng.chance(60) ? 64 : static_cast<int32_t>(rng.below(253)), static_cast<int32_t>(rng.between(1, MixerVoices)));
    for (int32_t i = 0; i < MixerVoices; ++i) {
      PendingBank[i] = draw.voice();
      if (rng.chance(50)) ActiveBank[i] = draw.voice();
    }
    const Interpolation interpolation = static_cast<Interpolation>(rng.below(3));
    const int32_t separation = rng.chance(20) ? 100 : static_cast<int32_t>(rng.below(101));
    const int32_t renders = static_cast<int32_t>(rng.between(2, 5));
    for (int32_t render = 0; render < renders; ++render) {
      const int32_t count = draw.count();
      SCOPED_TRACE(testing::Message() << "scenario " << scenario << ", render " << render << ", count " << count << ", "
                                      << interpolation_name(interpolation) << ", separation " << separation);
      const Renders r = render_both(count, separation, interpolation);
      ASSERT_TRUE(r.real_banks == r.reference_banks);
      for (size_t n = 0; n < r.real.size(); ++n) ASSERT_EQ(r.real[n], r.reference[n]) << "sample " << n;
      for (int32_t i = 0; i < MixerVoices; ++i) {
        if (!rng.chance(30)) continue;
        Voice voice = draw.voice();
        if (rng.chance(50)) {  // a new volume or step only, as a tick mostly does
          voice = PendingBank[i];
          voice.volume = static_cast<int32_t>(rng.below(65));
          voice.step_frac = rng.next();
          voice.step_changed = 1;
        }
        PendingBank[i] = voice;
      }
    }
  }
}

Voice edge_voice(uint32_t length, uint32_t loop_start, uint32_t loop_end, int32_t looped, uint32_t pos, uint32_t step,
                 uint32_t step_frac, int32_t volume = 64) {
  Voice v{};
  v.data = SamplePool + 4096;
  v.length = length;
  v.loop_start = loop_start;
  v.loop_end = loop_end;
  v.looped = looped;
  v.pos = pos;
  v.step = step;
  v.step_frac = step_frac;
  v.volume = volume;
  v.pan = 40;
  v.pos_changed = 1;
  v.step_changed = 1;
  return v;
}

// The places where a kernel's reads change source or stop: a note's first bytes (cubic reads
// before byte 0), a sample's last bytes, loops that close at the sample's end or just fit a few
// blocks, steps on either side of each interpolation's limit, a voice that ends and stands still,
// multipliers beyond a 16-bit word.
TEST_P(StereoKernels, EdgeCasesMatchThePerSampleReference) {
  fill_pool();
  struct Case {
    const char* what;
    Voice voice;
  };
  const Case cases[] = {
      {"note start, slow", edge_voice(4000, 0, 0, 0, 0, 0, 0x20000000u)},
      {"note start, near the cubic limit", edge_voice(4000, 0, 0, 0, 0, 0, 0xBFFFFFFFu)},
      {"at the cubic limit", edge_voice(4000, 0, 0, 0, 0, 0, 0xC0000000u)},
      {"at the linear limit", edge_voice(4000, 0, 0, 0, 0, 0, 0xE0000000u)},
      {"below the linear limit", edge_voice(4000, 0, 0, 0, 0, 0, 0xDFFFFFFFu)},
      {"at the nearest limit", edge_voice(4000, 0, 0, 0, 0, 0, 0xF0000000u)},
      {"one-shot end", edge_voice(300, 0, 0, 0, 200, 0, 0x9000000u)},
      {"one-shot of 5 bytes", edge_voice(5, 0, 0, 0, 0, 0, 0x1000000u)},
      {"one-shot of 20 bytes", edge_voice(20, 0, 0, 0, 3, 0, 0x30000000u)},
      {"one-shot of 40 bytes", edge_voice(40, 0, 0, 0, 0, 0, 0x80000000u)},
      {"loop closing at the end", edge_voice(600, 100, 600, 1, 550, 0, 0xB0000000u)},
      {"loop of 17 bytes", edge_voice(600, 583, 600, 1, 590, 0, 0x10000000u)},
      {"loop of 64 bytes", edge_voice(600, 500, 564, 1, 0, 0, 0x70000000u)},
      {"loop of one byte", edge_voice(600, 499, 500, 1, 480, 0, 0x70000000u)},
      {"degenerate loop", edge_voice(600, 500, 500, 1, 480, 0, 0x70000000u)},
      {"still, mid-sample", edge_voice(600, 0, 0, 0, 300, 0, 0)},
      {"still, on the last byte", edge_voice(600, 0, 0, 0, 599, 0, 0)},
      {"position beyond the end", edge_voice(600, 0, 0, 0, 900, 0, 0x1000000u)},
      {"huge volume", edge_voice(4000, 0, 0, 0, 10, 0, 0x50000000u, 40000)},
      {"a step of 1.5 bytes over a loop's end", edge_voice(3000, 1000, 2990, 1, 2000, 1, 0x80000000u)},
      {"a step of 3.9 bytes to a one-shot end", edge_voice(3000, 0, 0, 0, 0, 3, 0xE6666666u)},
      {"just below 16 bytes a step", edge_voice(20000, 0, 0, 0, 0, 15, 0xFFFFFFFFu)},
      {"16 bytes a step", edge_voice(20000, 0, 0, 0, 0, 16, 0)},
      // Wraps and ends that fall inside a block, at every frame of it in turn.
      {"loop of 32 bytes at a note's step", edge_voice(600, 200, 232, 1, 210, 0, 0x3021F000u)},
      {"loop of 9 bytes, a wrap in most blocks", edge_voice(600, 300, 309, 1, 300, 0, 0x2E000000u)},
      {"loop of 2 bytes, several wraps a block", edge_voice(600, 300, 302, 1, 300, 0, 0xE6000000u)},
      {"loop from byte 0, short", edge_voice(600, 0, 24, 1, 0, 0, 0x51000000u)},
      {"loop just past a window's reach", edge_voice(600, 520, 567, 1, 560, 0, 0x1F000000u)},
      {"one-shot end inside a block, slow", edge_voice(300, 0, 0, 0, 297, 0, 0x0C000000u)},
  };
  const int32_t counts[] = {1075, 16, 3, 0, 2048, MixBufferSamples + 5};
  for (const Case& c : cases) {
    for (Interpolation interpolation : {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic}) {
      for (int32_t separation : {0, 100}) {
        start(64, 2);
        PendingBank[0] = c.voice;
        PendingBank[1] = c.voice;
        PendingBank[1].pan = 250;
        PendingBank[1].pos += 1;
        for (int32_t count : counts) {
          SCOPED_TRACE(testing::Message() << c.what << ", " << interpolation_name(interpolation) << ", separation "
                                          << separation << ", count " << count);
          const Renders r = render_both(count, separation, interpolation);
          ASSERT_TRUE(r.real_banks == r.reference_banks);
          for (size_t n = 0; n < r.real.size(); ++n) ASSERT_EQ(r.real[n], r.reference[n]) << "sample " << n;
        }
      }
    }
  }
}

// A sample between two pages that cannot be read: no kernel reads before its first byte or past
// the last one it may read (length - 1, or loop end), at any interpolation.
TEST_P(StereoKernels, NoByteIsReadOutsideWhatAVoiceMayRead) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint8_t* pages = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  for (size_t i = 0; i < page; ++i) pages[page + i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(mprotect(pages, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(pages + 2 * page, page, PROT_NONE), 0);
  const int8_t* first = reinterpret_cast<const int8_t*>(pages + page);
  struct Case {
    uint32_t length, loop_start, loop_end;
    int32_t looped;
    uint32_t pos;
  };
  const uint32_t all = static_cast<uint32_t>(page);
  const Case cases[] = {{all, 0, 0, 0, 0}, {all, all - 200, all - 1, 1, all - 100}, {all - 1, 10, all - 1, 1, 0},
                        {40, 0, 0, 0, 0}};
  struct Step {
    uint32_t whole, fraction;
  };
  const Step steps[] = {{0, 0x60000000u}, {1, 0x80000000u}, {5, 0x10000000u}};
  for (const Case& c : cases) {
    for (const Step& step : steps) {
      for (Interpolation interpolation : {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic}) {
        start(64, 1);
        Voice v = edge_voice(c.length, c.loop_start, c.loop_end, c.looped, c.pos, step.whole, step.fraction);
        // The voice's last readable byte is the page's last byte.
        v.data = first + (all - 1 - (c.looped ? c.loop_end : c.length - 1));
        PendingBank[0] = v;
        std::vector<int16_t> out(2 * 8000);
        mixer_render_stereo(out.data(), 8000, 100, interpolation);
        // And from the page's first byte, for the reads before byte 0.
        start(64, 1);
        v.data = first;
        PendingBank[0] = v;
        mixer_render_stereo(out.data(), 8000, 100, interpolation);
      }
    }
  }
  munmap(pages, 3 * page);
}

}  // namespace
