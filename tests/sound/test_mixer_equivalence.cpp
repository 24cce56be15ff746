// The mixer against a plain per-sample mixer written from its rules: the output bytes, MixBuffer
// (after 8-bit renders) and both banks must come out identical, for hand-picked edge cases, for the edges of the
// 16-sample block kernels and for many randomised voice settings over several consecutive
// renders with take-overs between them. Every case runs with each kernel the processor has.
#include "sound/mixer.h"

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

// The mixer's rules, one output sample at a time, on banks of its own.
struct ReferenceMixer {
  Voice pending[MixerVoices];
  Voice active[MixerVoices];
  int32_t mix[MixBufferSamples];
  int32_t master_volume = 64;
  int32_t voice_count = 4;

  void render(uint8_t* out, int32_t count, int32_t sixteen_bit) {
    const int32_t voices = std::clamp(voice_count, 0, MixerVoices);
    for (int32_t i = 0; i < voices; ++i) {
      const Voice before = active[i];
      active[i] = pending[i];
      if (pending[i].pos_changed) {
        pending[i].pos_changed = 0;
      } else {
        active[i].pos = before.pos;
        active[i].pos_frac = before.pos_frac;
      }
      if (pending[i].step_changed) {
        pending[i].step_changed = 0;
      } else {
        active[i].step = before.step;
        active[i].step_frac = before.step_frac;
      }
    }
    if (count <= 0) return;

    // Who sounds and at which multiplier is settled at the start of the render. The cap keeps
    // 32 voices' sums inside 32 bits for volumes far outside the module's scale.
    bool sounds[MixerVoices];
    int32_t multiplier[MixerVoices];
    for (int32_t i = 0; i < voices; ++i) {
      sounds[i] = active[i].length != 0 && active[i].volume != 0;
      const uint32_t m = ((static_cast<uint32_t>(active[i].volume) * static_cast<uint32_t>(master_volume) * 255u) >> 7) / 63u;
      multiplier[i] = static_cast<int32_t>(std::min(m, 524287u));
    }

    for (int32_t done = 0; done < count;) {
      const int32_t piece = std::min(count - done, MixBufferSamples);
      for (int32_t n = 0; n < piece; ++n) mix[n] = 0;
      for (int32_t i = 0; i < voices; ++i) {
        if (!sounds[i]) continue;
        Voice& v = active[i];
        for (int32_t n = 0; n < piece; ++n) {
          const uint32_t old_frac = v.pos_frac;
          v.pos += v.step;
          v.pos_frac += v.step_frac;
          if (v.pos_frac < old_frac) v.pos += 1;
          if (v.looped) {
            if (v.pos > v.loop_end) v.pos = v.loop_start + 1;
          } else if (v.pos >= v.length) {
            v.pos = 0;
            v.step = 0;
            v.step_frac = 0;
            v.volume = 0;
          }
          mix[n] += v.data[v.pos] * multiplier[i];
        }
      }
      for (int32_t n = 0; n < piece; ++n) {
        uint8_t* target = out + static_cast<size_t>(done + n) * (sixteen_bit ? 2 : 1);
        if (sixteen_bit) {
          const int16_t sample = static_cast<int16_t>(std::clamp(mix[n], -32768, 32767));
          std::memcpy(target, &sample, sizeof sample);
        } else {
          *target = static_cast<uint8_t>(std::clamp(mix[n] >> 9, -128, 127) + 128);
        }
      }
      done += piece;
    }
  }
};

ReferenceMixer Reference;

using voicedraw::fill_pool;
using voicedraw::PoolSize;
using voicedraw::Rng;
using voicedraw::SamplePool;

// Both mixers from the same start: the real one's globals and the reference's copies.
void start_both(int32_t master_volume, int32_t voice_count) {
  mixer_reset(44100);
  MasterVolume = master_volume;
  VoiceCount = voice_count;
  std::memcpy(Reference.pending, PendingBank, sizeof PendingBank);
  std::memcpy(Reference.active, ActiveBank, sizeof ActiveBank);
  Reference.master_volume = master_volume;
  Reference.voice_count = voice_count;
}

