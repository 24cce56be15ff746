// modplay's songs as played to WAV: where a song ends, its tempo and length, the channel
// counts, --loop, --seconds, --start, 15-sample modules, and every module of a list alone.
#include "test_modplay_run.h"

namespace {

using namespace modplay_run;
using modbuild::cell;
using modbuild::effect;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

TEST(Modplay, RendersAGeneratedModuleToA16BitMonoWav) {
  // Speed 6 at the tracker's 50 ticks a second; the note sounds until C00 on row 32.
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256});
  b.cell(0, 0, 0, cell("C-2", 1));
  b.cell(0, 32, 0, effect("C00"));
  b.orders({0});
  toolrun::ScratchDir dir;
  const Render r = render(dir, b.build());
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  ASSERT_TRUE(r.wav.ok);
  EXPECT_EQ(r.wav.format, 1);
  EXPECT_EQ(r.wav.channels, 1);
  EXPECT_EQ(r.wav.rate, 44100u);
  EXPECT_EQ(r.wav.bits, 16);
  const size_t row = 6 * TrackerTick;
  ASSERT_EQ(r.wav.samples.size(), 64 * row);
  EXPECT_EQ(r.wav.declared_bytes, r.wav.samples.size() * 2);

  auto loudest = [&](size_t from, size_t to) {
    int peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(r.wav.samples[i])));
    return peak;
  };
  EXPECT_GT(loudest(0, row), 1000) << "the note on row 0 sounds";
  EXPECT_GT(loudest(31 * row, 32 * row), 1000) << "and goes on up to row 32";
  EXPECT_EQ(loudest(32 * row, 64 * row), 0) << "C00 on row 32 silences it from its first sample";

  if (have_xmp()) {
    EXPECT_EQ(xmp_samples(dir), static_cast<long>(r.wav.samples.size())) << "xmp ends the song there too";
  }
}

// Where the song would start over, the render ends; the rows played are counted by length.
TEST(Modplay, PlaysTheSongOnceEndingWhereItWouldStartOver) {
  struct Case {
    const char* name;
    std::function<void(ModuleBuilder&)> song;
    std::vector<uint8_t> orders;
    size_t rows;
    bool xmp_agrees;
  };
  const Case cases[] = {
      {"two orders play through", [](ModuleBuilder&) {}, {0, 1}, 128, true},
      {"a restart position inside the song still ends at the last entry",
       [](ModuleBuilder& b) { b.restart(1); }, {0, 1, 0}, 192, true},
      {"a jump back to order 0 ends the song", [](ModuleBuilder& b) { b.cell(1, 10, 2, effect("B00")); }, {0, 1},
       64 + 11, true},
      {"a jump back within the one order ends it", [](ModuleBuilder& b) { b.cell(0, 30, 2, effect("B00")); }, {0},
       31, true},
      {"a jump forward plays on", [](ModuleBuilder& b) { b.cell(0, 5, 2, effect("B02")); }, {0, 1, 2}, 6 + 64,
       true},
      {"a jump past the last entry ends it", [](ModuleBuilder& b) { b.cell(0, 3, 2, effect("B7F")); }, {0, 1}, 4,
       true},
      {"a pattern break to row 32 plays on from there",
       [](ModuleBuilder& b) { b.cell(0, 9, 2, effect("D32")); }, {0, 1}, 10 + 32, true},
      {"a pattern loop repeats rows without ending the song",
       [](ModuleBuilder& b) {
         b.cell(0, 4, 1, effect("E60"));
         b.cell(0, 7, 1, effect("E62"));
       },
       {0}, 64 + 2 * 4, true},
      // The classic tracker stops on F00; libxmp ignores it.
      {"F00 stops the song after its tick", [](ModuleBuilder& b) { b.cell(0, 20, 2, effect("F00")); }, {0}, 21,
       false},
  };
  toolrun::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleBuilder b = one_tick_rows(c.orders);
    c.song(b);
    const Render r = render(dir, b.build());
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.wav.samples.size(), c.rows * TrackerTick);
    if (c.xmp_agrees && have_xmp()) {
      EXPECT_EQ(xmp_samples(dir), static_cast<long>(c.rows * TrackerTick));
    }
  }
}

