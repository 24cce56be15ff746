// Record 7: a dodecahedron with an icosahedron, its dual, turning the other way inside it.
// Front edges are solid and thicker when near, back edges a sparse dither, corners knobs.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "assets/pictures/motifs.h"
#include "assets/pictures/space.h"

namespace {

constexpr double Phi = 1.6180339887498949;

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

void draw_solid(Shades& s, const Solid& solid, const Mat3& turn, Vec3 centre, double scale,
                double thick, int hidden_shade) {
  Camera cam;
  std::vector<bool> front(solid.face_normals.size());
  for (size_t f = 0; f < front.size(); ++f) front[f] = faces_eye(solid, turn, centre, scale, static_cast<int>(f));
  auto on_face = [&](int v, size_t f) {
    double reach = 0;
    for (Vec3 u : solid.vertices) reach = std::max(reach, dot(u, solid.face_normals[f]));
    return dot(solid.vertices[v], solid.face_normals[f]) > reach - 1e-6;
  };
  std::vector<Vec3> placed;
  for (Vec3 v : solid.vertices) placed.push_back(centre + (turn * v) * scale);
  // Back edges first, so that front strokes paint over them where they cross.
  for (int pass = 0; pass < 2; ++pass)
    for (auto [i, j] : solid.edges) {
      bool visible = false;
      for (size_t f = 0; f < front.size(); ++f)
        if (front[f] && on_face(i, f) && on_face(j, f)) visible = true;
      if (visible != (pass == 1)) continue;
      Projected a = cam.project(placed[i]), b = cam.project(placed[j]);
      if (!visible) {
        draw_line(s, a.pt(), b.pt(), 2.0, hidden_shade, Ink::Lighten);
        continue;
      }
      // Nearer ends get thicker strokes: split the edge so the width can follow the depth.
      constexpr int Pieces = 6;
      for (int k = 0; k < Pieces; ++k) {
        Vec3 p = placed[i] + (placed[j] - placed[i]) * (static_cast<double>(k) / Pieces);
        Vec3 q = placed[i] + (placed[j] - placed[i]) * (static_cast<double>(k + 1) / Pieces);
        double depth = (p.z + q.z) * 0.5 - centre.z;
        double width = thick * (1.0 - depth * 0.22);
        draw_line(s, cam.project(p).pt(), cam.project(q).pt(), std::max(2.0, width), 255);
      }
    }
  for (size_t v = 0; v < placed.size(); ++v) {
    bool visible = false;
    for (size_t f = 0; f < front.size(); ++f)
      if (front[f] && on_face(static_cast<int>(v), f)) visible = true;
    if (visible) draw_disc(s, cam.project(placed[v]).pt(), thick * 1.1 * (1.0 - (placed[v].z - centre.z) * 0.22), 255);
  }
}

}  // namespace

void draw_polyhedra(Shades& s, double t) {
  static const Solid Outer = make_solid(dodecahedron_vertices());
  static const Solid Inner = make_solid(icosahedron_vertices());
  Vec3 centre{0, 0, 5.0};
  Mat3 tilt = rotation_x(0.45) * rotation_z(0.3);
  Mat3 outer_turn = tilt * rotation(Vec3{0.2, 1, 0.1}, TwoPi * t);
  Mat3 inner_turn = tilt * rotation(Vec3{1, 0.3, -0.2}, -TwoPi * t);
  draw_solid(s, Inner, inner_turn, centre, 0.55, 3.0, 90);
  draw_solid(s, Outer, outer_turn, centre, 1.0, 3.6, 70);
}
