#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "sound/sound_device.h"
#include "tests/music/replay_fixture.h"

namespace replay_test {
namespace {

using modbuild::cell;
using modbuild::effect;

TEST_F(Replay, PositionIsMinus37UntilTheFirstTick) {
  load(with_samples(ModuleBuilder()).orders({0}));
  EXPECT_EQ(pt_position(), -37);
  EXPECT_EQ(play(1), std::vector<int32_t>{0});
  EXPECT_EQ(Player.tick, 0u);
}

TEST_F(Replay, SpeedSixPlaysRowsOnCallsOneSevenThirteen) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
  builder.row(0, 0, {cell("C-2", 1)}).row(0, 1, {cell("D-2")}).row(0, 2, {cell("E-2")});
  load(builder);
  const std::vector<int32_t> positions = play(13);
  EXPECT_EQ(RecordingDevice::at(1), (Lines{"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 0"}));
  EXPECT_EQ(RecordingDevice::at(7), (Lines{"v0 period 381", "v0 offset 0"}));
  EXPECT_EQ(RecordingDevice::at(13), (Lines{"v0 period 339", "v0 offset 0"}));
  for (uint32_t t : {2u, 3u, 4u, 5u, 6u, 8u, 12u}) {
    EXPECT_TRUE(RecordingDevice::at(t).empty()) << "tick " << t;
    EXPECT_EQ(RecordingDevice::count(t), 4u) << "one selection per channel, tick " << t;
  }
  EXPECT_EQ(positions[5], 0);
  EXPECT_EQ(positions[6], 1);
  EXPECT_EQ(positions[12], 2);
}

// Sample and note handling of tick 0, channel 0 (pan 112) and channel 1 (pan 144).
TEST_F(Replay, RowWorkOfSampleAndNote) {
  struct Case {
    const char* name;
    std::vector<Cell> first_row;   // the channel's earlier row, or empty
    Cell cell;
    int channel;
    Lines ops;
  };
  const Case cases[] = {
      {"note and sample", {}, cell("C-2", 1), 0,
       {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 0"}},
      {"pan of channel 1", {}, cell("C-2", 2), 1,
       {"v1 volume 30", "v1 pan 144", "v1 sample 2", "v1 period 428", "v1 offset 0"}},
      {"sample finetune picks the row", {}, cell("C-1", 4), 0,
       {"v0 volume 64", "v0 pan 112", "v0 sample 4", "v0 period 907", "v0 offset 0"}},
      // A sample number alone resets the volume and swaps the data without restarting it.
      {"sample without note", {cell("C-2", 1, "C10")}, cell("---", 2), 0,
       {"v0 volume 30", "v0 pan 112", "v0 sample 2"}},
      // A note alone keeps the channel's last sample and its finetune.
      {"note without sample", {cell("C-2", 5)}, cell("D-2"), 0, {"v0 period 379", "v0 offset 0"}},
      // On a channel that never had a sample, finetune 0 and offset 0 restart the voice.
      {"note on a fresh channel", {}, cell("D-2"), 0, {"v0 period 381", "v0 offset 0"}},
      {"set volume replaces the sample's", {}, cell("C-2", 1, "C20"), 0,
       {"v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 0", "v0 volume 32"}},
      {"set panning replaces the default", {}, cell("C-2", 1, "850"), 0,
       {"v0 volume 40", "v0 sample 1", "v0 period 428", "v0 offset 0", "v0 pan 80"}},
      {"sample offset starts the note there", {}, cell("C-2", 1, "902"), 0,
       {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 512"}},
      {"tone portamento only aims", {cell("C-2", 1)}, cell("D-2", 1, "305"), 0,
       {"v0 volume 40", "v0 pan 112", "v0 sample 1"}},
      {"tone portamento and volume slide only aims", {cell("C-2", 1)}, cell("D-2", 0, "501"), 0, {}},
      {"note delay waits", {}, cell("C-2", 1, "ED2"), 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1"}},
      {"no note, no sample", {cell("C-2", 1)}, cell("---"), 0, {}},
  };
  for (const Case& c : cases) {
    ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
    // Speed 1: every tick is a row start.
    builder.cell(0, 0, 3, effect("F01"));
    if (!c.first_row.empty()) builder.cell(0, 0, c.channel, c.first_row[0]);
    builder.cell(0, 1, c.channel, c.cell);
    load(builder);
    play(2);
    EXPECT_EQ(RecordingDevice::at(2, c.channel), c.ops) << c.name;
  }
}

TEST_F(Replay, TonePortamentoTargetComesWithTheNote) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
  builder.row(0, 0, {cell("C-2", 5)}).row(0, 1, {cell("D-2", 0, "3FF")});
  load(builder);
  play(8);
  // Finetune +1: C-2 is 425, D-2 is 379.
  EXPECT_EQ(RecordingDevice::at(1, 0).at(3), "v0 period 425");
  EXPECT_EQ(RecordingDevice::at(8), (Lines{"v0 period 379"}));
  EXPECT_EQ(Channels[0].porta_target, 379);
  EXPECT_EQ(Channels[0].note, 36);  // the aimed-at note is not the channel's note
}

// Channels with delays 2 and 1: the row is held for two more rows; each held row's first
// tick sends nothing at all, while the other ticks go on with the row's tick effects.
TEST_F(Replay, PatternDelayHoldsForTheLargestCount) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
  builder.row(0, 0, {cell("C-2", 1, "EE2"), effect("EE1"), cell("C-2", 1, "A01"), effect("F02")});
  builder.row(0, 1, {cell("D-2")});
  load(builder);
  const std::vector<int32_t> positions = play(7);
  for (uint32_t held : {3u, 5u}) EXPECT_EQ(RecordingDevice::count(held), 0u) << "tick " << held;
  EXPECT_EQ(RecordingDevice::at(2), (Lines{"v2 volume 39"}));
  EXPECT_EQ(RecordingDevice::at(4), (Lines{"v2 volume 38"}));
  EXPECT_EQ(RecordingDevice::at(6), (Lines{"v2 volume 37"}));
  EXPECT_EQ(RecordingDevice::at(7), (Lines{"v0 period 381", "v0 offset 0"}));
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(Replay, SpeedZeroRepeatsTheRowWorkEveryTick) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
  builder.row(0, 0, {cell("C-2", 1), cell("---"), cell("---"), effect("F00")});
  load(builder);
  const std::vector<int32_t> positions = play(4);
  const Lines start = {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 0"};
  for (uint32_t t = 1; t <= 4; ++t) EXPECT_EQ(RecordingDevice::at(t), start) << "tick " << t;
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(Player.speed, 0u);
}

// Speed 1: no tick effects, so 3xx, 4xy and 7xy, which store their parameters on later
// ticks, do nothing at all.
TEST_F(Replay, SpeedOneRunsNoTickEffects) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
  builder.row(0, 0, {cell("C-2", 1), cell("C-2", 1), cell("C-2", 1), effect("F01")});
  builder.row(0, 1, {effect("305"), effect("447"), effect("748"), effect("A0F")});
  builder.row(0, 2, {effect("300"), effect("400"), effect("700"), effect("11F")});
  load(builder);
  play(3);
  EXPECT_TRUE(RecordingDevice::at(2).empty());
  EXPECT_TRUE(RecordingDevice::at(3).empty());
  EXPECT_EQ(Channels[0].porta_speed, 0);
  EXPECT_EQ(Channels[1].vibrato_depth, 0);
  EXPECT_EQ(Channels[2].tremolo_depth, 0);
}

// The order and row after every tick at speed 1 (one row a tick).
TEST_F(Replay, OrderAndRowFollowTheSong) {
  struct Case {
    const char* name;
    ModuleBuilder builder;
    int skip;  // ticks played before the positions compared
    std::vector<int32_t> positions;
  };
  auto song = [](const std::vector<uint8_t>& orders) {
    ModuleBuilder builder = with_samples(ModuleBuilder()).orders(orders);
    for (int p = 0; p < 4; ++p) builder.cell(p, 0, 3, effect("F01"));
    return builder;
  };
  const Case cases[] = {
      {"rows and orders", song({0, 1}), 62, {62, 63, 100, 101}},
      {"past the last order to the restart", song({0, 1}).restart(1), 126, {162, 163, 100, 101}},
      // Every order advance of an empty song lands on the restart position.
      {"song length 0", song({0, 1, 2}).song_length(0).restart(2), 0, {200, 201}},
      {"song length 0, after row 63", song({0, 1, 2}).song_length(0).restart(2), 62, {262, 263, 200}},
      // A restart at or past the song length plays that entry's pattern for ever.
      {"restart past the song length", song({0, 1, 0, 0, 0, 3}).song_length(2).restart(5), 126,
       {162, 163, 500, 501}},
      {"restart past the song length, again", song({0, 1, 0, 0, 0, 3}).song_length(2).restart(5), 190,
       {562, 563, 500}},
      {"restart at the song length", song({0, 1, 2}).song_length(2).restart(2), 127, {163, 200}},
      {"pattern break D15", song({0, 1}).cell(0, 2, 0, effect("D15")), 1, {1, 63, 115, 116}},
      {"pattern break D0F is row 15", song({0, 1}).cell(0, 2, 0, effect("D0F")), 2, {63, 115}},
      {"pattern break row 99 held at 63", song({0, 1}).cell(0, 2, 0, effect("D99")), 2, {63, 163, 0}},
      {"pattern break on the last order", song({0, 1}).cell(1, 0, 0, effect("D05")), 64, {163, 5}},
      {"position jump", song({0, 1, 2}).cell(0, 1, 0, effect("B02")), 0, {0, 163, 200, 201}},
      {"jump past the song length", song({0, 1, 2}).restart(1).cell(0, 1, 0, effect("B07")), 1,
       {663, 100}},
      {"jump to the song length", song({0, 1, 2}).restart(1).cell(0, 1, 0, effect("B03")), 1, {263, 100}},
      {"B00 restarts the song", song({0, 1}).restart(1).cell(1, 1, 0, effect("B00")), 64, {100, -37, 0}},
      {"jump and break on one row",
       song({0, 1, 2}).cell(0, 1, 0, effect("B02")).cell(0, 1, 1, effect("D10")), 1, {163, 210}},
      {"break then jump on one row",
       song({0, 1, 2}).cell(0, 1, 0, effect("D10")).cell(0, 1, 1, effect("B02")), 1, {163, 210}},
  };
  for (const Case& c : cases) {
    load(c.builder);
    play(c.skip);
    EXPECT_EQ(play(static_cast<int>(c.positions.size())), c.positions) << c.name;
  }
}

// Rows 8 to 12 play three times; the loop count is back at 0 afterwards.
TEST_F(Replay, PatternLoopReplaysItsRows) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0, 1});
  builder.cell(0, 0, 3, effect("F01")).cell(0, 8, 1, effect("E60")).cell(0, 12, 1, effect("E62"));
  load(builder);
  play(8);
  std::vector<int32_t> expected;
  for (int pass = 0; pass < 3; ++pass) {
    for (int row = 8; row <= 11; ++row) expected.push_back(row);
    expected.push_back(pass < 2 ? 7 : 12);  // after the jump the row reads loop row - 1
  }
  expected.push_back(13);
  EXPECT_EQ(play(static_cast<int>(expected.size())), expected);
  EXPECT_EQ(Channels[1].loop_count, 0);
}

// During the rest of a row with a break, a jump or a loop, the position shows where the
// command pointed the row (and order); the move itself comes with the next row.
TEST_F(Replay, PositionDuringBreakJumpAndLoopRows) {
  struct Case {
    const char* name;
    Cell cell;
    std::vector<int32_t> positions;  // ticks 1 to 7 at speed 6
  };
  const Case cases[] = {
      {"pattern break", effect("D20"), {63, 63, 63, 63, 63, 63, 120}},
      {"position jump", effect("B03"), {263, 263, 263, 263, 263, 263, 300}},
      {"loop back to row 0", effect("E61"), {-1, -1, -1, -1, -1, -1, 0}},
  };
  for (const Case& c : cases) {
    ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0, 1, 2, 3});
    builder.cell(0, 0, 0, c.cell);
    load(builder);
    EXPECT_EQ(play(7), c.positions) << c.name;
  }
}

