// Record 1: five large metaballs that drift together and apart in the lower two thirds of
// the picture (rows 64 and below, clear of the captions above). The player shows the stored
// frames forward over the even ones and back over the odd ones, so each ball travels a short
// eased arc from one end of its path to the other and comes back. The bodies are solid,
// cut only by thin dark contours of the field round the cores, and one more contour ripples
// round the group in a 2-pixel stroke. Solid bodies over a third of the picture keep their
// contrast under the finale's block brightening, which lifts every 20-pixel block by its
// own mean: lit blocks go white, empty ones stay at the ramp's grey.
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
    {34, 78, 128, 15, -6, 4}, {30, 160, 116, -4, 9, -5}, {33, 242, 128, -16, -5, 4},
    {28, 118, 166, 11, 4, -3}, {29, 204, 166, -11, 3, 3},
};
// The body is solid where the field passes Surface, and keeps clear of Top.
constexpr double Surface = 1.0;
constexpr int Top = 64;
// One more contour of the field ripples round the group.
constexpr double Ripple = 0.6;
constexpr int BallCount = sizeof Balls / sizeof Balls[0];

}  // namespace

void draw_metaballs(Shades& s, double t) {
  // -1 at the first stored frame, +1 at the last, slowing into both ends but never to a
  // standstill, so that the turns show no still frames.
  double u = std::clamp(t * Frames / (Frames - 1), 0.0, 1.0);
  double p = 2 * (0.6 * to_and_fro(u) + 0.4 * u) - 1;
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
      if (y < Top) continue;
      if (on_contour(Ripple, 1.0)) s.plot(x, y, 255);
      if (f < Surface || on_contour(2.4, 1.0) || on_contour(1.5, 0.75)) continue;
      s.plot(x, y, 255);
    }
}
