// The stones are the cells of a wrapping Voronoi diagram: four to a side, about 64 texels
// across, set in mortar 9 texels wide. Every threshold level the show uses must cut the
// picture along the stones' outlines only, never through fine detail that would shimmer as
// the plane scrolls, so away from its bevel each stone's shade keeps clear of the levels 10,
// 20, 40 and 100. The mortar stays below 10; slate lies between 24 and 35 (lit at levels 10
// and 20 only), dark stones between 47 and 64 (lit up to level 40) and light stones between
// 103 and 125 (lit at every level), so each level shows its own net. The bevel is a broad,
// smooth ramp from the mortar to the face, so it moves an outline a little and adds no
// detail, and at the higher levels it leaves the stones smaller than their cells. The plain
// texture is the one the terrain's grid lies over: its tones stay close together and the
// marbling and the light on the bevels faint, so the stones read as a quiet floor under the
// lines, and nothing in it is brighter than 125, so the lines drawn over the plane stay
// brightest.
#include "assets/pictures/texture.h"

#include <algorithm>
#include <cmath>

#include "assets/pictures/noise.h"

namespace {

constexpr int Cells = 4;  // stones per side, before jitter
constexpr double CellSize = static_cast<double>(TextureSize) / Cells;
constexpr int Seed = 1207;
constexpr double MortarHalfWidth = 4.5;  // texels from the border between two stones
constexpr double BevelWidth = 12.0;      // texels over which a stone rises out of the mortar
constexpr double Brightest = 125;

struct Site {
  double x, y;
  double tone;   // the stone's own grey in the middle of its face
  double grain;  // direction of its marbling
};

Site site(int i, int j) {
  int wi = (i % Cells + Cells) % Cells, wj = (j % Cells + Cells) % Cells;
  Site s;
  s.x = (i + 0.25 + 0.5 * hash_unit(wi, wj, Seed)) * CellSize;
  s.y = (j + 0.25 + 0.5 * hash_unit(wi, wj, Seed + 1)) * CellSize;
  double r = hash_unit(wi, wj, Seed + 2);
  // Light stones on a chequer, so that level 100 keeps every other stone; the others are
  // slate or dark.
  bool light = ((wi + wj) & 1) != 0;
  if (light) s.tone = 110 + 8 * r;
  else s.tone = r < 0.4 ? 26 + 15 * r : 50 + 10 * r;
  s.grain = hash_unit(wi, wj, Seed + 3) * 3.14159;
  return s;
}

struct Cell {
  Site site;
  double edge;  // distance to the nearest border with another stone
};

Cell nearest_cell(double x, double y) {
  int ci = static_cast<int>(std::floor(x / CellSize)), cj = static_cast<int>(std::floor(y / CellSize));
  constexpr int Near = 5 * 5;  // the sites of the cells around (x, y), two deep
  Site sites[Near];
  double dist[Near];
  int best = 0;
  for (int k = 0; k < Near; ++k) {
    sites[k] = site(ci + k % 5 - 2, cj + k / 5 - 2);
    dist[k] = std::hypot(sites[k].x - x, sites[k].y - y);
    if (dist[k] < dist[best]) best = k;
  }
  // The distance to the stone's outline is the distance to the nearest of the bisectors
  // between its site and the others (the cell is convex), so it has no seams inside a stone.
  double edge = 1e9;
  for (int k = 0; k < Near; ++k) {
    if (k == best) continue;
    double gap = std::hypot(sites[k].x - sites[best].x, sites[k].y - sites[best].y);
    edge = std::min(edge, (dist[k] * dist[k] - dist[best] * dist[best]) / (2 * gap));
  }
  return {sites[best], edge};
}

}  // namespace

std::vector<uint8_t> build_plane_texture() {
  constexpr int N = TextureSize;
  std::vector<uint8_t> out(N * N);
  for (int v = 0; v < N; ++v)
    for (int u = 0; u < N; ++u) {
      double x = u + 0.5, y = v + 0.5;
      // A gentle wobble of the outlines, so the stones look hewn rather than cut.
      double wobble = tile_fbm(x / N * 4, y / N * 4, 4, 2, Seed + 10) - 0.5;
      Cell c = nearest_cell(x + wobble * 8, y - wobble * 8);
      double grey;
      if (c.edge < MortarHalfWidth) {
        // Mortar: a faint, broad grain that stays below the lowest level.
        grey = 3 + 5 * tile_fbm(x / N * 8, y / N * 8, 8, 2, Seed + 40);
      } else {
        // The face: the stone's tone, a broad marbling of a few per cent along its grain,
        // and the light from the top left on the bevel.
        double along = std::cos(c.site.grain) * (x - c.site.x) + std::sin(c.site.grain) * (y - c.site.y);
        double turb = tile_fbm(x / N * 2, y / N * 2, 2, 2, Seed + 30);
        double marble = 1.0 + 0.02 * std::sin(along * 0.05 + turb * 4.0);
        double rise = std::clamp((c.edge - MortarHalfWidth) / BevelWidth, 0.0, 1.0);
        rise = rise * rise * (3 - 2 * rise);
        // Which side of the stone the bevel faces: towards the site from the border.
        double sx = c.site.x - x, sy = c.site.y - y, len = std::hypot(sx, sy) + 1e-9;
        double facing = (sx * 0.6 + sy * 0.7) / len;  // > 0 on the bevels that face the light
        double light = 1.0 + 0.04 * facing * (1 - rise);
        double face = c.site.tone * marble * light;
        grey = 6 + (face - 6) * rise;
      }
      out[v * N + u] = static_cast<uint8_t>(std::clamp(grey, 0.0, Brightest));
    }
  return out;
}
