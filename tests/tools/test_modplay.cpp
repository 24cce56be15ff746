// modplay as a user runs it: generated modules written to files, played to WAV by the real
// executable, the WAVs read back. Most modules run at speed 1 (one tick a row), so the length
// of a render counts the rows that were played, and the samples per tick show the tempo.
// Where Debian's xmp is installed it renders the same modules as an outside reference for
// where the song ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/media_files.h"
#include "support/module_builder.h"
#include "support/tool_process.h"

namespace {

using modbuild::cell;
using modbuild::effect;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

const std::string Modplay = toolrun::binary_dir() + "/modplay";
constexpr size_t TrackerTick = 882;  // 44100 / 50

// Four channels, one looped square-wave sample started on row 0 of order 0, and F01 so that
// every row is one tick.
ModuleBuilder one_tick_rows(std::vector<uint8_t> orders) {
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0, 64, 0, 256});
  b.cell(orders.empty() ? 0 : orders[0], 0, 0, cell("C-2", 1));
  b.cell(orders.empty() ? 0 : orders[0], 0, 3, effect("F01"));
  b.orders(orders);
  return b;
}

struct Render {
  toolrun::ProcessResult run;
  media::Wav wav;
};

Render render(const toolrun::ScratchDir& dir, const std::vector<uint8_t>& module,
              const std::vector<std::string>& options = {}) {
  const std::string module_path = dir / "song.mod";
  const std::string wav_path = dir / "song.wav";
  ::unlink(wav_path.c_str());
  toolrun::write_file(module_path, module);
  std::vector<std::string> argv = {Modplay, "-o", wav_path};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(module_path);
  Render r;
  r.run = toolrun::run_process(argv);
  r.wav = media::read_wav(wav_path);
  return r;
}

bool have_xmp() { return ::access("/usr/bin/xmp", X_OK) == 0; }

// xmp's own idea of the song's length, in samples at 44100 Hz.
long xmp_samples(const toolrun::ScratchDir& dir) {
  const std::string out = dir / "xmp.wav";
  toolrun::run_process({"/usr/bin/xmp", "--norc", "--nocmd", "-q", "-d", "wav", "-o", out, "-f", "44100", "-m",
                        dir / "song.mod"});
  const media::Wav wav = media::read_wav(out);
  return wav.ok ? static_cast<long>(wav.samples.size()) : -1;
}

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

TEST(Modplay, ShowsTitleChannelsOrderAndRow) {
  ModuleBuilder b = one_tick_rows({0, 1});
  toolrun::ScratchDir dir;
  const Render r = render(dir, b.build());
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_NE(r.run.err.find("\"module builder\""), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.err.find("4 channels"), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.err.find("order   1/2"), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.err.find("row 63"), std::string::npos) << r.run.err;

  const Render quiet = render(dir, b.build(), {"--quiet"});
  EXPECT_EQ(quiet.run.err, "");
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

TEST(Modplay, WavToStandardOutputHoldsTheSameSamples) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = one_tick_rows({0}).build();
  const Render file = render(dir, module);
  const toolrun::ProcessResult piped = toolrun::run_process({Modplay, "--quiet", "-o", "-", dir / "song.mod"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(piped.out.size(), 44 + file.wav.samples.size() * 2);
  EXPECT_EQ(piped.out.substr(44), toolrun::read_file(dir / "song.wav").substr(44));
}

// One line naming the file and the reason, status 1, and nothing written.
TEST(Modplay, AFileThatCannotBePlayedGivesOneClearLineAndStatus1) {
  toolrun::ScratchDir dir;
  std::vector<uint8_t> good = one_tick_rows({0}).build();
  std::vector<uint8_t> truncated(good.begin(), good.end() - 100);
  std::vector<uint8_t> unknown_magic = good;
  std::copy_n("XXXX", 4, unknown_magic.begin() + 1080);
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 600);
  toolrun::write_file(dir / "truncated.mod", truncated);
  toolrun::write_file(dir / "magic.mod", unknown_magic);
  toolrun::write_file(dir / "short.mod", header_only);
  toolrun::write_file(dir / "empty.mod", {});

  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {dir / "truncated.mod", "shorter than its header declares"},
      {dir / "magic.mod", "unknown module type"},
      {dir / "short.mod", "shorter than its header declares"},
      {dir / "empty.mod", "shorter than its header declares"},
      {dir / "missing.mod", "cannot read it: No such file or directory"},
      {dir.path, "cannot read it: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const toolrun::ProcessResult r = toolrun::run_process({Modplay, "-o", dir / "out.wav", c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(toolrun::count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("modplay: " + c.file + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(::access((dir / "out.wav").c_str(), F_OK), 0) << "no WAV is begun";
  }
}

TEST(Modplay, CommandLine) {
  const toolrun::ProcessResult help = toolrun::run_process({Modplay, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: modplay"), std::string::npos);
  EXPECT_NE(help.out.find("--ticks 41 plays like the demo"), std::string::npos);

  const std::vector<std::vector<std::string>> wrong = {
      {}, {"--ticks", "0", "x.mod"}, {"--seconds", "soon", "x.mod"}, {"--bogus", "x.mod"}, {"a.mod", "b.mod"}, {"-o"}};
  for (const auto& args : wrong) {
    std::vector<std::string> argv = {Modplay};
    argv.insert(argv.end(), args.begin(), args.end());
    const toolrun::ProcessResult r = toolrun::run_process(argv);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("modplay --help"), std::string::npos) << r.err;
  }
}

}  // namespace
