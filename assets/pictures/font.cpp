/*
 * Turns short texts into pixels from a built-in bitmap font. draw_text lays the glyphs out in one
 * Bitmap, treats its blurred copy as a smooth outline, and samples that outline at the layer's
 * resolution to get soft edges at any positive scale. text_cells skips the smoothing and returns
 * the lit font pixels themselves. Both paths take their shapes from the Glyphs table, and
 * text_units supplies the width that the bitmap is allocated with, so its spacing has to match the
 * layout loop in text_bitmap.
 */
#include "assets/pictures/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// One character's shape, top row first. Widths differ between glyphs: "i" takes one column, "M"
// five.
struct Glyph {
  char c;
  const char* rows[FontRows];  // '#' lit; every row of a glyph has the glyph's width
};

// clang-format off
const Glyph Glyphs[] = {
  {' ', {"...", "...", "...", "...", "...", "...", "...", "...", "..."}},
  {'!', {"#", "#", "#", "#", "#", ".", "#", ".", "."}},
  {'.', {".", ".", ".", ".", ".", ".", "#", ".", "."}},
  {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#", ".....", "....."}},
  {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####", ".....", "....."}},
  {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####.", ".....", "....."}},
  {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....."}},
  {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####.", ".....", "....."}},
  {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####", ".....", "....."}},
  {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####.", ".....", "....."}},
  {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#....", ".....", "....."}},
  {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####", ".....", "....."}},
  {'G', {".####", "#....", "#....", "#..##", "#...#", "#...#", ".###.", ".....", "....."}},
  {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####", ".....", "....."}},
  {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###", "...", "..."}},
  {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#", ".....", "....."}},
  {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#", ".....", "....."}},
  {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#", ".....", "....."}},
  {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####.", ".....", "....."}},
  {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#", ".....", "....."}},
  {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#..", ".....", "....."}},
  {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
  {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#....", ".....", "....."}},
  {'a', {"....", "....", ".##.", "...#", ".###", "#..#", ".###", "....", "...."}},
  {'b', {"#...", "#...", "###.", "#..#", "#..#", "#..#", "###.", "....", "...."}},
  {'c', {"....", "....", ".###", "#...", "#...", "#...", ".###", "....", "...."}},
  {'d', {"...#", "...#", ".###", "#..#", "#..#", "#..#", ".###", "....", "...."}},
  {'e', {"....", "....", ".##.", "#..#", "####", "#...", ".###", "....", "...."}},
  {'f', {".##", "#..", "###", "#..", "#..", "#..", "#..", "...", "..."}},
  {'g', {"....", "....", ".###", "#..#", "#..#", "#..#", ".###", "...#", ".##."}},
  {'h', {"#...", "#...", "###.", "#..#", "#..#", "#..#", "#..#", "....", "...."}},
  {'i', {"#", ".", "#", "#", "#", "#", "#", ".", "."}},
  {'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#", "....", "...."}},
  {'l', {"#.", "#.", "#.", "#.", "#.", "#.", ".#", "..", ".."}},
  {'n', {"....", "....", "###.", "#..#", "#..#", "#..#", "#..#", "....", "...."}},
  {'o', {"....", "....", ".##.", "#..#", "#..#", "#..#", ".##.", "....", "...."}},
  {'p', {"....", "....", "###.", "#..#", "#..#", "#..#", "###.", "#...", "#..."}},
  {'r', {"....", "....", "#.##", "##..", "#...", "#...", "#...", "....", "...."}},
  {'s', {"....", "....", ".###", "#...", ".##.", "...#", "###.", "....", "...."}},
  {'t', {".#.", ".#.", "###", ".#.", ".#.", ".#.", "..#", "...", "..."}},
  {'u', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "....", "...."}},
  {'v', {".....", ".....", "#...#", "#...#", ".#.#.", ".#.#.", "..#..", ".....", "....."}},
  {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#.", ".....", "....."}},
  {'y', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "...#", "###."}},
};
// clang-format on

const Glyph& glyph(char c) {
  // A linear search is enough for a table this small. Callers can use the reference without a
  // check, since a character that is not in the table ends the program.
  for (const Glyph& g : Glyphs)
    if (g.c == c) return g;
  // The captions are fixed texts; a missing glyph is a mistake in this program.
  std::fprintf(stderr, "gen_pictures: no glyph for '%c'\n", c);
  std::exit(1);
}

// Measured on the top row alone; the drawing loops index the other rows with this width, so a
// shorter row would be read past its end.
int glyph_width(const Glyph& g) { return static_cast<int>(std::string(g.rows[0]).size()); }

// The text as one bitmap of font pixels, FontRows high.
struct Bitmap {
  // Width in font pixels, including the gaps between letters.
  int width = 0;
  // Row by row from the top, one byte a font pixel, 0 or 1.
  std::vector<uint8_t> bits;
  // Positions outside the bitmap count as unlit, so the blur window may hang over its edges.
  bool lit(int i, int j) const { return i >= 0 && j >= 0 && i < width && j < FontRows && bits[j * width + i]; }
};

// Lays the glyphs side by side from the left. The x advance here and the sum in text_units must
// change together, or the writes below could leave the allocated bits.
Bitmap text_bitmap(const std::string& text, bool bold) {
  Bitmap b;
  b.width = text_units(text, bold);
  b.bits.assign(static_cast<size_t>(b.width) * FontRows, 0);
  int x = 0;
  for (char c : text) {
    const Glyph& g = glyph(c);
    int w = glyph_width(g);
    for (int j = 0; j < FontRows; ++j)
      for (int i = 0; i < w; ++i)
        if (g.rows[j][i] == '#') {
          b.bits[j * b.width + x + i] = 1;
          // Bold thickens strokes by repeating a lit pixel one column to the right. The last
          // glyph's extra column still fits: a bold "I" is 3 wide, and text_units gives 3 + 2 - 1
          // = 4.
          if (bold) b.bits[j * b.width + x + i + 1] = 1;
        }
    // Bold advances one more column because its thickening fills the first, so one blank column
    // remains between letters either way.
    x += w + (bold ? 2 : 1);
  }
  return b;
}

// The bitmap blurred by a Gaussian of Sigma font pixels, sampled at a point in font units;
// its 0.5 level is the smoothed outline: convex corners round off, pixel stairs become
// slopes, strokes keep their width.
constexpr double Sigma = 0.33;

// Sums, over the lit font pixels nearby, the share of the Gaussian around the point that falls on
// them. The result runs from 0 far from any lit pixel to about 1 deep inside a lit area.
double smooth_field(const Bitmap& b, double fx, double fy) {
  // The Gaussian's integral over one cell along one axis, from p - cell - 1 to p - cell. A
  // two-dimensional weight is the product of two of these. At a cell's centre it is about 0.87, so
  // a lone lit pixel reaches about 0.76 there and stays above the 0.5 outline.
  auto box = [](double p, int cell) {
    double k = 1.0 / (Sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((p - cell) * k) - std::erf((p - cell - 1) * k));
  };
  double sum = 0;
  // Five cells an axis suffice: those left out are at least 2 font pixels away, about six Sigma.
  // floor comes before the cast because a plain cast would round negative coordinates towards zero
  // and shift the window.
  int i0 = static_cast<int>(std::floor(fx)) - 2, j0 = static_cast<int>(std::floor(fy)) - 2;
  for (int j = j0; j <= j0 + 4; ++j) {
    double wy = box(fy, j);
    if (wy < 1e-6) continue;
    for (int i = i0; i <= i0 + 4; ++i)
      if (b.lit(i, j)) sum += wy * box(fx, i);
  }
  return sum;
}

}  // namespace

// Width of the text in font pixels, without the gap after the last letter. "Fe" takes 5 + 1 + 4 =
// 10, or 12 in bold, where both letters grow by a column. An empty text gives 0.
int text_units(const std::string& text, bool bold) {
  int units = 0;
  for (char c : text) units += glyph_width(glyph(c)) + (bold ? 2 : 1);
  return units > 0 ? units - 1 : 0;
}

// x and y place the top left corner of the bitmap in layer pixels, and scale is the number of
// layer pixels a font pixel spans; it must be above zero, as the sampling divides by it.
void draw_text(Layer& layer, const std::string& text, double x, double y, double scale, bool bold) {
  Bitmap b = text_bitmap(text, bold);
  constexpr int Sub = 4;  // 4 x 4 samples a pixel give the edges' cover
  // The box takes in one font pixel of margin around the text for the blur and is clipped to the
  // layer. Text wholly outside leaves an empty range and draws nothing.
  int px0 = std::max(0, static_cast<int>(std::floor(x - scale)));
  int px1 = std::min(layer.width - 1, static_cast<int>(std::ceil(x + (b.width + 1) * scale)));
  int py0 = std::max(0, static_cast<int>(std::floor(y - scale)));
  int py1 = std::min(layer.height - 1, static_cast<int>(std::ceil(y + (FontRows + 1) * scale)));
  for (int py = py0; py <= py1; ++py)
    for (int px = px0; px <= px1; ++px) {
      int inside = 0;
      for (int sy = 0; sy < Sub; ++sy)
        for (int sx = 0; sx < Sub; ++sx) {
          // Samples sit at the centres of a 4 x 4 grid in the pixel, mapped back to font units.
          // With x = 10 and scale = 2, the first sample of column 12 lies at (12.125 - 10) / 2 =
          // 1.0625.
          double fx = (px + (sx + 0.5) / Sub - x) / scale, fy = (py + (sy + 0.5) / Sub - y) / scale;
          inside += smooth_field(b, fx, fy) > 0.5;
        }
      if (!inside) continue;
      uint8_t& dst = layer.px[static_cast<size_t>(py) * layer.width + px];
      // Keeping the brighter value means a soft edge cannot darken what is already drawn, and
      // overlapping texts give the same result in either order.
      dst = std::max(dst, edge_shade(static_cast<double>(inside) / (Sub * Sub)));
    }
}

// Brightness reaches full at half cover: 8 of 16 samples give 255, 4 give 128 and 1 gives 32. The
// lower clamp keeps even the slightest cover distinct from the 0 of an untouched pixel.
uint8_t edge_shade(double cover) {
  if (cover <= 0) return 0;
  return static_cast<uint8_t>(std::clamp(std::lround(255 * std::min(1.0, 2 * cover)), 1L, 255L));
}

// Lists the lit font pixels as column and row, letter by letter and top row first within a letter.
// Rows from FontCapRows down are left out, so strokes reaching below that line are cut.
std::vector<Cell> text_cells(const std::string& text) {
  std::vector<Cell> cells;
  int x = 0;
  for (char c : text) {
    const Glyph& g = glyph(c);
    const int w = glyph_width(g);
    for (int j = 0; j < FontCapRows; ++j)
      for (int i = 0; i < w; ++i)
        if (g.rows[j][i] == '#') cells.push_back({x + i, j});
    // The same advance as regular text in text_units, so columns here agree with that width.
    x += w + 1;
  }
  return cells;
}
