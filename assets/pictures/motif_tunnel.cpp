// Record 0: a winding tunnel drawn in thin lines, rings and rails on black. The player shows
// the stored frames forward over the even ones and back over the odd ones, so the motion is a
// swing stored from one end to the other: the far end sways from left to right and dips, the
// rails turn one way round, and the rings drift a little towards the eye; on the way back all
// of it reverses. Every line moves about a pixel a step, and about a twentieth of the picture
// is lit, so the block brightening of the finale keeps white lines on a mid grey.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Frames = 63;
constexpr int Rings = 5;
constexpr int Rails = 8;
// Ring i lies at depth Near x RingRatio^(i + 1): on the screen each ring is the same fraction
// smaller than the one before, so even the far rings stay several pixels apart and a pixel
// sees at most one ring pass it on each way of the swing.
constexpr double RingRatio = 1.38;
constexpr double Near = 1.3;
// The rails end a little beyond the last ring, leaving the far end a dark hole: lines packed
// there would light whole blocks of the finale's brightening at once as they sway.
constexpr double Far = 6.4;
constexpr double Deep = 9.0;  // the depth at which the centre line bends fully

// Where the swing is, eased so that it slows into both of its ends: 0 at the first stored
// frame, 1 at the last.
double swing(double t) {
  double u = std::clamp(t * Frames / (Frames - 1), 0.0, 1.0);
  return 0.5 - 0.5 * std::cos(Pi * u);
}

// The tunnel's centre line at depth z, bending more the deeper it goes.
Vec3 axis_at(double z, double s) {
  double bend = (z - Near) / (Deep - Near);
  bend *= bend;
  return {(s - 0.5) * 0.25 * bend, (0.5 - std::fabs(s - 0.5)) * 0.15 * bend, z};
}

double stroke(double z) { return std::clamp(2.4 / z, 1.2, 1.7); }

}  // namespace

void draw_tunnel(Shades& s, double t) {
  Camera cam;
  cam.focal = 150;
  const double sw = swing(t);
  const double spin = 0.11 * (2 * sw - 1);
  const double drift = std::pow(RingRatio, -0.15 * sw);
  auto rim = [&](double z, double angle) {
    Vec3 c = axis_at(z, sw);
    return cam.project({c.x + std::cos(angle) * 1.1, c.y + std::sin(angle), z}).pt();
  };
  // Rails, from the eye to the far end, in short pieces so they follow the bend.
  constexpr int Steps = 24;
  constexpr double Eye = 0.6;
  for (int r = 0; r < Rails; ++r) {
    double angle = TwoPi * (r + 0.5) / Rails + spin;
    for (int k = 0; k < Steps; ++k) {
      double z0 = Eye + (Far - Eye) * k / Steps, z1 = Eye + (Far - Eye) * (k + 1) / Steps;
      draw_line(s, rim(z0, angle), rim(z1, angle), stroke(z0), 255, Ink::Lighten);
    }
  }
  // Rings, the nearest one just inside the picture's sides. The film roll of the finale
  // slides the picture faster and faster, until each frame shows a column at rows unrelated
  // to the last, and a column flickers as often as it is lit: the columns beside the
  // sprocket holes hold little more than the rails.
  constexpr int Segments = 64;
  for (int i = 0; i < Rings; ++i) {
    double z = Near * std::pow(RingRatio, i + 1) * drift;
    for (int k = 0; k < Segments; ++k)
      draw_line(s, rim(z, TwoPi * k / Segments), rim(z, TwoPi * (k + 1) / Segments), stroke(z), 255, Ink::Lighten);
  }
}
