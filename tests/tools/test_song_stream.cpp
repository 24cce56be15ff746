// modplay's stream with channels muted and unmuted between renders, as its keys do while it
// plays: a muted channel plays on unheard, so unmuting it gives exactly what an unbroken play
// gives from there, and the mute holds across a seek's new start. And what the players say of a
// file that the loader refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "music/player_state.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "sound/sound_device.h"
#include "support/module_builder.h"
#include "player/module_file.h"
#include "player/song_stream.h"

namespace {

using modbuild::cell;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

// Four channels, each its own looped tone from row 0 on (channel 2 on a one-shot sample that
// lasts the whole test), and nothing struck again: a voice's position after a mute shows.
std::vector<uint8_t> four_tones() {
  ModuleBuilder b(4);
  std::vector<int8_t> sine(32);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(120 * std::sin(i * M_PI / 16)));
  std::vector<int8_t> sweep(60000);
  for (size_t i = 0; i < sweep.size(); ++i) sweep[i] = static_cast<int8_t>((i * i / 4096) % 200 - 100);
  b.sample(1, SampleHeader{16, 0, 64, 0, 16}, sine);
  b.sample(2, SampleHeader{30000, 0, 64, 0, 1}, sweep);
  b.cell(0, 0, 0, cell("C-1", 1)).cell(0, 0, 1, cell("C-2", 2)).cell(0, 0, 2, cell("A#1", 1)).cell(0, 0, 3, cell("D#2", 1));
  b.orders({0});
  return b.build();
}

std::vector<uint8_t> Image;  // the replayer and the mixer point into it

void load(const std::vector<uint8_t>& module, const StreamSettings& settings) {
  Image = module;
  ASSERT_EQ(stream_load(Image.data(), Image.size(), settings, ReplayRules::Show, 100), 1) << pt_last_error();
  stream_start(settings);
}

struct Piece {
  size_t frames;
  uint32_t muted;  // for this piece
};

std::vector<int16_t> play(const StreamSettings& settings, const std::vector<Piece>& pieces) {
  load(four_tones(), settings);
  std::vector<int16_t> out;
  for (const Piece& piece : pieces) {
    stream_set_muted(piece.muted);
    std::vector<int16_t> samples(piece.frames * static_cast<size_t>(settings.channels));
    EXPECT_EQ(stream_render(samples.data(), piece.frames), piece.frames);
    out.insert(out.end(), samples.begin(), samples.end());
  }
  stream_set_muted(0);
  return out;
}

StreamSettings output(int32_t channels, int32_t separation, Interpolation interpolation) {
  StreamSettings settings{0, -1, false};
  settings.channels = channels;
  settings.separation = separation;
  settings.interpolation = interpolation;
  return settings;
}

const StreamSettings Outputs[] = {
    output(1, 0, Interpolation::Nearest),  // the demo's own mixer
    output(1, 0, Interpolation::Cubic),
    output(2, 70, Interpolation::Linear),
    output(2, 100, Interpolation::Cubic),
};

std::string name_of(const StreamSettings& s) {
  return std::to_string(s.channels) + " channel(s), separation " + std::to_string(s.separation) + ", interpolation " +
         std::to_string(static_cast<int>(s.interpolation));
}

// Mid-tick and across several ticks (882 frames a tick at the tracker's 50 a second).
constexpr size_t Before = 10000, Muted = 23456, After = 20000;

TEST(SongStream, UnmutingGivesWhatAnUnbrokenPlayGives) {
  for (const StreamSettings& settings : Outputs) {
    SCOPED_TRACE(name_of(settings));
    const size_t width = static_cast<size_t>(settings.channels);
    const std::vector<int16_t> unbroken = play(settings, {{Before + Muted + After, 0}});
    for (uint32_t muted : {0b0010u, 0b0001u, 0b1111u}) {
      SCOPED_TRACE("muted " + std::to_string(muted));
      const std::vector<int16_t> broken = play(settings, {{Before, 0}, {Muted, muted}, {After, 0}});
      ASSERT_EQ(broken.size(), unbroken.size());
      EXPECT_TRUE(std::equal(broken.begin(), broken.begin() + Before * width, unbroken.begin()));
      EXPECT_FALSE(std::equal(broken.begin() + Before * width, broken.begin() + (Before + Muted) * width,
                              unbroken.begin() + Before * width))
          << "the mute is heard";
      EXPECT_TRUE(std::equal(broken.begin() + (Before + Muted) * width, broken.end(),
                             unbroken.begin() + (Before + Muted) * width))
          << "after the mute every channel is where it would be";
    }
  }
}

