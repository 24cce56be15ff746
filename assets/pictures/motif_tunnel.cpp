// Record 0: a flight down a winding tunnel of rings and rails. Each cycle carries every ring
// forward to where the next nearer one was and turns the rails by one rail spacing, so the
// picture at the end of the cycle is the one at its start. Far rings fade into a dither.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Rings = 14;
constexpr int Rails = 10;
constexpr double RingGap = 1.0;
constexpr double Near = 0.6;
constexpr double Far = Near + Rings * RingGap;
constexpr double Radius = 1.0;

// The tunnel's centre line at depth z; periodic in t so the loop closes.
Vec3 axis_at(double z, double t) {
  double phase = TwoPi * t;
  double bend = (z - Near) / (Far - Near);
  bend *= bend;
  return {std::sin(phase + z * 0.35) * 1.6 * bend, std::cos(phase * 2 + z * 0.27) * 0.9 * bend, z};
}

// Shade falls off with depth and reaches 0 at the far end, where rings are born.
int fog(double z) {
  double f = 1.0 - (z - Near) / (Far - Near);
  f = std::clamp(f, 0.0, 1.0);
  return static_cast<int>(255 * std::min(1.0, f * 1.6));
}

}  // namespace

void draw_tunnel(Shades& s, double t) {
  Camera cam;
  cam.focal = 150;
  double spin = TwoPi / Rails * t;
  auto rim = [&](double z, double angle) {
    Vec3 c = axis_at(z, t);
    return Vec3{c.x + std::cos(angle) * Radius * 1.3, c.y + std::sin(angle) * Radius, z};
  };
  // Rails: segments between ring positions, far to near.
  constexpr int Steps = 28;
  for (int k = Steps - 1; k >= 0; --k) {
    double z0 = Near + (Far - Near) * k / Steps, z1 = Near + (Far - Near) * (k + 1) / Steps;
    for (int r = 0; r < Rails; ++r) {
      double angle = TwoPi * r / Rails + spin;
      Projected a = cam.project(rim(z0, angle)), b = cam.project(rim(z1, angle));
      double width = std::max(2.0, 7.0 / z0);
      draw_line(s, a.pt(), b.pt(), width, fog(z0) * 3 / 4, Ink::Lighten);
    }
  }
  // Rings from far to near; ring i sits at Near + (i + 1 - t) * RingGap.
  for (int i = Rings - 1; i >= 0; --i) {
    double z = Near + (i + 1 - t) * RingGap;
    if (z >= Far) continue;
    int shade = fog(z);
    double width = std::max(2.0, 9.0 / z);
    constexpr int Segments = 48;
    for (int k = 0; k < Segments; ++k) {
      Projected a = cam.project(rim(z, TwoPi * k / Segments));
      Projected b = cam.project(rim(z, TwoPi * (k + 1) / Segments));
      draw_line(s, a.pt(), b.pt(), width, shade, Ink::Lighten);
    }
  }
}
