#include "runtime/film_passes.h"

#include <gtest/gtest.h>

#include "support/test_canvas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

Canvas gradient() {
  Canvas c(Pixels);
  for (int p = 0; p < Pixels; ++p) c[p] = static_cast<uint8_t>(1 + (p % Width + p / Width) % 250);
  return c;
}

uint8_t& at(Canvas& c, int x, int y) { return c[Width * y + x]; }

struct Point {
  int x, y;
};

// ---- block brightening

TEST(BrightenBlocks, FlatCanvases) {
  struct Case {
    uint8_t value;
    int32_t size, gain, offset;
    uint8_t expected;
  };
  const Case cases[] = {
      {0, 32, 244, 0, 0},      // black stays black
      {0, 20, 0, 7, 7},        // offset alone
      {120, 20, 0, 7, 127},
      {250, 20, 0, 10, 255},   // saturates, does not wrap to 4
      {100, 20, 244, 0, 195},  // 4900 x 244 / 255 = 4688, / 49 = 95
      {100, 32, 244, 0, 195},  // 12100 x 244 / 255 = 11577, / 121 = 95
      {10, 20, 0, -30, 0},     // a negative add stops at 0
      {200, 20, 1000000, 0, 255},
  };
  for (const Case& c : cases) {
    Canvas canvas = flat(c.value);
    fx_brighten_blocks(canvas.data(), c.size, c.gain, c.offset);
    EXPECT_EQ(std::count(canvas.begin(), canvas.end(), c.expected), Pixels)
        << "value " << int(c.value) << " size " << c.size << " gain " << c.gain << " offset "
        << c.offset << " gives " << int(canvas[0]);
  }
}

TEST(BrightenBlocks, CutBottomRowSamplesRows192_195_198) {
  // Only row 195 of the bottom-left block is lit at sampled columns: 11 samples of
  // 121 over 33 give 1331 / 33 = 40. Row 199 and column 1 are not sampled.
  Canvas canvas = flat(0);
  for (int x = 0; x < 32; ++x) at(canvas, x, 195) = 121;
  at(canvas, 1, 199) = 200;
  at(canvas, 1, 196) = 100;
  fx_brighten_blocks(canvas.data(), 32, 255, 0);
  for (int y = 192; y < 200; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int before = y == 195                 ? 121
                         : (x == 1 && y == 199) ? 200
                         : (x == 1 && y == 196) ? 100
                                                : 0;
      EXPECT_EQ(at(canvas, x, y), std::min(before + 40, 255)) << x << "," << y;
    }
  }
  EXPECT_EQ(at(canvas, 0, 191), 0);   // the block above is still black
  EXPECT_EQ(at(canvas, 32, 199), 0);  // so is the block to the right
}

TEST(BrightenBlocks, EachBlockFollowsItsOwnLevel) {
  // Blocks of 20: only the block at (40, 60) is lit (level 100) and rises by 100.
  Canvas canvas = flat(0);
  for (int y = 60; y < 80; ++y)
    for (int x = 40; x < 60; ++x) at(canvas, x, y) = 100;
  fx_brighten_blocks(canvas.data(), 20, 255, 0);
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 200), 400);
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 0), Pixels - 400);
}

TEST(BrightenBlocks, LastBlockColumnIsCutAt319) {
  // Blocks of 48 do not divide 320: the last block column is 288 to 319 and is
  // sampled and lifted on its own, without running into the next row.
  Canvas canvas = flat(0);
  for (int y = 0; y < Height; ++y)
    for (int x = 288; x < Width; ++x) at(canvas, x, y) = 60;
  fx_brighten_blocks(canvas.data(), 48, 255, 0);
  int wrong = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) wrong += at(canvas, x, y) != (x >= 288 ? 120 : 0);
  EXPECT_EQ(wrong, 0);
}

TEST(BrightenBlocks, OddSizesStayInsideTheCanvas) {
  for (int32_t size : {0, -20, 1, 3, 7, 199, 320, 1000, INT32_MAX}) {
    Canvas canvas = gradient();
    const Canvas before = canvas;
    fx_brighten_blocks(canvas.data(), size, 255, 1);
    if (size < 1)
      EXPECT_EQ(canvas, before) << "size " << size;
    else
      EXPECT_NE(canvas, before) << "size " << size;
  }
}

// ---- film damage

