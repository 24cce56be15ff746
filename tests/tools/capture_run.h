// What the tests of demo-capture share: where the programs are, the display's sizes, the show's
// end worked out from the sound alone, and a short capture run as a user runs it.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "music/replayer.h"
#include "runtime/demo.h"
#include "runtime/show.h"
#include "sound/audio_output.h"
#include "support/tool_process.h"

namespace capture_test {

inline const std::string Capture = toolrun::binary_dir() + "/demo-capture";
inline const std::string Demo = toolrun::binary_dir() + "/demo";
inline const std::string Modplay = toolrun::binary_dir() + "/modplay";
inline const std::string SongFile = toolrun::binary_dir() + "/assets/generated/song.mod";

constexpr int Width = 640, Height = 480;
constexpr size_t FrameBytes = static_cast<size_t>(Width) * Height;
constexpr size_t SamplesPerFrame = 1764;

// Where the show ends, worked out from the sound alone: the callback runs buffer after buffer
// until the music position passes 1840; buffer b is asked for at b x 2048 / 44100 s, and frame
// n begins at 40n ms, so the first frame to see it is n = ceil(2048 b / 1764).
struct ShowEnd {
  int32_t last_tick;
  size_t frames;  // with the black frame 0
};
inline ShowEnd play_to_the_end() {
  audio_setup_offline();
  audio_set_tick(pt_tick);
  EXPECT_EQ(pt_init(ModuleImage, module_image_size()), 1);
  TicksPerSecond = ShowTicksPerSecond;
  static int16_t buffer[2048];
  for (int64_t b = 0; b < 1000000; ++b) {
    audio_callback(nullptr, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
    if (pt_position() > EndPosition) {
      const int64_t n = (2048 * b + 1763) / 1764;
      return ShowEnd{static_cast<int32_t>(2 * n), static_cast<size_t>(n + 1)};
    }
  }
  return ShowEnd{-1, 0};
}
// The loader converts the module image in place, so the sound is played once per process.
inline ShowEnd show_end_from_the_sound() {
  static const ShowEnd end = play_to_the_end();
  return end;
}

struct Summary {
  size_t frames = 0, samples = 0;
  int last_tick = -1, position = -1;
};
inline Summary parse_summary(const std::string& err) {
  Summary s;
  const size_t at = err.rfind("demo-capture: ");
  if (at != std::string::npos)
    std::sscanf(err.c_str() + at, "demo-capture: %zu frames, %zu samples, last frame at DemoTick %d, position %d",
                &s.frames, &s.samples, &s.last_tick, &s.position);
  return s;
}

// A short capture, ended by Escape: frames up to the tick at which Escape is read.
struct ShortCapture {
  toolrun::ProcessResult run;
  Summary summary;
};
inline ShortCapture short_capture(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {Capture};
  argv.insert(argv.end(), args.begin(), args.end());
  ShortCapture c;
  c.run = toolrun::run_process(argv, env);
  c.summary = parse_summary(c.run.err);
  return c;
}

// Waits for the process to end: its status, or -1 when it has not ended after `checks` looks
// (a bound that only keeps a hung capture from hanging the test).
inline int wait_bounded(pid_t pid, int checks) {
  for (int i = 0; i < checks; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Reads `count` bytes from the descriptor; false when it ends or fails first.
inline bool read_exactly(int fd, uint8_t* out, size_t count) {
  while (count > 0) {
    const ssize_t n = ::read(fd, out, count);
    if (n <= 0) return false;
    out += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace capture_test
