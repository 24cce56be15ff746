// Record 8: a swarm of glowing sparks, lamps of a sign, that spells the names of the free
// projects the show stands on. It rests on one set of names at each end of the motion and on
// a third in its middle: SDL large, then DEBIAN over LIBXMP, then FFMPEG over OPENMPT. Every
// set fills about the same box, and each spark's place in one set lies near its place in the
// next, so between two rests the lamps swim a short way into the new letters instead of
// flying off. At rest every spark circles its place, each in its own phase, so a resting
// name shimmers and never stands still while its letters keep their shape; the trails pass
// lets it build up bright. The player runs the stored frames forth and back, so every
// showing passes each set, one resting at each turn and the middle one on the way out and on
// the way back, ten played steps each.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assets/pictures/font.h"
#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr int SparkCount = 200;  // at least the lamps of the fullest set of names

// A set of names, one line each, and how many lamps of a line a font pixel takes on a side:
// a short name stands in lamps twice as large, four to a font pixel.
struct NameSet {
  const char* lines[2];
  int lamps_per_cell;
};
const NameSet Sets[3] = {{{"SDL", nullptr}, 2}, {{"DEBIAN", "LIBXMP"}, 1}, {{"FFMPEG", "OPENMPT"}, 1}};

// Where in the motion each set is held: from the first stored frame to FirstRestEnd, from
// MiddleRestStart to MiddleRestEnd, and from LastRestStart on. A rest at a turn spans ten
// stored frames, which the player shows as ten steps in a row; the middle one twenty, shown
// as ten on the way out and ten on the way back.
constexpr double FirstRestEnd = 10.0 / 80, MiddleRestStart = 30.0 / 80, MiddleRestEnd = 50.0 / 80,
                 LastRestStart = 70.0 / 80;
constexpr double LampPitch = 7.0;   // picture pixels from one lamp to the next
constexpr double BlockMiddle = 78;  // the middle row of every set: clear of the caption below
constexpr double LineGap = 14;      // between the two lines of a set
constexpr double LampRadius = 2.9;  // lamps that nearly touch
constexpr double Circle = 1.6;      // the radius of a spark's circling about its place
constexpr double Turns = 4.0;       // its turns over the whole record

// The lamps of a set, centred on the picture's middle column and on BlockMiddle.
std::vector<Point> lamps(const NameSet& set) {
  const int lines = set.lines[1] ? 2 : 1;
  const double cell = LampPitch * set.lamps_per_cell;
  const double height = lines * FontCapRows * cell + (lines - 1) * LineGap;
  std::vector<Point> at;
  for (int line = 0; line < lines; ++line) {
    const std::vector<Cell> cells = text_cells(set.lines[line]);
    int width = 0;
    for (const Cell& c : cells) width = std::max(width, c.x + 1);
    const double left = FrameWidth / 2.0 - width * cell / 2;
    const double top = BlockMiddle - height / 2 + line * (FontCapRows * cell + LineGap);
    for (const Cell& c : cells)
      for (int j = 0; j < set.lamps_per_cell; ++j)
        for (int i = 0; i < set.lamps_per_cell; ++i)
          at.push_back({left + c.x * cell + (i + 0.5) * LampPitch, top + c.y * cell + (j + 0.5) * LampPitch});
  }
  return at;
}

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Places for the sparks in the lamps `to`, each near the spark's place `from`, every lamp
// taken by one spark at least: the nearest free spark-lamp pairs first, the sparks left over
// to their nearest lamp; then any two sparks trade lamps where that shortens the longer of
// their two ways, until no trade does.
std::vector<Point> nearest_places(const std::vector<Point>& from, const std::vector<Point>& to) {
  struct Way {
    double length;
    int spark, lamp;
  };
  std::vector<Way> ways;
  for (int s = 0; s < static_cast<int>(from.size()); ++s)
    for (int l = 0; l < static_cast<int>(to.size()); ++l) ways.push_back({distance(from[s], to[l]), s, l});
  std::sort(ways.begin(), ways.end(), [](const Way& a, const Way& b) {
    return a.length != b.length ? a.length < b.length : a.spark != b.spark ? a.spark < b.spark : a.lamp < b.lamp;
  });
  std::vector<int> lamp_of(from.size(), -1);
  std::vector<bool> taken(to.size(), false);
  for (const Way& w : ways)
    if (lamp_of[w.spark] < 0 && !taken[w.lamp]) lamp_of[w.spark] = w.lamp, taken[w.lamp] = true;
  for (const Way& w : ways)
    if (lamp_of[w.spark] < 0) lamp_of[w.spark] = w.lamp;
  auto way = [&](int s, int l) { return distance(from[s], to[l]); };
  for (bool traded = true; traded;) {
    traded = false;
    for (int a = 0; a < static_cast<int>(from.size()); ++a)
      for (int b = a + 1; b < static_cast<int>(from.size()); ++b) {
        const double now = std::max(way(a, lamp_of[a]), way(b, lamp_of[b]));
        const double then = std::max(way(a, lamp_of[b]), way(b, lamp_of[a]));
        if (then < now - 1e-9) std::swap(lamp_of[a], lamp_of[b]), traded = true;
      }
  }
  std::vector<Point> places;
  for (int l : lamp_of) places.push_back(to[l]);
  return places;
}

// Every spark's place in each of the three sets. The fullest set, the last, is spread first
// (its lamps in order, the sparks beyond them doubling lamps spread over it); the middle set
// is matched to it and the first to the middle, the two flights the motion makes.
struct Places {
  std::vector<Point> in[3];
};

Places places() {
  Places p;
  const std::vector<Point> last = lamps(Sets[2]);
  for (int i = 0; i < SparkCount; ++i) p.in[2].push_back(last[(i * 37) % last.size()]);
  p.in[1] = nearest_places(p.in[2], lamps(Sets[1]));
  p.in[0] = nearest_places(p.in[1], lamps(Sets[0]));
  return p;
}

// Which two sets the moment lies between, and how far along the way from the first to the
// second (0 while resting on the first). The sparks set off and arrive at half their
// greatest pace, so leaving and reaching a rest is neither a jolt nor a crawl.
struct Leg {
  int from, to;
  double along;
};

Leg leg_at(double t) {
  auto pace = [](double a, double b, double x) {
    const double u = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return 0.5 * u + 0.5 * to_and_fro(u);
  };
  if (t < FirstRestEnd) return {0, 0, 0};
  if (t < MiddleRestStart) return {0, 1, pace(FirstRestEnd, MiddleRestStart, t)};
  if (t < MiddleRestEnd) return {1, 1, 0};
  if (t < LastRestStart) return {1, 2, pace(MiddleRestEnd, LastRestStart, t)};
  return {2, 2, 0};
}

}  // namespace

void draw_sparks(Shades& s, double t) {
  static const Places Spelled = places();
  const Leg leg = leg_at(t);
  for (int i = 0; i < SparkCount; ++i) {
    const Point a = Spelled.in[leg.from][i], b = Spelled.in[leg.to][i];
    // The names drift slowly across the picture the whole time.
    Point p{a.x + (b.x - a.x) * leg.along + 12 * (t - 0.5), a.y + (b.y - a.y) * leg.along};
    const double phase = TwoPi * (0.618 * i + Turns * t);
    p.x += Circle * std::cos(phase);
    p.y += Circle * std::sin(phase);
    draw_disc(s, p, LampRadius, 255, Ink::Lighten);
  }
}
