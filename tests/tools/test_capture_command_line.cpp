// demo-capture's command line and progress as a user meets them: help and usage errors, the
// options as getopt_long reads them, frames past the end refused up front, and the progress bar
// on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/media_files.h"
#include "support/tool_process.h"
#include "tools/capture_run.h"

namespace {

using namespace capture_test;

TEST(CaptureCommandLine, HelpAndUsageErrors) {
  const ShortCapture help = short_capture({"--help"});
  EXPECT_EQ(help.run.status, 0);
  EXPECT_NE(help.run.out.find("Usage: demo-capture [--mp4 FILE] [--y4m FILE] [--wav FILE] [--frame N --png FILE]"),
            std::string::npos)
      << "no output is required above the others: --mp4 FILE alone is enough";

  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--quiet"},
      {"--png", "x.png"},
      {"--frame", "10"},
      {"--frame", "ten", "--png", "x.png"},
      {"--wav", "x.wav", "--key", "F9@10"},
      {"--wav", "x.wav", "--key", "F1@soon"},
      {"--wav", "x.wav", "--key"},
      {"--y4m", "-", "--wav", "-"},
      {"--mp4", "-"},
      {"--mp4", "x.mp4", "--jobs", "0"},
      {"--mp4", "x.mp4", "--jobs"},
      {"--wav"},
      {"--bogus"},
  };
  for (const auto& args : wrong) {
    const ShortCapture c = short_capture(args);
    EXPECT_EQ(c.run.status, 2) << c.run.err;
    EXPECT_NE(c.run.err.find("demo-capture --help"), std::string::npos) << c.run.err;
  }
}

// demo-capture with standard error on a terminal of `columns` columns (a real pseudo-terminal),
// its files limited to `file_limit` bytes when that is not 0. Everything it wrote, as the
// terminal passed it on ("\r\n" at each line's end).
toolrun::ProcessResult run_on_terminal(const std::vector<std::string>& args, int columns, long file_limit = 0) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    if (file_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    std::vector<char*> argv = {const_cast<char*>(Capture.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  toolrun::ProcessResult result{-1, "", ""};
  if (pid < 0) return result;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(terminal, chunk, sizeof chunk);
    if (n > 0) result.err.append(chunk, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the program has ended and closed the terminal
  }
  ::close(terminal);
  result.status = toolrun::wait_process(pid);
  return result;
}

// On a terminal the progress bar is redrawn in place and fits the terminal's width (a line
// that filled the last column would wrap on many terminals, so none does), and every message
// starts a line of its own, the bar's line ended first, also when a write fails mid-way. Into
// a file or a pipe there is no bar: a line at each tenth of the way at most.
TEST(CaptureProgress, TheBarFitsTheTerminalAndMessagesStartTheirOwnLines) {
  toolrun::ScratchDir dir;
  const struct Case {
    int columns;
    long file_limit;
    int status;
  } cases[] = {{40, 0, 0}, {60, 0, 0}, {120, 0, 0}, {60, 1 << 20, 1}, {25, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns" + (c.file_limit ? ", the WAV's write fails" : ""));
    const std::string wav = dir / ("bar" + std::to_string(c.columns) + "_" + std::to_string(c.file_limit) + ".wav");
    const toolrun::ProcessResult run = run_on_terminal({"--wav", wav, "--key", "Escape@3000"}, c.columns, c.file_limit);
    EXPECT_EQ(run.status, c.status) << run.err;
    size_t bars = 0, widest = 0, begun = 0;
    for (size_t at = 0; at <= run.err.size(); ++at) {
      if (at == run.err.size() || run.err[at] == '\r' || run.err[at] == '\n') {
        // The bar's pieces; messages are text, which the terminal wraps as it would any.
        const std::string piece = run.err.substr(begun, at - begun);
        if (piece.find('%') != std::string::npos && piece.find("demo-capture: ") == std::string::npos) {
          widest = std::max(widest, piece.size());
          ++bars;
        }
        begun = at + 1;
      }
    }
    EXPECT_GT(bars, 0u) << "the bar was drawn\n" << run.err;
    EXPECT_LE(widest, static_cast<size_t>(c.columns - 1)) << run.err;
    size_t messages = 0;
    for (size_t at = run.err.find("demo-capture: "); at != std::string::npos; at = run.err.find("demo-capture: ", at + 1)) {
      ++messages;
      EXPECT_TRUE(at == 0 || run.err[at - 1] == '\n') << "a message on the bar's line:\n" << run.err;
    }
    EXPECT_GE(messages, 1u) << (c.status == 0 ? "the summary" : "the failure");
  }
  // Standard error into a file: no bar, a line at each tenth of the way at most.
  const ShortCapture piped = short_capture({"--wav", dir / "piped.wav"});
  EXPECT_EQ(piped.run.status, 0) << piped.run.err;
  EXPECT_EQ(piped.run.err.find('\r'), std::string::npos);
  const int lines = toolrun::count_lines(piped.run.err);
  EXPECT_GE(lines, 10);
  EXPECT_LE(lines, 11 + 1) << piped.run.err;
  EXPECT_NE(piped.run.err.find("demo-capture: 100%"), std::string::npos) << piped.run.err;
}

// The command line as getopt_long reads it: values joined (--wav=FILE, -j2) or apart, short
// options grouped (-qf), a unique prefix of a long option, several presses after one --key or
// joined by commas, and -- ending the options.
TEST(CaptureCommandLine, GnuStyleOptions) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "old.wav", {1, 2, 3});
  const struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;     // in standard error; "" for nothing at all
    std::string written;  // a file that must exist afterwards, or ""
    int32_t last_tick;    // of the summary, when one is printed
  } cases[] = {
      {{"--wav=" + dir / "joined.wav", "--key=Escape@100"}, 0, "51 frames", dir / "joined.wav", 100},
      {{"-q", "--wav", dir / "quiet.wav", "--key", "Escape@100"}, 0, "", dir / "quiet.wav", -1},
      {{"-qf", "--wav", dir / "old.wav", "--key", "Escape@100"}, 0, "", "", -1},
      {{"--qu", "--wav", dir / "prefix.wav", "--key", "Escape@100"}, 0, "", dir / "prefix.wav", -1},
      {{"--wav", dir / "keys.wav", "--key", "F1@10", "Escape@100"}, 0, "last frame at DemoTick 100", "", 100},
      {{"--wav", dir / "commas.wav", "--key=F1@10,Escape@60"}, 0, "last frame at DemoTick 60", "", 60},
      {{"-q", "--frame=100", "--png=" + dir / "shot.png", "-j2"}, 0, "", dir / "shot.png", -1},
      {{"--wav", dir / "x.wav", "--", "--key", "Escape@100"}, 2, "unexpected argument \"--key\"", "", -1},
      {{"--wav", dir / "x.wav", "--key", "Escape@100", "stray"}, 2, "unexpected argument \"stray\"", "", -1},
      {{"-qx", "--wav", dir / "x.wav"}, 2, "unknown option \"-x\"", "", -1},
      {{"--wav", dir / "x.wav", "--bogus=1"}, 2, "unknown option \"--bogus=1\"", "", -1},
      {{"--wav"}, 2, "--wav needs a FILE", "", -1},
      {{"--wav", dir / "x.wav", "-j"}, 2, "--jobs needs a number", "", -1},
      {{"--wav", dir / "x.wav", "-j0"}, 2, "--jobs needs a number", "", -1},
      {{"--wav", dir / "x.wav", "--key=F1"}, 2, "--key needs KEY@TICK", "", -1},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE("demo-capture" + shown);
    const ShortCapture run = short_capture(c.args);
    EXPECT_EQ(run.run.status, c.status) << run.run.err;
    if (c.said.empty()) {
      EXPECT_EQ(run.run.err, "");
    } else {
      EXPECT_NE(run.run.err.find(c.said), std::string::npos) << run.run.err;
    }
    if (c.status == 2) {
      EXPECT_NE(run.run.err.find("demo-capture --help"), std::string::npos);
    }
    if (!c.written.empty()) {
      EXPECT_EQ(::access(c.written.c_str(), F_OK), 0) << c.written;
    }
    if (c.last_tick >= 0) {
      EXPECT_EQ(run.summary.last_tick, c.last_tick);
    }
  }
  EXPECT_GT(toolrun::read_file(dir / "old.wav").size(), 1000u) << "-qf is --quiet and --force";
  EXPECT_NE(::access((dir / "x.wav").c_str(), F_OK), 0) << "a refused command line writes nothing";
}

