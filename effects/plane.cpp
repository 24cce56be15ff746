#include "effects/plane.h"

#include <cmath>

#include "assets/assets.h"
#include "effects/canvas.h"

namespace {

constexpr int32_t TextureMask = 65535;  // 256 x 256 texels, read as one linear array

float PlaneRowWobble[CanvasHeight];
float PlaneColumnWobble[CanvasWidth];
// Linear texture index 256 v + u per canvas pixel; u may leave 0..255 and carry into the
// neighbouring texture row. Entries lie between 1073 and 53564.
int32_t PlaneTable[CanvasSize];

}  // namespace

void build_plane_table() {
  for (int32_t y = 0; y < CanvasHeight; ++y)
    PlaneRowWobble[y] = static_cast<float>(std::cos(y * 0.01) * 0.1);
  for (int32_t x = 0; x < CanvasWidth; ++x)
    PlaneColumnWobble[x] = static_cast<float>(std::sin(x * 0.1) * 0.05);

  // Single precision throughout; v and u are fused multiply-adds, truncated toward zero.
  for (int32_t y = 0; y < CanvasHeight; ++y) {
    for (int32_t x = 0; x < CanvasWidth; ++x) {
      const float s = (PlaneColumnWobble[x] + PlaneRowWobble[y]) + 1.0f;
      const float q = 1.0f / s;
      const int32_t v = static_cast<int32_t>(std::fma(static_cast<float>(y - 100), q, 100.0f));
      const int32_t u = static_cast<int32_t>(std::fma(static_cast<float>(x - 160), q, 160.0f));
      PlaneTable[CanvasWidth * y + x] = 256 * v + u;
    }
  }
}

int32_t plane_offset(int32_t tick) {
  // Two texels a tick to the side; up and down through 200 rows along a sine.
  const int32_t uOffset = static_cast<int32_t>((static_cast<uint32_t>(tick) * 2u) & 255u);
  const int32_t vOffset = static_cast<int32_t>(std::sin(tick * 0.01) * 100.0 + 100.0) & 255;
  return 256 * vOffset + uOffset;
}

void fx_plane_texels(uint8_t* canvas, const uint8_t* texels, int32_t tick, int32_t level) {
  const int32_t offset = plane_offset(tick);
  if (level == 0) {
    for (int32_t p = 0; p < CanvasSize; ++p) canvas[p] = texels[(PlaneTable[p] + offset) & TextureMask];
  } else {
    for (int32_t p = 0; p < CanvasSize; ++p)
      canvas[p] = texels[(PlaneTable[p] + offset) & TextureMask] > level ? 150 : 0;
  }
}

void fx_plane(uint8_t* canvas, int32_t tick, int32_t level) {
  fx_plane_texels(canvas, PlaneTexture + TgaPixelOffset, tick, level);
}

int32_t plane_table_entry(int32_t x, int32_t y) {
  if (x < 0 || x >= CanvasWidth || y < 0 || y >= CanvasHeight) return 0;
  return PlaneTable[CanvasWidth * y + x];
}
