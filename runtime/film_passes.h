// Film passes: the worn-film look laid over a finished 320 x 200 canvas.
#pragma once

#include <cstdint>

// Lifts each size x size block (from the top-left corner, cut at column 319 and row
// 199) by (sum x gain / 255) / count + offset, where sum and count come from every
// third pixel of every third row of the block. Values are limited to 0..255.
// A size below 1 does nothing.
void fx_brighten_blocks(uint8_t* canvas, int32_t size, int32_t gain, int32_t offset);

// A vertical scratch that comes and goes, darkened dust pixels and one black speck,
// all chosen by the demo tick t.
void fx_film_damage(uint8_t* canvas, int32_t t);

// Writes all of destination: source as a strip of film rolled up by
// trunc(amount x 200) mod 200 rows, with a black bar between frames, black side
// margins and white sprocket holes that move with the picture.
void fx_roll_lines(uint8_t* destination, const uint8_t* source, float amount);
