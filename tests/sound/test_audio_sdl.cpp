// The audio set-up against the real SDL library: the disk audio driver for the opened format
// and the bytes that reach the output, a driver that does not exist for the silent fallback.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "sound/audio_output.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"

namespace {

std::atomic<int32_t> Ticks{0};
void counting_tick() { Ticks.fetch_add(1, std::memory_order_relaxed); }

// The silent mode's timer start, recorded on the way to SDL's own.
uint32_t RequestedPeriodMs = 0;
int TimerStarts = 0;
int recording_timer_start(uint32_t period_ms, uint32_t (*callback)(uint32_t)) {
  RequestedPeriodMs = period_ms;
  ++TimerStarts;
  return SDL_SetTimer(period_ms, callback);
}

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/demo_" + std::to_string(getpid()) + "_" + name;
}

// Standard input holds `text`, as after the start-up's push-back.
void set_stdin(const std::string& text) {
  const std::string path = temp_path("stdin");
  std::ofstream(path) << text;
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  std::remove(path.c_str());
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AudioSdl : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    clear_sound_device();
    mixer_reset(44100);
    MasterVolume = 63;
    VoiceCount = 4;
    SoundMode = 0;
    CarrySamples = 0;
    Ticks = 0;
    audio_set_tick(counting_tick);
    // As the start-up does, less audio: SDL_OpenAudio brings the audio subsystem up itself.
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override {
    SDL_SetTimer(0, nullptr);
    SDL_CloseAudio();
    SDL_Quit();
    audio_set_tick(nullptr);
    audio_set_timer_start(nullptr);
    audio_open_at_start(false);
  }
};

struct ModeCase {
  const char* word;
  int32_t mode, rate;
  uint16_t format;
};

TEST_F(AudioSdl, TheModeWordOpensTheOutput) {
  const ModeCase cases[] = {
      {"2\n", 2, 44100, AUDIO_S16SYS},
      {"1abc\n", 1, 22050, AUDIO_U8},  // only the first character counts
      {"  2xyz-long-word-beyond-any-buffer-of-sixteen\n", 2, 44100, AUDIO_S16SYS},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.word);
    clear_sound_device();
    set_stdin(c.word);
    testing::internal::CaptureStdout();
    EXPECT_EQ(audio_setup(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    EXPECT_EQ(SoundMode, c.mode);
    EXPECT_STREQ(SoundDevice.name, "SDL audio");
    EXPECT_STREQ(SoundDevice.error, "");
    EXPECT_EQ(OutputRate, c.rate);
    EXPECT_EQ(MixRate, c.rate) << "snd_open reset the mixer at the output rate";
    EXPECT_EQ(MasterVolume, 64);
    EXPECT_EQ(AudioSpec.freq, c.rate);
    EXPECT_EQ(AudioSpec.format, c.format);
    EXPECT_EQ(AudioSpec.channels, 1);
    EXPECT_EQ(AudioSpec.samples, 2048);
    EXPECT_EQ(AudioSpec.callback, audio_callback);
    EXPECT_EQ(AudioSpec.userdata, nullptr);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
    SDL_CloseAudio();
  }
}

TEST_F(AudioSdl, TheSampleFormatFollowsTheRate) {
  const ModeCase cases[] = {{"", 0, 44099, AUDIO_U8}, {"", 0, 44100, AUDIO_S16SYS},
                            {"", 0, 48000, AUDIO_S16SYS}, {"", 0, 22050, AUDIO_U8}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(open_audio_output(c.rate), 1) << SDL_GetError();
    EXPECT_EQ(OutputRate, c.rate);
    EXPECT_EQ(AudioSpec.format, c.format);
    SDL_CloseAudio();
  }
}

TEST_F(AudioSdl, MixerDeviceSharesTheVoiceOperationsWithTheSilentDevice) {
  install_nosound_device();
  const SoundDeviceTable silent = SoundDevice;
  ASSERT_EQ(install_mixer_device(44100), 1) << SDL_GetError();
  const SoundDeviceTable mixer = SoundDevice;
  EXPECT_EQ(mixer.snd_define_sample, silent.snd_define_sample);
  EXPECT_EQ(mixer.snd_set_period, silent.snd_set_period);
  EXPECT_EQ(mixer.snd_set_volume, silent.snd_set_volume);
  EXPECT_NE(mixer.snd_open, silent.snd_open);

  // The mixer device's snd_open resets the mixer at the output rate and empties the slots.
  const int8_t bytes[8] = {};
  SoundDevice.snd_define_sample(4, bytes, 8, 0, 0, 0);
  PendingBank[3].volume = 50;
  MixRate = 8000;
  SoundDevice.snd_open();
  EXPECT_EQ(MixRate, 44100);
  EXPECT_EQ(PendingBank[3].volume, 0);
  EXPECT_EQ(PendingBank[3].pan, 127);
  EXPECT_EQ(SampleSlots[4].data, nullptr);
  EXPECT_EQ(SampleSlots[4].length, 0u);
}

std::vector<int32_t> decode_16(const std::vector<uint8_t>& bytes) {
  std::vector<int32_t> samples;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    int16_t sample;
    std::memcpy(&sample, &bytes[k], 2);
    samples.push_back(sample);
  }
  return samples;
}

