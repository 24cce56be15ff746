// Runs the project's executables from tests, the way a user runs them: a real process with its
// own arguments and environment, standard output and error collected, and its exit status.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace toolrun {

// The build directory with the executables: DEMO_BINARY_DIR, else the folder above the test
// program's own (tests are built in <build>/tests).
inline std::string binary_dir() {
  const char* dir = std::getenv("DEMO_BINARY_DIR");
  if (dir && *dir) return dir;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  for (int up = 0; up < 2; ++up) path = path.substr(0, path.rfind('/'));
  return path;
}

// A scratch directory, removed by its destructor.

struct ScratchDir {
  std::string path;
  ScratchDir() {
    char name[] = "/tmp/demo-tools-test-XXXXXX";
    path = ::mkdtemp(name) ? name : "/tmp";
  }
  ~ScratchDir() {
    if (path != "/tmp") std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// What the file holds, or as much as could be read: a read that fails (a /proc file of a process
// that ended while it was read fails with "No such process") ends the text instead of throwing,
// as a stream buffer's iterator would.
inline std::string read_file(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  return text;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct ProcessResult {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Starts argv[0] with standard input from /dev/null and the extra "NAME=value" settings in its
// environment. Standard output goes to `out_path` ("" for a pipe returned in *out_fd, when
// out_fd is given, else /dev/null); standard error to `err_path`.
inline pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& out_path, const std::string& err_path, int* out_fd = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (out_fd && ::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid != 0) {
    if (out_fd) {
      ::close(pipe_fds[1]);
      *out_fd = pipe_fds[0];
    }
    return pid;
  }
  for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
  const int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  if (out_fd) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  } else {
    const int out = ::open(out_path.empty() ? "/dev/null" : out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
  }
  const int err = ::open(err_path.empty() ? "/dev/null" : err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  std::_Exit(127);
}

inline int wait_process(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  ScratchDir dir;
  const pid_t pid = start_process(argv, env, dir / "out", dir / "err");
  const int status = pid > 0 ? wait_process(pid) : -1;
  return ProcessResult{status, read_file(dir / "out"), read_file(dir / "err")};
}

inline int count_lines(const std::string& text) {
  int lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ++lines;
  return lines;
}

}  // namespace toolrun
