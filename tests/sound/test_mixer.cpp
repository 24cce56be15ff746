// The software mixer: levels and conversion, the bytes each voice reads, the take-over of the
// PendingBank, renders longer than MixBuffer, and the choice of kernel.
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Half a byte position as a 32-bit fraction: two such steps overflow the fraction and carry 1 into
// the position.
constexpr uint32_t Half = 0x80000000u;

// A fresh mixer as the set-up leaves it: reset at 44100 Hz, master volume 64, four voices.
void fresh_mixer() {
  // The banks and settings are globals that outlive a test, so each test begins from a reset
  // rather than from voices left by an earlier one.
  mixer_reset(44100);
  MasterVolume = 64;
  VoiceCount = 4;
}

// A voice that starts at byte 0 of `data` with step 1, written as the device would.
Voice& pending_voice(int32_t index, const int8_t* data, uint32_t length, int32_t volume) {
  // Only PendingBank is written; the voice is heard once the next render takes it over. Both
  // change flags are set because otherwise that render would keep the position and step already in
  // ActiveBank. The voice holds the pointer, so `data` must live as long as the renders that read
  // it.
  Voice& voice = PendingBank[index];
  voice.data = data;
  voice.length = length;
  voice.volume = volume;
  voice.step = 1;
  voice.pos_changed = 1;
  voice.step_changed = 1;
  return voice;
}

// `count` is in samples, not bytes. Each call is one mixer_render with its own take-over of
// PendingBank, so two short calls can differ from one long call when a one-shot voice ends.
std::vector<int16_t> render_16(int32_t count) {
  std::vector<int16_t> out(static_cast<size_t>(count));
  mixer_render(reinterpret_cast<uint8_t*>(out.data()), count, 1);
  return out;
}

// Eight-bit output is unsigned, with silence at 128.
std::vector<uint8_t> render_8(int32_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(count));
  mixer_render(out.data(), count, 0);
  return out;
}

struct Level {
  int8_t byte;
  int32_t volume;
};

struct LevelCase {
  const char* what;
  int32_t master;
  std::vector<Level> voices;  // each loops over 64 copies of its byte
  // The sum over the voices of byte times multiplier m, clamped to 16 bits. Bytes 126 at volume 64
  // and 65 at volume 1 give 126 x 129 + 65 x 2 = 16384.
  int16_t sample_16;
  // 128 plus the sum shifted right by 9, clamped to 0..255: 16384 gives 128 + 32 = 160. The shift
  // works on the sum before the 16-bit clamp, as four voices of 127 reach 255, where 32767 >> 9
  // would give only 191.
  uint8_t sample_8;
};

TEST(MixerLevels, SixteenAndEightBitOutputOfConstantVoices) {
  const LevelCase cases[] = {
      {"no voice", 64, {}, 0, 128},
      {"volume 0 is not rendered", 64, {{127, 0}}, 0, 128},
      {"127 at volume 64: 127 x 129", 64, {{127, 64}}, 16383, 159},
      {"-128 at volume 64", 64, {{-128, 64}}, -16512, 95},
      {"four voices of -128 clamp low", 64, {{-128, 64}, {-128, 64}, {-128, 64}, {-128, 64}}, -32768, 0},
      {"four voices of 127 clamp high", 64, {{127, 64}, {127, 64}, {127, 64}, {127, 64}}, 32767, 255},
      {"a sum of 16384 is half scale in 8-bit", 64, {{126, 64}, {65, 1}}, 16384, 160},
      {"8-bit shift rounds toward minus infinity", 64, {{-1, 1}}, -2, 127},
      {"m is 80 at volume 40", 64, {{1, 40}}, 80, 128},
      {"m is 2 at volume 1", 64, {{1, 1}}, 2, 128},
      {"m is 510 at master 252", 252, {{1, 64}}, 510, 128},
      {"m is 2032 at volume 255, master 252", 252, {{1, 255}}, 2032, 131},
      {"master 63 at program start", 63, {{100, 64}}, 12700, 152},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<int8_t>> samples;
    for (const Level& level : c.voices) samples.emplace_back(65, level.byte);
    for (int32_t sixteen_bit = 0; sixteen_bit < 2; ++sixteen_bit) {
      // Both formats start from the same state, so the second render does not continue the first.
      fresh_mixer();
      MasterVolume = c.master;
      for (size_t i = 0; i < c.voices.size(); ++i) {
        Voice& voice = pending_voice(static_cast<int32_t>(i), samples[i].data(), 64, c.voices[i].volume);
        // 100 samples run past the loop end, so the level must also hold across the wrap.
        voice.looped = 1;
        voice.loop_end = 63;
      }
      if (sixteen_bit) {
        for (int16_t sample : render_16(100)) ASSERT_EQ(sample, c.sample_16);
      } else {
        for (uint8_t sample : render_8(100)) ASSERT_EQ(sample, c.sample_8);
      }
    }
  }
}

