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
#include "tools/media/media_output.h"
#include "tools/capture/stop_signals.h"

// A stretch of the show as the helpers and the capture see it, in memory that all of them share.
struct StretchReport {
  std::atomic<uint32_t> frames_handed;  // whole frames written to its encoder
  std::atomic<int32_t> state;           // a StretchState
  char error[200];                      // why it failed, when it did
};
// The mapping holds this, then one StretchReport per stretch.
struct SharedReports {
  std::atomic<uint32_t> next_stretch;  // the first stretch no helper has taken
  StretchReport* stretches() { return reinterpret_cast<StretchReport*>(this + 1); }
  const StretchReport* stretches() const { return reinterpret_cast<const StretchReport*>(this + 1); }
};
static_assert(sizeof(SharedReports) % alignof(StretchReport) == 0, "the reports follow, aligned");

namespace {

enum StretchState : int32_t {
  Waiting,   // no helper has taken it
  Encoding,  // a helper hands its frames to an encoder
  Encoded,   // its file holds frames_handed frames (all of them unless a stop came)
  Failed,    // its file is not to be used
};

// The show is handed out in stretches of about this many frames (10 s, one group of pictures
// at x264's default key-frame interval, so the stretches add no key frames), in order, to
// whichever helper is free: the stretches being encoded are neighbours, so the gap-free start
// of the show stays within a stretch per encoder of the furthest frame encoded. Shorter
// stretches would keep it closer, at the cost of an ffmpeg start and an emptied encoder
// pipeline each (100 frames made the whole MP4 1.3 times as slow).
constexpr size_t StretchFrames = 250;

// Y4M of yuv420p with the chroma sited as ffmpeg sites it when it converts grey itself.
const char EncoderY4mHeader[] = "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 C420mpeg2\n";

bool sleep_ms(int ms) {
  timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  return ::nanosleep(&wait, nullptr) == 0;
}

size_t shared_bytes(size_t stretches) { return sizeof(SharedReports) + sizeof(StretchReport) * stretches; }

// A helper's work: the capture from the start, taking the next stretch whenever it is free;
// the frames before a stretch are drawn but not encoded. Returns its exit status.
int run_helper(const std::string& ffmpeg, const std::vector<Mp4Capture::Stretch>& stretches,
               const std::vector<CaptureInput>& inputs, SharedReports& shared) {
  const std::string start_error = capture_start();
  StretchReport* report = nullptr;
  auto fail = [&report](const std::string& why) {
    if (!report) return 1;
    std::snprintf(report->error, sizeof report->error, "%s", why.c_str());
    report->state.store(Failed);
    return 1;
  };
  LumaTables tables;
  build_luma_tables(tables, LumaRange::Video);
  static uint8_t frame[Y4mFrameMarkerSize + PlaneBytes + 2 * ChromaBytes];
  std::memcpy(frame, Y4mFrameMarker, Y4mFrameMarkerSize);
  std::memset(frame + Y4mFrameMarkerSize + PlaneBytes, GreyChroma, 2 * ChromaBytes);

  size_t drawn = 0;  // the frame that the capture's state is at (0: the black screen)
  bool show_ended = false;
  while (!stop_requested()) {
    const uint32_t k = shared.next_stretch.fetch_add(1);
    if (k >= stretches.size()) return 0;
    const Mp4Capture::Stretch& stretch = stretches[k];
    report = &shared.stretches()[k];
    report->state.store(Encoding);
    if (!start_error.empty()) return fail(start_error);

    FfmpegProcess encoder;
    std::vector<std::string> args = {"-probesize", "32", "-analyzeduration", "0", "-f", "yuv4mpegpipe", "-i", "pipe:0"};
    for (const std::string& arg : ffmpeg_video_codec()) args.push_back(arg);
    args.insert(args.end(), {"-an", "-f", "mp4", stretch.file});
    bool started = false;
    for (size_t index = stretch.first; index < stretch.end && !stop_requested(); ++index) {
      for (; drawn < index && !stop_requested(); ++drawn) {
        if (show_ended) return fail("the show ended before the frames counted for it");
        capture_advance();
        show_ended = capture_frame(inputs).last;
      }
      if (stop_requested()) break;
      if (!started) {
        const std::string error = encoder.start(ffmpeg, args, true, false, false);
        if (!error.empty()) return fail(error);
        // Nothing waits in the queue, so a frame counts as handed once ffmpeg has all of it
        // (drawing a frame takes a small part of the time that encoding it does).
        encoder.set_video_backlog(0);
        started = true;
        if (!encoder.video(reinterpret_cast<const uint8_t*>(EncoderY4mHeader), sizeof EncoderY4mHeader - 1)) break;
      }
      canvas_luma_plane(capture_canvas(), tables, frame + Y4mFrameMarkerSize);
      if (!encoder.video(frame, sizeof frame)) break;
      report->frames_handed.store(static_cast<uint32_t>(index + 1 - stretch.first));
    }
    if (!started) {
      report->state.store(stop_requested() ? Failed : Encoded);
      continue;
    }
    const std::string error = encoder.finish();
    if (!error.empty()) return fail(stop_requested() ? error : "ffmpeg stopped reading: " + error);
    report->state.store(Encoded);
  }
  return 0;
}

}  // namespace

