#include "effects/trails.h"

#include <algorithm>
#include <cmath>
#include <cstring>

uint8_t TrailCanvas[CanvasSize];

namespace {

constexpr double Pi = 3.14159265358979323846;

// Entry (i, j) at 256 i + j: i is the trail byte, j the canvas byte.
uint8_t BlendDecayFifth[65536];
uint8_t BlendAverage[65536];
uint8_t BlendDecayTenth[65536];

// Start of row k in a 320-byte-per-row canvas. rotozoom's row test reads only
// entries 0 to 199.
int32_t RowOffsets[256];

// Set at start-up; the first trails pass clears TrailCanvas. Nothing sets it again.
bool TrailClearPending = true;

// Source steps of one rotozoom call, in 1/256 pixel.
struct Steps {
  int64_t cx, sx, sn, cy;
  int64_t uStart, vStart;
};

// The row test keeps v in 1..51199: rows 0 to 199, but v = 0 itself (the top edge
// of row 0) is left alone, so a plain copy at zoom 256 skips destination row 0.
template <bool TestColumn>
void resample(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height,
              const Steps& steps)
{
  int64_t rowU = steps.uStart;
  int64_t rowV = steps.vStart;
  for (int32_t y = 0; y < height; ++y) {
    int64_t u = rowU;
    int64_t v = rowV;
    for (int32_t x = 0; x < width; ++x) {
      const bool rowInside = v >= 1 && v <= 51199;
      const bool columnInside = !TestColumn || (u >= 0 && u < CanvasWidth * 256);
      if (rowInside && columnInside) *destination = source[RowOffsets[v >> 8] + (u >> 8)];
      ++destination;
      u += steps.cx;
      v += steps.sn;
    }
    rowU += steps.sx;
    rowV += steps.cy;
  }
}

}  // namespace

void build_blend_tables()
{
  for (int32_t i = 0; i < 256; ++i) {
    for (int32_t j = 0; j < 256; ++j) {
      const int32_t index = 256 * i + j;
      BlendDecayFifth[index] = static_cast<uint8_t>(std::min(90 * i / 100 + j / 5, 255));
      BlendAverage[index] = static_cast<uint8_t>(std::min(i / 2 + j / 2, 255));
      BlendDecayTenth[index] = static_cast<uint8_t>(std::min(90 * i / 100 + j / 10, 255));
    }
  }
  for (int32_t k = 0; k < 256; ++k) RowOffsets[k] = CanvasWidth * k;
}

void clear_trail_canvas()
{
  std::memset(TrailCanvas, 0, sizeof TrailCanvas);
}

void reset_trails_for_test()
{
  TrailClearPending = true;
}

void fx_trails(uint8_t* canvas, int32_t zoom, int32_t angle, int32_t selector)
{
  if (TrailClearPending) {
    clear_trail_canvas();
    TrailClearPending = false;
  }
  const uint8_t* blend = selector == 0   ? BlendDecayFifth
                         : selector == 1 ? BlendAverage
                                         : BlendDecayTenth;
  for (int32_t p = 0; p < CanvasSize; ++p) canvas[p] = blend[256 * TrailCanvas[p] + canvas[p]];
  rotozoom(TrailCanvas, canvas, CanvasWidth, CanvasHeight, zoom, zoom, angle);
}

void rotozoom(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height,
              int32_t zoomX, int32_t zoomY, int32_t angle)
{
  if (width <= 0 || height <= 0) return;

  const double radians = (2.0 * angle) * Pi / 360.0;
  Steps steps;
  steps.cx = static_cast<int64_t>(std::cos(radians) * zoomX);
  steps.sx = static_cast<int64_t>(std::sin(radians) * zoomX);
  steps.sn = static_cast<int64_t>(std::sin(-radians) * zoomY);
  steps.cy = static_cast<int64_t>(std::cos(radians) * zoomY);
  // 40960 = 160 x 256 and 30720 = 120 x 256: (160, 120) maps onto itself.
  steps.uStart = 40960 - 160 * steps.cx - 120 * steps.sx;
  steps.vStart = 30720 - 160 * steps.sn - 120 * steps.cy;

  // u is linear in x and y, so its extremes lie at the destination's corners. When
  // they all stay inside columns 0 to 319 (as in the show's three settings) the
  // per-pixel column test is dropped. |cx| + |sx| <= sqrt(2) x 2^31, so no
  // 64-bit coordinate overflows for any 32-bit arguments.
  const int64_t lastX = width - 1;
  const int64_t lastY = height - 1;
  const int64_t corners[4] = {steps.uStart, steps.uStart + lastX * steps.cx,
                              steps.uStart + lastY * steps.sx,
                              steps.uStart + lastX * steps.cx + lastY * steps.sx};
  const auto [lowest, highest] = std::minmax_element(corners, corners + 4);
  if (*lowest >= 0 && *highest < CanvasWidth * 256)
    resample<false>(destination, source, width, height, steps);
  else
    resample<true>(destination, source, width, height, steps);
}
