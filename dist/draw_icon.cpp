// draw_icon FILE: the desktop icon, a 256 x 256 grey PNG: the emblem of the overlay picture
// (band 10, "GP32" between two bars) as the show presents it, every pixel doubled and every
// second line at half brightness, in the middle of a black square.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "effects/canvas.h"
#include "effects/overlay.h"
#include "runtime/present.h"
#include "tools/media/png_file.h"

namespace {

constexpr int32_t EmblemBand = 10;
constexpr int IconSize = 256;
constexpr int Margin = 16;  // black kept around the emblem on every side

uint8_t EmblemCanvas[CanvasSize];
// Four bytes a pixel and no padding between rows, so the pitch given to convert_canvas and the
// index in grey_at must both stay DisplayWidth * 4 bytes a row.
uint8_t Picture[DisplayWidth * DisplayHeight * 4];

// Starts inside out, so the first lit pixel sets all four edges; right stays -1 when no pixel is
// lit.
struct Box {
  int left = DisplayWidth, top = DisplayHeight, right = -1, bottom = -1;  // inclusive
};

// Takes the lowest byte of the 32-bit pixel as its grey; memcpy reads the word without breaking
// the aliasing rules.
uint8_t grey_at(int x, int y) {
  uint32_t word;
  std::memcpy(&word, Picture + (static_cast<size_t>(y) * DisplayWidth + x) * 4, 4);
  return static_cast<uint8_t>(word & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_icon FILE.png\n");
    return 2;
  }
  fx_overlay_picture(EmblemCanvas, OverlayPicture + TgaPixelOffset, OverlayBandTable, 0, 0, EmblemBand, 0);
  build_grey_palette(1, 0);
  convert_canvas(EmblemCanvas, Picture, DisplayWidth * 4);

  Box box;
  for (int y = 0; y < DisplayHeight; ++y)
    for (int x = 0; x < DisplayWidth; ++x)
      if (grey_at(x, y) != 0) {
        if (x < box.left) box.left = x;
        if (x > box.right) box.right = x;
        if (y < box.top) box.top = y;
        if (y > box.bottom) box.bottom = y;
      }
  const int width = box.right - box.left + 1, height = box.bottom - box.top + 1;
  if (box.right < 0 || width > IconSize - 2 * Margin || height > IconSize - 2 * Margin) {
    std::fprintf(stderr, "draw_icon: the emblem (%d x %d) does not fit a %d-pixel icon\n", width, height, IconSize);
    return 1;
  }

  std::vector<uint8_t> icon(static_cast<size_t>(IconSize) * IconSize, 0);
  const int left = (IconSize - width) / 2, top = (IconSize - height) / 2;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      icon[static_cast<size_t>(top + y) * IconSize + left + x] = grey_at(box.left + x, box.top + y);
  PngPicture picture;
  picture.width = IconSize;
  picture.height = IconSize;
  picture.grey = icon.data();
  const std::string error = write_png(argv[1], picture);
  if (!error.empty()) {
    std::fprintf(stderr, "draw_icon: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
