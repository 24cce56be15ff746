// Faults the module fuzzer found in the loader and the replayer, each kept as a small module
// that once read or wrote outside its buffers. They run under the sanitizer build too.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/music/replay_fixture.h"

namespace replay_test {
namespace {

using modbuild::cell;
using modbuild::effect;

// A position jump sets the order to xx - 1 and leaves the move to the next row start; a
// pattern loop later in the same row sets the row back, so that row start does not pass row
// 63. The order must still land inside the order table (it once read entry -1, or entry 200).
TEST_F(Replay, JumpWithALoopOnTheSameRowStaysInsideTheOrderTable) {
  struct Case {
    const char* jump;
    uint8_t restart;
    const char* period_played;  // at the next row start: C-2 is pattern 0, D-2 pattern 1
  };
  const Case cases[] = {
      {"B00", 1, "v0 period 428"},  // order -1 moves on to order 0, where the jump points
      {"BC9", 1, "v0 period 381"},  // order 200 moves on past the song's end, to the restart
      {"BFF", 1, "v0 period 381"},
  };
  for (const Case& c : cases) {
    ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0, 1}).restart(c.restart);
    builder.row(0, 0, {cell("C-2", 1, c.jump), effect("E61")});
    builder.row(1, 0, {cell("D-2", 1)});
    load(builder);
    play(7);
    const Lines row_start = RecordingDevice::at(7, 0);
    EXPECT_NE(std::find(row_start.begin(), row_start.end(), c.period_played), row_start.end())
        << c.jump << ": " << ::testing::PrintToString(row_start);
  }
}

}  // namespace
}  // namespace replay_test
