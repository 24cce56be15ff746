// Record 7: a wire dodecahedron with a solid icosahedron, its dual, inside it; the two turn
// opposite ways, slow down and turn back. The pair sits low in the picture and keeps the top
// 35 rows empty for the titles and the emblem laid over it. The cage shows its front edges
// only, solid and thicker when near; the core's faces are lit by the share of their columns
// that are drawn as vertical threads. The record plays under the film roll, which slides
// the picture up and down: threads slide along themselves, and a column meets only a few
// edges, where a dither would flicker in every row.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr double Phi = 1.6180339887498949;

// The eye's centre row lies below the picture's middle, so the pair stands under the titles.
Camera low_camera() {
  Camera cam;
  cam.cy = 118;
  return cam;
}

struct Solid {
  std::vector<Vec3> vertices;
  std::vector<Vec3> face_normals;  // unit, outward
  std::vector<std::pair<int, int>> edges;
};

// Edges are the vertex pairs at the shortest distance; faces are the planes through three
// vertices with every vertex on their inner side.
Solid make_solid(const std::vector<Vec3>& vertices) {
  Solid s{vertices, {}, {}};
  size_t n = vertices.size();
  double shortest = 1e9;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) shortest = std::min(shortest, length(vertices[i] - vertices[j]));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      if (length(vertices[i] - vertices[j]) < shortest * 1.01) s.edges.push_back({static_cast<int>(i), static_cast<int>(j)});
      for (size_t k = j + 1; k < n; ++k) {
        Vec3 normal = cross(vertices[j] - vertices[i], vertices[k] - vertices[i]);
        if (length(normal) < 1e-9) continue;
        normal = normalized(normal);
        if (dot(normal, vertices[i]) < 0) normal = normal * -1.0;
        bool hull = true;
        for (Vec3 v : vertices) hull = hull && dot(normal, v - vertices[i]) < 1e-6;
        bool known = false;
        for (Vec3 f : s.face_normals) known = known || dot(f, normal) > 1 - 1e-6;
        if (hull && !known) s.face_normals.push_back(normal);
      }
    }
  return s;
}

