// Record 0: a winding tunnel that flies towards the eye. Its wall is cut into bands by rings;
// every other band is a lit panel, drawn as vertical threads whose density falls with depth,
// and every ring is a solid stroke of 2 to 3 pixels. The player shows the stored frames forward
// over the even ones and back over the odd ones, so the flight is a swing: over the stored
// frames the rings travel two ring spacings towards the eye while the far end sways from left
// to right and the rails turn a little; on the way back all of it reverses.
//
// The panels are threads rather than a dither because the finale plays the tunnel under the
// accelerating film roll, which slides the picture up and down by more rows every frame: a
// thread slides along itself, and at the tunnel's sides, where the roll's sprocket holes
// already flash, a column lies in one band over a long run of rows. A band's threads are the
// same columns all the way round, so a band that widens as it nears the eye only adds lit
// pixels beside those lit before, and a 20-pixel block's level changes gradually.
#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Frames = 63;
constexpr int Rings = 9;  // enough that new rings come in at the far end as the others near
constexpr int Rails = 4;
// Ring i lies at depth Near x RingRatio^(i + 1 - travel): on the screen each ring is the same
// fraction smaller than the one before.
constexpr double RingRatio = 1.5;
constexpr double Near = 1.3;
constexpr double Travel = 0.6;  // ring spacings from one end of the swing to the other
// The tunnel ends in a dark hole a little beyond the fifth ring.
constexpr double Far = 6.4;
constexpr double Eye = 0.6;
// Rings narrow to nothing over the last stretch before the far end, so that none appears at
// once as the others near the eye.
constexpr double FarTaper = 1.6;
// The film roll of the finale shows columns 34 to 285 only: the mouth lies outside them.
constexpr int MouthLeft = 34, MouthRight = 285;
constexpr double Deep = 9.0;  // the depth at which the centre line bends fully
// The caption's plate: its lit pixels lie in columns 100 to 222 and rows 25 to 53.
constexpr double PlateX = 161.5, PlateY = 39.5, PlateHalfWidth = 68, PlateHalfHeight = 19;

// Where the swing is, eased so that it slows into both of its ends: 0 at the first stored
// frame, 1 at the last.
double swing(double t) {
  double u = std::clamp(t * Frames / (Frames - 1), 0.0, 1.0);
  return 0.5 - 0.5 * std::cos(Pi * u);
}

// The tunnel's centre line at depth z, bending more the deeper it goes.
Vec3 axis_at(double z, double s) {
  double bend = std::clamp((z - Near) / (Deep - Near), 0.0, 1.0);
  bend *= bend;
  return {(s - 0.5) * 0.25 * bend, (0.5 - std::fabs(s - 0.5)) * 0.15 * bend, z};
}

// Strokes are 2.5 pixels wide in the middle of the picture and narrow to 1.4 towards its
// sides: there the finale's film roll also slides its sprocket holes past, and a line that
// the roll slides across a pixel makes it flicker, the more the wider the line.
double stroke(Point a, Point b) {
  double side = std::fabs(0.5 * (a.x + b.x) - FrameWidth / 2.0);
  return 2.5 - 1.1 * std::clamp((side - 32) / 18, 0.0, 1.0);
}


}  // namespace

void draw_tunnel(Shades& s, double t) {
  Camera cam;
  cam.focal = 150;
  const double sw = swing(t);
  const double spin = 0.05 * (2 * sw - 1);
  const double travel = Travel * sw;
  auto rim = [&](double z, double angle) {
    Vec3 c = axis_at(z, sw);
    return cam.project({c.x + std::cos(angle) * 1.1, c.y + std::sin(angle), z}).pt();
  };
  auto ring_depth = [&](int i) { return Near * std::pow(RingRatio, i + 1 - travel); };
  constexpr int Segments = 64;


  // The mouth: the near walls at the picture's sides, lit threads from the top row to the
  // bottom one, that hold still while the tunnel flies.
  for (int x = 0; x < FrameWidth; ++x)
    if ((x < MouthLeft || x > MouthRight) && thread_lit(x, 120))
      for (int y = 0; y < FrameHeight; ++y) s.plot(x, y, 255);
  // Rails, from the eye to the far end, in short pieces so they follow the bend.
  constexpr int Steps = 24;
  for (int r = 0; r < Rails; ++r) {
    double angle = TwoPi * r / Rails + spin;
    for (int k = 0; k < Steps; ++k) {
      double z0 = Eye + (Far - Eye) * k / Steps, z1 = Eye + (Far - Eye) * (k + 1) / Steps;
      Point a = rim(z0, angle), b = rim(z1, angle);
      // The upright rails slide along themselves under the roll and may be wide.
      bool upright = std::fabs(std::cos(angle)) < 0.2;
      draw_line(s, a, b, upright ? 8.0 : 0.8 * stroke(a, b), 255, Ink::Lighten);
    }
  }
  // Rings: solid strokes.
  for (int i = -2; i <= Rings; ++i) {
    double z = ring_depth(i);
    if (z < Eye || z > Far) continue;
    const double taper = std::clamp((Far - z) / FarTaper, 0.0, 1.0);
    for (int k = 0; k < Segments; ++k) {
      double a0 = TwoPi * k / Segments, a1 = TwoPi * (k + 1) / Segments;
      Point a = rim(z, a0), b = rim(z, a1);
      draw_line(s, a, b, stroke(a, b) * taper, 255, Ink::Lighten);
    }
  }
  // A dark plate, framed, for the caption laid over the tunnel ("stay tuned", band 9 at
  // x 100, y 20): a caption is OR-ed onto the picture and reads only on black.
  std::vector<Point> plate;
  for (int k = 0; k < 40; ++k) {
    double a = TwoPi * k / 40;
    double cx = std::cos(a), cy = std::sin(a);
    plate.push_back({PlateX + PlateHalfWidth * std::copysign(std::pow(std::fabs(cx), 0.3), cx),
                     PlateY + PlateHalfHeight * std::copysign(std::pow(std::fabs(cy), 0.3), cy)});
  }
  fill_polygon(s, plate, 0);
  // (no outline: under the finale's film roll every line across a column flickers)
}
