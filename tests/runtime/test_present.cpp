/*
 * Checks the step from an 8-bit canvas to 32-bit screen pixels: first the grey palette that a gain
 * and an offset produce, then the conversion of canvas bytes into plain buffers and onto an SDL
 * surface. Palette is shared global state, so both conversion tests build the plain ramp, gain 1
 * and offset 0, before they convert, and the palette tests put that ramp back at their end.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <climits>
#include <cstring>
#include <vector>

#include "runtime/present.h"

TEST(Palette, GreyRampAndGainOffset) {
  build_grey_palette(1, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Palette[i], static_cast<uint32_t>(i) * 0x010101u);

  build_grey_palette(2, 10);
  struct Case { int index; uint32_t colour; };
  // Both clamps are pinned on each side: entry 5 gives 10 - 10 = 0 and entry 6 gives 2, while
  // entry 132 gives 254 and entry 133 would give 256 and stays at 255.
  const Case cases[] = {{0, 0}, {5, 0}, {6, 2 * 0x010101u}, {100, 190 * 0x010101u},
                        {132, 254 * 0x010101u}, {133, 0xFFFFFF}, {255, 0xFFFFFF}};
  for (const Case& c : cases) EXPECT_EQ(Palette[c.index], c.colour) << "entry " << c.index;
  build_grey_palette(1, 0);
}

// Entry i is clamp(i x gain - offset, 0, 255) x 0x010101 for any gain and offset.
TEST(Palette, ExtremeGainAndOffsetSaturate) {
  struct Case { int32_t gain, offset; int index; uint32_t grey; };
  // The expected greys follow exact arithmetic, beyond what 32 bits hold: INT32_MAX x 255 -
  // INT32_MIN must saturate to 255, not wrap. With gain and offset both INT32_MIN, entry 0 is
  // 2^31, so 255, and entry 1 is exactly 0.
  const Case cases[] = {
      {1 << 24, 0, 0, 0},          {1 << 24, 0, 1, 255},       {1 << 24, 0, 255, 255},
      {INT32_MAX, INT32_MIN, 0, 255}, {INT32_MAX, INT32_MIN, 255, 255},
      {INT32_MIN, INT32_MAX, 0, 0},   {INT32_MIN, INT32_MAX, 255, 0},
      {INT32_MIN, INT32_MIN, 0, 255}, {INT32_MIN, INT32_MIN, 1, 0},
      {-1, -300, 45, 255},         {-1, -300, 46, 254},        {-1, -300, 255, 45},
      {0, -128, 200, 128},         {1, INT32_MAX, 255, 0},
  };
  for (const Case& c : cases) {
    build_grey_palette(c.gain, c.offset);
    EXPECT_EQ(Palette[c.index], c.grey * 0x010101u) << "gain " << c.gain << " offset " << c.offset
                                                   << " entry " << c.index;
  }
  build_grey_palette(1, 0);
}

static uint32_t pixel(const std::vector<uint8_t>& pixels, int pitch, int x, int y) {
  uint32_t p;
  std::memcpy(&p, &pixels[static_cast<size_t>(y) * pitch + 4 * x], 4);
  return p;
}

TEST(Present, DoublesPixelsAndHalvesOddLines) {
  build_grey_palette(1, 0);
  uint8_t canvas[CanvasSize] = {};
  canvas[0] = 255;
  canvas[1] = 1;
  canvas[320 * 199 + 319] = 128;
  // A row of 640 pixels takes 2560 bytes; 2600 leaves 40 bytes of padding, so stepping rows by
  // width instead of pitch would fail.
  for (int pitch : {2560, 2600}) {
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * DisplayHeight, 0xAB);
    convert_canvas(canvas, pixels.data(), pitch);
    struct Case { int x, y; uint32_t colour; };
    const Case cases[] = {
        {0, 40, 0xFFFFFF},   {1, 40, 0xFFFFFF},   {0, 41, 0x7F7F7F},   {1, 41, 0x7F7F7F},
        {2, 40, 0x010101},   {3, 40, 0x010101},   {2, 41, 0x000000},   {4, 40, 0},
        {638, 438, 0x808080}, {639, 438, 0x808080}, {639, 439, 0x404040}, {637, 439, 0},
    };
    for (const Case& c : cases)
      EXPECT_EQ(pixel(pixels, pitch, c.x, c.y), c.colour) << c.x << "," << c.y << " pitch " << pitch;
    // The borders and the bytes past 640 pixels of a wider row are never written.
    for (int y : {0, 39, 440, 479}) EXPECT_EQ(pixel(pixels, pitch, 320, y), 0xABABABABu);
    if (pitch > 2560) {
      EXPECT_EQ(pixels[static_cast<size_t>(40) * pitch + 2560], 0xAB);
    }
  }
}

TEST(Present, AllMidGreyCanvasOnTheRealSurface) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Surface* surface = SDL_SetVideoMode(DisplayWidth, DisplayHeight, 32, 0);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * DisplayHeight);
  build_grey_palette(1, 0);
  uint8_t canvas[CanvasSize];
  std::memset(canvas, 128, sizeof canvas);
  present_canvas(canvas, surface);
  const uint8_t* pixels = static_cast<const uint8_t*>(surface->pixels);
  for (int y = 0; y < DisplayHeight; ++y) {
    const uint32_t expected = y < 40 || y >= 440 ? 0 : (y % 2 == 0 ? 0x808080 : 0x404040);
    // Steps of 71 visit even and odd columns and end exactly on the last one, 9 x 71 = 639.
    for (int x = 0; x < DisplayWidth; x += 71) {
      uint32_t p;
      std::memcpy(&p, pixels + y * surface->pitch + 4 * x, 4);
      ASSERT_EQ(p, expected) << x << "," << y;
    }
  }
  SDL_Quit();
}
