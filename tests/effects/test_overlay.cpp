/*
 * Checks the drawing of one horizontal band of a tall picture onto the 320 x 200 canvas: its
 * non-zero pixels are ORed in, shifted right by bit 5 of the tick and down by the low bit of one
 * std::rand value. That generator is global state, so a test that needs a known shift down seeds
 * it right before the call. Most expectations are built pixel by pixel from hand-made pictures,
 * and the last test ties these to the embedded picture and its band table.
 */
#include "effects/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "assets/assets.h"

namespace {

constexpr int32_t CanvasWidth = 320;
constexpr int32_t CanvasHeight = 200;
constexpr int32_t CanvasBytes = CanvasWidth * CanvasHeight;
// Twelve bounds make eleven bands: band b covers rows BandRows[b] to BandRows[b + 1] - 1, so band
// 3 is rows 88 to 123, 36 rows high.
constexpr int32_t BandRows[12] = {0, 33, 60, 88, 124, 148, 178, 203, 230, 264, 302, 335};

struct Picture {
  // Starts all zero, that is wholly transparent, so a test lights only the pixels it is about.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(OverlayWidth * OverlayHeight, 0);
  uint8_t& at(int32_t k, int32_t r) { return pixels[OverlayWidth * r + k]; }
};

// A seed after which the generator's next value has the given low bit.
unsigned seed_for_shiver(int32_t bit) {
  // The search takes a value from the generator, so the caller has to seed again with the result
  // before drawing.
  for (unsigned seed = 1;; ++seed) {
    std::srand(seed);
    if ((std::rand() & 1) == bit) return seed;
  }
}

// Draws with a known vertical shiver; returns it.
int32_t draw(uint8_t* canvas, const Picture& picture, int32_t x, int32_t y, int32_t band,
             int32_t tick, int32_t shiver = 0) {
  std::srand(seed_for_shiver(shiver));
  fx_overlay_picture(canvas, picture.pixels.data(), BandRows, x, y, band, tick);
  return shiver;
}

TEST(Overlay, NonZeroPixelsAreOredZeroPixelsAreTransparent) {
  struct Case {
    uint8_t under, over, expected;
  };
  // The pairs tell OR from other ways to mix: 0x80 on 0x80 stays 0x80 where a sum would overflow,
  // and 0x01 on 0xFF stays 0xFF.
  const Case cases[] = {
      {0x0F, 0xF0, 0xFF}, {0x80, 0x80, 0x80}, {0xC8, 0x96, 0xDE},  // 200 | 150: brighter than both
      {0x00, 0x01, 0x01}, {0xFF, 0x01, 0xFF}, {0x55, 0x00, 0x55},
  };
  for (const Case& c : cases) {
    Picture picture;
    for (int32_t r = BandRows[3]; r < BandRows[4]; ++r)
      for (int32_t k = 0; k < OverlayWidth; ++k) picture.at(k, r) = c.over;
    std::vector<uint8_t> canvas(CanvasBytes, c.under);
    draw(canvas.data(), picture, 40, 30, 3, 0);
    std::vector<uint8_t> expected(CanvasBytes, c.under);
    for (int32_t r = 0; r < 36; ++r)
      for (int32_t k = 0; k < OverlayWidth; ++k) expected[CanvasWidth * (30 + r) + 40 + k] = c.expected;
    EXPECT_EQ(canvas, expected) << int(c.under) << " under " << int(c.over);
  }
}

TEST(Overlay, ShiftsOneColumnRightWhileBitFiveOfTickIsSet) {
  struct Case {
    int32_t tick, shift;
  };
  // The shift is (tick / 32) modulo 2: 1000 / 32 is 31, odd, so 1; 1024 / 32 is 32, even, so 0.
  const Case cases[] = {{0, 0}, {31, 0}, {32, 1}, {63, 1}, {64, 0}, {96, 1}, {1000, 1}, {1024, 0}};
  Picture picture;
  picture.at(0, BandRows[2]) = 0xFF;
  for (const Case& c : cases) {
    std::vector<uint8_t> canvas(CanvasBytes, 0);
    draw(canvas.data(), picture, 50, 20, 2, c.tick);
    EXPECT_EQ(canvas[CanvasWidth * 20 + 50 + c.shift], 0xFF) << "tick " << c.tick;
    // This is the other of the two candidate columns: 51 without the shift, 50 with it. It has to
    // stay dark, so the pixel is moved and not doubled.
    EXPECT_EQ(canvas[CanvasWidth * 20 + 50 + 1 - c.shift], 0) << "tick " << c.tick;
  }
}

TEST(Overlay, ShiftsOneRowDownByTheGeneratorsLowBit) {
  Picture picture;
  picture.at(0, BandRows[1]) = 0xFF;
  bool seen[2] = {false, false};
  for (unsigned seed = 1; seed <= 64; ++seed) {
    std::srand(seed);
    // Peeks at the value the call will take; seeding again below rewinds the generator so that the
    // call gets the same one.
    const int32_t shiver = std::rand() & 1;
    seen[shiver] = true;
    std::srand(seed);
    std::vector<uint8_t> canvas(CanvasBytes, 0);
    fx_overlay_picture(canvas.data(), picture.pixels.data(), BandRows, 10, 100, 1, 0);
    EXPECT_EQ(canvas[CanvasWidth * (100 + shiver) + 10], 0xFF) << "seed " << seed;
    EXPECT_EQ(canvas[CanvasWidth * (101 - shiver) + 10], 0) << "seed " << seed;
  }
  // Without this the test could pass with only one of the two shifts ever tried.
  EXPECT_TRUE(seen[0] && seen[1]);
}

TEST(Overlay, DrawsExactlyTheRowsOfItsBand) {
  // Column 0 of picture row r holds (r mod 200) + 1, so each canvas row names its picture row.
  Picture picture;
  // The + 1 keeps every marker from being 0, which would be transparent. The markers wrap at row
  // 200, inside band 6, but no band is higher than 38 rows, so none repeats within a band.
  for (int32_t r = 0; r < OverlayHeight; ++r) picture.at(0, r) = static_cast<uint8_t>(r % 200 + 1);
  for (int32_t band = 0; band < OverlayBandCount; ++band) {
    std::vector<uint8_t> canvas(CanvasBytes, 0);
    draw(canvas.data(), picture, 0, 0, band, 0);
    const int32_t height = BandRows[band + 1] - BandRows[band];
    for (int32_t row = 0; row < height; ++row)
      EXPECT_EQ(canvas[CanvasWidth * row], (BandRows[band] + row) % 200 + 1)
          << "band " << band << " row " << row;
    // Rows below the band must stay empty, or the next band's first rows are being drawn too.
    for (int32_t row = height; row < CanvasHeight; ++row)
      ASSERT_EQ(canvas[CanvasWidth * row], 0) << "band " << band << " row " << row;
  }
  // Band 10 draws picture rows 302 to 334; 335 and 336 never show.
  EXPECT_EQ(BandRows[11] - BandRows[10], 33);
}

TEST(Overlay, AnAllZeroBandLeavesTheCanvasAlone) {
  Picture picture;
  // Everything but band 4, rows 124 to 147, is lit, so reading even one row too early or too late
  // would change the canvas. Tick 40 and shiver 1 turn both shifts on.
  for (int32_t r = 0; r < OverlayHeight; ++r)
    for (int32_t k = 0; k < OverlayWidth; ++k)
      if (r < BandRows[4] || r >= BandRows[5]) picture.at(k, r) = 0xFF;
  std::vector<uint8_t> canvas(CanvasBytes);
  for (int32_t i = 0; i < CanvasBytes; ++i) canvas[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> before = canvas;
  draw(canvas.data(), picture, 60, 60, 4, 40, 1);
  EXPECT_EQ(canvas, before);
}

TEST(Overlay, PlacementsOffTheCanvasAreClipped) {
  struct Case {
    int32_t x, y, band, tick, shiver;
  };
  constexpr int32_t maxInt = std::numeric_limits<int32_t>::max();
  constexpr int32_t minInt = std::numeric_limits<int32_t>::min();
  const Case cases[] = {
      {113, 0, 0, 0, 0},                 // last column 319: fits exactly
      {113, 0, 0, 32, 0},                // one past the right edge
      {200, 10, 9, 0, 1},                // far past the right edge
      {-50, 10, 3, 32, 0},               // past the left edge
      {-207, 10, 3, 32, 0},              // only column 206 left, by the shift
      {10, 170, 9, 0, 1},                // past the bottom
      {10, -20, 6, 0, 0},                // past the top
      {-100, -30, 10, 0, 1},             // past two edges
      {320, 0, 0, 0, 0},                 // wholly outside
      {0, 200, 0, 0, 0},                 // wholly outside
      {maxInt, maxInt, 10, 32, 1},       // would overflow a 32-bit sum
      {minInt, minInt, 10, 0, 0},
      {5, 5, -1, 0, 0},                  // no such band
      {5, 5, 11, 0, 0},
      {5, 5, minInt, 0, 0},
  };
  // Every picture pixel lit, so every clipped pixel would show.
  Picture picture;
  // Values run from 1 to 255 and never reach 0, so no picture pixel is transparent and each one
  // that is clipped wrongly can show.
  for (int32_t r = 0; r < OverlayHeight; ++r)
    for (int32_t k = 0; k < OverlayWidth; ++k) picture.at(k, r) = static_cast<uint8_t>(1 + (k + r) % 255);

  // Room on both sides of the canvas, over twelve rows each, catches writes before its start or
  // past its end. A write past the right edge lands in the next canvas row instead, which the
  // comparison of the whole memory catches.
  constexpr int32_t Guard = 4096;
  for (const Case& c : cases) {
    std::vector<uint8_t> memory(Guard + CanvasBytes + Guard, 0xEE);
    uint8_t* canvas = memory.data() + Guard;
    std::fill(canvas, canvas + CanvasBytes, 0);
    draw(canvas, picture, c.x, c.y, c.band, c.tick, c.shiver);

    std::vector<uint8_t> expected(Guard + CanvasBytes + Guard, 0xEE);
    std::fill(expected.begin() + Guard, expected.begin() + Guard + CanvasBytes, 0);
    // For a band that does not exist the canvas has to stay black; testing this first also keeps
    // the loop from indexing BandRows out of range.
    if (c.band >= 0 && c.band < OverlayBandCount) {
      // Summed in 64 bits, because maxInt + 1 does not fit in 32. For x = -207 and tick 32 the
      // left edge is -206, so picture column 206 lands on canvas column 0.
      const int64_t left = int64_t{c.x} + ((c.tick >> 5) & 1), top = int64_t{c.y} + c.shiver;
      for (int32_t r = BandRows[c.band]; r < BandRows[c.band + 1]; ++r)
        for (int32_t k = 0; k < OverlayWidth; ++k) {
          const int64_t cx = left + k, cy = top + r - BandRows[c.band];
          if (cx >= 0 && cx < CanvasWidth && cy >= 0 && cy < CanvasHeight)
            expected[Guard + CanvasWidth * cy + cx] = picture.at(k, r);
        }
    }
    EXPECT_EQ(memory, expected) << "at " << c.x << "," << c.y << " band " << c.band;
  }
}

TEST(Overlay, TakesOneGeneratorValuePerCallWhateverItDraws) {
  Picture picture;
  picture.at(3, 40) = 9;
  std::vector<uint8_t> canvas(CanvasBytes, 0);
  const int32_t bands[] = {0, 2, 10, -1, 11};
  for (int32_t band : bands) {
    std::srand(7);
    // At x = 1000 nothing can reach the canvas, and bands -1 and 11 do not exist, yet each call
    // must use up exactly one value, so that what is drawn does not alter the random sequence for
    // later users.
    fx_overlay_picture(canvas.data(), picture.pixels.data(), BandRows, 1000, 5, band, 0);
    const int next = std::rand();
    std::srand(7);
    // Skips the value the call should have taken; the next one must then equal the value read
    // after the call.
    std::rand();
    EXPECT_EQ(next, std::rand()) << "band " << band;
  }
}

TEST(Overlay, DrawsTheEmbeddedPictureAndBandTable) {
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(OverlayBandTable[i], BandRows[i]) << "entry " << i;
  struct Case {
    int32_t x, y, band, tick;
  };
  const Case cases[] = {{0, 0, 0, 0}, {180, 40, 5, 32}, {150, 120, 8, 0}, {60, 167, 10, 33}};
  for (const Case& c : cases) {
    std::vector<uint8_t> canvas(CanvasBytes, 0x21), expected(CanvasBytes, 0x21);
    std::srand(3);
    fx_overlay(canvas.data(), c.x, c.y, c.band, c.tick);
    // The same seed before both calls gives them the same shift down; otherwise the canvases could
    // differ by a row.
    std::srand(3);
    fx_overlay_picture(expected.data(), OverlayPicture + TgaPixelOffset, OverlayBandTable, c.x, c.y,
                       c.band, c.tick);
    EXPECT_EQ(canvas, expected) << "band " << c.band;
  }
}

}  // namespace
