// Readers for the tools' outputs in tests: PCM WAV files (chunk by chunk, as any reader would)
// and PNG images through libpng.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/tool_process.h"

namespace media {

// Holds what read_wav found by walking the RIFF chunks up to the first data chunk. ok turns true
// only when a usable format chunk came before it; on failure some fields may already be filled.
struct Wav {
  bool ok = false;
  uint16_t format = 0;  // 1: integer PCM
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint32_t declared_bytes = 0;  // the data chunk's size field
  std::vector<int16_t> samples;  // 16-bit files only
};

// The top byte is widened before its shift, since 0x80 << 24 does not fit a signed int.
inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline Wav read_wav(const std::string& path) {
  Wav wav;
  const std::string file = toolrun::read_file(path);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
  if (file.size() < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return wav;
  size_t at = 12;
  bool have_format = false;
  while (at + 8 <= file.size()) {
    const uint32_t size = le32(bytes + at + 4);
    const uint8_t* body = bytes + at + 8;
    if (std::memcmp(bytes + at, "fmt ", 4) == 0 && size >= 16) {
      wav.format = le16(body);
      wav.channels = le16(body + 2);
      wav.rate = le32(body + 4);
      wav.bits = le16(body + 14);
      have_format = true;
    } else if (std::memcmp(bytes + at, "data", 4) == 0) {
      wav.declared_bytes = size;
      const size_t available = file.size() - (at + 8);
      // Takes the smaller of the declared size and the bytes present, then drops an odd last byte:
      // 9 declared with 20 present gives 4 samples.
      const size_t count = (size < available ? size : available) / 2;
      if (wav.bits == 16) {
        wav.samples.resize(count);
        for (size_t i = 0; i < count; ++i) wav.samples[i] = static_cast<int16_t>(le16(body + 2 * i));
      }
      wav.ok = have_format;
      return wav;
    }
    // Chunks start at even offsets, so an odd size skips its pad byte too: size 3 moves on by 8 +
    // 3 + 1 = 12.
    at += 8 + size + (size & 1);
  }
  return wav;
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3, top row first
};

// Either step failing returns an empty image, with width and height 0.
inline Image read_png(const std::string& path) {
  Image image;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer from the format's 3 bytes per
  // pixel and the size read from the header.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return image;
  }
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb = std::move(pixels);
  return image;
}

}  // namespace media
