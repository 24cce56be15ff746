// Hands the capture's Y4M stream and sound to Debian's ffmpeg, which writes an MP4 (H.264 and
// AAC). Video goes through ffmpeg's standard input and sound, as raw 16-bit samples, through a
// second pipe; both are fed as ffmpeg takes them, so neither side waits on the other.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The ffmpeg executable found on PATH, or "" when it is not installed.
std::string find_ffmpeg();

struct ByteQueue {
  std::vector<uint8_t> bytes;
  size_t head = 0;  // bytes before it are written
  size_t size() const { return bytes.size() - head; }
};

class FfmpegEncoder {
 public:
  ~FfmpegEncoder();
  // Empty string on success, else the reason.
  std::string start(const std::string& ffmpeg, const std::string& mp4_path);
  bool video(const uint8_t* bytes, size_t count);
  bool audio(const int16_t* samples, size_t count);
  // Closes both pipes and waits for ffmpeg. Empty string when the MP4 was written.
  std::string finish();

 private:
  bool pump(size_t video_limit, size_t audio_limit);
  bool pump_audio_only();
  pid_t pid_ = -1;
  int video_fd_ = -1;
  int audio_fd_ = -1;
  ByteQueue video_pending_;
  ByteQueue audio_pending_;
  bool broken_ = false;
};
