// Record 0: a flight down a winding, chequered tunnel. In one cycle every ring moves to
// where the next nearer one was and the rails turn by one rail spacing; the two shifts
// together keep the chequer in step, so the end of the cycle is its start. The far end
// fades into the dither, where new rings are born.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Rings = 11;
constexpr int Rails = 12;
constexpr double RingGap = 0.85;
constexpr double Near = 0.45;
constexpr double Far = Near + Rings * RingGap;

// The tunnel's centre line at depth z, bending more the deeper it goes; periodic in t.
Vec3 axis_at(double z, double t) {
  double phase = TwoPi * t;
  double bend = (z - Near) / (Far - Near);
  bend *= bend;
  return {std::sin(phase) * 3.2 * bend, std::sin(phase * 2 + 0.8) * 1.6 * bend, z};
}

// 1 near the eye, 0 from about three quarters of the way down, so the far end is a dark hole.
double fog(double z) { return std::clamp(1.6 - 2.2 * (z - Near) / (Far - Near), 0.0, 1.0); }

}  // namespace

void draw_tunnel(Shades& s, double t) {
  Camera cam;
  cam.focal = 150;
  double spin = TwoPi / Rails * t;
  auto rim = [&](double z, double angle) {
    Vec3 c = axis_at(z, t);
    return cam.project({c.x + std::cos(angle) * 1.3, c.y + std::sin(angle), z}).pt();
  };
  // Ring i sits at depth Near + (i + 1 - t) * RingGap; panels between ring i and i + 1 are
  // chequered by ring and rail index, far ones first.
  constexpr int Arc = 4;  // segments per panel edge, so the rims stay round
  for (int i = Rings - 1; i >= -1; --i) {
    double z0 = std::max(0.05, Near + (i + 1 - t) * RingGap), z1 = std::min(Far, Near + (i + 2 - t) * RingGap);
    if (z0 >= z1) continue;
    int shade = static_cast<int>(110 * fog(z1));
    for (int r = 0; r < Rails; ++r) {
      if ((i + r) & 1) continue;
      std::vector<Point> panel;
      for (int k = 0; k <= Arc; ++k) panel.push_back(rim(z0, spin + TwoPi * (r + static_cast<double>(k) / Arc) / Rails));
      for (int k = Arc; k >= 0; --k) panel.push_back(rim(z1, spin + TwoPi * (r + static_cast<double>(k) / Arc) / Rails));
      fill_polygon(s, panel, shade);
    }
  }
  // Rails, then rings, as solid strokes that thin with depth.
  constexpr int Steps = 24;
  for (int k = Steps - 1; k >= 0; --k) {
    double z0 = Near + (Far - Near) * k / Steps, z1 = Near + (Far - Near) * (k + 1) / Steps;
    int shade = static_cast<int>(255 * fog(z0));
    for (int r = 0; r < Rails; ++r) {
      double angle = TwoPi * r / Rails + spin;
      draw_line(s, rim(z0, angle), rim(z1, angle), std::max(2.0, 4.0 / z0), shade, Ink::Lighten);
    }
  }
  for (int i = Rings - 1; i >= 0; --i) {
    double z = Near + (i + 1 - t) * RingGap;
    int shade = static_cast<int>(255 * fog(z));
    constexpr int Segments = 60;
    for (int k = 0; k < Segments; ++k)
      draw_line(s, rim(z, TwoPi * k / Segments), rim(z, TwoPi * (k + 1) / Segments), std::max(2.0, 7.0 / z), shade,
                Ink::Lighten);
  }
}
