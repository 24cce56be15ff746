/*
 * Checks the vertical box filter fx_blur, which moves a rectangle between two canvases, against a
 * slow direct sum. The helpers compute the expected value of a column straight from the
 * definition, and the tests compare whole canvases or columns with it, so a pixel that is missed
 * or written outside the rectangle shows up as well. The later tests cover clipping, refused
 * arguments and a narrow stride. The division table has to be built before the first call, which
 * the fixture does.
 */
#include "effects/blur.h"

#include <gtest/gtest.h>

#include "support/test_canvas.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// A picture with detail in every column: no two neighbouring rows alike.
Canvas pattern() {
  // From row y to y + 1 a pixel grows by 13 (2y + 1) + x modulo 256, so a result taken one row off
  // does not pass for the right one.
  Canvas c(Pixels);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      c[Width * y + x] = static_cast<uint8_t>((x * 7 + y * y * 13 + x * y) % 256);
  return c;
}

// The filter by its definition: destination row r is the sum of value / f over the
// source rows r - (f - f / 2 - 1) to r + f / 2 that the column holds.
std::vector<int> reference_column(const std::vector<int>& column, int window) {
  const int rows = static_cast<int>(column.size());
  // An even window reaches one row further down than up: window 10 sums rows r - 4 to r + 5,
  // window 11 rows r - 5 to r + 5.
  const int half = window / 2;
  std::vector<int> out(rows);
  for (int r = 0; r < rows; ++r) {
    int sum = 0;
    // Rows beyond the ends are left out, not repeated, and the divisor stays the full window, so
    // columns darken towards their ends. Each value is truncated before it is added, so the sum is
    // at most 255 and fits a byte.
    for (int k = std::max(0, r - (window - half - 1)); k <= std::min(rows - 1, r + half); ++k)
      sum += column[k] / window;
    out[r] = sum;
  }
  return out;
}

std::vector<int> column_of(const Canvas& c, int x, int firstRow, int rows) {
  std::vector<int> column(rows);
  for (int k = 0; k < rows; ++k) column[k] = c[Width * (firstRow + k) + x];
  return column;
}

class Blur : public ::testing::Test {
 protected:
  // Runs before each test body, so every test can also be run alone.
  void SetUp() override { build_division_table(); }
};

TEST_F(Blur, FlatColumnsDarkenAtTheEnds) {
  struct Case {
    uint8_t value;
    int32_t window;
    std::vector<std::pair<int, int>> ends;  // (row, expected)
    int middle, firstMiddle, lastMiddle;    // rows whose whole window lies in the column
  };
  // Value 255 with window 60: each row adds 255 / 60 = 4. Row 0 sums rows 0 to 30, giving 124, row
  // 199 sums rows 170 to 199, giving 120, and a whole window gives 240. Rows in neither list, such
  // as 1 to 28 here, are not checked.
  const Case cases[] = {
      {200, 10, {{0, 120}, {1, 140}, {2, 160}, {3, 180}, {195, 180}, {196, 160}, {197, 140},
                 {198, 120}, {199, 100}}, 200, 4, 194},
      {9, 10, {}, 0, 0, 199},  // 9 / 10 truncates to 0
      {255, 60, {{0, 124}, {199, 120}}, 240, 29, 169},
      {255, 11, {{0, 138}, {199, 138}}, 253, 5, 194},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << int(c.value) << " window " << c.window);
    const Canvas source = flat(c.value);
    Canvas destination = flat(1);
    fx_blur(source.data(), destination.data(), 0, 0, 0, 0, Width, Height, Width, c.window);
    std::vector<std::pair<int, int>> expected = c.ends;
    for (int y = c.firstMiddle; y <= c.lastMiddle; ++y) expected.emplace_back(y, c.middle);
    int mismatches = 0;
    for (const auto& [row, value] : expected)
      for (int x = 0; x < Width; ++x) mismatches += destination[Width * row + x] != value;
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(Blur, WindowOneCopies) {
  // With window 1 the sum holds row r alone, divided by 1, so nothing is lost to truncation.
  const Canvas source = pattern();
  Canvas destination = flat(0);
  fx_blur(source.data(), destination.data(), 0, 0, 0, 0, Width, Height, Width, 1);
  EXPECT_EQ(destination, source);
}

TEST_F(Blur, RunningSumMatchesTheDefinition) {
  // Odd and even windows, the show's range 10 to 60, the whole column, and windows
  // longer than the column (which the show never passes).
  const Canvas source = pattern();
  // From 256 on every value divides to 0, so the expected picture is black; the 0xAA fill below
  // tells that from a destination that was not written.
  for (int32_t window : {2, 3, 4, 10, 35, 59, 60, 199, 200, 201, 255, 256, 639, 640, INT32_MAX}) {
    Canvas destination = flat(0xAA);
    fx_blur(source.data(), destination.data(), 0, 0, 0, 0, Width, Height, Width, window);
    int mismatches = 0;
    for (int x = 0; x < Width; ++x) {
      const std::vector<int> expected = reference_column(column_of(source, x, 0, Height), window);
      mismatches += expected != column_of(destination, x, 0, Height);
    }
    EXPECT_EQ(mismatches, 0) << "columns differ with window " << window;
  }
}

TEST_F(Blur, RectangleMovesBetweenCanvases) {
  struct Case {
    int32_t sourceX, sourceY, destX, destY, width, height, window;
  };
  const Case cases[] = {
      {10, 20, 100, 50, 30, 100, 7},
      {0, 0, 0, 0, 1, 200, 60},
      {319, 199, 0, 0, 1, 1, 1},
      {5, 5, 5, 5, 40, 30, 45},  // window longer than the column
  };
  const Canvas source = pattern();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rectangle " << c.width << "x" << c.height << " window "
                                    << c.window);
    Canvas destination = flat(0xAA);
    fx_blur(source.data(), destination.data(), c.sourceX, c.sourceY, c.destX, c.destY, c.width,
            c.height, Width, c.window);
    Canvas expected = flat(0xAA);
    for (int n = 0; n < c.width; ++n) {
      // Only the rectangle's own rows go into the reference, so source pixels just above or below
      // it must not leak into the result.
      const std::vector<int> column =
          reference_column(column_of(source, c.sourceX + n, c.sourceY, c.height), c.window);
      for (int r = 0; r < c.height; ++r)
        expected[Width * (c.destY + r) + c.destX + n] = static_cast<uint8_t>(column[r]);
    }
    EXPECT_EQ(destination, expected);
  }
}

