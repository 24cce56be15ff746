// demo-capture: the whole show, rendered deterministically and faster than real time, to a Y4M
// video, a WAV and, through ffmpeg, an MP4; or single frames to PNG.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/show.h"
#include "tools/capture/capture.h"
#include "tools/capture/ffmpeg_encoder.h"
#include "tools/capture/frame_planes.h"
#include "tools/capture/media_output.h"
#include "tools/capture/mp4_capture.h"
#include "tools/capture/stop_signals.h"

namespace {

const char Usage[] =
    "Usage: demo-capture [--mp4 FILE] [--y4m FILE] [--wav FILE] [--frame N --png FILE]...\n"
    "                    [--key KEY@TICK ...] [--jobs N] [--quiet]\n"
    "\n"
    "Renders the whole show without a window or a sound card, faster than real time. The\n"
    "sound is the demo's own audio callback, run buffer after buffer; the time the sound has\n"
    "reached is the clock on which the frames are begun, so picture and sound are in sync.\n"
    "The capture ends with the last frame the show presents (music position 1841). Give at\n"
    "least one output; --mp4 FILE alone makes the video with its sound.\n"
    "\n"
    "  --mp4 FILE        the video (H.264) and its sound (AAC) through Debian's ffmpeg;\n"
    "                    several encoders run at once, each on a stretch of the show\n"
    "  --y4m FILE        the presented 640x480 frames at 25 frames per second (greyscale Y4M);\n"
    "                    frame i shows DemoTick 2i, frame 0 the black screen before the first\n"
    "  --wav FILE        the sound: 16-bit mono 44100 Hz, ending with the last frame\n"
    "  --frame N --png FILE\n"
    "                    the frame on screen at DemoTick N (50 a second) as a PNG; may be\n"
    "                    given several times. With only PNGs asked for, the capture stops\n"
    "                    after the last of them\n"
    "  --key KEY@TICK    presses KEY for the first frame begun at or after DemoTick TICK;\n"
    "                    KEY is Return, Space, Up, Down, F1, F2, F3, F4, Escape or Click\n"
    "                    (a mouse button); several may follow one --key\n"
    "  --jobs N          encoders run at once for --mp4 (default: a third of the processors,\n"
    "                    at most 5)\n"
    "  --quiet           no progress bar and no summary\n"
    "  --help            this text\n"
    "\n"
    "'-' as FILE means standard output, for one of --y4m, --wav and --png.\n"
    "Ctrl-C stops the capture: each file then holds the show from its start as far as it got\n"
    "(the MP4 as a playable file, as far as its encoders got without a gap), and the capture\n"
    "says how far; a second Ctrl-C removes them.\n"
    "Example: demo-capture --mp4 show.mp4\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "demo-capture: %s\n(demo-capture --help shows the options)\n", message.c_str());
  return 2;
}

// The files this capture has opened for writing. A capture that fails removes them, so that
// no partial output is left behind; only regular files, never standard output or a device.
std::vector<std::string> OpenedOutputs;

void opened_output(const std::string& path) {
  if (!path.empty() && !is_standard_output(path)) OpenedOutputs.push_back(path);
}

int failure(const std::string& message) {
  std::fprintf(stderr, "demo-capture: %s\n", message.c_str());
  for (const std::string& path : OpenedOutputs) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(path.c_str());
  }
  return 1;
}

bool parse_int(const char* text, int32_t& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < 0 || parsed > 100000000) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

struct Screenshot {
  int32_t tick;
  std::string path;
  bool done;
};

struct Options {
  std::string y4m, wav, mp4;
  std::vector<Screenshot> shots;
  std::vector<CaptureInput> inputs;
  int32_t jobs = 0;  // 0: default_encoder_jobs()
  bool quiet = false;
};

