#include "runtime/film_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/canvas.h"

namespace {

// The canvas's shape in the 64-bit arithmetic of the passes' positions.
constexpr int64_t Width = CanvasWidth;
constexpr int64_t Height = CanvasHeight;

// 4 x 4 speck patterns, row-major, top row first; a nonzero cell is blacked out.
constexpr uint8_t SpeckA[16] = {0, 1, 0, 0,  //
                                0, 1, 1, 0,  //
                                1, 1, 1, 1,  //
                                0, 1, 1, 0};
constexpr uint8_t SpeckB[16] = {0, 0, 0, 0,  //
                                0, 0, 1, 0,  //
                                0, 1, 1, 0,  //
                                1, 0, 0, 0};

// 196 rows x 320: a pattern placed anywhere below this stays inside the canvas.
constexpr double SpeckPositions = 62720.0;

// Film frame geometry: the picture shows source rows 9 to 191 and columns 34 to 285.
constexpr int64_t FirstPictureRow = 9;
constexpr int64_t LastPictureRow = 191;
constexpr int64_t Margin = 34;
constexpr int64_t PictureWidth = Width - 2 * Margin;  // 252
constexpr int64_t HoleRows = 20;
constexpr int64_t LeftHole = 6;
constexpr int64_t RightHole = 292;
constexpr int64_t HoleWidth = 22;

// Remainder in 0..m-1 also for a negative a. For the non-negative ticks of the show
// this is the plain remainder.
int64_t wrap(int64_t a, int64_t m)
{
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

void fx_brighten_blocks(uint8_t* canvas, int32_t size, int32_t gain, int32_t offset)
{
  if (size < 1) return;
  for (int64_t y0 = 0; y0 < Height; y0 += size) {
    const int64_t yEnd = std::min(y0 + size, Height);
    for (int64_t x0 = 0; x0 < Width; x0 += size) {
      const int64_t xEnd = std::min(x0 + size, Width);
      int64_t sum = 0;
      int64_t count = 0;
      for (int64_t y = y0; y < yEnd; y += 3) {
        for (int64_t x = x0; x < xEnd; x += 3) {
          sum += canvas[Width * y + x];
          ++count;
        }
      }
      // Two truncating divisions, in this order; 64 bits so a long ramp cannot overflow.
      const int64_t lift = sum * gain / 255 / count + offset;
      const int32_t add = static_cast<int32_t>(std::clamp<int64_t>(lift, -255, 255));
      for (int64_t y = y0; y < yEnd; ++y) {
        uint8_t* pixel = canvas + Width * y;
        for (int64_t x = x0; x < xEnd; ++x)
          pixel[x] = static_cast<uint8_t>(std::clamp(pixel[x] + add, 0, 255));
      }
    }
  }
}

void fx_film_damage(uint8_t* canvas, int32_t t)
{
  const int64_t tick = t;

  // Scratch: 50 ticks on, 50 off, skipping ticks that are multiples of 15.
  if ((tick / 50) % 2 != 0 && tick % 15 != 0) {
    const int64_t x = static_cast<int64_t>(320.0 * std::sin(0.05 * t) + 320.0) % Width;
    for (int64_t y = 0; y < Height; ++y) canvas[Width * y + x] >>= 1;
  }

  // Dust: 10 to 19 halved pixels.
  const int64_t dust = wrap(tick / 20, 10) + 10;
  for (int64_t i = 0; i < dust; ++i) {
    const int64_t x = wrap(tick * tick + i * i + 19 * i, Width);
    const int64_t y = wrap(17 * tick + 10 * i + x, Height);
    canvas[Width * y + x] >>= 1;
  }

  // Speck. t^2 is exact in double for every tick below 2^26; fmod of the truncated
  // sum is exact too. A pattern row that passes column 319 runs on into the next row.
  const uint8_t* pattern = tick % 3 == 0 ? SpeckA : SpeckB;
  const double tt = static_cast<double>(t) * static_cast<double>(t);
  const double place = 500.0 * std::sin(static_cast<double>(t)) + 13.0 * tt + 1000.0;
  const int64_t pos = static_cast<int64_t>(std::fmod(std::trunc(place), SpeckPositions));
  for (int64_t j = 0; j < 4; ++j)
    for (int64_t k = 0; k < 4; ++k)
      if (pattern[4 * j + k] != 0) canvas[pos + Width * j + k] = 0;
}

void fx_roll_lines(uint8_t* destination, const uint8_t* source, float amount)
{
  // The product is single precision. fmod of the truncated product equals the integer
  // remainder for every finite float; a negative amount rolls the other way, and a NaN
  // or infinite one not at all.
  const float rolled = std::trunc(amount * 200.0f);
  const double remainder = std::fmod(static_cast<double>(rolled), 200.0);
  const int64_t off = std::isnan(remainder) ? 0 : wrap(static_cast<int64_t>(remainder), Height);

  for (int64_t i = 0; i < Height; ++i) {
    uint8_t* row = destination + Width * i;
    const int64_t s = (i + off) % Height;
    // Source rows 0 to 8 and 192 to 199 form the black bar between two film frames.
    if (s >= FirstPictureRow && s <= LastPictureRow)
      std::memcpy(row + Margin, source + Width * s + Margin, PictureWidth);
    else
      std::memset(row + Margin, 0, PictureWidth);
    std::memset(row, 0, Margin);
    std::memset(row + Width - Margin, 0, Margin);

    const int64_t a = off + i;
    if ((a / HoleRows) % 2 != 0) {
      // The first and last row of a hole are one pixel narrower at each end.
      const int64_t e = (a % HoleRows == 0 || a % HoleRows == HoleRows - 1) ? 1 : 0;
      std::memset(row + LeftHole + e, 255, HoleWidth - 2 * e);
      std::memset(row + RightHole + e, 255, HoleWidth - 2 * e);
    }
  }
}
