#include "tools/capture/frame_planes.h"

#include <cstring>

#include "runtime/present.h"

static_assert(PlaneWidth == DisplayWidth && PlaneHeight == DisplayHeight, "the plane is the display");
static_assert(PlaneWidth == 2 * CanvasWidth, "every canvas pixel is two display pixels");

uint8_t video_range_luma(uint8_t luma) { return static_cast<uint8_t>(16 + (219 * luma + 127) / 255); }

void build_luma_tables(LumaTables& tables, LumaRange range) {
  const auto in_range = [range](uint8_t luma) { return range == LumaRange::Video ? video_range_luma(luma) : luma; };
  for (int i = 0; i < 256; ++i) {
    const uint32_t colour = Palette[i];
    const uint8_t bright = in_range(colour_luma(colour));
    // The half-bright line halves each colour byte of the line above.
    const uint8_t dim = in_range(colour_luma((colour >> 1) & 0x7F7F7Fu));
    tables.even[i] = static_cast<uint16_t>(bright * 0x0101u);
    tables.odd[i] = static_cast<uint16_t>(dim * 0x0101u);
  }
  tables.black = in_range(0);
}

void canvas_luma_plane(const uint8_t* canvas, const LumaTables& tables, uint8_t* plane) {
  constexpr size_t BorderBytes = static_cast<size_t>(PictureTop) * PlaneWidth;
  if (!canvas) {
    std::memset(plane, tables.black, PlaneBytes);
    return;
  }
  std::memset(plane, tables.black, BorderBytes);
  std::memset(plane + PlaneBytes - BorderBytes, tables.black, BorderBytes);
  uint8_t* line = plane + BorderBytes;
  for (int y = 0; y < CanvasHeight; ++y) {
    uint8_t* dim = line + PlaneWidth;
    for (int x = 0; x < CanvasWidth; ++x) {
      const uint8_t c = canvas[x];
      // Both bytes of an entry are the same, so the byte order does not matter.
      std::memcpy(line + 2 * x, &tables.even[c], 2);
      std::memcpy(dim + 2 * x, &tables.odd[c], 2);
    }
    canvas += CanvasWidth;
    line += 2 * PlaneWidth;
  }
}
