// Shows a 320x200 intensity canvas on the 640x480x32 display: every pixel doubled, every
// second line at half brightness, 40 black lines above and below.
#pragma once
#include <cstdint>

#include "effects/canvas.h"

struct SDL_Surface;

constexpr int DisplayWidth = 640;
constexpr int DisplayHeight = 480;
constexpr int PictureTop = 40;  // surface rows 40 to 439 hold the picture

extern uint32_t Palette[256];  // 0x00RRGGBB by canvas byte

// Entry i = clamp(i x gain - offset, 0, 255) x 0x010101.
void build_grey_palette(int32_t gain, int32_t offset);

// Writes the picture area of a 640x480 32-bit pixel buffer whose rows are `pitch` bytes apart.
void convert_canvas(const uint8_t* canvas, uint8_t* pixels, int pitch);

// Locks the surface, converts the canvas into it, unlocks and flips.
void present_canvas(const uint8_t* canvas, SDL_Surface* surface);
