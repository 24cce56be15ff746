#include "effects/trails.h"

#include <gtest/gtest.h>

#include "support/test_canvas.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A source whose bytes tell one coordinate of each pixel, so the destination shows
// which source pixel every destination pixel sampled.
Canvas column_low() {
  Canvas c(Pixels);
  for (int p = 0; p < Pixels; ++p) c[p] = static_cast<uint8_t>(p % Width & 0xFF);
  return c;
}
Canvas column_high() {
  Canvas c(Pixels);
  for (int p = 0; p < Pixels; ++p) c[p] = static_cast<uint8_t>(p % Width >> 8);
  return c;
}
Canvas row_index() {
  Canvas c(Pixels);
  for (int p = 0; p < Pixels; ++p) c[p] = static_cast<uint8_t>(p / Width);
  return c;
}

struct Sampled {
  std::vector<int> column, row;  // source coordinates per destination pixel
};

Sampled sample_map(int32_t zoom, int32_t angle) {
  Canvas low(Pixels), high(Pixels), rows(Pixels);
  rotozoom(low.data(), column_low().data(), Width, Height, zoom, zoom, angle);
  rotozoom(high.data(), column_high().data(), Width, Height, zoom, zoom, angle);
  rotozoom(rows.data(), row_index().data(), Width, Height, zoom, zoom, angle);
  Sampled map{std::vector<int>(Pixels), std::vector<int>(Pixels)};
  for (int p = 0; p < Pixels; ++p) {
    map.column[p] = low[p] + 256 * high[p];
    map.row[p] = rows[p];
  }
  return map;
}

class Trails : public ::testing::Test {
 protected:
  void SetUp() override {
    build_blend_tables();
    // Use up the start-up clear, so a test can set TrailCanvas before a pass.
    reset_trails_for_test();
    Canvas black = flat(0);
    fx_trails(black.data(), 250, 0, 0);
  }
};

// The shown byte is blend(trail, frame). rotozoom writes only TrailCanvas, so the
// canvas after one pass holds exactly the table entry.
TEST_F(Trails, BlendTablesTruncateEachTermAndSaturate) {
  struct Case {
    int32_t selector;
    uint8_t trail, frame, shown;
  };
  const Case cases[] = {
      {0, 0, 200, 40},    {0, 255, 255, 255},  // 229 + 51 = 280, limited
      {0, 128, 77, 130},  {0, 1, 4, 0},        // 90 / 100 = 0 and 4 / 5 = 0
      {1, 255, 255, 254}, {1, 3, 3, 2},        // 1 + 1, not 6 / 2
      {2, 255, 255, 254}, {2, 50, 99, 54},
      {5, 255, 255, 254}, {-1, 50, 99, 54},    // any other selector decays by a tenth
  };
  for (const Case& c : cases) {
    std::memset(TrailCanvas, c.trail, sizeof TrailCanvas);
    Canvas canvas = flat(c.frame);
    fx_trails(canvas.data(), 250, 0, c.selector);
    const auto wrong = std::count_if(canvas.begin(), canvas.end(),
                                     [&](uint8_t v) { return v != c.shown; });
    EXPECT_EQ(wrong, 0) << "selector " << c.selector << " trail " << int(c.trail) << " frame "
                        << int(c.frame) << " gives " << int(canvas[0]);
  }
}

TEST_F(Trails, FirstPassIgnoresWhatTheTrailHeld) {
  reset_trails_for_test();
  std::memset(TrailCanvas, 255, sizeof TrailCanvas);
  Canvas canvas = flat(200);
  fx_trails(canvas.data(), 250, 0, 0);
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 40), Pixels);
  // Every trail pixel is written in this setting, so the trail now holds the 40s,
  // and the next pass mixes them in: 90 x 40 / 100 + 200 / 5.
  EXPECT_EQ(std::count(TrailCanvas, TrailCanvas + Pixels, 40), Pixels);
  canvas = flat(200);
  fx_trails(canvas.data(), 250, 0, 0);
  EXPECT_EQ(std::count(canvas.begin(), canvas.end(), 76), Pixels);
}

