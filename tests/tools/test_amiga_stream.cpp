// The Amiga output through the stream: beside openmpt123's own Amiga emulation (a looped sine
// through each machine model with the LED filter off and on, compared by the share of its
// energy above 5 kHz, where Paula's held steps leave their images and the filters cut them),
// switched on and off in the middle of a song (the voices step alike), with the LED filter
// read after every tick, and through modplay's options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "music/player_state.h"
#include "music/replayer.h"
#include "music/rules.h"
#include "support/media_files.h"
#include "support/module_builder.h"
#include "support/spectrum.h"
#include "support/tool_process.h"
#include "player/song_stream.h"
#include "player/song_watch.h"

namespace {

using modbuild::cell;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

constexpr int32_t Rate = 44100;
constexpr size_t Frames = 3 * Rate;
constexpr size_t Settled = Rate / 2;  // where the spectrum is read from: the note has long begun

// A 32-byte sine looped on channel 1 (hard left in both players), struck on row 0 with E0x
// (E00 LED filter on, E01 off) and held for 64 rows.
std::vector<uint8_t> held_sine(const std::string& note, bool led) {
  ModuleBuilder b(4);
  std::vector<int8_t> sine(32);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(120 * std::sin(i * M_PI / 16)));
  b.sample(1, SampleHeader{16, 0, 64, 0, 16}, sine);
  b.cell(0, 0, 0, cell(note, 1, led ? "E00" : "E01"));
  b.orders({0});
  return b.build();
}

std::vector<uint8_t> Image;  // the replayer and the mixer point into it

StreamSettings output(int32_t channels, Interpolation interpolation, AmigaModel model = AmigaModel::A500) {
  StreamSettings settings{0, -1, false};
  settings.channels = channels;
  settings.separation = 100;
  settings.interpolation = interpolation;
  settings.amiga_model = model;
  return settings;
}

void load(const std::vector<uint8_t>& module, const StreamSettings& settings,
          ReplayRules rules = ReplayRules::ProTracker) {
  Image = module;
  ASSERT_EQ(stream_load(Image.data(), Image.size(), settings, rules, 100), 1) << pt_last_error();
  stream_start(settings);
}

std::vector<int16_t> render(size_t frames, int32_t channels) {
  std::vector<int16_t> out(frames * static_cast<size_t>(channels));
  EXPECT_EQ(stream_render(out.data(), frames), frames);
  return out;
}

std::vector<double> left_of(const std::vector<int16_t>& frames) {
  std::vector<double> left(frames.size() / 2);
  for (size_t n = 0; n < left.size(); ++n) left[n] = frames[2 * n];
  return left;
}

// Our render's left channel, under ProTracker's rules: the module's E0x sets the LED filter.
std::vector<double> ours(const std::vector<uint8_t>& module, AmigaModel model) {
  load(module, output(2, Interpolation::Amiga, model));
  return left_of(render(Frames, 2));
}

std::vector<double> openmpt(const std::vector<uint8_t>& module, AmigaModel model) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "sine.mod", module);
  const toolrun::ProcessResult run = toolrun::run_process(
      {"/usr/bin/openmpt123", "--quiet", "--batch", "--samplerate", std::to_string(Rate), "--channels", "2", "--no-float",
       "--force", "--ctl", "render.resampler.emulate_amiga=1", "--ctl",
       std::string("render.resampler.emulate_amiga_type=") + (model == AmigaModel::A500 ? "a500" : "a1200"),
       "--end-time", "3", "-o", dir / "sine.wav", dir / "sine.mod"});
  EXPECT_EQ(run.status, 0) << run.err;
  const media::Wav wav = media::read_wav(dir / "sine.wav");
  EXPECT_TRUE(wav.ok);
  std::vector<double> left;
  for (size_t n = 0; n + 1 < wav.samples.size(); n += 2) left.push_back(wav.samples[n]);
  return left;
}