TEST(MixerLevels, VoicesOfLengthZeroAreSilentWhateverTheirVolume) {
  fresh_mixer();
  // Byte 0 is loud on purpose: a voice of length 0 that was treated like an ended one-shot would
  // sit on it and be heard.
  const int8_t loud[4] = {127, 127, 127, 127};
  for (int32_t i = 0; i < 4; ++i) pending_voice(i, loud, 0, 64);
  for (int16_t sample : render_16(64)) ASSERT_EQ(sample, 0);
  for (uint8_t sample : render_8(64)) ASSERT_EQ(sample, 128);
}

// Byte i of the ramp is i + 1, so at volume 64 an output of 129 (i + 1) means byte i was read
// and byte 0 does not read as silence.
struct Ramp {
  int8_t bytes[64];
  Ramp() {
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<int8_t>(i + 1);
  }
};

struct ReadCase {
  const char* what;
  int32_t looped;
  uint32_t length, loop_start, loop_end;
  // Position and step each have a whole part and a 32-bit fraction. The values here are those
  // before the first advance.
  uint32_t pos, pos_frac, step, step_frac;
  // The index of the byte behind each output sample, one entry per sample.
  std::vector<int32_t> bytes_read;
};

TEST(MixerReads, BytesReadByPositionStepLoopAndEnd) {
  // A loop end is still played, while a one-shot ends on reaching its length. With loop 10 to 20,
  // position 18 and step 7 go to 25, which wraps to 11 whatever the overshoot. From 19 with step
  // 1.5 the positions are 20.5, then 22.0, which wraps to 11.0, then 12.5.
  const ReadCase cases[] = {
      {"the position advances before the read", 0, 40, 0, 0, 0, 0, 1, 0, {1, 2, 3, 4}},
      {"step 0 holds still", 0, 40, 0, 0, 7, 0, 0, 0, {7, 7, 7}},
      {"half steps", 0, 40, 0, 0, 0, 0, 0, Half, {0, 1, 1, 2, 2}},
      {"the fraction carries into the position", 0, 40, 0, 0, 0, 0xC0000000u, 0, 0x40000000u, {1, 1, 1, 1, 2}},
      {"a loop wraps to loop start + 1", 1, 24, 10, 20, 18, 0, 1, 0, {19, 20, 11, 12, 13}},
      {"the wrap keeps the fraction", 1, 24, 10, 20, 19, 0, 1, Half, {20, 11, 12, 14, 15}},
      {"the overshoot past the loop end is dropped", 1, 24, 10, 20, 18, 0, 7, 0, {11, 18, 11, 18}},
      {"a one-shot end sits on byte 0", 0, 5, 0, 0, 3, 0, 1, 0, {4, 0, 0, 0, 0}},
      {"a position already past a one-shot end ends at once", 0, 5, 0, 0, 9, 0, 0, 0, {0, 0, 0}},
      {"a position past a loop end wraps at once", 1, 24, 10, 20, 22, 0, 0, 0, {11, 11}},
  };
  const Ramp ramp;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_mixer();
    Voice& voice = pending_voice(0, ramp.bytes, c.length, 64);
    voice.looped = c.looped;
    voice.loop_start = c.loop_start;
    voice.loop_end = c.loop_end;
    voice.pos = c.pos;
    voice.pos_frac = c.pos_frac;
    voice.step = c.step;
    voice.step_frac = c.step_frac;
    const std::vector<int16_t> out = render_16(static_cast<int32_t>(c.bytes_read.size()));
    std::vector<int32_t> read;
    // Undoes the ramp at m = 129: an output of 2580 is 20 x 129, so byte 19 was read. Silence
    // would show as -1, not as byte 0.
    for (int16_t sample : out) read.push_back(sample / 129 - 1);
    EXPECT_EQ(read, c.bytes_read);
  }
}

