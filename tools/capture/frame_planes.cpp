/*
 * Turns a canvas of palette indices into a luma plane with twice its width and height, each canvas
 * row giving a bright line and a dimmer one below it. The palette and range are baked into a
 * LumaTables first, so a changed palette needs the tables built again. Both public plane functions
 * then share one routine, which fills the borders and writes the picture either by table lookup or
 * by a faster direct copy.
 */
#include "tools/capture/frame_planes.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "runtime/present.h"

static_assert(PlaneWidth == 2 * CanvasWidth, "every canvas pixel is two display pixels");

// Maps 0..255 onto 16..235, with 127 added to round to nearest: 0 gives 16, 128 gives 16 + 28159 /
// 255 = 126, 255 gives 235.
uint8_t video_range_luma(uint8_t luma) { return static_cast<uint8_t>(16 + (219 * luma + 127) / 255); }

void build_luma_tables(LumaTables& tables, LumaRange range) {
  const auto in_range = [range](uint8_t luma) { return range == LumaRange::Video ? video_range_luma(luma) : luma; };
  for (int i = 0; i < 256; ++i) {
    const uint32_t colour = Palette[i];
    const uint8_t bright = in_range(colour_luma(colour));
    // The half-bright line halves each colour byte of the line above.
    const uint8_t dim = in_range(colour_luma((colour >> 1) & 0x7F7F7Fu));
    // The multiplication repeats the byte, 0x2A becoming 0x2A2A, so one entry covers both display
    // pixels.
    tables.even[i] = static_cast<uint16_t>(bright * 0x0101u);
    tables.odd[i] = static_cast<uint16_t>(dim * 0x0101u);
  }
  tables.black = in_range(0);
  // Video range fails here at once, its black being 16; otherwise a single entry that differs from
  // i or i >> 1 rules out the direct copy.
  tables.identity_grey = tables.black == 0;
  for (int i = 0; i < 256; ++i)
    tables.identity_grey = tables.identity_grey && tables.even[i] == i * 0x0101u && tables.odd[i] == (i >> 1) * 0x0101u;
}

namespace {

constexpr size_t BorderBytes = static_cast<size_t>(PictureTop) * PlaneWidth;

// The identity grey: each canvas byte twice on its line, and halved twice on the line below.
void identity_lines(const uint8_t* canvas, uint8_t* line) {
  for (int y = 0; y < CanvasHeight; ++y) {
    uint8_t* dim = line + PlaneWidth;
    int x = 0;
#ifdef __SSE2__
    const __m128i low_seven = _mm_set1_epi8(0x7F);
    // Sixteen canvas bytes fill 32 on each line, hence two stores per line. The loop after it does
    // the remainder, or the whole row without SSE2.
    for (; x + 16 <= CanvasWidth; x += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(canvas + x));
      // A 16-bit shift carries each byte's low bit into the byte below; the mask drops it.
      const __m128i halves = _mm_and_si128(_mm_srli_epi16(bytes, 1), low_seven);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * x), _mm_unpacklo_epi8(bytes, bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * x + 16), _mm_unpackhi_epi8(bytes, bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dim + 2 * x), _mm_unpacklo_epi8(halves, halves));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dim + 2 * x + 16), _mm_unpackhi_epi8(halves, halves));
    }
#endif
    for (; x < CanvasWidth; ++x) {
      line[2 * x] = line[2 * x + 1] = canvas[x];
      dim[2 * x] = dim[2 * x + 1] = static_cast<uint8_t>(canvas[x] >> 1);
    }
    canvas += CanvasWidth;
    line += 2 * PlaneWidth;
  }
}

void table_lines(const uint8_t* canvas, const LumaTables& tables, uint8_t* line) {
  for (int y = 0; y < CanvasHeight; ++y) {
    uint8_t* dim = line + PlaneWidth;
    for (int x = 0; x < CanvasWidth; ++x) {
      const uint8_t c = canvas[x];
      // Both bytes of an entry are the same, so the byte order does not matter.
      std::memcpy(line + 2 * x, &tables.even[c], 2);
      std::memcpy(dim + 2 * x, &tables.odd[c], 2);
    }
    canvas += CanvasWidth;
    line += 2 * PlaneWidth;
  }
}

// A null canvas gives a wholly black plane.
void plane_with(const uint8_t* canvas, const LumaTables& tables, uint8_t* plane, bool by_table) {
  if (!canvas) {
    std::memset(plane, tables.black, PlaneBytes);
    return;
  }
  std::memset(plane, tables.black, BorderBytes);
  std::memset(plane + PlaneBytes - BorderBytes, tables.black, BorderBytes);
  // The direct copy is taken only where the tables would give the same bytes.
  if (tables.identity_grey && !by_table)
    identity_lines(canvas, plane + BorderBytes);
  else
    table_lines(canvas, tables, plane + BorderBytes);
}

}  // namespace

void canvas_luma_plane(const uint8_t* canvas, const LumaTables& tables, uint8_t* plane) {
  plane_with(canvas, tables, plane, false);
}

void canvas_luma_plane_by_table(const uint8_t* canvas, const LumaTables& tables, uint8_t* plane) {
  plane_with(canvas, tables, plane, true);
}