int default_encoder_jobs() {
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::max(1L, std::min(5L, processors / 3)));
}

Mp4Capture::~Mp4Capture() {
  abandon();
  if (shared_) ::munmap(shared_, shared_size_);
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

  const size_t count = std::max<size_t>(1, frames / StretchFrames);
  shared_size_ = shared_bytes(count);
  void* shared = ::mmap(nullptr, shared_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return std::string("cannot share memory with the encoders: ") + std::strerror(errno);
  shared_ = new (shared) SharedReports;
  shared_->next_stretch.store(0);
  for (size_t k = 0; k < count; ++k) {
    StretchReport& report = *new (shared_->stretches() + k) StretchReport;
    report.frames_handed.store(0);
    report.state.store(Waiting);
    report.error[0] = '\0';
    stretches_.push_back(Stretch{frames * k / count, frames * (k + 1) / count,
                                 folder_ + "/stretch" + std::to_string(k) + ".mp4"});
  }

  const pid_t parent = ::getpid();
  const size_t helpers = std::min(count, static_cast<size_t>(std::max(1, jobs)));
  std::fflush(nullptr);
  for (size_t h = 0; h < helpers; ++h) {
    Helper helper{::fork(), -1};
    if (helper.pid < 0) return std::string("cannot start an encoder: ") + std::strerror(errno);
    if (helper.pid == 0) {
      ::setpgid(0, 0);
      install_helper_stop_handlers();
#ifdef __linux__
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a capture that is killed takes its helpers along
#endif
      if (::getppid() != parent) std::_Exit(1);
      // Standard output may be the capture's Y4M stream: its reader waits for the end of it.
      const int nothing = ::open("/dev/null", O_RDWR);
      if (nothing >= 0) ::dup2(nothing, 1), ::dup2(nothing, 0), ::close(nothing);
      std::_Exit(run_helper(ffmpeg, stretches_, inputs, *shared_));
    }
    ::setpgid(helper.pid, helper.pid);
    helpers_.push_back(helper);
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
  for (Helper& helper : helpers_)
    if (helper.pid > 0 && helper.status < 0) ::kill(helper.pid, SIGTERM);
  // The sound of a shorter stretch is encoded again when the MP4 is joined.
  sound_encoder_.kill();
}

Mp4Progress Mp4Capture::progress() const {
  Mp4Progress now;
  now.total = stretches_.empty() ? 0 : stretches_.back().end;
  bool gap = false;
  for (size_t k = 0; k < stretches_.size(); ++k) {
    const StretchReport& report = shared_->stretches()[k];
    const size_t handed = report.frames_handed.load();
    const int32_t state = report.state.load();
    if (handed > 0) now.furthest = stretches_[k].first + handed;
    if (gap || state == Failed) {
      gap = true;
      continue;
    }
    now.kept += handed;
    gap = handed < stretches_[k].end - stretches_[k].first;
  }
  return now;
}

Mp4Result Mp4Capture::finish(const std::function<void(const Mp4Progress&, bool)>& show) {
  for (;;) {
    if (abandon_requested()) {
      abandon();
      return Mp4Result{"abandoned", 0, true};
    }
    if (stop_requested()) forward_stop();
    bool running = false, failed = false;
    for (Helper& helper : helpers_) {
      if (helper.status < 0) {
        int status = 0;
        if (::waitpid(helper.pid, &status, WNOHANG) == helper.pid)
          helper.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else
          running = true;
      }
      failed |= helper.status > 0 && !stop_requested();
    }
    if (!sound_ended_ && sound_encoder_.running() && sound_encoder_.end_inputs_when_written()) sound_ended_ = true;
    show(progress(), !running);
    // One encoder that failed fails the MP4: the others are not waited for.
    if (!running || failed) break;
    // The sound is written while the frames are encoded; the wait ends early on a signal.
    if (sound_encoder_.running() && !sound_ended_)
      sound_encoder_.feed(100);
    else
      sleep_ms(100);
  }

  // The frames that follow one another from frame 0, stretch after stretch.
  const bool stopped = stop_requested();
  if (!stopped) {
    for (size_t k = 0; k < stretches_.size(); ++k) {
      const StretchReport& report = shared_->stretches()[k];
      if (report.state.load() == Encoded && report.frames_handed.load() == stretches_[k].end - stretches_[k].first)
        continue;
      const std::string why = report.error[0] ? report.error : "an encoder failed";
      abandon();
      return Mp4Result{why, 0, false};
    }
  }
  // Under a stop, a stretch that failed (its encoder suspended, say) ends what is kept.
  return join(progress().kept, stopped);
}

Mp4Result Mp4Capture::join(size_t frames, bool stopped) {
  Mp4Result result;
  result.stopped = stopped;
  result.frames = frames;
  if (frames == 0) {
    remove_temporary_files();
    remove_created_output(path_);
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
  for (const Stretch& stretch : stretches_) {
    if (listed >= frames) break;
    // Quoted for the concat list: a quote inside is closed, escaped and reopened.
    std::string quoted;
    for (char c : stretch.file) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::fprintf(out, "file '%s'\n", quoted.c_str());
    listed += stretch.end - stretch.first;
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
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", output_file(path_)});

  FfmpegProcess joiner;
  std::string error = joiner.start(ffmpeg_, args, false, stopped);
  if (error.empty() && stopped) {
    const size_t samples = std::min(sound_.size(), frames * static_cast<size_t>(SamplesPerFrame));
    joiner.audio(sound_.data(), samples);
  }
  if (error.empty()) error = joiner.finish();
  if (error.empty() && !keep_output(path_))
    error = path_ + ": cannot put the finished file in place: " + std::strerror(errno);
  remove_temporary_files();
  if (!error.empty()) {
    remove_created_output(path_);
    result.error = abandon_requested() ? "abandoned" : error;
  }
  return result;
}

void Mp4Capture::abandon() {
  for (Helper& helper : helpers_) {
    if (helper.pid > 0 && helper.status < 0) {
      // The helper and its encoder share a process group of their own.
      ::kill(-helper.pid, SIGKILL);
      int status;
      while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
      }
      helper.status = 128 + SIGKILL;
    }
  }
  sound_encoder_.kill();
  remove_temporary_files();
}

void Mp4Capture::remove_temporary_files() {
  if (folder_.empty()) return;
  for (const Stretch& stretch : stretches_) std::remove(stretch.file.c_str());
  std::remove((folder_ + "/sound.m4a").c_str());
  std::remove((folder_ + "/segments.txt").c_str());
  ::rmdir(folder_.c_str());
  folder_.clear();
}
