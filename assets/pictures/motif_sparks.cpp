// Record 8: a swarm of glowing sparks that spells the names of the free projects the show
// stands on. Each spark is a solid core in a fainter rim. The swarm rests on one name at
// each end of the motion and on a third in its middle, and flies between them along a turning
// Lissajous knot, the nearer sparks with a four-pointed glint; at rest the sparks twinkle a
// little, so that the trails pass, which drags a flying spark into a streak, lets a resting
// name build up bright and sharp. The player runs the stored frames forth and back, so every
// showing passes each name, one resting at each turn and the middle one on the way out and on
// the way back, for ten shown frames and more at the speeds the verses play the record at.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assets/pictures/font.h"
#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int SparkCount = 100;  // at least the font pixels of the longest name
// The names, in the order of the motion, and where in it each is held: from the first stored
// frame to `rest_end` of the first name, around the middle, and from `rest_start` of the last.
const char* const Names[3] = {"SDL", "DEBIAN", "FFMPEG"};
constexpr double FirstRestEnd = 10.0 / 80, MiddleRestStart = 31.0 / 80, MiddleRestEnd = 49.0 / 80,
                 LastRestStart = 70.0 / 80;
constexpr double CellPixels = 7.0;  // a font pixel of a name, in picture pixels
constexpr double NameRow = 64;      // the top of the names' letters: clear of the caption below

Vec3 knot(double a) { return {std::sin(3 * a + 0.7) * 1.9, std::sin(2 * a) * 0.8, std::sin(5 * a + 1.2) * 1.3}; }

// Picture positions of the sparks spelling `name`: every font pixel of it gets a spark, and
// the sparks beyond that double the pixels in turn.
std::vector<Point> spelled(const std::string& name) {
  std::vector<Cell> cells = text_cells(name);
  int width = 0;
  for (const Cell& c : cells) width = std::max(width, c.x + 1);
  const double left = FrameWidth / 2.0 - width * CellPixels / 2;
  std::vector<Point> at;
  for (int i = 0; i < SparkCount; ++i) {
    const Cell& c = cells[(i * 37) % cells.size()];  // spread the doubled ones over the name
    at.push_back({left + (c.x + 0.5) * CellPixels, NameRow + (c.y + 0.5) * CellPixels});
  }
  return at;
}

// Which two names the moment lies between, and how far along the flight from the first to
// the second (0 while resting on the first).
struct Leg {
  int from, to;
  double along;
};

Leg leg_at(double t) {
  auto ease = [](double a, double b, double x) { return to_and_fro(std::clamp((x - a) / (b - a), 0.0, 1.0)); };
  if (t < FirstRestEnd) return {0, 0, 0};
  if (t < MiddleRestStart) return {0, 1, ease(FirstRestEnd, MiddleRestStart, t)};
  if (t < MiddleRestEnd) return {1, 1, 0};
  if (t < LastRestStart) return {1, 2, ease(MiddleRestEnd, LastRestStart, t)};
  return {2, 2, 0};
}

void draw_spark(Shades& s, Point c, double size, double glint) {
  for (int y = static_cast<int>(c.y - size * 3); y <= c.y + size * 3; ++y)
    for (int x = static_cast<int>(c.x - size * 3); x <= c.x + size * 3; ++x) {
      double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) / size;
      if (d < 1) s.plot(x, y, 255);
      else if (d < 1.7) s.plot(x, y, 255, Ink::Lighten);
    }
  if (glint > 0) {
    double reach = size * 4.2 * glint;
    draw_line(s, {c.x - reach, c.y}, {c.x + reach, c.y}, 2.0, 255, Ink::Lighten);
    draw_line(s, {c.x, c.y - reach}, {c.x, c.y + reach}, 2.0, 255, Ink::Lighten);
  }
}

}  // namespace

void draw_sparks(Shades& s, double t) {
  static const std::vector<Point> Spelled[3] = {spelled(Names[0]), spelled(Names[1]), spelled(Names[2])};
  Camera cam;
  const Leg leg = leg_at(t);
  const double flight = std::sin(Pi * leg.along);  // 0 at rest, 1 halfway between two names
  Mat3 turn = rotation_x(0.3) * rotation_y(2.2 * t - 1.1);
  for (int i = 0; i < SparkCount; ++i) {
    const Point a = Spelled[leg.from][i], b = Spelled[leg.to][i];
    // The names drift slowly across the picture the whole time, so that no rest stands still.
    Point p{a.x + (b.x - a.x) * leg.along + 20 * (t - 0.5), a.y + (b.y - a.y) * leg.along};
    // In flight the spark leaves the straight way for its place on the knot.
    Vec3 k = Vec3{0, 0, 4.9} + turn * knot(TwoPi * (i + 3 * t) / SparkCount);
    Projected q = cam.project(k);
    p.x += (q.x - p.x) * flight;
    p.y += (q.y - p.y) * flight;
    const double depth = 4.9 + (k.z - 4.9) * flight;
    // At rest each spark swells and shrinks a little, each in its own phase.
    const double twinkle = (1 - flight) * 0.35 * std::sin(TwoPi * (1.5 * t + i * 0.137));
    const double size = 12.0 / depth + twinkle;
    draw_spark(s, p, std::max(size, 1.2), flight * std::clamp((17.0 / depth - 3.5) / 1.2, 0.0, 1.0));
  }
}
