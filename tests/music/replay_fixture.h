// Loads a built module into the replayer with the recording device installed, and plays it
// tick by tick; tick n of the log is the n-th pt_tick call after the load.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "music/player_state.h"
#include "music/replayer.h"
#include "support/module_builder.h"
#include "support/recording_device.h"

namespace replay_test {

using modbuild::Cell;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;
using recdev::RecordingDevice;
using Lines = std::vector<std::string>;

// Samples every test module carries: 1 plain, 2 and 3 quieter, 4 on finetune -8, 5 on +1.
inline ModuleBuilder with_samples(ModuleBuilder builder) {
  builder.sample(1, {16, 0, 40, 0, 1})
      .sample(2, {16, 0, 30, 0, 1})
      .sample(3, {16, 0, 20, 0, 1})
      .sample(4, {16, 8, 64, 0, 1})
      .sample(5, {16, 1, 64, 0, 1});
  return builder;
}

class Replay : public ::testing::Test {
 protected:
  void SetUp() override { RecordingDevice::install(); }

  // A fresh program's state: pt_reset keeps glissando, pans and E8x's table for the run.
  static void start_like_a_fresh_program() {
    static const uint8_t FreshPans[4] = {7, 9, 9, 7};
    for (int32_t ch = 0; ch < MaxChannels; ++ch) {
      DefaultPanTable[ch] = FreshPans[ch % 4];
      Channels[ch].glissando = 0;
      Channels[ch].panning = 0;
    }
  }

  void load(const ModuleBuilder& builder) {
    image = builder.build();
    start_like_a_fresh_program();
    ASSERT_EQ(pt_init(image.data(), image.size()), 1) << pt_last_error();
    RecordingDevice::clear();
  }

  // Plays `count` ticks; returns pt_position after each.
  std::vector<int32_t> play(int count) {
    std::vector<int32_t> positions;
    for (int i = 0; i < count; ++i) {
      ++RecordingDevice::tick;
      pt_tick();
      positions.push_back(pt_position());
    }
    return positions;
  }

  std::vector<uint8_t> image;
};

}  // namespace replay_test
