// demo-capture as a user runs it. One full capture of the show (its Y4M read straight from the
// pipe, its WAV from a file) is checked against what follows from the show's end, against the
// real demo's sound written by SDL's disk audio driver in a real-time run, against single
// frames taken with --frame, and against modplay playing the same module at 41 ticks a second.
// Shorter captures, ended early by Escape, check the keys, the MP4 and the command line; the
// MP4 is also stopped by real signals part of the way through.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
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
#include "tools/media/media_output.h"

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
  size_t frames_unlike_the_table_loop = 0;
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
    EXPECT_EQ(y4m.frames_unlike_the_table_loop, 0u) << "every frame as the table loop makes it";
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
    SCOPED_TRACE("modplay --rules show --ticks 41 -v 200 --stereo 0 --interpolation nearest plays the embedded module "
                 "as the capture's sound");
    const toolrun::ProcessResult played = toolrun::run_process({Modplay, "--quiet", "--rules", "show", "--ticks", "41", "-v", "200",
                                                                "--stereo", "0", "--interpolation", "nearest", "-o",
                                                                dir / "modplay.wav", SongFile});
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

// The writer's layouts, read back by sox as an outside reader: 16-bit mono (the capture's and
// the demo's own), 16-bit stereo, and 8-bit unsigned, whose odd-sized data chunk gets its pad
// byte. The 16-bit mono header keeps the bytes of the count-of-samples form.
TEST(WavWriterFormats, EachLayoutReadsBackAsWritten) {
  toolrun::ScratchDir dir;
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 256, -256, 0x1234, 0x00FF};
  const struct Case {
    WavFormat format;
    const char* name;
    std::vector<uint8_t> data;  // the data chunk, pad byte included
  } cases[] = {
      {WavFormat{}, "mono16",
       {0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0x80, 0, 1, 0, 0xFF, 0x34, 0x12, 0xFF, 0}},
      {WavFormat{22050, 2, 16}, "stereo16",
       {0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0x80, 0, 1, 0, 0xFF, 0x34, 0x12}},
      {WavFormat{22050, 1, 8}, "mono8", {0x80, 0x80, 0x7F, 0xFF, 0x00, 0x81, 0x7F, 0x92, 0x80, 0}},
      {WavFormat{8000, 2, 8}, "stereo8", {0x80, 0x80, 0x7F, 0xFF, 0x00, 0x81, 0x7F, 0x92}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".wav");
    WavWriter wav;
    ASSERT_TRUE(wav.open(path, c.format)) << wav.error();
    // A stereo writer takes whole frames only.
    const size_t count = samples.size() - samples.size() % c.format.channels;
    ASSERT_TRUE(wav.write(samples.data(), count)) << wav.error();
    ASSERT_TRUE(wav.close()) << wav.error();
    EXPECT_EQ(wav.frames_written(), count / c.format.channels);
    const std::string file = toolrun::read_file(path);
    ASSERT_EQ(file.size(), 44 + c.data.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), c.data);
    const media::Wav read = media::read_wav(path);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.channels, c.format.channels);
    EXPECT_EQ(read.bits, c.format.bits);
    EXPECT_EQ(read.rate, static_cast<uint32_t>(c.format.rate));
    EXPECT_EQ(read.declared_bytes, count * c.format.bits / 8);
    const toolrun::ProcessResult sox = toolrun::run_process({"/usr/bin/soxi", "-s", path});
    EXPECT_EQ(sox.status, 0) << sox.err;
    EXPECT_EQ(sox.out, std::to_string(count / c.format.channels) + "\n") << "sox reads the frames written";
    if (c.format.channels == 1 && c.format.bits == 16) {
      uint8_t header[44];
      wav_header(header, static_cast<uint32_t>(count));
      EXPECT_EQ(file.compare(0, 44, std::string(reinterpret_cast<char*>(header), 44)), 0);
    }
  }
  // 8-bit samples given as bytes go out as they are, or to the top byte of 16-bit ones.
  const uint8_t bytes[] = {0x00, 0x80, 0xFF};
  for (uint16_t bits : {8, 16}) {
    WavWriter wav;
    const std::string path = dir / ("bytes" + std::to_string(bits) + ".wav");
    ASSERT_TRUE(wav.open(path, WavFormat{WavRate, 1, bits}));
    ASSERT_TRUE(wav.write(bytes, 3));
    ASSERT_TRUE(wav.close());
    const std::string data = toolrun::read_file(path).substr(44);
    EXPECT_EQ(data, bits == 8 ? std::string("\x00\x80\xFF\x00", 4) : std::string("\x00\x80\x00\x00\x00\x7F", 6));
  }
  for (const WavFormat bad : {WavFormat{WavRate, 3, 16}, WavFormat{WavRate, 1, 24}, WavFormat{0, 1, 16}}) {
    WavWriter wav;
    EXPECT_FALSE(wav.open(dir / "bad.wav", bad));
    EXPECT_NE(::access((dir / "bad.wav").c_str(), F_OK), 0);
  }
}

