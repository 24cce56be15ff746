// The presented display as the luma planes that the Y4M stream and the encoder take, made
// straight from the 8-bit canvas: canvas pixel (x, y) is display pixels 2x and 2x + 1 of line
// 40 + 2y at its palette colour and of line 41 + 2y at half that colour, and lines 0 to 39 and
// 440 to 479 stay black. Two 256-entry tables give the luma of both lines, so the plane has
// the same bytes as the luma of the 32-bit display without making the display.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/present.h"
#include "tools/media/y4m_file.h"  // colour_luma, the plane of a Y4M frame

constexpr int PlaneWidth = DisplayWidth;
constexpr int PlaneHeight = DisplayHeight;
constexpr size_t PlaneBytes = Y4mPlaneBytes;
// yuv420p adds two quarter-size chroma planes, constant for a grey picture.
constexpr size_t ChromaBytes = PlaneBytes / 4;
constexpr uint8_t GreyChroma = 128;

struct LumaTables {
  uint16_t even[256];  // the luma of a canvas byte on its full-brightness line, in both bytes
  uint16_t odd[256];   // on the half-bright line below
  uint8_t black;       // the borders and the display before the first frame
  // The tables are those of the identity grey (even[c] is c, odd[c] is c / 2, black 0), as
  // for the show's palette in full range: the plane is then made without them, 16 canvas
  // bytes at a time. Set by build_luma_tables from what it built.
  bool identity_grey;
};

enum class LumaRange {
  Full,   // 0 to 255, the grey level itself
  Video,  // 16 to 235, as ffmpeg turns full-range grey into yuv420p
};

// Full-range luma to 16..235: 16 + (219 x luma + 127) / 255, rounded as ffmpeg rounds it.
uint8_t video_range_luma(uint8_t luma);

// Tables for the palette as it is now (build_grey_palette has filled it).
void build_luma_tables(LumaTables& tables, LumaRange range);

// Writes the 640 x 480 luma plane of `canvas` (320 x 200 bytes), or of the black display when
// canvas is null. The same bytes whichever way the tables let it be made.
void canvas_luma_plane(const uint8_t* canvas, const LumaTables& tables, uint8_t* plane);
// The table loop on its own, whatever the tables are (the reference for the fast path).
void canvas_luma_plane_by_table(const uint8_t* canvas, const LumaTables& tables, uint8_t* plane);
