// The overlay picture: eleven bands of captions and logos, 207 pixels wide.
#pragma once
#include <cstdint>
#include <vector>

constexpr int OverlayWidth = 207;
constexpr int OverlayHeight = 337;
constexpr int OverlayBands = 11;

struct OverlayPicture {
  std::vector<uint8_t> pixels;        // OverlayWidth x OverlayHeight, 0 is transparent
  int32_t band_rows[OverlayBands + 1];  // first row of each band, then the end of the last
};

OverlayPicture build_overlay_picture();