void set_pending(int32_t index, const Voice& voice) {
  PendingBank[index] = voice;
  Reference.pending[index] = voice;
}

void set_active(int32_t index, const Voice& voice) {
  ActiveBank[index] = voice;
  Reference.active[index] = voice;
}

void expect_same_voice(const Voice& got, const Voice& want, const char* bank, int32_t index) {
  SCOPED_TRACE(testing::Message() << bank << "[" << index << "]");
  EXPECT_EQ(got.data, want.data);
  EXPECT_EQ(got.volume, want.volume);
  EXPECT_EQ(got.pos, want.pos);
  EXPECT_EQ(got.pos_frac, want.pos_frac);
  EXPECT_EQ(got.step, want.step);
  EXPECT_EQ(got.step_frac, want.step_frac);
  EXPECT_EQ(got.loop_start, want.loop_start);
  EXPECT_EQ(got.loop_end, want.loop_end);
  EXPECT_EQ(got.looped, want.looped);
  EXPECT_EQ(got.length, want.length);
  EXPECT_EQ(got.pan, want.pan);
  EXPECT_EQ(got.step_changed, want.step_changed);
  EXPECT_EQ(got.pos_changed, want.pos_changed);
}

// One render through both; true when output, the last piece's sums and both banks agree.
bool render_both_and_compare(int32_t count, int32_t sixteen_bit) {
  const size_t bytes = static_cast<size_t>(count) * (sixteen_bit ? 2 : 1);
  // One spare byte past the end, to see that nothing is written there.
  std::vector<uint8_t> got(bytes + 1, 0xA5), want(bytes + 1, 0xA5);
  mixer_render(got.data(), count, sixteen_bit);
  Reference.render(want.data(), count, sixteen_bit);
  const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(differ.first == got.end()) << "output byte " << (differ.first - got.begin()) << " is "
                                         << int{*differ.first} << ", not " << int{*differ.second};
  // An 8-bit render leaves the last piece's sums in MixBuffer; a 16-bit one may send them straight
  // out without keeping them.
  if (count > 0 && !sixteen_bit) {
    const int32_t last_piece = count - (count - 1) / MixBufferSamples * MixBufferSamples;
    const auto sums = std::mismatch(MixBuffer, MixBuffer + last_piece, Reference.mix);
    EXPECT_TRUE(sums.first == MixBuffer + last_piece) << "MixBuffer[" << (sums.first - MixBuffer) << "]";
  }
  for (int32_t i = 0; i < MixerVoices; ++i) {
    expect_same_voice(ActiveBank[i], Reference.active[i], "ActiveBank", i);
    expect_same_voice(PendingBank[i], Reference.pending[i], "PendingBank", i);
  }
  return !testing::Test::HasFailure();
}

constexpr uint32_t Half = 0x80000000u;
constexpr uint32_t BlockSamplesForTest = 16;  // the block kernels' unit

Voice looped_voice(uint32_t offset, uint32_t length, uint32_t loop_start, uint32_t loop_end, int32_t volume) {
  Voice voice{};
  voice.data = SamplePool + offset;
  voice.length = length;
  voice.loop_start = loop_start;
  voice.loop_end = loop_end;
  voice.looped = 1;
  voice.volume = volume;
  voice.pan = 127;
  voice.pos_changed = 1;
  voice.step_changed = 1;
  return voice;
}

Voice one_shot_voice(uint32_t offset, uint32_t length, int32_t volume) {
  Voice voice = looped_voice(offset, length, 0, 0, volume);
  voice.looped = 0;
  return voice;
}

Voice at(Voice voice, uint32_t pos, uint32_t pos_frac, uint32_t step, uint32_t step_frac) {
  voice.pos = pos;
  voice.pos_frac = pos_frac;
  voice.step = step;
  voice.step_frac = step_frac;
  return voice;
}