// 2 x xx / 5 ticks a second: 44100 x 5 / (2 x xx) samples a tick, rounded down.
TEST(Modplay, TempoCommandChangesTheSamplesPerTick) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> row0;  // channel, effect
    std::vector<std::string> options;
    size_t samples_per_tick;
  };
  const Case cases[] = {
      {"no tempo command: 50 ticks a second", {}, {}, 882},
      {"F7D, the tracker's default 125", {{2, "F7D"}}, {}, 882},
      {"F96 (150): 60 ticks a second", {{2, "F96"}}, {}, 735},
      {"F20 (32), the slowest", {{2, "F20"}}, {}, 3445},
      {"FFF (255), the fastest", {{2, "FFF"}}, {}, 432},
      {"two on one row: the later channel wins", {{1, "F96"}, {2, "FC8"}}, {}, 551},
      {"F1F (in place of F01) is a speed, not a tempo", {{3, "F1F"}}, {}, 882},
      {"--ticks 41 ignores the tempo command, as the demo does", {{2, "F96"}}, {"--ticks", "41"}, 1075},
      {"--ticks 50", {}, {"--ticks", "50"}, 882},
  };
  toolrun::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleBuilder b = one_tick_rows({0});
    for (const auto& command : c.row0) b.cell(0, 0, command.first, effect(command.second));
    const Render r = render(dir, b.build(), c.options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // F1F makes a row 31 ticks long.
    const size_t ticks = c.row0.size() == 1 && c.row0[0].second == "F1F" ? 31 * 64 : 64;
    EXPECT_EQ(r.wav.samples.size(), ticks * c.samples_per_tick);
  }

  SCOPED_TRACE("a tempo change half-way takes effect on the tick of its row");
  ModuleBuilder b = one_tick_rows({0});
  b.cell(0, 32, 2, effect("F96"));
  const Render r = render(dir, b.build());
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.wav.samples.size(), 32 * 882 + 32 * 735);
  if (have_xmp()) {
    EXPECT_EQ(xmp_samples(dir), 32 * 882 + 32 * 735);
  }
}

TEST(Modplay, SecondsPlaysExactlyThatLongEvenPastTheSongsEnd) {
  toolrun::ScratchDir dir;
  const Render r = render(dir, one_tick_rows({0}).build(), {"--seconds", "2.5"});  // the song lasts 1.28 s
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.wav.samples.size(), 110250u);
}

TEST(Modplay, PlaysEveryChannelCountOfTheMagicTable) {
  struct Case {
    const char* magic;
    int channels;
  };
  const Case cases[] = {{"2CHN", 2}, {"M!K!", 4}, {"FLT4", 4}, {"6CHN", 6}, {"FLT8", 8}, {"OCTA", 8},
                        {"10CH", 10}, {"16CH", 16}, {"32CH", 32}};
  toolrun::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    ModuleBuilder b(c.channels, c.magic);
    b.sample(1, SampleHeader{256, 0, 64, 0, 256});
    for (int ch = 0; ch < c.channels; ++ch) b.cell(0, 0, ch, cell("C-2", 1));
    b.orders({0});
    const Render r = render(dir, b.build());
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.run.err.find(" " + std::to_string(c.channels) + " channels"), std::string::npos) << r.run.err;
    EXPECT_EQ(r.wav.samples.size(), 64 * 6 * TrackerTick);
  }
}

// The note on row 0 is a one-shot sample, over long before F00 on row 20 stops the song. (Its
// first two bytes are 0: what the voice goes on reading once the sample has played.)
TEST(Modplay, LoopPlaysTheSongAgainWhereItWouldEnd) {
  ModuleBuilder b(4);
  std::vector<int8_t> one_shot(512, 64);
  one_shot[0] = one_shot[1] = 0;
  b.sample(1, SampleHeader{256, 0, 64, 0, 1}, one_shot);
  b.cell(0, 0, 0, cell("C-2", 1));
  b.cell(0, 0, 3, effect("F01"));
  b.cell(0, 20, 2, effect("F00"));
  b.orders({0});
  toolrun::ScratchDir dir;
  auto sounds_after = [](const media::Wav& wav, size_t from) {
    for (size_t i = from; i < wav.samples.size(); ++i)
      if (wav.samples[i] != 0) return true;
    return false;
  };
  const Render once = render(dir, b.build(), {"--seconds", "1"});
  ASSERT_EQ(once.run.status, 0) << once.run.err;
  EXPECT_FALSE(sounds_after(once.wav, 21 * TrackerTick)) << "the stopped song holds";
  const Render looped = render(dir, b.build(), {"--loop", "--seconds", "1"});
  ASSERT_EQ(looped.run.status, 0) << looped.run.err;
  ASSERT_EQ(looped.wav.samples.size(), 44100u);
  EXPECT_TRUE(sounds_after(looped.wav, 21 * TrackerTick)) << "the note of row 0 starts again";
}

