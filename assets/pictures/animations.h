// The ten animation blocks, back to back in record order. Each block holds its motif's
// steps in motion order; the player's fold order (0, 2, 4, ..., then the odd indexes
// falling) runs them forward over the even frames and back over the odd ones.
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint8_t> build_animation_frames();
