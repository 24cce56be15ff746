#include "tools/media/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool (*StopCheck)() = nullptr;

// Standard output's reader going away ends the program as SIGPIPE does, unless the program was
// started with SIGPIPE ignored (then it is a failed write, as its parent asked).
const bool PipeSignalIgnoredAtStart = [] {
  struct sigaction action = {};
  return ::sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}();

// A write past the file-size limit (ulimit -f) is a failed write like any other (EFBIG), told
// and cleaned up, instead of the end of the program by SIGXFSZ. Set at the first output, and
// kept by the programs this one starts (ffmpeg then says so too).
void take_file_size_limit_as_failed_write() {
  static bool done = false;
  if (done) return;
  ::signal(SIGXFSZ, SIG_IGN);
  done = true;
}

// Opens a device or a FIFO as it is. A FIFO's open waits for a reader: a signal that cuts the
// wait short is a stop when the program is stopping (EINTR), else the wait goes on.
int open_as_it_is(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != EINTR || !StopCheck || StopCheck()) return fd;
  }
}

// The outputs that this program writes as regular files. Each is written into a new file of
// its own beside the output (`temporary`) and renamed over it once it is whole (keep_output),
// so a write that fails leaves no partial file and a file that was there before stays as it
// was. The new file is held open, so that its inode number cannot pass to another file while
// it is remembered.
struct CreatedFile {
  std::string path;       // the output as it was named
  std::string target;     // the file that the rename replaces: `path`, or what its link names
  std::string temporary;  // where it is written until it is whole; empty once renamed
  int held;               // a descriptor of the new file
  bool replaced;          // a file was there before (one replaced under --force)
};
std::vector<CreatedFile> CreatedFiles;
bool KeepAtTheEnd = false;  // keep_output leaves the files for keep_outputs

bool names_created_file(const std::string& path, const CreatedFile& created) {
  struct stat info, held;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::fstat(created.held, &held) == 0 &&
         info.st_dev == held.st_dev && info.st_ino == held.st_ino;
}

// A new file beside `target`, with the permissions that a file made there gets (those of the
// file it replaces, when there is one). -1 on failure, with errno set.
int open_temporary(const std::string& target, const struct stat* replaced, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (replaced) (void)::fchmod(fd, replaced->st_mode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Opens `path` for writing under the rule of open_output. -1 on failure, with errno set.
// A file that is this program's standard output already (/dev/stdout redirected to a file)
// counts as standard output: the shell made it for this run, and it is written as it is.
int open_output_fd(const std::string& path, Existing existing) {
  take_file_size_limit_as_failed_write();
  struct stat info;
  std::string target = path;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISREG(info.st_mode) && !is_standard_output_file(info)) {
    if (existing == Existing::Refuse) {
      errno = EEXIST;
      return -1;
    }
    // Through a symbolic link the file it names is replaced, not the link.
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (!resolved) return -1;
      target = resolved;
      std::free(resolved);
    }
  } else if (exists || errno != ENOENT) {
    // A device, a FIFO, standard output's file: written as it is (a directory is refused here).
    return open_as_it_is(path);
  }
  std::string temporary;
  const int fd = open_temporary(target, exists ? &info : nullptr, temporary);
  if (fd < 0) return -1;
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = error;
    return -1;
  }
  CreatedFiles.push_back(CreatedFile{path, target, temporary, held, exists});
  return fd;
}

// The latest opening of `path`: the one being written.
CreatedFile* created_file(const std::string& path) {
  for (size_t i = CreatedFiles.size(); i-- > 0;)
    if (CreatedFiles[i].path == path) return &CreatedFiles[i];
  return nullptr;
}

}  // namespace

bool is_standard_output(const std::string& path) { return path == "-"; }

bool is_standard_output_file(const struct stat& info) {
  struct stat out;
  return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == info.st_dev &&
         out.st_ino == info.st_ino;
}

