// The ten looping motifs of the animation records. Each paints the moment t of its motion
// cycle (0 <= t < 1, the k-th of n steps at t = k / n); the cycle closes on itself, so the
// step from the last moment back to t = 0 is like any other.
#pragma once
#include "assets/pictures/raster.h"

void draw_tunnel(Shades& s, double t);          // record 0
void draw_metaballs(Shades& s, double t);       // record 1
void draw_square_spiral(Shades& s, double t);   // record 2
void draw_cube(Shades& s, double t);            // record 3
void draw_dot_torus(Shades& s, double t);       // record 4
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