// A frame past the show's end is refused before anything is rendered or written, with the
// show's last DemoTick (worked out from the sound) or that of the Escape which ends it sooner.
TEST(CaptureCommandLine, AFramePastTheEndIsRefusedUpFront) {
  toolrun::ScratchDir dir;
  const ShowEnd end = show_end_from_the_sound();
  const struct Case {
    std::vector<std::string> args;
    int32_t last_tick;
  } cases[] = {
      {{"--frame", "99999", "--png", dir / "late.png"}, end.last_tick},
      {{"--frame", std::to_string(end.last_tick + 1), "--png", dir / "late.png"}, end.last_tick},
      {{"--key", "Escape@599", "--frame", "601", "--png", dir / "late.png"}, 600},
      {{"--wav", dir / "show.wav", "--frame", "10", "--png", dir / "early.png", "--frame", "99999", "--png",
        dir / "late.png"},
       end.last_tick},
  };
  for (const Case& c : cases) {
    const ShortCapture run = short_capture(c.args);
    EXPECT_EQ(run.run.status, 2) << run.run.err;
    EXPECT_EQ(toolrun::count_lines(run.run.err), 1) << run.run.err;
    EXPECT_NE(run.run.err.find("past the end of the show: its last frame is at DemoTick " + std::to_string(c.last_tick)),
              std::string::npos)
        << run.run.err;
    for (const char* name : {"late.png", "early.png", "show.wav"})
      EXPECT_NE(::access((dir / name).c_str(), F_OK), 0) << name << " was written";
  }
  // The last frame itself is there to be taken.
  const ShortCapture last = short_capture({"--quiet", "--frame", std::to_string(end.last_tick), "--png", dir / "last.png"});
  EXPECT_EQ(last.run.status, 0) << last.run.err;
  EXPECT_EQ(media::read_png(dir / "last.png").width, Width);
}

}  // namespace
