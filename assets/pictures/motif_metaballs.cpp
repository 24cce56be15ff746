// Record 1: six metaballs on closed orbits, merging and parting. The surface (field = 1) is
// a solid outline round a body that glows brighter towards the cores through the dither;
// two contour lines of the field ripple round the group.
#include <algorithm>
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
    {21, 1, 2, 110, 55, 0.0, 0.5}, {17, 2, 1, 85, 65, 1.3, 2.0}, {19, -1, 1, 125, 45, 2.6, 4.1},
    {15, 1, -2, 70, 70, 4.0, 1.1}, {23, 1, 1, 50, 35, 5.1, 3.3}, {14, -2, 1, 130, 60, 3.7, 5.5},
};
constexpr int BallCount = sizeof Balls / sizeof Balls[0];

}  // namespace

void draw_metaballs(Shades& s, double t) {
  double cx[BallCount], cy[BallCount];
  for (int i = 0; i < BallCount; ++i) {
    cx[i] = 160 + Balls[i].ax * std::sin(TwoPi * Balls[i].fx * t + Balls[i].px);
    cy[i] = 100 + Balls[i].ay * std::sin(TwoPi * Balls[i].fy * t + Balls[i].py);
  }
  for (int y = 0; y < FrameHeight; ++y)
    for (int x = 0; x < FrameWidth; ++x) {
      double px = x + 0.5, py = y + 0.5, f = 0, gx = 0, gy = 0;
      for (int i = 0; i < BallCount; ++i) {
        double dx = px - cx[i], dy = py - cy[i];
        double d2 = dx * dx + dy * dy + 1e-6;
        double v = Balls[i].radius * Balls[i].radius / d2;
        f += v;
        gx += -2 * v * dx / d2;
        gy += -2 * v * dy / d2;
      }
      double slope = std::sqrt(gx * gx + gy * gy) + 1e-9;
      // Distance in pixels to the contour at `level`, from the field's value and slope.
      auto on_contour = [&](double level, double half_width) { return std::fabs(f - level) / slope < half_width; };
      int shade = 0;
      if (f < 2.0 && on_contour(1.0, 1.7)) {
        shade = 255;
      } else if (f > 1.0) {
        shade = static_cast<int>(std::min(235.0, 40 + 150 * (1 - 1 / f) * (1 - 1 / f) * 2.2));
      } else if (on_contour(0.5, 1.0) || on_contour(0.27, 1.0)) {
        shade = 255;
      }
      s.plot(x, y, shade);
    }
}