// The main thread reads the position while another thread ticks, without a lock: every
// read is a whole order and a whole row (run under ThreadSanitizer by the sanitizer build).
TEST_F(Replay, PositionReadsWhileAnotherThreadTicks) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0, 1, 2});
  builder.cell(0, 0, 3, effect("F01")).cell(1, 5, 0, effect("D10")).cell(2, 7, 1, effect("B01"));
  load(builder);
  RecordingDevice::events.reserve(200000);
  std::atomic<bool> reading{false};
  std::atomic<bool> done{false};
  std::thread ticker([&reading, &done] {
    // Ticks only once the reader is there, so that a slow start of this test's own thread
    // cannot leave it without a read.
    while (!reading.load()) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) pt_tick();
    done.store(true);
  });
  int reads = 0;
  reading.store(true);
  while (!done.load()) {
    const int32_t position = pt_position();
    const int32_t order = (position + 100) / 100 - 1;
    const int32_t row = position - order * 100;
    ASSERT_TRUE(position == -37 || (order >= 0 && order <= 2 && row >= 0 && row <= 63)) << position;
    ++reads;
  }
  ticker.join();
  EXPECT_GT(reads, 0);
}

// A song at speed 1 in which every row jumps: order k plays only row JumpRows[k], which jumps
// (Bxx) to order k + 1 and breaks (Dxy) to that order's row, the last order back to order 0.
// Each row start thus changes order and row together, to pairs that no other moment of the
// song shows: a reader that paired the new row with the old order would see a position the
// song never had.
constexpr int JumpOrders = 8;
constexpr int32_t JumpRows[JumpOrders] = {0, 7, 16, 25, 34, 43, 52, 61};

