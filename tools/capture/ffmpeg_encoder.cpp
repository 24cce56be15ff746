#include "tools/capture/ffmpeg_encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sound/sound_device.h"
#include "tools/capture/stop_signals.h"

namespace {

constexpr int AudioFd = 3;                       // ffmpeg reads the sound as "pipe:3"

bool write_some(int fd, ByteQueue& queue, bool& broken) {
  while (queue.size() > 0) {
    const ssize_t n = ::write(fd, queue.bytes.data() + queue.head, queue.size());
    if (n > 0) {
      queue.head += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    broken = true;
    return false;
  }
  // Written bytes are dropped in one move once they are the larger part.
  if (queue.head > queue.bytes.size() / 2) {
    queue.bytes.erase(queue.bytes.begin(), queue.bytes.begin() + static_cast<std::ptrdiff_t>(queue.head));
    queue.head = 0;
  }
  return true;
}

}  // namespace

std::string find_ffmpeg() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
    const std::string candidate = dir + "/ffmpeg";
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    begin = end + 1;
  }
  return "";
}

// The raw input says all about itself, so ffmpeg need not read ahead to probe it: a probe of
// seconds of one pipe would wait for data that comes only with the other.
std::vector<std::string> ffmpeg_sound_input() {
  return {"-probesize", "32", "-analyzeduration", "0", "-f", "s16le", "-ar", std::to_string(ShowRate), "-ac", "1", "-i", "pipe:3"};
}

std::vector<std::string> ffmpeg_video_codec() {
  return {"-c:v", "libx264", "-preset", "medium", "-crf", "16", "-pix_fmt", "yuv420p"};
}

std::vector<std::string> ffmpeg_sound_codec() { return {"-c:a", "aac", "-b:a", "192k"}; }

FfmpegProcess::~FfmpegProcess() { kill(); }

void FfmpegProcess::close_pipes() {
  if (video_fd_ >= 0) ::close(video_fd_);
  if (audio_fd_ >= 0) ::close(audio_fd_);
  video_fd_ = audio_fd_ = -1;
}

