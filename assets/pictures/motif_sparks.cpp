// Record 8: a swarm of glowing sparks on closed three-dimensional orbits: a solid core, a
// dithered halo and, for the nearer ones, a four-pointed glint. Small bright shapes that
// the trails pass drags into streaks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int SparkCount = 22;

// Whole numbers of turns per cycle for each axis, so every orbit closes.
struct Orbit {
  int fx, fy, fz;
  double px, py, pz;
};

Orbit orbit(int i) {
  static const int F[][3] = {{1, 2, 1}, {2, 1, 1}, {1, 3, 2}, {3, 2, 1}, {1, 1, 2}, {2, 3, 1}};
  const int* f = F[i % 6];
  return {f[0] * (i % 2 ? 1 : -1), f[1], f[2], i * 2.39996, i * 1.7 + 0.5, i * 0.77};
}

}  // namespace

void draw_sparks(Shades& s, double t) {
  Camera cam;
  std::vector<Vec3> sparks;
  for (int i = 0; i < SparkCount; ++i) {
    Orbit o = orbit(i);
    sparks.push_back({2.3 * std::sin(TwoPi * o.fx * t + o.px), 1.3 * std::sin(TwoPi * o.fy * t + o.py),
                      4.5 + 1.6 * std::sin(TwoPi * o.fz * t + o.pz)});
  }
  std::sort(sparks.begin(), sparks.end(), [](Vec3 a, Vec3 b) { return a.z > b.z; });
  for (Vec3 p : sparks) {
    Point c = cam.project(p).pt();
    double size = 15.0 / p.z;  // about 2.5 far to 5 near
    for (int y = static_cast<int>(c.y - size * 3); y <= c.y + size * 3; ++y)
      for (int x = static_cast<int>(c.x - size * 3); x <= c.x + size * 3; ++x) {
        double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) / size;
        if (d < 1) s.plot(x, y, 255);
        else if (d < 2.6) s.plot(x, y, static_cast<int>(150 * (2.6 - d) / 1.6), Ink::Lighten);
      }
    if (size > 3.4) {
      double reach = size * 4.5;
      draw_line(s, {c.x - reach, c.y}, {c.x + reach, c.y}, 2.0, 255, Ink::Lighten);
      draw_line(s, {c.x, c.y - reach}, {c.x, c.y + reach}, 2.0, 255, Ink::Lighten);
    }
  }
}
