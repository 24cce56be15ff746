/*
 * Checks the plane effect, which draws a 320 x 200 canvas by looking up a wrapping 256 x 256
 * texture. The table gives each canvas pixel a texture index, the tick gives one offset for the
 * whole frame, and their sum modulo 65536 picks the texel. Level 0 copies that texel, while the
 * other levels tested turn it into 150 or 0. The table must be built before anything is drawn, so
 * the suite does that once for its tests.
 */
#include "effects/plane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "assets/assets.h"

namespace {

constexpr int CanvasBytes = 320 * 200;

// Every texel different from its neighbours, so a misplaced read shows.
std::vector<uint8_t> patterned_texels() {
  std::vector<uint8_t> texels(65536);
  // The i >> 8 term keeps rows apart: 256 * 7 is 0 in a byte, so without it each row would repeat
  // the one above. With it, a step right adds 7 and a step down adds 13.
  for (int32_t i = 0; i < 65536; ++i) texels[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + 1);
  return texels;
}

class Plane : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { build_plane_table(); }
  std::vector<uint8_t> canvas = std::vector<uint8_t>(CanvasBytes, 0);
};

TEST_F(Plane, TableEntriesAreLinearTextureIndexes) {
  struct Case {
    int32_t x, y, entry;
  };
  // An entry is 256 * v + u, so v 9, u 14 gives 2304 + 14 = 2318.
  const Case cases[] = {
      {0, 0, 2318},       // v 9, u 14
      {160, 100, 25760},  // v 100, u 160: the lens centre keeps its texel
      {319, 199, 51521},  // v 201, u 65
  };
  for (const Case& c : cases) EXPECT_EQ(plane_table_entry(c.x, c.y), c.entry) << c.x << "," << c.y;

  int32_t lowest = plane_table_entry(0, 0), highest = lowest;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 320; ++x) {
      lowest = std::min(lowest, plane_table_entry(x, y));
      highest = std::max(highest, plane_table_entry(x, y));
    }
  // Even the highest entry plus an offset of 65535 stays below 131072, so a sum wraps at most
  // once.
  EXPECT_EQ(lowest, 1073);
  EXPECT_EQ(highest, 53564);
}

TEST_F(Plane, ScrollOffsetFollowsTick) {
  struct Case {
    int32_t tick, offset;
  };
  // The offset is 256 * vOffset + uOffset, with uOffset = 2 * tick mod 256. Tick 157 gives 256 *
  // 199 + 58 = 51002.
  const Case cases[] = {
      {0, 25600},        // vOffset 100, uOffset 0
      {1, 25602},        // sin(0.01) x 100 + 100 = 100.99..., truncated
      {128, 256 * 195},  // uOffset 256 wraps to 0; sin(1.28) x 100 + 100 = 195.8
      {157, 51002},      // near the top of the swing: vOffset 199, uOffset 58
      {471, 174},        // near the bottom: vOffset 0, uOffset 942 mod 256
      {1000, 11728},     // vOffset 45, uOffset 208
  };
  for (const Case& c : cases) EXPECT_EQ(plane_offset(c.tick), c.offset) << "tick " << c.tick;
}

TEST_F(Plane, LevelZeroDrawsTexelsThroughTheTableAndWraps) {
  const std::vector<uint8_t> texels = patterned_texels();
  struct Case {
    int32_t tick;
    int32_t canvasByte;
    int32_t texel;
  };
  const Case cases[] = {
      {0, 320 * 100 + 160, 51360},  // row 200, column 160
      {0, 0, 2318 + 25600},
      {0, 63999, (51521 + 25600) - 65536},  // the sum wraps to the top rows
      {157, 63999, (51521 + 51002) - 65536},
      {157, 0, 2318 + 51002},
  };
  for (const Case& c : cases) {
    fx_plane_texels(canvas.data(), texels.data(), c.tick, 0);
    EXPECT_EQ(canvas[c.canvasByte], texels[c.texel])
        << "tick " << c.tick << " byte " << c.canvasByte;
  }
}

TEST_F(Plane, ThresholdDrawsTwoLevels150AndZero) {
  struct Case {
    uint8_t texel;
    int32_t level;
    uint8_t expected;
  };
  // A texel must be strictly above the level to give 150. Only level 0 copies; -100 still
  // thresholds, so texel 0 becomes 150.
  const Case cases[] = {
      {11, 10, 150},   {10, 10, 0},    {0, 10, 0},     {101, 100, 150}, {100, 100, 0},
      {255, 254, 150}, {255, 255, 0},  {0, -100, 150}, {0, 0, 0},       {77, 0, 77},
  };
  for (const Case& c : cases) {
    // A flat texture gives the same answer at every pixel, whatever the table holds.
    const std::vector<uint8_t> texels(65536, c.texel);
    // No case expects 33, so a pixel left undrawn fails the comparison.
    canvas.assign(CanvasBytes, 33);
    fx_plane_texels(canvas.data(), texels.data(), 40, c.level);
    EXPECT_EQ(canvas, std::vector<uint8_t>(CanvasBytes, c.expected))
        << "texel " << int(c.texel) << " level " << c.level;
  }
}

TEST_F(Plane, EveryCanvasByteIsOverwritten) {
  const std::vector<uint8_t> texels = patterned_texels();
  std::vector<uint8_t> fromZeros(CanvasBytes, 0), fromOnes(CanvasBytes, 255);
  for (int32_t level : {0, 20}) {
    fx_plane_texels(fromZeros.data(), texels.data(), 300, level);
    fx_plane_texels(fromOnes.data(), texels.data(), 300, level);
    EXPECT_EQ(fromZeros, fromOnes) << "level " << level;
  }
}

TEST_F(Plane, DrawsTheEmbeddedTexturePixels) {
  const uint8_t* texels = PlaneTexture + TgaPixelOffset;
  for (int32_t level : {0, 40}) {
    std::vector<uint8_t> expected(CanvasBytes);
    fx_plane_texels(expected.data(), texels, 77, level);
    fx_plane(canvas.data(), 77, level);
    EXPECT_EQ(canvas, expected) << "level " << level;
  }
  fx_plane(canvas.data(), 0, 0);
  // Ties the result to the texture itself: centre entry 25760 plus tick 0's offset 25600 is 51360.
  EXPECT_EQ(canvas[320 * 100 + 160], texels[51360]);
}

}  // namespace