struct EdgeCase {
  const char* what;
  std::vector<Voice> voices;
  int32_t master_volume;
  std::vector<int32_t> counts;  // consecutive renders, with no change between them
};

// Each test runs once per kernel; a kernel that the processor lacks is skipped.
class MixerEquivalence : public EveryKernel {};
EVERY_MIXER_KERNEL(MixerEquivalence);

void run_case(const EdgeCase& c) {
  SCOPED_TRACE(c.what);
  for (int32_t sixteen_bit = 0; sixteen_bit < 2; ++sixteen_bit) {
    start_both(c.master_volume, static_cast<int32_t>(c.voices.size()));
    for (size_t i = 0; i < c.voices.size(); ++i) set_pending(static_cast<int32_t>(i), c.voices[i]);
    for (int32_t count : c.counts) ASSERT_TRUE(render_both_and_compare(count, sixteen_bit)) << "count " << count;
  }
}

TEST_P(MixerEquivalence, EdgeCasesMatchThePerSampleReference) {
  fill_pool();
  std::vector<Voice> loud_voices;
  for (uint32_t i = 0; i < 32; ++i)
    loud_voices.push_back(at(looped_voice(300 * i, 200, 10, 200, 255), i, 0, 1, 0x1000000u * i));
  const EdgeCase cases[] = {
      {"a one-byte loop at 2.5 bytes a sample", {at(looped_voice(0, 64, 40, 41, 64), 39, 0, 2, Half)}, 64, {1075, 7}},
      {"exactly at the loop end, step 1", {at(looped_voice(0, 64, 10, 20, 64), 20, 0, 1, 0)}, 64, {30, 30}},
      {"a short loop at a slow step", {at(looped_voice(0, 64, 10, 14, 64), 13, Half, 0, 0x01000000u)}, 64, {2000}},
      {"a long loop wrapping between stretches", {at(looped_voice(0, 900, 100, 800, 64), 790, 0, 1, Half)}, 64, {3000}},
      {"a short loop beside a long one", {at(looped_voice(0, 64, 40, 44, 64), 40, 0, 1, 0), at(looped_voice(100, 900, 0, 900, 64), 0, 0, 0, Half)}, 64, {1075, 1075}},
      {"past the loop end, standing still", {at(looped_voice(0, 64, 10, 20, 64), 25, 0, 0, 0)}, 64, {5, 5}},
      {"loop start equal to loop end", {at(looped_voice(0, 64, 20, 20, 64), 3, 0, 1, Half)}, 64, {50, 50}},
      {"a loop closing at the sample's end", {at(looped_voice(0, 64, 0, 64, 64), 60, 0, 1, 0x10000000u)}, 64, {300}},
      {"the fraction carries at the wrap", {at(looped_voice(0, 64, 10, 20, 64), 19, 0xFFFFFFFFu, 0, 1)}, 64, {3, 3}},
      {"a step longer than the loop", {at(looped_voice(0, 900, 100, 103, 64), 0, 0, 700, 5)}, 64, {40}},
      {"a one-shot ending in the second piece", {at(one_shot_voice(0, 4, 64), 0, 0, 0, 0x0008BD76u)}, 64, {30000, 100}},
      {"a one-shot already past its end", {at(one_shot_voice(0, 10, 64), 50, 7, 0, 0)}, 64, {4, 4}},
      {"a position near 2^32 wraps round", {at(looped_voice(0, 64, 10, 20, 64), 0xFFFFFFF8u, 0, 9, 0)}, 64, {20}},
      {"32 voices at volume 255 and master 252 clamp", loud_voices, 252, {1075, 20481}},
      {"a volume far outside the module's scale", {at(looped_voice(0, 64, 0, 63, 1 << 20), 0, 0, 1, 0)}, 252, {64}},
  };
  for (const EdgeCase& c : cases) run_case(c);
}

// The voice at the given 32.32 position, written as whole part and fraction.
Voice at_fixed(Voice voice, uint64_t position, uint64_t step) {
  return at(voice, static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position),
            static_cast<uint32_t>(step >> 32), static_cast<uint32_t>(step));
}

