/*
 * Writes captured sound as WAV, luma planes as a Y4M stream and single pictures as PNG, each to a
 * named file or to standard output. The two stream writers share a pattern: open() sends the
 * header, write() appends data, and close() pushes out what stdio still buffers, so a full disk
 * may show only there. Each keeps its failure as text in error_, while write_png does everything
 * in one call and returns the text. Standard output is flushed but not closed.
 */
#include "tools/capture/media_output.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <vector>

bool is_standard_output(const std::string& path) { return path == "-"; }

// An existing file is truncated here. On null, errno holds the reason, which the callers put in
// their messages.
FILE* open_output(const std::string& path) {
  if (is_standard_output(path)) return stdout;
  return std::fopen(path.c_str(), "wb");
}

static void put_le32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
static void put_le16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Both sizes follow from the sample count: 1000 samples give a data size of 2000 and a RIFF size
// of 2036, since 36 header bytes come after the RIFF size field.
void wav_header(uint8_t header[44], uint32_t samples) {
  constexpr uint32_t BytesPerSample = 2;
  // A stream of unknown length gets the largest sizes that still fit their fields.
  const uint64_t data_bytes = static_cast<uint64_t>(samples) * BytesPerSample;
  // 0xFFFFFFFF samples would be 8589934590 bytes, so the data size becomes 4294967259 and the RIFF
  // size, 36 more, just fits 32 bits.
  const uint32_t data_size = data_bytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(data_bytes);
  std::memcpy(header, "RIFF", 4);
  put_le32(header + 4, 36 + data_size);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put_le32(header + 16, 16);
  put_le16(header + 20, 1);  // integer PCM
  put_le16(header + 22, 1);  // mono
  put_le32(header + 24, WavRate);
  put_le32(header + 28, WavRate * BytesPerSample);
  put_le16(header + 32, BytesPerSample);
  put_le16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  put_le32(header + 40, data_size);
}

// Reads errno, so it must run before another call can change it. The constant false lets callers
// report and return in one statement.
bool WavWriter::fail(const char* what) {
  error_ = path_ + ": " + what + ": " + std::strerror(errno);
  return false;
}

bool WavWriter::open(const std::string& path) {
  path_ = path;
  file_ = open_output(path);
  if (!file_) return fail("cannot open");
  own_file_ = !is_standard_output(path);
  uint8_t header[44];
  // A file starts with a count of 0, which close() overwrites; a stream can't be rewound, so it
  // gets the largest sizes at once.
  wav_header(header, own_file_ ? 0 : 0xFFFFFFFFu);
  if (std::fwrite(header, sizeof header, 1, file_) != 1) return fail("cannot write");
  return true;
}

// Converts through a 2048-sample buffer, so the bytes are little-endian on any host: 5000 samples
// go out as 2048, 2048 and 904. samples_ grows only after a chunk is accepted, and close() builds
// the final header from it.
bool WavWriter::write(const int16_t* samples, size_t count) {
  uint8_t bytes[4096];
  while (count > 0) {
    const size_t chunk = count < sizeof bytes / 2 ? count : sizeof bytes / 2;
    for (size_t i = 0; i < chunk; ++i) put_le16(bytes + 2 * i, static_cast<uint16_t>(samples[i]));
    if (std::fwrite(bytes, 2, chunk, file_) != chunk) return fail("cannot write");
    samples += chunk;
    count -= chunk;
    samples_ += chunk;
  }
  return true;
}

bool WavWriter::close() {
  if (!file_) return true;
  bool ok = true;
  if (own_file_) {
    uint8_t header[44];
    wav_header(header, static_cast<uint32_t>(samples_));
    ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header, sizeof header, 1, file_) == 1;
    if (!ok) fail("cannot write");
    // The file is closed even if the header rewrite failed, and the first error message is then
    // kept.
    if (std::fclose(file_) != 0 && ok) ok = fail("cannot write");
  } else if (std::fflush(file_) != 0) {
    ok = fail("cannot write");
  }
  file_ = nullptr;
  return ok;
}

std::string y4m_header() {
  return "YUV4MPEG2 W" + std::to_string(PresentedWidth) + " H" + std::to_string(PresentedHeight) +
         " F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL\n";
}

// The weights add up to 256, so a grey keeps its level: for 200, (51200 + 128) >> 8 is 200. White
// gives 255, so the result fits a byte.
uint8_t colour_luma(uint32_t colour) {
  const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

void luma_plane(const uint32_t* pixels, uint8_t* plane) {
  for (size_t i = 0; i < PresentedPixels; ++i) plane[i] = colour_luma(pixels[i]);
}

bool Y4mWriter::open(const std::string& path) {
  path_ = path;
  file_ = open_output(path);
  if (!file_) {
    error_ = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  own_file_ = !is_standard_output(path);
  const std::string header = y4m_header();
  if (std::fwrite(header.data(), header.size(), 1, file_) != 1) {
    error_ = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Cmono in the header means a frame is its marker and one luma plane, with no chroma after it.
bool Y4mWriter::write(const uint8_t* plane) {
  if (std::fwrite(Y4mFrameMarker, Y4mFrameMarkerSize, 1, file_) != 1 ||
      std::fwrite(plane, PresentedPixels, 1, file_) != 1) {
    error_ = path_ + ": cannot write: " + std::strerror(errno);
    return false;
  }
  ++frames_;
  return true;
}

bool Y4mWriter::close() {
  if (!file_) return true;
  const bool ok = own_file_ ? std::fclose(file_) == 0 : std::fflush(file_) == 0;
  if (!ok) error_ = path_ + ": cannot write: " + std::strerror(errno);
  file_ = nullptr;
  return ok;
}

std::string write_png(const std::string& path, const uint32_t* pixels) {
  FILE* file = open_output(path);
  if (!file) return path + ": cannot open: " + std::strerror(errno);
  const bool own = !is_standard_output(path);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(PresentedWidth) * 3);
  std::string error;
  if (!png || !info) {
    error = path + ": cannot start the PNG encoder";
  } else if (setjmp(png_jmpbuf(png))) {
    error = path + ": cannot write the PNG";
  } else {
    png_init_io(png, file);
    png_set_IHDR(png, info, PresentedWidth, PresentedHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < PresentedHeight; ++y) {
      const uint32_t* line = pixels + static_cast<size_t>(y) * PresentedWidth;
      for (int x = 0; x < PresentedWidth; ++x) {
        row[3 * x] = static_cast<png_byte>(line[x] >> 16);
        row[3 * x + 1] = static_cast<png_byte>(line[x] >> 8);
        row[3 * x + 2] = static_cast<png_byte>(line[x]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  const bool closed = own ? std::fclose(file) == 0 : std::fflush(file) == 0;
  if (error.empty() && !closed) error = path + ": cannot write: " + std::strerror(errno);
  return error;
}
