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

namespace {

constexpr size_t VideoBacklog = 16 * 1024 * 1024;  // about 2 s of frames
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

FfmpegEncoder::~FfmpegEncoder() {
  if (video_fd_ >= 0) ::close(video_fd_);
  if (audio_fd_ >= 0) ::close(audio_fd_);
  if (pid_ > 0) {
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::string FfmpegEncoder::start(const std::string& ffmpeg, const std::string& mp4_path) {
  int video[2], audio[2];
  if (::pipe(video) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  if (::pipe(audio) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  // A write to an ffmpeg that has stopped should fail with EPIPE, not end the capture.
  ::signal(SIGPIPE, SIG_IGN);

  pid_ = ::fork();
  if (pid_ < 0) return std::string("cannot start ffmpeg: ") + std::strerror(errno);
  if (pid_ == 0) {
    ::dup2(video[0], 0);
    ::dup2(audio[0], AudioFd);
    ::dup2(2, 1);  // standard output may be carrying the Y4M or WAV stream
    for (int fd : {video[0], video[1], audio[0], audio[1]})
      if (fd != 0 && fd != AudioFd) ::close(fd);
    // Both inputs say all about themselves, so ffmpeg need not read ahead to probe them: a
    // probe of seconds of one pipe would wait for data that comes only with the other.
    const char* args[] = {ffmpeg.c_str(), "-hide_banner", "-loglevel", "error", "-y",
                          "-probesize", "32", "-analyzeduration", "0",
                          "-f", "yuv4mpegpipe", "-i", "pipe:0",
                          "-probesize", "32", "-analyzeduration", "0",
                          "-f", "s16le", "-ar", "44100", "-ac", "1", "-i", "pipe:3",
                          "-map", "0:v:0", "-map", "1:a:0",
                          "-c:v", "libx264", "-preset", "medium", "-crf", "16", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                          mp4_path.c_str(), nullptr};
    ::execv(ffmpeg.c_str(), const_cast<char* const*>(args));
    std::_Exit(127);
  }
  ::close(video[0]);
  ::close(audio[0]);
  video_fd_ = video[1];
  audio_fd_ = audio[1];
  ::fcntl(video_fd_, F_SETFL, ::fcntl(video_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(audio_fd_, F_SETFL, ::fcntl(audio_fd_, F_GETFL) | O_NONBLOCK);
  return "";
}

// Writes until no more than the limits are left waiting, feeding whichever pipe has room.
bool FfmpegEncoder::pump(size_t video_limit, size_t audio_limit) {
  for (;;) {
    if (!write_some(video_fd_, video_pending_, broken_)) return false;
    if (!write_some(audio_fd_, audio_pending_, broken_)) return false;
    if (video_pending_.size() <= video_limit && audio_pending_.size() <= audio_limit) return true;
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

bool FfmpegEncoder::pump_audio_only() {
  while (audio_pending_.size() > 0) {
    if (!write_some(audio_fd_, audio_pending_, broken_)) return false;
    pollfd fd = {audio_fd_, POLLOUT, 0};
    if (audio_pending_.size() > 0 && ::poll(&fd, 1, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool FfmpegEncoder::video(const uint8_t* bytes, size_t count) {
  if (broken_) return false;
  video_pending_.bytes.insert(video_pending_.bytes.end(), bytes, bytes + count);
  return pump(VideoBacklog, SIZE_MAX);
}

bool FfmpegEncoder::audio(const int16_t* samples, size_t count) {
  if (broken_) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t word = static_cast<uint16_t>(samples[i]);
    audio_pending_.bytes.push_back(static_cast<uint8_t>(word));
    audio_pending_.bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  return pump(SIZE_MAX, SIZE_MAX);
}

std::string FfmpegEncoder::finish() {
  // ffmpeg may hold back the sound until the video has ended, so the video pipe is closed
  // first, with the sound still fed meanwhile.
  bool written = !broken_ && pump(0, SIZE_MAX);
  ::close(video_fd_);
  video_fd_ = -1;
  written = written && pump_audio_only();
  ::close(audio_fd_);
  audio_fd_ = -1;
  int status = 0;
  const pid_t waited = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (waited < 0) return std::string("ffmpeg: ") + std::strerror(errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "ffmpeg could not be started";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ffmpeg failed to write the MP4";
  if (!written) return "ffmpeg stopped reading before the end of the capture";
  return "";
}
