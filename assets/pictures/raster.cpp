/*
 * Paints shapes into a frame of 8-bit shades and reduces that frame to one bit per pixel. The
 * shape routines clip their bounds to the frame, then test pixel centres, at +0.5, against exact
 * geometry. Outlines are built from lines and discs from rings, while packing compares each
 * finished shade with an ordered-dither threshold.
 */
#include "assets/pictures/raster.h"

#include <algorithm>
#include <cmath>

int dither_threshold(int x, int y) {
  // Bit-interleaved form of the recursive Bayer matrix: 0..63, spread to 1..253.
  int v = 0;
  for (int bit = 2; bit >= 0; --bit) {
    // The lowest bits of x and y get the highest weight, so neighbours differ strongly: (0,0)
    // gives 1, (1,0) gives 129, (1,1) gives 65.
    int bx = (x >> (2 - bit)) & 1, by = (y >> (2 - bit)) & 1;
    v |= ((bx ^ by) << (2 * bit + 1)) | (by << (2 * bit));
  }
  return 1 + v * 4;
}

bool thread_lit(int x, int shade) {
  static const int Rank[6] = {0, 2, 4, 1, 3, 5};
  // Shade 120 gives 720, which exceeds ranks 0 to 2 times 256, so columns 0, 1 and 3 of every six
  // light up. x must not be negative.
  return Rank[x % 6] * 256 < shade * 6;
}

static double segment_distance(double px, double py, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  // A segment of no length counts as a point, which avoids dividing by zero.
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

void draw_line(Shades& s, Point a, Point b, double width, int shade, Ink ink) {
  double r = width * 0.5;
  int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - r)));
  int x1 = std::min(FrameWidth - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + r)));
  int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - r)));
  int y1 = std::min(FrameHeight - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + r)));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (segment_distance(x + 0.5, y + 0.5, a, b) <= r) s.plot(x, y, shade, ink);
}

void draw_disc(Shades& s, Point c, double radius, int shade, Ink ink) {
  // A ring centred on half the radius and as wide as the radius reaches from 0 to the full radius.
  draw_ring(s, c, radius * 0.5, radius, shade, ink);
}

void draw_ring(Shades& s, Point c, double radius, double width, int shade, Ink ink) {
  double outer = radius + width * 0.5, inner = radius - width * 0.5;
  int x0 = std::max(0, static_cast<int>(std::floor(c.x - outer)));
  int x1 = std::min(FrameWidth - 1, static_cast<int>(std::ceil(c.x + outer)));
  int y0 = std::max(0, static_cast<int>(std::floor(c.y - outer)));
  int y1 = std::min(FrameHeight - 1, static_cast<int>(std::ceil(c.y + outer)));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
      if (d <= outer && d >= inner) s.plot(x, y, shade, ink);
    }
}

void fill_polygon(Shades& s, const std::vector<Point>& pts, int shade, Ink ink) {
  if (pts.size() < 3) return;
  double top = pts[0].y, bottom = pts[0].y;
  for (const Point& p : pts) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  int y0 = std::max(0, static_cast<int>(std::floor(top)));
  int y1 = std::min(FrameHeight - 1, static_cast<int>(std::ceil(bottom)));
  std::vector<double> xs;
  for (int y = y0; y <= y1; ++y) {
    double cy = y + 0.5;
    xs.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      Point a = pts[i], b = pts[(i + 1) % pts.size()];
      // The half-open test counts a vertex shared by two edges once where the outline passes
      // through it, and skips level edges, whose division would be by zero.
      if ((a.y <= cy) != (b.y <= cy)) xs.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Keeps pixels whose centres lie within the span: crossings at 2.3 and 5.7 fill columns 2 to
      // 5.
      int xa = std::max(0, static_cast<int>(std::ceil(xs[i] - 0.5)));
      int xb = std::min(FrameWidth - 1, static_cast<int>(std::floor(xs[i + 1] - 0.5)));
      for (int x = xa; x <= xb; ++x) s.plot(x, y, shade, ink);
    }
  }
}

void draw_outline(Shades& s, const std::vector<Point>& pts, double width, int shade, Ink ink) {
  for (size_t i = 0; i < pts.size(); ++i) draw_line(s, pts[i], pts[(i + 1) % pts.size()], width, shade, ink);
}

void pack_frame(const Shades& s, uint8_t* out) {
  for (int y = 0; y < FrameHeight; ++y)
    for (int j = 0; j < FrameWidth / 8; ++j) {
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k) {
        int x = 8 * j + k;
        // Thresholds run from 1 to 253, so shade 0 never lights and 255 always does. Bit 0 is the
        // leftmost pixel of its byte.
        if (s.get(x, y) > dither_threshold(x, y)) byte |= static_cast<uint8_t>(1 << k);
      }
      out[y * (FrameWidth / 8) + j] = byte;
    }
}
