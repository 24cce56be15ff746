// The MP4 of the show, encoded at the pace of several encoders at once. The frames are cut
// into short stretches of whole frames, handed out in order to a few helper processes: each
// runs the capture from the start (the show's state at a frame depends on every frame before
// it) and, whenever it is free, takes the next stretch, draws its way up to it, and hands a
// new ffmpeg of its own the stretch's frames as yuv420p, ready to encode, into a file of the
// stretch. Meanwhile one more ffmpeg encodes the sound. At the end ffmpeg joins the stretches
// and the sound into the MP4 without encoding them again.
//
// Stopped by a signal, the helpers end their encoders' inputs, each stretch's file holds the
// frames handed to it, and the MP4 is joined from the stretches that follow one another from
// the first frame on, with the sound of that part: a playable file of the show's start. The
// stretches being encoded are neighbours, so that start reaches close to the furthest frame.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "tools/capture/ffmpeg_encoder.h"

// Encoders run at once by default: a third of the processors (x264 uses some threads of its
// own at this size), from 1 to 5.
int default_encoder_jobs();

// How far the encoders are: `kept` frames from frame 0 on without a gap (what a stop would
// keep), the furthest frame handed to any encoder, of `total`.
struct Mp4Progress {
  size_t kept = 0, furthest = 0, total = 0;
};

struct Mp4Result {
  std::string error;        // empty on success
  size_t frames = 0;        // frames in the MP4
  bool stopped = false;     // a signal ended the capture early
};

class Mp4Capture {
 public:
  Mp4Capture() = default;
  Mp4Capture(const Mp4Capture&) = delete;
  Mp4Capture& operator=(const Mp4Capture&) = delete;
  ~Mp4Capture();

  // Starts the helpers and the sound encoder for a show of `frames` frames (frame 0, the
  // black screen, included). Called before this process begins its own capture: the helpers
  // start from the state of a fresh process. Empty string on success, else the reason.
  std::string start(const std::string& ffmpeg, const std::string& path, size_t frames,
                    const std::vector<CaptureInput>& inputs, int jobs);

  // The sound of the whole show, frames x 1764 samples, handed over as soon as it exists.
  void sound(const int16_t* samples, size_t count);

  // Waits for the encoders, with `show`(how far they are, whether they have all ended) about
  // ten times a second, then joins the MP4.
  Mp4Result finish(const std::function<void(const Mp4Progress&, bool)>& show);
  Mp4Progress progress() const;

  // Ends every process and removes the temporary files.
  void abandon();

  struct Stretch {
    size_t first, end;  // output frames [first, end)
    std::string file;
  };

 private:
  struct Helper {
    pid_t pid;
    int status;  // its exit status once it has ended, else -1
  };
  void forward_stop();
  void remove_temporary_files();
  Mp4Result join(size_t frames, bool stopped);
  std::string ffmpeg_, path_, folder_;
  std::vector<Stretch> stretches_;
  std::vector<Helper> helpers_;
  struct SharedReports* shared_ = nullptr;  // shared with the helpers
  size_t shared_size_ = 0;
  FfmpegProcess sound_encoder_;
  std::vector<int16_t> sound_;
  bool sound_ended_ = false;
  bool stop_forwarded_ = false;
};
