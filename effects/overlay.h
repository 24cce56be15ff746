// Picture overlays: one band of the 207-pixel-wide overlay picture ORed over the canvas.
#pragma once
#include <cstdint>

constexpr int32_t OverlayWidth = 207;
constexpr int32_t OverlayHeight = 337;
constexpr int32_t OverlayBandCount = 11;

// Lays band 0..10 with its top-left pixel at canvas (x, y), one row lower on a random half
// of the calls (one std::rand value per call) and one column to the right while bit 5 of
// tick is set. Zero pixels are transparent; others are ORed into the canvas. Pixels that
// would fall outside the canvas are not drawn, and a band outside 0..10 draws nothing.
void fx_overlay(uint8_t* canvas, int32_t x, int32_t y, int32_t band, int32_t tick);

// The same from any 207 x 337 picture (pixel (k, r) at 207 r + k) and its 12 band
// boundaries; fx_overlay passes the embedded picture's pixels and OverlayBandTable.
void fx_overlay_picture(uint8_t* canvas, const uint8_t* pixels, const int32_t* bandRows, int32_t x,
                        int32_t y, int32_t band, int32_t tick);
