// Record 6: a chequered ball bouncing on a chequered floor in front of a grid wall, drifting
// from side to side and rolling the way it drifts. The motion runs from one touch of the
// floor over an apex to the next, so played back and forth it keeps hopping, and each turn
// of the playback is a bounce. The floor lies low in the
// picture (its far edge under row 150) and the ball keeps to the left, leaving the lower
// right of the wall for the caption that stands there; the wall's grid is a dim dither so
// the caption reads over it.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/sphere.h"

namespace {

constexpr double FloorY = -1.3;
constexpr double Square = 0.55;
constexpr double WallZ = 5.5;
constexpr double WallGrid = 0.9;
constexpr double BallRadius = 0.78;
constexpr double BallZ = 4.0;
constexpr double Apex = 0.95;               // height of the ball's lowest point at the top
constexpr double LeftX = -1.7, RightX = -0.5;  // the ball's drift, centre positions
constexpr int WallShade = 120;

}  // namespace

void draw_bouncing_ball(Shades& s, double t) {
  Camera cam;
  cam.focal = 230;
  cam.cy = 96;
  double u = to_and_fro(t);
  double lift = 1 - 4 * (t - 0.5) * (t - 0.5);  // 0 on the floor at both ends, 1 at the apex
  Vec3 ball{LeftX + (RightX - LeftX) * u, FloorY + BallRadius + lift * Apex, BallZ};

  // Wall and floor, pixel by pixel from the eye ray.
  for (int y = 0; y < FrameHeight; ++y)
    for (int x = 0; x < FrameWidth; ++x) {
      Vec3 d{(x + 0.5 - cam.cx) / cam.focal, -(y + 0.5 - cam.cy) / cam.focal, 1.0};
      double floor_at = d.y < 0 ? FloorY / d.y : 1e9;
      if (floor_at < WallZ) {
        Vec3 p = d * floor_at;
        int iu = static_cast<int>(std::floor(p.x / Square)), iv = static_cast<int>(std::floor(p.z / Square));
        double fade = std::clamp(1.6 * (1.0 - p.z / WallZ) + 0.3, 0.0, 1.0);
        // The shadow: a soft-edged ellipse under the ball that shrinks as the ball rises.
        double sx = p.x - ball.x, sz = p.z - ball.z;
        double shadow = (sx * sx + sz * sz) / (BallRadius * BallRadius * (1.0 - 0.45 * lift));
        int shade = ((iu + iv) & 1) ? static_cast<int>(255 * fade) : 0;
        if (shadow < 1) shade = ((iu + iv) & 1) ? 50 : 0;
        s.plot(x, y, shade);
      } else {
        Vec3 p = d * (WallZ / d.z);
        double gx = std::fabs(std::remainder(p.x, WallGrid)), gy = std::fabs(std::remainder(p.y - FloorY, WallGrid));
        double line = 1.0 * WallZ / cam.focal;  // a stroke two pixels wide
        s.plot(x, y, (gx < line || gy < line) ? WallShade : 0);
      }
    }

  // The ball rolls without slipping: its turn follows its drift.
  const Vec3 light = normalized({-0.5, 0.7, -0.5});
  Mat3 spin = rotation_z(-(ball.x - LeftX) / BallRadius) * rotation_x(0.35);
  Mat3 unspin{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) unspin.m[i][j] = spin.m[j][i];
  draw_sphere(s, nullptr, cam, ball, BallRadius, [&](Vec3 n, Vec3) {
    Vec3 local = unspin * n;
    double lon = std::atan2(local.z, local.x), lat = std::asin(std::clamp(local.y, -1.0, 1.0));
    int a = static_cast<int>(std::floor(lon / (TwoPi / 16) + 16)), b = static_cast<int>(std::floor(lat / (Pi / 8) + 8));
    double lambert = std::max(0.0, dot(n, light));
    double highlight = std::pow(std::max(0.0, dot(normalized(light + Vec3{0, 0, -1}), n)), 30);
    double base = ((a + b) & 1) ? 1.0 : 0.0;
    return static_cast<int>(std::min(255.0, 255 * (base * (0.35 + 0.75 * lambert) + 0.12 * lambert + highlight)));
  });
}
