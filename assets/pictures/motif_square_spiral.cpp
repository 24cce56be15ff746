// Record 2: nested squares, each turned against its neighbours, that twist one way and back.
// The player shows the stored frames forward over the even ones and back over the odd ones,
// so the twist is stored from one end of its swing to the other and reverses at both ends.
// Few squares with thick solid edges: as they turn, only the edges move, a few pixels a step.
// At the show's fastest speed the swing comes round five times a second, so every corner
// sweeps no more than about four pixels end to end.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Frames = 10;
struct Square {
  double half;   // half side, in pixels
  double angle;  // turn in the middle of the swing
  double swing;  // turn from the middle to either end of the swing
};
constexpr Square Squares[] = {
    {13, 0.20, 0.08}, {27, -0.05, -0.045}, {46, 0.30, 0.03}, {72, 0.05, -0.021}, {108, 0.35, 0.014},
};

}  // namespace

void draw_square_spiral(Shades& s, double t) {
  // -1 at the first stored frame, +1 at the last, slowing into both ends.
  double u = -std::cos(Pi * t * Frames / (Frames - 1));
  for (const Square& sq : Squares) {
    double angle = sq.angle + sq.swing * u;
    std::vector<Point> corners;
    for (int c = 0; c < 4; ++c) {
      double a = angle + Pi / 2 * c + Pi / 4;
      corners.push_back({160 + std::cos(a) * sq.half * 1.4142, 100 + std::sin(a) * sq.half * 1.4142});
    }
    draw_outline(s, corners, std::clamp(sq.half * 0.16, 5.0, 12.0), 255, Ink::Lighten);
  }
}
