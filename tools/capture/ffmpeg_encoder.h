// Runs Debian's ffmpeg with pipes for its inputs: a video stream through its standard input and
// raw sound (16-bit mono 44100 Hz samples) through a second pipe, "pipe:3". Both are fed as
// ffmpeg takes them, so neither side waits on the other. ffmpeg runs in its own process group:
// a Ctrl-C at the terminal reaches the capture, which ends ffmpeg's inputs itself so that it
// finishes its file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The ffmpeg executable found on PATH, or "" when it is not installed.
std::string find_ffmpeg();

// ffmpeg's arguments for the sound pipe as an input.
std::vector<std::string> ffmpeg_sound_input();
// The encoder settings of the capture's MP4.
std::vector<std::string> ffmpeg_video_codec();
std::vector<std::string> ffmpeg_sound_codec();

struct ByteQueue {
  std::vector<uint8_t> bytes;
  size_t head = 0;  // bytes before it are written
  size_t size() const { return bytes.size() - head; }
};

class FfmpegProcess {
 public:
  FfmpegProcess() = default;
  FfmpegProcess(const FfmpegProcess&) = delete;
  FfmpegProcess& operator=(const FfmpegProcess&) = delete;
  // A process still running is killed.
  ~FfmpegProcess();
  // `args` follow "ffmpeg -hide_banner -loglevel error -y". ffmpeg gets a process group of
  // its own unless `own_group` is false (a helper whose group already is its own). Empty
  // string on success, else the reason.
  std::string start(const std::string& ffmpeg, const std::vector<std::string>& args, bool video_pipe,
                    bool sound_pipe, bool own_group = true);
  // Video queued beyond this many bytes waits for ffmpeg to take it (16 MiB unless set).
  void set_video_backlog(size_t bytes) { video_backlog_ = bytes; }
  bool video(const uint8_t* bytes, size_t count);
  bool audio(const int16_t* samples, size_t count);
  // Writes what the pipes take, waiting up to `timeout_ms` for room when anything is queued.
  bool feed(int timeout_ms);
  size_t queued() const { return video_pending_.size() + audio_pending_.size(); }
  // Closes the pipes once everything queued is written; true when they are closed.
  bool end_inputs_when_written();
  // Writes what is queued, closes the pipes (video first) and waits for ffmpeg. Empty string
  // when it wrote its output. After a stop signal that came while it ran, what could be
  // written without waiting is all it gets (a frame cut short at the end is dropped by
  // ffmpeg), and an ffmpeg that a signal has suspended is ended instead of waited for.
  std::string finish();
  // True once a stop signal cut the feeding short: the output holds what was written.
  bool interrupted() const { return interrupted_; }
  // Ends ffmpeg at once, its output unfinished.
  void kill();
  bool running() const { return pid_ > 0; }

 private:
  bool pump(size_t video_limit, size_t audio_limit);
  // A stop that came after this ffmpeg started ends every wait for it to read.
  bool interrupted_by_stop();
  void drop_pending();  // what waits to be written, on a stop
  bool pump_audio_only();
  void close_pipes();
  pid_t pid_ = -1;
  int video_fd_ = -1;
  int audio_fd_ = -1;
  ByteQueue video_pending_;
  ByteQueue audio_pending_;
  size_t video_backlog_ = 16 * 1024 * 1024;
  bool broken_ = false;
  bool stopped_before_start_ = false;  // a joiner runs after the stop, to the end
  bool interrupted_ = false;
};
