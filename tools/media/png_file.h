// The PNG writer of the tools: 8-bit grey or RGB pictures under the output-file rule.
#pragma once
#include <cstdint>
#include <string>

#include "tools/media/output_file.h"

// A picture of `height` rows of `width` pixels, rows one after the other: one byte of grey a
// pixel (`grey`), or 0x00RRGGBB words written as 8-bit RGB (`colour`). One of the two is set.
struct PngPicture {
  int width = 0;
  int height = 0;
  const uint8_t* grey = nullptr;
  const uint32_t* colour = nullptr;
};

// Writes `picture` as a PNG at `path`. Empty string on success, else the reason ("PATH: cannot
// write: No space left on device"), with errno set; a PNG that fails is removed when this
// program created it.
std::string write_png(const std::string& path, const PngPicture& picture, Existing existing = Existing::Replace);
// The display (DisplayWidth x DisplayHeight pixels of 0x00RRGGBB) as an RGB PNG.
std::string write_png(const std::string& path, const uint32_t* pixels, Existing existing = Existing::Replace);
