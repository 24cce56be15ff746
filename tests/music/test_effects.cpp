#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "music/effects.h"
#include "tests/music/replay_fixture.h"

namespace replay_test {
namespace {

using modbuild::cell;
using modbuild::effect;

struct At {
  int row;
  int tick;
  Lines ops;
};

// Channel 0 plays `rows` from row 0 at `speed` (set by Fxx on channel 3). Every tick of those
// rows sends voice 0 exactly what `expect` lists for it, and nothing on the ticks it leaves out.
struct Case {
  const char* name;
  int speed;
  std::vector<Cell> rows;
  std::vector<At> expect;
};

// Sample 1 (volume 40, finetune 0) starting C-2, as tick 0 of a row sends it.
const Lines StartC2 = {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 0"};
Lines plus(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}
Lines period(int p) { return {"v0 period " + std::to_string(p)}; }
Lines volume(int v) { return {"v0 volume " + std::to_string(v)}; }

const Case Cases[] = {
    // Vibrato: offsets 0, 11, 21, 27, 30 for sine entries 0 to 16 step 4, -30 at entry 48.
    {"vibrato 44F", 6, {cell("C-2", 1, "44F"), effect("400"), effect("400")},
     {{0, 0, StartC2}, {0, 1, period(428)}, {0, 2, period(439)}, {0, 3, period(449)},
      {0, 4, period(455)}, {0, 5, period(458)},
      {1, 1, period(455)}, {1, 2, period(449)}, {1, 3, period(439)}, {1, 4, period(428)},
      {1, 5, period(417)},
      {2, 1, period(407)}, {2, 2, period(401)}, {2, 3, period(398)}, {2, 4, period(401)},
      {2, 5, period(407)}}},
    {"vibrato and volume slide 6xy keep the vibrato", 6, {cell("C-2", 1, "44F"), effect("602")},
     {{0, 0, StartC2}, {0, 1, period(428)}, {0, 2, period(439)}, {0, 3, period(449)},
      {0, 4, period(455)}, {0, 5, period(458)},
      {1, 1, plus(period(455), volume(38))}, {1, 2, plus(period(449), volume(36))},
      {1, 3, plus(period(439), volume(34))}, {1, 4, plus(period(428), volume(32))},
      {1, 5, plus(period(417), volume(30))}}},
    {"vibrato on the ramp E41", 6, {cell("C-2", 1, "E41"), effect("44F")},
     {{0, 0, StartC2}, {1, 1, period(458)}, {1, 2, period(454)}, {1, 3, period(450)},
      {1, 4, period(446)}, {1, 5, period(443)}}},
    // E46 selects the square without moving the position; E42 also restarts it.
    {"vibrato waveforms E46 and E42", 6,
     {cell("C-2", 1, "44F"), effect("E46"), effect("400"), effect("E42"), effect("400")},
     {{0, 0, StartC2}, {0, 1, period(428)}, {0, 2, period(439)}, {0, 3, period(449)},
      {0, 4, period(455)}, {0, 5, period(458)},
      {2, 1, period(458)}, {2, 2, period(458)}, {2, 3, period(458)}, {2, 4, period(428)},
      {2, 5, period(428)},
      {4, 1, period(428)}, {4, 2, period(428)}, {4, 3, period(428)}, {4, 4, period(428)},
      {4, 5, period(458)}}},
    // Tremolo 748: depth 16, so the sine's peak adds 4080 / 127 = 32.
    {"tremolo 748", 6, {cell("C-2", 3, "748")},
     {{0, 0, {"v0 volume 20", "v0 pan 112", "v0 sample 3", "v0 period 428", "v0 offset 0"}},
      {0, 1, volume(20)}, {0, 2, volume(32)}, {0, 3, volume(42)}, {0, 4, volume(49)},
      {0, 5, volume(52)}}},
    {"tremolo limited to 0 and 64", 6, {cell("C-2", 1, "74F"), effect("700"), effect("700")},
     {{0, 0, StartC2}, {0, 1, volume(40)}, {0, 2, volume(62)}, {0, 3, volume(64)},
      {0, 4, volume(64)}, {0, 5, volume(64)},
      {1, 1, volume(64)}, {1, 2, volume(64)}, {1, 3, volume(62)}, {1, 4, volume(40)},
      {1, 5, volume(18)},
      {2, 1, volume(0)}, {2, 2, volume(0)}, {2, 3, volume(0)}, {2, 4, volume(0)},
      {2, 5, volume(0)}}},
    {"tremolo on the square E72", 6, {cell("C-2", 3, "E72"), effect("748")},
     {{0, 0, {"v0 volume 20", "v0 pan 112", "v0 sample 3", "v0 period 428", "v0 offset 0"}},
      {1, 1, volume(20)}, {1, 2, volume(20)}, {1, 3, volume(20)}, {1, 4, volume(20)},
      {1, 5, volume(52)}}},
    // Volume slide: the lower nibble only counts when the upper one is 0.
    {"volume slide A51", 6, {cell("C-2", 1, "A51")},
     {{0, 0, StartC2}, {0, 1, volume(45)}, {0, 2, volume(50)}, {0, 3, volume(55)},
      {0, 4, volume(60)}, {0, 5, volume(64)}}},
    {"volume slide A05", 6, {cell("C-2", 1, "A05")},
     {{0, 0, StartC2}, {0, 1, volume(35)}, {0, 2, volume(30)}, {0, 3, volume(25)},
      {0, 4, volume(20)}, {0, 5, volume(15)}}},
    {"volume slide A0F stops at 0", 3, {cell("C-2", 3, "A0F")},
     {{0, 0, {"v0 volume 20", "v0 pan 112", "v0 sample 3", "v0 period 428", "v0 offset 0"}},
      {0, 1, volume(5)}, {0, 2, volume(0)}}},
    // C80 is sent as it is; EA0 leaves 128 alone, A01 brings it to 64 at once.
    {"C80 then EA0 and A01", 6, {cell("C-2", 1, "C80"), effect("EA0"), effect("A01")},
     {{0, 0, {"v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 0", "v0 volume 128"}},
      {2, 1, volume(64)}, {2, 2, volume(63)}, {2, 3, volume(62)}, {2, 4, volume(61)},
      {2, 5, volume(60)}}},
    {"fine volume EAx and EBx move by one", 1,
     {cell("C-2", 1, "C3F"), effect("EA5"), effect("EA0"), effect("EB3"), effect("C00"), effect("EB1")},
     {{0, 0, {"v0 pan 112", "v0 sample 1", "v0 period 428", "v0 offset 0", "v0 volume 63"}},
      {1, 0, volume(64)}, {3, 0, volume(63)}, {4, 0, volume(0)}}},
    {"slide up 102", 6, {cell("C-2", 1, "102")},
     {{0, 0, StartC2}, {0, 1, period(426)}, {0, 2, period(424)}, {0, 3, period(422)},
      {0, 4, period(420)}, {0, 5, period(418)}}},
    {"slide up stops at 27, not 20", 2, {Cell{30, 1, 0x1, 0x0A}},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 30", "v0 offset 0"}},
      {0, 1, period(27)}}},
    {"slide down stops at 3628", 2, {Cell{3424, 1, 0x2, 0xC4}, effect("210")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 3424", "v0 offset 0"}},
      {0, 1, period(3620)}, {1, 1, period(3628)}}},
    {"fine slide up E1x at 28 and 27", 1, {Cell{28, 1, 0xE, 0x1F}, effect("E1F")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 28", "v0 offset 0",
              "v0 period 27"}}}},
    // Sample 4 is on finetune -8, whose lowest note is the table's largest period.
    {"fine slide down E2x at 3627 and 3628", 1,
     {Cell{3424, 4, 0xE, 0x11}, effect("E21"), effect("E2F")},
     {{0, 0, {"v0 volume 64", "v0 pan 112", "v0 sample 4", "v0 period 3628", "v0 offset 0",
              "v0 period 3627"}},
      {1, 0, period(3628)}}},
    {"arpeggio 037", 6, {cell("C-2", 1, "037")},
     {{0, 0, plus(StartC2, period(428))}, {0, 1, period(360)}, {0, 2, period(285)},
      {0, 3, period(428)}, {0, 4, period(360)}, {0, 5, period(285)}}},
    // Note 83 + 15 reads entry 13 of the next finetune row: 2 x 802.
    {"arpeggio past the row's end", 3, {Cell{28, 1, 0x0, 0x0F}},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 28", "v0 offset 0",
              "v0 period 28"}},
      {0, 1, period(28)}, {0, 2, period(1604)}}},
    // On finetune 15, note 83 + 15 would leave the table: held at its last entry.
    {"arpeggio past the table's end", 3, {Cell{28, 1, 0x0, 0x00}, effect("E5F"), effect("0FF")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 28", "v0 offset 0"}},
      {2, 0, period(28)}, {2, 1, period(28)}, {2, 2, period(28)}}},
    // E5x: the new finetune serves later lookups (here finetune -8's C-2, D#2 and G-2).
    {"set finetune E58 for arpeggio", 3, {cell("C-2", 1), effect("E58"), effect("037")},
     {{0, 0, StartC2}, {2, 0, period(453)}, {2, 1, period(381)}, {2, 2, period(302)}}},
    {"sample offset without a note jumps", 1, {cell("C-2", 1), effect("904")},
     {{0, 0, StartC2}, {1, 0, {"v0 offset 1024"}}}},
    {"set panning 880", 1, {effect("880")}, {{0, 0, {"v0 pan 128"}}}},
    // E8x rewrites the channel's default pan: later sample starts use it.
    {"set default panning E8F", 1, {effect("E8F"), cell("C-2", 1)},
     {{0, 0, {"v0 pan 240"}},
      {1, 0, {"v0 volume 40", "v0 pan 240", "v0 sample 1", "v0 period 428", "v0 offset 0"}}}},
    {"tone portamento reaches the target", 6, {cell("C-2", 1), cell("D-2", 0, "3FF")},
     {{0, 0, StartC2}, {1, 1, period(381)}, {1, 2, period(381)}, {1, 3, period(381)},
      {1, 4, period(381)}, {1, 5, period(381)}}},
    {"tone portamento upwards stops at the target", 6, {cell("D-2", 1), cell("C-2", 0, "310")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 381", "v0 offset 0"}},
      {1, 1, period(397)}, {1, 2, period(413)}, {1, 3, period(428)}, {1, 4, period(428)},
      {1, 5, period(428)}}},
    // Glissando sends the nearest table period not below the sliding one; the slide itself
    // goes on from the exact period.
    {"glissando", 6, {cell("C-2", 1), effect("E31"), cell("D-2", 0, "305"), effect("E30"), effect("300")},
     {{0, 0, StartC2}, {2, 1, period(428)}, {2, 2, period(428)}, {2, 3, period(428)},
      {2, 4, period(428)}, {2, 5, period(404)},
      {4, 1, period(398)}, {4, 2, period(393)}, {4, 3, period(388)}, {4, 4, period(383)},
      {4, 5, period(381)}}},
    // A sliding period that lands exactly on a table period (404, then the target 381) is sent
    // as it is, not as the next larger one.
    {"glissando on a table period", 6, {cell("C-2", 1), effect("E31"), cell("D-2", 0, "308"), effect("300")},
     {{0, 0, StartC2}, {2, 1, period(428)}, {2, 2, period(428)}, {2, 3, period(404)},
      {2, 4, period(404)}, {2, 5, period(404)},
      {3, 1, period(381)}, {3, 2, period(381)}, {3, 3, period(381)}, {3, 4, period(381)},
      {3, 5, period(381)}}},
    {"glissando above the whole row gives index 0", 2,
     {Cell{3424, 1, 0x2, 0x10}, effect("E31"), effect("301"), effect("E30")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1", "v0 period 3424", "v0 offset 0"}},
      {0, 1, period(3440)}, {2, 1, period(3424)}}},
    {"tone portamento and volume slide 5xy", 6, {cell("C-2", 1), cell("D-2", 0, "305"), effect("520")},
     {{0, 0, StartC2}, {1, 1, period(423)}, {1, 2, period(418)}, {1, 3, period(413)},
      {1, 4, period(408)}, {1, 5, period(403)},
      {2, 1, plus(period(398), volume(42))}, {2, 2, plus(period(393), volume(44))},
      {2, 3, plus(period(388), volume(46))}, {2, 4, plus(period(383), volume(48))},
      {2, 5, plus(period(381), volume(50))}}},
    // Retrigger: tick 0 already started the note; a cell without a note retriggers nothing.
    {"retrigger E93", 6, {cell("C-2", 1, "E93"), effect("E93")},
     {{0, 0, StartC2}, {0, 3, {"v0 volume 40", "v0 period 428", "v0 offset 0"}}}},
    {"retrigger E92", 6, {cell("C-2", 1, "E92")},
     {{0, 0, StartC2}, {0, 2, {"v0 volume 40", "v0 period 428", "v0 offset 0"}},
      {0, 4, {"v0 volume 40", "v0 period 428", "v0 offset 0"}}}},
    {"retrigger E90 never", 6, {cell("C-2", 1, "E90")}, {{0, 0, StartC2}}},
    // Note cut sends 0 but keeps the channel's volume for later slides.
    {"note cut EC9 on the last tick", 6, {cell("C-2", 1, "EC9")}, {{0, 0, StartC2}, {0, 5, volume(0)}}},
    {"note cut EC6 at speed 6 on the last tick", 6, {cell("C-2", 1, "EC6")},
     {{0, 0, StartC2}, {0, 5, volume(0)}}},
    {"note cut EC0 never", 6, {cell("C-2", 1, "EC0")}, {{0, 0, StartC2}}},
    {"note cut EC2 keeps the volume", 6, {cell("C-2", 1, "EC2"), effect("A01")},
     {{0, 0, StartC2}, {0, 2, volume(0)}, {1, 1, volume(39)}, {1, 2, volume(38)},
      {1, 3, volume(37)}, {1, 4, volume(36)}, {1, 5, volume(35)}}},
    // Note delay: the sample binds on tick 0; ED0 never plays the note.
    {"note delay ED0 never", 6, {cell("C-2", 1, "ED0")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1"}}}},
    {"note delay ED9 on the last tick", 6, {cell("C-2", 1, "ED9")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1"}},
      {0, 5, {"v0 volume 40", "v0 period 428", "v0 offset 0"}}}},
    {"note delay ED6 at speed 6 on the last tick", 6, {cell("C-2", 1, "ED6")},
     {{0, 0, {"v0 volume 40", "v0 pan 112", "v0 sample 1"}},
      {0, 5, {"v0 volume 40", "v0 period 428", "v0 offset 0"}}}},
    {"note delay ED2 without a sample", 6, {cell("C-2", 1), cell("D-2", 0, "ED2"), effect("037")},
     {{0, 0, StartC2}, {1, 2, {"v0 volume 40", "v0 period 381", "v0 offset 0"}},
      {2, 0, period(381)}, {2, 1, period(320)}, {2, 2, period(254)}, {2, 3, period(381)},
      {2, 4, period(320)}, {2, 5, period(254)}}},
    {"set speed F20 and up change nothing", 6, {cell("C-2", 1, "F20"), cell("D-2")},
     {{0, 0, StartC2}, {1, 0, {"v0 period 381", "v0 offset 0"}}}},
};

TEST_F(Replay, EffectCases) {
  for (const Case& c : Cases) {
    ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
    char speed[4];
    std::snprintf(speed, sizeof(speed), "F%02X", c.speed);
    builder.cell(0, 0, 3, effect(speed));
    for (size_t row = 0; row < c.rows.size(); ++row) builder.cell(0, static_cast<int>(row), 0, c.rows[row]);
    load(builder);
    const int ticks = static_cast<int>(c.rows.size()) * c.speed;
    play(ticks);
    std::map<std::pair<int, int>, Lines> expected;
    for (const At& at : c.expect) expected[{at.row, at.tick}] = at.ops;
    for (int t = 0; t < ticks; ++t) {
      const std::pair<int, int> row_tick{t / c.speed, t % c.speed};
      EXPECT_EQ(RecordingDevice::at(static_cast<uint32_t>(t + 1), 0), expected[row_tick])
          << c.name << ": row " << row_tick.first << " tick " << row_tick.second;
    }
  }
}

TEST_F(Replay, EffectMemoryAfterTheCases) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
  builder.row(0, 0, {cell("C-2", 1, "E8C"), cell("C-2", 1, "E31"), cell("C-2", 1, "E62")});
  load(builder);
  play(1);
  EXPECT_EQ(DefaultPanTable[0], 12);
  EXPECT_EQ(Channels[1].glissando, 1);
  // pt_reset keeps the glissando switch and E8x's pans; the rest of the channel starts over.
  pt_reset();
  EXPECT_EQ(DefaultPanTable[0], 12);
  EXPECT_EQ(Channels[1].glissando, 1);
  EXPECT_EQ(Channels[2].loop_count, 0);
  EXPECT_EQ(Channels[0].period, 0);
}

