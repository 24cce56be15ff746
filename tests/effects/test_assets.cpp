// The embedded pictures: their file formats and sizes, the overlay bands against the
// timeline's placements, the texture's seam, and the animations' motion, loops and lit
// fractions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "assets/assets.h"
#include "effects/animation.h"
#include "effects/overlay.h"
#include "effects/trails.h"
#include "runtime/timeline.h"

namespace {

constexpr int FrameCounts[10] = {63, 35, 10, 20, 45, 80, 80, 80, 80, 80};
constexpr int FrameBytes = 8000;
// OverlayWidth and OverlayHeight (207 x 337) come from the overlay renderer's header, CanvasWidth
// and CanvasHeight from the canvas header it includes.

const uint8_t* record_block(int record) {
  const uint8_t* block = AnimationFrames;
  for (int r = 0; r < record; ++r) block += static_cast<size_t>(FrameCounts[r]) * FrameBytes;
  return block;
}

int lit_pixels(const uint8_t* frame) {
  int n = 0;
  for (int i = 0; i < FrameBytes; ++i) n += __builtin_popcount(frame[i]);
  return n;
}

int changed_pixels(const uint8_t* a, const uint8_t* b) {
  int n = 0;
  for (int i = 0; i < FrameBytes; ++i) n += __builtin_popcount(a[i] ^ b[i]);
  return n;
}

bool lit(const uint8_t* frame, int x, int y) { return (frame[y * 40 + x / 8] >> (x % 8)) & 1; }

// Pixels within 3 px (Euclidean) of a lit pixel of the frame: the offsets (dx, dy) with
// dx * dx + dy * dy <= 9 reach 3 columns on the pixel's own row, 2 on the rows 1 and 2 away
// and none on the rows 3 away.
std::vector<uint8_t> near_lit(const uint8_t* frame) {
  constexpr int Reach[7] = {0, 2, 2, 3, 2, 2, 0};  // for dy = -3 .. 3
  std::vector<uint8_t> near(CanvasWidth * CanvasHeight, 0);
  for (int y = 0; y < CanvasHeight; ++y)
    for (int x = 0; x < CanvasWidth; ++x) {
      if (!lit(frame, x, y)) continue;
      for (int dy = -3; dy <= 3; ++dy) {
        int ny = y + dy;
        if (ny < 0 || ny >= CanvasHeight) continue;
        int r = Reach[dy + 3];
        for (int nx = std::max(0, x - r); nx <= std::min(CanvasWidth - 1, x + r); ++nx) near[ny * CanvasWidth + nx] = 1;
      }
    }
  return near;
}

// Newly lit pixels of a step from one frame to the next, and those of them farther than
// 3 px from everything lit before: a cross-fade over such a jump shows a doubled contour.
struct Jumps {
  long newly_lit = 0, far = 0;
  void add(const uint8_t* before, const uint8_t* after) {
    std::vector<uint8_t> near = near_lit(before);
    for (int y = 0; y < CanvasHeight; ++y)
      for (int x = 0; x < CanvasWidth; ++x)
        if (lit(after, x, y) && !lit(before, x, y)) {
          ++newly_lit;
          far += !near[y * CanvasWidth + x];
        }
  }
  double share() const { return newly_lit ? static_cast<double>(far) / newly_lit : 0.0; }
};

uint8_t overlay_pixel(int x, int row) { return OverlayPicture[TgaPixelOffset + row * OverlayWidth + x]; }
uint8_t texel(int u, int v) { return PlaneTexture[TgaPixelOffset + 256 * v + u]; }

}  // namespace

