// Writers for the tools' outputs: 16-bit mono WAV, a greyscale Y4M stream of presented frames,
// and PNG screenshots. "-" as a path means standard output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int32_t WavRate = 44100;

// The presented display: 640 x 480 pixels of 0x00RRGGBB, rows 2560 bytes apart.
constexpr int PresentedWidth = 640;
constexpr int PresentedHeight = 480;
constexpr int PresentedPitch = PresentedWidth * 4;
constexpr size_t PresentedPixels = static_cast<size_t>(PresentedWidth) * PresentedHeight;

// Opens `path` for binary writing, or returns stdout for "-". Null on failure.
FILE* open_output(const std::string& path);
bool is_standard_output(const std::string& path);

// Signed 16-bit little-endian samples, mono, 44100 Hz. Sizes are patched in on close when the
// output can seek; a pipe gets the largest sizes, as streaming WAV writers do.
class WavWriter {
 public:
  bool open(const std::string& path);
  bool write(const int16_t* samples, size_t count);  // native-order samples
  bool close();
  size_t samples_written() const { return samples_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const char* what);
  FILE* file_ = nullptr;
  bool own_file_ = false;
  size_t samples_ = 0;
  std::string path_;
  std::string error_;
};

// The 44-byte header of a WAV of `samples` samples.
void wav_header(uint8_t header[44], uint32_t samples);

// Y4M, 25 frames per second, one full-range luma plane ("Cmono"): the display is grey, so the
// luma of a pixel is its grey level exactly.
std::string y4m_header();
constexpr char Y4mFrameMarker[] = "FRAME\n";
constexpr size_t Y4mFrameMarkerSize = sizeof Y4mFrameMarker - 1;
// BT.601 luma of a 0x00RRGGBB colour, with weights that sum to 256 so a grey keeps its level.
uint8_t colour_luma(uint32_t colour);
// The luma plane of a presented display. The capture itself makes its planes from the canvas
// (frame_planes.h), with the same bytes.
void luma_plane(const uint32_t* pixels, uint8_t* plane);

class Y4mWriter {
 public:
  bool open(const std::string& path);
  // One frame: the 640 x 480 luma plane.
  bool write(const uint8_t* plane);
  bool close();
  size_t frames_written() const { return frames_; }
  const std::string& error() const { return error_; }

 private:
  FILE* file_ = nullptr;
  bool own_file_ = false;
  size_t frames_ = 0;
  std::string path_;
  std::string error_;
};

// An 8-bit RGB PNG of the 640 x 480 display. Empty string on success, else the reason.
std::string write_png(const std::string& path, const uint32_t* pixels);
