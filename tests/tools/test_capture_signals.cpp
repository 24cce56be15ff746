// demo-capture stopped or failing part of the way, as a user's signals and a system's limits
// do it: a stop while a write is blocked on a reader that stalled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_process.h"
#include "tools/capture_run.h"

namespace {

using namespace capture_test;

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

}  // namespace