TEST(AssetFiles, TgaHeadersAndFootersAreByteExact) {
  struct Case {
    const char* name;
    const uint8_t* file;
    size_t size;
    int width, height;
  };
  const Case cases[] = {
      {"PlaneTexture", PlaneTexture, PlaneTextureSize, 256, 256},
      {"OverlayPicture", OverlayPicture, OverlayPictureSize, 207, 337},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t header[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                static_cast<uint8_t>(c.width & 255), static_cast<uint8_t>(c.width >> 8),
                                static_cast<uint8_t>(c.height & 255), static_cast<uint8_t>(c.height >> 8),
                                8, 0x20};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(c.file[i], header[i]) << "header byte " << i;
    const uint8_t footer[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    const uint8_t* tail = c.file + c.size - 26;
    for (int i = 0; i < 26; ++i) EXPECT_EQ(tail[i], footer[i]) << "footer byte " << i;
  }
}

TEST(AssetFiles, SizesAndFrameCounts) {
  EXPECT_EQ(static_cast<size_t>(PlaneTexture_end - PlaneTexture), PlaneTextureSize);
  EXPECT_EQ(PlaneTextureSize, 18u + 256u * 256u + 26u);
  EXPECT_EQ(static_cast<size_t>(OverlayPicture_end - OverlayPicture), OverlayPictureSize);
  EXPECT_EQ(OverlayPictureSize, 18u + 207u * 337u + 26u);
  EXPECT_EQ(static_cast<size_t>(AnimationFrames_end - AnimationFrames), AnimationFramesSize);
  int frames = 0;
  for (int n : FrameCounts) frames += n;
  EXPECT_EQ(frames, 573);
  EXPECT_EQ(static_cast<size_t>(frames) * FrameBytes, AnimationFramesSize);
  EXPECT_EQ(record_block(3) - record_block(2), 80000);  // record 2: 10 frames
}

TEST(OverlayBands, TableRowsAreTheFixedBandStarts) {
  const int32_t expected[12] = {0, 33, 60, 88, 124, 148, 178, 203, 230, 264, 302, 335};
  for (int b = 0; b < 12; ++b) EXPECT_EQ(OverlayBandTable[b], expected[b]) << "entry " << b;
}

TEST(OverlayBands, EveryBandHoldsContent) {
  // Bands 3 and 7 are never placed, but they still carry a picture.
  for (int b = 0; b < 11; ++b) {
    int lit = 0;
    for (int r = OverlayBandTable[b]; r < OverlayBandTable[b + 1]; ++r)
      for (int x = 0; x < OverlayWidth; ++x) lit += overlay_pixel(x, r) != 0;
    EXPECT_GT(lit, 200) << "band " << b;
  }
}

TEST(OverlayBands, ColumnLimitsOfTheRightHandBands) {
  struct Case {
    int band, last_column;
  };
  const Case cases[] = {{5, 138}, {8, 168}};
  for (const Case& c : cases)
    for (int r = OverlayBandTable[c.band]; r < OverlayBandTable[c.band + 1]; ++r)
      for (int x = c.last_column + 1; x < OverlayWidth; ++x)
        ASSERT_EQ(overlay_pixel(x, r), 0) << "band " << c.band << " column " << x << " row " << r;
}

TEST(OverlayBands, EveryPlacementStaysInsideTheCanvasWithBothJitters) {
  for (const OverlayRow& row : OverlayTable) {
    if (row.band == 255) continue;
    ASSERT_GE(row.band, 0);
    ASSERT_LE(row.band, 10);
    int first = OverlayBandTable[row.band], height = OverlayBandTable[row.band + 1] - first;
    // Rows: the band's every row, one lower with the vertical jitter.
    EXPECT_GE(row.y, 0);
    EXPECT_LE(row.y + 1 + height - 1, CanvasHeight - 1) << "band " << row.band << " at " << row.start;
    // Columns: every non-zero pixel, one further right with the horizontal jitter.
    for (int r = 0; r < height; ++r)
      for (int k = 0; k < OverlayWidth; ++k)
        if (overlay_pixel(k, first + r) != 0) {
          ASSERT_GE(row.x + k, 0);
          ASSERT_LE(row.x + 1 + k, CanvasWidth - 1)
              << "band " << row.band << " at position " << row.start << ", column " << k;
        }
  }
}

TEST(OverlayBands, GlyphsAreFilledAtFullWhite) {
  // The overlay is OR-ed onto the picture, so only brightness sets a caption apart from it:
  // a band's ink is full white except for the rims of its strokes.
  for (int b = 0; b < 11; ++b) {
    int ink = 0, white = 0;
    for (int r = OverlayBandTable[b]; r < OverlayBandTable[b + 1]; ++r)
      for (int x = 0; x < OverlayWidth; ++x) {
        ink += overlay_pixel(x, r) != 0;
        white += overlay_pixel(x, r) == 255;
      }
    EXPECT_GE(white, ink * 6 / 10) << "band " << b << ": " << white << " of " << ink << " ink pixels white";
  }
}

TEST(OverlayBands, LinesAreCentredOnTheCanvasAtTheirPlacement) {
  // Each line of text (a run of rows with ink) of a band placed at x 100 is centred on the
  // canvas's middle column 160.
  for (int band : {1, 2, 9}) {
    int first = OverlayBandTable[band], end = OverlayBandTable[band + 1];
    int lines = 0;
    for (int r = first; r < end;) {
      auto extent = [&](int row, int& left, int& right) {
        left = OverlayWidth, right = -1;
        for (int x = 0; x < OverlayWidth; ++x)
          if (overlay_pixel(x, row) != 0) left = std::min(left, x), right = std::max(right, x);
        return right >= 0;
      };
      int left, right, lo = OverlayWidth, hi = -1;
      if (!extent(r, left, right)) {
        ++r;
        continue;
      }
      for (; r < end && extent(r, left, right); ++r) lo = std::min(lo, left), hi = std::max(hi, right);
      ++lines;
      EXPECT_NEAR(100 + (lo + hi) / 2.0, 160, 2.0) << "band " << band << " line " << lines;
    }
    EXPECT_GE(lines, 2) << "band " << band;
  }
}

TEST(OverlayBands, TheEmblemKeepsBelowTheRowsTheFilmRollHides) {
  // Band 10 is drawn at y 0 while the film roll runs, which never shows canvas rows 0 to 8.
  for (int r = OverlayBandTable[10]; r < OverlayBandTable[10] + 9; ++r)
    for (int x = 0; x < OverlayWidth; ++x) ASSERT_EQ(overlay_pixel(x, r), 0) << "band row " << r - OverlayBandTable[10];
}

TEST(PlaneTexture, NoSeamAcrossTheWrapEdges) {
  // Mean difference between neighbouring columns (and rows); the wrap pair, 255 to 0, must be
  // no larger than the largest pair inside the texture.
  auto column_step = [](int u0, int u1) {
    double sum = 0;
    for (int v = 0; v < 256; ++v) sum += std::abs(texel(u0, v) - texel(u1, v));
    return sum / 256;
  };
  auto row_step = [](int v0, int v1) {
    double sum = 0;
    for (int u = 0; u < 256; ++u) sum += std::abs(texel(u, v0) - texel(u, v1));
    return sum / 256;
  };
  double inner_columns = 0, inner_rows = 0;
  for (int i = 0; i < 255; ++i) {
    inner_columns = std::max(inner_columns, column_step(i, i + 1));
    inner_rows = std::max(inner_rows, row_step(i, i + 1));
  }
  EXPECT_LE(column_step(255, 0), inner_columns);
  EXPECT_LE(row_step(255, 0), inner_rows);
}

TEST(Animations, EveryFrameIsLitBetweenFiveAndSixtyPercent) {
  for (int r = 0; r < 10; ++r)
    for (int f = 0; f < FrameCounts[r]; ++f) {
      double lit = lit_pixels(record_block(r) + static_cast<size_t>(f) * FrameBytes) / 64000.0;
      EXPECT_GE(lit, 0.05) << "record " << r << " frame " << f;
      EXPECT_LE(lit, 0.60) << "record " << r << " frame " << f;
    }
}

TEST(Animations, NewlyLitPixelsStayNearWhatWasLitTheFrameBefore) {
  // Over a whole cycle, both ways (the show plays every record backwards too), first between
  // neighbours in storage and then in the order the player shows the frames.
  constexpr double Limit = 0.10;
  for (int r = 0; r < 10; ++r) {
    int n = FrameCounts[r];
    const uint8_t* block = record_block(r);
    auto frame = [&](int index) { return block + static_cast<size_t>(index) * FrameBytes; };
    Jumps stored, played;
    for (int k = 0; k + 1 < n; ++k) {
      stored.add(frame(k), frame(k + 1));
      stored.add(frame(k + 1), frame(k));
    }
    for (int k = 0; k < n; ++k) {
      played.add(frame(fold_frame_index(k, n)), frame(fold_frame_index((k + 1) % n, n)));
      played.add(frame(fold_frame_index((k + 1) % n, n)), frame(fold_frame_index(k, n)));
    }
    EXPECT_LT(stored.share(), Limit) << "record " << r << " between stored neighbours";
    EXPECT_LT(played.share(), Limit) << "record " << r << " in playback order";
  }
}

TEST(Animations, StoredNeighboursDifferLessThanPlayedNeighbours) {
  // Frames are stored in motion order, so the player's steps, two stored frames apart,
  // change more than the steps between stored neighbours.
  for (int r = 0; r < 10; ++r) {
    int n = FrameCounts[r];
    const uint8_t* block = record_block(r);
    auto frame = [&](int index) { return block + static_cast<size_t>(index) * FrameBytes; };
    double stored = 0, played = 0;
    for (int k = 0; k + 1 < n; ++k) stored += changed_pixels(frame(k), frame(k + 1));
    for (int k = 0; k < n; ++k)
      played += changed_pixels(frame(fold_frame_index(k, n)), frame(fold_frame_index((k + 1) % n, n)));
    EXPECT_LT(stored / (n - 1), played / n) << "record " << r;
  }
}

TEST(Animations, MotifsLeaveTheirCaptionsClearSpace) {
  // Where a scene's overlay stands over a record, the record lights at most this share of
  // the overlay's box in any frame: the polyhedra under the titles and the emblem and the
  // planet under the emblem (rows 0 to 34), the ball beside "bounce!" (band 5 at x 180,
  // y 115, 30 rows and the jitter), where only the wall's dim grid may show, and the
  // terrain's near field under the captions at its foot (bands 4 and 6 at x 15, y 170).
  struct Case {
    int record, x0, x1, y0, y1;
    double share;
  };
  const Case cases[] = {{7, 0, 319, 0, 34, 0.0}, {9, 0, 319, 0, 34, 0.0}, {6, 180, 319, 115, 146, 0.10},
                        {5, 15, 222, 170, 195, 0.10}};
  for (const Case& c : cases)
    for (int f = 0; f < FrameCounts[c.record]; ++f) {
      const uint8_t* frame = record_block(c.record) + static_cast<size_t>(f) * FrameBytes;
      int n = 0;
      for (int y = c.y0; y <= c.y1; ++y)
        for (int x = c.x0; x <= c.x1; ++x) n += lit(frame, x, y);
      double area = (c.x1 - c.x0 + 1.0) * (c.y1 - c.y0 + 1);
      EXPECT_LE(n / area, c.share) << "record " << c.record << " frame " << f;
    }
}

TEST(Animations, LoopsRunSmoothlyInFoldOrder) {
  // Pixels changed from each played step to the next, the step from the last back to the
  // first included: no step may change more than three times the motif's median step.
  for (int r = 0; r < 10; ++r) {
    int n = FrameCounts[r];
    const uint8_t* block = record_block(r);
    std::vector<int> steps;
    for (int k = 0; k < n; ++k) {
      const uint8_t* a = block + static_cast<size_t>(fold_frame_index(k, n)) * FrameBytes;
      const uint8_t* b = block + static_cast<size_t>(fold_frame_index((k + 1) % n, n)) * FrameBytes;
      steps.push_back(changed_pixels(a, b));
    }
    std::vector<int> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    int median = sorted[n / 2];
    EXPECT_GT(median, 0) << "record " << r << " does not move";
    for (int k = 0; k < n; ++k)
      EXPECT_LE(steps[k], 3 * median) << "record " << r << " step " << k << " to " << (k + 1) % n;
  }
}

TEST(OverlayBands, GreetingsReadUnderTheTrails) {
  // "greetings!" (band 6 at x 15, y 170) is laid over the sparks before the trails pass, which
  // drags every lit pixel outward from (160, 120) and mixes it back in, frame after frame. The
  // band alone on black, through the real overlay and trails from the frame that clears the
  // trail: from the fifth frame on, the letters' cores must stand out of the smear that fills
  // the gaps between and below them.
  build_blend_tables();
  reset_trails_for_test();
  const int first = OverlayBandTable[6], rows = OverlayBandTable[7] - first;
  // The letters' cores: band pixels whose neighbours one pixel away are lit too, so the
  // overlay's jitter of a pixel keeps them inside the letter. The gaps: pixels of the text's
  // box two pixels or more from any letter.
  std::vector<int> core, gap;
  int left = OverlayWidth, right = -1, top = rows, bottom = -1;
  auto ink = [&](int x, int r) { return x >= 0 && x < OverlayWidth && r >= 0 && r < rows && overlay_pixel(x, first + r) > 0; };
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < OverlayWidth; ++x)
      if (ink(x, r)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, r), bottom = std::max(bottom, r);
  ASSERT_GE(right, left);
  for (int r = top; r <= bottom; ++r)
    for (int x = left; x <= right; ++x) {
      bool all = true, none = true;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const bool near = std::abs(dx) <= 1 && std::abs(dy) <= 1;
          if (near) all = all && ink(x + dx, r + dy);
          none = none && !ink(x + dx, r + dy);
        }
      const int at = (170 + r) * CanvasWidth + 15 + x;
      if (all) core.push_back(at);
      if (none) gap.push_back(at);
    }
  ASSERT_FALSE(core.empty());
  ASSERT_FALSE(gap.empty());
  static uint8_t canvas[CanvasWidth * CanvasHeight];
  for (int frame = 0; frame < 60; ++frame) {
    std::fill(canvas, canvas + sizeof canvas, 0);
    const int32_t tick = 2208 + 2 * frame;
    fx_overlay(canvas, 15, 170, 6, tick);
    fx_trails(canvas, 250, 0, 0);
    double core_level = 0, gap_level = 0;
    for (int at : core) core_level += canvas[at];
    for (int at : gap) gap_level += canvas[at];
    core_level /= core.size();
    gap_level /= gap.size();
    if (frame < 4) continue;
    EXPECT_GE(core_level, 2.5 * gap_level) << "frame " << frame << ": letters " << core_level << ", gaps " << gap_level;
    EXPECT_GE(core_level, 120) << "frame " << frame;
  }
}
