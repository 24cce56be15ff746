// Record 5: a low glide along a valley between wireframe hills towards a striped setting
// sun: the glider surges forward and eases back while it weaves from one side of the valley
// to the other and rises a little. The hills hide the sun and the lines behind them; far
// lines fade into the dither, and so do the nearest ones at the foot of the picture, where
// a caption stands.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Columns = 25;   // grid lines across
constexpr int Rows = 34;      // grid lines along the flight
constexpr double Spacing = 0.5;
constexpr int RepeatRows = 8;
constexpr double Repeat = RepeatRows * Spacing;
constexpr double CameraHeight = 0.55;
constexpr double Surge = 0.85;  // depth travelled from one turning point to the other
constexpr double Weave = 0.6;   // sideways travel from one turning point to the other
constexpr double Rise = 0.08;
constexpr int FootTop = 158, FootFull = 170;  // rows where the near field dims, fully from FootFull
constexpr int FootShade = 70;

double height(double x, double z) {
  double side = std::max(0.0, std::fabs(x) - 0.9);
  double w = TwoPi / Repeat;
  double ridge = 0.55 + 0.35 * std::sin(w * z + x * 0.9) + 0.25 * std::sin(2 * w * z - x * 1.7 + 1.0) +
                 0.12 * std::cos(3 * w * z + x * 2.3);
  return side * side * 0.16 * ridge - 0.05 * std::cos(w * z * 2 + x);
}

}  // namespace

void draw_terrain(Shades& s, double t) {
  Camera cam;
  cam.focal = 200;
  cam.cy = 82;
  // The sun: a disc cut by dark stripes that widen towards its lower edge.
  Point sun{160, 58};
  constexpr double SunRadius = 46;
  for (int y = 0; y < FrameHeight; ++y)
    for (int x = 0; x < FrameWidth; ++x) {
      double dx = x + 0.5 - sun.x, dy = y + 0.5 - sun.y;
      if (dx * dx + dy * dy > SunRadius * SunRadius) continue;
      double below = dy / SunRadius;  // -1 top, 1 bottom
      if (below > 0) {
        double stripe = std::fmod(dy, 8.0);
        if (stripe < 1.5 + below * 5) continue;
      }
      s.plot(x, y, static_cast<int>(200 - 90 * std::max(0.0, -below)));
    }
  // A few fixed stars.
  static const Point Stars[] = {{24, 12}, {58, 36}, {96, 8}, {132, 26}, {212, 14}, {248, 40},
                                {286, 10}, {304, 34}, {40, 62}, {272, 64}, {188, 6}, {12, 44}};
  for (Point p : Stars) draw_disc(s, p, 1.2, 255);

  double u = to_and_fro(t);
  double travel = Surge * u, side = Weave * (u - 0.5), lift = Rise * std::sin(Pi * u);
  // Grid rows sit at world depths n * Spacing; the camera is at world depth `travel`.
  double first = std::ceil((travel + 0.3) / Spacing);
  std::vector<Projected> grid(Columns * Rows);
  std::vector<double> depth(Columns * Rows);
  for (int j = 0; j < Rows; ++j)
    for (int i = 0; i < Columns; ++i) {
      double world = (first + j) * Spacing;
      double x = (i - (Columns - 1) / 2.0) * Spacing * 0.9;
      double z = world - travel;
      grid[j * Columns + i] = cam.project({x - side, height(x, world) - CameraHeight - lift, z});
      depth[j * Columns + i] = z;
    }
  double far = (Rows - 1) * Spacing;
  auto fade = [&](double z) {
    double f = std::clamp(1.0 - z / far, 0.0, 1.0);
    return static_cast<int>(255 * std::min(1.0, f * 1.7));
  };
  // Painter's order, far strips first: each strip blacks out what lies behind it, then draws
  // its own four edges.
  for (int j = Rows - 2; j >= 0; --j) {
    for (int i = 0; i + 1 < Columns; ++i) {
      Projected a = grid[j * Columns + i], b = grid[j * Columns + i + 1];
      Projected c = grid[(j + 1) * Columns + i + 1], d = grid[(j + 1) * Columns + i];
      fill_polygon(s, {a.pt(), b.pt(), c.pt(), d.pt()}, 0);
    }
    for (int row = j + 1; row >= j; --row) {
      double z = depth[row * Columns];
      double width = std::max(2.0, 3.2 / (z + 0.6));
      for (int i = 0; i < Columns; ++i) {
        Projected a = grid[row * Columns + i];
        if (i + 1 < Columns) draw_line(s, a.pt(), grid[row * Columns + i + 1].pt(), width, fade(z), Ink::Lighten);
        if (row == j) draw_line(s, a.pt(), grid[(j + 1) * Columns + i].pt(), width, fade(z), Ink::Lighten);
      }
    }
  }
  for (int y = FootTop; y < FrameHeight; ++y) {
    double k = std::min(1.0, static_cast<double>(y - FootTop) / (FootFull - FootTop));
    int limit = static_cast<int>(255 + (FootShade - 255) * k);
    for (int x = 0; x < FrameWidth; ++x) s.px[y * FrameWidth + x] = std::min<int>(s.px[y * FrameWidth + x], limit);
  }
}
