// The small 3D kit of the animations: vectors, rotations, a pinhole camera and a depth
// buffer, so that wireframes can hide or dim the parts of their lines behind a surface.
#pragma once
#include <cmath>
#include <vector>

#include "assets/pictures/raster.h"

constexpr double Pi = 3.14159265358979323846;
constexpr double TwoPi = 2 * Pi;

struct Vec3 {
  double x, y, z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalized(Vec3 a) { return a * (1.0 / length(a)); }

// Row-major 3x3 matrix; m * v rotates v.
struct Mat3 {
  double m[3][3];
};
Mat3 operator*(const Mat3& a, const Mat3& b);
Vec3 operator*(const Mat3& a, Vec3 v);
Mat3 rotation(Vec3 axis, double angle);
inline Mat3 rotation_x(double a) { return rotation({1, 0, 0}, a); }
inline Mat3 rotation_y(double a) { return rotation({0, 1, 0}, a); }
inline Mat3 rotation_z(double a) { return rotation({0, 0, 1}, a); }

// Screen position and w = 1 / depth (greater is nearer); w is affine across the screen,
// so it interpolates linearly along projected lines and triangles.
struct Projected {
  double x, y, w;
  Point pt() const { return {x, y}; }
};

// Looks down +z from the origin; y is up in space and down on the screen.
struct Camera {
  double focal = 260;
  double cx = FrameWidth / 2.0, cy = FrameHeight / 2.0;
  Projected project(Vec3 p) const { return {cx + focal * p.x / p.z, cy - focal * p.y / p.z, 1.0 / p.z}; }
};

struct DepthBuffer {
  std::vector<float> w = std::vector<float>(FrameWidth * FrameHeight, 0.0f);
  void clear() { w.assign(w.size(), 0.0f); }
  // Writes the triangle's w where it is nearer than what is there.
  void fill_triangle(Projected a, Projected b, Projected c);
  // True where a point at w is not behind the surface (with a relative tolerance, so a line
  // lying on a face it belongs to stays visible).
  bool visible(int x, int y, double pw) const {
    return pw >= w[y * FrameWidth + x] * (1.0 - 0.015);
  }
};

// A stroke between two projected points, tested against the depth buffer pixel by pixel:
// the visible stretches get front_shade, the hidden ones hidden_shade (0 leaves them out).
void draw_line_depth(Shades& s, const DepthBuffer& depth, Projected a, Projected b, double width,
                     int front_shade, int hidden_shade);