struct Case {
  const char* note;
  AmigaModel model;
  bool led;
};

TEST(AmigaReference, EnergyAbove5kHzOfALoopedSineIsOpenmptsWithin2dB) {
  // Notes whose sample rates (4.1, 8.3 and 16.6 kHz) leave Paula's images below the output's
  // Nyquist frequency, where both renders carry them.
  std::vector<Case> cases;
  for (const char* note : {"C-1", "C-2", "C-3"})
    for (AmigaModel model : {AmigaModel::A500, AmigaModel::A1200})
      for (bool led : {false, true}) cases.push_back({note, model, led});

  for (const Case& c : cases) {
    const std::vector<uint8_t> module = held_sine(c.note, c.led);
    const double mine = spectrum::energy_above_db(ours(module, c.model), 5000, Rate, Settled);
    const double theirs = spectrum::energy_above_db(openmpt(module, c.model), 5000, Rate, Settled);
    const std::string name = std::string(c.note) + (c.model == AmigaModel::A500 ? " A500" : " A1200") +
                             (c.led ? " LED on" : " LED off");
    std::printf("%-20s ours %7.2f dB  openmpt123 %7.2f dB\n", name.c_str(), mine, theirs);
    EXPECT_NEAR(mine, theirs, 2.0) << name;
  }
}

// A busy song: notes on every channel, looped and one-shot samples, slides, vibrato, volume
// changes and sample offsets, so that voices wrap, end and start again.
std::vector<uint8_t> busy_song() {
  ModuleBuilder b(4);
  b.orders({0, 1, 0});
  b.sample(1, SampleHeader{600, 0, 64, 100, 400});
  b.sample(2, SampleHeader{300, 0, 48, 0, 1});
  b.sample(3, SampleHeader{40, 0, 64, 0, 40});
  const char* notes[] = {"C-1", "G-2", "D#3", "A-1", "B-3", "F-2", "C-3", "E-1"};
  const char* effects[] = {"000", "302", "4A6", "A04", "C20", "901", "037", "EC2"};
  for (int p = 0; p < 2; ++p)
    for (int row = 0; row < 64; ++row)
      for (int ch = 0; ch < 4; ++ch)
        if ((row + ch + p) % 3 == 0)
          b.cell(p, row, ch, cell(notes[(row + ch) % 8], 1 + (row + ch) % 3, effects[(row * 3 + ch + p) % 8]));
  std::vector<uint8_t> image = b.build();
  image.push_back(0);  // the byte after a loop that closes at the sample's end
  return image;
}

// The nearest mono stream, unbroken, against one that plays stretches through the Amiga output
// (both models, stereo and mono) in between: once it is back at nearest, every sample is the
// unbroken stream's own.
TEST(AmigaStream, SwitchingTheOutputMidSongStepsTheVoicesAlike) {
  const std::vector<uint8_t> song = busy_song();
  constexpr size_t Stretch = 30011;  // not a whole number of ticks
  load(song, output(1, Interpolation::Nearest));
  const std::vector<int16_t> unbroken = render(4 * Stretch, 1);
  struct Case {
    int32_t channels;
    AmigaModel model;
  };
  for (const Case c : {Case{2, AmigaModel::A500}, Case{1, AmigaModel::A1200}, Case{2, AmigaModel::A1200}}) {
    load(song, output(1, Interpolation::Nearest));
    render(Stretch, 1);
    stream_set_output(output(c.channels, Interpolation::Amiga, c.model));
    render(2 * Stretch, c.channels);
    stream_set_output(output(1, Interpolation::Nearest));
    const std::vector<int16_t> after = render(Stretch, 1);
    for (size_t n = 0; n < Stretch; ++n) ASSERT_EQ(after[n], unbroken[3 * Stretch + n]) << "sample " << n;
  }
}

