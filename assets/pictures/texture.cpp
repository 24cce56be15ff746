// The stones are the cells of a wrapping Voronoi diagram. The threshold levels the show uses
// pick out different layers of the picture: 10 a broken net where the gravel of the mortar
// peeks through, 20 the clean mortar net, 40 the shaded bevels and the veins of the dark
// stones, 100 only the light stones with their marbling.
#include "assets/pictures/texture.h"

#include <algorithm>
#include <cmath>

#include "assets/pictures/noise.h"

namespace {

constexpr int Cells = 7;  // stones per side, before jitter
constexpr double CellSize = static_cast<double>(TextureSize) / Cells;
constexpr int Seed = 1207;

struct Site {
  double x, y;
  double tone;   // the stone's own brightness
  double grain;  // direction of its marbling
};

Site site(int i, int j) {
  int wi = (i % Cells + Cells) % Cells, wj = (j % Cells + Cells) % Cells;
  Site s;
  s.x = (i + 0.15 + 0.7 * hash_unit(wi, wj, Seed)) * CellSize;
  s.y = (j + 0.15 + 0.7 * hash_unit(wi, wj, Seed + 1)) * CellSize;
  double r = hash_unit(wi, wj, Seed + 2);
  s.tone = r < 0.3 ? 0.2 + 0.15 * r : 0.5 + 0.5 * r;
  s.grain = hash_unit(wi, wj, Seed + 3) * 3.14159;
  return s;
}

struct Cell {
  Site site;
  double edge;  // distance to the nearest border with another stone
};

Cell nearest_cell(double x, double y) {
  int ci = static_cast<int>(x / CellSize), cj = static_cast<int>(y / CellSize);
  double best = 1e9, second = 1e9;
  Site bs{}, ss{};
  for (int dj = -2; dj <= 2; ++dj)
    for (int di = -2; di <= 2; ++di) {
      Site s = site(ci + di, cj + dj);
      double d = std::hypot(s.x - x, s.y - y);
      if (d < best) second = best, ss = bs, best = d, bs = s;
      else if (d < second) second = d, ss = s;
    }
  // Distance to the bisector of the two nearest sites.
  double dx = ss.x - bs.x, dy = ss.y - bs.y, gap = std::hypot(dx, dy);
  double edge = ((second * second) - (best * best)) / (2 * gap);
  return {bs, edge};
}

}  // namespace

std::vector<uint8_t> build_plane_texture() {
  constexpr int N = TextureSize;
  std::vector<double> height(N * N), albedo(N * N);
  for (int v = 0; v < N; ++v)
    for (int u = 0; u < N; ++u) {
      double x = u + 0.5, y = v + 0.5;
      double wobble = tile_fbm(x / N * 8, y / N * 8, 8, 3, Seed + 10) - 0.5;
      Cell c = nearest_cell(x + wobble * 10, y + wobble * 10);
      double bevel = std::clamp((c.edge - 2.0) / 6.0, 0.0, 1.0);
      double bumps = tile_fbm(x / N * 16, y / N * 16, 16, 3, Seed + 20);
      bool mortar = c.edge < 2.0;
      height[v * N + u] = mortar ? -0.3 : std::sqrt(bevel) * 1.0 + bumps * 0.35;
      // Marbling: veins along the stone's grain, bent by wrapping noise; measured from the
      // stone's own site, so a stone and its wrapped copy carry the same veins.
      double along = std::cos(c.site.grain) * (x - c.site.x) + std::sin(c.site.grain) * (y - c.site.y);
      double turb = tile_fbm(x / N * 4, y / N * 4, 4, 5, Seed + 30);
      double vein = std::fabs(std::sin(along * 0.06 + turb * 9.0));
      double marble = 0.55 + 0.45 * std::pow(vein, 0.35);
      double gravel = tile_fbm(x / N * 32, y / N * 32, 32, 2, Seed + 40);
      albedo[v * N + u] = mortar ? -1.0 - gravel : c.site.tone * marble;
    }
  std::vector<uint8_t> out(N * N);
  const double lx = -0.6, ly = -0.7;  // light from the top left
  for (int v = 0; v < N; ++v)
    for (int u = 0; u < N; ++u) {
      auto h = [&](int du, int dv) { return height[((v + dv + N) % N) * N + (u + du + N) % N]; };
      double gx = (h(1, 0) - h(-1, 0)) * 0.5, gy = (h(0, 1) - h(0, -1)) * 0.5;
      double slope = std::clamp(-(gx * lx + gy * ly) * 6.0, -1.0, 1.0);
      double a = albedo[v * N + u];
      // Mortar is stored as -1 - gravel: unlit, its own grey of 2 to 22.
      double grey = a < 0 ? 2 + 20 * std::clamp((-a - 1 - 0.42) * 2.5, 0.0, 1.0) : a * (0.8 + 0.6 * slope) * 230.0;
      out[v * N + u] = static_cast<uint8_t>(std::clamp(grey, 0.0, 255.0));
    }
  return out;
}
