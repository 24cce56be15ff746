#include "effects/overlay.h"

#include <algorithm>
#include <cstdlib>

#include "assets/assets.h"
#include "effects/canvas.h"

void fx_overlay_picture(uint8_t* canvas, const uint8_t* pixels, const int32_t* bandRows, int32_t x,
                        int32_t y, int32_t band, int32_t tick) {
  // The frame's vertical shiver: the low bit of the platform's generator, one value per
  // call whatever is drawn, so the generator's sequence does not depend on the placement.
  const int32_t jitterY = std::rand() & 1;
  if (band < 0 || band >= OverlayBandCount) return;
  const int32_t jitterX = (tick >> 5) & 1;

  // Rows of the band that exist in the picture; a malformed boundary table draws less.
  const int64_t first = std::max<int64_t>(bandRows[band], 0);
  const int64_t end = std::min<int64_t>(bandRows[band + 1], OverlayHeight);
  if (end <= first) return;

  // Clip the placement to the canvas (64-bit, so no placement can overflow).
  const int64_t left = static_cast<int64_t>(x) + jitterX;
  const int64_t top = static_cast<int64_t>(y) + jitterY;
  const int64_t columnBegin = std::max<int64_t>(0, -left);
  const int64_t columnEnd = std::min<int64_t>(OverlayWidth, CanvasWidth - left);
  const int64_t rowBegin = std::max<int64_t>(first, first - top);
  const int64_t rowEnd = std::min<int64_t>(end, first + CanvasHeight - top);
  if (columnBegin >= columnEnd || rowBegin >= rowEnd) return;

  const int64_t width = columnEnd - columnBegin;
  for (int64_t r = rowBegin; r < rowEnd; ++r) {
    const uint8_t* source = pixels + OverlayWidth * r + columnBegin;
    uint8_t* target = canvas + CanvasWidth * (top + r - first) + left + columnBegin;
    for (int64_t k = 0; k < width; ++k) {
      const uint8_t s = source[k];
      if (s != 0) target[k] = static_cast<uint8_t>(target[k] | s);
    }
  }
}

void fx_overlay(uint8_t* canvas, int32_t x, int32_t y, int32_t band, int32_t tick) {
  fx_overlay_picture(canvas, OverlayPicture + TgaPixelOffset, OverlayBandTable, x, y, band, tick);
}