TEST_F(Trails, SteadyPictureClimbsAtTheFixedPoint) {
  struct Case {
    uint8_t drawn, settled;
  };
  // 90 t / 100 + d / 5 settles where the truncation stops the climb below 2 d.
  const Case cases[] = {{200, 255}, {100, 191}, {10, 11}};
  for (const Case& c : cases) {
    clear_trail_canvas();
    Canvas canvas;
    for (int frame = 0; frame < 80; ++frame) {
      canvas = flat(c.drawn);
      fx_trails(canvas.data(), 250, 1, 0);
    }
    EXPECT_EQ(canvas[Width * 120 + 160], c.settled) << "drawn " << int(c.drawn);
  }
}

TEST_F(Trails, ClearTrailCanvasZeroesIt) {
  std::memset(TrailCanvas, 99, sizeof TrailCanvas);
  clear_trail_canvas();
  EXPECT_EQ(std::count(TrailCanvas, TrailCanvas + Pixels, 0), Pixels);
}

class Rotozoom : public ::testing::Test {
 protected:
  void SetUp() override { build_blend_tables(); }
};

TEST_F(Rotozoom, NaturalSizeCopiesAllButRowZero) {
  const Canvas source = [] {
    Canvas c(Pixels);
    for (int p = 0; p < Pixels; ++p) c[p] = static_cast<uint8_t>(p % Width + 3 * (p / Width));
    return c;
  }();
  Canvas destination = flat(0xAA);
  rotozoom(destination.data(), source.data(), Width, Height, 256, 256, 0);
  // Row 0 has v = 0, which the row test leaves alone.
  EXPECT_EQ(std::count(destination.begin(), destination.begin() + Width, 0xAA), Width);
  EXPECT_TRUE(std::equal(destination.begin() + Width, destination.end(), source.begin() + Width));
}

TEST_F(Rotozoom, ShowSettingsStartReadAndCoverTheCanvas) {
  struct Case {
    int32_t zoom, angle;
    int startColumn, startRow;  // uStart / 256 and vStart / 256
    int firstColumn, lastColumn, firstRow, lastRow;
  };
  const Case cases[] = {
      {250, 0, 960 / 256, 720 / 256, 3, 315, 2, 197},
      {245, 0, 1760 / 256, 1320 / 256, 6, 312, 5, 195},
      {250, 1, 640 / 256, 1480 / 256, 2, 315, 0, 199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " angle " << c.angle);
    // Every destination pixel is written: a flat source overwrites either prefill.
    for (uint8_t prefill : {uint8_t{0}, uint8_t{255}}) {
      Canvas destination = flat(prefill);
      rotozoom(destination.data(), flat(7).data(), Width, Height, c.zoom, c.zoom, c.angle);
      EXPECT_EQ(std::count(destination.begin(), destination.end(), 7), Pixels);
    }
    const Sampled map = sample_map(c.zoom, c.angle);
    EXPECT_EQ(map.column[0], c.startColumn);
    EXPECT_EQ(map.row[0], c.startRow);
    EXPECT_EQ(*std::min_element(map.column.begin(), map.column.end()), c.firstColumn);
    EXPECT_EQ(*std::max_element(map.column.begin(), map.column.end()), c.lastColumn);
    EXPECT_EQ(*std::min_element(map.row.begin(), map.row.end()), c.firstRow);
    EXPECT_EQ(*std::max_element(map.row.begin(), map.row.end()), c.lastRow);
  }
}

