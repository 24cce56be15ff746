#include "tools/capture/mp4_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/capture/frame_planes.h"
#include "tools/capture/media_output.h"
#include "tools/capture/stop_signals.h"

// What a helper tells the capture, in memory that both see.
struct SegmentReport {
  std::atomic<uint32_t> frames_handed;  // whole frames written to its encoder
  char error[200];                      // why it failed, when it did
};

namespace {

// Fewer frames than this make no segment of their own: each segment starts with a key frame.
constexpr size_t MinSegmentFrames = 250;

// Y4M of yuv420p with the chroma sited as ffmpeg sites it when it converts grey itself.
const char EncoderY4mHeader[] = "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 C420mpeg2\n";

bool sleep_ms(int ms) {
  timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  return ::nanosleep(&wait, nullptr) == 0;
}

// The helper's work: the capture from the start, the frames of [first, end) to the encoder.
// Returns its exit status.
int run_segment(const std::string& ffmpeg, const std::string& file, size_t first, size_t end,
                const std::vector<CaptureInput>& inputs, SegmentReport& report) {
  auto fail = [&report](const std::string& why) {
    std::snprintf(report.error, sizeof report.error, "%s", why.c_str());
    return 1;
  };
  const std::string start_error = capture_start();
  if (!start_error.empty()) return fail(start_error);

  FfmpegProcess encoder;
  std::vector<std::string> args = {"-probesize", "32", "-analyzeduration", "0", "-f", "yuv4mpegpipe", "-i", "pipe:0"};
  for (const std::string& arg : ffmpeg_video_codec()) args.push_back(arg);
  args.insert(args.end(), {"-an", "-f", "mp4", file});
  // The frames before the segment are drawn but not encoded; the encoder starts with the first.
  bool encoder_started = false;
  LumaTables tables;
  build_luma_tables(tables, LumaRange::Video);
  static uint8_t frame[Y4mFrameMarkerSize + PlaneBytes + 2 * ChromaBytes];
  std::memcpy(frame, Y4mFrameMarker, Y4mFrameMarkerSize);
  std::memset(frame + Y4mFrameMarkerSize + PlaneBytes, GreyChroma, 2 * ChromaBytes);

  for (size_t index = 0; index < end && !stop_requested(); ++index) {
    bool last = false;
    if (index > 0) {
      capture_advance();
      last = capture_frame(inputs).last;
    }
    if (index >= first) {
      if (!encoder_started) {
        const std::string error = encoder.start(ffmpeg, args, true, false, false);
        if (!error.empty()) return fail(error);
        // Drawing a frame takes a small part of the time that encoding it does, so the frames
        // are handed over one at a time, and the count of them follows the encoder closely.
        encoder.set_video_backlog(sizeof frame);
        encoder_started = true;
        if (!encoder.video(reinterpret_cast<const uint8_t*>(EncoderY4mHeader), sizeof EncoderY4mHeader - 1))
          return fail("ffmpeg stopped reading: " + encoder.finish());
      }
      canvas_luma_plane(capture_canvas(), tables, frame + Y4mFrameMarkerSize);
      if (!encoder.video(frame, sizeof frame)) return fail("ffmpeg stopped reading: " + encoder.finish());
      report.frames_handed.store(static_cast<uint32_t>(index + 1 - first));
    }
    if (last && index + 1 < end) return fail("the show ended before the frames counted for it");
  }
  if (!encoder_started) return 0;
  const std::string error = encoder.finish();
  return error.empty() ? 0 : fail(error);
}

}  // namespace

int default_encoder_jobs() {
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::max(1L, std::min(5L, processors / 3)));
}

Mp4Capture::~Mp4Capture() {
  abandon();
  if (reports_) ::munmap(reports_, sizeof(SegmentReport) * segments_.size());
}

