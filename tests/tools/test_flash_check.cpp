// The flash analysis on small synthetic videos whose verdict is known, then flash_check on the
// whole show as demo-capture renders it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "effects/plane.h"
#include "runtime/present.h"
#include "support/tool_process.h"
#include "tools/capture/media_output.h"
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

TEST(FlashCheck, TheWholeShowHasNoFailingSecond) {
  // One capture, every second reported: none may pass the limit of transitions, and under
  // the strict reading no region may have a quarter of its pixels flashing on their own.
  // The film roll's sprocket holes alone flash over a fifth of the regions at the picture's
  // sides while the roll runs fast, so there the motifs have little room left.
  const std::string bin = toolrun::binary_dir();
  toolrun::ScratchDir dir;
  const std::string report = dir.path + "/flash.txt";
  const std::string command = "set -o pipefail; '" + bin + "/demo-capture' --y4m - --quiet </dev/null | '" + bin +
                              "/flash_check' --strict --every - >'" + report + "' 2>&1";
  const int status = std::system(("bash -c \"" + command + "\"").c_str());
  const std::string text = toolrun::read_file(report);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find(" seconds: 0 failing"), std::string::npos) << text;

  std::istringstream lines(text);
  int seconds = 0;
  for (std::string line; std::getline(lines, line);) {
    int second = 0, transitions = 0;
    char verdict[8] = {};
    double flashing = 0;
    if (std::sscanf(line.c_str(), "%d s %7s %d transitions", &second, verdict, &transitions) != 3) continue;
    const size_t at = line.find("flashing pixels");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "flashing pixels %lf", &flashing), 1) << line;
    ++seconds;
    EXPECT_LE(transitions, FlashTransitionLimit) << line;
    EXPECT_LE(flashing, 100 * FlashAreaShare) << line;
  }
  EXPECT_GT(seconds, 170) << text;  // the show lasts about 175 s
}