constexpr uint64_t Fixed(uint32_t whole) { return static_cast<uint64_t>(whole) << 32; }

// The block kernels mix 16 samples of a voice from the 16 bytes at its position while it steps
// less than 15/16 of a byte a sample, at multipliers up to 16383, and leave the samples around
// every wrap and end to the exact path; these cases sit on each of those borders.
TEST_P(MixerEquivalence, BlockKernelEdgesMatchThePerSampleReference) {
  fill_pool();
  std::vector<EdgeCase> cases;
  // Steps on both sides of 15/16, and steps whose multiples reach whole bytes within a block
  // (the carry of the fraction is then decided by equality), from fractions that carry at once.
  const uint32_t steps[] = {0xEFFFFFFFu, 0xF0000000u, 0xF0000001u, 0xFFFFFFFFu, 0x10000000u,
                            0x80000000u, 0xE0000000u, 0x00000001u, 0x3C8F5C29u};
  const uint32_t fractions[] = {0, 0xFFFFFFFFu, 0x0FFFFFFFu, 0xF0000000u, 0x7FFFFFFFu, 0x12345678u};
  for (uint32_t step : steps)
    for (uint32_t fraction : fractions)
      cases.push_back({"a step near 15/16 or a sixteenth", {at(looped_voice(0, 5000, 100, 4000, 64), 7, fraction, 0, step)},
                       64, {1075, 1075, 333}});
  // A wrap or an end on every sample of a block, at the first block and after several whole
  // blocks, with a step that makes the lane leave the kernel at every alignment.
  for (uint32_t sample = 0; sample < 2 * BlockSamplesForTest; ++sample) {
    for (uint64_t step : {uint64_t{0x80000000u}, uint64_t{0xEF000000u}, uint64_t{0x2F000000u}}) {
      const uint64_t wrap = Fixed(401) - (sample + 1) * step;
      const uint64_t later = Fixed(401) - (sample + 1 + 5 * BlockSamplesForTest) * step;
      cases.push_back({"a wrap inside a block", {at_fixed(looped_voice(0, 1000, 100, 400, 64), wrap, step)}, 64, {200, 1075}});
      cases.push_back({"a wrap after whole blocks", {at_fixed(looped_voice(0, 1000, 100, 400, 64), later, step)}, 64, {1075}});
      const uint64_t end = Fixed(300) - (sample + 1 + 3 * BlockSamplesForTest) * step;
      cases.push_back({"an end inside a block", {at_fixed(one_shot_voice(0, 300, 64), end, step)}, 64, {1075, 50}});
    }
  }
  // A looped voice that wraps within a render is read from a copy of the bytes it plays, the loop
  // repeated: from before the loop start and from inside the loop, with loops of 64 bytes and
  // longer, for renders that fill the copy, that just overflow it and that are far longer.
  for (uint32_t start : {10u, 150u, 399u})
    for (uint32_t loop_start : {336u, 100u})
      for (int32_t count : {4096, 4097, 4112, 20000})
        cases.push_back({"a loop played from a copy", {at(looped_voice(0, 1000, loop_start, 400, 64), start, 0x12345678u, 0, 0xEFFFFFFFu)},
                         64, {count, 1075}});
  // Loops too short for the kernel and loops around its shortest.
  for (uint32_t loop = 1; loop <= 17; ++loop)
    cases.push_back({"a loop of 1 to 17 bytes", {at(looped_voice(0, 200, 150 - loop, 150, 64), 100, 0, 0, 0xB0000000u)}, 64, {1075}});
  for (uint32_t loop = 60; loop <= 68; ++loop)
    cases.push_back({"a loop of about 64 bytes", {at(looped_voice(0, 200, 150 - loop, 150, 64), 100, 0, 0, 0x60000000u)}, 64, {1075}});
  for (uint32_t length = 14; length <= 34; ++length)
    cases.push_back({"a short one-shot", {at(one_shot_voice(0, length, 64), 0, 0, 0, 0x30000000u)}, 64, {100, 20}});
  // 32 voices that all suit the kernel, an odd count that leaves one alone, volumes of 0 beside
  // sounding voices, and a render longer than MixBuffer.
  std::vector<Voice> many;
  for (uint32_t i = 0; i < 32; ++i)
    many.push_back(at(looped_voice(3000 * i, 3000, 100 + i, 2900 - 7 * i, i % 5 == 4 ? 0 : 64), 100 + 13 * i,
                      0x9E3779B9u * i, 0, 0x08000000u * (i % 30 + 1)));
  cases.push_back({"32 voices in the kernel", many, 64, {1075, 2 * MixBufferSamples + 37, 1075}});
  cases.push_back({"31 voices in the kernel", std::vector<Voice>(many.begin(), many.begin() + 31), 64, {1075, 4000}});
  cases.push_back({"3 voices in the kernel", std::vector<Voice>(many.begin(), many.begin() + 3), 64, {MixBufferSamples + 1}});
  // The loudest multipliers: 2032 (volume 255, master 252) with every voice at full scale and
  // clamping, 16383 (volume 2056) the largest the kernel takes, 16391 (volume 2057) beyond it.
  std::vector<Voice> loud;
  for (uint32_t i = 0; i < 32; ++i)
    loud.push_back(at(looped_voice(500 * i, 500, 0, 499, 255), 10, 0, 0, 0x40000000u + 0x01000000u * i));
  cases.push_back({"32 voices at the loudest module setting", loud, 252, {1075, 1075}});
  for (int32_t volume : {2056, 2057}) {
    cases.push_back({"the largest multipliers", {at(looped_voice(0, 4000, 0, 3999, volume), 0, 0, 0, 0x70000000u),
                                                 at(looped_voice(5000, 4000, 0, 3999, volume), 0, 0, 0, 0x50000000u)},
                     252, {1075}});
  }
  // Four voices in one kernel call at its largest multiplier, every byte -128 or every byte 127:
  // the extremes of the multiply-adds' sums before they are scaled back.
  static int8_t lowest[4001], highest[4001];
  std::fill(std::begin(lowest), std::end(lowest), int8_t{-128});
  std::fill(std::begin(highest), std::end(highest), int8_t{127});
  for (const int8_t* bytes : {lowest, highest}) {
    for (int32_t volume : {2056, 2057, 4112}) {
      std::vector<Voice> extreme;
      for (uint32_t i = 0; i < 4; ++i) {
        Voice voice = at(looped_voice(0, 4000, 0, 3999, volume), 0, 0, 0, 0x30000000u + 0x08000000u * i);
        voice.data = bytes;
        extreme.push_back(voice);
      }
      cases.push_back({"four voices of one extreme about the largest kernel multiplier", extreme, 252, {1075, 1075}});
    }
  }
  for (const EdgeCase& c : cases) {
    run_case(c);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// The mixer keeps each voice's lane, and its multiplier, from render to render and makes them
// again only when a tick changes what they come from. Each change, alone, between renders of
// voices that the kernels mix: far from their loop end, wrapping within every render, and one-shot
// voices that end.
struct TickChange {
  const char* what;
  void (*change)(Voice& voice, int32_t& master_volume);
};

TEST_P(MixerEquivalence, KeptLanesFollowEachChangeBetweenRenders) {
  fill_pool();
  const TickChange changes[] = {
      {"nothing", [](Voice&, int32_t&) {}},
      {"only the volume", [](Voice& v, int32_t&) { v.volume = v.volume == 64 ? 40 : 64; }},
      {"only the master volume", [](Voice&, int32_t& master) { master = master == 64 ? 48 : 64; }},
      {"the volume and the master volume back and forth",
       [](Voice& v, int32_t& master) {
         v.volume = v.volume == 64 ? 63 : 64;
         master = master == 64 ? 65 : 64;
       }},
      {"only the step", [](Voice& v, int32_t&) { v.step_frac += 0x01000000u; v.step_changed = 1; }},
      {"the step to and fro between two",
       [](Voice& v, int32_t&) { v.step_frac ^= 0x00C00000u; v.step_changed = 1; }},
      {"the step beyond the kernels' reach and back",
       [](Voice& v, int32_t&) { v.step_frac ^= 0xC0000000u; v.step_changed = 1; }},
      {"the step to standing still", [](Voice& v, int32_t&) { v.step_frac = 0; v.step_changed = 1; }},
      {"only the position", [](Voice& v, int32_t&) { v.pos = 150 + v.pos % 7; v.pos_frac = 0x40000000u; v.pos_changed = 1; }},
      {"the sample under the same step and loop",
       [](Voice& v, int32_t&) { v.data = v.data < SamplePool + 50000 ? v.data + 60000 : v.data - 60000; }},
      {"only the loop", [](Voice& v, int32_t&) { v.loop_start = v.loop_start == 200 ? 120 : 200; }},
      {"only the loop end", [](Voice& v, int32_t&) { v.loop_end -= v.loop_end % 2 == 0 ? 21 : -21; }},
      // As the ProTracker rules' funk repeat does: bytes of the loop turned over in the sample.
      {"the loop's bytes, written between renders",
       [](Voice& v, int32_t&) {
         int8_t* bytes = const_cast<int8_t*>(v.data);
         for (uint32_t at = 201; at < 520; at += 37) bytes[at] = static_cast<int8_t>(-1 - bytes[at]);
         mixer_samples_changed();
       }},
      {"only the length", [](Voice& v, int32_t&) { v.length = v.length == 4000 ? 3000 : 4000; }},
      {"looped to one-shot and back", [](Voice& v, int32_t&) { v.looped = !v.looped; }},
  };
  std::vector<std::vector<Voice>> sets;
  std::vector<Voice> far, wrapping, ending;
  for (uint32_t i = 0; i < 4; ++i) {
    far.push_back(at(looped_voice(9000 * i, 4000, 200, 3999, 64), 300, 0x12345678u * i, 0, 0x30000000u + 0x07000000u * i));
    wrapping.push_back(at(looped_voice(9000 * i, 4000, 200, 520, 64), 400, 0x9E3779B9u * i, 0, 0x60000000u + 0x09000000u * i));
    ending.push_back(i < 2 ? at(one_shot_voice(9000 * i, 4000, 64), 3300 + 40 * i, 0, 0, 0xC0000000u + 0x05000000u * i)
                           : far[i]);
  }
  sets = {far, wrapping, ending};
  for (const TickChange& c : changes) {
    for (const std::vector<Voice>& voices : sets) {
      SCOPED_TRACE(c.what);
      for (int32_t sixteen_bit = 0; sixteen_bit < 2; ++sixteen_bit) {
        start_both(64, static_cast<int32_t>(voices.size()));
        for (size_t i = 0; i < voices.size(); ++i) set_pending(static_cast<int32_t>(i), voices[i]);
        int32_t master = 64;
        for (int32_t render = 0; render < 8; ++render) {
          ASSERT_TRUE(render_both_and_compare(1075, sixteen_bit)) << "render " << render;
          for (int32_t i = 0; i < VoiceCount; ++i) {
            Voice voice = PendingBank[i];
            int32_t master_seen_by_later_voices = master;  // the master volume changes once a tick
            c.change(voice, i == 0 ? master : master_seen_by_later_voices);
            set_pending(i, voice);
          }
          MasterVolume = Reference.master_volume = master;
        }
      }
    }
  }
}

// Samples whose last readable byte is the last byte before an unreadable page: a kernel that
// loaded a byte beyond what a voice may read would stop the test with a fault.
TEST_P(MixerEquivalence, NoByteIsReadPastTheLastOneAVoiceMayRead) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  int8_t* bytes = static_cast<int8_t*>(map);
  for (size_t i = 0; i < page; ++i) bytes[i] = static_cast<int8_t>(i * 7 + 3);
  ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);
  const uint32_t length = 1000;
  int8_t* one_shot = bytes + page - length;      // byte length - 1 is the page's last
  int8_t* looped = bytes + page - (length + 1);  // the loop closes at the sample's end: byte length is read
  std::vector<EdgeCase> cases;
  for (uint32_t step : {0xEFFFFFFFu, 0x80000000u, 0x1000000u}) {
    Voice shot = at(one_shot_voice(0, length, 64), 900, 0xFFFFFFF0u, 0, step);
    shot.data = one_shot;
    Voice loop = at(looped_voice(0, length, 100, length, 64), 900, 0xFFFFFFF0u, 0, step);
    loop.data = looped;
    cases.push_back({"a sample ending at an unreadable page", {shot, loop}, 64, {1075, 1075, 1075}});
    // Renders that end just short of the last 16 bytes, so that their last partial block (1 to 15
    // samples) is the one that reads up to the page's end.
    for (uint32_t tail = 1; tail < BlockSamplesForTest; ++tail) {
      const uint32_t count = 2 * BlockSamplesForTest + tail;
      const uint64_t last_clear = Fixed(length - (BlockSamplesForTest - 1)) - 1;  // the last safe block position
      Voice near = at_fixed(one_shot_voice(0, length, 64), last_clear - uint64_t{step} * count, step);
      near.data = one_shot;
      Voice near_loop = at_fixed(looped_voice(0, length, 100, length, 64), last_clear + Fixed(1) - uint64_t{step} * count, step);
      near_loop.data = looped;
      cases.push_back({"a partial last block up to the page's end", {near, near_loop}, 64, {static_cast<int32_t>(count)}});
      // One fraction unit further, the partial block would start a byte later and read past it.
      Voice past = at_fixed(one_shot_voice(0, length, 64), last_clear - uint64_t{step} * (count - tail) + 1, step);
      past.data = one_shot;
      cases.push_back({"a partial last block that would read past the page", {past}, 64, {static_cast<int32_t>(count)}});
    }
  }
  for (const EdgeCase& c : cases) run_case(c);
  munmap(map, 2 * page);
}

