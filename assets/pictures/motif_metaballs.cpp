// Record 1: five metaballs that drift together and apart in the lower two thirds of the
// picture (rows 60 and below, clear of the captions above). The player shows the stored
// frames forward over the even ones and back over the odd ones, so each ball travels a short
// eased arc from one end of its path to the other and comes back. The bodies are filled with
// a dither that brightens towards the cores, cut by a dark contour of the field round each
// core; the surface (field = 1) is a solid 3-pixel outline and one more contour of the field
// ripples round the group in a 2-pixel stroke.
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
    {25, 94, 124, 15, -6, 4}, {21, 160, 116, -4, 9, -5}, {23, 226, 126, -16, -5, 4},
    {18, 127, 152, 11, 4, -3}, {19, 194, 153, -11, 3, 3},
};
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
      int shade = 0;
      if (f > 1.0) shade = static_cast<int>(90 + 130 * std::clamp((f - 1.0) / 2.5, 0.0, 1.0));
      if (on_contour(2.6, 1.0)) shade = 0;
      if (on_contour(1.0, 1.5) || on_contour(0.55, 1.0)) shade = 255;
      if (shade > 0) s.plot(x, y, shade);
    }
}
