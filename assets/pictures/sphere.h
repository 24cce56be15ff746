// A sphere painted pixel by pixel from the exact ray hit, so that shading and surface
// patterns follow its curvature; optionally tested against and written into a depth buffer.
#pragma once
#include <algorithm>
#include <cmath>

#include "assets/pictures/space.h"

// shade_of(normal, hit) gives the shade of the visible surface point (camera space).
template <typename ShadeOf>
void draw_sphere(Shades& s, DepthBuffer* depth, const Camera& cam, Vec3 centre, double radius,
                 ShadeOf shade_of) {
  if (centre.z <= radius) return;
  Projected c = cam.project(centre);
  double extent = cam.focal * radius / std::sqrt(centre.z * centre.z - radius * radius) + 2;
  int x0 = std::max(0, static_cast<int>(c.x - extent)), x1 = std::min(FrameWidth - 1, static_cast<int>(c.x + extent));
  int y0 = std::max(0, static_cast<int>(c.y - extent)), y1 = std::min(FrameHeight - 1, static_cast<int>(c.y + extent));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      Vec3 d{(x + 0.5 - cam.cx) / cam.focal, -(y + 0.5 - cam.cy) / cam.focal, 1.0};
      double a = dot(d, d), b = dot(d, centre), k = dot(centre, centre) - radius * radius;
      double disc = b * b - a * k;
      if (disc < 0) continue;
      double dist = (b - std::sqrt(disc)) / a;
      Vec3 hit = d * dist;
      double w = 1.0 / hit.z;
      if (depth) {
        float& dw = depth->w[y * FrameWidth + x];
        if (w < dw) continue;
        dw = static_cast<float>(w);
      }
      s.plot(x, y, shade_of((hit - centre) * (1.0 / radius), hit));
    }
}