// Random voice settings, biased toward the places where the mixer's stretches end: short loops,
// positions around the loop end, steps from standing still to several bytes a sample.
struct VoiceDraw {
  Rng& rng;

  uint32_t length() {
    switch (rng.below(5)) {
      case 0: return rng.between(1, 5);
      case 1: return rng.between(6, 64);
      case 2: return rng.between(65, 4096);
      default: return rng.between(4097, 60000);
    }
  }

  void sample(Voice& voice) {
    voice.length = length();
    voice.data = SamplePool + rng.below(PoolSize - voice.length - 2);
    voice.looped = rng.chance(60);
    if (!voice.looped) {
      voice.loop_start = rng.below(voice.length);
      voice.loop_end = rng.below(voice.length);
      return;
    }
    voice.loop_end = rng.chance(30) ? voice.length : rng.between(1, voice.length);
    const uint32_t loop = rng.chance(50) ? rng.between(0, 4) : rng.between(1, voice.loop_end);
    voice.loop_start = voice.loop_end - std::min(loop, voice.loop_end);
  }

  void position(Voice& voice) {
    const uint32_t end = voice.looped ? voice.loop_end : voice.length;
    switch (rng.below(6)) {
      case 0: voice.pos = 0; break;
      case 1: voice.pos = end - std::min(end, rng.below(4)); break;
      case 2: voice.pos = end + rng.below(3); break;
      case 3: voice.pos = 0xFFFFFFFFu - rng.below(16); break;
      default: voice.pos = rng.below(voice.length); break;
    }
    switch (rng.below(3)) {
      case 0: voice.pos_frac = 0; break;
      case 1: voice.pos_frac = 0xFFFFFFFFu - rng.below(1024); break;
      default: voice.pos_frac = rng.next(); break;
    }
  }

