// The flash analysis on small synthetic videos whose verdict is known, then the whole show as
// demo-capture renders it, captured once: flash_check's verdict on every second, and how much
// each section of the show moves and how bright it is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "effects/plane.h"
#include "music/replayer.h"
#include "runtime/demo.h"
#include "runtime/present.h"
#include "runtime/show.h"
#include "sound/audio_output.h"
#include "support/tool_process.h"
#include "tools/media/media_output.h"
#include "tools/flash_check/flash_analysis.h"

namespace {

constexpr int W = 96, H = 60, Rate = 25;

// grey(frame, x, y) for `frames` frames; the result of analysing them whole.
struct Verdict {
  int failing = 0;           // seconds over the limit
  int strictly_failing = 0;  // seconds over the limit or with a quarter of a region flashing on its own
  int first_failing = -1;
  int most_transitions = 0;
};

Verdict analyse(int frames, const std::function<uint8_t(int, int, int)>& grey) {
  FlashAnalysis analysis(W, H, FlashRegion{0, 0, W, H}, Rate);
  std::vector<uint8_t> frame(W * H);
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) frame[y * W + x] = grey(f, x, y);
    analysis.add_frame(frame.data());
  }
  Verdict v;
  for (const FlashSecond& s : analysis.seconds()) {
    if (FlashAnalysis::failing(s) && v.first_failing < 0) v.first_failing = s.second;
    v.failing += FlashAnalysis::failing(s);
    v.strictly_failing += FlashAnalysis::failing_strictly(s);
    v.most_transitions = std::max(v.most_transitions, s.transitions);
  }
  return v;
}

// Light and dark in turn, `period` frames each.
auto toggling(int period, uint8_t dark, uint8_t light) {
  return [=](int f, int, int) -> uint8_t { return (f / period) & 1 ? light : dark; };
}

}  // namespace

TEST(FlashLuminance, IsTheSrgbDecodingOfTheGrey) {
  EXPECT_DOUBLE_EQ(flash_luminance(0), 0.0);
  EXPECT_DOUBLE_EQ(flash_luminance(255), 1.0);
  EXPECT_NEAR(flash_luminance(10), 10 / 255.0 / 12.92, 1e-12);  // the linear toe
  EXPECT_NEAR(flash_luminance(128), 0.2158605, 1e-6);
  EXPECT_NEAR(flash_luminance(231), 0.7991027, 1e-6);  // the brightest grey below 0.8
}

TEST(FlashAnalysis, FlickerOverTheWholePicture) {
  struct Case {
    const char* what;
    int period;  // frames per half cycle
    uint8_t dark, light;
    bool fails;
  };
  const Case cases[] = {
      {"black and white every frame", 1, 0, 255, true},
      {"seven transitions in some second", 4, 0, 255, true},
      {"five or six transitions in every second", 5, 0, 255, false},
      {"a step of less than 0.1", 1, 100, 110, false},
      {"a step of just over 0.1 from black", 1, 0, 90, true},
      {"a step of just under 0.1 from black", 1, 0, 89, false},
      {"both sides bright", 1, 240, 255, false},
      {"the dark side just below 0.8", 1, 231, 255, true},
  };
  for (const Case& c : cases) {
    Verdict v = analyse(4 * Rate, toggling(c.period, c.dark, c.light));
    EXPECT_EQ(v.failing > 0, c.fails) << c.what << ": " << v.most_transitions << " transitions";
  }
}

TEST(FlashAnalysis, FailingSecondsAreTheOnesTheFlickerIsIn) {
  // Still for two seconds, flicker through the third, still again.
  Verdict v = analyse(5 * Rate, [](int f, int, int) -> uint8_t { return f >= 2 * Rate && f < 3 * Rate && (f & 1) ? 255 : 0; });
  EXPECT_EQ(v.first_failing, 2);
  // The second frames after the flicker still hold its transitions in their second-long window.
  EXPECT_EQ(v.failing, 2);
}

