// How much of a sine's energy each interpolation leaves above 12 kHz: the images of the sample
// steps that nearest keeps and interpolation cuts, played through the real device operations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"
#include "support/spectrum.h"

namespace {

const char* interpolation_name(Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::Nearest: return "nearest";
    case Interpolation::Linear: return "linear";
    case Interpolation::Cubic: return "cubic";
    case Interpolation::Amiga: return "amiga";
  }
  return "?";
}

using spectrum::energy_above_db;

// A 32-byte sine looped at B-3 (period 113, about 981 Hz): nearest leaves the images of its
// steps above 12 kHz, which linear and cubic interpolation cut.
TEST(StereoAliasing, InterpolationCutsTheImagesOfASineAtB3) {
  static int8_t sine[33];
  for (int k = 0; k < 33; ++k) sine[k] = static_cast<int8_t>(std::lround(127 * std::sin(2 * M_PI * k / 32)));
  struct Case {
    Interpolation interpolation;
    double low_db, high_db;  // the share above 12 kHz lies between these
  };
  const Case cases[] = {
      {Interpolation::Nearest, -28.0, -27.0},  // -27.5 dB
      {Interpolation::Linear, -56.5, -54.0},  // -55.3 dB
      {Interpolation::Cubic, -57.5, -55.0},   // -56.0 dB
  };
  for (const Case& c : cases) {
    ASSERT_EQ(audio_setup_offline(), 1);
    SoundDevice.snd_define_sample(1, sine, 32, 0, 32, 1);
    SoundDevice.snd_set_voice_count(1);
    SoundDevice.snd_select_voice(0);
    SoundDevice.snd_play_sample(1);
    SoundDevice.snd_set_offset(0);
    SoundDevice.snd_set_period(113);
    SoundDevice.snd_set_volume(64);
    constexpr int32_t Frames = 1 << 15;
    std::vector<int16_t> out(2 * Frames);
    mixer_render_stereo(out.data(), Frames, 100, c.interpolation);
    std::vector<double> left(Frames);
    for (int32_t n = 0; n < Frames; ++n) left[n] = out[2 * n];
    const double share = energy_above_db(left, 12000);
    RecordProperty(std::string(interpolation_name(c.interpolation)) + "_db_above_12khz", std::to_string(share));
    EXPECT_GT(share, c.low_db) << interpolation_name(c.interpolation);
    EXPECT_LT(share, c.high_db) << interpolation_name(c.interpolation);
  }
}

}  // namespace
