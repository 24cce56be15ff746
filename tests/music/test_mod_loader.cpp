/*
 * Builds small module images in memory, passes them to the loader and compares the converted
 * cells, LoadedSong, SampleInfoTable and the calls the recording device took down. A successful
 * load converts the pattern cells inside the image, and LoadedSong and the device events then
 * point into that buffer. A test therefore loads first and reads while the image still stands. The
 * refusal tests check that a bad image changes neither its own bytes nor the song loaded before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "music/mod_loader.h"
#include "music/period_table.h"
#include "music/replayer.h"
#include "support/module_builder.h"
#include "support/recording_device.h"

using modbuild::Cell;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;
using recdev::RecordingDevice;

namespace {

class ModLoader : public ::testing::Test {
 protected:
  void SetUp() override { RecordingDevice::install(); }

  // Keeps the built bytes in the fixture, as LoadedSong.pattern_starts points into them after a
  // load. A second call replaces the buffer and leaves pointers from the earlier load stale.
  int load(const ModuleBuilder& builder) {
    image = builder.build();
    return pt_takemod(image.data(), image.size());
  }
  // Cells lie row by row with the channels side by side: with 4 channels, row 3 channel 2 is cell
  // 3 * 4 + 2 = 14 of the pattern. Valid only after a successful load, since both the pattern
  // start and the channel count come from LoadedSong.
  const uint8_t* converted_cell(int pattern, int row, int channel) const {
    return LoadedSong.pattern_starts[pattern] +
           (row * static_cast<int>(LoadedSong.channel_count) + channel) * CellSize;
  }

  std::vector<uint8_t> image;
};

TEST_F(ModLoader, ConvertsPeriodsToNoteIndicesOnRowZero) {
  struct Case {
    uint16_t period;
    uint8_t note;
  };
  // A period becomes the first note whose row 0 period is not above it. So 430 gives note 36
  // (428), 427 slips past 428 to note 37 (404), and 3500 gives note 0. Nothing in the row is as
  // low as 27, so 27 and 1 give NoNote, like the empty period 0.
  const Case cases[] = {
      {856, 24}, {113, 59}, {85, 64},  {0, NoNote}, {3500, 0}, {3424, 0},
      {28, 83},  {27, NoNote}, {1, NoNote}, {430, 24 + 12}, {427, 24 + 13},
  };
  ModuleBuilder builder;
  for (size_t i = 0; i < std::size(cases); ++i)
    builder.cell(0, static_cast<int>(i), 0, Cell{cases[i].period, 0, 0, 0});
  ASSERT_EQ(load(builder), 1);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(converted_cell(0, static_cast<int>(i), 0)[CellNote], cases[i].note)
        << "period " << cases[i].period;
}

TEST_F(ModLoader, SplitsSampleNumberCommandAndParameter) {
  struct Case {
    uint8_t b0, b1, b2, b3;
    uint8_t sample, note, command, param;
  };
  // The sample number is split over the high nibbles of b0 and b2, the period over the low nibble
  // of b0 and all of b1. The last case has sample 255, which turns into 0, while its note 24 and
  // command 1 are kept.
  const Case cases[] = {
      {0x11, 0xAC, 0xFC, 0x40, 31, 36, 0xC, 0x40},  // 0x10 + 0x0F, period 0x1AC = 428
      {0x03, 0x58, 0x1E, 0x93, 1, 24, 0xE, 0x93},   // period 0x358 = 856
      {0x00, 0x00, 0x0F, 0x06, 0, NoNote, 0xF, 0x06},
      // Sample numbers past 31 have no entry in the sample tables: played as no sample.
      {0x20, 0x00, 0x00, 0x00, 0, NoNote, 0, 0},
      {0xF3, 0x58, 0xF1, 0xFF, 0, 24, 0x1, 0xFF},
  };
  ModuleBuilder builder;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    builder.raw_cell(0, static_cast<int>(i), 1, c.b0, c.b1, c.b2, c.b3);
  }
  ASSERT_EQ(load(builder), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint8_t* cell = converted_cell(0, static_cast<int>(i), 1);
    const Case& c = cases[i];
    EXPECT_EQ(cell[CellSample], c.sample) << "case " << i;
    EXPECT_EQ(cell[CellNote], c.note) << "case " << i;
    EXPECT_EQ(cell[CellCommand], c.command) << "case " << i;
    EXPECT_EQ(cell[CellParam], c.param) << "case " << i;
  }
}

TEST_F(ModLoader, ReadsSampleHeaders) {
  struct Case {
    SampleHeader header;
    uint8_t finetune, volume;
    uint32_t loop_start, loop_length;
  };
  // Lengths and loops are stored in 2-byte words, so 8 words read as 16 bytes. Volumes stop at 64.
  // A loop of 6 and 4 words is bytes 12 to 20 and is cut to length 4 to end at 16; one starting at
  // byte 40 moves to 16 with length 0.
  const Case cases[] = {
      {{8, 0x00, 64, 0, 1}, 0, 64, 0, 2},
      {{8, 0x1F, 65, 0, 1}, 15, 64, 0, 2},  // only the finetune nibble counts
      {{8, 0x08, 255, 2, 4}, 8, 64, 4, 8},
      {{8, 0x07, 0, 1, 0}, 7, 0, 2, 0},
      // Loops past the sample's end are clamped to it, as players do.
      {{8, 0x00, 10, 6, 4}, 0, 10, 12, 4},
      {{8, 0x00, 10, 20, 4}, 0, 10, 16, 0},
  };
  ModuleBuilder builder;
  for (size_t i = 0; i < std::size(cases); ++i) builder.sample(static_cast<int>(i) + 1, cases[i].header);
  ASSERT_EQ(load(builder), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SampleInfo& info = SampleInfoTable[i + 1];
    EXPECT_EQ(info.length, 16u) << "sample " << i + 1;
    EXPECT_EQ(info.finetune, cases[i].finetune) << "sample " << i + 1;
    EXPECT_EQ(info.volume, cases[i].volume) << "sample " << i + 1;
    EXPECT_EQ(info.loop_start, cases[i].loop_start) << "sample " << i + 1;
    EXPECT_EQ(info.loop_length, cases[i].loop_length) << "sample " << i + 1;
  }
}

TEST_F(ModLoader, ReadsSongLengthAndRestart) {
  struct Case {
    uint8_t length, restart;
    uint8_t stored_length;
    uint32_t stored_restart;
  };
  // Restart 126 is kept even where the song is shorter, while 127 and 200 are stored as 0. Length
  // 0 loads and stays 0.
  const Case cases[] = {
      {1, 127, 1, 0}, {19, 126, 19, 126}, {5, 200, 5, 0}, {0, 0, 0, 0},
      {128, 3, 128, 3}, {200, 3, 128, 3},  // the order table ends at 128 entries
  };
  for (const Case& c : cases) {
    ASSERT_EQ(load(ModuleBuilder().song_length(c.length).restart(c.restart)), 1);
    EXPECT_EQ(LoadedSong.length, c.stored_length) << "length " << int{c.length};
    EXPECT_EQ(LoadedSong.restart, c.stored_restart) << "restart " << int{c.restart};
  }
}

TEST_F(ModLoader, DefinesSamplesInOrderThenTheVoiceCount) {
  ModuleBuilder builder;
  builder.sample(1, {4, 0, 64, 0, 0})
      .sample(3, {4, 0, 64, 0, 1})
      .sample(4, {4, 0, 64, 1, 2})
      .sample(31, {2, 0, 64, 0, 0});
  ASSERT_EQ(load(builder), 1);
  // The loop is printed as start and end in bytes: a start of 1 word and a length of 2 words give
  // 2 and 6. A loop of one word or none counts as not looped, and samples without data are not
  // defined at all.
  EXPECT_EQ(RecordingDevice::all(), (std::vector<std::string>{
                                        "define 1 length 8 loop 0 0 looped 0",
                                        "define 3 length 8 loop 0 2 looped 0",
                                        "define 4 length 8 loop 2 6 looped 1",
                                        "define 31 length 4 loop 0 0 looped 0",
                                        "voices 4",
                                    }));
  // Sample data follows the one stored pattern, in sample order.
  const uint8_t* data = image.data() + ModHeaderSize + 1024;
  const std::vector<recdev::Event>& events = RecordingDevice::events;
  // Each 4-word sample takes 8 bytes and the empty ones between take none, so sample 31 starts at
  // byte 24.
  EXPECT_EQ(events[0].sample.data, reinterpret_cast<const int8_t*>(data));
  EXPECT_EQ(events[1].sample.data, reinterpret_cast<const int8_t*>(data + 8));
  EXPECT_EQ(events[2].sample.data, reinterpret_cast<const int8_t*>(data + 16));
  EXPECT_EQ(events[3].sample.data, reinterpret_cast<const int8_t*>(data + 24));
}

TEST_F(ModLoader, StoresEveryPatternUpToTheHighestOrderEntry) {
  // Entries past the song length still count: 6 patterns are stored before the samples.
  ModuleBuilder builder;
  builder.orders({0, 1}).order(100, 5).sample(1, {4, 0, 64, 0, 1});
  // Pattern 5 is named only by order 100, yet its cells must be converted too: period 428 reads
  // back as note 36.
  builder.cell(5, 0, 0, Cell{428, 1, 0xC, 0x20});
  ASSERT_EQ(load(builder), 1);
  EXPECT_EQ(LoadedSong.highest_pattern, 5);
  EXPECT_EQ(LoadedSong.pattern_starts[5], image.data() + ModHeaderSize + 5 * 1024);
  EXPECT_EQ(converted_cell(5, 0, 0)[CellNote], 36);
  EXPECT_EQ(RecordingDevice::events.front().sample.data,
            reinterpret_cast<const int8_t*>(image.data() + ModHeaderSize + 6 * 1024));
}

TEST_F(ModLoader, MagicSelectsTheChannelCount) {
  struct Case {
    const char* magic;
    uint32_t channels;
  };
  const Case cases[] = {
      {"2CHN", 2},  {"4CHN", 4},  {"M.K.", 4},  {"M!K!", 4},  {"FLT4", 4},  {"FLT8", 8},
      {"OCTA", 8},  {"6CHN", 6},  {"8CHN", 8},  {"10CH", 10}, {"12CH", 12}, {"14CH", 14},
      {"16CH", 16}, {"18CH", 18}, {"20CH", 20}, {"22CH", 22}, {"24CH", 24}, {"26CH", 26},
      {"28CH", 28}, {"30CH", 30}, {"32CH", 32},
  };
  for (const Case& c : cases) {
    ModuleBuilder builder(static_cast<int>(c.channels), c.magic);
    builder.orders({0, 1}).sample(1, {2, 0, 64, 0, 1});
    // The first event checked below must come from this load, not from the magic before.
    RecordingDevice::clear();
    ASSERT_EQ(load(builder), 1) << c.magic;
    EXPECT_EQ(LoadedSong.channel_count, c.channels) << c.magic;
    // 64 rows of 4-byte cells make 256 bytes a channel, so 6 channels take 1536 bytes a pattern.
    const size_t pattern_size = c.channels * 256;
    EXPECT_EQ(LoadedSong.pattern_starts[1], image.data() + ModHeaderSize + pattern_size) << c.magic;
    EXPECT_EQ(RecordingDevice::events.front().sample.data,
              reinterpret_cast<const int8_t*>(image.data() + ModHeaderSize + 2 * pattern_size))
        << c.magic;
    EXPECT_EQ(RecordingDevice::all().back(), "voices " + std::to_string(c.channels)) << c.magic;
  }
}

// A refused image is left as it was, nothing reaches the device, and the last error says why.
TEST_F(ModLoader, RefusesBadImagesBeforeTouchingThem) {
  const std::string unknown = "pt_takemod error: unknown module type!";
  const std::string too_short = "pt_takemod error: module image shorter than its header declares!";
  const std::string bad_order = "pt_takemod error: order table names a pattern above 127!";
  ModuleBuilder good;
  good.orders({0, 1}).sample(1, {8, 0, 64, 0, 1}).sample(2, {4, 0, 64, 0, 1});
  good.cell(1, 3, 2, Cell{428, 1, 0xA, 0x01});
  const size_t full = good.build().size();
  ASSERT_EQ(full, ModHeaderSize + 2 * 1024 + 16 + 8);

  struct Case {
    const char* name;
    ModuleBuilder builder;
    size_t length;
    std::string error;
  };
  // The order table is checked before the image length: pattern 128 would need far more bytes than
  // this image has, yet the error names the order. Entries past the song length of 2 are checked
  // as well.
  const Case cases[] = {
      {"magic STOP", ModuleBuilder(good).magic("STOP"), full, unknown},
      {"unknown magic", ModuleBuilder(good).magic("M.K "), full, unknown},
      {"lower-case magic", ModuleBuilder(good).magic("m.k."), full, unknown},
      {"empty image", good, 0, too_short},
      {"header cut before the magic", good, 1083, too_short},
      {"header only", good, ModHeaderSize, too_short},
      {"last pattern cut", good, ModHeaderSize + 2 * 1024 - 1, too_short},
      {"last sample byte missing", good, full - 1, too_short},
      {"order 128 past the song length", ModuleBuilder(good).order(127, 128), full, bad_order},
      {"order 255", ModuleBuilder(good).order(0, 255), full, bad_order},
  };
  for (const Case& c : cases) {
    RecordingDevice::clear();
    image = c.builder.build();
    const std::vector<uint8_t> before = image;
    // An exactly sized copy: a read past `length` leaves the allocation (caught by ASan).
    std::vector<uint8_t> exact(image.begin(), image.begin() + static_cast<long>(std::min(c.length, image.size())));
    EXPECT_EQ(pt_takemod(exact.data(), exact.size()), 0) << c.name;
    EXPECT_EQ(pt_last_error(), c.error) << c.name;
    EXPECT_TRUE(RecordingDevice::events.empty()) << c.name;
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), before.begin())) << c.name;
  }
  // The full image, and one with bytes to spare after the samples, load.
  image = good.build();
  EXPECT_EQ(pt_takemod(image.data(), image.size()), 1);
  // Built afresh, since the load above converted the cells of the first image in place.
  image = good.build();
  image.resize(image.size() + 100, 0x55);
  EXPECT_EQ(pt_takemod(image.data(), image.size()), 1);
}

TEST_F(ModLoader, RefusedLoadKeepsThePreviousSong) {
  ModuleBuilder good;
  good.orders({0, 0, 0}).sample(1, {8, 3, 50, 0, 1});
  ASSERT_EQ(load(good), 1);
  uint8_t* const start = LoadedSong.pattern_starts[0];
  // Held apart from the fixture's image, because the song that must survive still points into that
  // buffer.
  std::vector<uint8_t> bad = ModuleBuilder().magic("XXXX").build();
  EXPECT_EQ(pt_init(bad.data(), bad.size()), 0);
  EXPECT_EQ(LoadedSong.length, 3);
  EXPECT_EQ(LoadedSong.pattern_starts[0], start);
  EXPECT_EQ(SampleInfoTable[1].volume, 50);
  EXPECT_EQ(pt_position(), 0);  // pt_init clears order and row before it loads
}

}  // namespace