// Whether `file` holds `rendered` with each sample repeated `channels` times, every value
// within `tolerance` of the rendered one.
bool holds(const std::vector<int32_t>& file, const std::vector<int32_t>& rendered, size_t channels, int32_t tolerance) {
  if (file.size() % channels != 0 || file.size() / channels > rendered.size()) return false;
  for (size_t k = 0; k < file.size(); ++k) {
    if (std::abs(file[k] - rendered[k / channels]) > tolerance) return false;
  }
  return true;
}

// Plays a looped saw through the whole audio path into the disk driver's file, and compares the
// file with the same voice rendered by the mixer directly. SDL 1.2 here is sdl12-compat over SDL2,
// which hands the disk device a stereo stream converted through floating point: each sample
// comes out twice and may differ from the callback's by one in its lowest bit.
TEST_F(AudioSdl, TheBytesWrittenAreTheBytesRenderedInMode2) {
  const std::string path = temp_path("out.raw");
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  static int8_t saw[257];
  for (int i = 0; i < 257; ++i) saw[i] = static_cast<int8_t>(i * 37);
  auto start_voice = [] {
    SoundDevice.snd_define_sample(1, saw, 256, 0, 256, 1);
    SoundDevice.snd_set_voice_count(1);
    SoundDevice.snd_select_voice(0);
    SoundDevice.snd_play_sample(1);
    SoundDevice.snd_set_volume(64);
    SoundDevice.snd_set_offset(0);
    SoundDevice.snd_set_period(300);
  };

  ASSERT_EQ(audio_setup_mode('2'), 1) << SDL_GetError();
  start_voice();
  music_start(41);
  const uint32_t give_up = SDL_GetTicks() + 10000;
  while (Ticks.load() < 24 && SDL_GetTicks() < give_up) SDL_Delay(10);
  SDL_CloseAudio();
  ASSERT_GE(Ticks.load(), 24) << "the callback did not run";
  EXPECT_EQ((Ticks.load() * 1075 - CarrySamples) % 2048, 0) << "buffers of 2048 16-bit samples";
  const std::vector<int32_t> file = decode_16(read_file(path));
  std::remove(path.c_str());
  ASSERT_GE(file.size(), 4u * 2048);

  SoundDevice.snd_open();
  start_voice();
  std::vector<uint8_t> rendered_bytes(file.size() * 2);
  mixer_render(rendered_bytes.data(), static_cast<int32_t>(file.size()), 1);
  const std::vector<int32_t> rendered = decode_16(rendered_bytes);
  // Under load SDL may hand the device a buffer of silence before the first one the callback
  // filled, so the comparison starts at the first sound in both.
  const auto sounding = [](const std::vector<int32_t>& v) {
    size_t first = 0;
    while (first < v.size() && v[first] == 0) ++first;
    return std::vector<int32_t>(v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
  };
  const std::vector<int32_t> heard = sounding(file), played = sounding(rendered);
  ASSERT_GE(heard.size(), 2u * 2048);
  EXPECT_TRUE(holds(heard, played, 1, 1) || holds(heard, played, 2, 1)) << "the output file is not the mixer's render";
}

// In mode 1 SDL resamples the 22050 Hz stream for the disk device, so only the clock is checked.
TEST_F(AudioSdl, TheCallbackRunsTheTicksInMode1) {
  ASSERT_EQ(audio_setup_mode('1'), 1) << SDL_GetError();
  music_start(41);
  const uint32_t give_up = SDL_GetTicks() + 10000;
  while (Ticks.load() < 16 && SDL_GetTicks() < give_up) SDL_Delay(10);
  SDL_CloseAudio();
  // Every tick is followed by 537 samples, all but the carry rendered in whole buffers.
  const int32_t ticks = Ticks.load();
  EXPECT_GE(ticks, 16);
  EXPECT_GE(CarrySamples, 1);
  EXPECT_LE(CarrySamples, 537);
  EXPECT_EQ((ticks * 537 - CarrySamples) % 2048, 0) << ticks << " ticks, carry " << CarrySamples;
}

TEST_F(AudioSdl, AnUnknownModeCharacterInstallsNothing) {
  SoundMode = 2;
  EXPECT_EQ(audio_setup_mode('7'), 0);
  EXPECT_EQ(SoundMode, 2);
  EXPECT_EQ(SoundDevice.snd_open, nullptr);
  EXPECT_EQ(SoundDevice.snd_set_period, nullptr);
  EXPECT_STREQ(SoundDevice.name, "");
}

TEST_F(AudioSdl, ModeZeroIsSilentWithoutComplaint) {
  set_stdin("0\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(audio_setup(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(SoundMode, 0);
  EXPECT_STREQ(SoundDevice.name, "Super Orv NoSound Device 2.0c");
  EXPECT_EQ(MasterVolume, 64);
}

struct FallbackCase {
  const char* what;
  const char* driver;
  const char* word;
  const char* error;
};

TEST_F(AudioSdl, AFailedSetUpFallsBackToSilenceWithOneLine) {
  const FallbackCase cases[] = {
      {"no such audio driver", "no-such-driver", "2\n", "SDL audio error"},
      {"mode 1 on no such driver", "no-such-driver", "1\n", "SDL audio error"},
      {"a mode word beginning with 7", "disk", "7\n", ""},
      {"no word at all", "disk", "", ""},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.what);
    clear_sound_device();
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    set_stdin(c.word);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio_setup(), 0);
    testing::internal::GetCapturedStdout();
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaint.find("the show runs without sound"), std::string::npos) << complaint;
    EXPECT_EQ(complaint.find('\n'), complaint.size() - 1) << "one line: " << complaint;
    EXPECT_EQ(SoundMode, 0);
    EXPECT_STREQ(SoundDevice.name, "Super Orv NoSound Device 2.0c");
    EXPECT_STREQ(SoundDevice.error, c.error);
    EXPECT_NE(SoundDevice.snd_open, nullptr);
    EXPECT_NE(SoundDevice.snd_define_sample, nullptr);
    EXPECT_EQ(MasterVolume, 64);
  }
}

