// demo-capture's show as a user captures it. One full capture of the show (its Y4M read straight
// from the pipe, its WAV from a file) is checked against what follows from the show's end,
// against the real demo's sound written by SDL's disk audio driver in a real-time run, against
// single frames taken with --frame, and against modplay playing the same module at 41 ticks a
// second. The frames' planes are checked against the display they stand for, and shorter
// captures, ended early by Escape, check the keys.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "effects/canvas.h"
#include "runtime/present.h"
#include "support/media_files.h"
#include "support/tool_process.h"
#include "tools/capture/frame_planes.h"
#include "tools/media/media_output.h"
#include "tools/capture_run.h"

namespace {

using namespace capture_test;

constexpr size_t ComparedSamples = 10 * 44100;

// The Y4M stream, frame by frame, as it comes out of the pipe.
struct Y4mSummary {
  std::string header;
  size_t frames = 0;
  size_t frames_with_lit_borders = 0;
  size_t frames_with_wrong_half_lines = 0;
  size_t frames_unlike_the_table_loop = 0;
  size_t lit_frames = 0;
  std::map<size_t, std::vector<uint8_t>> kept;  // by frame index
  bool truncated = false;
};

const LumaTables& full_range_tables() {
  static const LumaTables tables = [] {
    build_grey_palette(1, 0);
    LumaTables built;
    build_luma_tables(built, LumaRange::Full);
    return built;
  }();
  return tables;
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
    // The canvas the frame shows is every second byte of its full-brightness lines (the show's
    // palette is the identity grey): the table loop makes the same plane of it.
    if (y4m.frames > 0) {
      static uint8_t canvas[CanvasSize];
      static uint8_t by_table[FrameBytes];
      for (int y = 0; y < CanvasHeight; ++y)
        for (int x = 0; x < CanvasWidth; ++x) canvas[y * CanvasWidth + x] = frame[(40 + 2 * y) * Width + 2 * x];
      canvas_luma_plane_by_table(canvas, full_range_tables(), by_table);
      y4m.frames_unlike_the_table_loop += std::memcmp(by_table, frame.data(), FrameBytes) != 0;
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

// The frames taken with --frame while the full capture runs.
const std::vector<int32_t> ShotTicks = {0, 2, 1201, 4000, 7000};

// The full test's runs, at once: the real demo in real time (its sound through SDL's disk audio
// driver, from the start), the single frames, and the full capture, its Y4M read straight
// from the pipe (keeping the frames of the single ones) and its WAV written to a file.
struct FullRun {
  pid_t demo = -1;
  std::string disk;  // what SDL's disk driver writes of the demo's sound
  int capture_status = -1, shots_status = -1;
  Y4mSummary y4m;
  std::string err;  // the capture's standard error
  Summary summary;
  media::Wav wav;
};

FullRun run_the_whole_show(const toolrun::ScratchDir& dir) {
  FullRun run;
  run.disk = dir / "disk.raw";
  run.demo = toolrun::start_process({Demo, "-w"},
                                    {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + run.disk},
                                    "", dir / "demo.err");
  std::vector<std::string> shot_args = {Capture, "--quiet"};
  for (int32_t tick : ShotTicks)
    shot_args.insert(shot_args.end(), {"--frame", std::to_string(tick), "--png", dir / ("shot" + std::to_string(tick) + ".png")});
  const pid_t shots = toolrun::start_process(shot_args, {}, "", dir / "shots.err");
  int y4m_fd = -1;
  const pid_t capture = toolrun::start_process({Capture, "--y4m", "-", "--wav", dir / "show.wav"}, {}, "",
                                               dir / "capture.err", &y4m_fd);
  std::vector<size_t> keep;
  for (int32_t tick : ShotTicks) keep.push_back(static_cast<size_t>(tick / 2));
  if (capture > 0) run.y4m = read_y4m(y4m_fd, keep);
  run.capture_status = capture > 0 ? toolrun::wait_process(capture) : -1;
  run.shots_status = shots > 0 ? toolrun::wait_process(shots) : -1;
  run.err = toolrun::read_file(dir / "capture.err");
  run.summary = parse_summary(run.err);
  run.wav = media::read_wav(dir / "show.wav");
  return run;
}

// modplay --rules show --ticks 41 -v 200 --stereo 0 --interpolation nearest plays the embedded
// module as the capture's sound.
void expect_modplay_plays_it_the_same(const toolrun::ScratchDir& dir, const media::Wav& wav) {
  const toolrun::ProcessResult played =
      toolrun::run_process({Modplay, "--quiet", "--rules", "show", "--ticks", "41", "-v", "200", "--stereo", "0",
                            "--interpolation", "nearest", "-o", dir / "modplay.wav", SongFile});
  EXPECT_EQ(played.status, 0) << played.err;
  const media::Wav modplay = media::read_wav(dir / "modplay.wav");
  ASSERT_GE(modplay.samples.size(), wav.samples.size());
  EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), modplay.samples.begin()));
}