TEST_F(Blur, RectangleIsCutToBothCanvases) {
  // The parts of the rectangles outside the 320 x 200 canvases are dropped; what is
  // left is filtered as a rectangle of its own.
  struct Case {
    int32_t sourceX, sourceY, destX, destY, width, height;
    int32_t keptSourceX, keptSourceY, keptDestX, keptDestY, keptWidth, keptHeight;
  };
  const Case cases[] = {
      {0, 0, 300, 0, 320, 200, 0, 0, 300, 0, 20, 200},
      {0, -10, 0, 0, 320, 200, 0, 0, 0, 10, 320, 190},
      {-5, 0, 0, 150, 100, 100, 0, 0, 5, 150, 95, 50},
      {200, 100, 250, 120, 500, 500, 200, 100, 250, 120, 70, 80},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0, 0, 0, 0, 0},
      {400, 0, 0, 0, 10, 10, 0, 0, 0, 0, 0, 0},
  };
  const Canvas source = pattern();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.sourceX << "," << c.sourceY << " dest "
                                    << c.destX << "," << c.destY);
    Canvas destination = flat(0xAA);
    fx_blur(source.data(), destination.data(), c.sourceX, c.sourceY, c.destX, c.destY, c.width,
            c.height, Width, 9);
    Canvas expected = flat(0xAA);
    // The cut call lies inside both canvases, the kind of call that RectangleMovesBetweenCanvases
    // checks against the definition. In the second case ten rows lie above the source, so the
    // destination starts ten rows lower and 190 rows are left. A kept width of 0 means that
    // nothing may be drawn.
    if (c.keptWidth > 0)
      fx_blur(source.data(), expected.data(), c.keptSourceX, c.keptSourceY, c.keptDestX,
              c.keptDestY, c.keptWidth, c.keptHeight, Width, 9);
    EXPECT_EQ(destination, expected);
  }
}

TEST_F(Blur, RefusedCallsLeaveTheDestination) {
  struct Case {
    int32_t width, height, stride, window;
  };
  const Case cases[] = {{320, 200, 320, 0}, {320, 200, 320, -5}, {0, 200, 320, 10},
                        {320, -1, 320, 10}, {320, 200, 0, 10},   {320, 200, INT32_MIN, 10}};
  const Canvas source = pattern();
  for (const Case& c : cases) {
    // The fill makes a write visible even if it is black.
    Canvas destination = flat(0xAA);
    fx_blur(source.data(), destination.data(), 0, 0, 0, 0, c.width, c.height, c.stride, c.window);
    EXPECT_EQ(destination, flat(0xAA)) << "window " << c.window << " stride " << c.stride;
  }
}

TEST_F(Blur, NarrowStrideKeepsToItsRows) {
  // Buffers of 200 rows of 16 bytes.
  constexpr int Stride = 16;
  // The full canvas width is asked for at column 8 of 16-byte rows, so only columns 8 to 15 may be
  // written. A write past the end of a row would land in columns 0 to 7 of the next one.
  std::vector<uint8_t> source(Stride * Height), destination(Stride * Height, 0xAA);
  for (size_t p = 0; p < source.size(); ++p) source[p] = static_cast<uint8_t>(p * 31);
  fx_blur(source.data(), destination.data(), 0, 0, 8, 0, Width, Height, Stride, 5);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(destination[Stride * y + x], 0xAA);
  // Guards against a call that draws nothing. Column 0 of source rows 98 to 102 holds 224, 208,
  // 192, 176 and 160; divided by 5 they sum to 190, which is not 0xAA.
  EXPECT_NE(destination[Stride * 100 + 8], 0xAA);
}

}  // namespace
