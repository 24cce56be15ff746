// The Amiga output beside openmpt123's own Amiga emulation: a looped sine through each machine
// model with the LED filter off and on, compared by the share of its energy above 5 kHz (where
// Paula's held steps leave their images and the filters cut them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "music/player_state.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "support/media_files.h"
#include "support/module_builder.h"
#include "support/spectrum.h"
#include "support/tool_process.h"
#include "player/song_stream.h"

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

std::vector<uint8_t> Image;
bool LedOfTest = false;
bool led_of_test() { return LedOfTest; }

// Our render's left channel. The LED filter is set as the module's E0x sets it.
std::vector<double> ours(const std::vector<uint8_t>& module, AmigaModel model, bool led) {
  Image = module;
  audio_setup_offline();
  pt_new_song();
  stream_place_channels_in_stereo();
  EXPECT_EQ(pt_init(Image.data(), Image.size()), 1) << pt_last_error();
  SoundDevice.snd_set_master_volume(stream_master_level(LoadedSong.channel_count, 100));
  StreamSettings settings{0, static_cast<int64_t>(Frames), false};
  settings.channels = 2;
  settings.separation = 100;
  settings.interpolation = Interpolation::Amiga;
  settings.amiga_model = model;
  LedOfTest = led;
  stream_set_led_filter_source(led_of_test);
  stream_start(settings);
  std::vector<int16_t> frames(2 * Frames);
  EXPECT_EQ(stream_render(frames.data(), Frames), Frames);
  stream_set_led_filter_source(nullptr);
  std::vector<double> left(Frames);
  for (size_t n = 0; n < Frames; ++n) left[n] = frames[2 * n];
  return left;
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
    const double mine = spectrum::energy_above_db(ours(module, c.model, c.led), 5000, Rate, Settled);
    const double theirs = spectrum::energy_above_db(openmpt(module, c.model), 5000, Rate, Settled);
    const std::string name = std::string(c.note) + (c.model == AmigaModel::A500 ? " A500" : " A1200") +
                             (c.led ? " LED on" : " LED off");
    std::printf("%-20s ours %7.2f dB  openmpt123 %7.2f dB\n", name.c_str(), mine, theirs);
    EXPECT_NEAR(mine, theirs, 2.0) << name;
  }
}

}  // namespace