// The column that the scratch halved from top to bottom on a flat 200 canvas, or -1.
int scratch_column(const Canvas& c) {
  for (int x = 0; x < Width; ++x) {
    bool halved = true;
    for (int y = 0; y < Height && halved; ++y) halved = c[Width * y + x] <= 100;
    if (halved) return x;
  }
  return -1;
}

TEST(FilmDamage, FirstFrame) {
  // t = 0: no scratch; 10 dust pixels at (i^2 + 19 i, 10 i + x) and pattern A at
  // offset 1000, row 3 column 40.
  Canvas canvas = flat(200);
  fx_film_damage(canvas.data(), 0);
  Canvas expected = flat(200);
  const Point dust[] = {{0, 0},    {20, 30},   {42, 62},  {66, 96},  {92, 132},
                        {120, 170}, {150, 10}, {182, 52}, {216, 96}, {252, 142}};
  for (const Point& p : dust) at(expected, p.x, p.y) = 100;
  const Point speck[] = {{41, 3}, {41, 4}, {42, 4}, {40, 5}, {41, 5},
                         {42, 5}, {43, 5}, {41, 6}, {42, 6}};
  for (const Point& p : speck) at(expected, p.x, p.y) = 0;
  EXPECT_EQ(canvas, expected);
}

TEST(FilmDamage, ScratchComesAndGoes) {
  struct Case {
    int32_t t;
    int column;  // -1: no scratch
  };
  const Case cases[] = {
      {0, -1},  {49, -1},  {50, 191}, {60, -1},  // 60 is a multiple of 15
      {61, 29}, {75, -1},  {99, 8},   {100, -1}, {150, -1}, {151, 305}, {199, 159},
  };
  for (const Case& c : cases) {
    Canvas canvas = flat(200);
    fx_film_damage(canvas.data(), c.t);
    EXPECT_EQ(scratch_column(canvas), c.column) << "t " << c.t;
  }
}

TEST(FilmDamage, DustCountGrowsEveryTwentyTicks) {
  // Ticks without a scratch whose dust and speck pixels do not overlap; pattern A
  // (t a multiple of 3) has 9 cells, pattern B 4.
  struct Case {
    int32_t t;
    int dust;
  };
  const Case cases[] = {{1, 10}, {19, 10}, {20, 11}, {40, 12}, {180, 19}, {200, 10}};
  for (const Case& c : cases) {
    Canvas canvas = flat(200);
    fx_film_damage(canvas.data(), c.t);
    ASSERT_EQ(scratch_column(canvas), -1) << "t " << c.t;
    const auto halved = std::count(canvas.begin(), canvas.end(), 100);
    const auto black = std::count(canvas.begin(), canvas.end(), 0);
    EXPECT_EQ(halved, c.dust) << "t " << c.t;
    EXPECT_EQ(black, c.t % 3 == 0 ? 9 : 4) << "t " << c.t;
  }
}

TEST(FilmDamage, SpeckPatterns) {
  struct Case {
    int32_t t;
    std::vector<Point> cells;
  };
  const Case cases[] = {
      // t = 1: pattern B at trunc(500 sin 1 + 13 + 1000) = 1433, row 4 column 153.
      {1, {{155, 5}, {154, 6}, {155, 6}, {153, 7}}},
      // t = 321: pattern A at 23677, row 73 column 317; the fourth cell of its third
      // row runs past column 319 into column 0 of the next row.
      {321,
       {{318, 73}, {318, 74}, {319, 74}, {317, 75}, {318, 75}, {319, 75}, {0, 76}, {318, 76},
        {319, 76}}},
  };
  for (const Case& c : cases) {
    Canvas canvas = flat(200);
    fx_film_damage(canvas.data(), c.t);
    for (const Point& p : c.cells)
      EXPECT_EQ(at(canvas, p.x, p.y), 0) << "t " << c.t << " at " << p.x << "," << p.y;
    EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 0), static_cast<long>(c.cells.size()))
        << "t " << c.t;
  }
}

TEST(FilmDamage, AnyTickStaysInsideTheCanvas) {
  // The show's ticks are small and positive; these only have to stay in bounds.
  for (int32_t t : {-1, -321, 12854, 1 << 26, INT32_MAX, INT32_MIN}) {
    Canvas canvas = flat(200);
    fx_film_damage(canvas.data(), t);
    const auto changed = Pixels - std::count(canvas.begin(), canvas.end(), 200);
    EXPECT_GT(changed, 0) << "t " << t;
    EXPECT_LE(changed, Height + 19 + 9) << "t " << t;
  }
}

