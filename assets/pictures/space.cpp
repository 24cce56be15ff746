/*
 * Composes and applies rotations, then settles visibility pixel by pixel for projected shapes.
 * Surfaces go into the depth buffer through fill_triangle before lines are stroked with
 * draw_line_depth, because a line is tested only against what the buffer holds at that moment.
 * Both rasterizers sample pixel centres and clip their bounding box to the frame, so a shape may
 * lie partly or wholly outside it.
 */
#include "assets/pictures/space.h"

#include <algorithm>

Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  // Accumulates into r, which therefore has to start at zero. Applied to a vector, the product
  // turns it by b first, then by a.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

Vec3 operator*(const Mat3& a, Vec3 v) {
  return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
          a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
          a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

// Rodrigues' formula. The axis may have any length except zero, which normalized would divide by.
// A turn of Pi / 2 about z takes (1, 0, 0) to (0, 1, 0).
Mat3 rotation(Vec3 axis, double angle) {
  Vec3 u = normalized(axis);
  double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  return {{{c + u.x * u.x * k, u.x * u.y * k - u.z * s, u.x * u.z * k + u.y * s},
           {u.y * u.x * k + u.z * s, c + u.y * u.y * k, u.y * u.z * k - u.x * s},
           {u.z * u.x * k - u.y * s, u.z * u.y * k + u.x * s, c + u.z * u.z * k}}};
}

void DepthBuffer::fill_triangle(Projected a, Projected b, Projected c) {
  double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  // A triangle seen edge-on covers no pixels, and its area is the divisor below.
  if (std::fabs(area) < 1e-9) return;
  int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
  int x1 = std::min(FrameWidth - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
  int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
  int y1 = std::min(FrameHeight - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // Barycentric weights; dividing by the signed area makes them positive inside for either
      // winding. A weight of zero counts as inside, so triangles sharing an edge leave no crack.
      double l0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
      double l1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
      double l2 = 1 - l0 - l1;
      if (l0 < 0 || l1 < 0 || l2 < 0) continue;
      float pw = static_cast<float>(l0 * a.w + l1 * b.w + l2 * c.w);
      float& dst = w[y * FrameWidth + x];
      if (pw > dst) dst = pw;
    }
}

void draw_line_depth(Shades& s, const DepthBuffer& depth, Projected a, Projected b, double width,
                     int front_shade, int hidden_shade) {
  double r = width * 0.5;
  double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - r)));
  int x1 = std::min(FrameWidth - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + r)));
  int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - r)));
  int y1 = std::min(FrameHeight - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + r)));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // A segment of no length keeps t at 0 and paints a disc; the clamp rounds the ends of longer
      // ones.
      double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
      if (ex * ex + ey * ey > r * r) continue;
      bool front = depth.visible(x, y, a.w + t * (b.w - a.w));
      int shade = front ? front_shade : hidden_shade;
      if (shade > 0) s.plot(x, y, shade, Ink::Lighten);
    }
}