  void step(Voice& voice) {
    switch (rng.below(8)) {
      case 0: voice.step = 0; voice.step_frac = 0; break;
      case 1: voice.step = 0; voice.step_frac = rng.below(4096); break;
      case 2: voice.step = 1; voice.step_frac = 0; break;
      case 3: voice.step = rng.between(1, 2); voice.step_frac = rng.next(); break;
      case 4: voice.step = rng.between(3, 7); voice.step_frac = rng.next(); break;
      case 5: voice.step = rng.next(); voice.step_frac = rng.next(); break;
      default: voice.step = 0; voice.step_frac = rng.next() | 0x08000000u; break;  // 1/32 to 1 byte
    }
  }

  int32_t volume() {
    if (rng.chance(8)) return 0;
    if (rng.chance(8)) return static_cast<int32_t>(rng.between(65, 255));
    if (rng.chance(2)) return static_cast<int32_t>(rng.next() >> rng.below(32));
    return static_cast<int32_t>(rng.between(1, 64));
  }

  Voice voice() {
    Voice voice{};
    sample(voice);
    position(voice);
    step(voice);
    voice.volume = volume();
    voice.pan = static_cast<int32_t>(rng.below(256));
    voice.pos_changed = rng.chance(70);
    voice.step_changed = rng.chance(70);
    return voice;
  }

