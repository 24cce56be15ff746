// The audio callback's clock: one tick before each stretch of TickSamples, the carry into the
// next buffer, and the silent timer's tick. Driven by direct calls, without an audio device.
#include "sound/audio_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/mixer.h"

namespace {

// Each tick gives voice 0 a constant sample of its own level, so the output shows which tick
// every sample belongs to: a run of equal samples is one tick's stretch.
constexpr int32_t Levels = 15;
int8_t LevelSamples[Levels][16];
int32_t Ticks = 0;

void counting_tick() {
  ++Ticks;
  Voice& voice = PendingBank[0];
  voice.data = LevelSamples[Ticks % Levels];
  voice.pos = 0;
  voice.pos_changed = 1;
}

struct Stretch {
  int32_t at, count;
  bool operator==(const Stretch& other) const { return at == other.at && count == other.count; }
};

std::ostream& operator<<(std::ostream& out, const Stretch& s) { return out << s.count << " at " << s.at; }

class AudioCallback : public testing::Test {
 protected:
  void SetUp() override {
    for (int32_t level = 0; level < Levels; ++level)
      std::memset(LevelSamples[level], 8 * (level + 1), sizeof LevelSamples[level]);
    mixer_reset(44100);
    MasterVolume = 64;
    VoiceCount = 1;
    Voice& voice = PendingBank[0];
    voice.length = 16;
    voice.looped = 1;
    voice.loop_end = 15;
    voice.volume = 64;
    voice.data = LevelSamples[0];
    Ticks = 0;
    CarrySamples = 0;
    TicksPerSecond = 41;
    audio_set_tick(counting_tick);
  }
  void TearDown() override { audio_set_tick(nullptr); }

