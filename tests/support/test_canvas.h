// Canvases for renderer tests: one heap block of exactly 320 x 200 bytes each, so an address
// sanitizer build catches any access outside.
#pragma once
#include <cstdint>
#include <vector>

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
constexpr int Pixels = Width * Height;

using Canvas = std::vector<uint8_t>;

inline Canvas flat(uint8_t value) { return Canvas(Pixels, value); }

}  // namespace
