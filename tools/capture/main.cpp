// demo-capture: the whole show, rendered deterministically and faster than real time, to a Y4M
// video, a WAV and, through ffmpeg, an MP4; or single frames to PNG.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/show.h"
#include "capture/capture.h"
#include "tools/capture/ffmpeg_encoder.h"
#include "tools/capture/frame_planes.h"
#include "tools/media/media_output.h"
#include "tools/capture/mp4_capture.h"
#include "tools/capture/status_line.h"
#include "tools/capture/stop_signals.h"

namespace {

const char Usage[] =
    "Usage: demo-capture [--mp4 FILE] [--y4m FILE] [--wav FILE] [--frame N --png FILE]...\n"
    "                    [--key KEY@TICK ...] [-j N] [-f] [-q]\n"
    "\n"
    "Renders the whole show without a window or a sound card, faster than real time. The\n"
    "sound is the demo's own audio callback, run buffer after buffer; the time the sound has\n"
    "reached is the clock on which the frames are begun, so picture and sound are in sync.\n"
    "The capture ends with the last frame the show presents (music position 1841). Give at\n"
    "least one output; --mp4 FILE alone makes the video with its sound.\n"
    "\n"
    "  --mp4 FILE        the video (H.264) and its sound (AAC) through Debian's ffmpeg;\n"
    "                    several encoders run at once, each on short stretches of the show\n"
    "                    taken in order\n"
    "  --y4m FILE        the presented 640x480 frames at 25 frames per second (greyscale Y4M);\n"
    "                    frame i shows DemoTick 2i, frame 0 the black screen before the first\n"
    "  --wav FILE        the sound: 16-bit mono 44100 Hz, ending with the last frame\n"
    "  --frame N --png FILE\n"
    "                    the frame on screen at DemoTick N (50 a second) as a PNG; may be\n"
    "                    given several times. With only PNGs asked for, the capture stops\n"
    "                    after the last of them\n"
    "  --key KEY@TICK    presses KEY for the first frame begun at or after DemoTick TICK;\n"
    "                    KEY is Return, Space, Up, Down, F1, F2, F3, F4, Escape or Click\n"
    "                    (a mouse button); several may follow one --key, or be joined by commas\n"
    "  -j, --jobs N      encoders run at once for --mp4 (default: a third of the processors,\n"
    "                    at most 5)\n"
    "  -f, --force       lets the outputs replace existing files\n"
    "  -q, --quiet       no progress and no summary\n"
    "  -h, --help        this text\n"
    "\n"
    "Options take their value as the next argument or joined (--wav=FILE, -j4); short options\n"
    "group (-qf); -- ends the options. '-' as FILE means standard output, for one of --y4m,\n"
    "--wav and --png. An existing file is not replaced without --force, and no two outputs may\n"
    "be the same file. Progress is a bar on a terminal, else a line at every tenth of the way.\n"
    "Ctrl-C stops the capture: each file then holds the show from its start as far as it got\n"
    "(the MP4 as a playable file, as far as its encoders got without a gap, which the progress\n"
    "shows as kept), and the capture says how far; a second Ctrl-C removes the files it made.\n"
    "On a failure the files it made are removed; a device, a FIFO or a file that was there\n"
    "before is left as it is.\n"
    "Example: demo-capture --mp4 show.mp4\n";

StatusLine Status;

int usage_error(const std::string& message) {
  Status.say(message + "\n(demo-capture --help shows the options)");
  return 2;
}

// A failed capture leaves nothing of its own behind: the files it created are removed.
int failure(const std::string& message) {
  Status.say(message);
  remove_created_outputs();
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
  bool force = false;
  Existing existing() const { return force ? Existing::Replace : Existing::Refuse; }
};

// "KEY@TICK", or several joined by commas. Empty on success, else the usage error.
std::string add_keys(const std::string& text, Options& options) {
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    const std::string press = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    const size_t at = press.rfind('@');
    if (at == std::string::npos) return "--key needs KEY@TICK, for example F2@1200 (not \"" + press + "\")";
    CaptureInput input;
    if (!capture_input_named(press.substr(0, at), input.key))
      return "unknown key in \"" + press + "\" (Return, Space, Up, Down, F1-F4, Escape, Click)";
    if (!parse_int(press.c_str() + at + 1, input.tick)) return "bad DemoTick in \"" + press + "\"";
    options.inputs.push_back(input);
    if (comma == std::string::npos) return "";
    begin = comma + 1;
  }
}

enum LongOnly { OptMp4 = 256, OptY4m, OptWav, OptFrame, OptPng, OptKey };