ModuleBuilder jumping_song() {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0, 1, 2, 3, 4, 5, 6, 7});
  builder.cell(0, 0, 0, effect("F01"));
  for (int k = 0; k < JumpOrders; ++k) {
    const int next = (k + 1) % JumpOrders;
    const Cell jump{0, 0, 0xB, static_cast<uint8_t>(next)};
    // The break row is written as two decimal digits.
    const Cell brk{0, 0, 0xD, static_cast<uint8_t>(JumpRows[next] / 10 * 16 + JumpRows[next] % 10)};
    builder.cell(k, JumpRows[k], 1, cell("C-2", 1)).cell(k, JumpRows[k], 2, jump);
    builder.cell(k, JumpRows[k], 3, brk);
  }
  return builder;
}

// Every position the song can be in: before the first tick (-37), on each jump row as it
// starts, and after its jump (order k, row 63; the last order's B00 gives order -1, row 63).
std::set<int32_t> jumping_song_positions() {
  std::set<int32_t> positions{-37};
  for (int k = 0; k < JumpOrders; ++k) {
    positions.insert(k * 100 + JumpRows[k]);
    positions.insert(k + 1 < JumpOrders ? k * 100 + 63 : -37);
  }
  return positions;
}

TEST_F(Replay, TheJumpingSongGoesThroughItsPositions) {
  load(jumping_song());
  std::vector<int32_t> seen;
  static std::vector<int32_t>* Seen = &seen;
  // At voice 0 the row start has happened and no effect of the row has run yet.
  RecordingDevice::on_select = [](int32_t voice) {
    if (voice == 0) Seen->push_back(pt_position());
  };
  const std::vector<int32_t> after = play(2 * JumpOrders);
  RecordingDevice::on_select = nullptr;
  for (int tick = 0; tick < 2 * JumpOrders; ++tick) {
    const int k = tick % JumpOrders;
    EXPECT_EQ(seen[static_cast<size_t>(tick)], k * 100 + JumpRows[k]) << "start of tick " << tick + 1;
    EXPECT_EQ(after[static_cast<size_t>(tick)], k + 1 < JumpOrders ? k * 100 + 63 : -37)
        << "after tick " << tick + 1;
  }
}

