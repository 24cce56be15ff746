// Record 4: a torus of dots rocking on a slanted axis, turning one way and back, while its
// tube breathes in and out and its dots stream half a spacing round the tube and back. Near
// dots are larger and drawn over far ones, each with a dark rim so overlapping dots stay
// apart.
#include <algorithm>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

void draw_dot_torus(Shades& s, double t) {
  Camera cam;
  constexpr int Around = 30, Tube = 12;
  constexpr double Major = 1.0;
  constexpr double Rock = 1.5;  // radians from one turning point to the other
  double u = to_and_fro(t);
  double minor = 0.38 + 0.08 * u;
  Vec3 centre{0, 0, 4.6};
  Mat3 turn = rotation(Vec3{0.35, 1, 0.25}, Rock * (u - 0.5)) * rotation_x(1.05);
  std::vector<Vec3> dots;
  for (int i = 0; i < Around; ++i)
    for (int j = 0; j < Tube; ++j) {
      double a = TwoPi * i / Around;
      double b = TwoPi * (j + 0.5 * u) / Tube + (i % 2) * Pi / Tube;
      Vec3 local{(Major + minor * std::cos(b)) * std::cos(a), minor * std::sin(b),
                 (Major + minor * std::cos(b)) * std::sin(a)};
      dots.push_back(centre + turn * local);
    }
  std::sort(dots.begin(), dots.end(), [](Vec3 a, Vec3 b) { return a.z > b.z; });
  for (Vec3 p : dots) {
    Projected q = cam.project(p);
    double nearness = std::clamp((centre.z + 1.8 - p.z) / 3.6, 0.0, 1.0);
    double radius = 1.2 + 2.6 * nearness;
    draw_disc(s, q.pt(), radius + 1.3, 0);
    draw_disc(s, q.pt(), radius, 255);
  }
}
