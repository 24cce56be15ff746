// The bands of the overlay picture, top to bottom. Where a band is placed near the canvas's
// right edge its content keeps to the columns that stay inside: band 5 (drawn at x 180) to
// columns 0 to 138, band 8 (drawn at x 150) to columns 0 to 168.
#include "assets/pictures/overlay.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "assets/pictures/font.h"

namespace {

constexpr int32_t BandRows[OverlayBands + 1] = {0, 33, 60, 88, 124, 148, 178, 203, 230, 264, 302, 335};
constexpr int Band5Columns = 139;
constexpr int Band8Columns = 169;

struct Line {
  std::string text;
  double scale;
  bool bold;
};

// Lines stacked and centred in the band's height, each centred on column `centre` as far
// as the band's first `columns` columns allow.
Layer stacked(int height, int columns, double centre, const std::vector<Line>& lines, double gap) {
  Layer layer(OverlayWidth, height);
  double total = -gap;
  for (const Line& l : lines) total += l.scale * FontRows + gap;
  // Text with no descenders needs only the cap rows; trim the last line's unused rows.
  const Line& last = lines.back();
  bool last_descends = last.text.find_first_of("gpy") != std::string::npos;
  if (!last_descends) total -= last.scale * (FontRows - FontCapRows);
  double y = std::round((height - total) / 2);
  for (const Line& l : lines) {
    double width = text_units(l.text, l.bold) * l.scale;
    double x = std::round(std::clamp(centre - width / 2, 0.0, columns - width));
    draw_text(layer, l.text, x, y, l.scale, l.bold);
    y += l.scale * FontRows + gap;
  }
  return layer;
}

// A stroke for frames and underlines: a white capsule with a thin grey rim.
void stroke(Layer& layer, double x0, double y0, double x1, double y1, double width) {
  double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  for (int y = 0; y < layer.height; ++y)
    for (int x = 0; x < layer.width; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0;
      double d = std::hypot(x0 + t * dx - px, y0 + t * dy - py);
      double cover = std::clamp(width / 2 + 0.5 - d, 0.0, 1.0);
      if (cover <= 0) continue;
      uint8_t& dst = layer.px[static_cast<size_t>(y) * layer.width + x];
      dst = std::max(dst, edge_shade(cover));
    }
}

constexpr bool Bold = true, Plain = false;

// Band columns that land on the canvas's middle column (160) at each band's placement.
constexpr double MiddleAt100 = 60;  // bands 1, 2, 8 and 9 drawn at x 100
constexpr double MiddleAt15 = 145;  // bands 4 and 6 drawn at x 15
constexpr double MiddleAt50 = 110;  // band 10 drawn at x 50
constexpr double Half = OverlayWidth / 2.0;

// A line of text over an underline, both centred on `centre`; `below` rows are kept for
// the underline at the band's foot.
Layer underlined(int height, double centre, const std::string& text, double scale, int below) {
  Layer l = stacked(height - below, OverlayWidth, centre, {{text, scale, Bold}}, 0);
  Layer out(OverlayWidth, height);
  std::copy(l.px.begin(), l.px.end(), out.px.begin());
  double w = text_units(text, true) * scale;
  stroke(out, centre - w / 2 + scale, height - below + 1.5, centre + w / 2 - scale, height - below + 1.5, 2.4);
  return out;
}

Layer band_layer(int band, int height) {
  switch (band) {
    case 0:  // the finale's title logo in the top left corner
      return underlined(height, Half, "GP32 stuff", 3, 5);
    case 1:  // the opening title, after the makers
      return underlined(height, MiddleAt100, "GP32 stuff", 2, 6);
    case 2:  // the makers, first thing in the show: the name line fits the 120 columns that
             // keep it centred on the canvas
      return stacked(height, OverlayWidth, MiddleAt100, {{"Morvelane & Orv", 1.6, Plain}, {"present", 1.4, Plain}}, 0);
    case 3:  // never placed
      return stacked(height, OverlayWidth, Half, {{"thanks for", 2, Plain}, {"watching", 2, Plain}}, 0);
    case 4:
      return stacked(height, OverlayWidth, MiddleAt15, {{"hello handhelds!", 2, Plain}}, 0);
    case 5:  // bottom right, beside the bouncing ball
      return stacked(height, Band5Columns, Band5Columns / 2.0, {{"bounce!", 3, Bold}}, 0);
    case 6:  // over the trails: one word in capitals, whose letters fill the band's height
      return stacked(height, OverlayWidth, MiddleAt15, {{"GREETINGS!", 3.0, Bold}}, 0);
    case 7:  // never placed
      return stacked(height, OverlayWidth, Half, {{"see you soon", 2, Plain}}, 0);
    case 8:  // drawn at x 150 and at x 100
      return stacked(height, Band8Columns, Band8Columns / 2.0, {{"by Morvelane", 2, Plain}, {"& Orv", 2, Plain}}, 0);
    case 9:  // between the tunnel's stretches, well before the show ends
      return underlined(height, MiddleAt100, "stay tuned", 2.15, 9);
    default: {  // 10: the emblem shown while the film roll runs. The roll never shows the
                // canvas's rows 0 to 8, where the band is drawn at y 0, so the emblem starts
                // on band row 9. The roll slides it up the picture: it is bracketed by two
                // upright bars rather than framed, so that no column of it crosses more than
                // the three strokes of a glyph.
      constexpr double FrameTop = 10.4, FrameBottom = 31.5, Scale = 2.3;
      Layer l(OverlayWidth, height);
      double w = text_units("GP32", true) * Scale;
      double x = std::round(MiddleAt50 - w / 2);
      double cap_middle = (FrameTop + FrameBottom) / 2;
      draw_text(l, "GP32", x, std::round(cap_middle - FontCapRows * Scale / 2), Scale, Bold);
      stroke(l, x - 9, FrameTop + 1, x - 9, FrameBottom - 1, 2.6);
      stroke(l, x + w + 9, FrameTop + 1, x + w + 9, FrameBottom - 1, 2.6);
      return l;
    }
  }
}

}  // namespace

OverlayPicture build_overlay_picture() {
  OverlayPicture p;
  p.pixels.assign(static_cast<size_t>(OverlayWidth) * OverlayHeight, 0);
  std::copy(BandRows, BandRows + OverlayBands + 1, p.band_rows);
  for (int b = 0; b < OverlayBands; ++b) {
    int height = BandRows[b + 1] - BandRows[b];
    Layer l = band_layer(b, height);
    std::copy(l.px.begin(), l.px.end(), p.pixels.begin() + static_cast<size_t>(BandRows[b]) * OverlayWidth);
  }
  return p;
}
