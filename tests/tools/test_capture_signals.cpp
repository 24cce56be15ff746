// demo-capture stopped or failing part of the way, as a user's signals and its readers do it: a
// stop while a write is blocked on a reader that stalled, a stop while an output waits for a
// reader to open, and a reader that goes away (the file-size limit and full disks are in
// tests/scripts/test_faults_capture.sh).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/media_files.h"
#include "support/tool_process.h"
#include "tools/capture_run.h"

namespace {

using namespace capture_test;

bool have_ffmpeg() { return ::access("/usr/bin/ffmpeg", X_OK) == 0; }

// Waits until the kernel says the process waits in a function whose name holds `where`
// (/proc/PID/wchan); false when it never does. The bound only keeps a capture that never gets
// there from hanging the test.
bool wait_in_kernel(pid_t pid, const std::string& where) {
  for (int i = 0; i < 6000; ++i) {
    if (toolrun::read_file("/proc/" + std::to_string(pid) + "/wchan").find(where) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The names in `dir` other than those given, as `find` lists them.
std::string other_files(const toolrun::ScratchDir& dir, const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"/usr/bin/find", dir.path, "-mindepth", "1"};
  for (const std::string& name : names) argv.insert(argv.end(), {"-not", "-name", name});
  return toolrun::run_process(argv).out;
}

// Ctrl-C while the capture is blocked writing its Y4M or WAV into a pipe whose reader has
// stalled: the write that the signal interrupts ends the capture as any stop does, with the
// word on what each output holds and status 130, not as a failed write. The reader here holds
// its end of the pipe open and never reads.
TEST(CaptureStop, CtrlCDuringAWriteToAStalledReaderIsAStop) {
  ::signal(SIGINT, SIG_DFL);
  toolrun::ScratchDir dir;
  const std::string fifo = dir / "stalled.y4m";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const struct Case {
    std::vector<std::string> args;
    std::string named;  // how the stop message names the output
  } cases[] = {
      {{"--y4m", "-"}, "standard output"},
      {{"--wav", "-"}, "standard output"},
      {{"--y4m", fifo}, fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const std::string err = dir / "capture.err";
    std::vector<std::string> argv = {Capture, "--quiet"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int reader = -1;
    pid_t capture = -1;
    if (c.args[1] == "-") {
      capture = toolrun::start_process(argv, {}, "", err, &reader);
    } else {
      reader = ::open(fifo.c_str(), O_RDWR);  // a reader that is there, and never reads
      capture = toolrun::start_process(argv, {}, "", err);
    }
    ASSERT_GT(capture, 0);
    ASSERT_GE(reader, 0);
    // The capture is blocked in its write once the kernel says it waits on the pipe; the
    // bound only keeps a capture that never blocks from hanging the test.
    std::string waits;
    for (int i = 0; i < 3000 && waits.find("pipe") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      waits = toolrun::read_file("/proc/" + std::to_string(capture) + "/wchan");
    }
    EXPECT_NE(waits.find("pipe"), std::string::npos) << "the capture never blocked on the pipe: " << waits;
    ::kill(capture, SIGINT);
    const int status = wait_bounded(capture, 2400);
    if (status < 0) {
      ::kill(capture, SIGKILL);
      toolrun::wait_process(capture);
    }
    ::close(reader);
    const std::string said = toolrun::read_file(err);
    EXPECT_EQ(status, 128 + SIGINT) << said;
    EXPECT_NE(said.find("demo-capture: stopped: " + c.named + " holds the first "), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
  }
}

// SIGTERM or Ctrl-C while an output waits to open (a FIFO that no reader has opened) is a stop
// like any other: status 128 + the signal, the word that nothing was written, no error line,
// and nothing left but the FIFO itself.
TEST(CaptureStop, AStopWhileAnOutputWaitsForAReaderIsAStop) {
  ::signal(SIGINT, SIG_DFL);
  const struct Case {
    const char* kind;
    int signal;
  } cases[] = {{"wav", SIGTERM}, {"y4m", SIGTERM}, {"png", SIGTERM}, {"mp4", SIGTERM},
               {"wav", SIGINT},  {"y4m", SIGINT},  {"png", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--") + c.kind + ", " + strsignal(c.signal));
    if (std::strcmp(c.kind, "mp4") == 0 && !have_ffmpeg()) continue;
    toolrun::ScratchDir dir;
    const std::string fifo = dir / "waiting", err = dir / "capture.err";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> argv = {Capture, "--quiet"};
    if (std::strcmp(c.kind, "png") == 0) argv.insert(argv.end(), {"--frame", "10", "--png", fifo});
    else argv.insert(argv.end(), {std::string("--") + c.kind, fifo});
    const pid_t capture = toolrun::start_process(argv, {"TMPDIR=" + dir.path}, "", err);
    ASSERT_GT(capture, 0);
    // A FIFO's open waits in the kernel for the other end.
    EXPECT_TRUE(wait_in_kernel(capture, "wait_for_partner")) << toolrun::read_file(err);
    ::kill(capture, c.signal);
    const int status = wait_bounded(capture, 2400);
    if (status < 0) {
      ::kill(capture, SIGKILL);
      toolrun::wait_process(capture);
    }
    const std::string said = toolrun::read_file(err);
    EXPECT_EQ(status, 128 + c.signal) << said;
    EXPECT_NE(said.find("demo-capture: stopped"), std::string::npos) << said;
    EXPECT_NE(said.find(fifo + " not written"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
    struct stat info;
    EXPECT_TRUE(::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the FIFO stays";
    EXPECT_EQ(other_files(dir, {"waiting", "capture.err"}), "");
  }
}

// A reader that goes away: on a named output (a FIFO) it is a failed write, one line with the
// reason and status 1; on standard output it is the quiet end of a tool in a pipeline, SIGPIPE's
// status 141 and no message. Either way the files the capture was writing beside are removed.
TEST(CaptureStop, AReaderThatGoesAwayEndsTheCapture) {
  const struct Case {
    std::vector<std::string> args;  // "FIFO" for the FIFO's path
    bool to_standard_output;
  } cases[] = {
      {{"--wav", "FIFO"}, false},
      {{"--y4m", "FIFO", "--wav", "beside.wav"}, false},
      {{"--wav", "-"}, true},
      {{"--y4m", "-", "--wav", "beside.wav"}, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE("demo-capture" + shown);
    toolrun::ScratchDir dir;
    const std::string fifo = dir / "read.fifo", err = dir / "capture.err";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> argv = {Capture, "--quiet"};
    for (const std::string& arg : c.args)
      argv.push_back(arg == "FIFO" ? fifo : arg == "beside.wav" ? dir / arg : arg);
    int reader = -1;
    const pid_t capture = toolrun::start_process(argv, {}, "", err, c.to_standard_output ? &reader : nullptr);
    ASSERT_GT(capture, 0);
    if (!c.to_standard_output) reader = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // The reader takes the start of the stream, then goes away.
    uint8_t start[1000];
    EXPECT_TRUE(read_exactly(reader, start, sizeof start));
    ::close(reader);
    const int status = wait_bounded(capture, 2400);
    if (status < 0) {
      ::kill(capture, SIGKILL);
      toolrun::wait_process(capture);
    }
    const std::string said = toolrun::read_file(err);
    if (c.to_standard_output) {
      EXPECT_EQ(status, 128 + SIGPIPE) << said;
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(status, 1) << said;
      EXPECT_EQ(said, "demo-capture: " + fifo + ": cannot write: Broken pipe\n");
    }
    EXPECT_EQ(other_files(dir, {"read.fifo", "capture.err"}), "") << "the files begun beside are removed";
  }
}

}  // namespace
