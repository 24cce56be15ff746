// The Amiga output: it steps the voices as the other renders do, holds a level exactly, gives
// silence for silence, saturates instead of wrapping, and its machine models and LED filter
// shape a held sine's images as the machines do.
#include "sound/amiga_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sound/mixer.h"
#include "support/spectrum.h"
#include "support/voice_draw.h"

namespace {

using voicedraw::Banks;
using voicedraw::Rng;
using voicedraw::VoiceDraw;

void start(int32_t master_volume, int32_t voice_count, AmigaModel model = AmigaModel::A500, bool led = false) {
  mixer_reset(44100);
  MasterVolume = master_volume;
  VoiceCount = voice_count;
  amiga_set_model(model);
  amiga_set_led_filter(led);
  amiga_output_reset();
}

std::vector<int16_t> render(int32_t count, int32_t separation = 100) {
  std::vector<int16_t> out(2 * static_cast<size_t>(count));
  mixer_render_amiga(out.data(), count, separation);
  return out;
}

// A looped sample on voice `index`, from byte 0, at `step` bytes a sample (32.32).
void loop_voice(int32_t index, const int8_t* bytes, uint32_t length, uint64_t step, int32_t volume, int32_t pan) {
  Voice& v = PendingBank[index];
  v.data = bytes;
  v.length = length;
  v.looped = 1;
  v.loop_start = 0;
  v.loop_end = length - 1;
  v.volume = volume;
  v.pan = pan;
  v.pos = 0;
  v.pos_frac = 0;
  v.step = static_cast<uint32_t>(step >> 32);
  v.step_frac = static_cast<uint32_t>(step);
  v.pos_changed = 1;
  v.step_changed = 1;
}

// Paula's rate for a period, as a step at 44100 Hz: 3546895 / period / 44100 bytes a sample.
uint64_t step_of_period(int32_t period) {
  return static_cast<uint64_t>(std::llround(3546895.0 / period / 44100.0 * 4294967296.0));
}

// Every render leaves the banks exactly as the mono mixer leaves them, whatever the voices
// (degenerate loops, positions past the end, huge steps and volumes), models and LED states.
TEST(AmigaOutput, StepsVoicesAsTheMonoMixer) {
  voicedraw::fill_pool();
  Rng rng{0xA3164A500ull};
  VoiceDraw draw{rng};
  for (int32_t scenario = 0; scenario < 150; ++scenario) {
    start(rng.chance(60) ? 64 : static_cast<int32_t>(rng.below(253)), static_cast<int32_t>(rng.between(1, MixerVoices)),
          rng.chance(50) ? AmigaModel::A500 : AmigaModel::A1200, rng.chance(50));
    for (int32_t i = 0; i < MixerVoices; ++i) {
      PendingBank[i] = draw.voice();
      if (rng.chance(50)) ActiveBank[i] = draw.voice();
    }
    const int32_t separation = static_cast<int32_t>(rng.below(101));
    for (int32_t pass = 0; pass < 3; ++pass) {
      const int32_t count = draw.count();
      SCOPED_TRACE(testing::Message() << "scenario " << scenario << ", render " << pass << ", count " << count);
      const Banks before = Banks::save();
      std::vector<uint8_t> mono(2 * static_cast<size_t>(count) + 2);
      mixer_render(mono.data(), count, 1);
      const Banks mono_banks = Banks::save();
      before.restore();
      render(count, separation);
      ASSERT_TRUE(Banks::save() == mono_banks);
    }
  }
}

// Silence in, silence out, exactly: nothing of the steps lingers once a voice has stopped.
TEST(AmigaOutput, SilenceInGivesSilenceOut) {
  static int8_t zeros[256];
  static int8_t loud[256];
  std::memset(loud, 100, sizeof loud);
  struct Case {
    const char* name;
    const int8_t* bytes;
    int32_t volume, master;
  };
  const Case cases[] = {
      {"silent bytes", zeros, 64, 64},
      {"volume 0", loud, 0, 64},
      {"master volume 0", loud, 64, 0},
  };
  for (const Case& c : cases) {
    for (AmigaModel model : {AmigaModel::A500, AmigaModel::A1200}) {
      for (bool led : {false, true}) {
        start(c.master, 4, model, led);
        for (int32_t i = 0; i < 4; ++i) loop_voice(i, c.bytes, 256, step_of_period(214 + 50 * i), c.volume, i % 3 ? 255 : 0);
        for (int16_t sample : render(5000)) ASSERT_EQ(sample, 0) << c.name;
      }
    }
  }
  // A voice that sounded and then fell silent: after the steps' length the output is 0 again.
  start(64, 4, AmigaModel::A500, true);
  loop_voice(0, loud, 256, step_of_period(428), 64, 0);
  render(3000);
  PendingBank[0].volume = 0;
  const std::vector<int16_t> after = render(3000);
  for (size_t n = 2 * static_cast<size_t>(amiga_step_taps()); n < after.size(); ++n) ASSERT_EQ(after[n], 0) << "sample " << n;
}

// A constant byte is held at exactly byte x multiplier once its first step has settled, on the
// channel its pan gives (here hard left and hard right).
TEST(AmigaOutput, HoldsAConstantLevelExactly) {
  static int8_t bytes[2][512];
  std::memset(bytes[0], 77, sizeof bytes[0]);
  std::memset(bytes[1], -90, sizeof bytes[1]);
  for (AmigaModel model : {AmigaModel::A500, AmigaModel::A1200}) {
    for (bool led : {false, true}) {
      start(64, 2, model, led);
      loop_voice(0, bytes[0], 512, step_of_period(300), 64, 0);
      loop_voice(1, bytes[1], 512, step_of_period(500), 40, 255);
      const std::vector<int16_t> out = render(2000);
      for (size_t n = 2 * 200; n < out.size(); n += 2) {
        ASSERT_EQ(out[n], 77 * mixer_multiplier(64));
        ASSERT_EQ(out[n + 1], -90 * mixer_multiplier(40));
      }
    }
  }
}

// Far beyond full scale the output sits at the rail: it never wraps to the other sign.
TEST(AmigaOutput, SaturatesInsteadOfWrapping) {
  static int8_t square[64];
  for (int32_t i = 0; i < 64; ++i) square[i] = i < 32 ? 127 : -128;
  for (bool led : {false, true}) {
    start(252, 4, AmigaModel::A1200, led);
    for (int32_t i = 0; i < 4; ++i) loop_voice(i, square, 64, step_of_period(113), 255, i % 3 ? 255 : 0);
    const std::vector<int16_t> out = render(20000, 0);
    // Each half of the square alone is 4 x 127 x 2032, far past the rails: the output swings
    // from rail to rail and changes sign only at the square's edges, twice a cycle of 63 bytes
    // (the loop wraps to loop start + 1).
    int32_t at_top = 0, at_bottom = 0, sign_changes = 0;
    for (size_t n = 0; n < out.size(); n += 2) {
      at_top += out[n] == 32767;
      at_bottom += out[n] == -32768;
      if (n >= 2) sign_changes += (out[n] < 0) != (out[n - 2] < 0);
    }
    const double cycles = 20000 * (static_cast<double>(step_of_period(113)) / 4294967296.0) / 63;
    EXPECT_LE(sign_changes, 2 * std::ceil(cycles) + 1);
    EXPECT_GT(at_top, 8000);
    EXPECT_GT(at_bottom, 8000);
  }
}

// The band-limited steps begin at the old level and end exactly at the new one.
TEST(AmigaOutput, StepTablesRunFromTheOldLevelToTheNew) {
  mixer_reset(44100);
  for (AmigaModel model : {AmigaModel::A500, AmigaModel::A1200}) {
    for (bool led : {false, true}) {
      EXPECT_LT(amiga_step_residual(model, led, 0), -65536 * 99 / 100);
      EXPECT_EQ(amiga_step_residual(model, led, amiga_step_taps() - 1.0 / 128), 0);
    }
  }
}

// A 32-byte sine looped at a period through each model and LED state: its energy above 5 kHz
// (Paula's images) falls by the filters, its fundamental stays.
double images_db(int32_t period, AmigaModel model, bool led) {
  static int8_t sine[32];
  for (int32_t i = 0; i < 32; ++i) sine[i] = static_cast<int8_t>(std::lround(120 * std::sin(i * M_PI / 16)));
  start(64, 1, model, led);
  loop_voice(0, sine, 32, step_of_period(period), 64, 0);
  const std::vector<int16_t> out = render(1 << 16);
  std::vector<double> left(out.size() / 2);
  for (size_t n = 0; n < left.size(); ++n) left[n] = out[2 * n];
  return spectrum::energy_above_db(left, 5000, 44100, 4096);
}

TEST(AmigaOutput, ModelsAndTheLedFilterCutTheImages) {
  for (int32_t period : {856, 428, 214}) {
    SCOPED_TRACE(testing::Message() << "period " << period);
    const double a500 = images_db(period, AmigaModel::A500, false);
    const double a500_led = images_db(period, AmigaModel::A500, true);
    const double a1200 = images_db(period, AmigaModel::A1200, false);
    const double a1200_led = images_db(period, AmigaModel::A1200, true);
    // The A500's fixed 4.9 kHz filter against the A1200's 34 kHz: several dB darker.
    EXPECT_GT(a1200 - a500, 5.0);
    // The LED filter takes a further 15 dB and more above 5 kHz on either machine.
    EXPECT_GT(a500 - a500_led, 15.0);
    EXPECT_GT(a1200 - a1200_led, 15.0);
    EXPECT_GT(a1200_led, a500_led);
  }
}

// The LED filter switches from the next render on, and the steps under way keep their shape:
// no click where it switches.
TEST(AmigaOutput, LedFilterSwitchesFromTheNextRenderWithoutAClick) {
  static int8_t sine[32];
  for (int32_t i = 0; i < 32; ++i) sine[i] = static_cast<int8_t>(std::lround(120 * std::sin(i * M_PI / 16)));
  start(64, 1, AmigaModel::A500, false);
  loop_voice(0, sine, 32, step_of_period(428), 64, 0);
  std::vector<int16_t> out = render(40000);
  amiga_set_led_filter(true);
  const std::vector<int16_t> on = render(40000);
  out.insert(out.end(), on.begin(), on.end());
  std::vector<double> left(out.size() / 2);
  for (size_t n = 0; n < left.size(); ++n) left[n] = out[2 * n];
  EXPECT_GT(spectrum::energy_above_db(left, 5000, 44100, 4096) - spectrum::energy_above_db(left, 5000, 44100, 44000),
            15.0);
  // The largest change from one sample to the next around the switch is no larger than the
  // sine's own, with the filter off before it.
  double steady = 0, around = 0;
  for (size_t n = 20000; n < 39000; ++n) steady = std::fmax(steady, std::fabs(left[n + 1] - left[n]));
  for (size_t n = 39990; n < 40100; ++n) around = std::fmax(around, std::fabs(left[n + 1] - left[n]));
  EXPECT_LE(around, steady * 1.05);
}

}  // namespace
