/*
 * Drives fx_animation with small hand-made 1-bit frames and compares canvas bytes, stored phases
 * and the last time with fixed expectations. Drawing tests set a phase and draw with no time
 * elapsed, so only frame choice, blending and the canvas mode matter; timing tests pass clock
 * values and read the phase back. Speed, direction and last time belong to the player and not to a
 * record, so they carry over between calls until a reset. The closing tests turn to the embedded
 * table and its frame data.
 */
#include "effects/animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "assets/assets.h"

namespace {

// One byte per pixel, so each bit of a stored frame byte becomes one canvas byte.
constexpr int CanvasBytes = 320 * 200;

// A block of 1-bit frames built pixel by pixel, played through a record of its own.
struct FrameBlock {
  explicit FrameBlock(int32_t frameCount)
      : bytes(static_cast<size_t>(frameCount) * AnimationFrameBytes, 0),
        record{0.0f, "", bytes.data(), frameCount} {}
  // A copy's record would still point into the vector of the original.
  FrameBlock(const FrameBlock&) = delete;
  FrameBlock& operator=(const FrameBlock&) = delete;
  void light(int32_t frame, int32_t x, int32_t y) {
    // Rows take 40 bytes and the lowest bit is the leftmost pixel: (9, 1) sets bit 1 of byte 41.
    bytes[frame * AnimationFrameBytes + 40 * y + x / 8] |= static_cast<uint8_t>(1 << (x % 8));
  }
  // Declared before the record because members are initialized in this order and the record takes
  // bytes.data().
  std::vector<uint8_t> bytes;
  Animation record;
};

// Draws at the given phase without advancing it: the call comes at the last time.
void draw_at(uint8_t* canvas, Animation& animation, float phase, int32_t mode) {
  animation.phase = phase;
  fx_animation(canvas, animation, animation_last_time(), mode);
}

class AnimationPlayer : public ::testing::Test {
 protected:
  // The embedded table outlives each test, so its phases are cleared along with the player's
  // state.
  void SetUp() override {
    reset_animation_player();
    for (Animation& animation : AnimationTable) reset_animation_phase(animation);
  }
  std::vector<uint8_t> canvas = std::vector<uint8_t>(CanvasBytes, 0);
};

TEST_F(AnimationPlayer, WholePhaseStepsVisitStoredFramesInFoldOrder) {
  struct Case {
    int32_t frameCount;
    std::vector<int32_t> order;
  };
  // 32 even frames up to 62, then 31 odd ones down from 61: phase 31 shows frame 62 and phase 32
  // shows frame 61.
  std::vector<int32_t> order63;
  for (int32_t i = 0; i <= 62; i += 2) order63.push_back(i);
  for (int32_t i = 61; i >= 1; i -= 2) order63.push_back(i);
  const Case cases[] = {
      {10, {0, 2, 4, 6, 8, 9, 7, 5, 3, 1}},
      {63, order63},
      {2, {0, 1}},
      {1, {0}},
  };
  for (const Case& c : cases) {
    // Frame i lights only pixel (i, 0), so the lit column names the frame shown.
    FrameBlock block(c.frameCount);
    for (int32_t i = 0; i < c.frameCount; ++i) block.light(i, i, 0);
    // Two cycles from 0, and one cycle 1000 cycles later: the wrap closes without a jump.
    for (int32_t base : {0, c.frameCount, 1000 * c.frameCount}) {
      // The largest phase, 63062, is a whole number that a float holds exactly, so no blend can
      // creep in.
      for (int32_t step = 0; step < c.frameCount; ++step) {
        draw_at(canvas.data(), block.record, static_cast<float>(base + step), 16);
        // Stays -1 on a blank canvas, which matches no entry of the order.
        int32_t shown = -1;
        for (int32_t x = 0; x < c.frameCount; ++x)
          if (canvas[x] != 0) shown = x;
        EXPECT_EQ(shown, c.order[step]) << c.frameCount << " frames, phase " << base + step;
      }
    }
  }
}

TEST_F(AnimationPlayer, WholePhaseShowsOneFrameAt254WithBitZeroLeftmost) {
  struct Case {
    int32_t frameByte;
    uint8_t value;
    std::vector<int32_t> litCanvasBytes;
  };
  // Bit k of frame byte p lands on canvas byte 8p + k: 0xA0 has bits 5 and 7 set, and byte 41
  // starts at 328.
  const Case cases[] = {
      {0, 0x01, {0}},
      {0, 0x80, {7}},
      {0, 0xA0, {5, 7}},
      {41, 0x03, {328, 329}},  // row 1, pixels 8 and 9
      {7999, 0x80, {63999}},   // last byte, last pixel
      {5, 0xFF, {40, 41, 42, 43, 44, 45, 46, 47}},
  };
  // All three modes must replace what the canvas held; the 99 it is filled with has to vanish from
  // unlit pixels too.
  for (int32_t mode : {16, 1, -1}) {
    for (const Case& c : cases) {
      FrameBlock block(10);
      block.bytes[4 * AnimationFrameBytes + c.frameByte] = c.value;  // phase 2 shows frame 4
      std::vector<uint8_t> expected(CanvasBytes, 0);
      for (int32_t i : c.litCanvasBytes) expected[i] = 254;
      canvas.assign(CanvasBytes, 99);
      draw_at(canvas.data(), block.record, 2.0f, mode);
      EXPECT_EQ(canvas, expected) << "byte " << c.frameByte << " mode " << mode;
    }
  }
}

// Pixel 0 is lit in both frames, pixel 1 only in A (the frame of floor(phase)), pixel 2 only
// in B (the frame of ceil(phase)), pixel 3 in neither.
struct BlendCase {
  int32_t frameCount;
  float phase;
  int32_t frameA, frameB;
  // In each row of the table `both` equals onlyA + onlyB, because the two shares are cut to whole
  // numbers before they are added.
  uint8_t both, onlyA, onlyB;
};

void light_blend_pixels(FrameBlock& block, const BlendCase& c) {
  block.light(c.frameA, 0, 0);
  block.light(c.frameA, 1, 0);
  block.light(c.frameB, 0, 0);
  block.light(c.frameB, 2, 0);
}

// The shares are parts of 254, cut to whole numbers. At phase 0.3 frame A gets 0.7 x 254 = 177.8,
// so 177, and frame B gets 76.2, so 76; together they give 253, not 254.
const BlendCase BlendCases[] = {
    {10, 9.5f, 1, 0, 254, 127, 127},  // floor 9 folds to frame 1, ceil 10 to frame 0
    {10, 0.3f, 0, 2, 253, 177, 76},
    {10, 1.75f, 2, 4, 253, 63, 190},
    {63, 61.5f, 3, 1, 254, 127, 127},
    {63, 31.25f, 62, 61, 253, 190, 63},
    // The earlier frame's share is double precision: 244 here, where single gives 245.
    {10, static_cast<float>(9.0 / 254.0), 0, 2, 253, 244, 9},
    // The later frame's share is single precision: 2 here, where double gives 1.
    {10, static_cast<float>(2.0 / 254.0), 0, 2, 254, 252, 2},
};

TEST_F(AnimationPlayer, ReplaceModeCrossFadesTheTwoFramesAroundThePhase) {
  for (const BlendCase& c : BlendCases) {
    FrameBlock block(c.frameCount);
    light_blend_pixels(block, c);
    // A non-zero background shows that pixels lit in neither frame are written as 0.
    canvas.assign(CanvasBytes, 200);
    draw_at(canvas.data(), block.record, c.phase, 16);
    std::vector<uint8_t> expected(CanvasBytes, 0);
    expected[0] = c.both;
    expected[1] = c.onlyA;
    expected[2] = c.onlyB;
    EXPECT_EQ(canvas, expected) << c.frameCount << " frames, phase " << c.phase;
  }
}

TEST_F(AnimationPlayer, AddModeSaturatesAt255) {
  struct Case {
    uint8_t before;
    uint8_t both, onlyA, onlyB, none;
  };
  // At phase 0.3 the four values are 253, 177, 76 and 0.
  const Case cases[] = {
      {0, 253, 177, 76, 0},
      {1, 254, 178, 77, 1},
      {2, 255, 179, 78, 2},
      {100, 255, 255, 176, 100},
      {200, 255, 255, 255, 200},
      {255, 255, 255, 255, 255},
  };
  // Taken by position: the expected sums below hold only for the phase 0.3 row, so a reordered
  // table breaks them. Over 100, for example, 177 saturates to 255 while 76 gives 176.
  const BlendCase blend = BlendCases[1];
  for (const Case& c : cases) {
    FrameBlock block(blend.frameCount);
    light_blend_pixels(block, blend);
    canvas.assign(CanvasBytes, c.before);
    draw_at(canvas.data(), block.record, blend.phase, 0);
    EXPECT_EQ(canvas[0], c.both) << "over " << int(c.before);
    EXPECT_EQ(canvas[1], c.onlyA) << "over " << int(c.before);
    EXPECT_EQ(canvas[2], c.onlyB) << "over " << int(c.before);
    EXPECT_EQ(canvas[3], c.none) << "over " << int(c.before);
    EXPECT_EQ(canvas[CanvasBytes - 1], c.before);
  }
}

TEST_F(AnimationPlayer, PhaseAdvancesByElapsedTimeSpeedAndDirection) {
  struct Case {
    const char* what;
    float speed;
    bool reversed;
    int32_t frameCount;
    float startPhase;
    int32_t timeMs;  // the last time is 0
    float expected;
  };
  // At speed 1 a frame lasts 40 ms, so 5000 ms advance the phase by 125. A phase below zero is
  // lifted by 1000 cycles at a time, which keeps the frame shown: 1000000 ms backwards give
  // -25000, and three lifts of 10000 give 5000. 16777217 does not fit a float and rounds to
  // 16777216 before it is multiplied.
  const Case cases[] = {
      {"first call from 0", 1.0f, false, 10, 0.0f, 5000, 125.0f},
      {"double speed", 2.0f, false, 10, 3.0f, 40, 5.0f},
      {"stopped", 0.0f, false, 10, 3.5f, 40, 3.5f},
      {"products in double, one rounding", 0.1f, false, 10, 0.0f, 1, 0x1.47ae14p-9f},
      {"sum in double, one rounding", 1.0f, false, 10, 0.3f, 9, 0x1.0ccccep-1f},
      {"delta rounded to single first", 1.0f, false, 10, 0.0f, 16777217, 0x1.99999ap+18f},
      {"lift below zero", 1.0f, true, 10, 0.0f, 20, 9999.5f},
      {"lift with 63 frames", 1.0f, true, 63, 0.25f, 40, 62999.25f},
      {"lift repeated", 1.0f, true, 10, 0.0f, 1000000, 5000.0f},
      {"backwards without lift", 1.0f, true, 10, 7.0f, 40, 6.0f},
  };
  for (const Case& c : cases) {
    // One fixture serves all the rows, so each needs its own reset: the last time returns to 0,
    // and a single toggle again means backwards.
    reset_animation_player();
    set_animation_speed(c.speed);
    if (c.reversed) toggle_animation_direction();
    FrameBlock block(c.frameCount);
    block.record.phase = c.startPhase;
    fx_animation(canvas.data(), block.record, c.timeMs, 16);
    // Compared exactly, since the rounding rows differ from their alternatives only in the last
    // bits.
    EXPECT_EQ(block.record.phase, c.expected) << c.what;
    EXPECT_EQ(animation_last_time(), c.timeMs) << c.what;
  }
}

TEST_F(AnimationPlayer, LiftedPhaseShowsTheSameBlendAsItsPositiveTwin) {
  // -0.5 with 10 frames is stored as 9999.5 and shows frames 1 and 0 equally, like 9.5.
  FrameBlock block(10);
  light_blend_pixels(block, BlendCases[0]);
  toggle_animation_direction();
  // 20 ms backwards is half a frame; 9999 folds like 9 and 10000 like 0.
  fx_animation(canvas.data(), block.record, 20, 16);
  EXPECT_EQ(block.record.phase, 9999.5f);
  EXPECT_EQ(canvas[0], 254);
  EXPECT_EQ(canvas[1], 127);
  EXPECT_EQ(canvas[2], 127);
}

TEST_F(AnimationPlayer, AnyStepLeavesAPhaseWithinTheStoredFrames) {
  struct Case {
    float speed;
    int32_t timeMs;
    float lowest, highest;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The upper limit of 10000 is included because a tiny negative remainder plus 10000 can round up
  // to it in single precision. A NaN phase would fail both comparisons.
  const Case cases[] = {
      {-1e30f, 1000, 0.0f, 10000.0f},
      {-3e38f, 2147483647, 0.0f, 10000.0f},
      {3e38f, 2147483647, 0.0f, 0.0f},  // beyond single precision: starts over
      {inf, 40, 0.0f, 0.0f},
      {-inf, 40, 0.0f, 0.0f},
      {std::nanf(""), 40, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    reset_animation_player();
    set_animation_speed(c.speed);
    FrameBlock block(10);
    for (int32_t i = 0; i < 10; ++i) block.light(i, 0, 0);
    // Starting away from 0 tells a phase that was started over from one left unchanged.
    block.record.phase = 3.0f;
    fx_animation(canvas.data(), block.record, c.timeMs, 16);
    EXPECT_GE(block.record.phase, c.lowest) << "speed " << c.speed;
    EXPECT_LE(block.record.phase, c.highest) << "speed " << c.speed;
    // 253 and not 254, as a blend of two frames can lose one to the cut shares.
    EXPECT_GE(canvas[0], 253) << "speed " << c.speed;  // lit in every frame
  }
}

TEST_F(AnimationPlayer, OneLastTimeIsSharedByAllRecords) {
  FrameBlock first(10), second(35);
  fx_animation(canvas.data(), first.record, 1000, 16);
  EXPECT_EQ(first.record.phase, 25.0f);
  // The other record advances by the 400 ms since the last call, not by its own 1400.
  fx_animation(canvas.data(), second.record, 1400, 16);
  EXPECT_EQ(second.record.phase, 10.0f);
  EXPECT_EQ(first.record.phase, 25.0f);
  EXPECT_EQ(animation_last_time(), 1400);
}

TEST_F(AnimationPlayer, ElapsedTimeWrapsAcrossTheClockRange) {
  FrameBlock block(10);
  fx_animation(canvas.data(), block.record, std::numeric_limits<int32_t>::max(), 16);
  // Clears the phase only. The last time stays at the maximum, so the next call, at the minimum,
  // is 1 ms later by wrapping: 1 / 40 = 0.025.
  reset_animation_phase(block.record);
  fx_animation(canvas.data(), block.record, std::numeric_limits<int32_t>::min(), 16);
  EXPECT_EQ(block.record.phase, 0.025f);
}

TEST_F(AnimationPlayer, ControlsOnlyStoreTheirValues) {
  EXPECT_EQ(animation_speed(), 1.0f);
  EXPECT_EQ(animation_direction(), 1.0f);
  set_animation_speed(1.55f);
  EXPECT_EQ(animation_speed(), 1.55f);
  toggle_animation_direction();
  EXPECT_EQ(animation_direction(), -1.0f);
  toggle_animation_direction();
  EXPECT_EQ(animation_direction(), 1.0f);
  // The null frame pointer does no harm here, as resetting the phase needs no frames.
  Animation record{42.5f, "", nullptr, 10};
  reset_animation_phase(record);
  EXPECT_EQ(record.phase, 0.0f);
  EXPECT_EQ(animation_last_time(), 0);
}

TEST_F(AnimationPlayer, RecordsWithoutFramesDrawNothing) {
  Animation empty{5.0f, "", nullptr, 10};
  // Any non-null pointer would do: this record isolates the frame count of 0, as the one above
  // isolates the null pointer.
  Animation none{5.0f, "", canvas.data(), 0};
  canvas.assign(CanvasBytes, 7);
  fx_animation(canvas.data(), empty, 100, 16);
  fx_animation(canvas.data(), none, 200, 16);
  EXPECT_EQ(canvas, std::vector<uint8_t>(CanvasBytes, 7));
  // The clock moves on even when nothing is drawn, so the next record does not count that time as
  // its own.
  EXPECT_EQ(animation_last_time(), 200);
}

TEST(AnimationTableTest, RecordsPointAtTheirBlocksInRecordOrder) {
  const int32_t frameCounts[10] = {63, 35, 10, 20, 45, 80, 80, 80, 80, 80};
  ASSERT_EQ(AnimationCount, 10);
  const uint8_t* block = AnimationFrames;
  for (int32_t i = 0; i < AnimationCount; ++i) {
    EXPECT_EQ(AnimationTable[i].frameCount, frameCounts[i]) << "record " << i;
    EXPECT_EQ(AnimationTable[i].frames, block) << "record " << i;
    EXPECT_STREQ(AnimationTable[i].name, "") << "record " << i;
    EXPECT_EQ(AnimationTable[i].phase, 0.0f) << "record " << i;
    // The blocks lie back to back, so the running pointer gives each record's start and must
    // finish at the end symbol.
    block += frameCounts[i] * AnimationFrameBytes;
  }
  EXPECT_EQ(block, AnimationFrames_end);
}

TEST_F(AnimationPlayer, EmbeddedFramesExpandBitForBit) {
  // Record 2 at phase 5 shows its stored frame 9; the expectation comes from its own bytes.
  reset_animation_player();
  Animation& animation = AnimationTable[2];
  const uint8_t* frame = animation.frames + 9 * AnimationFrameBytes;
  std::vector<uint8_t> expected(CanvasBytes);
  for (int32_t p = 0; p < AnimationFrameBytes; ++p)
    for (int32_t k = 0; k < 8; ++k) expected[8 * p + k] = (frame[p] >> k) & 1 ? 254 : 0;
  draw_at(canvas.data(), animation, 5.0f, 16);
  EXPECT_EQ(canvas, expected);
  // The table test above runs without the fixture and expects phase 0 in each record, so the
  // shared record is put back.
  reset_animation_phase(animation);
}

}  // namespace