TEST(MixerReads, OneShotEndLeavesByteZeroStepZeroVolumeZeroAndTheFraction) {
  fresh_mixer();
  const Ramp ramp;
  Voice& voice = pending_voice(0, ramp.bytes, 5, 64);
  voice.pos = 3;
  // A step of 1.1875: from 3 the voice goes to 4.1875 and then 5.375, past the length of 5. Only
  // the whole part of the position is reset, and the zeroed step holds it there for the last two
  // samples.
  voice.step_frac = 0x30000000u;
  render_16(4);
  // The end is recorded in the active voice; the pending one keeps the volume it was given.
  const Voice& active = ActiveBank[0];
  EXPECT_EQ(active.pos, 0u);
  EXPECT_EQ(active.pos_frac, 0x30000000u * 2);  // two advances: the end came at the second
  EXPECT_EQ(active.step, 0u);
  EXPECT_EQ(active.step_frac, 0u);
  EXPECT_EQ(active.volume, 0);
}

TEST(MixerReads, AnEndedOneShotHoldsByteZeroUntilANewPeriodRestartsIt) {
  fresh_mixer();
  const Ramp ramp;
  Voice& voice = pending_voice(0, ramp.bytes, 3, 64);
  // This render also clears the change flags, so the next one takes neither a new position nor a
  // new step.
  render_16(4);  // reads 1, 2, then ends on byte 0
  // The volume comes back from the PendingBank: byte 0 is heard on every sample.
  for (int16_t sample : render_16(3)) EXPECT_EQ(sample, 1 * 129);
  // A new step without a new offset plays the sample again from position 0.
  voice.step_changed = 1;
  // The position runs 1, 2, 3, and 3 is the length, so the voice ends on byte 0 once more.
  const std::vector<int16_t> out = render_16(3);
  EXPECT_EQ(out, (std::vector<int16_t>{2 * 129, 3 * 129, 1 * 129}));
}

TEST(MixerReads, MultiplierStaysForTheWholeRenderAfterAOneShotEnds) {
  fresh_mixer();
  // Byte 0 differs from the rest, so the output shows where the end falls: three reads of 10 give
  // 1290, then byte 0 gives 50 x 129 = 6450. The volume set to 0 at the end does not silence the
  // samples left in this render.
  const int8_t bytes[4] = {50, 10, 10, 10};
  pending_voice(0, bytes, 4, 64);
  const std::vector<int16_t> out = render_16(6);
  EXPECT_EQ(out, (std::vector<int16_t>{1290, 1290, 1290, 6450, 6450, 6450}));
}

