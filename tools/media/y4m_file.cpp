/*
 * Writes a greyscale Y4M stream: open sends the stream header, each write adds a frame marker and
 * one luma plane, and close ends the output and puts a named file in place. Failures go through
 * fail, whose failed_ flag lasts until the next open and keeps close from placing a partial file.
 */
#include "tools/media/y4m_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string y4m_header() {
  return "YUV4MPEG2 W" + std::to_string(DisplayWidth) + " H" + std::to_string(DisplayHeight) +
         " F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL\n";
}

uint8_t colour_luma(uint32_t colour) {
  const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  // Adding 128 rounds to nearest; white gives (256 * 255 + 128) >> 8 = 255, so the sum never
  // overflows the byte.
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

void luma_plane(const uint32_t* pixels, uint8_t* plane) {
  for (size_t i = 0; i < Y4mPlaneBytes; ++i) plane[i] = colour_luma(pixels[i]);
}

bool Y4mWriter::fail(const char* what) {
  interrupted_ = output_stopped();
  error_ = path_ + ": " + what + ": " + std::strerror(errno);
  failed_ = true;
  return false;
}

bool Y4mWriter::open(const std::string& path, Existing existing) {
  path_ = path;
  failed_ = false;
  interrupted_ = false;
  file_ = open_output(path, existing);
  if (!file_) return fail("cannot open");
  own_file_ = !is_standard_output(path);
  const std::string header = y4m_header();
  if (!write_output(file_, header.data(), header.size())) return fail("cannot write");
  return true;
}

bool Y4mWriter::write(const uint8_t* plane) {
  if (!write_output(file_, Y4mFrameMarker, Y4mFrameMarkerSize) || !write_output(file_, plane, Y4mPlaneBytes))
    return fail("cannot write");
  ++frames_;
  return true;
}

bool Y4mWriter::close() {
  if (!file_) return true;
  // Standard output is only flushed, since open did not create it.
  const bool closed = own_file_ ? std::fclose(file_) == 0 : std::fflush(file_) == 0;
  file_ = nullptr;
  if (!closed) return fail("cannot write");
  if (own_file_ && !failed_ && !keep_output(path_)) return fail("cannot put the finished file in place");
  return true;
}
