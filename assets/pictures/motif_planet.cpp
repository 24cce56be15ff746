// Record 9: a ringed wireframe planet with a moon. The planet turns by two meridian spacings
// and back, the ring's dashes slide half a dash and back, and the moon swings across the
// planet's face like a pendulum; the planet hides the ring behind it, and its own far side
// shows as a faint dither. The picture's top 35 rows stay empty.
#include <algorithm>
#include <cmath>

#include "assets/pictures/motifs.h"
#include "assets/pictures/sphere.h"

void draw_planet(Shades& s, double t) {
  // The eye's centre row lies low, so the ring's top keeps below the emblem laid over the
  // top 35 rows.
  Camera cam;
  cam.cy = 116;
  constexpr double Radius = 1.0;
  constexpr int Meridians = 18, Parallels = 8;
  Vec3 centre{0, 0, 4.8};
  Mat3 tilt = rotation_z(-0.35) * rotation_x(0.42);
  double u = to_and_fro(t);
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

  // The moon swings along the near half of its orbit (angles from pi to two pi face the
  // eye), in first with its own depth test.
  double orbit = Pi + 0.45 + (Pi - 0.9) * u;
  Vec3 moon = centre + tilt * Vec3{std::cos(orbit) * 1.75, 0.3 * std::sin(orbit), std::sin(orbit) * 1.75};
  const Vec3 light = normalized({-0.7, 0.5, -0.4});
  draw_sphere(s, &depth, cam, moon, 0.2, [&](Vec3 n, Vec3) {
    return static_cast<int>(30 + 225 * std::max(0.0, dot(n, light)));
  });

  constexpr int Segments = 72;
  for (int m = 0; m < Meridians; ++m)
    for (int k = 0; k < Segments / 2; ++k) {
      double lon = TwoPi * m / Meridians;
      double la0 = -Pi / 2 + Pi * k / (Segments / 2), la1 = -Pi / 2 + Pi * (k + 1) / (Segments / 2);
      draw_line_depth(s, depth, cam.project(sphere_point(lon, la0, Radius, spin)),
                      cam.project(sphere_point(lon, la1, Radius, spin)), 2.2, 255, 60);
    }
  for (int p = 1; p < Parallels + 1; ++p) {
    double lat = -Pi / 2 + Pi * p / (Parallels + 1);
    for (int k = 0; k < Segments; ++k)
      draw_line_depth(s, depth, cam.project(sphere_point(TwoPi * k / Segments, lat, Radius, spin)),
                      cam.project(sphere_point(TwoPi * (k + 1) / Segments, lat, Radius, spin)), 2.2, 255, 60);
  }
  // The ring: three dashed circles in the equator plane.
  constexpr int Dashes = 60;
  for (int r = 0; r < 3; ++r) {
    double radius = 1.45 + 0.2 * r;
    for (int k = 0; k < Dashes; ++k) {
      double a0 = TwoPi * (k + 0.5 * u * (r % 2 ? -1 : 1)) / Dashes, a1 = a0 + TwoPi * 0.6 / Dashes;
      Vec3 p0 = centre + tilt * Vec3{std::cos(a0) * radius, 0, std::sin(a0) * radius};
      Vec3 p1 = centre + tilt * Vec3{std::cos(a1) * radius, 0, std::sin(a1) * radius};
      draw_line_depth(s, depth, cam.project(p0), cam.project(p1), 2.4, r == 1 ? 255 : 190, 0);
    }
  }
}