TEST_F(Rotozoom, TurnedSettingFollowsTheClosedForm) {
  // zoom 250, angle 1: Cx = Cy = 249, Sx = 4, Sn = -4.
  const Sampled map = sample_map(250, 1);
  int mismatches = 0;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const int u = 40960 + (x - 160) * 249 + (y - 120) * 4;
      const int v = 30720 + (x - 160) * -4 + (y - 120) * 249;
      const int p = Width * y + x;
      if (map.column[p] != u >> 8 || map.row[p] != v >> 8) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(Rotozoom, FixedPointSamplesItself) {
  struct Case {
    int32_t zoom, angle;
  };
  const Case cases[] = {{250, 0}, {245, 0}, {250, 1}, {256, 45}, {100, -30}, {512, 180}, {-300, 7}};
  Canvas lit = flat(0);
  lit[Width * 120 + 160] = 255;
  for (const Case& c : cases) {
    Canvas destination = flat(0);
    rotozoom(destination.data(), lit.data(), Width, Height, c.zoom, c.zoom, c.angle);
    EXPECT_EQ(destination[Width * 120 + 160], 255) << "zoom " << c.zoom << " angle " << c.angle;
  }
}

TEST_F(Rotozoom, HalfSizeLeavesPixelsOutsideTheSourceAlone) {
  // zoom 512 reads source (2x - 160, 2y - 120): written only for columns 80 to 239
  // and rows 61 to 159 (row 60 has v = 0).
  const Canvas source = [] {
    Canvas c(Pixels);
    for (int p = 0; p < Pixels; ++p) c[p] = static_cast<uint8_t>(1 + p % Width / 2 + p / Width / 4);
    return c;
  }();
  Canvas destination = flat(0);
  rotozoom(destination.data(), source.data(), Width, Height, 512, 512, 0);
  int mismatches = 0;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const bool inside = x >= 80 && x <= 239 && y >= 61 && y <= 159;
      const uint8_t expected = inside ? source[Width * (2 * y - 120) + 2 * x - 160] : 0;
      if (destination[Width * y + x] != expected) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(Rotozoom, NeverReadsOrWritesOutsideItsBuffers) {
  // The source sits between guard bands of 0xEE; a read outside the 320 x 200 source
  // would bring 0xEE into the destination, and a write past width x height would
  // change the destination's guard.
  struct Case {
    int32_t width, height, zoomX, zoomY, angle;
  };
  const Case cases[] = {
      {320, 200, 512, 512, 0},       {320, 200, 256, 256, 45},  {320, 200, 100, 300, 200},
      {320, 200, -256, -256, 0},     {320, 200, 256, 256, 90},  {320, 200, 1000000, 1000000, 7},
      {320, 200, INT32_MAX, INT32_MIN, 30}, {400, 250, 250, 250, 0},  {640, 480, 250, 250, 1},
      {1, 1, 0, 0, 0},               {17, 3, 300, 20, -1000},   {320, 200, 250, 250, 360 + 1},
  };
  constexpr int Guard = 4 * Pixels;
  std::vector<uint8_t> sourceBuffer(Guard + Pixels + Guard, 0xEE);
  std::fill_n(sourceBuffer.begin() + Guard, Pixels, 7);
  const uint8_t* source = sourceBuffer.data() + Guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " zoom " << c.zoomX << ","
                                    << c.zoomY << " angle " << c.angle);
    const size_t size = size_t(c.width) * size_t(c.height);
    std::vector<uint8_t> destination(size + 64, 0x11);
    rotozoom(destination.data(), source, c.width, c.height, c.zoomX, c.zoomY, c.angle);
    EXPECT_EQ(std::count(destination.begin(), destination.begin() + size, 0xEE), 0);
    EXPECT_EQ(std::count(destination.begin() + size, destination.end(), 0x11), 64);
  }
}

TEST_F(Rotozoom, EmptyDestinationIsLeftAlone) {
  uint8_t destination[4] = {1, 2, 3, 4};
  const Canvas source = flat(9);
  rotozoom(destination, source.data(), 0, 4, 250, 250, 0);
  rotozoom(destination, source.data(), 4, -1, 250, 250, 0);
  EXPECT_EQ(destination[0] + destination[1] + destination[2] + destination[3], 10);
}

}  // namespace
