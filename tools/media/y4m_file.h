// The Y4M writer of the tools: the presented display as a greyscale video stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/present.h"
#include "tools/media/output_file.h"

// Y4M, 25 frames per second, one full-range luma plane ("Cmono") of the display: the display
// is grey, so the luma of a pixel is its grey level exactly.
std::string y4m_header();
constexpr char Y4mFrameMarker[] = "FRAME\n";
constexpr size_t Y4mFrameMarkerSize = sizeof Y4mFrameMarker - 1;
constexpr size_t Y4mPlaneBytes = static_cast<size_t>(DisplayWidth) * DisplayHeight;
// BT.601 luma of a 0x00RRGGBB colour, with weights that sum to 256 so a grey keeps its level.
uint8_t colour_luma(uint32_t colour);
// The luma plane of the display (DisplayWidth x DisplayHeight pixels of 0x00RRGGBB). The
// capture itself makes its planes from the canvas (frame_planes.h), with the same bytes.
void luma_plane(const uint32_t* pixels, uint8_t* plane);

// Closing puts the file in place (keep_output) unless a write to it failed.
class Y4mWriter {
 public:
  bool open(const std::string& path, Existing existing = Existing::Replace);
  // One frame: the luma plane, Y4mPlaneBytes.
  bool write(const uint8_t* plane);
  bool close();
  size_t frames_written() const { return frames_; }
  const std::string& error() const { return error_; }
  // The last write failed because the program is stopping (set_output_stop_check).
  bool interrupted() const { return interrupted_; }

 private:
  bool fail(const char* what);
  FILE* file_ = nullptr;
  bool own_file_ = false;
  bool failed_ = false;       // a write failed: the file is not put in place
  bool interrupted_ = false;  // ... because the program is stopping
  size_t frames_ = 0;
  std::string path_;
  std::string error_;
};