// Empty on success, else the message for a usage error.
std::string parse(int argc, char** argv, Options& options, bool& help) {
  bool frame_pending = false;
  int32_t frame_tick = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      help = true;
      return "";
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--y4m") {
      if (!value(options.y4m)) return "--y4m needs a FILE";
    } else if (arg == "--wav") {
      if (!value(options.wav)) return "--wav needs a FILE";
    } else if (arg == "--mp4") {
      if (!value(options.mp4)) return "--mp4 needs a FILE";
    } else if (arg == "--jobs" || arg == "-j") {
      std::string text;
      if (!value(text) || !parse_int(text.c_str(), options.jobs) || options.jobs < 1 || options.jobs > 16)
        return "--jobs needs a number of encoders from 1 to 16";
    } else if (arg == "--frame") {
      std::string text;
      if (!value(text) || !parse_int(text.c_str(), frame_tick)) return "--frame needs a DemoTick N (0 or more)";
      frame_pending = true;
    } else if (arg == "--png") {
      std::string path;
      if (!value(path)) return "--png needs a FILE";
      if (!frame_pending) return "--png FILE must follow --frame N";
      options.shots.push_back(Screenshot{frame_tick, path, false});
      frame_pending = false;
    } else if (arg == "--key") {
      int taken = 0;
      while (i + 1 < argc && argv[i + 1][0] != '-' && std::string(argv[i + 1]).find('@') != std::string::npos) {
        const std::string press = argv[++i];
        const size_t at = press.rfind('@');
        CaptureInput input;
        if (!capture_input_named(press.substr(0, at), input.key))
          return "unknown key in \"" + press + "\" (Return, Space, Up, Down, F1-F4, Escape, Click)";
        if (!parse_int(press.c_str() + at + 1, input.tick)) return "bad DemoTick in \"" + press + "\"";
        options.inputs.push_back(input);
        ++taken;
      }
      if (taken == 0) return "--key needs KEY@TICK, for example F2@1200";
    } else {
      return "unknown argument \"" + arg + "\"";
    }
  }
  if (frame_pending) return "--frame N needs a --png FILE after it";
  if (options.y4m.empty() && options.wav.empty() && options.mp4.empty() && options.shots.empty())
    return "nothing to write: give --y4m, --wav, --mp4 or --frame N --png FILE";
  int to_stdout = is_standard_output(options.y4m) + is_standard_output(options.wav) + is_standard_output(options.mp4);
  for (const Screenshot& shot : options.shots) to_stdout += is_standard_output(shot.path);
  if (to_stdout > 1) return "only one output can go to standard output";
  if (is_standard_output(options.mp4)) return "an MP4 cannot go to standard output (ffmpeg finishes it by seeking back)";
  std::stable_sort(options.inputs.begin(), options.inputs.end(),
                   [](const CaptureInput& a, const CaptureInput& b) { return a.tick < b.tick; });
  return "";
}

void show_bar(int percent, const char* details, double speed, bool final) {
  constexpr int Width = 30;
  char bar[Width + 1];
  for (int i = 0; i < Width; ++i) bar[i] = i < percent * Width / 100 ? '#' : '.';
  bar[Width] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%  %s  %5.1fx real time", bar, percent, details, speed);
  if (final) std::fputc('\n', stderr);
  std::fflush(stderr);
}

class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet), begun_(std::chrono::steady_clock::now()) {}

  // The capture's own frames: how far the music has got.
  void show(int32_t tick, int32_t position, bool final) {
    if (!due(final)) return;
    const int32_t reached = std::max(0, std::min(position, EndPosition + 1));
    char details[64];
    std::snprintf(details, sizeof details, "position %04d  tick %6d", static_cast<int>(reached), static_cast<int>(tick));
    show_bar(reached * 100 / (EndPosition + 1), details, speed(tick * 0.02), final);
  }

  // The encoders': frames handed to them of all frames.
  void show_encoded(size_t handed, size_t total, bool final) {
    if (!due(final)) return;
    char details[64];
    std::snprintf(details, sizeof details, "frame %5zu of %zu encoding", handed, total);
    show_bar(total > 0 ? static_cast<int>(handed * 100 / total) : 100, details, speed(handed / 25.0), final);
  }

 private:
  bool due(bool final) {
    if (quiet_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - shown_ < std::chrono::milliseconds(100)) return false;
    shown_ = now;
    return true;
  }
  double speed(double show_seconds) const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
    return wall > 0 ? show_seconds / wall : 0.0;
  }
  bool quiet_;
  std::chrono::steady_clock::time_point begun_, shown_;
};