  int32_t count() {
    switch (rng.below(10)) {
      case 0: return 0;
      case 1: return static_cast<int32_t>(rng.between(1, 3));
      case 2: return static_cast<int32_t>(rng.between(4, 64));
      case 3: return 1075;
      case 4: return static_cast<int32_t>(rng.between(2048, MixBufferSamples));
      case 5: return rng.chance(30) ? static_cast<int32_t>(rng.between(MixBufferSamples, 30000)) : 2048;
      default: return static_cast<int32_t>(rng.between(65, 2047));
    }
  }

  // What the device operations do to a voice between two renders.
  void change(Voice& voice) {
    switch (rng.below(5)) {
      case 0: voice.volume = volume(); break;
      case 1: position(voice); voice.pos_changed = 1; break;
      case 2: step(voice); voice.step_changed = 1; break;
      case 3: sample(voice); break;
      default: voice = this->voice(); break;
    }
  }
};

TEST_P(MixerEquivalence, RandomisedRendersMatchThePerSampleReference) {
  fill_pool();
  Rng rng{0x9E3779B97F4A7C15ull};
  VoiceDraw draw{rng};
  constexpr int32_t Scenarios = 240;
  for (int32_t scenario = 0; scenario < Scenarios; ++scenario) {
    const int32_t sixteen_bit = rng.chance(70);
    const int32_t master = rng.chance(60) ? 64 : static_cast<int32_t>(rng.below(253));
    const int32_t voices = static_cast<int32_t>(rng.between(1, MixerVoices));
    start_both(master, voices);
    for (int32_t i = 0; i < MixerVoices; ++i) {
      set_pending(i, draw.voice());
      if (rng.chance(50)) set_active(i, draw.voice());
    }
    const int32_t renders = static_cast<int32_t>(rng.between(2, 6));
    for (int32_t render = 0; render < renders; ++render) {
      const int32_t count = draw.count();
      SCOPED_TRACE(testing::Message() << "scenario " << scenario << ", render " << render << ", count " << count
                                      << ", voices " << VoiceCount << ", " << (sixteen_bit ? 16 : 8) << "-bit");
      ASSERT_TRUE(render_both_and_compare(count, sixteen_bit));
      for (int32_t i = 0; i < MixerVoices; ++i) {
        if (!rng.chance(40)) continue;
        Voice voice = PendingBank[i];
        draw.change(voice);
        set_pending(i, voice);
      }
      if (rng.chance(15)) {
        MasterVolume = Reference.master_volume = static_cast<int32_t>(rng.below(253));
      }
      if (rng.chance(15)) VoiceCount = Reference.voice_count = static_cast<int32_t>(rng.between(1, MixerVoices));
    }
  }
}

}  // namespace
