#include "effects/blur.h"

#include <algorithm>
#include <cstddef>

namespace {

// Both buffers are canvases of this many rows; the stride gives their width.
constexpr int64_t BufferRows = BlurBufferRows;

// 640 divisors of 256 values: windows up to 639 rows. Entry 256 j + i is i / j,
// and 255 for j = 0. Every row from 256 on is all 0.
constexpr int32_t Divisors = 640;
int32_t DivisionTable[Divisors * 256];

// One column, window no longer than the column: the running total in four stretches.
void blur_column(const uint8_t* in, uint8_t* out, std::ptrdiff_t stride, int32_t height,
                 int32_t window, const int32_t* divide)
{
  const int32_t half = window / 2;
  int32_t total = 0;
  for (int32_t k = 0; k < half; ++k) total += divide[in[k * stride]];
  int32_t r = 0;
  for (; r < window - half; ++r) {
    total += divide[in[(r + half) * stride]];
    out[r * stride] = static_cast<uint8_t>(total);
  }
  for (; r < height - half; ++r) {
    total += divide[in[(r + half) * stride]] - divide[in[(r + half - window) * stride]];
    out[r * stride] = static_cast<uint8_t>(total);
  }
  for (; r < height; ++r) {
    total -= divide[in[(r + half - window) * stride]];
    out[r * stride] = static_cast<uint8_t>(total);
  }
}

// One column, window longer than the column: the same sum, with the rows that the
// window reaches beyond the column left out.
void blur_short_column(const uint8_t* in, uint8_t* out, std::ptrdiff_t stride, int32_t height,
                       int32_t window, const int32_t* divide)
{
  const int32_t half = window / 2;
  int32_t total = 0;
  for (int32_t k = 0; k < std::min(half, height); ++k) total += divide[in[k * stride]];
  for (int32_t r = 0; r < height; ++r) {
    if (r + half < height) total += divide[in[(r + half) * stride]];
    if (r + half - window >= 0) total -= divide[in[(r + half - window) * stride]];
    out[r * stride] = static_cast<uint8_t>(total);
  }
}

}  // namespace

void build_division_table()
{
  for (int32_t j = 0; j < Divisors; ++j)
    for (int32_t i = 0; i < 256; ++i) DivisionTable[256 * j + i] = j == 0 ? 255 : i / j;
}

void fx_blur(const uint8_t* source, uint8_t* destination, int32_t sourceX, int32_t sourceY,
             int32_t destX, int32_t destY, int32_t width, int32_t height, int32_t stride,
             int32_t window)
{
  if (window < 1 || width < 1 || height < 1 || stride < 1) return;

  // Keep the columns and rows that lie inside both buffers. Columns are filtered
  // independently, so dropping some leaves the others as they would have been.
  const int64_t firstColumn = std::max<int64_t>({0, -int64_t{sourceX}, -int64_t{destX}});
  const int64_t endColumn = std::min<int64_t>(
      {width, int64_t{stride} - sourceX, int64_t{stride} - destX});
  const int64_t firstRow = std::max<int64_t>({0, -int64_t{sourceY}, -int64_t{destY}});
  const int64_t endRow =
      std::min<int64_t>({height, BufferRows - sourceY, BufferRows - destY});
  if (firstColumn >= endColumn || firstRow >= endRow) return;

  const std::ptrdiff_t pitch = stride;
  const int32_t columns = static_cast<int32_t>(endColumn - firstColumn);
  const int32_t rows = static_cast<int32_t>(endRow - firstRow);
  const uint8_t* in = source + (sourceY + firstRow) * pitch + sourceX + firstColumn;
  uint8_t* out = destination + (destY + firstRow) * pitch + destX + firstColumn;
  // Any value divided by a window of 256 rows or more truncates to 0, as do the
  // entries of the last table row.
  const int32_t* divide = DivisionTable + 256 * std::min(window, Divisors - 1);

  const auto filter = window <= rows ? blur_column : blur_short_column;
  for (int32_t n = 0; n < columns; ++n) filter(in + n, out + n, pitch, rows, window, divide);
}
