// What the embedded pictures must hold so that the show does not flash and still holds a
// picture: a texture whose threshold levels cut it along broad stone outlines only, a tunnel
// and metaballs lit over an eighth of the picture whose 20-pixel blocks change little a step,
// a tunnel sparse where the finale's film roll shows it, metaballs kept below the captions,
// squares turned gently, and a planet wholly inside the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "assets/assets.h"
#include "effects/animation.h"

namespace {

constexpr int TextureSide = 256;
constexpr int FrameBytes = 8000;
constexpr int Frames0 = 63, Frames1 = 35, Frames2 = 10;

uint8_t texel(int u, int v) { return PlaneTexture[TgaPixelOffset + TextureSide * (v & 255) + (u & 255)]; }

// The texture as the plane's threshold mode sees it at `level`: true where it is lit.
std::vector<bool> threshold(int level) {
  std::vector<bool> lit(TextureSide * TextureSide);
  for (int v = 0; v < TextureSide; ++v)
    for (int u = 0; u < TextureSide; ++u) lit[v * TextureSide + u] = texel(u, v) > level;
  return lit;
}

// Erosion (grow_lit false) or dilation (true) of a wrapping picture by a square of side
// 2 radius + 1.
std::vector<bool> grow(const std::vector<bool>& in, int radius, bool grow_lit) {
  std::vector<bool> out(in.size());
  for (int v = 0; v < TextureSide; ++v)
    for (int u = 0; u < TextureSide; ++u) {
      bool any = !grow_lit;
      for (int dv = -radius; dv <= radius && any != grow_lit; ++dv)
        for (int du = -radius; du <= radius; ++du)
          if (in[((v + dv) & 255) * TextureSide + ((u + du) & 255)] == grow_lit) {
            any = grow_lit;
            break;
          }
      out[v * TextureSide + u] = any;
    }
  return out;
}

double changed_share(const std::vector<bool>& a, const std::vector<bool>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return static_cast<double>(n) / a.size();
}

const uint8_t* frame(int record, int k) {
  static const int Counts[3] = {Frames0, Frames1, Frames2};
  const uint8_t* block = AnimationFrames;
  for (int r = 0; r < record; ++r) block += static_cast<size_t>(Counts[r]) * FrameBytes;
  return block + static_cast<size_t>(k) * FrameBytes;
}

double lit_share(const uint8_t* f) {
  int n = 0;
  for (int i = 0; i < FrameBytes; ++i) n += __builtin_popcount(f[i]);
  return n / 64000.0;
}

double flipped_share(const uint8_t* a, const uint8_t* b) {
  int n = 0;
  for (int i = 0; i < FrameBytes; ++i) n += __builtin_popcount(a[i] ^ b[i]);
  return n / 64000.0;
}

}  // namespace

TEST(TextureContent, NothingBrighterThan140SoLinesOverThePlainPlaneStandOut) {
  uint8_t brightest = 0;
  for (int i = 0; i < TextureSide * TextureSide; ++i) brightest = std::max(brightest, PlaneTexture[TgaPixelOffset + i]);
  EXPECT_LE(brightest, 140);
}

