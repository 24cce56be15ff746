// Record 4: a torus woven of vertical threads, tumbling on a slanted axis from nearly edge-on
// to face-on and back while its tube breathes. The tumble is wide so that the record still
// moves where it plays fast: at four steps a shown frame the stored frames shown are eight
// apart, and two of them eight apart show the torus turned well away. Every third column is a thread wherever the
// torus covers it; the columns between them join in where the surface faces the light, so
// the shading is a density of threads across the picture, never a pattern down a column.
// The record plays under the film roll, which slides the picture up and down: a picture made
// of vertical runs slides along itself, and each column meets only the two or three runs of
// the tube it cuts, so nothing in it flickers.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr double Major = 1.0;
constexpr double Rock = 2.2;  // radians from one turning point to the other

// Distance from p (the torus's own frame, its axis along y) to the torus surface.
double torus_distance(Vec3 p, double minor) {
  double ring = std::sqrt(p.x * p.x + p.z * p.z) - Major;
  return std::sqrt(ring * ring + p.y * p.y) - minor;
}

Vec3 torus_normal(Vec3 p) {
  double around = std::sqrt(p.x * p.x + p.z * p.z);
  Vec3 on_ring = around > 1e-9 ? Vec3{p.x * Major / around, 0, p.z * Major / around} : Vec3{Major, 0, 0};
  return normalized(p - on_ring);
}

}  // namespace

void draw_thread_torus(Shades& s, double t) {
  Camera cam;
  const double u = 0.65 * to_and_fro(t) + 0.35 * t;  // slower into the turns, never to a standstill
  const double minor = 0.4 + 0.04 * u;
  const Vec3 centre{0, 0, 4.2};
  const Vec3 axis{0.35, 1, 0.25};
  // From the picture's space into the torus's frame: the inverse of the rock after the tilt.
  const Mat3 to_local = rotation_x(-1.05) * rotation(axis, -Rock * (u - 0.5));
  const Mat3 to_world = rotation(axis, Rock * (u - 0.5)) * rotation_x(1.05);
  const Vec3 light = normalized({-0.5, 0.7, -0.5});
  for (int x = 0; x < FrameWidth; ++x) {
    const int thread = x % 3;  // 0: always a thread on the torus; 1, 2: only where it is lit
    for (int y = 0; y < FrameHeight; ++y) {
      Vec3 dir = normalized({(x + 0.5 - cam.cx) / cam.focal, -(y + 0.5 - cam.cy) / cam.focal, 1.0});
      // March along the ray from in front of the torus until the surface is reached.
      double along = centre.z - 2.0;
      bool hit = false;
      Vec3 local{0, 0, 0};
      for (int step = 0; step < 64 && along < centre.z + 2.0; ++step) {
        local = to_local * (dir * along - centre);
        double d = torus_distance(local, minor);
        if (d < 1e-3) {
          hit = true;
          break;
        }
        along += d;
      }
      if (!hit) continue;
      const double lambert = std::max(0.0, dot(to_world * torus_normal(local), light));
      const bool lit = thread == 0 || (thread == 1 && lambert > 0.55) || (thread == 2 && lambert > 0.8);
      if (lit) s.plot(x, y, 255);
    }
  }
}