// E0x switches the LED filter under ProTracker's rules, on the row it stands on: a held sine
// with E01 on row 0, E00 on row 16 and E01 on row 32 is dark only between rows 16 and 32. The
// show's rules have no LED filter: the same module stays bright throughout.
TEST(AmigaStream, E0xSwitchesTheLedFilter) {
  ModuleBuilder b(4);
  std::vector<int8_t> sine(32);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(120 * std::sin(i * M_PI / 16)));
  b.sample(1, SampleHeader{16, 0, 64, 0, 16}, sine);
  b.cell(0, 0, 0, cell("C-2", 1, "E01")).cell(0, 16, 1, modbuild::effect("E00")).cell(0, 32, 2, modbuild::effect("E01"));
  b.orders({0});
  const size_t row = static_cast<size_t>(stream_tick_frames(Rate, 0, DefaultTempo)) * 6;  // speed 6
  for (ReplayRules rules : {ReplayRules::ProTracker, ReplayRules::Show}) {
    load(b.build(), output(2, Interpolation::Amiga), rules);
    const std::vector<double> left = left_of(render(48 * row, 2));
    const double before = spectrum::energy_above_db(left, 5000, Rate, 16 * row - (1u << 15));
    const double during = spectrum::energy_above_db(left, 5000, Rate, 16 * row + 200);
    const double after = spectrum::energy_above_db(left, 5000, Rate, 32 * row + 200);
    SCOPED_TRACE(replay_rules_name(rules));
    if (rules == ReplayRules::ProTracker) {
      EXPECT_GT(before - during, 15.0);
      EXPECT_GT(after - during, 15.0);
    } else {
      EXPECT_NEAR(before, during, 0.5);
      EXPECT_NEAR(after, during, 0.5);
    }
  }
}

// The stream asks its source after every tick: a source that turns the LED filter on halfway
// through a held sine darkens the second half, from the tick on which it did.
int32_t TicksAsked = 0;
bool led_from_tick_50() { return ++TicksAsked > 50; }

TEST(AmigaStream, ReadsTheLedFilterAfterEveryTick) {
  TicksAsked = 0;
  stream_set_led_filter_source(led_from_tick_50);
  load(held_sine("C-2", false), output(2, Interpolation::Amiga));
  const std::vector<double> left = left_of(render(2 * Rate, 2));
  stream_set_led_filter_source(nullptr);
  // 2 seconds at 50 ticks a second, and the tick after them: a render that ends with a tick
  // runs the next one already.
  EXPECT_EQ(TicksAsked, 101);
  const size_t switched = static_cast<size_t>(stream_tick_frames(Rate, 0, DefaultTempo)) * 50;
  EXPECT_GT(spectrum::energy_above_db(left, 5000, Rate, switched - (1u << 15)) -
                spectrum::energy_above_db(left, 5000, Rate, switched + 100),
            15.0);
}

// modplay -i amiga with each --amiga-model: the A1200 leaves the held sine's images brighter.
TEST(AmigaStream, ModplayPlaysEachModel) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "sine.mod", held_sine("C-2", false));
  double images[2];
  const char* models[2] = {"500", "1200"};
  for (int m = 0; m < 2; ++m) {
    const std::string wav = dir / (std::string(models[m]) + ".wav");
    const toolrun::ProcessResult run =
        toolrun::run_process({toolrun::binary_dir() + "/modplay", "-q", "-i", "amiga", "--amiga-model", models[m], "-s",
                              "100", "-t", "2", "-o", wav, dir / "sine.mod"});
    ASSERT_EQ(run.status, 0) << run.err;
    const media::Wav read = media::read_wav(wav);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.channels, 2);
    std::vector<double> left;
    for (size_t n = 0; n + 1 < read.samples.size(); n += 2) left.push_back(read.samples[n]);
    images[m] = spectrum::energy_above_db(left, 5000, Rate, Settled);
  }
  EXPECT_GT(images[1] - images[0], 5.0);
}

}  // namespace
