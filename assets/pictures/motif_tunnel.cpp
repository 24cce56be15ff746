// Record 0: a checkered tunnel that flies towards the eye. Every pixel is traced into the
// tunnel's wall: its distance from the far end gives the depth, so the rings of checks lie
// closer together and the checks grow smaller towards the vanishing point, and its angle
// gives the segment. Light falls with depth, and the far end is a dark hole. The player shows
// the stored frames forward over the even ones and back over the odd ones, so the flight is
// a swing: over the stored frames the checks travel one ring towards the eye while the far
// end sways from left to right and the wall turns a little; on the way back all of it
// reverses.
//
// The finale plays the tunnel under the accelerating film roll, which shows only columns
// 34 to 285 of source rows 9 to 191 and slides them up and down by more rows every frame: a
// pixel there shows a different row of its column each frame, and flickers unless nearly
// all of its column is dark. So the checks are solid only outside that window, where the
// tunnel is nearest; inside it every check is cut down to a small tile at its centre, and to
// a smaller one beside the window's sides, where the roll's sprocket holes already flash.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int Frames = 63;
constexpr int Segments = 20;      // checks round a ring (even, so the checker closes)
constexpr double Stretch = 1.55;  // the tunnel is wider than high, like the picture
// A pixel at distance r from the far end lies at ring RingScale / r: rings crowd together
// towards the vanishing point.
constexpr double RingScale = 640;
constexpr double Travel = 1.0;  // rings passed from one end of the swing to the other
// Light by ring: full up to NearRing, none beyond FarRing, where the hole begins.
constexpr double NearRing = 7, FarRing = 22;
// The roll's window.
constexpr int WindowLeft = 34, WindowRight = 285, WindowTop = 9, WindowBottom = 191;
// Columns lit in full at each side of the window.
constexpr int GateEdge = 3;
// Inside it a check keeps a tile of this share of its size, in rings and in segments.
constexpr double TileMiddle = 0.6, TileSide = 0.28, TileDark = 0.34;
// Outside the window the dark checks are lit too, more thinly.
constexpr int DarkCheck = 110;
constexpr int SideWidth = 76;  // columns beside each side of the window that keep the small tiles
// The caption's plate: its lit pixels lie in columns 100 to 222 and rows 25 to 53.
constexpr double PlateX = 161.5, PlateY = 39.5, PlateHalfWidth = 68, PlateHalfHeight = 19;

// Where the swing is, eased so that it slows into both of its ends: 0 at the first stored
// frame, 1 at the last.
double swing(double t) {
  double u = std::clamp(t * Frames / (Frames - 1), 0.0, 1.0);
  return 0.5 - 0.5 * std::cos(Pi * u);
}

bool in_window(int x, int y) {
  return x >= WindowLeft && x <= WindowRight && y >= WindowTop && y <= WindowBottom;
}

// The window's left and right edges are lit from top to bottom: the roll slides such a
// column onto itself, so it stays lit but for the black bar between two film frames, and
// frames the rolled picture with a steady line.
bool on_gate_edge(int x, int y) {
  return y >= WindowTop && y <= WindowBottom &&
         ((x >= WindowLeft && x < WindowLeft + GateEdge) || (x <= WindowRight && x > WindowRight - GateEdge));
}

bool on_plate(int x, int y) {
  double dx = std::fabs(x + 0.5 - PlateX) / PlateHalfWidth, dy = std::fabs(y + 0.5 - PlateY) / PlateHalfHeight;
  return std::pow(dx, 1 / 0.3) + std::pow(dy, 1 / 0.3) <= 1;
}

}  // namespace

void draw_tunnel(Shades& s, double t) {
  const double sw = swing(t);
  const double travel = Travel * sw;
  const double spin = 0.15 * (2 * sw - 1);  // in segments
  // The far end sways along a low arc, eased a little more than the flight, so that it is
  // slower still in the first stored frames: rows that put the phase back to 0 several times
  // a second then leave the small checks near the far end almost where they were.
  const double sway = sw + 0.5 * (sw * sw * (3 - 2 * sw) - sw);
  const double cx = FrameWidth / 2.0 + 10 * (2 * sway - 1);
  const double cy = FrameHeight / 2.0 - 4 * std::sin(Pi * sway);
  for (int y = 0; y < FrameHeight; ++y)
    for (int x = 0; x < FrameWidth; ++x) {
      if (on_plate(x, y)) continue;
      if (on_gate_edge(x, y)) {
        s.plot(x, y, 255);
        continue;
      }
      const double dx = (x + 0.5 - cx) / Stretch, dy = y + 0.5 - cy;
      const double r = std::max(1e-3, std::sqrt(dx * dx + dy * dy));
      const double ring = RingScale / r - travel;
      if (ring + travel > FarRing) continue;
      const double seg = (std::atan2(dy, dx) + Pi) / TwoPi * Segments + spin;
      const double fr = ring - std::floor(ring), fs = seg - std::floor(seg);
      const bool lit_check = ((static_cast<int>(std::floor(ring)) + static_cast<int>(std::floor(seg))) & 1) == 0;
      const bool window = in_window(x, y);
      const bool side = x < WindowLeft + SideWidth || x > WindowRight - SideWidth;
      if (!lit_check && window && side) continue;
      if (window) {
        const double half = 0.5 * (side ? TileSide : lit_check ? TileMiddle : TileDark);
        if (std::fabs(fr - 0.5) > half || std::fabs(fs - 0.5) > half) continue;
      }
      const double light = std::clamp((FarRing - (ring + travel)) / (FarRing - NearRing), 0.0, 1.0);
      const int shade = static_cast<int>((lit_check ? 255 : DarkCheck) * light);
      // Inside the window light is shaded by vertical threads, which keep a tile one run down
      // its column; outside it by the ordered dither.
      if (window ? thread_lit(x, shade) : shade > dither_threshold(x, y)) s.plot(x, y, 255);
    }
}