// What one module sets for the run (glissando, E8x's pans, the random waveform) does not reach
// the next: every module of a list comes out exactly as it does alone.
TEST(Modplay, EveryModuleOfAListSoundsAsItDoesAlone) {
  toolrun::ScratchDir dir;
  // a.mod sets glissando, a pan nibble and the random vibrato waveform on every channel.
  ModuleBuilder a(4);
  a.sample(1, SampleHeader{256, 0, 64, 0, 256});
  for (int ch = 0; ch < 4; ++ch) {
    a.cell(0, 0, ch, cell("C-2", 1, "E31"));
    a.cell(0, 1, ch, effect(ch % 2 ? "E8F" : "E47"));
  }
  a.orders({0});
  // b.mod slides by tone portamento and plays a random-waveform vibrato.
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256});
  b.cell(0, 0, 0, cell("C-2", 1)).cell(0, 1, 0, cell("C-3", 0, "302"));
  for (int row = 2; row < 8; ++row) b.cell(0, row, 0, effect("300"));
  b.cell(0, 0, 1, cell("C-2", 1, "46F")).cell(0, 1, 1, effect("E43"));
  for (int row = 2; row < 8; ++row) b.cell(0, row, 1, effect("400"));
  b.orders({0});
  toolrun::write_file(dir / "a.mod", a.build());
  toolrun::write_file(dir / "b.mod", b.build());
  auto play = [&](const std::vector<std::string>& modules) {
    std::vector<std::string> argv = {Modplay, "-f", "-o", dir / "out.wav"};
    argv.insert(argv.end(), DemoMixer.begin(), DemoMixer.end());
    argv.insert(argv.end(), modules.begin(), modules.end());
    EXPECT_EQ(toolrun::run_process(argv).status, 0);
    return media::read_wav(dir / "out.wav");
  };
  const media::Wav a_alone = play({dir / "a.mod"});
  const media::Wav b_alone = play({dir / "b.mod"});
  const media::Wav both = play({dir / "a.mod", dir / "b.mod", dir / "b.mod"});
  ASSERT_TRUE(a_alone.ok && b_alone.ok && both.ok);
  const size_t na = a_alone.samples.size(), nb = b_alone.samples.size();
  ASSERT_EQ(both.samples.size(), na + 2 * nb);
  EXPECT_TRUE(std::equal(a_alone.samples.begin(), a_alone.samples.end(), both.samples.begin()));
  for (size_t copy = 0; copy < 2; ++copy)
    EXPECT_TRUE(std::equal(b_alone.samples.begin(), b_alone.samples.end(), both.samples.begin() + na + copy * nb))
        << "b.mod, the " << (copy ? "second" : "first") << " time";
}

