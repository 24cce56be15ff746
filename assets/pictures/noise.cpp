/*
 * Turns integers into repeatable pseudo-random values with no stored state: hashed lattice corners
 * are blended into smooth noise, and octaves of that noise are summed into a finer-grained field.
 */
#include "assets/pictures/noise.h"

#include <cmath>
#include <initializer_list>

uint32_t hash3(int32_t a, int32_t b, int32_t c) {
  uint32_t h = 0x9E3779B9u;
  for (int32_t v : {a, b, c}) {
    h ^= static_cast<uint32_t>(v) + 0x7F4A7C15u + (h << 6) + (h >> 2);
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
  }
  return h;
}

// In C++ % keeps the sign of v, so the period is added back: with period 8, -1 gives 7.
static int wrap(int v, int period) { return ((v % period) + period) % period; }

double tile_noise(double x, double y, int period, int seed) {
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  double fx = x - x0, fy = y - y0;
  auto corner = [&](int dx, int dy) { return hash_unit(wrap(x0 + dx, period), wrap(y0 + dy, period), seed); };
  auto smooth = [](double v) { return v * v * v * (v * (v * 6 - 15) + 10); };
  double sx = smooth(fx), sy = smooth(fy);
  double top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * sx;
  double bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

double tile_fbm(double x, double y, int base, int octaves, int seed) {
  double sum = 0, weight = 0, amp = 1;
  int period = base;
  double scale = 1;
  for (int o = 0; o < octaves; ++o) {
    // The period doubles with the scale, so each octave still repeats after `base` units of x and
    // y.
    sum += amp * tile_noise(x * scale, y * scale, period, seed + o * 101);
    weight += amp;
    amp *= 0.5;
    scale *= 2;
    period *= 2;
  }
  return sum / weight;
}