FILE* open_output(const std::string& path, Existing existing) {
  if (is_standard_output(path)) return stdout;
  const int fd = open_output_fd(path, existing);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    remove_created_output(path);
    errno = error;
  }
  return file;
}

std::string claim_output(const std::string& path, Existing existing) {
  const int fd = open_output_fd(path, existing);
  if (fd < 0) return path + ": cannot open: " + std::strerror(errno);
  ::close(fd);
  return "";
}

std::string output_file(const std::string& path) {
  const CreatedFile* created = created_file(path);
  return created && !created->temporary.empty() ? created->temporary : path;
}

static bool put_in_place(CreatedFile& created) {
  if (created.temporary.empty()) return true;
  if (!names_created_file(created.temporary, created)) {
    errno = ENOENT;  // removed or replaced by someone else in the meantime
    return false;
  }
  if (::rename(created.temporary.c_str(), created.target.c_str()) != 0) return false;
  created.temporary.clear();
  return true;
}

bool keep_output(const std::string& path) {
  CreatedFile* created = created_file(path);
  return KeepAtTheEnd || !created || put_in_place(*created);
}

void keep_outputs_at_the_end() { KeepAtTheEnd = true; }

std::string keep_outputs() {
  for (CreatedFile& created : CreatedFiles)
    if (!put_in_place(created)) return created.path + ": cannot put the finished file in place: " + std::strerror(errno);
  return "";
}

void remove_created_output(const std::string& path) {
  for (size_t i = CreatedFiles.size(); i-- > 0;) {
    CreatedFile& created = CreatedFiles[i];
    if (created.path != path) continue;
    if (!created.temporary.empty()) {
      if (names_created_file(created.temporary, created)) ::unlink(created.temporary.c_str());
    } else if (!created.replaced && names_created_file(created.target, created)) {
      ::unlink(created.target.c_str());
    }
    ::close(created.held);
    CreatedFiles.erase(CreatedFiles.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void remove_created_outputs() {
  while (!CreatedFiles.empty()) {
    const std::string path = CreatedFiles.back().path;  // a copy: the entry goes with the removal
    remove_created_output(path);
  }
}

void set_output_stop_check(bool (*stopping)()) { StopCheck = stopping; }

bool output_stopped() { return errno == EINTR && StopCheck && StopCheck(); }

// One write(2) with SIGPIPE held back, so that a reader that has gone is EPIPE here; the signal
// that the write raised for this thread (also for a write that the reader's going cut short,
// which returns what it wrote) is taken back before it is let through again.
static ssize_t write_holding_pipe_signal(int fd, const uint8_t* bytes, size_t count) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t written = ::write(fd, bytes, count);
  const int error = errno;
  sigset_t pending;
  if (!sigismember(&previous, SIGPIPE) && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec no_wait = {0, 0};
    (void)::sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Standard output's reader has gone: the quiet end of a Unix tool in a pipeline (status 141, no
// message), after this program's unfinished files are removed.
[[noreturn]] static void end_as_a_broken_pipe() {
  remove_created_outputs();
  ::signal(SIGPIPE, SIG_DFL);
  ::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);  // not reached: SIGPIPE ends the program
}

bool write_output(FILE* file, const void* data, size_t count) {
  if (std::fflush(file) != 0) return false;
  const int fd = ::fileno(file);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t written = write_holding_pipe_signal(fd, bytes, count);
    if (written > 0) {
      bytes += written;
      count -= static_cast<size_t>(written);
      // A blocking write comes back short when a signal cut it (or the disk is full: the next
      // write then says so).
      if (count > 0 && StopCheck && StopCheck()) {
        errno = EINTR;
        return false;
      }
      continue;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    if (errno == EPIPE && fd == STDOUT_FILENO && !PipeSignalIgnoredAtStart) end_as_a_broken_pipe();
    // EINTR is taken up again unless the program is stopping; with no check to ask it is a
    // failed write, as it is for stdio.
    if (errno != EINTR || !StopCheck || StopCheck()) return false;
  }
  return true;
}