// Under either rule set every module of a list sounds as it does alone: what ProTracker's rules
// keep for a channel (waveforms kept across notes, glissando, the funk repeat's turned bytes, a
// pattern loop's count, the 9xx memory, the LED filter) does not reach the next module, and each
// module is played by the rules chosen. The modules differ under the two (EA4 is +4 or +1).
TEST(Modplay, EveryModuleOfAListSoundsAsItDoesAloneUnderEitherRules) {
  toolrun::ScratchDir dir;
  // a.mod leaves state behind: kept waveforms, glissando, the funk repeat, an offset, the LED
  // filter, and a pattern loop it jumps out of with its count still running.
  ModuleBuilder a(4);
  a.sample(1, SampleHeader{256, 0, 64, 0, 256}).sample(2, SampleHeader{1024, 0, 48, 512, 512});
  a.cell(0, 0, 0, cell("C-2", 1, "E31")).cell(0, 0, 1, cell("C-2", 2, "EFF")).cell(0, 0, 2, cell("C-3", 2, "908"));
  a.cell(0, 0, 3, effect("E00")).cell(0, 1, 0, effect("E46")).cell(0, 1, 1, effect("E76"));
  a.cell(0, 2, 0, cell("C-3", 0, "304")).cell(0, 2, 2, effect("E60")).cell(0, 4, 2, effect("E63"));
  a.cell(0, 4, 3, effect("D00"));
  a.orders({0});
  // b.mod reads that state: vibrato and tremolo from where a note starts them, a slide, an
  // offset without its number, a pattern loop, fine volume steps of 4.
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256}).sample(2, SampleHeader{1024, 0, 48, 512, 512});
  b.cell(0, 0, 0, cell("C-2", 1, "448")).cell(0, 0, 1, cell("C-2", 2, "748")).cell(0, 0, 2, cell("C-3", 2, "900"));
  b.cell(0, 1, 0, cell("D-2", 1, "400")).cell(0, 1, 1, cell("C-2", 2, "700")).cell(0, 1, 3, cell("C-3", 1, "305"));
  b.cell(0, 2, 2, effect("E61")).cell(0, 3, 2, effect("EA4")).cell(0, 3, 1, effect("EB4"));
  b.cell(0, 5, 3, effect("D00"));
  b.orders({0});
  toolrun::write_file(dir / "a.mod", a.build());
  toolrun::write_file(dir / "b.mod", b.build());
  auto play = [&](const char* rules, const std::vector<std::string>& modules) {
    std::vector<std::string> argv = {Modplay, "-f", "-o", dir / "out.wav", "--rules", rules};
    argv.insert(argv.end(), DemoMixer.begin(), DemoMixer.end());
    argv.insert(argv.end(), modules.begin(), modules.end());
    EXPECT_EQ(toolrun::run_process(argv).status, 0);
    return media::read_wav(dir / "out.wav");
  };
  std::vector<int16_t> b_by_rules[2];
  int index = 0;
  for (const char* rules : {"protracker", "show"}) {
    const media::Wav a_alone = play(rules, {dir / "a.mod"});
    const media::Wav b_alone = play(rules, {dir / "b.mod"});
    const media::Wav list = play(rules, {dir / "a.mod", dir / "b.mod", dir / "a.mod", dir / "b.mod"});
    ASSERT_TRUE(a_alone.ok && b_alone.ok && list.ok) << rules;
    const size_t na = a_alone.samples.size(), nb = b_alone.samples.size();
    ASSERT_EQ(list.samples.size(), 2 * (na + nb)) << rules;
    for (size_t pass = 0; pass < 2; ++pass) {
      const auto at = list.samples.begin() + static_cast<std::ptrdiff_t>(pass * (na + nb));
      EXPECT_TRUE(std::equal(a_alone.samples.begin(), a_alone.samples.end(), at)) << rules << ": a.mod, pass " << pass;
      EXPECT_TRUE(std::equal(b_alone.samples.begin(), b_alone.samples.end(), at + static_cast<std::ptrdiff_t>(na)))
          << rules << ": b.mod, pass " << pass;
    }
    b_by_rules[index++] = b_alone.samples;
  }
  EXPECT_NE(b_by_rules[0], b_by_rules[1]) << "b.mod sounds the same under both rule sets";
}

// A song whose pattern loops never end (two channels' loops that set each other going again) ends
// where a row starts with every channel's loop count and loop row as they were when it started
// before: from there it would repeat for ever. openmpt123 ends it there too (1.32 s); it used to
// run to the 24-hour cap, so the test holds the render to 10 seconds.
TEST(Modplay, ALoopThatNeverEndsEndsWhereItsStateRepeats) {
  toolrun::ScratchDir dir;
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256});
  b.cell(0, 0, 0, cell("C-2", 1));
  b.cell(0, 0, 2, effect("E61")).cell(0, 1, 2, effect("E60")).cell(0, 5, 2, effect("E62"));
  b.cell(0, 2, 1, effect("E61")).cell(0, 3, 1, effect("E62"));
  b.cell(0, 6, 3, effect("D00"));
  b.orders({0});
  const std::vector<uint8_t> module = b.build();
  constexpr size_t Rows = 11;  // 0 0 1 2 0 1 2 3 0 1 2, then row 0 as it started before
  for (const char* rules : {"protracker", "show"}) {
    const Render r = render(dir, module, {"--rules", rules, "--time", "10"});
    ASSERT_EQ(r.run.status, 0) << rules << ": " << r.run.err;
    EXPECT_EQ(r.wav.samples.size(), Rows * 6 * TrackerTick) << rules;
  }
  if (::access("/usr/bin/openmpt123", X_OK) != 0) return;
  const toolrun::ProcessResult info = toolrun::run_process({"/usr/bin/openmpt123", "--subsong", "0", "--info", dir / "song.mod"});
  EXPECT_NE(info.out.find("Duration...: 00:01.320"), std::string::npos) << info.out;
}

