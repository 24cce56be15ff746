// The plane's texture: marbled stones set in dark mortar, bevelled and lit from the top left.
#pragma once
#include <cstdint>
#include <vector>

constexpr int TextureSize = 256;

// 65536 bytes, row v from the top, column u; wraps without a seam in both directions.
std::vector<uint8_t> build_plane_texture();
