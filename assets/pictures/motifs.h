// The ten motifs of the animation records. Each paints the moment t of its motion
// (0 <= t < 1, the k-th of n stored steps at t = k / n). The player runs the stored steps
// forth and back, so a motion need not lead from its last moment back to the first: it is
// a swing, a bounce or a turn that reverses, and it may come to rest at both ends.
#pragma once
#include <cmath>

#include "assets/pictures/raster.h"

// The pace of a swing between its two turning points: 0 at t = 0, rising to 1 as t nears 1,
// slow near both ends like a pendulum, so the reversal shows no jolt.
inline double to_and_fro(double t) { return 0.5 - 0.5 * std::cos(3.14159265358979323846 * t); }

void draw_tunnel(Shades& s, double t);          // record 0
void draw_metaballs(Shades& s, double t);       // record 1
void draw_square_spiral(Shades& s, double t);   // record 2
void draw_cube(Shades& s, double t);            // record 3
void draw_thread_torus(Shades& s, double t);       // record 4
void draw_terrain(Shades& s, double t);         // record 5
void draw_bouncing_ball(Shades& s, double t);   // record 6
void draw_polyhedra(Shades& s, double t);       // record 7
void draw_sparks(Shades& s, double t);          // record 8
void draw_planet(Shades& s, double t);          // record 9

struct Motif {
  int frames;
  void (*draw)(Shades& s, double t);
};
constexpr int MotifCount = 10;
extern const Motif Motifs[MotifCount];