// E47 plays the random waveform from the position where the vibrato stood.
TEST_F(Replay, RandomVibratoWaveform) {
  ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
  builder.row(0, 0, {cell("C-2", 1, "44F")}).row(0, 1, {effect("E47")}).row(0, 2, {effect("400")});
  load(builder);
  play(18);
  for (int tick = 1; tick < 6; ++tick) {
    const int position = 20 + 4 * (tick - 1);
    const int expected = 428 + WaveformTable[3][position] * 15 / 127;
    EXPECT_EQ(RecordingDevice::at(static_cast<uint32_t>(12 + tick + 1), 0), period(expected)) << tick;
  }
}

TEST_F(Replay, ResetBuildsRampAndRandomWaveforms) {
  load(with_samples(ModuleBuilder()).orders({0}));
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(WaveformTable[1][i], 255 - 8 * i);
    EXPECT_GE(WaveformTable[3][i], -256);
    EXPECT_LE(WaveformTable[3][i], 254);
  }
  EXPECT_EQ(WaveformTable[0][16], 255);
  EXPECT_EQ(WaveformTable[0][48], -255);
  EXPECT_EQ(WaveformTable[2][15], 0);
  EXPECT_EQ(WaveformTable[2][16], 255);
  EXPECT_EQ(WaveformTable[2][48], -256);
  EXPECT_EQ(Player.vibrato_waveform, WaveformTable[0]);
  EXPECT_EQ(Player.tremolo_waveform, WaveformTable[0]);
}