// The 15-sample layout of a 31-sample module of up to 15 samples: no magic, the song at byte
// 470, patterns from byte 600, loop starts in bytes.
std::vector<uint8_t> soundtracker(const std::vector<uint8_t>& mod) {
  std::vector<uint8_t> old(mod.begin(), mod.begin() + 20 + 15 * 30);
  for (size_t s = 0; s < 15; ++s) {
    uint8_t* h = old.data() + 20 + s * 30;
    const uint32_t bytes = 2u * (h[26] << 8 | h[27]);
    h[26] = static_cast<uint8_t>(bytes >> 8);
    h[27] = static_cast<uint8_t>(bytes);
  }
  old.push_back(mod[950]);
  old.push_back(0x78);  // the old tempo byte
  old.insert(old.end(), mod.begin() + 952, mod.begin() + 1080);
  old.insert(old.end(), mod.begin() + 1084, mod.end());
  return old;
}

// What the loader does not read as it stands is made readable on modplay's side: a 15-sample
// Soundtracker module plays as the same song in the 31-sample layout, and a module whose last
// sample bytes are missing plays them as silence, with one line saying so.
TEST(Modplay, PlaysSoundtrackerModulesAndModulesShortOfSampleBytes) {
  toolrun::ScratchDir dir;
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256});
  b.sample(2, SampleHeader{200, 0, 48, 40, 100});
  b.cell(0, 0, 0, cell("C-2", 1)).cell(0, 0, 1, cell("E-2", 2)).cell(0, 16, 2, cell("G-2", 2));
  b.cell(0, 0, 3, effect("F03"));
  b.orders({0, 0});
  const std::vector<uint8_t> mod = b.build();
  std::vector<uint8_t> silent_end = mod;
  std::fill(silent_end.end() - 100, silent_end.end(), 0);
  const std::vector<uint8_t> old = soundtracker(mod);
  std::vector<uint8_t> last_byte_silent = mod;
  last_byte_silent.back() = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> same_as;  // plays exactly as this one
    const char* said;              // one line of standard error
  };
  const Case cases[] = {
      {"15 samples", old, mod, "a 15-sample Soundtracker module"},
      {"100 sample bytes short", std::vector<uint8_t>(mod.begin(), mod.end() - 100), silent_end,
       "100 bytes of sample data missing at the end of the file, played as silence"},
      {"15 samples and 1 byte short", std::vector<uint8_t>(old.begin(), old.end() - 1),
       last_byte_silent, "a 15-sample Soundtracker module; 1 byte of sample data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Render expected = render(dir, c.same_as);
    const Render got = render(dir, c.file);
    EXPECT_EQ(got.run.status, 0) << got.run.err;
    ASSERT_TRUE(got.wav.ok && expected.wav.ok);
    EXPECT_EQ(got.wav.samples, expected.wav.samples);
    EXPECT_EQ(toolrun::count_lines(got.run.err), 3) << got.run.err;  // the note, title, status
    EXPECT_NE(got.run.err.find(c.said), std::string::npos) << got.run.err;
    const Render quiet = render(dir, c.file, {"-q"});
    EXPECT_EQ(quiet.run.err, "") << "-q leaves out the note too";
    EXPECT_EQ(quiet.wav.samples, expected.wav.samples);
  }
  if (have_xmp()) {
    toolrun::write_file(dir / "song.mod", soundtracker(mod));
    const long xmp = xmp_samples(dir);
    const Render ours = render(dir, soundtracker(mod));
    EXPECT_NEAR(static_cast<double>(ours.wav.samples.size()), static_cast<double>(xmp), TrackerTick)
        << "xmp's length of the 15-sample module";
  }
}

