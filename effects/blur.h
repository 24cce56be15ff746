// Blur: a vertical box filter with a running sum per column. Every sample is
// divided by the window before it enters the sum, so no division is done per pixel.
#pragma once

#include <cstdint>

constexpr int32_t BlurBufferRows = 200;  // rows of both buffers of fx_blur

// Fills the division table (value / divisor for divisors 0 to 639). Call once
// before any blur.
void build_division_table();

// Filters every column of a width x height rectangle of source into destination (a
// different buffer). Destination row r of a column is the sum of source rows
// r - (window - window / 2 - 1) to r + window / 2, each divided by window first;
// rows outside the column count as 0.
// Both buffers must be BlurBufferRows (200) rows of stride bytes: the rectangles are cut to
// the rows and columns that such buffers hold. A window below 1 does nothing.
void fx_blur(const uint8_t* source, uint8_t* destination, int32_t sourceX, int32_t sourceY,
             int32_t destX, int32_t destY, int32_t width, int32_t height, int32_t stride,
             int32_t window);