// As the demo starts: the set-up fills the table and opens nothing; music_start opens the output
// with the record the set-up would have used and unpauses it, or, when it cannot be opened,
// falls back to silence there with one line and starts the silent timer.
TEST_F(AudioSdl, AnOutputLeftToTheStartOpensWhenTheMusicStarts) {
  struct Case {
    const char* what;
    const char* driver;
    char mode;
    int32_t rate;
    uint16_t format;
    bool opens;
  };
  const Case cases[] = {
      {"mode 2", "disk", '2', 44100, AUDIO_S16SYS, true},
      {"mode 1", "disk", '1', 22050, AUDIO_U8, true},
      {"mode 2 on no such driver", "no-such-driver", '2', 44100, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_sound_device();
    std::memset(&AudioSpec, 0, sizeof AudioSpec);
    Ticks = 0;
    CarrySamples = 0;
    TimerStarts = 0;
    RequestedPeriodMs = 0;
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    audio_set_timer_start(recording_timer_start);
    audio_open_at_start(true);

    ASSERT_EQ(audio_setup_mode(c.mode), 1) << "nothing is opened yet, so nothing fails yet";
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_STOPPED) << "no output opened by the set-up";
    EXPECT_STREQ(SoundDevice.name, "SDL audio");
    EXPECT_EQ(OutputRate, c.rate);
    EXPECT_EQ(MixRate, c.rate);
    EXPECT_EQ(MasterVolume, 64);

    testing::internal::CaptureStderr();
    music_start(41);
    const std::string complaint = testing::internal::GetCapturedStderr();
    if (c.opens) {
      EXPECT_EQ(complaint.find("without sound"), std::string::npos) << complaint;
      EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
      EXPECT_EQ(AudioSpec.freq, c.rate);
      EXPECT_EQ(AudioSpec.format, c.format);
      EXPECT_EQ(AudioSpec.channels, 1);
      EXPECT_EQ(AudioSpec.samples, 2048);
      EXPECT_EQ(AudioSpec.callback, audio_callback);
      EXPECT_EQ(TimerStarts, 0);
      const uint32_t give_up = SDL_GetTicks() + 10000;
      while (Ticks.load() < 2 && SDL_GetTicks() < give_up) SDL_Delay(1);
      EXPECT_GE(Ticks.load(), 2) << "the callback did not run";
    } else {
      EXPECT_NE(complaint.find("cannot open the audio output"), std::string::npos) << complaint;
      EXPECT_EQ(complaint.find('\n'), complaint.size() - 1) << "one line: " << complaint;
      EXPECT_EQ(SoundMode, 0);
      EXPECT_STREQ(SoundDevice.name, "Super Orv NoSound Device 2.0c");
      EXPECT_EQ(TimerStarts, 1);
      EXPECT_EQ(RequestedPeriodMs, 24u);
      SDL_SetTimer(0, nullptr);
    }
    SDL_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the next case's driver is chosen afresh
    audio_open_at_start(false);
  }
}

