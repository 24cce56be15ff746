// Record 7: a large solid icosahedron that turns a little one way, slows and turns back, lit
// by a light that swings the other way round it, in front of soft bands of vertical threads
// that drift sideways behind it. It sits low in the picture and keeps the top 35 rows empty
// for the titles and the emblem laid over it. Its faces are painted with broad stripes fixed
// on the solid, sectors round its turning axis, every other one lit by the share of its
// columns drawn as vertical threads; the edges are solid strokes. The opening plays it at a
// fifth and a tenth of the normal pace, cross-fading neighbouring stored frames over several
// shown frames: an edge moves about a pixel from one shown stored frame to the next, so the
// blend shows no doubled edge, while the stripes' borders sweep across the faces and the
// bands behind light and darken whole columns, which keeps the whole picture changing.
// Neither may move much more: the record also plays at four times the pace, where a stripe
// sweeping past a pixel faster would flash, and under the film roll, which slides the
// picture up and down: threads slide along themselves, and a column meets only a few edges.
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
  cam.cy = 121;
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


// The core: front faces filled by their light, outlined in solid strokes.
// Camera-space point of a face plane under canvas pixel (x, y): the ray through the pixel's
// centre meets the plane n . X = reach.
Vec3 on_plane(const Camera& cam, int x, int y, Vec3 n, double reach) {
  Vec3 d{(x + 0.5 - cam.cx) / cam.focal, -(y + 0.5 - cam.cy) / cam.focal, 1.0};
  return d * (reach / dot(n, d));
}

// The core's stripes: Gores sectors round the turning axis, every other one lit, fixed on the
// solid so that they travel with its turn.
constexpr int Gores = 8;
bool on_lit_gore(Vec3 local, Vec3 axis) {
  Vec3 a = normalized(axis);
  Vec3 side = normalized(cross(a, Vec3{0, 0, 1})), front = cross(side, a);
  double longitude = std::atan2(dot(local, front), dot(local, side));
  int gore = static_cast<int>(std::floor((longitude + Pi) / TwoPi * Gores));
  return (gore & 1) == 0;
}

void draw_core(Shades& s, const Solid& solid, const Mat3& turn, const Mat3& unturn, Vec3 axis, Vec3 centre,
               double scale, Vec3 light) {
  Camera cam = low_camera();
  std::vector<bool> front = front_faces(solid, turn, centre, scale);
  // A face's corners on the canvas, in order round the face.
  auto outline = [&](size_t f) {
    std::vector<int> corners;
    for (size_t v = 0; v < solid.vertices.size(); ++v)
      if (on_face(solid, static_cast<int>(v), f)) corners.push_back(static_cast<int>(v));
    // Order the corners round the face's centre.
    const Vec3 n = solid.face_normals[f];
    Vec3 mid{0, 0, 0};
    for (int v : corners) mid = mid + solid.vertices[v] * (1.0 / corners.size());
    Vec3 e1 = normalized(solid.vertices[corners[0]] - mid), e2 = cross(n, e1);
    std::sort(corners.begin(), corners.end(), [&](int a, int b) {
      Vec3 da = solid.vertices[a] - mid, db = solid.vertices[b] - mid;
      return std::atan2(dot(da, e2), dot(da, e1)) < std::atan2(dot(db, e2), dot(db, e1));
    });
    std::vector<Point> pts;
    for (int v : corners) pts.push_back(cam.project(centre + (turn * solid.vertices[v]) * scale).pt());
    return pts;
  };
  for (size_t f = 0; f < front.size(); ++f) {
    if (!front[f]) continue;
    const Vec3 n = solid.face_normals[f];
    const std::vector<Point> pts = outline(f);
    double lambert = std::max(0.0, dot(turn * n, light));
    // Painted as a mask first, then lit column by column: the face's light is the share of
    // its columns that are threads, so down any one column the face is a single run.
    Shades mask;
    fill_polygon(mask, pts, 255);
    // The lit gores take the face's light in threads, the others a sixth of it.
    const int lit_shade = static_cast<int>(110 + 146 * lambert), dark_shade = static_cast<int>(10 + 40 * lambert);
    const Vec3 world_n = turn * n;
    double reach = 0;
    for (Vec3 v : solid.vertices) reach = std::max(reach, dot(v, n));
    const double plane = dot(world_n, centre) + reach * scale;
    for (int y = 0; y < FrameHeight; ++y)
      for (int x = 0; x < FrameWidth; ++x) {
        if (!mask.get(x, y)) continue;
        Vec3 local = unturn * (on_plane(cam, x, y, world_n, plane) - centre);
        int shade = on_lit_gore(local, axis) ? lit_shade : dark_shade;
        s.plot(x, y, thread_lit(x, shade) ? 255 : 0);
      }
    draw_outline(s, pts, 2.5, 255);
  }
}

// Behind the solid: soft bands of vertical threads, brightest at their middles and dimmer
// towards the picture's sides, that drift sideways below the title rows by one band's width
// from one turning point to the other, at an even pace (along from -0.5 to 0.5). The threads
// run down whole columns, so the film roll slides them along themselves and the blur leaves
// them be; a column lights and darkens once for the one band that passes it, so at four
// times the pace a pixel of the backdrop lights at most twice in a second, while at the
// opening's slow pace every shown frame changes a little all over the picture.
void draw_backdrop(Shades& s, double along) {
  constexpr int FirstRow = 36;       // the title rows above stay empty
  constexpr double Period = 96;      // columns from one band's middle to the next
  constexpr double Drift = Period;  // from one turning point to the other
  constexpr int Peak = 220;
  for (int x = 0; x < FrameWidth; ++x) {
    double phase = (x + Drift * along) / Period;
    double across = 1 - std::fabs(2 * (phase - std::floor(phase)) - 1);  // 0 between bands, 1 mid-band
    // Dimmer towards the sides, where the film roll's sprocket holes already flash.
    double middle = std::sin(Pi * (x + 0.5) / FrameWidth);
    double envelope = 0.5 + 0.5 * middle * middle;
    // The faintest threads stay lit between the bands, so a thread that lights always has a
    // lit one within three columns.
    if (!thread_lit(x, 1 + static_cast<int>((Peak - 1) * envelope * across))) continue;
    for (int y = FirstRow; y < FrameHeight; ++y) s.plot(x, y, 255);
  }
}

}  // namespace

void draw_polyhedra(Shades& s, double t) {
  static const Solid Core = make_solid(icosahedron_vertices());
  constexpr double Scale = 0.84;  // the corners lie 1.6 from the centre
  constexpr double Turn = 1.35;   // radians from one turning point to the other
  constexpr double LightTurn = 2.5;
  Vec3 centre{0, 0, 5.0};
  // Slower into both turns, but never to a standstill.
  double u = 0.5 * to_and_fro(t) + 0.5 * t - 0.5;
  const Vec3 axis{0.3, 1, 0.15};
  Mat3 spin = rotation(axis, Turn * u), unspin = rotation(axis, -Turn * u);
  Mat3 tilt = rotation_x(0.45) * rotation_z(0.3), untilt = rotation_z(-0.3) * rotation_x(-0.45);
  Vec3 light = rotation_y(-LightTurn * u) * normalized(Vec3{-0.5, 0.7, -0.6});
  draw_backdrop(s, t - 0.5);
  draw_core(s, Core, tilt * spin, unspin * untilt, axis, centre, Scale, light);
}
