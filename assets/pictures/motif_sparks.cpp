// Record 8: a string of glowing sparks running round a turning Lissajous knot: each a solid
// core in a dithered halo, the nearer ones with a four-pointed glint. Small bright shapes
// that the trails pass drags into streaks. The knot rocks about the upright, turning one way
// and back, while the sparks slide one spacing along it and back; a glint grows in as its
// spark comes near, so no stroke appears at once.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int SparkCount = 30;
constexpr double Advance = 1.25; // spacings from one turning point to the other
constexpr double Rock = 1.1;   // radians from one turning point to the other

Vec3 knot(double a) { return {std::sin(3 * a + 0.7) * 1.9, std::sin(2 * a) * 0.8, std::sin(5 * a + 1.2) * 1.3}; }

}  // namespace

void draw_sparks(Shades& s, double t) {
  Camera cam;
  double u = to_and_fro(t);
  Mat3 turn = rotation_x(0.3) * rotation_y(Rock * (u - 0.5));
  std::vector<Vec3> sparks;
  for (int i = 0; i < SparkCount; ++i) {
    double a = TwoPi * (i + Advance * u) / SparkCount;
    sparks.push_back(Vec3{0, 0, 4.9} + turn * knot(a));
  }
  std::sort(sparks.begin(), sparks.end(), [](Vec3 a, Vec3 b) { return a.z > b.z; });
  for (Vec3 p : sparks) {
    Point c = cam.project(p).pt();
    double size = 17.0 / p.z;  // about 2.8 far to 5.5 near
    for (int y = static_cast<int>(c.y - size * 3); y <= c.y + size * 3; ++y)
      for (int x = static_cast<int>(c.x - size * 3); x <= c.x + size * 3; ++x) {
        double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) / size;
        if (d < 1) s.plot(x, y, 255);
        else if (d < 2.4) s.plot(x, y, static_cast<int>(200 * (2.4 - d) / 1.4), Ink::Lighten);
      }
    double grow = std::clamp((size - 3.5) / 1.2, 0.0, 1.0);
    if (grow > 0) {
      double reach = size * 4.2 * grow;
      draw_line(s, {c.x - reach, c.y}, {c.x + reach, c.y}, 2.0, 255, Ink::Lighten);
      draw_line(s, {c.x, c.y - reach}, {c.x, c.y + reach}, 2.0, 255, Ink::Lighten);
    }
  }
}
