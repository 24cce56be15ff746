// Painting of the one-bit animation frames. Shapes are painted as shades (0 dark to 255 lit)
// into a byte per pixel; packing turns each shade into lit pixels through an 8x8 ordered
// dither, so a shade of 64 lights a quarter of the pixels in a fixed, screen-locked pattern.
#pragma once
#include <cstdint>
#include <vector>

constexpr int FrameWidth = 320;
constexpr int FrameHeight = 200;
constexpr int FrameBytes = FrameWidth * FrameHeight / 8;

struct Point {
  double x, y;
};

// Paint replaces what is there (a near shape hides a far one); Lighten keeps the brighter
// of the two, so overlapping lines and glows add up without cutting each other.
enum class Ink { Paint, Lighten };

struct Shades {
  std::vector<uint8_t> px = std::vector<uint8_t>(FrameWidth * FrameHeight, 0);
  void clear(uint8_t shade = 0) { px.assign(px.size(), shade); }
  void plot(int x, int y, int shade, Ink ink = Ink::Paint) {
    if (x < 0 || y < 0 || x >= FrameWidth || y >= FrameHeight) return;
    uint8_t& p = px[y * FrameWidth + x];
    if (ink == Ink::Paint || shade > p) p = static_cast<uint8_t>(shade);
  }
  uint8_t get(int x, int y) const { return px[y * FrameWidth + x]; }
};

// Threshold of the 8x8 Bayer matrix at a pixel, 1 to 253: a shade lights the pixel when it
// is above it, so 0 is never lit and 255 always.
int dither_threshold(int x, int y);

// Vertical threads: a shade lights the columns whose rank among every six is below
// shade x 6 / 256 (columns 0, 3, 1, 4, 2, 5 in turn), so 0 lights none, 43 one in six and
// 214 or more all of them. A surface lit this way is one run down any column, so the film
// roll, which slides the picture up and down, and the vertical blur leave it whole.
bool thread_lit(int x, int shade);

// A stroke of the given width: every pixel whose centre lies within width / 2 of the segment.
void draw_line(Shades& s, Point a, Point b, double width, int shade, Ink ink = Ink::Paint);
void draw_disc(Shades& s, Point c, double radius, int shade, Ink ink = Ink::Paint);
void draw_ring(Shades& s, Point c, double radius, double width, int shade, Ink ink = Ink::Paint);
// Even-odd fill over pixel centres.
void fill_polygon(Shades& s, const std::vector<Point>& pts, int shade, Ink ink = Ink::Paint);
// A closed polyline of strokes.
void draw_outline(Shades& s, const std::vector<Point>& pts, double width, int shade,
                  Ink ink = Ink::Paint);

// 8000 bytes: 200 rows of 40, bit k of byte j is pixel 8j + k, a set bit is lit.
void pack_frame(const Shades& s, uint8_t* out);
