/*
 * Renders the motifs in table order into one buffer of FrameBytes per frame, so the table's order
 * and frame counts fix where each block starts.
 */
#include "assets/pictures/animations.h"

#include <cstddef>

#include "assets/pictures/motifs.h"

const Motif Motifs[MotifCount] = {
    {63, draw_tunnel},  {35, draw_metaballs},      {10, draw_square_spiral}, {20, draw_cube},
    {45, draw_thread_torus}, {80, draw_terrain},      {80, draw_bouncing_ball}, {80, draw_polyhedra},
    {80, draw_sparks},  {80, draw_planet},
};

std::vector<uint8_t> build_animation_frames() {
  std::vector<uint8_t> out;
  Shades shades;
  for (const Motif& motif : Motifs) {
    std::size_t block = out.size();
    out.resize(block + static_cast<std::size_t>(motif.frames) * FrameBytes);
    for (int step = 0; step < motif.frames; ++step) {
      shades.clear();
      // The phase stops short of 1: ten frames get 0, 0.1 and so on to 0.9.
      motif.draw(shades, static_cast<double>(step) / motif.frames);
      pack_frame(shades, &out[block + static_cast<std::size_t>(step) * FrameBytes]);
    }
  }
  return out;
}