void FfmpegProcess::kill() {
  close_pipes();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

std::string FfmpegProcess::start(const std::string& ffmpeg, const std::vector<std::string>& args, bool video_pipe,
                                 bool sound_pipe, bool own_group) {
  int video[2] = {-1, -1}, audio[2] = {-1, -1};
  if (video_pipe && ::pipe(video) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  if (sound_pipe && ::pipe(audio) != 0) {
    if (video_pipe) ::close(video[0]), ::close(video[1]);
    return std::string("cannot make a pipe: ") + std::strerror(errno);
  }
  // A write to an ffmpeg that has stopped should fail with EPIPE, not end the capture.
  ::signal(SIGPIPE, SIG_IGN);
  stopped_before_start_ = stop_requested();
  interrupted_ = false;

  std::vector<const char*> argv = {ffmpeg.c_str(), "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  if (video_pipe) argv.erase(argv.begin() + 2);  // -nostdin only when standard input is not the video
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) {
    for (int fd : {video[0], video[1], audio[0], audio[1]})
      if (fd >= 0) ::close(fd);
    return std::string("cannot start ffmpeg: ") + std::strerror(errno);
  }
  if (pid_ == 0) {
    if (own_group) ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    if (video_pipe) ::dup2(video[0], 0);
    if (sound_pipe) ::dup2(audio[0], AudioFd);
    ::dup2(2, 1);  // standard output may be carrying the capture's Y4M or WAV stream
    for (int fd : {video[0], video[1], audio[0], audio[1]})
      if (fd >= 0 && fd != 0 && fd != AudioFd) ::close(fd);
    if (!video_pipe) {
      const int nothing = ::open("/dev/null", O_RDONLY);
      if (nothing >= 0 && nothing != 0) ::dup2(nothing, 0), ::close(nothing);
    }
    ::execv(ffmpeg.c_str(), const_cast<char* const*>(argv.data()));
    std::_Exit(127);
  }
  if (own_group) ::setpgid(pid_, pid_);  // also here, so no Ctrl-C reaches it before the child has run
  if (video_pipe) {
    ::close(video[0]);
    video_fd_ = video[1];
    ::fcntl(video_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(video_fd_, F_SETFL, ::fcntl(video_fd_, F_GETFL) | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    // Room for whole frames, so a frame is handed over while ffmpeg is still busy with the last.
    ::fcntl(video_fd_, F_SETPIPE_SZ, 1 << 20);
#endif
  }
  if (sound_pipe) {
    ::close(audio[0]);
    audio_fd_ = audio[1];
    ::fcntl(audio_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(audio_fd_, F_SETFL, ::fcntl(audio_fd_, F_GETFL) | O_NONBLOCK);
  }
  return "";
}

// Writes until no more than the limits are left waiting, feeding whichever pipe has room.
bool FfmpegProcess::pump(size_t video_limit, size_t audio_limit) {
  for (;;) {
    if (abandon_requested()) broken_ = true;
    if (broken_) return false;
    if (video_fd_ >= 0 && !write_some(video_fd_, video_pending_, broken_)) return false;
    if (audio_fd_ >= 0 && !write_some(audio_fd_, audio_pending_, broken_)) return false;
    if (video_pending_.size() <= video_limit && audio_pending_.size() <= audio_limit) return true;
    // A stop that came while this ffmpeg runs ends the wait for it to take more: what is
    // written stays written, the rest is dropped, so that closing the pipe cannot finish a frame
    // that was not counted as handed (ffmpeg drops the part of a frame that it is left with).
    if (interrupted_by_stop()) {
      drop_pending();
      return false;
    }
    // A pipe with nothing waiting is left out (a negative descriptor), so its state cannot
    // wake the wait.
    pollfd fds[2] = {{video_pending_.size() > 0 ? video_fd_ : -1, POLLOUT, 0},
                     {audio_pending_.size() > 0 ? audio_fd_ : -1, POLLOUT, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      broken_ = true;
      return false;
    }
  }
}

void FfmpegProcess::drop_pending() {
  video_pending_ = ByteQueue{};
  audio_pending_ = ByteQueue{};
}

bool FfmpegProcess::interrupted_by_stop() {
  if (!stop_requested() || stopped_before_start_) return false;
  interrupted_ = true;
  return true;
}

bool FfmpegProcess::pump_audio_only() {
  while (audio_pending_.size() > 0) {
    if (abandon_requested()) broken_ = true;
    if (broken_ || !write_some(audio_fd_, audio_pending_, broken_)) return false;
    if (audio_pending_.size() > 0 && interrupted_by_stop()) {
      drop_pending();
      return false;
    }
    pollfd fd = {audio_fd_, POLLOUT, 0};
    if (audio_pending_.size() > 0 && ::poll(&fd, 1, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool FfmpegProcess::video(const uint8_t* bytes, size_t count) {
  if (broken_ || video_fd_ < 0) return false;
  video_pending_.bytes.insert(video_pending_.bytes.end(), bytes, bytes + count);
  return pump(video_backlog_, SIZE_MAX);
}

bool FfmpegProcess::audio(const int16_t* samples, size_t count) {
  if (broken_ || audio_fd_ < 0) return false;
  const size_t at = audio_pending_.bytes.size();
  audio_pending_.bytes.resize(at + 2 * count);
  uint8_t* out = audio_pending_.bytes.data() + at;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t word = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(word);
    out[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  return pump(SIZE_MAX, SIZE_MAX);
}

bool FfmpegProcess::feed(int timeout_ms) {
  if (!pump(SIZE_MAX, SIZE_MAX)) return false;
  pollfd fds[2] = {{video_pending_.size() > 0 ? video_fd_ : -1, POLLOUT, 0},
                   {audio_pending_.size() > 0 ? audio_fd_ : -1, POLLOUT, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0) return true;
  if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) broken_ = true;
  return pump(SIZE_MAX, SIZE_MAX);
}


bool FfmpegProcess::end_inputs_when_written() {
  if (video_fd_ < 0 && audio_fd_ < 0) return true;
  if (broken_ || queued() > 0) return false;
  close_pipes();
  return true;
}

std::string FfmpegProcess::finish() {
  if (pid_ <= 0) return "ffmpeg is not running";
  bool suspended = false;
  // ffmpeg may hold back the sound until the video has ended, so the video pipe is closed
  // first, with the sound still fed meanwhile.
  bool written = !broken_ && pump(0, SIZE_MAX);
  if (video_fd_ >= 0) ::close(video_fd_);
  video_fd_ = -1;
  written = written && (audio_fd_ < 0 || pump_audio_only());
  if (audio_fd_ >= 0) ::close(audio_fd_);
  audio_fd_ = -1;
  // A stop leaves ffmpeg to finish its file with what it has read, unless it is suspended (it
  // stopped reading because a signal stopped it): then it could never finish, and is ended.
  int status = 0;
  pid_t waited;
  for (;;) {
    waited = ::waitpid(pid_, &status, stop_requested() && !stopped_before_start_ ? WUNTRACED : 0);
    if (waited < 0 && errno == EINTR) {
      if (abandon_requested()) ::kill(pid_, SIGKILL);
      continue;
    }
    if (waited > 0 && WIFSTOPPED(status)) {
      if (interrupted_by_stop()) {
        ::kill(pid_, SIGKILL);
        suspended = true;
      }
      continue;
    }
    break;
  }
  pid_ = -1;
  if (waited < 0) return std::string("ffmpeg: ") + std::strerror(errno);
  if (suspended) return "ffmpeg was suspended and had stopped reading";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "ffmpeg could not be started";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ffmpeg failed to write the MP4";
  if (!written && !interrupted_) return "ffmpeg stopped reading before the end of the capture";
  return "";
}