 public:
  // One callback of `samples` samples in the current mode; returns its stretches and the level
  // (tick) of its first and last stretch.
  std::vector<Stretch> callback(int32_t samples, int32_t* first_value = nullptr, int32_t* last_value = nullptr) {
    const int32_t bytes = SoundMode == 2 ? 2 * samples : samples;
    std::vector<uint8_t> stream(static_cast<size_t>(bytes));
    audio_callback(nullptr, stream.data(), bytes);
    std::vector<int32_t> values(static_cast<size_t>(samples));
    for (int32_t k = 0; k < samples; ++k) {
      if (SoundMode == 2) {
        int16_t sample;
        std::memcpy(&sample, &stream[2 * k], 2);
        values[k] = sample;
      } else {
        values[k] = stream[k];
      }
    }
    std::vector<Stretch> stretches;
    for (int32_t k = 0; k < samples; ++k) {
      if (k == 0 || values[k] != values[k - 1]) stretches.push_back({k, 0});
      ++stretches.back().count;
    }
    if (first_value) *first_value = values.front();
    if (last_value) *last_value = values.back();
    return stretches;
  }
};

struct BufferCase {
  std::vector<Stretch> stretches;
  int32_t ticks;
  int32_t carry_after;
};

void expect_buffers(AudioCallback& test, const std::vector<BufferCase>& buffers) {
  int32_t previous_last = 0;
  for (size_t b = 0; b < buffers.size(); ++b) {
    SCOPED_TRACE(testing::Message() << "buffer " << b + 1);
    const int32_t ticks_before = Ticks;
    int32_t first, last;
    EXPECT_EQ(test.callback(2048, &first, &last), buffers[b].stretches);
    EXPECT_EQ(Ticks - ticks_before, buffers[b].ticks);
    EXPECT_EQ(CarrySamples, buffers[b].carry_after);
    if (b > 0) {
      EXPECT_EQ(first, previous_last) << "the carry belongs to the previous buffer's last tick";
    }
    previous_last = last;
  }
}

TEST_F(AudioCallback, Mode2StretchesAndCarry) {
  SoundMode = 2;
  EXPECT_EQ(tick_samples(), 1075);
  expect_buffers(*this, {
                            {{{0, 1075}, {1075, 973}}, 2, 102},
                            {{{0, 102}, {102, 1075}, {1177, 871}}, 2, 204},
                            {{{0, 204}, {204, 1075}, {1279, 769}}, 2, 306},
                        });
}

TEST_F(AudioCallback, Mode1StretchesAndCarry) {
  SoundMode = 1;
  EXPECT_EQ(tick_samples(), 537);
  expect_buffers(*this, {
                            {{{0, 537}, {537, 537}, {1074, 537}, {1611, 437}}, 4, 100},
                            {{{0, 100}, {100, 537}, {637, 537}, {1174, 537}, {1711, 337}}, 4, 200},
                            {{{0, 200}, {200, 537}, {737, 537}, {1274, 537}, {1811, 237}}, 4, 300},
                        });
}

TEST_F(AudioCallback, ABufferEndingOnATickBoundaryRunsTheNextTickWithNothingRendered) {
  SoundMode = 2;
  int32_t first, last;
  EXPECT_EQ(callback(2150, &first, &last), (std::vector<Stretch>{{0, 1075}, {1075, 1075}}));
  EXPECT_EQ(Ticks, 3) << "the third tick runs at the very end of the buffer";
  EXPECT_EQ(CarrySamples, 1075);
  const int32_t third_tick_level = 8 * (3 % Levels + 1) * 129;

  int32_t next_first;
  EXPECT_EQ(callback(2048, &next_first), (std::vector<Stretch>{{0, 1075}, {1075, 973}}));
  EXPECT_EQ(next_first, third_tick_level) << "the next buffer starts with all of the third tick";
  EXPECT_EQ(Ticks, 4);
  EXPECT_EQ(CarrySamples, 102);
}

TEST_F(AudioCallback, ATickLongerThanABufferSpansSeveralBuffers) {
  SoundMode = 2;
  TicksPerSecond = 10;  // 4410 samples a tick
  EXPECT_EQ(callback(2048), (std::vector<Stretch>{{0, 2048}}));
  EXPECT_EQ(CarrySamples, 4410 - 2048);
  EXPECT_EQ(callback(2048), (std::vector<Stretch>{{0, 2048}}));
  EXPECT_EQ(Ticks, 1);
  EXPECT_EQ(callback(2048), (std::vector<Stretch>{{0, 314}, {314, 1734}}));
  EXPECT_EQ(Ticks, 2);
  EXPECT_EQ(CarrySamples, 4410 - 1734);
}

TEST_F(AudioCallback, TheSilentModeNeitherRendersNorTicksInTheCallback) {
  SoundMode = 0;
  std::vector<uint8_t> stream(4096, 0x77);
  audio_callback(nullptr, stream.data(), 4096);
  EXPECT_EQ(Ticks, 0);
  for (uint8_t byte : stream) ASSERT_EQ(byte, 0x77);
}

// The output takes its tick from whoever starts it: with none given (or nullptr), the callback
// still renders its stretches and carry, and nothing advances.
TEST_F(AudioCallback, WithoutATickGivenTheCallbackRendersAndAdvancesNothing) {
  SoundMode = 2;
  audio_set_tick(nullptr);
  const int32_t level = 8 * (0 % Levels + 1) * 129;  // the voice as the fixture left it
  int32_t first, last;
  EXPECT_EQ(callback(2048, &first, &last), (std::vector<Stretch>{{0, 2048}}));
  EXPECT_EQ(first, level);
  EXPECT_EQ(last, level);
  EXPECT_EQ(CarrySamples, 102) << "the stretches are counted as ever";
  EXPECT_EQ(Ticks, 0);
}

TEST_F(AudioCallback, TheTimerRunsNoTickInTheSoundModes) {
  SoundMode = 2;
  EXPECT_EQ(timer_tick(24), 24u);
  EXPECT_EQ(Ticks, 0);
}

}  // namespace
