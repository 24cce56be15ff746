// Record 1: five metaballs that drift together and apart in the lower two thirds of the
// picture (rows 60 and below, clear of the captions above). The player shows the stored
// frames forward over the even ones and back over the odd ones, so each ball travels a short
// eased arc from one end of its path to the other and comes back. Everything is drawn as
// lines on black: the surface (field = 1) as a solid outline, one contour of the field
// rippling round the group and one inside the bodies, towards the cores. Few lines, so that
// no pixel sees more than a couple of them pass on each way of the drift.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Frames = 35;

struct Ball {
  double radius;
  double x, y;    // middle of the path
  double dx, dy;  // from the middle to the end of the path
  double bow;     // sideways bulge of the path, in pixels
};

constexpr Ball Balls[] = {
    {20, 106, 120, 12, -5, 3}, {17, 160, 114, -3, 9, -4}, {18, 215, 124, -13, -4, 3},
    {14, 133, 150, 9, 4, -2}, {15, 190, 152, -9, 3, 2},
};
constexpr int BallCount = sizeof Balls / sizeof Balls[0];

}  // namespace

void draw_metaballs(Shades& s, double t) {
  // -1 at the first stored frame, +1 at the last, slowing into both ends, and slowest
  // round the first: the rows that restart the animation again and again within a beat
  // then barely move it.
  double u = std::clamp(t * Frames / (Frames - 1), 0.0, 1.0);
  double p = -std::cos(Pi * (0.5 * u + 0.5 * u * u * (3 - 2 * u)));
  double cx[BallCount], cy[BallCount];
  for (int i = 0; i < BallCount; ++i) {
    const Ball& b = Balls[i];
    double len = std::hypot(b.dx, b.dy);
    double bulge = b.bow * (1 - p * p);
    cx[i] = b.x + b.dx * p - b.dy / len * bulge;
    cy[i] = b.y + b.dy * p + b.dx / len * bulge;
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
      bool lit = on_contour(1.0, 2.2) || on_contour(0.45, 1.0) || on_contour(2.6, 1.0);
      if (lit) s.plot(x, y, 255);
    }
}