// What one module sets for the run (glissando, E8x's pan table, the
// random waveform's generator) must not reach the next module a player loads: after pt_new_song
// the second module drives the device exactly as it does when loaded first.
TEST_F(Replay, ANewSongStartsFromTheProgramsStartState) {
  struct Case {
    const char* name;
    Cell setter;  // on channel 0 of the first module
    std::vector<Cell> second;  // channel 0, row by row, of the second module
  };
  const Case cases[] = {
      {"glissando E31", cell("C-2", 1, "E31"), {cell("C-2", 1), cell("D-2", 0, "303"), effect("300"), effect("300")}},
      {"pan table E8C", cell("C-2", 1, "E8C"), {cell("C-2", 1), cell("D-2", 2)}},
      {"random waveform", cell("C-2", 1, "E47"), {cell("C-2", 1, "44F"), effect("E47"), effect("400"), effect("400")}},
  };
  auto build = [](const std::vector<Cell>& cells) {
    ModuleBuilder builder = with_samples(ModuleBuilder()).orders({0});
    for (size_t r = 0; r < cells.size(); ++r) builder.row(0, static_cast<int>(r), {cells[r]});
    return builder.build();
  };
  auto play_second = [&](const Case& c, bool first_module_before, bool new_song) {
    std::vector<uint8_t> first = build({c.setter, effect("E47"), effect("400")});
    std::vector<uint8_t> second = build(c.second);
    pt_new_song();
    if (first_module_before) {
      EXPECT_EQ(pt_init(first.data(), first.size()), 1);
      play(18);
    }
    if (new_song) pt_new_song();
    EXPECT_EQ(pt_init(second.data(), second.size()), 1);
    RecordingDevice::clear();
    RecordingDevice::tick = 0;
    play(static_cast<int>(c.second.size()) * 6);
    return RecordingDevice::all();
  };
  for (const Case& c : cases) {
    const Lines alone = play_second(c, false, true);
    EXPECT_EQ(play_second(c, true, true), alone) << c.name;
    // A restart of the same module (pt_reset alone) keeps what the song set.
    EXPECT_NE(play_second(c, true, false), alone) << c.name << " (the case does not reach the next module)";
  }
}

}  // namespace
}  // namespace replay_test
