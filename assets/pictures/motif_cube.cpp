// Record 3: a cube standing on one of its corners, rocking about its long diagonal: it turns
// one way, slows, and turns back, nodding a little towards the eye as it goes. Faces are lit
// through the dither, edges are solid.
#include <algorithm>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

void draw_cube(Shades& s, double t) {
  Camera cam;
  Vec3 centre{0, -0.12, 4.4};
  // Stand the diagonal (1, 1, 1) upright, then lean it a little towards the eye.
  Mat3 upright = rotation(cross(Vec3{1, 1, 1}, Vec3{0, 1, 0}), std::acos(1 / std::sqrt(3.0)));
  constexpr double Rock = 0.5;  // radians from one turning point to the other
  double u = to_and_fro(t);
  Mat3 turn = rotation_x(-1.2 + 0.12 * (u - 0.5)) * rotation_y(Rock * (u - 0.5)) * upright;
  const Vec3 light = normalized({-0.6, 0.8, -0.5});
  struct Face {
    Vec3 normal;
    Vec3 u, v;
  };
  const Face faces[6] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  constexpr double Half = 0.82;
  for (const Face& f : faces) {
    Vec3 n = turn * f.normal;
    Vec3 mid = centre + n * Half;
    if (dot(n, mid) >= 0) continue;
    std::vector<Vec3> corners = {f.normal + f.u + f.v, f.normal - f.u + f.v, f.normal - f.u - f.v,
                                 f.normal + f.u - f.v};
    std::vector<Point> pts;
    for (Vec3 c : corners) pts.push_back(cam.project(centre + (turn * c) * Half).pt());
    double lambert = std::max(0.0, dot(n, light));
    fill_polygon(s, pts, static_cast<int>(28 + 150 * lambert));
    draw_outline(s, pts, 2.5, 255);
  }
}
