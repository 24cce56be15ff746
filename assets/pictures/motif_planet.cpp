// Record 9: a large ringed planet with a moon. The planet's body is lit by vertical threads,
// denser towards the light, and cut by dark meridians; it turns by two meridian spacings and
// back, the ring's dashes slide half a dash and back, and the moon swings across the planet's
// face like a pendulum, while the light circles round from behind the left to behind the
// right; the planet hides the ring behind it. The record also plays under the vertical blur,
// which smears every horizontal line into the black: the threads, the meridians and the day
// side's edge run down the columns, so the planet's disc and its moving lit side survive it.
// The picture's top 35 rows stay empty.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/sphere.h"

namespace {

constexpr double Radius = 1.36;  // 74 pixels: the whole body lies in rows 51 to 197
constexpr int ClearRows = 36;    // the emblem's rows and its jitter

// The ring round the planet at `centre`, in the equator plane that `tilt` turns, hidden where
// `depth` holds the body; its dashes slide by `u` (0 to 1) of half a dash.
void draw_ring(Shades& s, const DepthBuffer& depth, const Camera& cam, Vec3 centre, const Mat3& tilt, double u) {
  // The ring: a faint band in the equator plane, through the dither (the blur smears it into
  // a grey haze round the planet), and three dashed circles on it.
  constexpr double RingOuter = 1.80;  // in planet radii, out past the outer dashed circle
  constexpr int RingShade = 85;
  const Vec3 ring_normal = tilt * Vec3{0, 1, 0};
  const double ring_plane = dot(ring_normal, centre);
  for (int y = ClearRows; y < FrameHeight; ++y)  // the band's far end keeps below the emblem
    for (int x = 0; x < FrameWidth; ++x) {
      Vec3 d{(x + 0.5 - cam.cx) / cam.focal, -(y + 0.5 - cam.cy) / cam.focal, 1.0};
      double along = dot(ring_normal, d);
      if (std::fabs(along) < 1e-9) continue;
      Vec3 hit = d * (ring_plane / along);
      double r = length(hit - centre) / Radius;
      if (r < 1.12 || r > RingOuter || hit.z <= 0 || !depth.visible(x, y, 1.0 / hit.z)) continue;
      s.plot(x, y, RingShade, Ink::Lighten);
    }
  constexpr int Dashes = 60;
  for (int r = 0; r < 3; ++r) {
    double radius = (1.22 + 0.15 * r) * Radius;
    for (int k = 0; k < Dashes; ++k) {
      double a0 = TwoPi * (k + 0.5 * u * (r % 2 ? -1 : 1)) / Dashes, a1 = a0 + TwoPi * 0.6 / Dashes;
      Vec3 p0 = centre + tilt * Vec3{std::cos(a0) * radius, 0, std::sin(a0) * radius};
      Vec3 p1 = centre + tilt * Vec3{std::cos(a1) * radius, 0, std::sin(a1) * radius};
      draw_line_depth(s, depth, cam.project(p0), cam.project(p1), 2.4, r == 1 ? 255 : 190, 0);
    }
  }
}

}  // namespace

void draw_planet(Shades& s, double t) {
  // The eye's centre row lies low enough that the ring's top keeps below the emblem laid over
  // the top 35 rows, and high enough that the body's bottom stays inside the picture.
  Camera cam;
  cam.cy = 124;
  constexpr int Meridians = 18;
  Vec3 centre{0, 0, 5.0};
  Mat3 tilt = rotation_z(-0.35) * rotation_x(0.42);
  double u = 0.3 * to_and_fro(t) + 0.7 * t;  // slower into the turns, never to a standstill
  Mat3 spin = tilt * rotation_y(TwoPi / Meridians * 2 * u);

  DepthBuffer depth;
  constexpr int Lon = 36, Lat = 18;
  auto sphere_point = [&](double lon, double lat, double r, const Mat3& m) {
    Vec3 local{std::cos(lat) * std::cos(lon) * r, std::sin(lat) * r, std::cos(lat) * std::sin(lon) * r};
    return centre + m * local;
  };
  for (int i = 0; i < Lon; ++i)
    for (int j = 0; j < Lat; ++j) {
      double lo0 = TwoPi * i / Lon, lo1 = TwoPi * (i + 1) / Lon;
      double la0 = -Pi / 2 + Pi * j / Lat, la1 = -Pi / 2 + Pi * (j + 1) / Lat;
      Projected a = cam.project(sphere_point(lo0, la0, Radius * 0.985, tilt));
      Projected b = cam.project(sphere_point(lo1, la0, Radius * 0.985, tilt));
      Projected c = cam.project(sphere_point(lo1, la1, Radius * 0.985, tilt));
      Projected d = cam.project(sphere_point(lo0, la1, Radius * 0.985, tilt));
      depth.fill_triangle(a, b, c);
      depth.fill_triangle(a, c, d);
    }

  // The light circles round the planet from behind its left to behind its right, so that the
  // day side's edge, a tall ellipse through the poles, sweeps across the face: the vertical
  // blur keeps an edge that runs down the columns.
  const double azimuth = -2.1 + 4.2 * u;
  const Vec3 light = normalized({std::sin(azimuth), 0.3, -std::cos(azimuth)});
  // The moon swings along the near half of its orbit (angles from pi to two pi face the
  // eye), in first with its own depth test.
  double orbit = Pi + 0.45 + (Pi - 0.9) * u;
  Vec3 moon = centre + tilt * Vec3{std::cos(orbit) * 2.1, 0.3 * std::sin(orbit), std::sin(orbit) * 2.1};
  draw_sphere(s, &depth, cam, moon, 0.24, [&](Vec3 n, Vec3) {
    return static_cast<int>(30 + 225 * std::max(0.0, dot(n, light)));
  });

  // The body, by the light on it, through the dither: at most half lit, so that the vertical
  // blur smears it into a grey of no more than half white. The blur truncates each sample's
  // share of its window, so its white rises and falls by up to a fifth as the window changes:
  // on a mid grey that is far from a flash, on white it is one.
  draw_sphere(s, &depth, cam, centre, Radius * 0.985, [&](Vec3 n, Vec3) {
    return static_cast<int>(50 + 95 * std::clamp(0.3 + 2.5 * dot(n, light), 0.0, 1.0));
  });
  // Dark meridians on the near side, cut into the threads.
  constexpr int Segments = 72;
  Shades meridians;
  for (int m = 0; m < Meridians; ++m)
    for (int k = 0; k < Segments / 2; ++k) {
      double lon = TwoPi * m / Meridians;
      double la0 = -Pi / 2 + Pi * k / (Segments / 2), la1 = -Pi / 2 + Pi * (k + 1) / (Segments / 2);
      draw_line_depth(meridians, depth, cam.project(sphere_point(lon, la0, Radius, spin)),
                      cam.project(sphere_point(lon, la1, Radius, spin)), 2.2, 255, 0);
    }
  for (int i = 0; i < FrameWidth * FrameHeight; ++i)
    if (meridians.px[i]) s.px[i] = 0;
  draw_ring(s, depth, cam, centre, tilt, u);
}