TEST(FlashAnalysis, SlowRampsAreOneTransitionEach) {
  // Up over ten frames and down over ten: one flash a second of the largest swing.
  Verdict v = analyse(4 * Rate, [](int f, int, int) -> uint8_t {
    int p = f % 20;
    return static_cast<uint8_t>((p < 10 ? p : 20 - p) * 25);
  });
  EXPECT_EQ(v.failing, 0);
  EXPECT_LE(v.most_transitions, 3);
}

TEST(FlashAnalysis, TheFlashingAreaMustExceedAQuarterOfARegion) {
  // A region is 32 x 20 here, a quarter of it 160 pixels: a 12 x 12 square flashing stays
  // under, a 14 x 14 one is over wherever it lies.
  auto square = [](int side) {
    return [side](int f, int x, int y) -> uint8_t { return x >= 40 && x < 40 + side && y >= 20 && y < 20 + side && (f & 1) ? 255 : 0; };
  };
  EXPECT_EQ(analyse(2 * Rate, square(12)).failing, 0);
  EXPECT_GT(analyse(2 * Rate, square(14)).failing, 0);
}

TEST(FlashAnalysis, MotionAndOppositePhasesAreNotFlashes) {
  // A thin bar sweeping across black: every pixel it passes makes two transitions, never a
  // quarter of a region at once.
  Verdict bar = analyse(3 * Rate, [](int f, int x, int) -> uint8_t { return ((x - 3 * f) % W + W) % W < 3 ? 255 : 0; });
  EXPECT_EQ(bar.strictly_failing, 0);
  // Two halves of a fine chequer swapping every frame keep every region's level still: no
  // flash by the threshold, but each pixel flashes on its own, which the strict figure sees.
  Verdict chequer = analyse(3 * Rate, [](int f, int x, int y) -> uint8_t { return ((x + y + f) & 1) ? 255 : 0; });
  EXPECT_EQ(chequer.failing, 0);
  EXPECT_GT(chequer.strictly_failing, 0);
}

TEST(FlashAnalysis, ThePlaneScrollsWithoutFlickerAtEveryLevelTheShowUses) {
  // The embedded texture through fx_plane and the display's own conversion, six seconds at
  // 25 frames a second from tick 0, where the vertical swing is fastest: not even the
  // stricter figure may fail, since the stones' outlines are all that move.
  build_plane_table();
  build_grey_palette(1, 0);
  static uint8_t canvas[CanvasSize];
  static uint32_t display[DisplayWidth * DisplayHeight];
  static uint8_t luma[DisplayWidth * DisplayHeight];
  for (int32_t level : {0, 10, 20, 40, 100}) {
    FlashAnalysis analysis(DisplayWidth, DisplayHeight, FlashRegion{0, PictureTop, DisplayWidth, 2 * CanvasHeight}, Rate);
    for (int f = 0; f < 6 * Rate; ++f) {
      fx_plane(canvas, 2 * f, level);  // a frame every second DemoTick, as the show draws them
      convert_canvas(canvas, reinterpret_cast<uint8_t*>(display), DisplayWidth * 4);
      luma_plane(display, luma);
      analysis.add_frame(luma);
    }
    for (const FlashSecond& s : analysis.seconds())
      EXPECT_FALSE(FlashAnalysis::failing_strictly(s))
          << "level " << level << ", second " << s.second << ": " << s.transitions << " transitions, "
          << 100 * s.flashing_share << " % of a region flashing";
  }
}

