// Writers for the tools' outputs: WAV (8 or 16 bits, mono or stereo), a greyscale Y4M stream of presented frames,
// and PNG screenshots. "-" as a path means standard output.
#pragma once
#include <sys/stat.h>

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

// Outputs, and what a run that fails may remove. Every output is opened through open_output.
// An output that is a regular file (a new one, or one that is replaced) is written into a new
// file of this program beside it, "PATH.partial-PID-N", which keep_output renames over PATH
// once it is whole: a write that fails part of the way leaves no partial file at PATH, and a
// file that was there before stays as it was. On failure remove_created_outputs removes the
// files of this program: those not yet in place, and those put in place where there was no
// file before, while the path still names that same file; never a device, a FIFO, standard
// output, or a file that was there before the run.
enum class Existing { Replace, Refuse };
// Opens `path` for binary writing, or returns stdout for "-". An existing regular file is
// replaced (once kept), or refused with EEXIST under Existing::Refuse; a device or FIFO is
// written as it is. Null on failure, with errno set.
FILE* open_output(const std::string& path, Existing existing = Existing::Replace);
bool is_standard_output(const std::string& path);
// True when `info` is the file that standard output already writes (a redirection).
bool is_standard_output_file(const struct stat& info);
// For an output that another program writes (ffmpeg writes the MP4): the same opening, closed
// at once; the other program writes output_file(path). Empty string on success.
std::string claim_output(const std::string& path, Existing existing = Existing::Replace);
// The file that is written for the output `path`: its new file while that is not yet in place.
std::string output_file(const std::string& path);
// Puts the whole new file of `path` in place (true when there is none to put). The writers'
// close does it for their files. False on failure, with errno set.
bool keep_output(const std::string& path);
// For a run of several outputs: from now on keep_output leaves every file beside its path,
// and keep_outputs puts them all in place at the end, so a run that fails anywhere keeps every
// file that was there before as it was. Empty string on success, else the reason.
void keep_outputs_at_the_end();
std::string keep_outputs();
// Removes this program's file of `path` under the rule above; every such file for
// remove_created_outputs().
void remove_created_output(const std::string& path);
void remove_created_outputs();

// A check that the writers below make when a signal cuts one of their writes short (a pipe
// whose reader stalled): while it says the program is stopping, the write gives up, and the
// writer's interrupted() tells so; else the write goes on. Without one, a write that a signal
// interrupts fails.
void set_output_stop_check(bool (*stopping)());

// The sample layout of a WAV: `channels` interleaved (left first), `bits` 16 (signed
// little-endian) or 8 (unsigned, silence at 128).
struct WavFormat {
  int32_t rate = WavRate;
  uint16_t channels = 1;  // 1 or 2
  uint16_t bits = 16;     // 8 or 16
  uint32_t frame_bytes() const { return static_cast<uint32_t>(channels) * (bits / 8); }
};

// The largest data chunk of a WAV in `format`, in whole sample frames: the RIFF sizes are
// 32-bit fields (a little under 4 GiB: 13.5 hours of 16-bit stereo at 44100 Hz).
uint64_t wav_data_limit(const WavFormat& format);

// A WAV file. Sizes are patched in on close when the output can seek; a pipe gets the largest
// sizes, as streaming WAV writers do. A write that would pass the format's limit writes the
// frames that fit and fails with a message saying so; the file then closes as a valid WAV of
// that length. Closing puts the file in place (keep_output) unless a write to it failed.
class WavWriter {
 public:
  bool open(const std::string& path, const WavFormat& format = WavFormat{}, Existing existing = Existing::Replace);
  // `count` samples, channels interleaved: native-order 16-bit samples (8-bit output keeps
  // their top byte, offset to unsigned), or unsigned 8-bit ones (16-bit output moves them to
  // the top byte).
  bool write(const int16_t* samples, size_t count);
  bool write(const uint8_t* samples, size_t count);
  bool close();
  size_t samples_written() const { return samples_; }  // over all channels
  uint64_t frames_written() const { return samples_ / format_.channels; }
  const WavFormat& format() const { return format_; }
  const std::string& error() const { return error_; }
  // The last write failed because the program is stopping (set_output_stop_check).
  bool interrupted() const { return interrupted_; }
  // For tests: a smaller limit in bytes of sound, to reach it without writing gigabytes.
  void set_data_limit_for_test(uint64_t bytes) { limit_bytes_ = bytes; }

 private:
  bool fail(const char* what);
  bool put(const uint8_t* bytes, size_t count);
  bool room(size_t& count);
  FILE* file_ = nullptr;
  bool own_file_ = false;
  WavFormat format_;
  size_t samples_ = 0;
  uint64_t limit_bytes_ = 0;  // 0: the format's own
  bool failed_ = false;       // a write failed: the file is not put in place
  bool interrupted_ = false;  // ... because the program is stopping
  std::string path_;
  std::string error_;
};

// The 44-byte header of a WAV holding `data_bytes` of sound in `format`. Past the limit the
// sizes stay at the largest the fields hold.
void wav_header(uint8_t header[44], uint64_t data_bytes, const WavFormat& format);
// The same for 16-bit mono 44100 Hz and a count of samples.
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

// Closing puts the file in place (keep_output) unless a write to it failed.
class Y4mWriter {
 public:
  bool open(const std::string& path, Existing existing = Existing::Replace);
  // One frame: the 640 x 480 luma plane.
  bool write(const uint8_t* plane);
  bool close();
  size_t frames_written() const { return frames_; }
  const std::string& error() const { return error_; }
  // The last write failed because the program is stopping (set_output_stop_check).
  bool interrupted() const { return interrupted_; }

 private:
  FILE* file_ = nullptr;
  bool own_file_ = false;
  bool failed_ = false;  // a write failed: the file is not put in place
  bool interrupted_ = false;  // ... because the program is stopping
  size_t frames_ = 0;
  std::string path_;
  std::string error_;
};

// An 8-bit RGB PNG of the 640 x 480 display. Empty string on success, else the reason; a PNG
// that fails is removed when this program created it.
std::string write_png(const std::string& path, const uint32_t* pixels, Existing existing = Existing::Replace);