// One thread ticks the jumping song flat out while this one reads the position without a
// pause: every read must be a position the song can be in. The number of ticks is fixed
// (DEMO_POSITION_TICKS changes it for a longer hunt).
TEST_F(Replay, EveryConcurrentReadIsAPositionTheSongHad) {
  install_nosound_device();
  image = jumping_song().build();
  ASSERT_EQ(pt_init(image.data(), image.size()), 1) << pt_last_error();
  const char* asked = std::getenv("DEMO_POSITION_TICKS");
  const long ticks = asked ? std::atol(asked) : 1000000;
  bool possible[JumpOrders * 100 + 200] = {};  // positions -100 to 899 at index + 100
  for (int32_t p : jumping_song_positions()) possible[p + 100] = true;

  std::atomic<bool> reading{false};
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!reading.load()) std::this_thread::yield();
    for (long i = 0; i < ticks; ++i) pt_tick();
    done.store(true);
  });
  uint64_t reads = 0, bad = 0;
  std::set<int32_t> bad_positions;
  reading.store(true);
  while (!done.load(std::memory_order_relaxed)) {
    const int32_t position = pt_position();
    ++reads;
    if (position < -100 || position >= JumpOrders * 100 + 100 || !possible[position + 100]) {
      ++bad;
      if (bad_positions.size() < 8) bad_positions.insert(position);
    }
  }
  ticker.join();
  std::printf("%lu ticks, %llu reads, %llu impossible\n", ticks,
              static_cast<unsigned long long>(reads), static_cast<unsigned long long>(bad));
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(bad, 0u) << "first impossible positions: " << testing::PrintToString(bad_positions);
}

}  // namespace
}  // namespace replay_test
