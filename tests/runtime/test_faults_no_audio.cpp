// No audio device: the demo's start-up falls back to the silent device, says so in one line,
// and the SDL timer then drives the real replayer at 41 ticks a second, so the show keeps time.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "tests/support/module_builder.h"

namespace {

// Rows played since order 0, row 0, for a song of 64-row patterns.
int32_t rows_played(int32_t position) { return position / 100 * 64 + position % 100; }

TEST(NoAudioDevice, TheShowRunsSilentlyAndInTime) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // The demo's start-up order: SDL (without audio when that cannot start), the sound mode word
  // pushed back onto standard input, the sound set-up, the module, then the music.
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) {
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  std::ungetc('\n', stdin);
  std::ungetc('2', stdin);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  audio_setup();
  audio_set_tick(pt_tick);
  testing::internal::GetCapturedStdout();
  const std::string complaint = testing::internal::GetCapturedStderr();
  EXPECT_EQ(complaint.find('\n'), complaint.size() - 1) << "one line: " << complaint;
  EXPECT_NE(complaint.find("without sound"), std::string::npos) << complaint;
  EXPECT_EQ(SoundMode, 0);
  EXPECT_STREQ(SoundDevice.name, "Super Orv NoSound Device 2.0c");

  // Speed 1 (F01): one row a tick, so the position counts the ticks.
  modbuild::ModuleBuilder builder;
  builder.orders({0, 1, 2, 3}).sample(1, modbuild::SampleHeader{64, 0, 64, 0, 1});
  builder.cell(0, 0, 0, modbuild::cell("C-2", 1, "F01"));
  std::vector<uint8_t> image = builder.build();
  ASSERT_EQ(pt_init(image.data(), image.size()), 1) << pt_last_error();

  music_start(41);
  const uint32_t begin = SDL_GetTicks();
  while (pt_position() < 0 && SDL_GetTicks() - begin < 2000) SDL_Delay(1);
  ASSERT_GE(pt_position(), 0) << "the silent timer never ticked";

  const uint32_t t0 = SDL_GetTicks();
  const int32_t rows0 = rows_played(pt_position());
  SDL_Delay(2000);
  const uint32_t t1 = SDL_GetTicks();
  const int32_t rows1 = rows_played(pt_position());
  // One tick per 24 ms is 41.7 a second; the range allows for a loaded machine's timer.
  const double ticks_per_second = (rows1 - rows0) * 1000.0 / (t1 - t0);
  RecordProperty("ticks_per_second", std::to_string(ticks_per_second));
  EXPECT_GT(ticks_per_second, 36.0) << rows1 - rows0 << " ticks in " << t1 - t0 << " ms";
  EXPECT_LT(ticks_per_second, 46.0) << rows1 - rows0 << " ticks in " << t1 - t0 << " ms";
  EXPECT_EQ(CarrySamples, 0) << "nothing rendered";
  SDL_Quit();
}

}  // namespace
