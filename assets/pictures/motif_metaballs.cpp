// Record 1: five metaballs on closed orbits. The surface (field = 1) is a solid outline
// around a dithered, lit body; two fainter contour lines of the field ripple around it.
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

struct Ball {
  double radius;
  int fx, fy;  // whole turns per cycle, so every orbit closes
  double ax, ay, px, py;
};

constexpr Ball Balls[] = {
    {30, 1, 2, 95, 45, 0.0, 0.5}, {24, 2, 1, 70, 60, 1.3, 2.0}, {27, -1, 1, 110, 35, 2.6, 4.1},
    {20, 1, -2, 55, 70, 4.0, 1.1}, {34, 1, 1, 40, 30, 5.1, 3.3},
};

}  // namespace

void draw_metaballs(Shades& s, double t) {
  double cx[5], cy[5];
  for (int i = 0; i < 5; ++i) {
    cx[i] = 160 + Balls[i].ax * std::sin(TwoPi * Balls[i].fx * t + Balls[i].px);
    cy[i] = 100 + Balls[i].ay * std::sin(TwoPi * Balls[i].fy * t + Balls[i].py);
  }
  const Vec3 light = normalized({-0.5, -0.7, 0.6});
  for (int y = 0; y < FrameHeight; ++y)
    for (int x = 0; x < FrameWidth; ++x) {
      double px = x + 0.5, py = y + 0.5, f = 0, gx = 0, gy = 0;
      for (int i = 0; i < 5; ++i) {
        double dx = px - cx[i], dy = py - cy[i];
        double r2 = Balls[i].radius * Balls[i].radius;
        double d2 = dx * dx + dy * dy + 1e-6;
        double v = r2 / d2;
        f += v;
        gx += -2 * v * dx / d2;
        gy += -2 * v * dy / d2;
      }
      double g = std::sqrt(gx * gx + gy * gy) + 1e-9;
      // Distance to a contour, in pixels, from the field's value and slope.
      auto near_level = [&](double level, double half_width) { return std::fabs(f - level) / g < half_width; };
      int shade = 0;
      if (near_level(1.0, 1.6)) {
        shade = 255;
      } else if (f > 1.0) {
        // A fake normal from the slope gives the body a lit, rounded look.
        double k = std::min(1.0, 1.0 / (g * 6));
        Vec3 n = normalized({gx * 6, gy * 6, 1.0 + k * 4});
        double lambert = std::max(0.0, dot(n, light));
        shade = static_cast<int>(20 + 170 * lambert * lambert);
      } else if (near_level(0.55, 1.1) || near_level(0.3, 1.0)) {
        shade = f > 0.5 ? 200 : 120;
      }
      s.plot(x, y, shade);
    }
}