std::vector<Vec3> dodecahedron_vertices() {
  std::vector<Vec3> v;
  for (int i = 0; i < 8; ++i) v.push_back({i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
  for (int i = 0; i < 4; ++i) {
    double a = i & 1 ? 1 / Phi : -1 / Phi, b = i & 2 ? Phi : -Phi;
    v.push_back({0, a, b});
    v.push_back({a, b, 0});
    v.push_back({b, 0, a});
  }
  return v;
}

std::vector<Vec3> icosahedron_vertices() {
  std::vector<Vec3> v;
  for (int i = 0; i < 4; ++i) {
    double a = i & 1 ? 1.0 : -1.0, b = i & 2 ? Phi : -Phi;
    v.push_back({0, a, b});
    v.push_back({a, b, 0});
    v.push_back({b, 0, a});
  }
  return v;
}

// A face of a convex solid faces the eye at the origin when the eye is on its outer side.
bool faces_eye(const Solid& solid, const Mat3& turn, Vec3 centre, double scale, int face) {
  Vec3 n = turn * solid.face_normals[face];
  double reach = 0;  // distance of the face plane from the centre
  for (Vec3 v : solid.vertices) reach = std::max(reach, dot(v, solid.face_normals[face]));
  Vec3 on_face = centre + n * (reach * scale);
  return dot(n, on_face) < 0;
}

bool on_face(const Solid& solid, int v, size_t f) {
  double reach = 0;
  for (Vec3 u : solid.vertices) reach = std::max(reach, dot(u, solid.face_normals[f]));
  return dot(solid.vertices[v], solid.face_normals[f]) > reach - 1e-6;
}

std::vector<bool> front_faces(const Solid& solid, const Mat3& turn, Vec3 centre, double scale) {
  std::vector<bool> front(solid.face_normals.size());
  for (size_t f = 0; f < front.size(); ++f) front[f] = faces_eye(solid, turn, centre, scale, static_cast<int>(f));
  return front;
}

bool edge_visible(const Solid& solid, const std::vector<bool>& front, int i, int j) {
  for (size_t f = 0; f < front.size(); ++f)
    if (front[f] && on_face(solid, i, f) && on_face(solid, j, f)) return true;
  return false;
}

// The wire cage: back edges (pass 0) or front edges and corner knobs (pass 1).
void draw_cage(Shades& s, const Solid& solid, const Mat3& turn, Vec3 centre, double scale, double thick,
               int hidden_shade, int pass) {
  Camera cam = low_camera();
  std::vector<bool> front = front_faces(solid, turn, centre, scale);
  std::vector<Vec3> placed;
  for (Vec3 v : solid.vertices) placed.push_back(centre + (turn * v) * scale);
  auto width_at = [&](double z) { return std::max(2.0, thick * (1.0 - (z - centre.z) * 0.22)); };
  for (auto [i, j] : solid.edges) {
    bool visible = edge_visible(solid, front, i, j);
    if (visible != (pass == 1)) continue;
    if (!visible) {
      if (hidden_shade > 0)
        draw_line(s, cam.project(placed[i]).pt(), cam.project(placed[j]).pt(), 2.0, hidden_shade, Ink::Lighten);
      continue;
    }
    // Split the edge so the stroke can thicken towards its nearer end.
    constexpr int Pieces = 6;
    for (int k = 0; k < Pieces; ++k) {
      Vec3 p = placed[i] + (placed[j] - placed[i]) * (static_cast<double>(k) / Pieces);
      Vec3 q = placed[i] + (placed[j] - placed[i]) * (static_cast<double>(k + 1) / Pieces);
      draw_line(s, cam.project(p).pt(), cam.project(q).pt(), width_at((p.z + q.z) / 2), 255);
    }
  }
  if (pass == 0) return;
  for (size_t v = 0; v < placed.size(); ++v) {
    bool visible = false;
    for (size_t f = 0; f < front.size(); ++f) visible = visible || (front[f] && on_face(solid, static_cast<int>(v), f));
    if (visible) draw_disc(s, cam.project(placed[v]).pt(), width_at(placed[v].z) * 1.1, 255);
  }
}

// Columns a face lights, by its shade: every fourth column from shade 32 on, every second
// from 96, three in four from 160 and all of them from 224.
constexpr int ThreadThreshold[4] = {32, 160, 96, 224};

// The core: front faces filled by their light, outlined in solid strokes.
void draw_core(Shades& s, const Solid& solid, const Mat3& turn, Vec3 centre, double scale) {
  Camera cam = low_camera();
  const Vec3 light = normalized({-0.5, 0.8, -0.6});
  std::vector<bool> front = front_faces(solid, turn, centre, scale);
  for (size_t f = 0; f < front.size(); ++f) {
    if (!front[f]) continue;
    std::vector<int> corners;
    for (size_t v = 0; v < solid.vertices.size(); ++v)
      if (on_face(solid, static_cast<int>(v), f)) corners.push_back(static_cast<int>(v));
    // Order the corners round the face's centre.
    Vec3 n = solid.face_normals[f], mid{0, 0, 0};
    for (int v : corners) mid = mid + solid.vertices[v] * (1.0 / corners.size());
    Vec3 e1 = normalized(solid.vertices[corners[0]] - mid), e2 = cross(n, e1);
    std::sort(corners.begin(), corners.end(), [&](int a, int b) {
      Vec3 da = solid.vertices[a] - mid, db = solid.vertices[b] - mid;
      return std::atan2(dot(da, e2), dot(da, e1)) < std::atan2(dot(db, e2), dot(db, e1));
    });
    std::vector<Point> pts;
    for (int v : corners) pts.push_back(cam.project(centre + (turn * solid.vertices[v]) * scale).pt());
    double lambert = std::max(0.0, dot(turn * n, light));
    // Painted as a mask first, then lit column by column: the face's light is the share of
    // its columns that are threads, so down any one column the face is a single run.
    Shades mask;
    fill_polygon(mask, pts, 255);
    const int shade = static_cast<int>(40 + 200 * lambert);
    for (int y = 0; y < FrameHeight; ++y)
      for (int x = 0; x < FrameWidth; ++x)
        if (mask.get(x, y)) s.plot(x, y, shade > ThreadThreshold[x % 4] ? 255 : 0);
  }
}

}  // namespace

void draw_polyhedra(Shades& s, double t) {
  static const Solid Outer = make_solid(dodecahedron_vertices());
  static const Solid Inner = make_solid(icosahedron_vertices());
  constexpr double Scale = 0.78;  // the cage's corners lie 1.35 from the centre
  constexpr double Rock = 1.2;    // radians from one turning point to the other
  Vec3 centre{0, 0, 5.0};
  double u = to_and_fro(t) - 0.5;
  Mat3 tilt = rotation_x(0.45) * rotation_z(0.3);
  Mat3 outer_turn = tilt * rotation(Vec3{0.2, 1, 0.1}, Rock * u);
  Mat3 inner_turn = tilt * rotation(Vec3{1, 0.3, -0.2}, -Rock * u);
  draw_cage(s, Outer, outer_turn, centre, Scale, 2.4, 0, 0);
  draw_core(s, Inner, inner_turn, centre, 0.62 * Scale);
  draw_cage(s, Outer, outer_turn, centre, Scale, 2.4, 0, 1);
}