// The muted part equals the render of a stream muted from its start: a mute does not depend on
// when it began.
TEST(SongStream, AMuteFromTheMiddleSoundsAsOneFromTheStart) {
  for (const StreamSettings& settings : Outputs) {
    SCOPED_TRACE(name_of(settings));
    const size_t width = static_cast<size_t>(settings.channels);
    const std::vector<int16_t> throughout = play(settings, {{Before + Muted, 0b0100}});
    const std::vector<int16_t> later = play(settings, {{Before, 0}, {Muted, 0b0100}});
    EXPECT_TRUE(std::equal(later.begin() + Before * width, later.end(), throughout.begin() + Before * width));
  }
}

// A seek loads the song again and starts the stream afresh: the channels stay muted, and the
// meter marks them.
TEST(SongStream, TheMuteHoldsAcrossANewStartAndTheMeterMarksIt) {
  const StreamSettings settings = output(1, 0, Interpolation::Nearest);
  const std::vector<int16_t> muted = play(settings, {{Before, 0b1010}});
  stream_set_muted(0b1010);
  load(four_tones(), settings);
  EXPECT_EQ(stream_muted(), 0b1010u);
  std::vector<int16_t> again(Before);
  ASSERT_EQ(stream_render(again.data(), Before), Before);
  EXPECT_EQ(again, muted);
  const std::string levels = stream_levels();
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[1], MutedMark);
  EXPECT_EQ(levels[3], MutedMark);
  EXPECT_EQ(levels[0], '#') << "a full-volume channel that is not muted";
  stream_set_muted(0);
  EXPECT_EQ(stream_levels()[1], '#');
}

}  // namespace

// What a player says of a file the loader refuses: "not a MOD file" when nothing of a module's
// layout fits, the loader's own reason when the header fits but the rest does not.
TEST(ModuleFile, ARefusalNamesWhatTheFileIs) {
  const std::vector<uint8_t> good = four_tones();
  const std::string text = "Shopping list: milk, bread, two pears\n";
  std::vector<uint8_t> unknown_magic = good;
  std::copy_n("XXXX", 4, unknown_magic.begin() + 1080);
  std::vector<uint8_t> binary(5000);
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 7919 % 251);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string said;
  };
  const Case cases[] = {
      {"a 38-byte text file", std::vector<uint8_t>(text.begin(), text.end()), "not a MOD file"},
      {"shorter than a title and one sample header", std::vector<uint8_t>(49, 0), "not a MOD file"},
      {"5000 bytes of no format", binary, "not a MOD file"},
      {"a header cut at 600 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 600),
       "module image shorter than its header declares"},
      {"cut inside its pattern", std::vector<uint8_t>(good.begin(), good.begin() + 1084 + 500),
       "module image shorter than its header declares"},
      {"an unknown magic", unknown_magic, "unknown module type \"XXXX\" at byte 1080: not a 31-sample MOD file"},
      {"a ZIP archive", {'P', 'K', 3, 4, 20, 0, 0, 0}, "this is a ZIP archive; modplay plays 31-sample MOD files"},
  };
  ASSERT_EQ(text.size(), 38u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> copy = c.bytes;
    audio_setup_offline();
    ASSERT_EQ(pt_takemod(copy.data(), copy.size()), 0);
    EXPECT_EQ(refusal(c.bytes, pt_last_error()), c.said);
  }
  EXPECT_EQ(refusal({}, ""), "empty");
}