std::string Mp4Capture::start(const std::string& ffmpeg, const std::string& path, size_t frames,
                              const std::vector<CaptureInput>& inputs, int jobs) {
  ffmpeg_ = ffmpeg;
  path_ = path;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/demo-capture.XXXXXX";
  if (!::mkdtemp(&pattern[0])) return "cannot make a temporary folder in " + base + ": " + std::strerror(errno);
  folder_ = pattern;

  const size_t count = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(jobs), frames / MinSegmentFrames));
  const size_t bytes = sizeof(SegmentReport) * count;
  void* shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return std::string("cannot share memory with the encoders: ") + std::strerror(errno);
  reports_ = static_cast<SegmentReport*>(shared);
  for (size_t k = 0; k < count; ++k) {
    new (&reports_[k]) SegmentReport;
    reports_[k].frames_handed.store(0);
    reports_[k].error[0] = '\0';
    Segment segment{0, 0, "", -1, -1};
    segment.first = frames * k / count;
    segment.end = frames * (k + 1) / count;
    segment.file = folder_ + "/segment" + std::to_string(k) + ".mp4";
    segments_.push_back(segment);
  }

  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  for (size_t k = 0; k < count; ++k) {
    Segment& segment = segments_[k];
    segment.helper = ::fork();
    if (segment.helper < 0) return std::string("cannot start an encoder: ") + std::strerror(errno);
    if (segment.helper == 0) {
      ::setpgid(0, 0);
      install_helper_stop_handlers();
#ifdef __linux__
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a capture that is killed takes its helpers along
#endif
      if (::getppid() != parent) std::_Exit(1);
      // Standard output may be the capture's Y4M stream: its reader waits for the end of it.
      const int nothing = ::open("/dev/null", O_RDWR);
      if (nothing >= 0) ::dup2(nothing, 1), ::dup2(nothing, 0), ::close(nothing);
      std::_Exit(run_segment(ffmpeg, segment.file, segment.first, segment.end, inputs, reports_[k]));
    }
    ::setpgid(segment.helper, segment.helper);
  }

  std::vector<std::string> args = ffmpeg_sound_input();
  for (const std::string& arg : ffmpeg_sound_codec()) args.push_back(arg);
  args.insert(args.end(), {"-vn", "-f", "mp4", folder_ + "/sound.m4a"});
  return sound_encoder_.start(ffmpeg, args, false, true);
}

void Mp4Capture::sound(const int16_t* samples, size_t count) {
  sound_.assign(samples, samples + count);
  if (!stop_requested()) sound_encoder_.audio(samples, count);
}

void Mp4Capture::forward_stop() {
  if (stop_forwarded_) return;
  stop_forwarded_ = true;
  for (Segment& segment : segments_)
    if (segment.helper > 0 && segment.status < 0) ::kill(segment.helper, SIGTERM);
  // The sound of a shorter stretch is encoded again when the MP4 is joined.
  sound_encoder_.kill();
}

Mp4Result Mp4Capture::finish(const std::function<void(size_t, size_t, bool)>& progress) {
  const size_t total = segments_.empty() ? 0 : segments_.back().end;
  for (;;) {
    if (abandon_requested()) {
      abandon();
      return Mp4Result{"abandoned", 0, true};
    }
    if (stop_requested()) forward_stop();
    bool running = false, failed = false;
    size_t handed = 0;
    for (size_t k = 0; k < segments_.size(); ++k) {
      Segment& segment = segments_[k];
      if (segment.status < 0) {
        int status = 0;
        if (::waitpid(segment.helper, &status, WNOHANG) == segment.helper)
          segment.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else
          running = true;
      }
      failed |= segment.status > 0 && !stop_requested();
      handed += reports_[k].frames_handed.load();
    }
    if (!sound_ended_ && sound_encoder_.running() && sound_encoder_.end_inputs_when_written()) sound_ended_ = true;
    progress(handed, total, !running);
    // One encoder that failed fails the MP4: the others are not waited for.
    if (!running || failed) break;
    // The sound is written while the frames are encoded; the wait ends early on a signal.
    if (sound_encoder_.running() && !sound_ended_)
      sound_encoder_.feed(100);
    else
      sleep_ms(100);
  }

  // The frames that follow one another from frame 0, segment after segment.
  size_t frames = 0;
  bool stopped = stop_requested();
  for (size_t k = 0; k < segments_.size(); ++k) {
    const Segment& segment = segments_[k];
    const SegmentReport& report = reports_[k];
    if (segment.status != 0) {
      if (stopped && segment.status > 128) break;
      const std::string why = report.error[0] ? report.error : "an encoder failed";
      abandon();
      return Mp4Result{why, 0, stopped};
    }
    const size_t handed = report.frames_handed.load();
    frames += handed;
    if (handed < segment.end - segment.first) {
      stopped = true;
      break;
    }
  }
  return join(frames, stopped);
}