// The last frame's DemoTick, found by running the music's clock in a throwaway process, so
// that this one starts from a fresh state. Empty string on success, else the reason.
std::string find_last_tick(const std::vector<CaptureInput>& inputs, int32_t& last) {
  int result[2];
  if (::pipe(result) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::string("cannot start a process: ") + std::strerror(errno);
  if (child == 0) {
    ::close(result[0]);
    const std::string error = capture_start();
    const std::string answer = error.empty() ? std::to_string(capture_run_to_end()) : "!" + error;
    const ssize_t written = ::write(result[1], answer.data(), answer.size());
    std::_Exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(result[1]);
  std::string answer;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(result[0], chunk, sizeof chunk)) != 0) {
    if (n > 0) answer.append(chunk, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(result[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answer.empty() && answer[0] == '!') return answer.substr(1);
  if (answer.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot find the end of the show";
  last = capture_last_tick(static_cast<int32_t>(std::atol(answer.c_str())), inputs);
  return "";
}

std::string seconds_text(size_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", frames / static_cast<double>(CaptureFrameRate));
  return text;
}

bool writable(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  const std::string parse_error = parse(argc, argv, options, help);
  if (help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (!parse_error.empty()) return usage_error(parse_error);

  std::string ffmpeg;
  bool mp4_missing = false;
  if (!options.mp4.empty()) {
    ffmpeg = find_ffmpeg();
    if (ffmpeg.empty()) {
      std::fprintf(stderr,
                   "demo-capture: ffmpeg is not installed, so no MP4 can be written "
                   "(on Debian: sudo apt-get install ffmpeg)\n");
      if (options.y4m.empty() && options.wav.empty() && options.shots.empty()) return 1;
      mp4_missing = true;
      options.mp4.clear();
    }
  }

  // Installed first, so that a signal at any point ends the capture with a word on what it left.
  install_stop_handlers();
  auto stopped_early = [&options]() {
    for (const std::string* path : {&options.mp4, &options.y4m, &options.wav})
      if (!path->empty())
        std::fprintf(stderr, "demo-capture: stopped before any frame was %s: %s not written\n",
                     path == &options.mp4 ? "encoded" : "made", path->c_str());
    for (const Screenshot& shot : options.shots)
      std::fprintf(stderr, "demo-capture: stopped: %s not written\n", shot.path.c_str());
    return 128 + stop_signal();
  };

  // Frames asked for past the end are refused before anything is rendered; the MP4's
  // encoders share out the frames that there will be.
  int32_t last_tick = -1;
  if (!options.shots.empty() || !options.mp4.empty()) {
    const std::string error = find_last_tick(options.inputs, last_tick);
    if (!error.empty()) return failure(error);
    for (const Screenshot& shot : options.shots) {
      if (shot.tick <= last_tick) continue;
      std::fprintf(stderr, "demo-capture: --frame %d is past the end of the show: its last frame is at DemoTick %d\n",
                   static_cast<int>(shot.tick), static_cast<int>(last_tick));
      return 2;
    }
  }
  const size_t show_frames = last_tick >= 0 ? static_cast<size_t>(last_tick / TicksPerFrame) + 1 : 0;
  if (stop_requested()) return stopped_early();

  Mp4Capture mp4;
  Progress encoding(options.quiet);  // the encoders' speed counts from their start
  if (!options.mp4.empty()) {
    std::string error;
    if (!writable(options.mp4, error)) return failure(error);
    opened_output(options.mp4);
    error = mp4.start(ffmpeg, options.mp4, show_frames, options.inputs,
                      options.jobs > 0 ? options.jobs : default_encoder_jobs());
    if (!error.empty()) return failure(error);
  }

  const std::string start_error = capture_start();
  if (!start_error.empty()) return failure(start_error);

  Y4mWriter y4m;
  WavWriter wav;
  if (!options.y4m.empty() && !y4m.open(options.y4m)) return failure(y4m.error());
  opened_output(options.y4m);
  if (!options.wav.empty() && !wav.open(options.wav)) return failure(wav.error());
  opened_output(options.wav);
  // Frames of this process: for the Y4M, the WAV's length and the screenshots.
  const bool whole_show = !options.y4m.empty() || !options.wav.empty();

  LumaTables tables;
  build_luma_tables(tables, LumaRange::Full);
  static uint8_t plane[PlaneBytes];
  size_t frames = 0;
  size_t samples_out = 0;
  // Output frame i is on screen from i x 1764 samples on; the sound it covers is written as
  // soon as the callback has rendered it.
  auto emit_frame = [&]() -> std::string {
    if (!options.y4m.empty()) {
      canvas_luma_plane(capture_canvas(), tables, plane);
      if (!y4m.write(plane)) return y4m.error();
    }
    ++frames;
    const std::vector<int16_t>& audio = capture_audio();
    const size_t covered = std::min(frames * SamplesPerFrame, audio.size());
    if (covered > samples_out) {
      if (!options.wav.empty() && !wav.write(audio.data() + samples_out, covered - samples_out)) return wav.error();
      samples_out = covered;
    }
    return "";
  };
  auto take_shots = [&](auto wanted) -> std::string {
    for (Screenshot& shot : options.shots) {
      if (shot.done || !wanted(shot.tick)) continue;
      const std::string error = write_png(shot.path, capture_pixels());
      if (!error.empty()) return error;
      shot.done = true;
    }
    return "";
  };
  auto shots_left = [&]() {
    return std::any_of(options.shots.begin(), options.shots.end(), [](const Screenshot& s) { return !s.done; });
  };

  Progress progress(options.quiet || (!whole_show && options.shots.empty()));
  std::string error = emit_frame();  // the black screen before the first frame
  CapturedFrame frame{0, 0, false};
  while (error.empty() && (whole_show || shots_left()) && !stop_requested()) {
    const int32_t previous_tick = frame.tick;
    const int32_t tick = capture_advance();
    // What was on screen until this frame begins, then the frame itself.
    error = take_shots([&](int32_t wanted) { return wanted >= previous_tick && wanted < tick; });
    if (!error.empty()) break;
    frame = capture_frame(options.inputs);
    error = take_shots([&](int32_t wanted) { return wanted == frame.tick; });
    if (error.empty()) error = emit_frame();
    progress.show(frame.tick, frame.position, false);
    if (frame.last) break;
  }
  if (!error.empty()) return failure(error);

  if (whole_show) {
    capture_render_audio(frames * SamplesPerFrame);
    const std::vector<int16_t>& audio = capture_audio();
    const size_t end = frames * SamplesPerFrame;
    if (!options.wav.empty() && !wav.write(audio.data() + samples_out, end - samples_out)) return failure(wav.error());
    samples_out = end;
  }
  progress.show(frame.tick, frame.position, true);
  if (!y4m.close()) return failure(y4m.error());
  if (!wav.close()) return failure(wav.error());

  Mp4Result encoded;
  if (!options.mp4.empty()) {
    // The sound of the whole show, rendered in a moment, goes to its encoder at once.
    capture_render_audio(show_frames * SamplesPerFrame);
    mp4.sound(capture_audio().data(), show_frames * SamplesPerFrame);
    bool joining = false;
    encoded = mp4.finish([&](size_t handed, size_t total, bool done) {
      encoding.show_encoded(handed, total, done);
      if (done && !joining && !options.quiet) {
        joining = true;
        std::fprintf(stderr, "demo-capture: ffmpeg is finishing %s\n", options.mp4.c_str());
      }
    });
    if (!encoded.error.empty() && !stop_requested()) return failure(encoded.error);
  }

  if (stop_requested()) {
    // Whatever was finished holds the show from its start; a second signal removes it all.
    if (abandon_requested() || encoded.error == "abandoned") {
      failure("stopped twice: the unfinished files are removed");
      return 128 + stop_signal();
    }
    auto held = [](const std::string& path, size_t count) {
      std::fprintf(stderr, "demo-capture: stopped: %s holds the first %s\n",
                   is_standard_output(path) ? "standard output" : path.c_str(), seconds_text(count).c_str());
    };
    if (!options.y4m.empty()) held(options.y4m, frames);
    if (!options.wav.empty()) held(options.wav, frames);
    if (!options.mp4.empty()) {
      if (!encoded.error.empty())
        std::fprintf(stderr, "demo-capture: stopped: %s not written: %s\n", options.mp4.c_str(), encoded.error.c_str());
      else if (encoded.frames == 0)
        std::fprintf(stderr, "demo-capture: stopped before any frame was encoded: %s not written\n", options.mp4.c_str());
      else
        held(options.mp4, encoded.frames);
    }
    for (const Screenshot& shot : options.shots)
      if (!shot.done) std::fprintf(stderr, "demo-capture: stopped: %s not written\n", shot.path.c_str());
    return 128 + stop_signal();
  }

  int status = 0;
  for (const Screenshot& shot : options.shots) {
    if (shot.done) continue;
    std::fprintf(stderr, "demo-capture: no frame at DemoTick %d: the show ended at DemoTick %d (%s not written)\n",
                 static_cast<int>(shot.tick), static_cast<int>(frame.tick), shot.path.c_str());
    status = 1;
  }
  if (!options.quiet && whole_show)
    std::fprintf(stderr, "demo-capture: %zu frames, %zu samples, last frame at DemoTick %d, position %d\n", frames,
                 samples_out, static_cast<int>(frame.tick), static_cast<int>(frame.position));
  if (!options.quiet && !options.mp4.empty())
    std::fprintf(stderr, "demo-capture: %s: %zu frames (%s), last frame at DemoTick %d\n", options.mp4.c_str(),
                 encoded.frames, seconds_text(encoded.frames).c_str(), static_cast<int>(last_tick));
  return mp4_missing ? 1 : status;
}
