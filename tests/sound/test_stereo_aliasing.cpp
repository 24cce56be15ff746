// How much of a sine's energy each interpolation leaves above 12 kHz: the images of the sample
// steps that nearest keeps and interpolation cuts, played through the real device operations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "sound/stereo_mixer.h"

namespace {

const char* interpolation_name(Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::Nearest: return "nearest";
    case Interpolation::Linear: return "linear";
    case Interpolation::Cubic: return "cubic";
  }
  return "?";
}

// The share of a signal's energy above `cutoff` Hz, in dB, from a Hann-windowed FFT of its
// first 2^15 samples at 44100 Hz.
double energy_above_db(const std::vector<double>& signal, double cutoff) {
  constexpr size_t Size = 1u << 15;
  std::vector<std::complex<double>> x(Size);
  for (size_t n = 0; n < Size; ++n) x[n] = signal[n] * (0.5 - 0.5 * std::cos(2 * M_PI * n / Size));
  for (size_t i = 1, j = 0; i < Size; ++i) {  // bit reversal, then the butterflies
    size_t bit = Size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t length = 2; length <= Size; length <<= 1) {
    const std::complex<double> turn = std::polar(1.0, -2 * M_PI / length);
    for (size_t i = 0; i < Size; i += length) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < length / 2; ++k, w *= turn) {
        const std::complex<double> a = x[i + k], b = x[i + k + length / 2] * w;
        x[i + k] = a + b;
        x[i + k + length / 2] = a - b;
      }
    }
  }
  double above = 0, total = 0;
  for (size_t k = 1; k < Size / 2; ++k) {
    const double energy = std::norm(x[k]);
    total += energy;
    if (k * 44100.0 / Size > cutoff) above += energy;
  }
  return 10 * std::log10(above / total);
}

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