// The sizes are 32-bit fields: past them the header stays at its largest instead of wrapping
// (2^32 samples once came out as 8.45 s), and a writer stops at the limit with a message,
// leaving a valid file of what fits.
TEST(WavWriterFormats, TheHeaderNeverWrapsAndTheWriterStopsAtTheLimit) {
  const struct Case {
    uint64_t data_bytes;
    uint32_t data_field, riff_field;
  } cases[] = {
      {0, 0, 36},
      {2 * 1764, 3528, 3564},
      {3, 3, 40},  // the pad byte counts in the RIFF size
      {0xFFFFFFFFull - 38, 0xFFFFFFFFu - 38, 0xFFFFFFFFu - 1},
      {2ull << 32, 0xFFFFFFFFu - 36, 0xFFFFFFFFu},
      {(2ull << 32) + 2 * 378000, 0xFFFFFFFFu - 36, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_bytes);
    uint8_t header[44];
    wav_header(header, c.data_bytes, WavFormat{});
    EXPECT_EQ(media::le32(header + 40), c.data_field);
    EXPECT_EQ(media::le32(header + 4), c.riff_field);
  }
  EXPECT_EQ(wav_data_limit(WavFormat{}), (0xFFFFFFFFull - 37) / 2);
  EXPECT_EQ(wav_data_limit(WavFormat{WavRate, 2, 16}), (0xFFFFFFFFull - 37) / 4);

  toolrun::ScratchDir dir;
  WavWriter wav;
  ASSERT_TRUE(wav.open(dir / "long.wav"));
  wav.set_data_limit_for_test(1000);
  const std::vector<int16_t> sound(400, 7);
  EXPECT_TRUE(wav.write(sound.data(), sound.size()));
  EXPECT_FALSE(wav.write(sound.data(), sound.size())) << "800 samples are 1600 bytes";
  EXPECT_NE(wav.error().find("a WAV file holds at most 4 GiB of sound"), std::string::npos) << wav.error();
  EXPECT_EQ(wav.samples_written(), 500u);
  EXPECT_TRUE(wav.close()) << wav.error();
  const media::Wav read = media::read_wav(dir / "long.wav");
  EXPECT_EQ(read.declared_bytes, 1000u);
  EXPECT_EQ(read.samples.size(), 500u);
  EXPECT_EQ(toolrun::read_file(dir / "long.wav").size(), 1044u);
}

