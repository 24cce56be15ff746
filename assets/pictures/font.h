// The captions' pixel font: proportional glyphs drawn on a grid of 9 rows (caps and
// ascenders from row 0, x-height from row 2, baseline under row 6, descenders in rows 7
// and 8), and a renderer that smooths the pixel steps into rounded strokes. Overlays are
// OR-ed onto the picture, so a glyph cannot have an outline: it is filled at full white
// and only its outermost edge pixels are grey.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int FontRows = 9;
constexpr int FontCapRows = 7;

// A greyscale picture being laid out; 0 is transparent.
struct Layer {
  int width, height;
  std::vector<uint8_t> px;
  Layer(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h, 0) {}
};

// Width in font pixels of the text, one pixel between glyphs.
int text_units(const std::string& text, bool bold = false);

// Draws the text with the top of its glyph grid at (x, y), every font pixel `scale` pixels
// wide and high; `bold` makes every stroke one font pixel wider, to the right. Keeps the
// brighter value where text overlaps.
void draw_text(Layer& layer, const std::string& text, double x, double y, double scale, bool bold);

// The font pixels of the text as grid cells (column, row), glyph after glyph, one pixel
// between glyphs: for pictures made of dots rather than smooth strokes.
struct Cell {
  int x, y;
};
std::vector<Cell> text_cells(const std::string& text);

// Shade of a pixel of which `cover` (0 to 1) lies inside a shape: half covered or more is
// full white, less fades out, so strokes stay solid and only their rims are grey.
uint8_t edge_shade(double cover);
