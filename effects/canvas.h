// The intensity canvas that every renderer and pass of a frame draws into: 320 x 200 bytes,
// row-major, top row first; byte 320 y + x is pixel (x, y), 0 black to 255 white.
#pragma once
#include <cstdint>

constexpr int32_t CanvasWidth = 320;
constexpr int32_t CanvasHeight = 200;
constexpr int32_t CanvasSize = CanvasWidth * CanvasHeight;  // 64000 bytes