const option LongOptions[] = {
    {"mp4", required_argument, nullptr, OptMp4},   {"y4m", required_argument, nullptr, OptY4m},
    {"wav", required_argument, nullptr, OptWav},   {"frame", required_argument, nullptr, OptFrame},
    {"png", required_argument, nullptr, OptPng},   {"key", required_argument, nullptr, OptKey},
    {"jobs", required_argument, nullptr, 'j'},     {"force", no_argument, nullptr, 'f'},
    {"quiet", no_argument, nullptr, 'q'},          {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The outputs asked for go together: at least one, at most one to standard output, no MP4
// there; the key presses in order of their ticks. Empty on success, else the usage error.
std::string check_choices(Options& options) {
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

// Empty on success, else the message for a usage error.
std::string parse(int argc, char** argv, Options& options, bool& help) {
  bool frame_pending = false, after_key = false;
  int32_t frame_tick = 0;
  opterr = 0;
  // "-": arguments that are not options come back in order (more KEY@TICK after --key);
  // ":": a missing value is told apart from an unknown option.
  int code;
  while ((code = getopt_long(argc, argv, "-:hqfj:", LongOptions, nullptr)) != -1) {
    const bool was_after_key = after_key;
    after_key = false;
    const std::string value = optarg ? optarg : "";
    switch (code) {
      case 'h':
        help = true;
        return "";
      case 'q':
        options.quiet = true;
        break;
      case 'f':
        options.force = true;
        break;
      case 'j':
        if (!parse_int(optarg, options.jobs) || options.jobs < 1 || options.jobs > 16)
          return "--jobs needs a number of encoders from 1 to 16";
        break;
      case OptMp4:
        options.mp4 = value;
        break;
      case OptY4m:
        options.y4m = value;
        break;
      case OptWav:
        options.wav = value;
        break;
      case OptFrame:
        if (!parse_int(optarg, frame_tick)) return "--frame needs a DemoTick N (0 or more)";
        frame_pending = true;
        break;
      case OptPng:
        if (!frame_pending) return "--png FILE must follow --frame N";
        options.shots.push_back(Screenshot{frame_tick, value, false});
        frame_pending = false;
        break;
      case OptKey: {
        const std::string error = add_keys(value, options);
        if (!error.empty()) return error;
        after_key = true;
        break;
      }
      case 1:  // an argument that is not an option
        if (was_after_key && value.find('@') != std::string::npos) {
          const std::string error = add_keys(value, options);
          if (!error.empty()) return error;
          after_key = true;
          break;
        }
        return "unexpected argument \"" + value + "\"";
      case ':': {
        const option* named = std::find_if(std::begin(LongOptions), std::end(LongOptions),
                                           [](const option& o) { return o.name && o.val == optopt; });
        if (optopt == OptKey) return "--key needs KEY@TICK, for example F2@1200";
        if (optopt == 'j') return "--jobs needs a number of encoders from 1 to 16";
        if (optopt == OptFrame) return "--frame needs a DemoTick N (0 or more)";
        return std::string("--") + (named != std::end(LongOptions) && named->name ? named->name : "?") + " needs a FILE";
      }
      default:
        if (optopt != 0) return "unknown option \"-" + std::string(1, static_cast<char>(optopt)) + "\"";
        return "unknown option \"" + std::string(argv[optind - 1]) + "\"";
    }
  }
  if (optind < argc) return "unexpected argument \"" + std::string(argv[optind]) + "\"";
  if (frame_pending) return "--frame N needs a --png FILE after it";
  return check_choices(options);
}

// An existing regular file is replaced only under --force, and never by a second output of
// the same run. Devices and FIFOs (/dev/null) may take any number of outputs. Empty when the
// outputs may be written, else the reason.
std::string check_outputs(const Options& options) {
  std::vector<std::string> paths;
  for (const std::string* path : {&options.mp4, &options.y4m, &options.wav})
    if (!path->empty()) paths.push_back(*path);
  for (const Screenshot& shot : options.shots) paths.push_back(shot.path);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (is_standard_output(paths[i])) continue;
    struct stat info;
    const bool exists = ::stat(paths[i].c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) continue;
    for (size_t j = 0; j < i; ++j) {
      struct stat other;
      const bool same = paths[j] == paths[i] || (exists && ::stat(paths[j].c_str(), &other) == 0 &&
                                                  other.st_dev == info.st_dev && other.st_ino == info.st_ino);
      if (same && paths[j] == paths[i]) return paths[i] + " is given for two outputs; give each its own FILE";
      if (same) return paths[j] + " and " + paths[i] + " are the same file; give each output its own FILE";
    }
    if (exists && !options.force && !is_standard_output_file(info))
      return paths[i] + " exists; --force overwrites it";
  }
  return "";
}

std::string seconds_text(size_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", frames / static_cast<double>(CaptureFrameRate));
  return text;
}

// Speed against real time since `begun`, for the progress.
std::string speed_text(double show_seconds, std::chrono::steady_clock::time_point begun) {
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx real time", wall > 0 ? show_seconds / wall : 0.0);
  return text;
}

// What is settled before any frame is drawn.
struct Plan {
  std::string ffmpeg;        // empty without an MP4
  bool mp4_missing = false;  // --mp4 was asked for, but there is no ffmpeg
  int32_t last_tick = -1;    // the show's last frame, when the MP4 or a screenshot needs it
  size_t show_frames = 0;    // frames of the whole show, with the black frame 0
};

// Plans the run: the outputs may be written, ffmpeg is there for an MP4, and the frames asked
// for exist. Refusals come before anything is written. -1 to go on, else the exit status.
int plan_run(Options& options, Plan& plan) {
  const std::string refused = check_outputs(options);
  if (!refused.empty()) {
    Status.say(refused);
    return 1;
  }
  if (!options.mp4.empty()) {
    plan.ffmpeg = find_ffmpeg();
    if (plan.ffmpeg.empty()) {
      Status.say("ffmpeg is not installed, so no MP4 can be written (on Debian: sudo apt-get install ffmpeg)");
      if (options.y4m.empty() && options.wav.empty() && options.shots.empty()) return 1;
      plan.mp4_missing = true;
      options.mp4.clear();
    }
  }
  // Frames asked for past the end are refused before anything is rendered; the MP4's
  // encoders share out the frames that there will be.
  if (!options.shots.empty() || !options.mp4.empty()) {
    const std::string error = capture_find_last_tick(options.inputs, plan.last_tick);
    if (!error.empty()) return failure(error);
    for (const Screenshot& shot : options.shots) {
      if (shot.tick <= plan.last_tick) continue;
      Status.say("--frame " + std::to_string(shot.tick) +
                 " is past the end of the show: its last frame is at DemoTick " + std::to_string(plan.last_tick));
      return 2;
    }
  }
  plan.show_frames = plan.last_tick >= 0 ? static_cast<size_t>(plan.last_tick / TicksPerFrame) + 1 : 0;
  return -1;
}

struct Rendered {
  std::string error;  // empty unless a write failed
  size_t frames = 0;  // frames of this process (the Y4M's, and the WAV's length)
  size_t samples = 0;
  CapturedFrame last{0, 0, false};
  bool began = false;             // every output of this process opened, the drawing begun
  bool stopped_at_start = false;  // a stop while the MP4 waited to open: nothing was begun
};

// The frames drawn in this process for the Y4M, the WAV and the screenshots: output frame i is
// on screen from i x 1764 samples on, and the sound it covers is written as soon as the
// callback has rendered it.
class FrameRun {
 public:
  explicit FrameRun(Options& options) : options_(options) { build_luma_tables(tables_, LumaRange::Full); }

  // Empty on success, else the reason.
  std::string open_outputs() {
    if (!options_.y4m.empty() && !y4m_.open(options_.y4m, options_.existing())) return y4m_.error();
    if (!options_.wav.empty() && !wav_.open(options_.wav, WavFormat{}, options_.existing())) return wav_.error();
    return "";
  }

  // Draws the show until the last frame, the last screenshot or a stop. Empty on success, else
  // the reason of the write that failed.
  std::string draw() {
    begun_ = std::chrono::steady_clock::now();
    std::string error = emit_frame();  // the black screen before the first frame
    while (error.empty() && (whole_show() || shots_left()) && !stop_requested()) {
      const int32_t previous_tick = out_.last.tick;
      const int32_t tick = capture_advance();
      // What was on screen until this frame begins, then the frame itself.
      error = take_shots(previous_tick, tick);
      if (!error.empty()) break;
      out_.last = capture_frame(options_.inputs);
      error = take_shots(out_.last.tick, out_.last.tick + 1);
      if (error.empty()) error = emit_frame();
      show_progress(false);
      if (out_.last.last) break;
    }
    return error;
  }

  // A stop signal that cut a write short (a pipe whose reader stalled) is a stop like any
  // other: the outputs keep what they have. An interrupted writer is not written again.
  bool interrupted() const { return y4m_.interrupted() || wav_.interrupted() || shot_interrupted_; }

  // The sound up to the end of the last frame, then the outputs closed. Empty on success.
  std::string finish() {
    if (whole_show() && !wav_.interrupted()) {
      const size_t end = out_.frames * SamplesPerFrame;
      capture_render_audio(end);
      if (!write_sound(end) && !wav_.interrupted()) return wav_.error();
    }
    if (!stop_requested()) show_progress(true);
    if (!y4m_.close()) return y4m_.error();
    if (!wav_.close()) return wav_.error();
    return "";
  }

  Rendered& rendered() { return out_; }

 private:
  bool whole_show() const { return !options_.y4m.empty() || !options_.wav.empty(); }

  bool shots_left() const {
    return std::any_of(options_.shots.begin(), options_.shots.end(), [](const Screenshot& s) { return !s.done; });
  }

  // The sound rendered so far up to sample `end`; false when the WAV's write failed.
  bool write_sound(size_t end) {
    const std::vector<int16_t>& audio = capture_audio();
    end = std::min(end, audio.size());
    if (end <= out_.samples) return true;
    if (!options_.wav.empty() && !wav_.write(audio.data() + out_.samples, end - out_.samples)) return false;
    out_.samples = end;
    return true;
  }

  std::string emit_frame() {
    if (!options_.y4m.empty()) {
      canvas_luma_plane(capture_canvas(), tables_, plane_);
      if (!y4m_.write(plane_)) return y4m_.error();
    }
    ++out_.frames;
    return write_sound(out_.frames * SamplesPerFrame) ? "" : wav_.error();
  }

  // The screenshots asked for at DemoTicks from `first` up to, not with, `end`.
  std::string take_shots(int32_t first, int32_t end) {
    for (Screenshot& shot : options_.shots) {
      if (shot.done || shot.tick < first || shot.tick >= end) continue;
      const std::string error = write_png(shot.path, capture_pixels(), options_.existing());
      if (!error.empty()) {
        shot_interrupted_ = output_stopped();
        return error;
      }
      shot.done = true;
    }
    return "";
  }

  void show_progress(bool final) {
    if (options_.quiet || (!whole_show() && options_.shots.empty())) return;
    const int32_t reached = std::max(0, std::min(out_.last.position, EndPosition + 1));
    char position[32], tick[32];
    std::snprintf(position, sizeof position, "position %04d", static_cast<int>(reached));
    std::snprintf(tick, sizeof tick, "tick %d", static_cast<int>(out_.last.tick));
    Status.progress(reached * 100 / (EndPosition + 1), {position, speed_text(out_.last.tick * 0.02, begun_), tick},
                    final);
  }

  Options& options_;
  Y4mWriter y4m_;
  WavWriter wav_;
  LumaTables tables_;
  static uint8_t plane_[PlaneBytes];
  Rendered out_;
  bool shot_interrupted_ = false;  // a screenshot's open or write was cut short by a stop
  std::chrono::steady_clock::time_point begun_;
};

uint8_t FrameRun::plane_[PlaneBytes];

// Starts the MP4's encoders, from a fresh process state, when an MP4 is asked for. Empty on
// success, else the reason; `stopped` when a stop cut short the wait for the output to open
// (a FIFO without a reader).
std::string start_mp4(const Options& options, const Plan& plan, Mp4Capture& mp4, bool& stopped) {
  if (options.mp4.empty()) return "";
  const std::string error = claim_output(options.mp4, options.existing());
  stopped = !error.empty() && output_stopped();
  if (!error.empty()) return stopped ? "" : error;
  return mp4.start(plan.ffmpeg, options.mp4, plan.show_frames, options.inputs,
                   options.jobs > 0 ? options.jobs : default_encoder_jobs());
}

// Renders the frames: starts the MP4's encoders, then draws the show here for the Y4M, the WAV
// and the screenshots until the last frame, the last screenshot or a stop.
Rendered render_frames(Options& options, const Plan& plan, Mp4Capture& mp4) {
  Rendered failed;
  failed.error = start_mp4(options, plan, mp4, failed.stopped_at_start);
  if (failed.error.empty() && !failed.stopped_at_start) failed.error = capture_start();
  if (!failed.error.empty() || failed.stopped_at_start) return failed;
  FrameRun run(options);
  std::string error = run.open_outputs();
  run.rendered().began = error.empty();
  if (error.empty()) error = run.draw();
  if (error.empty() || run.interrupted()) error = run.finish();
  run.rendered().error = error;
  return run.rendered();
}

// The MP4: the whole show's sound goes to its encoder at once, then the encoders are waited
// for, with the progress of what a stop would keep.
Mp4Result finish_mp4(const Options& options, const Plan& plan, Mp4Capture& mp4) {
  capture_render_audio(plan.show_frames * SamplesPerFrame);
  mp4.sound(capture_audio().data(), plan.show_frames * SamplesPerFrame);
  bool joining = false;
  const auto begun = std::chrono::steady_clock::now();
  return mp4.finish([&](const Mp4Progress& now, bool done) {
    // After a stop the report says what is kept.
    if (options.quiet || joining || stop_requested()) return;
    char kept[64], furthest[32];
    std::snprintf(kept, sizeof kept, "frame %zu of %zu kept", now.kept, now.total);
    std::snprintf(furthest, sizeof furthest, "furthest %zu", now.furthest);
    const int percent = now.total > 0 ? static_cast<int>(now.kept * 100 / now.total) : 100;
    Status.progress(percent, {kept, speed_text(now.kept / 25.0, begun), furthest}, done);
    if (done) {
      joining = true;
      Status.say("ffmpeg is finishing " + options.mp4);
    }
  });
}

// Reports a stop: whatever was finished holds the show from its start, and says how much; a
// second signal removes what the capture made. A stop before the first frame (while an output
// waited to open) keeps nothing: what was opened holds none of the show. Returns the exit
// status.
int report_stop(const Options& options, const Rendered& rendered, const Mp4Result& encoded) {
  const int status = 128 + stop_signal();
  if (abandon_requested() || encoded.error == "abandoned") {
    failure("stopped twice: the files it made are removed");
    return status;
  }
  const bool began = rendered.began;
  if (!began) remove_created_outputs();
  const std::string unkept = keep_outputs();
  if (!unkept.empty()) {
    failure(unkept);
    return status;
  }
  auto held = [](const std::string& path, size_t count) {
    Status.say("stopped: " + (is_standard_output(path) ? std::string("standard output") : path) + " holds the first " +
               seconds_text(count));
  };
  for (const std::string* path : {&options.y4m, &options.wav}) {
    if (path->empty()) continue;
    if (began) held(*path, rendered.frames);
    else Status.say("stopped before any frame was made: " + *path + " not written");
  }
  if (!options.mp4.empty()) {
    if (!encoded.error.empty())
      Status.say("stopped: " + options.mp4 + " not written: " + encoded.error);
    else if (encoded.frames == 0)
      Status.say("stopped before any frame was encoded: " + options.mp4 + " not written");
    else
      held(options.mp4, encoded.frames);
  }
  for (const Screenshot& shot : options.shots)
    if (!shot.done) Status.say("stopped: " + shot.path + " not written");
  return status;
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
  Status.set_quiet(options.quiet);

  // Installed first, so that a signal at any point ends the capture with a word on what it left.
  install_stop_handlers();
  set_output_stop_check(stop_requested);
  keep_outputs_at_the_end();
  Plan plan;
  const int refused = plan_run(options, plan);
  if (refused >= 0) return refused;
  if (stop_requested()) return report_stop(options, Rendered{}, Mp4Result{});

  Mp4Capture mp4;
  const Rendered rendered = render_frames(options, plan, mp4);
  if (!rendered.error.empty()) return failure(rendered.error);
  if (rendered.stopped_at_start) return report_stop(options, rendered, Mp4Result{});

  Mp4Result encoded;
  if (!options.mp4.empty()) {
    encoded = finish_mp4(options, plan, mp4);
    if (!encoded.error.empty() && !stop_requested()) return failure(encoded.error);
  }
  if (stop_requested()) return report_stop(options, rendered, encoded);
  const std::string unkept = keep_outputs();
  if (!unkept.empty()) return failure(unkept);

  int status = plan.mp4_missing ? 1 : 0;
  for (const Screenshot& shot : options.shots) {
    if (shot.done) continue;
    Status.say("no frame at DemoTick " + std::to_string(shot.tick) + ": the show ended at DemoTick " +
               std::to_string(rendered.last.tick) + " (" + shot.path + " not written)");
    status = 1;
  }
  if (!options.quiet && (!options.y4m.empty() || !options.wav.empty()))
    Status.say(std::to_string(rendered.frames) + " frames, " + std::to_string(rendered.samples) +
               " samples, last frame at DemoTick " + std::to_string(rendered.last.tick) + ", position " +
               std::to_string(rendered.last.position));
  if (!options.quiet && !options.mp4.empty())
    Status.say(options.mp4 + ": " + std::to_string(encoded.frames) + " frames (" + seconds_text(encoded.frames) +
               "), last frame at DemoTick " + std::to_string(plan.last_tick));
  return status;
}