// A seek reloads the song and plays it silently to the target: what comes after equals an
// unbroken play from that point, at a time or at an order's first row.
TEST(Modplay, StartLandsOnExactlyWhatAnUnbrokenPlayGivesThere) {
  toolrun::ScratchDir dir;
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256});
  b.sample(2, SampleHeader{200, 0, 48, 40, 100});
  for (int p = 0; p < 3; ++p)
    for (int row = 0; row < 64; row += 4) b.cell(p, row, row / 4 % 4, cell(row % 8 ? "E-2" : "C-3", 1 + row / 4 % 2, "A01"));
  b.cell(0, 0, 3, effect("E31")).cell(1, 0, 2, effect("F04"));
  b.orders({0, 1, 2});
  const std::vector<uint8_t> module = b.build();
  const Render whole = render_as_is(dir, module, {});
  ASSERT_EQ(whole.run.status, 0);
  // Order 1 starts after 64 rows of 6 ticks of 882 frames.
  struct Case {
    std::string start;
    size_t frame;
  };
  const Case cases[] = {{"2.5", 110250}, {"0:03", 132300}, {"o1", 64 * 6 * 882}, {"o2", 64 * 6 * 882 + 64 * 4 * 882}};
  for (const Case& c : cases) {
    SCOPED_TRACE("--start " + c.start);
    const Render from = render_as_is(dir, module, {"--start", c.start});
    ASSERT_EQ(from.run.status, 0) << from.run.err;
    ASSERT_EQ(from.wav.samples.size() + 2 * c.frame, whole.wav.samples.size());
    EXPECT_TRUE(std::equal(from.wav.samples.begin(), from.wav.samples.end(), whole.wav.samples.begin() + 2 * c.frame));
  }
  // --seconds counts from the start: exactly that much of what an unbroken play gives there
  // (a skip that stopped at the limit refused every start past it).
  const Render timed = render_as_is(dir, module, {"--start", "o2", "--seconds", "1"});
  ASSERT_EQ(timed.run.status, 0) << timed.run.err;
  ASSERT_EQ(timed.wav.samples.size(), size_t{2 * 44100});
  EXPECT_TRUE(std::equal(timed.wav.samples.begin(), timed.wav.samples.end(),
                         whole.wav.samples.begin() + 2 * (64 * 6 * 882 + 64 * 4 * 882)));
  const Render past = render_as_is(dir, module, {"--start", "9:00"});
  EXPECT_EQ(past.run.status, 1);
  EXPECT_NE(past.run.err.find("past the end"), std::string::npos) << past.run.err;
}

}  // namespace

namespace {

// -t is xmp's time limit: a song longer than it is cut there, a shorter one plays to its end
// (and with --loop it plays on up to the limit); --seconds plays exactly that long.
TEST(Modplay, TimePlaysAtMostThatLong) {
  const std::vector<uint8_t> module = one_tick_rows({0}).build();  // 64 rows of one tick
  struct Case {
    std::vector<std::string> options;
    size_t samples;
  };
  const Case cases[] = {
      {{"-t", "0.5"}, 22050},
      {{"--time=5"}, 64 * TrackerTick},
      {{"-t", "0"}, 0},
      {{"-l", "-t", "3"}, 3 * 44100},
      {{"-t", "0.5", "--seconds", "2"}, 2 * 44100},
      {{"-S", "1", "-t", "0.1"}, 44100 + 4410},
  };
  toolrun::ScratchDir dir;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.options) shown += word + " ";
    SCOPED_TRACE(shown);
    const Render r = render(dir, module, c.options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_TRUE(r.wav.ok);
    // --start plays up to its point silently: the WAV holds what follows it.
    const size_t skipped = c.options[0] == "-S" ? 44100 : 0;
    EXPECT_EQ(r.wav.samples.size(), c.samples - skipped);
  }
}

// Looping, the status line shows the time within the pass over the first pass's length, also
// where the song starts over at an order past the first (B01 back to order 1 makes the second
// pass 128 rows where the first was 192).
TEST(Modplay, LoopShowsTheTimeWithinThePass) {
  ModuleBuilder b = one_tick_rows({0, 1, 2});
  b.cell(2, 63, 1, effect("B01"));
  toolrun::ScratchDir dir;
  // 7 s: the first pass 3.84 s, the second 2.56 s, then 0.6 s into the third.
  const Render r = render(dir, b.build(), {"--loop", "--seconds", "7"});
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_NE(r.run.err.find("\n00:00 / 00:03  "), std::string::npos) << r.run.err;
  const Render two = render(dir, one_tick_rows({0, 1}).build(), {"--loop", "--seconds", "4"});
  EXPECT_NE(two.run.err.find("\n00:01 / 00:02  "), std::string::npos) << two.run.err;
  const Render once = render(dir, one_tick_rows({0, 1}).build(), {"--seconds", "4"});
  EXPECT_NE(once.run.err.find("\n00:04 / 00:04  "), std::string::npos) << once.run.err;
}

}  // namespace