TEST_F(AudioSdl, TheSilentModeAsksForATimerOfOneTickPeriod) {
  struct Case { int32_t mode, ticks_per_second; uint32_t period_ms; int starts; };
  const Case cases[] = {
      {0, 41, 24, 1},  // 1000 / 41 truncated
      {0, 22, 45, 1},
      {0, 50, 20, 1},
      {2, 41, 0, 0},  // the sound modes unpause the output instead
      {1, 41, 0, 0},
  };
  for (const Case& c : cases) {
    RequestedPeriodMs = 0;
    TimerStarts = 0;
    SoundMode = c.mode;
    audio_set_timer_start(recording_timer_start);
    music_start(c.ticks_per_second);
    EXPECT_EQ(RequestedPeriodMs, c.period_ms) << c.ticks_per_second << " ticks a second, mode " << c.mode;
    EXPECT_EQ(TimerStarts, c.starts) << c.ticks_per_second << " ticks a second, mode " << c.mode;
    SDL_SetTimer(0, nullptr);
  }
}

TEST_F(AudioSdl, TheSilentFallbackKeepsTimeFromTheTimer) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  set_stdin("2\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  audio_setup();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(SoundMode, 0);

  music_start(41);
  const uint32_t started = SDL_GetTicks();
  SDL_Delay(1000);
  const int32_t ticks = Ticks.load();
  const uint32_t elapsed = SDL_GetTicks() - started;
  // One tick per 24 ms is 41.7 a second; SDL's own 10 ms timer granularity alone would give 33.
  const int32_t expected = static_cast<int32_t>(elapsed / 24);
  EXPECT_GE(ticks, expected - 6) << elapsed << " ms";
  EXPECT_LE(ticks, expected + 2) << elapsed << " ms";
  EXPECT_EQ(CarrySamples, 0) << "no audio callback ran";
}

}  // namespace
