// demo-capture: the whole show, rendered deterministically and faster than real time, to a Y4M
// video, a WAV and, through ffmpeg, an MP4; or single frames to PNG.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/show.h"
#include "tools/capture/capture.h"
#include "tools/capture/ffmpeg_encoder.h"
#include "tools/capture/media_output.h"

namespace {

const char Usage[] =
    "Usage: demo-capture --y4m FILE --wav FILE [--mp4 FILE] [--frame N --png FILE]...\n"
    "                    [--key KEY@TICK ...] [--quiet]\n"
    "\n"
    "Renders the whole show without a window or a sound card, faster than real time. The\n"
    "sound is the demo's own audio callback, run buffer after buffer; the time the sound has\n"
    "reached is the clock on which the frames are begun, so picture and sound are in sync.\n"
    "The capture ends with the last frame the show presents (music position 1841).\n"
    "\n"
    "  --y4m FILE        the presented 640x480 frames at 25 frames per second (greyscale Y4M);\n"
    "                    frame i shows DemoTick 2i, frame 0 the black screen before the first\n"
    "  --wav FILE        the sound: 16-bit mono 44100 Hz, ending with the last frame\n"
    "  --mp4 FILE        hands both to ffmpeg (H.264 and AAC); needs Debian's ffmpeg\n"
    "  --frame N --png FILE\n"
    "                    the frame on screen at DemoTick N (50 a second) as a PNG; may be\n"
    "                    given several times. With only PNGs asked for, the capture stops\n"
    "                    after the last of them\n"
    "  --key KEY@TICK    presses KEY for the first frame begun at or after DemoTick TICK;\n"
    "                    KEY is Return, Space, Up, Down, F1, F2, F3, F4, Escape or Click\n"
    "                    (a mouse button); several may follow one --key\n"
    "  --quiet           no progress bar and no summary\n"
    "  --help            this text\n"
    "\n"
    "'-' as FILE means standard output (for one output at most).\n"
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
  std::stable_sort(options.inputs.begin(), options.inputs.end(),
                   [](const CaptureInput& a, const CaptureInput& b) { return a.tick < b.tick; });
  return "";
}

class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet), begun_(std::chrono::steady_clock::now()) {}

  void show(int32_t tick, int32_t position, bool final) {
    if (quiet_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - shown_ < std::chrono::milliseconds(100)) return;
    shown_ = now;
    const double wall = std::chrono::duration<double>(now - begun_).count();
    const double speed = wall > 0 ? tick * 0.02 / wall : 0.0;
    const int32_t reached = std::max(0, std::min(position, EndPosition + 1));
    const int percent = reached * 100 / (EndPosition + 1);
    constexpr int Width = 30;
    char bar[Width + 1];
    for (int i = 0; i < Width; ++i) bar[i] = i < percent * Width / 100 ? '#' : '.';
    bar[Width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  position %04d  tick %6d  %5.1fx real time", bar, percent,
                 static_cast<int>(reached), static_cast<int>(tick), speed);
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool quiet_;
  std::chrono::steady_clock::time_point begun_, shown_;
};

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

  const std::string start_error = capture_start();
  if (!start_error.empty()) return failure(start_error);

  Y4mWriter y4m;
  WavWriter wav;
  std::unique_ptr<FfmpegEncoder> encoder;
  if (!options.y4m.empty() && !y4m.open(options.y4m)) return failure(y4m.error());
  opened_output(options.y4m);
  if (!options.wav.empty() && !wav.open(options.wav)) return failure(wav.error());
  opened_output(options.wav);
  if (!options.mp4.empty()) {
    encoder.reset(new FfmpegEncoder);
    const std::string error = encoder->start(ffmpeg, options.mp4);
    if (!error.empty()) return failure(error);
    opened_output(options.mp4);
  }
  const bool whole_show = !options.y4m.empty() || !options.wav.empty() || encoder;

  static uint8_t plane[PresentedPixels];
  const std::string header = y4m_header();
  if (encoder && !encoder->video(reinterpret_cast<const uint8_t*>(header.data()), header.size()))
    return failure("ffmpeg stopped reading: " + encoder->finish());

  size_t frames = 0;
  size_t samples_out = 0;
  // Output frame i is on screen from i x 1764 samples on; the sound it covers is written as
  // soon as the callback has rendered it.
  auto emit_frame = [&]() -> std::string {
    if (!options.y4m.empty() && !y4m.write(capture_pixels())) return y4m.error();
    if (encoder) {
      luma_plane(capture_pixels(), plane);
      if (!encoder->video(reinterpret_cast<const uint8_t*>(Y4mFrameMarker), Y4mFrameMarkerSize) ||
          !encoder->video(plane, sizeof plane))
        return "ffmpeg stopped reading: " + encoder->finish();
    }
    ++frames;
    const std::vector<int16_t>& audio = capture_audio();
    const size_t covered = std::min(frames * SamplesPerFrame, audio.size());
    if (covered > samples_out) {
      if (!options.wav.empty() && !wav.write(audio.data() + samples_out, covered - samples_out)) return wav.error();
      if (encoder && !encoder->audio(audio.data() + samples_out, covered - samples_out))
        return "ffmpeg stopped reading: " + encoder->finish();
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

  Progress progress(options.quiet);
  std::string error = emit_frame();  // the black screen before the first frame
  CapturedFrame frame{0, 0, false};
  while (error.empty() && (whole_show || shots_left())) {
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
    if (encoder && !encoder->audio(audio.data() + samples_out, end - samples_out))
      return failure("ffmpeg stopped reading: " + encoder->finish());
    samples_out = end;
  }
  progress.show(frame.tick, frame.position, true);

  if (!y4m.close()) return failure(y4m.error());
  if (!wav.close()) return failure(wav.error());
  if (encoder) {
    if (!options.quiet) std::fprintf(stderr, "demo-capture: ffmpeg is finishing %s\n", options.mp4.c_str());
    const std::string encode_error = encoder->finish();
    if (!encode_error.empty()) return failure(encode_error);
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
  return mp4_missing ? 1 : status;
}