// A failed run removes only what it created itself as a new regular file: a file that was
// there before (replaced or not), a device node and a FIFO stay; a created file that was
// replaced in between by something else is not touched either.
TEST(OutputFiles, AFailureRemovesOnlyTheFilesTheProgramCreated) {
  toolrun::ScratchDir dir;
  const bool nodes = ::mknod((dir / "probe").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ::unlink((dir / "probe").c_str());
  enum Kind { New, Existing, Device, Fifo, NewThenReplaced };
  const struct Case {
    const char* name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"new.out", New, true},
      {"old.out", Existing, false},
      {"node.out", Device, false},
      {"fifo.out", Fifo, false},
      {"swapped.out", NewThenReplaced, false},
  };
  std::vector<int> readers;
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    if (c.kind == Existing) toolrun::write_file(path, {1, 2, 3});
    if (c.kind == Device && nodes) {
      ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    if (c.kind == Fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
      readers.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    }
    if (c.kind == Device && !nodes) continue;
    FILE* file = open_output(path);
    ASSERT_NE(file, nullptr) << c.name << ": " << std::strerror(errno);
    std::fputs("written", file);
    std::fclose(file);
    ASSERT_TRUE(keep_output(path)) << c.name << ": " << std::strerror(errno);
    if (c.kind == NewThenReplaced) {
      ::unlink(path.c_str());
      toolrun::write_file(path, {9});
    }
  }
  remove_created_outputs();
  for (const Case& c : cases) {
    if (c.kind == Device && !nodes) continue;
    struct stat info;
    EXPECT_EQ(::lstat((dir / c.name).c_str(), &info) != 0, c.removed) << c.name;
  }
  struct stat node;
  if (nodes) {
    EXPECT_TRUE(::lstat((dir / "node.out").c_str(), &node) == 0 && S_ISCHR(node.st_mode));
  }
  EXPECT_EQ(toolrun::read_file(dir / "old.out"), "written") << "a replaced file keeps what was written";
  for (int fd : readers) ::close(fd);
  if (!nodes) GTEST_SKIP() << "mknod is not permitted here: the device case was left out";
}

// An output that fails before it is whole is never put in place: a file that was there
// before keeps what it held, a new one does not appear, and nothing is left beside them.
TEST(OutputFiles, AnOutputNotKeptLeavesNoTraceAndTheEarlierFileAsItWas) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "old.wav", {1, 2, 3});
  for (const char* name : {"old.wav", "new.wav"}) {
    FILE* file = open_output(dir / name);
    ASSERT_NE(file, nullptr) << name << ": " << std::strerror(errno);
    std::fputs("half written", file);
    std::fclose(file);
  }
  remove_created_outputs();
  EXPECT_EQ(toolrun::read_file(dir / "old.wav"), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(toolrun::run_process({"/usr/bin/find", dir.path, "-mindepth", "1", "-not", "-name", "old.wav"}).out, "");
}

TEST(OutputFiles, AnExistingFileIsRefusedWhenAskedAndNothingIsRemoved) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "old.wav", {1, 2, 3});
  errno = 0;
  EXPECT_EQ(open_output(dir / "old.wav", Existing::Refuse), nullptr);
  EXPECT_EQ(errno, EEXIST);
  WavWriter wav;
  EXPECT_FALSE(wav.open(dir / "old.wav", WavFormat{}, Existing::Refuse));
  EXPECT_NE(write_png(dir / "old.wav", nullptr, Existing::Refuse), "");
  remove_created_outputs();
  EXPECT_EQ(toolrun::read_file(dir / "old.wav"), std::string("\x01\x02\x03", 3));
  // A device is written as it is, refused or not.
  FILE* null = open_output("/dev/null", Existing::Refuse);
  EXPECT_NE(null, nullptr);
  if (null) std::fclose(null);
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

// Waits for the process to end: its status, or -1 when it has not ended after `checks` looks
// (a bound that only keeps a hung capture from hanging the test).
int wait_bounded(pid_t pid, int checks) {
  for (int i = 0; i < checks; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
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
  double seconds = -1;
  const size_t at = said.find("stopped: " + mp4 + " holds the first ");
  ASSERT_NE(at, std::string::npos) << said;
  std::sscanf(said.c_str() + at + std::strlen("stopped: ") + mp4.size() + std::strlen(" holds the first "), "%lf", &seconds);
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