// The first 10 s of the WAV are, byte for byte, what the real demo writes through SDL's disk
// driver. The demo is ended once it has written them (the wait is bounded only so that a demo
// that writes nothing fails the test instead of hanging it).
void expect_the_demo_wrote_it(const toolrun::ScratchDir& dir, const FullRun& run) {
  const size_t wanted = (ComparedSamples + 4 * 2048) * 4;
  struct stat info;
  for (int i = 0; i < 600 && (::stat(run.disk.c_str(), &info) != 0 || static_cast<size_t>(info.st_size) < wanted); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(run.demo, SIGKILL);
  toolrun::wait_process(run.demo);
  const std::string written = toolrun::read_file(run.disk);
  ASSERT_GE(run.wav.samples.size(), ComparedSamples);
  const std::vector<int16_t> first(run.wav.samples.begin(), run.wav.samples.begin() + ComparedSamples);
  std::string why;
  EXPECT_TRUE(written_by_sdl(written, first, why)) << why << toolrun::read_file(dir / "demo.err");
}

TEST(FullCapture, EndsAtPosition1841InStepWithTheRealDemoItsFramesAndModplay) {
  toolrun::ScratchDir dir;
  const FullRun run = run_the_whole_show(dir);
  ASSERT_GT(run.demo, 0);
  EXPECT_EQ(run.capture_status, 0) << run.err;
  EXPECT_EQ(run.shots_status, 0) << toolrun::read_file(dir / "shots.err");
  const ShowEnd end = show_end_from_the_sound();
  {
    SCOPED_TRACE("the capture ends with the frame that sees position 1841");
    EXPECT_EQ(run.summary.position, EndPosition + 1) << run.err;
    EXPECT_EQ(run.summary.last_tick, end.last_tick);
    EXPECT_EQ(run.summary.frames, end.frames);
    EXPECT_NE(run.err.find("100%"), std::string::npos) << "the progress bar reaches 100%";
    EXPECT_NE(run.err.find("x real time"), std::string::npos) << "and shows the speed";
  }
  {
    SCOPED_TRACE("frames and samples follow from that end: 25 frames and 44100 samples a second");
    EXPECT_EQ(run.y4m.header, "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL");
    EXPECT_FALSE(run.y4m.truncated);
    EXPECT_EQ(run.y4m.frames, end.frames);
    ASSERT_TRUE(run.wav.ok);
    EXPECT_EQ(run.wav.channels, 1);
    EXPECT_EQ(run.wav.rate, 44100u);
    EXPECT_EQ(run.wav.bits, 16);
    EXPECT_EQ(run.wav.samples.size(), end.frames * SamplesPerFrame);
    EXPECT_EQ(run.summary.samples, run.wav.samples.size());
  }
  {
    SCOPED_TRACE("every frame has its black borders and half-bright lines");
    EXPECT_EQ(run.y4m.frames_with_lit_borders, 0u);
    EXPECT_EQ(run.y4m.frames_with_wrong_half_lines, 0u);
    EXPECT_EQ(run.y4m.frames_unlike_the_table_loop, 0u) << "every frame as the table loop makes it";
    EXPECT_GT(run.y4m.lit_frames, run.y4m.frames * 9 / 10) << "and a picture between them";
    ASSERT_TRUE(run.y4m.kept.count(0));
    EXPECT_EQ(std::count(run.y4m.kept.at(0).begin(), run.y4m.kept.at(0).end(), 0), static_cast<long>(FrameBytes))
        << "frame 0 is the black screen before the first frame";
  }
  {
    SCOPED_TRACE("--frame gives the same picture as the full capture");
    for (int32_t tick : ShotTicks) {
      SCOPED_TRACE("DemoTick " + std::to_string(tick));
      ASSERT_TRUE(run.y4m.kept.count(static_cast<size_t>(tick / 2)));
      EXPECT_TRUE(png_shows(dir / ("shot" + std::to_string(tick) + ".png"), run.y4m.kept.at(static_cast<size_t>(tick / 2))));
    }
  }
  {
    SCOPED_TRACE("modplay plays the embedded module as the capture's sound");
    expect_modplay_plays_it_the_same(dir, run.wav);
  }
  {
    SCOPED_TRACE("the first 10 s of the WAV are what the real demo writes through SDL's disk driver");
    expect_the_demo_wrote_it(dir, run);
  }
}

// The frames' planes come from the canvas through two tables, with the bytes of the luma of
// the 32-bit display that the demo shows: checked for every canvas value on both lines, for
// the show's palette (whose full-range tables are the identity, made without the tables) and
// for a palette that is not the identity, which takes the table loop.
TEST(CaptureFrames, ThePlaneFromTheCanvasIsTheLumaOfThePresentedDisplay) {
  static uint8_t canvas[CanvasSize];
  for (int i = 0; i < CanvasSize; ++i) canvas[i] = static_cast<uint8_t>(i * 7 + i / CanvasWidth);
  const struct Case {
    int32_t gain, offset;
    LumaRange range;
    bool identity;
  } cases[] = {
      {1, 0, LumaRange::Full, true},
      {1, 0, LumaRange::Video, false},
      {2, 10, LumaRange::Full, false},
      {1, 1, LumaRange::Full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("palette gain " + std::to_string(c.gain) + " offset " + std::to_string(c.offset) +
                 (c.range == LumaRange::Video ? ", video range" : ", full range"));
    build_grey_palette(c.gain, c.offset);
    static uint32_t display[FrameBytes];
    std::memset(display, 0, sizeof display);
    convert_canvas(canvas, reinterpret_cast<uint8_t*>(display), Width * 4);
    LumaTables tables;
    build_luma_tables(tables, c.range);
    EXPECT_EQ(tables.identity_grey, c.identity);
    std::vector<uint8_t> plane(PlaneBytes), by_table(PlaneBytes);
    canvas_luma_plane(canvas, tables, plane.data());
    canvas_luma_plane_by_table(canvas, tables, by_table.data());
    size_t wrong = 0;
    for (size_t i = 0; i < FrameBytes; ++i) {
      const uint8_t luma = colour_luma(display[i]);
      wrong += plane[i] != (c.range == LumaRange::Video ? video_range_luma(luma) : luma);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(plane, by_table);
    canvas_luma_plane(nullptr, tables, plane.data());
    EXPECT_EQ(std::count(plane.begin(), plane.end(), tables.black), static_cast<long>(PlaneBytes))
        << "before the first frame the display is black";
  }
  build_grey_palette(1, 0);
  EXPECT_EQ(video_range_luma(0), 16);
  EXPECT_EQ(video_range_luma(255), 235);
}

TEST(CaptureKeys, EscapeOrAClickEndsTheCaptureWithTheFrameThatReadsIt) {
  toolrun::ScratchDir dir;
  for (const char* press : {"Escape@1000", "Click@999"}) {
    SCOPED_TRACE(press);
    const std::string wav = dir / (std::string(press) + ".wav");
    const ShortCapture c = short_capture({"--wav", wav, "--key", press});
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(c.summary.last_tick, 1000);
    EXPECT_EQ(c.summary.frames, 501u);
    EXPECT_EQ(media::read_wav(wav).samples.size(), 501 * SamplesPerFrame);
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

}  // namespace