TEST(FlashCheck, ReportsTheFailingSecondsOfAVideoFile) {
  // Three seconds of a 48 x 30 mono Y4M; the whole picture flickers through the second one.
  toolrun::ScratchDir dir;
  const std::string header = "YUV4MPEG2 W48 H30 F25:1 Ip A1:1 Cmono\n";
  std::vector<uint8_t> video(header.begin(), header.end());
  for (int f = 0; f < 3 * Rate; ++f) {
    const std::string marker = "FRAME\n";
    video.insert(video.end(), marker.begin(), marker.end());
    video.insert(video.end(), 48 * 30, f >= Rate && f < 2 * Rate && (f & 1) ? 255 : 0);
  }
  toolrun::write_file(dir / "flicker.y4m", video);
  const std::string tool = toolrun::binary_dir() + "/flash_check";
  toolrun::ProcessResult flicker = toolrun::run_process({tool, dir / "flicker.y4m"});
  EXPECT_EQ(flicker.status, 1) << flicker.out << flicker.err;
  EXPECT_NE(flicker.out.find("   1 s  FAIL"), std::string::npos) << flicker.out;
  EXPECT_EQ(flicker.out.find("   0 s  FAIL"), std::string::npos) << flicker.out;
  EXPECT_NE(flicker.out.find("75 frames, 3 seconds"), std::string::npos) << flicker.out;

  // A video cut short in a frame, and a file that is no video: status 2 and a message.
  video.resize(video.size() - 100);
  toolrun::write_file(dir / "cut.y4m", video);
  toolrun::write_file(dir / "text.y4m", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
  for (const char* name : {"cut.y4m", "text.y4m", "missing.y4m"}) {
    toolrun::ProcessResult bad = toolrun::run_process({tool, dir / name});
    EXPECT_EQ(bad.status, 2) << name;
    EXPECT_NE(bad.err.find("flash_check: "), std::string::npos) << name << ": " << bad.err;
  }
}

namespace {

// The whole show as demo-capture renders it, captured once for the checks below: its Y4M
// stream is read from the pipe and handed on, byte for byte, to flash_check's standard input,
// and on the way every frame is measured as the canvas it shows (every second display line
// and every second pixel of it: the canvas byte's grey, 320 x 200).
struct ShownFrame {
  int32_t position;   // the MusicPosition the frame read
  double change;      // mean absolute difference from the frame before, in grey levels
  double brightness;  // mean grey level
  double black;       // share of the pixels at 0
  double spread;      // standard deviation of the grey levels: the picture's contrast
};

struct WholeShow {
  std::string failure;  // empty when both tools ran to the end
  int flash_status = -1;  // flash_check's: 0 when no second fails, 1 when some do
  std::string flash_report;
  std::vector<ShownFrame> frames;  // from frame 1, the show's first; frame 0 is the black display
};

// Starts argv[0] with standard input from a pipe whose writing end it returns in *in_fd, and
// standard output and error both to `out_path`.
pid_t start_fed_process(const std::vector<std::string>& argv, const std::string& out_path, int* in_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fds[0]);
    *in_fd = fds[1];
    return pid;
  }
  ::dup2(fds[0], 0);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(out, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  std::_Exit(127);
}

bool write_all(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The MusicPosition that each frame of the capture reads, from the embedded song played
// through the show's own audio callback: frame n begins at 40n ms, when the sound card has
// asked for every buffer b with b x 2048 / 44100 s up to that moment. The frame that sees
// the music pass the show's end is the last; at most `most` frames are followed.
std::vector<int32_t> frame_positions(size_t most) {
  audio_setup_offline();
  audio_set_tick(pt_tick);
  std::vector<int32_t> positions;
  if (!pt_init(ModuleImage, module_image_size())) return positions;
  music_start(ShowTicksPerSecond);
  static int16_t buffer[2048];
  int64_t samples = 0;
  for (int64_t n = 1; (positions.empty() || positions.back() <= EndPosition) && positions.size() < most; ++n) {
    while (samples * 1000 <= 40 * n * 44100) {
      audio_callback(nullptr, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
      samples += 2048;
    }
    positions.push_back(pt_position());
  }
  return positions;
}

WholeShow capture_whole_show() {
  WholeShow show;
  const std::string bin = toolrun::binary_dir();
  static toolrun::ScratchDir dir;
  ::signal(SIGPIPE, SIG_IGN);  // a checker that stops reading is a failure to report, not a crash
  int y4m = -1, checker_in = -1;
  const pid_t capture = toolrun::start_process({bin + "/demo-capture", "--y4m", "-", "--quiet"}, {}, "",
                                               dir / "capture.err", &y4m);
  const pid_t checker =
      capture > 0 ? start_fed_process({bin + "/flash_check", "--strict", "--every", "-"}, dir / "flash.txt", &checker_in) : -1;
  if (capture <= 0 || checker <= 0) {
    show.failure = "cannot start demo-capture and flash_check";
    return show;
  }

  constexpr size_t FrameBytes = static_cast<size_t>(DisplayWidth) * DisplayHeight;
  const std::string marker = "FRAME\n";
  std::vector<uint8_t> pending;  // read but not yet measured
  std::vector<uint8_t> shown(CanvasSize), previous(CanvasSize, 0);
  size_t frames = 0, header = 0;
  bool fed = true;
  uint8_t chunk[1 << 16];
  for (ssize_t n; (n = ::read(y4m, chunk, sizeof chunk)) > 0;) {
    fed = fed && write_all(checker_in, chunk, static_cast<size_t>(n));
    pending.insert(pending.end(), chunk, chunk + n);
    if (header == 0) {
      const auto end = std::find(pending.begin(), pending.end(), '\n');
      if (end == pending.end()) continue;
      header = static_cast<size_t>(end - pending.begin()) + 1;
      pending.erase(pending.begin(), end + 1);
    }
    size_t at = 0;
    for (; pending.size() - at >= marker.size() + FrameBytes; at += marker.size() + FrameBytes) {
      const uint8_t* plane = &pending[at + marker.size()];
      uint64_t change = 0, sum = 0, squares = 0, black = 0;
      for (int y = 0; y < CanvasHeight; ++y)
        for (int x = 0; x < CanvasWidth; ++x) {
          const size_t i = static_cast<size_t>(y) * CanvasWidth + x;
          shown[i] = plane[static_cast<size_t>(PictureTop + 2 * y) * DisplayWidth + 2 * x];
          change += static_cast<uint64_t>(std::abs(shown[i] - previous[i]));
          sum += shown[i];
          squares += static_cast<uint64_t>(shown[i]) * shown[i];
          black += shown[i] == 0;
        }
      if (frames > 0) {
        const double mean = static_cast<double>(sum) / CanvasSize;
        const double variance = static_cast<double>(squares) / CanvasSize - mean * mean;
        show.frames.push_back(ShownFrame{0, static_cast<double>(change) / CanvasSize, mean,
                                         static_cast<double>(black) / CanvasSize, std::sqrt(std::max(0.0, variance))});
      }
      previous.swap(shown);
      ++frames;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
  ::close(y4m);
  ::close(checker_in);
  const int capture_status = toolrun::wait_process(capture);
  show.flash_status = toolrun::wait_process(checker);
  show.flash_report = toolrun::read_file(dir / "flash.txt");
  if (capture_status != 0 || !fed || !pending.empty())
    show.failure = "demo-capture (status " + std::to_string(capture_status) + "): " + toolrun::read_file(dir / "capture.err");
  else if (show.flash_status != 0 && show.flash_status != 1)
    show.failure = "flash_check ended with status " + std::to_string(show.flash_status);

  const std::vector<int32_t> positions = frame_positions(show.frames.size() + 1);
  if (show.failure.empty() && positions.size() != show.frames.size())
    show.failure = "the capture holds " + std::to_string(show.frames.size()) + " frames after the black one, the song " +
                   std::to_string(positions.size());
  for (size_t i = 0; i < show.frames.size() && i < positions.size(); ++i) show.frames[i].position = positions[i];
  return show;
}

const WholeShow& whole_show() {
  static const WholeShow show = capture_whole_show();
  return show;
}

// One line of flash_check's report: a second and its two figures.
struct ReportedSecond {
  int second;
  int transitions;
  double flashing;  // per cent of the worst region flashing on its own
};

std::vector<ReportedSecond> reported_seconds(const std::string& report) {
  std::vector<ReportedSecond> seconds;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    ReportedSecond s{};
    char verdict[8] = {};
    if (std::sscanf(line.c_str(), "%d s %7s %d transitions", &s.second, verdict, &s.transitions) != 3) continue;
    const size_t at = line.find("flashing pixels");
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "flashing pixels %lf", &s.flashing) != 1) s.flashing = 1e9;
    seconds.push_back(s);
  }
  return seconds;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

TEST(FlashCheck, TheWholeShowHasNoFailingSecond) {
  // Every second reported: none may pass the limit of transitions, and under the strict
  // reading no region may have a quarter of its pixels flashing on their own. The film roll's
  // sprocket holes alone flash over a fifth of the regions at the picture's sides while the
  // roll runs fast, so there the motifs have little room left.
  const WholeShow& show = whole_show();
  ASSERT_EQ(show.failure, "") << show.flash_report;
  EXPECT_EQ(show.flash_status, 0) << show.flash_report;
  EXPECT_NE(show.flash_report.find(" seconds: 0 failing"), std::string::npos) << show.flash_report;
  const std::vector<ReportedSecond> seconds = reported_seconds(show.flash_report);
  for (const ReportedSecond& s : seconds) {
    EXPECT_LE(s.transitions, FlashTransitionLimit) << "second " << s.second;
    EXPECT_LE(s.flashing, 100 * FlashAreaShare) << "second " << s.second;
  }
  EXPECT_GT(seconds.size(), 170u) << show.flash_report;  // the show lasts about 175 s
}

TEST(FlashCheck, EverySectionOfTheShowMovesAndIsLit) {
  // The same capture, cut by the music position into the sections of the show. Safe is not
  // enough: in each section the picture must keep moving and keep lit, frame after frame.
  // The floors: a median change of 3 grey levels a frame, a median brightness of 30, and at
  // most 5 % of the frames still (changing by less than 1.5). The opening is the one section
  // held to less: it plays its record at a fifth and a tenth of the normal pace, cross-fading
  // stored frames over five and ten shown frames, and the same frames play at four times the
  // pace at 948, where a picture that changed three levels a frame at a fifth of the pace
  // would change sixty and flash. Its floors keep what it has reached.
  struct Section {
    int32_t first, last;  // music positions
    const char* what;
    double least_median_change = 3;       // grey levels a frame
    double least_median_brightness = 30;  // grey levels
    double most_still_share = 0.05;
  };
  const Section sections[] = {
      {0, 199, "the opening: polyhedra, the makers, the title", 1.85, 30, 0.27},
      {200, 331, "spiral and cube over the threshold plane"},
      {332, 399, "the torus in the film roll"},
      {400, 799, "the verses: terrain, sparks, ball; trails"},
      {800, 999, "polyhedra in the roll and the blur"},
      {1000, 1199, "metaballs and tunnel"},
      {1200, 1399, "sparks and terrain over the plane"},
      {1400, 1599, "the planet over the plane and under the blur"},
      {1600, 1799, "metaballs and tunnel under the brightening"},
      {1800, 1841, "the tunnel in the accelerating roll"},
  };
  constexpr double StillChange = 1.5;

  const WholeShow& show = whole_show();
  ASSERT_EQ(show.failure, "");
  const std::vector<ReportedSecond> seconds = reported_seconds(show.flash_report);
  std::printf("positions   frames  change  brightness  still %%  strict flash %% (worst second)\n");
  for (const Section& section : sections) {
    std::vector<double> change, brightness;
    size_t still = 0;
    double flashing = 0;
    for (size_t i = 0; i < show.frames.size(); ++i) {
      const ShownFrame& f = show.frames[i];
      if (f.position < section.first || f.position > section.last) continue;
      change.push_back(f.change);
      brightness.push_back(f.brightness);
      still += f.change < StillChange;
      const size_t second = (i + 1) / Rate;  // frame 0 of the stream is the black display
      if (second < seconds.size()) flashing = std::max(flashing, seconds[second].flashing);
    }
    ASSERT_FALSE(change.empty()) << section.what;
    const double still_share = static_cast<double>(still) / change.size();
    std::printf("%4d-%-4d  %6zu  %6.2f  %10.1f  %7.1f  %5.1f\n", section.first, section.last, change.size(),
                median(change), median(brightness), 100 * still_share, flashing);
    EXPECT_GE(median(change), section.least_median_change) << section.what;
    EXPECT_GE(median(brightness), section.least_median_brightness) << section.what;
    EXPECT_LE(still_share, section.most_still_share) << section.what << ": " << still << " of " << change.size() << " frames still";
  }
}

namespace {

// The median of one figure over the frames whose music position lies in first..last.
double section_median(int32_t first, int32_t last, double ShownFrame::*figure) {
  std::vector<double> values;
  for (const ShownFrame& f : whole_show().frames)
    if (f.position >= first && f.position <= last) values.push_back(f.*figure);
  return median(values);
}

// Every canvas the show presents, with the music position its frame read, handed to `look`
// one after the other from a capture of its own: for the figures that need the pictures
// themselves, not only how much they change.
std::string look_at_every_canvas(const std::function<void(int32_t position, const uint8_t* canvas)>& look) {
  const std::vector<int32_t> positions = frame_positions(100000);
  static toolrun::ScratchDir dir;
  int y4m = -1;
  const pid_t capture = toolrun::start_process({toolrun::binary_dir() + "/demo-capture", "--y4m", "-", "--quiet"}, {},
                                               "", dir / "capture.err", &y4m);
  if (capture <= 0) return "cannot start demo-capture";
  constexpr size_t FrameBytes = static_cast<size_t>(DisplayWidth) * DisplayHeight;
  const size_t record = 6 + FrameBytes;  // "FRAME\n" and the picture
  std::vector<uint8_t> pending, canvas(CanvasSize);
  size_t frames = 0;
  bool header = false;
  uint8_t chunk[1 << 16];
  for (ssize_t n; (n = ::read(y4m, chunk, sizeof chunk)) > 0;) {
    pending.insert(pending.end(), chunk, chunk + n);
    if (!header) {
      const auto end = std::find(pending.begin(), pending.end(), '\n');
      if (end == pending.end()) continue;
      pending.erase(pending.begin(), end + 1);
      header = true;
    }
    size_t at = 0;
    for (; pending.size() - at >= record; at += record, ++frames) {
      if (frames == 0 || frames > positions.size()) continue;  // frame 0 is the black display
      const uint8_t* plane = &pending[at + 6];
      for (int y = 0; y < CanvasHeight; ++y)
        for (int x = 0; x < CanvasWidth; ++x)
          canvas[y * CanvasWidth + x] = plane[static_cast<size_t>(PictureTop + 2 * y) * DisplayWidth + 2 * x];
      look(positions[frames - 1], canvas.data());
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
  ::close(y4m);
  const int status = toolrun::wait_process(capture);
  return status == 0 ? "" : "demo-capture (status " + std::to_string(status) + "): " + toolrun::read_file(dir / "capture.err");
}

// A stored frame of an animation record, and whether a pixel of it is lit.
const uint8_t* record_frame(int record, int frame) {
  constexpr int Counts[10] = {63, 35, 10, 20, 45, 80, 80, 80, 80, 80};
  int first = 0;
  for (int r = 0; r < record; ++r) first += Counts[r];
  return AnimationFrames + static_cast<size_t>(first + frame) * 8000;
}
bool record_lit(const uint8_t* frame, int x, int y) { return (frame[y * 40 + x / 8] >> (x % 8)) & 1; }

}  // namespace

TEST(FlashCheck, TheWholeShowGreetsByName) {
  // The sparks under "greetings!" (record 8) rest on three sets of names, in stored frames
  // 0-9, 30-49 and 70-79. A set reads in a shown frame when its lamps (the pixels lit in three
  // quarters of the stored frames of its rest) shine (mean 120 or more) and stand out of what
  // the trails smear into
  // the gaps of its letters (pixels of the set's box more than 3 px from any of its lamps) by
  // 2.5 times at least, as the caption above them does. Each of the three showings must let a
  // viewer read names in ten frames or more.
  struct Rest {
    int first, last;  // stored frames
    std::vector<int> core, gap;
  };
  Rest rests[3] = {{0, 9, {}, {}}, {30, 49, {}, {}}, {70, 79, {}, {}}};
  for (Rest& rest : rests) {
    std::vector<int> count(CanvasSize, 0);
    std::vector<uint8_t> any(CanvasSize, 0);
    int left = CanvasWidth, right = -1, top = CanvasHeight, bottom = -1;
    for (int f = rest.first; f <= rest.last; ++f)
      for (int y = 0; y < CanvasHeight; ++y)
        for (int x = 0; x < CanvasWidth; ++x) {
          const bool lit = record_lit(record_frame(8, f), x, y);
          count[y * CanvasWidth + x] += lit;
          any[y * CanvasWidth + x] |= lit;
          if (lit) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, left);
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) {
        bool near = false;
        for (int dy = -3; dy <= 3 && !near; ++dy)
          for (int dx = -3; dx <= 3 && !near; ++dx)
            near = dx * dx + dy * dy <= 9 && y + dy >= 0 && y + dy < CanvasHeight && x + dx >= 0 && x + dx < CanvasWidth &&
                   any[(y + dy) * CanvasWidth + x + dx];
        if (4 * count[y * CanvasWidth + x] >= 3 * (rest.last - rest.first + 1)) rest.core.push_back(y * CanvasWidth + x);
        if (!near) rest.gap.push_back(y * CanvasWidth + x);
      }
    // Names of lamps, not a few sparks passing: thousands of pixels lit through the rest.
    EXPECT_GE(rest.core.size(), 1500u) << "the rest in stored frames " << rest.first << "-" << rest.last;
    ASSERT_FALSE(rest.gap.empty());
  }
  struct Showing {
    int32_t first, last;  // music positions
    int reading[3] = {0, 0, 0};  // frames in which each set reads
    int frames_with_names = 0;
  };
  Showing showings[3] = {{431, 499}, {532, 599}, {631, 699}};
  const std::string failure = look_at_every_canvas([&](int32_t position, const uint8_t* canvas) {
    for (Showing& showing : showings) {
      if (position < showing.first || position > showing.last) continue;
      bool any = false;
      for (int s = 0; s < 3; ++s) {
        double core = 0, gap = 0;
        for (int at : rests[s].core) core += canvas[at];
        for (int at : rests[s].gap) gap += canvas[at];
        core /= rests[s].core.size();
        gap /= rests[s].gap.size();
        if (core >= 120 && core >= 2.5 * gap) ++showing.reading[s], any = true;
      }
      showing.frames_with_names += any;
    }
  });
  ASSERT_EQ(failure, "");
  std::printf("lamps lit through each rest: %zu, %zu, %zu pixels\n", rests[0].core.size(), rests[1].core.size(), rests[2].core.size());
  for (const Showing& showing : showings) {
    std::printf("%d-%d: names read in %d frames (the sets %d, %d, %d)\n", showing.first, showing.last,
                showing.frames_with_names, showing.reading[0], showing.reading[1], showing.reading[2]);
    EXPECT_GE(showing.frames_with_names, 10) << "the showing from " << showing.first;
  }
}

namespace {

// The frames of the capture whose music position lies in first..last.
std::vector<ShownFrame> frames_in(const WholeShow& show, int32_t first, int32_t last) {
  std::vector<ShownFrame> in;
  for (const ShownFrame& f : show.frames)
    if (f.position >= first && f.position <= last) in.push_back(f);
  return in;
}

double median_change(const std::vector<ShownFrame>& frames) {
  std::vector<double> change;
  for (const ShownFrame& f : frames) change.push_back(f.change);
  return median(change);
}

}  // namespace

TEST(FlashCheck, TheWholeShowKeepsTheTorusTurningUnderTheRiser) {
  // Under the snare riser (360-399) the film roll stands and the torus plays at four steps a
  // shown frame, eight stored frames apart: the frames it lands on must still differ, a
  // median change of 8 grey levels a frame.
  const WholeShow& show = whole_show();
  ASSERT_EQ(show.failure, "");
  const std::vector<ShownFrame> riser = frames_in(show, 360, 399);
  ASSERT_GE(riser.size(), 10u);
  std::printf("360-399: median change %.2f over %zu frames\n", median_change(riser), riser.size());
  EXPECT_GE(median_change(riser), 8.0);
}

TEST(FlashCheck, TheWholeShowKeepsThePlaneQuietUnderTheTerrain) {
  // Where the terrain (record 5) lies over the plane, the stones must not fight its grid. At
  // level 100 (1244-1299) the plane's lit stones are the canvas pixels at exactly 150, the
  // ones no line of the record adds to: at most 15 % of the picture in the median frame (20 %
  // with the stones as they were). In plain mode (1332-1399) the pixels the record leaves
  // dark (below 250) show the texture itself: its spread of greys at most 48 in the median
  // frame (52.5 before).
  std::vector<double> tiles, spread;
  const std::string failure = look_at_every_canvas([&](int32_t position, const uint8_t* canvas) {
    if (position >= 1244 && position <= 1299) {
      int at_150 = 0;
      for (int i = 0; i < CanvasSize; ++i) at_150 += canvas[i] == 150;
      tiles.push_back(static_cast<double>(at_150) / CanvasSize);
    }
    if (position >= 1332 && position <= 1399) {
      double sum = 0, squares = 0;
      int n = 0;
      for (int i = 0; i < CanvasSize; ++i)
        if (canvas[i] < 250) sum += canvas[i], squares += static_cast<double>(canvas[i]) * canvas[i], ++n;
      ASSERT_GT(n, 0);
      const double mean = sum / n;
      spread.push_back(std::sqrt(squares / n - mean * mean));
    }
  });
  ASSERT_EQ(failure, "");
  ASSERT_FALSE(tiles.empty());
  ASSERT_FALSE(spread.empty());
  std::printf("1244-1299: stones at 150 over %.1f %% of the picture; 1332-1399: spread of the plane's greys %.1f\n",
              100 * median(tiles), median(spread));
  EXPECT_LE(median(tiles), 0.15);
  EXPECT_LE(median(spread), 48.0);
}

TEST(FlashCheck, TheWholeShowFliesThroughATunnelOfChecks) {
  // The tunnel's first showing (1032-1099) is a wall of checks that crowd towards the far
  // end: in the median frame under three quarters of the picture is black (81 % when it was
  // a few thin rings). Its closing showing in the roll keeps the brightness floor of every
  // section, above.
  ASSERT_EQ(whole_show().failure, "");
  EXPECT_LT(section_median(1032, 1099, &ShownFrame::black), 0.75);
}

TEST(FlashCheck, TheWholeShowKeepsTheFinaleContrastedUnderTheBrightening) {
  // The finale (1600-1799) lifts every 20-pixel block by its mean and by a ramp that grows
  // over every pixel, so no pixel stays black there; solid metaballs over a third of the
  // picture keep white blocks beside grey ones: the median frame's standard deviation of its
  // grey levels is above 85 (75.5 with dithered bodies).
  ASSERT_EQ(whole_show().failure, "");
  EXPECT_GT(section_median(1600, 1799, &ShownFrame::spread), 85);
}

TEST(FlashCheck, TheWholeShowKeepsThePlanetMovingUnderTheBlur) {
  // In the breakdowns (1416-1431 and 1516-1531) the planet (record 9) plays under the vertical
  // blur, whose longest window smears every line over 60 rows, and the second one passes the
  // record's slow turn. The light circling round the planet sweeps the day side's edge, which
  // runs down the columns, across the face, so that under 10 % of the frames stand still
  // (changing by less than 1.5; 27 % with the light fixed) and the median frame keeps a spread
  // of grey levels above 45 (41.6 with the light fixed).
  const WholeShow& show = whole_show();
  ASSERT_EQ(show.failure, "");
  const int32_t stretches[][2] = {{1416, 1431}, {1516, 1531}};
  for (const auto& stretch : stretches) {
    const std::vector<ShownFrame> frames = frames_in(show, stretch[0], stretch[1]);
    ASSERT_GE(frames.size(), 40u) << stretch[0];
    size_t still = 0;
    std::vector<double> spread;
    for (const ShownFrame& f : frames) {
      still += f.change < 1.5;
      spread.push_back(f.spread);
    }
    const double still_share = static_cast<double>(still) / frames.size();
    std::printf("%d-%d: %.1f %% of %zu frames still, median spread %.1f\n", stretch[0], stretch[1], 100 * still_share,
                frames.size(), median(spread));
    EXPECT_LT(still_share, 0.10) << stretch[0] << ": " << still << " of " << frames.size() << " frames still";
    EXPECT_GT(median(spread), 45) << stretch[0];
  }
}