TEST(MixerTakeOver, UntouchedVoiceContinuesWithItsFraction) {
  const Ramp ramp;
  auto start = [&] {
    fresh_mixer();
    Voice& voice = pending_voice(0, ramp.bytes, 64, 64);
    voice.looped = 1;
    voice.loop_start = 2;
    voice.loop_end = 9;
    voice.step = 0;
    voice.step_frac = 0x4CCCCCCDu;  // about 0.3
  };
  start();
  const std::vector<int16_t> whole = render_16(40);
  // Copied, because the second start overwrites ActiveBank.
  const Voice at_end = ActiveBank[0];

  start();
  std::vector<int16_t> pieces;
  // The counts add up to 40 and include 0 and 1. The loop wraps near sample 34, inside the last
  // piece, so the fraction must survive the earlier cuts for the wrap to fall on the same sample.
  for (int32_t count : {7, 1, 0, 20, 12}) {
    const std::vector<int16_t> piece = render_16(count);
    pieces.insert(pieces.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(ActiveBank[0].pos, at_end.pos);
  EXPECT_EQ(ActiveBank[0].pos_frac, at_end.pos_frac);
}

struct TakeOverCase {
  int32_t pos_changed, step_changed;
};

TEST(MixerTakeOver, ChangeFlagsChoosePositionAndStepAndAreCleared) {
  const TakeOverCase cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const Ramp ramp;
  const int8_t other[8] = {};
  for (const TakeOverCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos_changed " << c.pos_changed << ", step_changed " << c.step_changed);
    fresh_mixer();
    // The initialisers follow the member order, in which the fraction comes before its whole part,
    // loop_end before loop_start and step_changed before pos_changed. The two banks differ in each
    // value checked below, so a result shows which bank it came from.
    ActiveBank[0] = Voice{ramp.bytes, 64, 111, 5, 222, 1, 0, 0, 0, 64, 127, 0, 0};
    PendingBank[0] = Voice{other, 33, 7, 2, 9, 3, 1, 6, 1, 8, 40, c.step_changed, c.pos_changed};
    // A count of 0 performs the take-over alone, so no advance alters the positions before they
    // are checked.
    mixer_render(nullptr, 0, 1);
    const Voice& active = ActiveBank[0];
    EXPECT_EQ(active.data, other);
    EXPECT_EQ(active.volume, 33);
    EXPECT_EQ(active.length, 8u);
    EXPECT_EQ(active.loop_start, 1u);
    EXPECT_EQ(active.loop_end, 6u);
    EXPECT_EQ(active.looped, 1);
    EXPECT_EQ(active.pan, 40);
    // Whole part and fraction go together under one flag; mixing the banks would give a position
    // that neither holds.
    EXPECT_EQ(active.pos, c.pos_changed ? 2u : 5u);
    EXPECT_EQ(active.pos_frac, c.pos_changed ? 7u : 111u);
    EXPECT_EQ(active.step, c.step_changed ? 3u : 1u);
    EXPECT_EQ(active.step_frac, c.step_changed ? 9u : 222u);
    EXPECT_EQ(PendingBank[0].pos_changed, 0);
    EXPECT_EQ(PendingBank[0].step_changed, 0);
  }
}

TEST(MixerTakeOver, CountZeroWritesNothingButTakesOver) {
  fresh_mixer();
  const Ramp ramp;
  // 9 must come through unchanged, since a count of 0 also advances nothing.
  pending_voice(0, ramp.bytes, 64, 64).pos = 9;
  uint8_t out[8];
  std::memset(out, 0xA5, sizeof out);
  mixer_render(out, 0, 1);
  for (uint8_t byte : out) EXPECT_EQ(byte, 0xA5);
  EXPECT_EQ(ActiveBank[0].pos, 9u);
  EXPECT_EQ(ActiveBank[0].volume, 64);
  EXPECT_EQ(PendingBank[0].pos_changed, 0);
  EXPECT_EQ(PendingBank[0].step_changed, 0);
}

TEST(MixerTakeOver, VoicesAtOrAboveVoiceCountAreLeftAlone) {
  fresh_mixer();
  // Set after fresh_mixer, which puts the count back to 4.
  VoiceCount = 2;
  const Ramp ramp;
  // Voice 2 is the first one outside the count, 31 one far beyond it.
  pending_voice(2, ramp.bytes, 64, 64);
  pending_voice(31, ramp.bytes, 64, 64);
  const Voice untouched = ActiveBank[2];
  for (int16_t sample : render_16(16)) ASSERT_EQ(sample, 0);
  for (int32_t i : {2, 31}) {
    EXPECT_EQ(ActiveBank[i].data, untouched.data);
    EXPECT_EQ(ActiveBank[i].volume, untouched.volume);
    // The flags stay set, so the change is still waiting in PendingBank.
    EXPECT_EQ(PendingBank[i].pos_changed, 1);
    EXPECT_EQ(PendingBank[i].step_changed, 1);
  }
}

TEST(MixerTakeOver, ANewSampleWithoutOffsetKeepsTheRunningPosition) {
  fresh_mixer();
  const Ramp ramp;
  int8_t tens[64];
  // Negative values tell this sample from the ramp: byte i reads as -(i + 1).
  for (int i = 0; i < 64; ++i) tens[i] = static_cast<int8_t>(-(i + 1));
  Voice& voice = pending_voice(0, ramp.bytes, 64, 64);
  render_16(10);  // has read bytes 1 to 10
  voice.data = tens;
  // The position stood at 10, so the next reads are bytes 11 and 12 of the new sample, -12 and
  // -13.
  EXPECT_EQ(render_16(2), (std::vector<int16_t>{-12 * 129, -13 * 129}));
  // Given a shorter one-shot sample, the voice ends at the next output sample.
  voice.length = 8;
  // The position moves from 12 to 13, past the length of 8, and the voice falls back to byte 0,
  // which is -1.
  EXPECT_EQ(render_16(2), (std::vector<int16_t>{-1 * 129, -1 * 129}));
}

// Three full pieces and a partial one, so both sizes of piece are covered.
constexpr int32_t LongRender = 3 * MixBufferSamples + 1234;

TEST(MixerLongRender, ACountAboveMixBufferIsOneRenderInPiecesWithoutOverrun) {
  const Ramp ramp;
  auto start = [&] {
    fresh_mixer();
    Voice& voice = pending_voice(0, ramp.bytes, 64, 64);
    voice.looped = 1;
    voice.loop_start = 3;
    voice.loop_end = 60;
    voice.step = 0;
    voice.step_frac = 0x12345678u;
  };
  start();
  // The 16 extra samples hold a pattern that must survive the render; they are cut off before the
  // comparison.
  std::vector<int16_t> out(LongRender + 16, 0x5A5A);
  mixer_render(reinterpret_cast<uint8_t*>(out.data()), LongRender, 1);
  for (int32_t n = LongRender; n < LongRender + 16; ++n) ASSERT_EQ(out[n], 0x5A5A) << "written past the end";
  out.resize(LongRender);

  start();
  std::vector<int16_t> pieces;
  // Cut at the multiples of MixBufferSamples. The voice loops and never ends, so separate renders
  // must give the same samples as one long render.
  for (int32_t count : {MixBufferSamples, MixBufferSamples, MixBufferSamples, 1234}) {
    const std::vector<int16_t> piece = render_16(count);
    pieces.insert(pieces.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(out, pieces);
}

TEST(MixerLongRender, AOneShotEndingInOnePieceIsStillHeardInTheNext) {
  fresh_mixer();
  const int8_t bytes[4] = {5, 6, 7, 8};
  Voice& voice = pending_voice(0, bytes, 4, 64);
  voice.step = 0;
  voice.step_frac = 0x0008BD76u;  // reaches byte 4 after about 30000 samples, in the second piece
  const std::vector<int16_t> out = render_16(LongRender);
  EXPECT_EQ(out[MixBufferSamples - 1], 7 * 129);
  // The first sample of the third piece. The voice ended in the second piece, so a multiplier
  // worked out again for each piece from the active volume, by then 0, would make this silent.
  EXPECT_EQ(out[2 * MixBufferSamples], 5 * 129);
  EXPECT_EQ(out[LongRender - 1], 5 * 129);
  EXPECT_EQ(ActiveBank[0].volume, 0);
}

// The mixer picks a kernel that the processor has; a kernel it lacks cannot be chosen and leaves
// the choice as it was. The scalar path runs everywhere.
TEST(MixerKernels, OnlyKernelsTheProcessorHasCanBeChosen) {
  // Kept so that the end of the test can restore it.
  const MixerKernel best = mixer_best_kernel();
  EXPECT_TRUE(mixer_kernel_supported(best));
  EXPECT_TRUE(mixer_kernel_supported(MixerKernel::Scalar));
  for (MixerKernel kernel : {MixerKernel::Scalar, MixerKernel::Ssse3, MixerKernel::Avx2, MixerKernel::WasmSimd,
                             MixerKernel::Avx512Vnni}) {
    SCOPED_TRACE(mixer_kernel_name(kernel));
    // Starting from Scalar makes a refusal visible: the choice must still be Scalar afterwards.
    ASSERT_EQ(mixer_use_kernel(MixerKernel::Scalar), 1);
    EXPECT_EQ(mixer_use_kernel(kernel), mixer_kernel_supported(kernel) ? 1 : 0);
    EXPECT_EQ(mixer_kernel(), mixer_kernel_supported(kernel) ? kernel : MixerKernel::Scalar);
  }
  // The choice is global, so without this later renders would use whichever kernel the loop left
  // chosen.
  mixer_use_kernel(best);
}

}  // namespace
