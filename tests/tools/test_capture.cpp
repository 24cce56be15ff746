// demo-capture as a user runs it. One full capture of the show (its Y4M read straight from the
// pipe, its WAV from a file) is checked against what follows from the show's end, against the
// real demo's sound written by SDL's disk audio driver in a real-time run, against single
// frames taken with --frame, and against modplay playing the same module at 41 ticks a second.
// Shorter captures, ended early by Escape, check the keys, the MP4 and the command line; the
// MP4 is also stopped by real signals part of the way through.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "music/replayer.h"
#include "runtime/demo.h"
#include "runtime/show.h"
#include "sound/audio_output.h"
#include "support/media_files.h"
#include "support/tool_process.h"
#include "tools/capture/frame_planes.h"

namespace {

const std::string Capture = toolrun::binary_dir() + "/demo-capture";
const std::string Demo = toolrun::binary_dir() + "/demo";
const std::string Modplay = toolrun::binary_dir() + "/modplay";
const std::string SongFile = toolrun::binary_dir() + "/assets/generated/song.mod";

constexpr int Width = 640, Height = 480;
constexpr size_t FrameBytes = static_cast<size_t>(Width) * Height;
constexpr size_t SamplesPerFrame = 1764;
constexpr size_t ComparedSamples = 10 * 44100;

// Where the show ends, worked out from the sound alone: the callback runs buffer after buffer
// until the music position passes 1840; buffer b is asked for at b x 2048 / 44100 s, and frame
// n begins at 40n ms, so the first frame to see it is n = ceil(2048 b / 1764).
struct ShowEnd {
  int32_t last_tick;
  size_t frames;  // with the black frame 0
};
ShowEnd play_to_the_end() {
  audio_setup_offline();
  audio_set_tick(pt_tick);
  EXPECT_EQ(pt_init(ModuleImage, module_image_size()), 1);
  TicksPerSecond = ShowTicksPerSecond;
  static int16_t buffer[2048];
  for (int64_t b = 0; b < 1000000; ++b) {
    audio_callback(nullptr, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
    if (pt_position() > EndPosition) {
      const int64_t n = (2048 * b + 1763) / 1764;
      return ShowEnd{static_cast<int32_t>(2 * n), static_cast<size_t>(n + 1)};
    }
  }
  return ShowEnd{-1, 0};
}
// The loader converts the module image in place, so the sound is played once per process.
ShowEnd show_end_from_the_sound() {
  static const ShowEnd end = play_to_the_end();
  return end;
}

// The Y4M stream, frame by frame, as it comes out of the pipe.
struct Y4mSummary {
  std::string header;
  size_t frames = 0;
  size_t frames_with_lit_borders = 0;
  size_t frames_with_wrong_half_lines = 0;
  size_t lit_frames = 0;
  std::map<size_t, std::vector<uint8_t>> kept;  // by frame index
  bool truncated = false;
};

bool read_exactly(int fd, uint8_t* out, size_t count) {
  while (count > 0) {
    const ssize_t n = ::read(fd, out, count);
    if (n <= 0) return false;
    out += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

Y4mSummary read_y4m(int fd, const std::vector<size_t>& keep) {
  Y4mSummary y4m;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') y4m.header += c;
  std::vector<uint8_t> frame(FrameBytes);
  uint8_t marker[6];
  while (read_exactly(fd, marker, sizeof marker)) {
    if (std::string(reinterpret_cast<char*>(marker), 6) != "FRAME\n" || !read_exactly(fd, frame.data(), FrameBytes)) {
      y4m.truncated = true;
      break;
    }
    bool lit_border = false, wrong_half = false, lit = false;
    for (size_t i = 0; i < 40 * Width; ++i) lit_border |= frame[i] != 0 || frame[440 * Width + i] != 0;
    for (int y = 40; y < 440; y += 2) {
      const uint8_t* bright = &frame[static_cast<size_t>(y) * Width];
      const uint8_t* dim = bright + Width;
      for (int x = 0; x < Width; ++x) {
        wrong_half |= dim[x] != bright[x] >> 1 || (x % 2 == 1 && bright[x] != bright[x - 1]);
        lit |= bright[x] > 64;
      }
    }
    y4m.frames_with_lit_borders += lit_border;
    y4m.frames_with_wrong_half_lines += wrong_half;
    y4m.lit_frames += lit;
    if (std::find(keep.begin(), keep.end(), y4m.frames) != keep.end()) y4m.kept[y4m.frames] = frame;
    ++y4m.frames;
  }
  ::close(fd);
  return y4m;
}

// True when the PNG shows exactly this luma frame, grey on all three colours.
::testing::AssertionResult png_shows(const std::string& path, const std::vector<uint8_t>& luma) {
  const media::Image png = media::read_png(path);
  if (png.width != Width || png.height != Height) return ::testing::AssertionFailure() << path << " is not 640x480";
  for (size_t i = 0; i < FrameBytes; ++i) {
    for (int colour = 0; colour < 3; ++colour) {
      if (png.rgb[3 * i + colour] != luma[i])
        return ::testing::AssertionFailure() << path << " differs at pixel (" << i % Width << ", " << i / Width << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// SDL 1.2 here may be sdl12-compat over SDL2, which opens the sound device in stereo and puts
// the demo's mono stream through SDL2's float conversion (samples beyond half scale move by
// one). Then the file holds that conversion: the capture's sound is put through the same
// conversion by the same SDL2 library and compared byte for byte. A plain SDL 1.2 writes the
// mono stream as it is. Either way SDL writes silence while the output is still paused, so the
// stream is found in the file by its first sound.
using NewStream = void* (*)(uint16_t, uint8_t, int, uint16_t, uint8_t, int);
using StreamPut = int (*)(void*, const void*, int);
using StreamGet = int (*)(void*, void*, int);
using StreamFlush = int (*)(void*);
using FreeStream = void (*)(void*);

std::string through_sdl2_stereo(const std::vector<int16_t>& mono) {
  void* sdl2 = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!sdl2) return "";
  auto make = reinterpret_cast<NewStream>(::dlsym(sdl2, "SDL_NewAudioStream"));
  auto put = reinterpret_cast<StreamPut>(::dlsym(sdl2, "SDL_AudioStreamPut"));
  auto get = reinterpret_cast<StreamGet>(::dlsym(sdl2, "SDL_AudioStreamGet"));
  auto flush = reinterpret_cast<StreamFlush>(::dlsym(sdl2, "SDL_AudioStreamFlush"));
  auto release = reinterpret_cast<FreeStream>(::dlsym(sdl2, "SDL_FreeAudioStream"));
  if (!make || !put || !get || !flush || !release) return "";
  constexpr uint16_t S16LSB = 0x8010;
  void* stream = make(S16LSB, 1, 44100, S16LSB, 2, 44100);
  std::string stereo(mono.size() * 4, '\0');
  int got = -1;
  if (stream && put(stream, mono.data(), static_cast<int>(mono.size() * 2)) == 0 && flush(stream) == 0)
    got = get(stream, &stereo[0], static_cast<int>(stereo.size()));
  if (stream) release(stream);
  return got == static_cast<int>(stereo.size()) ? stereo : "";
}

bool holds_at_its_first_sound(const std::string& file, const std::string& stream, size_t frame_bytes) {
  const auto sounding = [frame_bytes](const std::string& bytes) {
    size_t at = 0;
    while (at + frame_bytes <= bytes.size() && bytes.compare(at, frame_bytes, std::string(frame_bytes, '\0')) == 0)
      at += frame_bytes;
    return at;
  };
  const size_t in_stream = sounding(stream), in_file = sounding(file);
  if (in_stream >= stream.size() || in_file < in_stream) return false;
  const size_t start = in_file - in_stream;
  return file.size() >= start + stream.size() && file.compare(start, stream.size(), stream) == 0;
}

bool written_by_sdl(const std::string& file, const std::vector<int16_t>& mono, std::string& why) {
  std::string plain(mono.size() * 2, '\0');
  for (size_t i = 0; i < mono.size(); ++i) {
    plain[2 * i] = static_cast<char>(static_cast<uint16_t>(mono[i]) & 0xFF);
    plain[2 * i + 1] = static_cast<char>(static_cast<uint16_t>(mono[i]) >> 8);
  }
  const std::string stereo = through_sdl2_stereo(mono);
  if (!stereo.empty() && holds_at_its_first_sound(file, stereo, 4)) return true;
  if (holds_at_its_first_sound(file, plain, 2)) return true;
  why = "the disk file (" + std::to_string(file.size()) + " bytes) holds neither the capture's sound nor " +
        (stereo.empty() ? std::string("(no SDL2 found) its stereo conversion") : "SDL2's stereo conversion of it");
  return false;
}

struct Summary {
  size_t frames = 0, samples = 0;
  int last_tick = -1, position = -1;
};
Summary parse_summary(const std::string& err) {
  Summary s;
  const size_t at = err.rfind("demo-capture: ");
  if (at != std::string::npos)
    std::sscanf(err.c_str() + at, "demo-capture: %zu frames, %zu samples, last frame at DemoTick %d, position %d",
                &s.frames, &s.samples, &s.last_tick, &s.position);
  return s;
}

TEST(FullCapture, EndsAtPosition1841InStepWithTheRealDemoItsFramesAndModplay) {
  toolrun::ScratchDir dir;

  // The real demo in real time, its sound through SDL's disk audio driver, from the start.
  const std::string disk = dir / "disk.raw";
  const pid_t demo = toolrun::start_process({Demo, "-w"},
                                            {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                             "SDL_DISKAUDIOFILE=" + disk},
                                            "", dir / "demo.err");
  ASSERT_GT(demo, 0);

  // Single frames, taken while the full capture runs.
  const std::vector<int32_t> shot_ticks = {0, 2, 1201, 4000, 7000};
  std::vector<std::string> shot_args = {Capture, "--quiet"};
  for (int32_t tick : shot_ticks)
    shot_args.insert(shot_args.end(), {"--frame", std::to_string(tick), "--png", dir / ("shot" + std::to_string(tick) + ".png")});
  const pid_t shots = toolrun::start_process(shot_args, {}, "", dir / "shots.err");

  int y4m_fd = -1;
  const pid_t capture = toolrun::start_process({Capture, "--y4m", "-", "--wav", dir / "show.wav"}, {}, "",
                                               dir / "capture.err", &y4m_fd);
  ASSERT_GT(capture, 0);
  std::vector<size_t> keep;
  for (int32_t tick : shot_ticks) keep.push_back(static_cast<size_t>(tick / 2));
  const Y4mSummary y4m = read_y4m(y4m_fd, keep);
  EXPECT_EQ(toolrun::wait_process(capture), 0) << toolrun::read_file(dir / "capture.err");
  EXPECT_EQ(toolrun::wait_process(shots), 0) << toolrun::read_file(dir / "shots.err");

  const std::string err = toolrun::read_file(dir / "capture.err");
  const Summary summary = parse_summary(err);
  const ShowEnd end = show_end_from_the_sound();
  const media::Wav wav = media::read_wav(dir / "show.wav");
  {
    SCOPED_TRACE("the capture ends with the frame that sees position 1841");
    EXPECT_EQ(summary.position, EndPosition + 1) << err;
    EXPECT_EQ(summary.last_tick, end.last_tick);
    EXPECT_EQ(summary.frames, end.frames);
    EXPECT_NE(err.find("100%"), std::string::npos) << "the progress bar reaches 100%";
    EXPECT_NE(err.find("x real time"), std::string::npos) << "and shows the speed";
  }
  {
    SCOPED_TRACE("frames and samples follow from that end: 25 frames and 44100 samples a second");
    EXPECT_EQ(y4m.header, "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL");
    EXPECT_FALSE(y4m.truncated);
    EXPECT_EQ(y4m.frames, end.frames);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.samples.size(), end.frames * SamplesPerFrame);
    EXPECT_EQ(summary.samples, wav.samples.size());
  }
  {
    SCOPED_TRACE("every frame has its black borders and half-bright lines");
    EXPECT_EQ(y4m.frames_with_lit_borders, 0u);
    EXPECT_EQ(y4m.frames_with_wrong_half_lines, 0u);
    EXPECT_GT(y4m.lit_frames, y4m.frames * 9 / 10) << "and a picture between them";
    ASSERT_TRUE(y4m.kept.count(0));
    EXPECT_EQ(std::count(y4m.kept.at(0).begin(), y4m.kept.at(0).end(), 0), static_cast<long>(FrameBytes))
        << "frame 0 is the black screen before the first frame";
  }
  {
    SCOPED_TRACE("--frame gives the same picture as the full capture");
    for (int32_t tick : shot_ticks) {
      SCOPED_TRACE("DemoTick " + std::to_string(tick));
      ASSERT_TRUE(y4m.kept.count(static_cast<size_t>(tick / 2)));
      EXPECT_TRUE(png_shows(dir / ("shot" + std::to_string(tick) + ".png"), y4m.kept.at(static_cast<size_t>(tick / 2))));
    }
  }
  {
    SCOPED_TRACE("modplay --ticks 41 -v 200 plays the embedded module as the capture's sound");
    const toolrun::ProcessResult played = toolrun::run_process(
        {Modplay, "--quiet", "--ticks", "41", "-v", "200", "-o", dir / "modplay.wav", SongFile});
    EXPECT_EQ(played.status, 0) << played.err;
    const media::Wav modplay = media::read_wav(dir / "modplay.wav");
    ASSERT_GE(modplay.samples.size(), wav.samples.size());
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), modplay.samples.begin()));
  }
  {
    SCOPED_TRACE("the first 10 s of the WAV are, byte for byte, what the real demo writes through SDL's disk driver");
    const size_t wanted = (ComparedSamples + 4 * 2048) * 4;
    struct stat info;
    for (int i = 0; i < 600 && (::stat(disk.c_str(), &info) != 0 || static_cast<size_t>(info.st_size) < wanted); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(demo, SIGKILL);
    toolrun::wait_process(demo);
    const std::string written = toolrun::read_file(disk);
    ASSERT_GE(wav.samples.size(), ComparedSamples);
    const std::vector<int16_t> first(wav.samples.begin(), wav.samples.begin() + ComparedSamples);
    std::string why;
    EXPECT_TRUE(written_by_sdl(written, first, why)) << why << toolrun::read_file(dir / "demo.err");
  }
}

// A short capture, ended by Escape: frames up to the tick at which Escape is read.
struct ShortCapture {
  toolrun::ProcessResult run;
  Summary summary;
};
ShortCapture short_capture(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {Capture};
  argv.insert(argv.end(), args.begin(), args.end());
  ShortCapture c;
  c.run = toolrun::run_process(argv, env);
  c.summary = parse_summary(c.run.err);
  return c;
}

TEST(CaptureKeys, EscapeOrAClickEndsTheCaptureWithTheFrameThatReadsIt) {
  toolrun::ScratchDir dir;
  for (const char* press : {"Escape@1000", "Click@999"}) {
    SCOPED_TRACE(press);
    const ShortCapture c = short_capture({"--wav", dir / "short.wav", "--key", press});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(c.summary.last_tick, 1000);
    EXPECT_EQ(c.summary.frames, 501u);
    EXPECT_EQ(media::read_wav(dir / "short.wav").samples.size(), 501 * SamplesPerFrame);
  }
}

TEST(CaptureKeys, AKeyChangesTheFrameThatReadsIt) {
  toolrun::ScratchDir dir;
  const ShortCapture plain = short_capture({"--quiet", "--frame", "1200", "--png", dir / "plain.png"});
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  // F4 switches the film roll for the frame in which it is read.
  const ShortCapture pressed =
      short_capture({"--quiet", "--key", "F4@1199", "--frame", "1200", "--png", dir / "pressed.png"});
  ASSERT_EQ(pressed.run.status, 0) << pressed.run.err;
  const media::Image a = media::read_png(dir / "plain.png"), b = media::read_png(dir / "pressed.png");
  ASSERT_EQ(a.rgb.size(), FrameBytes * 3);
  ASSERT_EQ(b.rgb.size(), FrameBytes * 3);
  EXPECT_NE(a.rgb, b.rgb);
}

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

// The frames' planes come from the canvas through two tables, with the bytes of the luma of
// the 32-bit display that the demo shows: checked for every canvas value on both lines.
TEST(CaptureFrames, ThePlaneFromTheCanvasIsTheLumaOfThePresentedDisplay) {
  build_grey_palette(1, 0);
  static uint8_t canvas[CanvasSize];
  for (int i = 0; i < CanvasSize; ++i) canvas[i] = static_cast<uint8_t>(i * 7 + i / CanvasWidth);
  static uint32_t display[FrameBytes];
  std::memset(display, 0, sizeof display);
  convert_canvas(canvas, reinterpret_cast<uint8_t*>(display), Width * 4);
  for (LumaRange range : {LumaRange::Full, LumaRange::Video}) {
    LumaTables tables;
    build_luma_tables(tables, range);
    std::vector<uint8_t> plane(PlaneBytes);
    canvas_luma_plane(canvas, tables, plane.data());
    size_t wrong = 0;
    for (size_t i = 0; i < FrameBytes; ++i) {
      const uint8_t luma = colour_luma(display[i]);
      wrong += plane[i] != (range == LumaRange::Video ? video_range_luma(luma) : luma);
    }
    EXPECT_EQ(wrong, 0u) << (range == LumaRange::Video ? "video range" : "full range");
    canvas_luma_plane(nullptr, tables, plane.data());
    EXPECT_EQ(std::count(plane.begin(), plane.end(), tables.black), static_cast<long>(PlaneBytes))
        << "before the first frame the display is black";
  }
  EXPECT_EQ(video_range_luma(0), 16);
  EXPECT_EQ(video_range_luma(255), 235);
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

// Encoded in segments at once, the MP4 is joined in order: every decoded frame is close to
// the same frame of the Y4M (an encoder's small losses), far from its neighbours in motion.
TEST(CaptureMp4, SegmentsEncodedAtOnceAreJoinedInOrderWithTheirSound) {
  if (!have_ffmpeg()) GTEST_SKIP() << "Debian's ffmpeg is not installed";
  toolrun::ScratchDir dir;
  // 601 frames, in two segments of 300 and 301.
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
  // The temporary segments are gone: only the outputs are left in TMPDIR.
  EXPECT_EQ(toolrun::run_process({"/usr/bin/find", dir.path, "-mindepth", "1", "-not", "-name", "show.*"}).out, "");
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
    size_t frames_first;  // frames handed to the encoders (all segments) before the signal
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
    // The progress bar says how many frames the encoders have; the wait is bounded only so
    // that a capture that makes no progress fails the test instead of hanging it.
    auto wait_for_frames = [&](size_t frames) {
      for (int i = 0; i < 3000; ++i) {
        const std::string progress = toolrun::read_file(err);
        const size_t at = progress.rfind("frame ");
        size_t handed = 0;
        if (at != std::string::npos && std::sscanf(progress.c_str() + at, "frame %zu", &handed) == 1 &&
            handed >= frames)
          return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    wait_for_frames(c.frames_first);
    if (c.interrupt_ignored) {
      ::kill(capture, SIGINT);
      wait_for_frames(c.frames_first + 100);
    }
    ::kill(capture, c.signal);
    EXPECT_EQ(toolrun::wait_process(capture), 128 + c.signal);
    const std::string said = toolrun::read_file(err);
    double seconds = -1;
    const size_t at = said.find("stopped: " + mp4 + " holds the first ");
    if (at != std::string::npos)
      std::sscanf(said.c_str() + at + std::strlen("stopped: ") + mp4.size() + std::strlen(" holds the first "), "%lf",
                  &seconds);
    if (said.find("stopped before any frame was encoded: " + mp4 + " not written") != std::string::npos) {
      EXPECT_EQ(c.frames_first, 0u) << said;
      EXPECT_NE(::access(mp4.c_str(), F_OK), 0) << "no MP4 is left";
    } else {
      ASSERT_GT(seconds, 0) << said;
      const Probe probe = probe_mp4(mp4);
      ASSERT_TRUE(probe.ok) << probe.text;
      expect_capture_streams(probe);
      // The first segment's frames, and the next segment's when the first was done.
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
        << "the temporary segments are removed";
  }
}

TEST(CaptureMp4, SaysClearlyWhenFfmpegIsMissing) {
  toolrun::ScratchDir dir;
  const ShortCapture c = short_capture({"--quiet", "--mp4", dir / "show.mp4"}, {"PATH=" + dir.path});
  EXPECT_EQ(c.run.status, 1);
  EXPECT_NE(c.run.err.find("ffmpeg is not installed"), std::string::npos) << c.run.err;
  EXPECT_EQ(toolrun::count_lines(c.run.err), 1) << c.run.err;
  EXPECT_NE(::access((dir / "show.mp4").c_str(), F_OK), 0);
}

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