Mp4Result Mp4Capture::join(size_t frames, bool stopped) {
  Mp4Result result;
  result.stopped = stopped;
  result.frames = frames;
  if (frames == 0) {
    remove_temporary_files();
    std::remove(path_.c_str());
    return result;
  }
  if (!stopped) {
    const std::string sound_error = sound_encoder_.finish();
    if (!sound_error.empty()) {
      abandon();
      result.error = "the sound encoder: " + sound_error;
      return result;
    }
  }

  const std::string list = folder_ + "/segments.txt";
  FILE* out = std::fopen(list.c_str(), "w");
  if (!out) {
    abandon();
    result.error = list + ": cannot write: " + std::strerror(errno);
    return result;
  }
  size_t listed = 0;
  for (const Segment& segment : segments_) {
    if (listed >= frames) break;
    // Quoted for the concat list: a quote inside is closed, escaped and reopened.
    std::string quoted;
    for (char c : segment.file) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::fprintf(out, "file '%s'\n", quoted.c_str());
    listed += segment.end - segment.first;
  }
  std::fclose(out);

  std::vector<std::string> args = {"-f", "concat", "-safe", "0", "-i", list};
  if (stopped) {
    for (const std::string& arg : ffmpeg_sound_input()) args.push_back(arg);
    args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"});
    for (const std::string& arg : ffmpeg_sound_codec()) args.push_back(arg);
  } else {
    args.insert(args.end(), {"-i", folder_ + "/sound.m4a", "-map", "0:v:0", "-map", "1:a:0", "-c", "copy"});
  }
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", path_});

  FfmpegProcess joiner;
  std::string error = joiner.start(ffmpeg_, args, false, stopped);
  if (error.empty() && stopped) {
    const size_t samples = std::min(sound_.size(), frames * static_cast<size_t>(SamplesPerFrame));
    joiner.audio(sound_.data(), samples);
  }
  if (error.empty()) error = joiner.finish();
  remove_temporary_files();
  if (!error.empty()) {
    std::remove(path_.c_str());
    result.error = abandon_requested() ? "abandoned" : error;
  }
  return result;
}

void Mp4Capture::abandon() {
  for (Segment& segment : segments_) {
    if (segment.helper > 0 && segment.status < 0) {
      // The helper and its encoder share a process group of their own.
      ::kill(-segment.helper, SIGKILL);
      int status;
      while (::waitpid(segment.helper, &status, 0) < 0 && errno == EINTR) {
      }
      segment.status = 128 + SIGKILL;
    }
  }
  sound_encoder_.kill();
  remove_temporary_files();
}

void Mp4Capture::remove_temporary_files() {
  if (folder_.empty()) return;
  for (const Segment& segment : segments_) std::remove(segment.file.c_str());
  std::remove((folder_ + "/sound.m4a").c_str());
  std::remove((folder_ + "/segments.txt").c_str());
  ::rmdir(folder_.c_str());
  folder_.clear();
}