TEST(TextureContent, MortarIsAtLeastEightTexelsWide) {
  // The width of the mortar at a texel: the shortest of its dark runs through it along the
  // rows, the columns and both diagonals. Only the tips where joints meet may be narrower.
  auto dark = [](int u, int v) { return texel(u, v) <= 10; };
  constexpr int Directions[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  int mortar = 0, narrow = 0;
  for (int v = 0; v < TextureSide; ++v)
    for (int u = 0; u < TextureSide; ++u) {
      if (!dark(u, v)) continue;
      ++mortar;
      double width = 1e9;
      for (const auto& d : Directions) {
        int run = 1;
        for (int k = 1; k < 40 && dark(u + k * d[0], v + k * d[1]); ++k) ++run;
        for (int k = 1; k < 40 && dark(u - k * d[0], v - k * d[1]); ++k) ++run;
        width = std::min(width, run * (d[0] && d[1] ? 1.41421 : 1.0));
      }
      narrow += width < 8;
    }
  ASSERT_GT(mortar, 0);
  EXPECT_LT(static_cast<double>(narrow) / mortar, 0.005) << narrow << " of " << mortar << " mortar texels";
}

TEST(TextureContent, EveryThresholdLevelCutsAlongBroadOutlinesOnly) {
  // Opening removes lit detail narrower than 7 texels, closing fills dark gaps as narrow:
  // neither may change more than the corners of the stones. Each level lights less.
  double previous = 1.0;
  for (int level : {10, 20, 40, 100}) {
    std::vector<bool> lit = threshold(level);
    double opened = changed_share(lit, grow(grow(lit, 3, false), 3, true));
    double closed = changed_share(lit, grow(grow(lit, 3, true), 3, false));
    EXPECT_LT(opened, 0.01) << "level " << level;
    EXPECT_LT(closed, 0.01) << "level " << level;
    double share = std::count(lit.begin(), lit.end(), true) / static_cast<double>(lit.size());
    EXPECT_LT(share, previous) << "level " << level << " lights no less than the level before";
    previous = share;
  }
}

TEST(MotifContent, TunnelAndMetaballsAreLitButKeepEveryBlockSteady) {
  // Lit over an eighth of the picture or more, so that their scenes are no faint sketch, and
  // every 20-pixel block, the block brightening's unit, changes its lit share little from one
  // frame to the next, in storage and in the order the player shows them.
  struct Case {
    int record, frames;
    double least_lit, most_block_change;
  };
  const Case cases[] = {{0, Frames0, 0.15, 0.10}, {1, Frames1, 0.12, 0.15}};
  for (const Case& c : cases) {
    auto blocks = [&](int k) {
      std::vector<int> lit(16 * 10, 0);
      const uint8_t* f = frame(c.record, k);
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) lit[(y / 20) * 16 + x / 20] += (f[y * 40 + x / 8] >> (x % 8)) & 1;
      return lit;
    };
    auto worst_change = [&](int a, int b) {
      std::vector<int> la = blocks(a), lb = blocks(b);
      int worst = 0;
      for (size_t i = 0; i < la.size(); ++i) worst = std::max(worst, std::abs(la[i] - lb[i]));
      return worst / 400.0;
    };
    for (int k = 0; k < c.frames; ++k) {
      EXPECT_GE(lit_share(frame(c.record, k)), c.least_lit) << "record " << c.record << " frame " << k;
      const int next = (k + 1) % c.frames;
      if (next > 0) {
        EXPECT_LE(worst_change(k, next), c.most_block_change) << "record " << c.record << " stored " << k;
      }
      EXPECT_LE(worst_change(fold_frame_index(k, c.frames), fold_frame_index(next, c.frames)), c.most_block_change)
          << "record " << c.record << " played step " << k;
    }
  }
}

TEST(MotifContent, TheTunnelIsSparseWhereTheFilmRollShowsIt) {
  // The finale slides the tunnel through the film roll faster and faster: a pixel of a column
  // that the roll slides lines across flickers, so the columns and rows the roll shows
  // (34 to 285, 9 to 191) hold few lines. The tunnel's light lies mostly outside them.
  for (int k = 0; k < Frames0; ++k) {
    const uint8_t* f = frame(0, k);
    int lit = 0, runs = 0;
    for (int x = 34; x <= 285; ++x)
      for (int y = 9; y <= 191; ++y) {
        const bool on = (f[y * 40 + x / 8] >> (x % 8)) & 1;
        const bool above = y > 9 && ((f[(y - 1) * 40 + x / 8] >> (x % 8)) & 1);
        lit += on;
        runs += on && !above;
      }
    EXPECT_LE(lit / (252.0 * 183), 0.09) << "frame " << k;
    EXPECT_LE(runs / 252.0, 4.5) << "frame " << k << ": lines crossed by the average column";
  }
}

TEST(MotifContent, MetaballsStayBelowRow60) {
  for (int k = 0; k < Frames1; ++k)
    for (int i = 0; i < 60 * 40; ++i) ASSERT_EQ(frame(1, k)[i], 0) << "frame " << k << " row " << i / 40;
}

TEST(MotifContent, SquaresFlipUnderEightPercentOfThePictureAStep) {
  // Between stored neighbours, and between the frames the player shows one after the other
  // (two stored frames apart, and at the turns one apart).
  for (int k = 0; k + 1 < Frames2; ++k) EXPECT_LT(flipped_share(frame(2, k), frame(2, k + 1)), 0.08) << k;
  for (int k = 0; k + 2 < Frames2; ++k) EXPECT_LT(flipped_share(frame(2, k), frame(2, k + 2)), 0.08) << k;
}

TEST(MotifContent, ThePlanetLiesWhollyInsideThePicture) {
  // Record 9's body, ring and moon keep a margin of four pixels from every edge of the
  // picture and leave its top 36 rows to the emblem laid over them.
  const Animation& planet = AnimationTable[9];
  for (int k = 0; k < planet.frameCount; ++k) {
    const uint8_t* f = planet.frames + static_cast<size_t>(k) * FrameBytes;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool lit = (f[y * 40 + x / 8] >> (x % 8)) & 1;
        const bool margin = y < 36 || y >= 196 || x < 4 || x >= 316;
        ASSERT_FALSE(lit && margin) << "frame " << k << " lights (" << x << ", " << y << ")";
      }
  }
}