// ---- film roll

// The frame as described: picture rows (i + off) mod 200 within 9..191, black bar and
// margins, and holes where (off + i) div 20 is odd.
Canvas rolled_frame(const Canvas& source, int off) {
  Canvas frame = flat(0);
  for (int i = 0; i < Height; ++i) {
    const int s = (i + off) % Height;
    if (s >= 9 && s <= 191)
      for (int x = 34; x <= 285; ++x) at(frame, x, i) = source[Width * s + x];
    const int a = off + i;
    if ((a / 20) % 2 == 1) {
      const int e = (a % 20 == 0 || a % 20 == 19) ? 1 : 0;
      for (int x = 6 + e; x <= 27 - e; ++x) at(frame, x, i) = 255;
      for (int x = 292 + e; x <= 313 - e; ++x) at(frame, x, i) = 255;
    }
  }
  return frame;
}

TEST(RollLines, StillFrame) {
  // 40000 x 200 is exact: off = 0. Rows 9 to 191 in place, holes in rows 20-39,
  // 60-79, 100-119, 140-159 and 180-199.
  const Canvas source = gradient();
  Canvas destination = flat(0xAA);
  fx_roll_lines(destination.data(), source.data(), 40000.0f);
  for (int y = 9; y <= 191; ++y)
    EXPECT_TRUE(std::equal(source.begin() + Width * y + 34, source.begin() + Width * y + 286,
                           destination.begin() + Width * y + 34)) << "row " << y;
  for (int y : {0, 8, 192, 199}) EXPECT_EQ(at(destination, 100, y), 0) << "row " << y;
  struct Hole {
    int row, first, last;  // left hole columns; -1: no hole
  };
  const Hole holes[] = {{0, -1, -1},  {19, -1, -1}, {20, 7, 26},  {21, 6, 27},  {38, 6, 27},
                        {39, 7, 26},  {40, -1, -1}, {60, 7, 26},  {79, 7, 26},  {100, 7, 26},
                        {140, 7, 26}, {180, 7, 26}, {199, 7, 26}, {179, -1, -1}};
  for (const Hole& h : holes) {
    for (int x = 0; x < 34; ++x) {
      const uint8_t expected = (h.first >= 0 && x >= h.first && x <= h.last) ? 255 : 0;
      EXPECT_EQ(at(destination, x, h.row), expected) << x << "," << h.row;
      EXPECT_EQ(at(destination, 319 - x, h.row), expected) << 319 - x << "," << h.row;
    }
  }
  EXPECT_EQ(destination, rolled_frame(source, 0));
}

TEST(RollLines, AmountSetsTheRoll) {
  struct Case {
    float amount;
    int off;
  };
  const Case cases[] = {
      {40000.0f, 0},
      {0.25f, 50},
      {0.0f, 0},
      {1.0f, 0},
      {0.995f, 199},
      // The next float above 40000: 40000.0039 x 200 rounds to 8000001 in single
      // precision (double precision would give 8000000).
      {std::nextafter(40000.0f, 50000.0f), 1},
      {40000.0f + 123.456f, static_cast<int>(std::trunc((40000.0f + 123.456f) * 200.0f)) % 200},
      {-0.25f, 150},  // a negative amount rolls the other way
  };
  const Canvas source = gradient();
  for (const Case& c : cases) {
    Canvas destination = flat(0xAA);
    fx_roll_lines(destination.data(), source.data(), c.amount);
    EXPECT_EQ(destination, rolled_frame(source, c.off)) << "amount " << c.amount;
  }
}

TEST(RollLines, WritesEveryByteForAnyAmount) {
  const float amounts[] = {3.0e38f, -3.0e38f, 1.0e10f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  const Canvas source = flat(7);
  for (float amount : amounts) {
    Canvas destination = flat(0xAA);
    fx_roll_lines(destination.data(), source.data(), amount);
    EXPECT_EQ(std::count(destination.begin(), destination.end(), 0xAA), 0) << "amount " << amount;
  }
  EXPECT_EQ(source, flat(7));
}

}  // namespace
