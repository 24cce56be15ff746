// demo-capture's MP4 as a user makes it: the luma that the encoders get, the streams ffmpeg
// writes, stretches encoded at once and joined in order, and real signals part of the way
// through, which leave a playable start of the show.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/media_files.h"
#include "support/tool_process.h"
#include "tools/capture/frame_planes.h"
#include "tools/capture_run.h"

namespace {

using namespace capture_test;

bool have_ffmpeg() { return ::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffprobe", X_OK) == 0; }

// What ffprobe reads in an MP4, decoding every frame to count them.
struct Probe {
  bool ok = false;
  std::string text;
  size_t video_frames = 0;
  double duration = 0, video_duration = 0, sound_duration = 0;
};
Probe probe_mp4(const std::string& path) {
  Probe p;
  const toolrun::ProcessResult probe = toolrun::run_process(
      {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,sample_rate,channels,nb_read_frames,duration:"
       "format=duration",
       "-of", "default=noprint_wrappers=1", path});
  p.ok = probe.status == 0 && probe.err.empty();
  p.text = probe.out + probe.err;
  std::sscanf(p.text.c_str() + std::min(p.text.size(), p.text.find("nb_read_frames=")), "nb_read_frames=%zu",
              &p.video_frames);
  // Stream durations come in stream order (video, then sound), the file's last.
  std::vector<double> durations;
  for (size_t at = p.text.find("duration="); at != std::string::npos; at = p.text.find("duration=", at + 1)) {
    double d = 0;
    if (std::sscanf(p.text.c_str() + at, "duration=%lf", &d) == 1) durations.push_back(d);
  }
  if (durations.size() == 3) {
    p.video_duration = durations[0];
    p.sound_duration = durations[1];
    p.duration = durations[2];
  }
  return p;
}

void expect_capture_streams(const Probe& p) {
  for (const char* expected : {"codec_name=h264", "width=640", "height=480", "pix_fmt=yuv420p", "r_frame_rate=25/1",
                               "codec_name=aac", "sample_rate=44100", "channels=1"})
    EXPECT_NE(p.text.find(expected), std::string::npos) << expected << " in\n" << p.text;
}

// Full-range grey becomes 16..235 in the yuv420p that the capture hands the encoder, with the
// same bytes as ffmpeg's own conversion of the grey picture, which the capture used to leave
// to ffmpeg. Each value is a pair of pixels, so no chroma averaging can blur it.
TEST(CaptureMp4, TheEncoderGetsTheLumaThatFfmpegMakesOfTheGreyPicture) {
  if (!have_ffmpeg()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  toolrun::ScratchDir dir;
  std::vector<uint8_t> y4m;
  const std::string header = "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL\nFRAME\n";
  y4m.assign(header.begin(), header.end());
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) y4m.push_back(static_cast<uint8_t>((x / 2 + y) % 256));
  toolrun::write_file(dir / "grey.y4m", y4m);
  const toolrun::ProcessResult converted = toolrun::run_process(
      {"/usr/bin/ffmpeg", "-v", "error", "-i", dir / "grey.y4m", "-pix_fmt", "yuv420p", "-f", "rawvideo", dir / "grey.yuv"});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string yuv = toolrun::read_file(dir / "grey.yuv");
  ASSERT_EQ(yuv.size(), FrameBytes * 3 / 2);
  size_t wrong = 0;
  for (size_t i = 0; i < FrameBytes; ++i) wrong += static_cast<uint8_t>(yuv[i]) != video_range_luma(y4m[header.size() + i]);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(std::count(yuv.begin() + FrameBytes, yuv.end(), static_cast<char>(GreyChroma)),
            static_cast<long>(FrameBytes / 2))
      << "both chroma planes are 128";
}

TEST(CaptureMp4, HandsPictureAndSoundToFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  toolrun::ScratchDir dir;
  const ShortCapture c = short_capture({"--quiet", "--mp4", dir / "short.mp4", "--key", "Escape@100"});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  const Probe probe = probe_mp4(dir / "short.mp4");
  ASSERT_TRUE(probe.ok) << probe.text;
  expect_capture_streams(probe);
  // 51 frames (0 to DemoTick 100) of 40 ms; AAC may pad its last block.
  EXPECT_EQ(probe.video_frames, 51u);
  EXPECT_NEAR(probe.duration, 2.04, 0.05);
}

// Encoded in stretches at once, the MP4 is joined in order: every decoded frame is close to
// the same frame of the Y4M (an encoder's small losses), far from its neighbours in motion.
TEST(CaptureMp4, SegmentsEncodedAtOnceAreJoinedInOrderWithTheirSound) {
  if (!have_ffmpeg()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  toolrun::ScratchDir dir;
  // 601 frames, in two stretches of 300 and 301.
  const ShortCapture c = short_capture({"--quiet", "--jobs", "3", "--mp4", dir / "show.mp4", "--y4m", dir / "show.y4m",
                                        "--key", "Escape@1200"},
                                       {"TMPDIR=" + dir.path});
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  const Probe probe = probe_mp4(dir / "show.mp4");
  ASSERT_TRUE(probe.ok) << probe.text;
  expect_capture_streams(probe);
  EXPECT_EQ(probe.video_frames, 601u);
  EXPECT_NEAR(probe.video_duration, 24.04, 0.001);
  EXPECT_NEAR(probe.sound_duration, 24.04, 0.03);

  const toolrun::ProcessResult decoded = toolrun::run_process(
      {"/usr/bin/ffmpeg", "-v", "error", "-i", dir / "show.mp4", "-f", "rawvideo", "-pix_fmt", "yuv420p", dir / "show.yuv"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string yuv = toolrun::read_file(dir / "show.yuv");
  const std::string y4m = toolrun::read_file(dir / "show.y4m");
  const size_t header = y4m.find('\n') + 1;
  ASSERT_EQ(yuv.size(), 601 * FrameBytes * 3 / 2);
  ASSERT_EQ(y4m.size(), header + 601 * (6 + FrameBytes));
  auto mean_difference = [&](size_t decoded_frame, size_t captured_frame) {
    const uint8_t* got = reinterpret_cast<const uint8_t*>(yuv.data()) + decoded_frame * FrameBytes * 3 / 2;
    const uint8_t* want = reinterpret_cast<const uint8_t*>(y4m.data()) + header + captured_frame * (6 + FrameBytes) + 6;
    double sum = 0;
    for (size_t i = 0; i < FrameBytes; ++i) sum += std::abs(got[i] - video_range_luma(want[i]));
    return sum / FrameBytes;
  };
  size_t far = 0;
  for (size_t frame = 0; frame < 601; ++frame) far += mean_difference(frame, frame) > 2.0;
  EXPECT_EQ(far, 0u) << "frames unlike the captured ones";
  // Around the join the show moves from frame to frame, so a frame out of place would show.
  for (size_t frame : {298, 299, 300, 301, 302}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_LT(mean_difference(frame, frame), mean_difference(frame, frame - 1));
    EXPECT_LT(mean_difference(frame, frame), mean_difference(frame, frame + 1));
  }
  // The temporary stretches are gone: only the outputs are left in TMPDIR.
  EXPECT_EQ(toolrun::run_process({"/usr/bin/find", dir.path, "-mindepth", "1", "-not", "-name", "show.*"}).out, "");
}

// Waits until the progress in `err` says the encoders have `frames` frames. The wait is
// bounded only so that a capture that makes no progress fails the test instead of hanging it.
void wait_for_frames(const std::string& err, size_t frames) {
  for (int i = 0; i < 3000; ++i) {
    const std::string progress = toolrun::read_file(err);
    const size_t at = progress.rfind("frame ");
    size_t handed = 0;
    if (at != std::string::npos && std::sscanf(progress.c_str() + at, "frame %zu", &handed) == 1 && handed >= frames)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The seconds that "stopped: PATH holds the first S s" in `said` gives, or -1 without it.
double stopped_seconds(const std::string& said, const std::string& path) {
  const std::string words = "stopped: " + path + " holds the first ";
  const size_t at = said.find(words);
  double seconds = -1;
  if (at != std::string::npos) std::sscanf(said.c_str() + at + words.size(), "%lf", &seconds);
  return seconds;
}

// Ctrl-C (SIGINT) or SIGTERM from outside, part of the way through: ffmpeg's inputs are ended,
// so the MP4 holds the show up to that point, playable, and the capture says how much; or,
// stopped before any frame was encoded, no MP4 is left. The status is 128 + the signal.
TEST(CaptureMp4, AStopSignalLeavesAPlayableStartOfTheShow) {
  if (!have_ffmpeg()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  // As from a terminal: SIGINT as the default, whatever this test was started with. A capture
  // started with SIGINT ignored (a background job, nohup) keeps ignoring it, and stops only on
  // the SIGTERM that follows.
  ::signal(SIGINT, SIG_DFL);
  const struct Case {
    int signal;
    size_t frames_first;  // frames handed to the encoders (all stretches) before the signal
    bool interrupt_ignored;
  } cases[] = {{SIGINT, 120, false}, {SIGTERM, 300, false}, {SIGTERM, 0, false}, {SIGTERM, 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " after " + std::to_string(c.frames_first) + " frames" +
                 (c.interrupt_ignored ? ", SIGINT ignored from the start" : ""));
    toolrun::ScratchDir dir;
    const std::string mp4 = dir / "show.mp4", err = dir / "capture.err";
    if (c.interrupt_ignored) ::signal(SIGINT, SIG_IGN);
    const pid_t capture = toolrun::start_process({Capture, "--jobs", "2", "--mp4", mp4}, {"TMPDIR=" + dir.path}, "", err);
    ::signal(SIGINT, SIG_DFL);
    ASSERT_GT(capture, 0);
    wait_for_frames(err, c.frames_first);
    if (c.interrupt_ignored) {
      ::kill(capture, SIGINT);
      wait_for_frames(err, c.frames_first + 100);
    }
    ::kill(capture, c.signal);
    EXPECT_EQ(toolrun::wait_process(capture), 128 + c.signal);
    const std::string said = toolrun::read_file(err);
    const double seconds = stopped_seconds(said, mp4);
    if (said.find("stopped before any frame was encoded: " + mp4 + " not written") != std::string::npos) {
      EXPECT_EQ(c.frames_first, 0u) << said;
      EXPECT_NE(::access(mp4.c_str(), F_OK), 0) << "no MP4 is left";
    } else {
      ASSERT_GT(seconds, 0) << said;
      const Probe probe = probe_mp4(mp4);
      ASSERT_TRUE(probe.ok) << probe.text;
      expect_capture_streams(probe);
      // The stretches finished from the start, and the frames of the first one unfinished.
      EXPECT_GT(probe.video_frames, 0u);
      EXPECT_LT(probe.video_frames, 4000u) << "stopped, not the whole show";
      EXPECT_NEAR(probe.video_frames / 25.0, seconds, 0.001) << said;
      EXPECT_NEAR(probe.video_duration, seconds, 0.001);
      EXPECT_NEAR(probe.sound_duration, seconds, 0.03);
    }
    EXPECT_EQ(toolrun::run_process({"/usr/bin/find", dir.path, "-mindepth", "1", "-not", "-name", "show.mp4",
                                    "-not", "-name", "capture.err"})
                  .out,
              "")
        << "the temporary stretches are removed";
  }
}

// The processes whose parent is `parent`, with their names, read from /proc.
struct ChildProcess {
  pid_t pid;
  std::string name;
};
std::vector<ChildProcess> children_of(pid_t parent) {
  std::vector<ChildProcess> children;
  const toolrun::ProcessResult listed = toolrun::run_process({"/usr/bin/find", "/proc", "-maxdepth", "1", "-name", "[0-9]*"});
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string stat = toolrun::read_file(line + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(ChildProcess{static_cast<pid_t>(std::atoi(stat.c_str())), stat.substr(open + 1, close - open - 1)});
  }
  return children;
}

// The encoders of the capture's helpers (the sound's encoder is the capture's own child).
std::vector<pid_t> stretch_encoders(pid_t capture) {
  std::vector<pid_t> encoders;
  for (const ChildProcess& helper : children_of(capture))
    for (const ChildProcess& child : children_of(helper.pid))
      if (child.name == "ffmpeg") encoders.push_back(child.pid);
  return encoders;
}

// An encoder that stopped reading (suspended by a signal, its pipe full) does not hold up a
// stop: the first Ctrl-C ends the capture, which keeps the stretch finished before it.
TEST(CaptureMp4, TheFirstStopEndsACaptureWhoseEncoderStoppedReading) {
  if (!have_ffmpeg()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  ::signal(SIGINT, SIG_DFL);
  toolrun::ScratchDir dir;
  const std::string mp4 = dir / "show.mp4", err = dir / "capture.err";
  const pid_t capture = toolrun::start_process({Capture, "--jobs", "1", "--mp4", mp4}, {"TMPDIR=" + dir.path}, "", err);
  ASSERT_GT(capture, 0);
  // The helper's second encoder: its first stretch is finished by then.
  pid_t first = -1, second = -1;
  for (int i = 0; i < 1500 && second < 0; ++i) {
    for (pid_t encoder : stretch_encoders(capture)) {
      if (first < 0) first = encoder;
      else if (encoder != first) second = encoder;
    }
    if (second < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(second, 0) << "no second encoder started\n" << toolrun::read_file(err);
  ASSERT_EQ(::kill(second, SIGSTOP), 0);
  ::kill(capture, SIGINT);
  const int status = wait_bounded(capture, 2400);
  if (status < 0) {
    ::kill(second, SIGKILL);
    ::kill(capture, SIGKILL);
    for (const ChildProcess& helper : children_of(capture)) ::kill(-helper.pid, SIGKILL);
    toolrun::wait_process(capture);
  }
  ASSERT_EQ(status, 128 + SIGINT) << "the first SIGINT did not end the capture\n" << toolrun::read_file(err);
  const std::string said = toolrun::read_file(err);
  const double seconds = stopped_seconds(said, mp4);
  ASSERT_GT(seconds, 0) << said;
  const Probe probe = probe_mp4(mp4);
  ASSERT_TRUE(probe.ok) << probe.text;
  EXPECT_EQ(probe.video_frames, static_cast<size_t>(std::lround(seconds * 25)));
  EXPECT_GE(probe.video_frames, 250u) << "the first stretch is kept";
  EXPECT_LT(probe.video_frames, 600u);
  EXPECT_EQ(::kill(second, 0), -1) << "the suspended encoder was ended";
}

// Stopped part of the way, the MP4 keeps at least what the progress showed as kept, and that
// is never far behind the furthest frame encoded: the encoders work on neighbouring short
// stretches (at most one each, of about 250 frames: 4363 frames make 17 of 256 or 257).
TEST(CaptureMp4, AStopKeepsCloseToTheFurthestFrameEncoded) {
  if (!have_ffmpeg()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  constexpr size_t Jobs = 4, LongestStretch = 257;
  toolrun::ScratchDir dir;
  const std::string mp4 = dir / "show.mp4", err = dir / "capture.err";
  const pid_t capture = toolrun::start_process({Capture, "-j" + std::to_string(Jobs), "--mp4=" + mp4},
                                               {"TMPDIR=" + dir.path}, "", err);
  ASSERT_GT(capture, 0);
  // Standard error is a file here: a line at every tenth kept, "31%  frame K of N kept ...".
  size_t kept = 0, furthest = 0, total = 0;
  for (int i = 0; i < 6000 && kept == 0; ++i) {
    std::istringstream lines(toolrun::read_file(err));
    for (std::string line; std::getline(lines, line) && !lines.eof();) {
      int percent = 0;
      size_t k = 0, n = 0, f = 0;
      if (std::sscanf(line.c_str(), "demo-capture: %d%%  frame %zu of %zu kept", &percent, &k, &n) == 3 &&
          percent >= 30 && line.find("furthest ") != std::string::npos &&
          std::sscanf(line.c_str() + line.find("furthest "), "furthest %zu", &f) == 1) {
        kept = k, total = n, furthest = f;
        break;
      }
    }
    if (kept == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(capture, SIGTERM);
  EXPECT_EQ(toolrun::wait_process(capture), 128 + SIGTERM);
  ASSERT_GT(kept, 0u) << toolrun::read_file(err);
  EXPECT_GE(kept * 10, total * 3);
  EXPECT_GE(kept + Jobs * LongestStretch, furthest) << "kept " << kept << ", furthest " << furthest;
  const Probe probe = probe_mp4(mp4);
  ASSERT_TRUE(probe.ok) << probe.text;
  EXPECT_GE(probe.video_frames, kept) << "a stop keeps at least what the progress showed";
  EXPECT_LT(probe.video_frames, total);
}

TEST(CaptureMp4, SaysClearlyWhenFfmpegIsMissing) {
  toolrun::ScratchDir dir;
  const ShortCapture c = short_capture({"--quiet", "--mp4", dir / "show.mp4"}, {"PATH=" + dir.path});
  EXPECT_EQ(c.run.status, 1);
  EXPECT_NE(c.run.err.find("ffmpeg is not installed"), std::string::npos) << c.run.err;
  EXPECT_EQ(toolrun::count_lines(c.run.err), 1) << c.run.err;
  EXPECT_NE(::access((dir / "show.mp4").c_str(), F_OK), 0);
}

}  // namespace
