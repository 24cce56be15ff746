// The ten animation blocks, back to back in record order.
#pragma once
#include <cstdint>
#include <vector>

// The player steps through stored frames in its fold order (0, 2, 4, ..., then the odd
// indexes falling); this is the stored index it shows at the k-th step of a cycle of n.
inline int fold_index(int step, int frames) {
  return 2 * step < frames ? 2 * step : 2 * frames - 2 * step - 1;
}

std::vector<uint8_t> build_animation_frames();
