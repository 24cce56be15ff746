// draw_icon FILE: the desktop icon, a 256 x 256 grey PNG: the emblem of the overlay picture
// (band 10, "GP32" between two bars) as the show presents it, every pixel doubled and every
// second line at half brightness, in the middle of a black square.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "effects/canvas.h"
#include "effects/overlay.h"
#include "runtime/present.h"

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

bool write_png(const char* path, const std::vector<uint8_t>& grey) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so this one branch cleans up after a
  // failed creation and after any failure in the calls below.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, IconSize, IconSize, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < IconSize; ++y)
    png_write_row(png, const_cast<png_bytep>(&grey[static_cast<size_t>(y) * IconSize]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at fclose, so its result decides whether the file was
  // written.
  return std::fclose(file) == 0;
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
  // The edges are inclusive, hence the + 1 above. A blank picture gives a negative width that
  // would pass both size tests, so right is checked first. The emblem may take at most 256 - 2 *
  // 16 = 224 pixels each way.
  if (box.right < 0 || width > IconSize - 2 * Margin || height > IconSize - 2 * Margin) {
    std::fprintf(stderr, "draw_icon: the emblem (%d x %d) does not fit a %d-pixel icon\n", width, height, IconSize);
    return 1;
  }

  std::vector<uint8_t> icon(static_cast<size_t>(IconSize) * IconSize, 0);
  // An odd remainder goes to the right or bottom: a width of 101 leaves 77 columns on the left and
  // 78 on the right.
  const int left = (IconSize - width) / 2, top = (IconSize - height) / 2;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      icon[static_cast<size_t>(top + y) * IconSize + left + x] = grey_at(box.left + x, box.top + y);
  if (!write_png(argv[1], icon)) {
    std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
