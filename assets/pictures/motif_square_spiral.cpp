// Record 2: a zoom through nested squares, each a little larger and a little turned against
// the one inside it. In one cycle each square grows into the next one's place, so the loop
// closes; the smallest squares are born faint and grow solid.
#include <cmath>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

void draw_square_spiral(Shades& s, double t) {
  constexpr double Growth = 1.28;     // size ratio of neighbouring squares
  constexpr double Turn = Pi / 14;    // angle between neighbours
  constexpr double Smallest = 3.0;    // half side, in pixels, of square 0 at t = 0
  for (int i = 0; i < 26; ++i) {
    double k = i + t;
    double half = Smallest * std::pow(Growth, k);
    if (half > 420) break;
    double angle = Turn * k;
    std::vector<Point> corners;
    for (int c = 0; c < 4; ++c) {
      double a = angle + Pi / 2 * c + Pi / 4;
      corners.push_back({160 + std::cos(a) * half * 1.4142, 100 + std::sin(a) * half * 1.4142});
    }
    double width = std::max(2.0, half * 0.07);
    int shade = static_cast<int>(std::min(255.0, 255 * (k / 4.0)));
    draw_outline(s, corners, width, shade, Ink::Lighten);
  }
}
