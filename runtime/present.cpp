#include "runtime/present.h"

#include <SDL.h>

uint32_t Palette[256];

// The running value is kept in 64 bits: 255 steps of any 32-bit gain from any 32-bit offset
// stay far inside it, so every entry saturates instead of wrapping.
void build_grey_palette(int32_t gain, int32_t offset) {
  int64_t v = -int64_t{offset};
  for (int i = 0; i < 256; ++i) {
    const int64_t k = v < 0 ? 0 : (v > 255 ? 255 : v);
    Palette[i] = static_cast<uint32_t>(k) * 0x010101u;
    v += gain;
  }
}

void convert_canvas(const uint8_t* canvas, uint8_t* pixels, int pitch) {
  uint8_t* line = pixels + PictureTop * pitch;
  for (int y = 0; y < CanvasHeight; ++y) {
    uint32_t* bright = reinterpret_cast<uint32_t*>(line);
    uint32_t* dim = reinterpret_cast<uint32_t*>(line + pitch);
    for (int x = 0; x < CanvasWidth; ++x) {
      const uint32_t p = Palette[canvas[x]];
      const uint32_t half = (p >> 1) & 0x7F7F7F;  // each colour byte halved, top byte 0
      bright[2 * x] = p;
      bright[2 * x + 1] = p;
      dim[2 * x] = half;
      dim[2 * x + 1] = half;
    }
    canvas += CanvasWidth;
    line += 2 * pitch;
  }
}

void present_canvas(const uint8_t* canvas, SDL_Surface* surface) {
  SDL_LockSurface(surface);
  convert_canvas(canvas, static_cast<uint8_t*>(surface->pixels), surface->pitch);
  SDL_UnlockSurface(surface);
  SDL_Flip(surface);
}
