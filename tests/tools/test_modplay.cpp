// modplay as a user runs it: generated modules written to files, played to WAV by the real
// executable, the WAVs read back. Most modules run at speed 1 (one tick a row), so the length
// of a render counts the rows that were played, and the samples per tick show the tempo.
// Where Debian's xmp is installed it renders the same modules as an outside reference for
// where the song ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
// The demo's own mixer (mono, no interpolation): the tests of song structure count its samples.
const std::vector<std::string> DemoMixer = {"--stereo", "0", "--interpolation", "nearest"};
const std::string DemoMixerWords = " --stereo 0 --interpolation nearest ";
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

// modplay -o WAV_NAME (in dir) with these options on `module` (written as song.mod), read back.
Render render_into(const toolrun::ScratchDir& dir, const std::vector<uint8_t>& module,
                   const std::vector<std::string>& options, const std::string& wav_name) {
  const std::string module_path = dir / "song.mod";
  const std::string wav_path = dir / wav_name;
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

Render render(const toolrun::ScratchDir& dir, const std::vector<uint8_t>& module,
              const std::vector<std::string>& options = {}) {
  std::vector<std::string> all = DemoMixer;
  all.insert(all.end(), options.begin(), options.end());
  return render_into(dir, module, all, "song.wav");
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
  EXPECT_NE(r.run.err.find("2 orders"), std::string::npos) << r.run.err;
  // Standard error is no terminal here: one status line, written when the song ends, with its
  // line end.
  EXPECT_NE(r.run.err.find("\n00:02 / 00:02  speed  1  tempo 125  order   1/2  pattern   1  row 63\n"),
            std::string::npos)
      << r.run.err;
  EXPECT_EQ(r.run.err.back(), '\n');

  const Render one = render(dir, one_tick_rows({0}).build());
  EXPECT_NE(one.run.err.find(" 1 order,"), std::string::npos) << one.run.err;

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
  const toolrun::ProcessResult piped = toolrun::run_process({Modplay, "--quiet", "--stereo=0", "-inearest", "-o", "-", dir / "song.mod"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(piped.out.size(), 44 + file.wav.samples.size() * 2);
  EXPECT_EQ(piped.out.substr(44), toolrun::read_file(dir / "song.wav").substr(44));
}

// One line naming the file and the reason, status 1, and nothing written.
TEST(Modplay, AFileThatCannotBePlayedGivesOneClearLineAndStatus1) {
  toolrun::ScratchDir dir;
  std::vector<uint8_t> good = one_tick_rows({0}).build();
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 1084 + 500);  // inside the pattern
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
      {dir / "magic.mod", "unknown module type \"XXXX\" at byte 1080: not a 31-sample MOD file"},
      {dir / "short.mod", "shorter than its header declares"},
      {dir / "empty.mod", ": empty"},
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
    EXPECT_EQ(r.err.find("pt_takemod"), std::string::npos) << "the loader's own prefix is not the user's: " << r.err;
    EXPECT_NE(::access((dir / "out.wav").c_str(), F_OK), 0) << "no WAV is begun";
  }
}

TEST(Modplay, CommandLine) {
  const toolrun::ProcessResult help = toolrun::run_process({Modplay, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: modplay"), std::string::npos);
  for (const char* option : {"--ticks 41 -v 200 --stereo 0 --interpolation nearest plays like the", "-q, --quiet", "-v, --volume", "-l, --loop",
                             "-f, --force", "--version", "Space pauses", "-M, --mute LIST", "--solo LIST",
                             "1 to 9 and 0 mute and unmute channels 1 to 10", "! unmutes every channel"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;

  const toolrun::ProcessResult version = toolrun::run_process({Modplay, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("modplay ", 0), 0u) << version.out;

  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--ticks", "0", "x.mod"},
      {"--seconds", "soon", "x.mod"},
      {"--bogus", "x.mod"},
      {"-", "-"},
      {"-o"},
      {"-v", "401", "x.mod"},
      {"--volume", "loud", "x.mod"},
      {"--loop", "-o", "x.wav", "x.mod"}};
  for (const auto& args : wrong) {
    std::vector<std::string> argv = {Modplay};
    argv.insert(argv.end(), args.begin(), args.end());
    const toolrun::ProcessResult r = toolrun::run_process(argv);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("modplay --help"), std::string::npos) << r.err;
  }
}

// Four channels start the same full-scale sample (+127 and -127) at full volume on one row,
// so their sum is the loudest a 4-channel module can be.
std::vector<uint8_t> four_loud_voices() {
  ModuleBuilder b(4);
  std::vector<int8_t> square(512);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 16) % 2 ? 127 : -127;
  b.sample(1, SampleHeader{256, 0, 64, 0, 256}, square);
  for (int ch = 0; ch < 4; ++ch) b.cell(0, 0, ch, cell("C-2", 1));
  b.orders({0});
  return b.build();
}

TEST(Modplay, FourFullVolumeVoicesStayBelowFullScaleAndVolumeScalesThem) {
  struct Case {
    std::vector<std::string> options;
    int peak;  // largest |sample|
    bool full_scale_reached;
  };
  const Case cases[] = {
      // Master volume 32: each voice adds 127 x 64.
      {{}, 4 * 127 * 64, false},
      {{"-v", "100"}, 4 * 127 * 64, false},
      {{"--volume", "50"}, 4 * 127 * 32, false},
      {{"-v", "0"}, 0, false},
      // The demo's own level, twice this: the sum is cut at full scale.
      {{"-v", "200"}, 32768, true},
  };
  toolrun::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0] + " " + c.options[1]);
    const Render r = render(dir, four_loud_voices(), c.options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_TRUE(r.wav.ok);
    int peak = 0;
    size_t at_full_scale = 0;
    for (int16_t v : r.wav.samples) {
      peak = std::max(peak, std::abs(static_cast<int>(v)));
      at_full_scale += v == 32767 || v == -32768;
    }
    EXPECT_EQ(peak, c.peak);
    EXPECT_EQ(at_full_scale > 0, c.full_scale_reached) << at_full_scale << " samples at full scale";
  }
}

// Runs modplay through the shell, for a standard input from a file.
toolrun::ProcessResult run_shell(const std::string& command) {
  return toolrun::run_process({"/bin/sh", "-c", command});
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(Modplay, NeverWritesOverItsModuleNorAnExistingFileWithoutForce) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = one_tick_rows({0}).build();
  const std::string song = dir / "song.mod";
  const std::string bytes(module.begin(), module.end());
  const std::string old_wav = "an older file";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string command;
    int status;
    const char* message;  // on standard error; "" when it plays
    std::string output;   // the file written, or left alone
    bool written;
  };
  auto write_text = [](const std::string& path, const std::string& text) {
    toolrun::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
  };
  const std::string m = quoted(Modplay) + " -q ";
  const Case cases[] = {
      {"the module itself", [] {}, m + "-o " + quoted(song) + " " + quoted(song), 1, "is the module", song, false},
      {"the module itself, even with --force", [] {}, m + "--force -o " + quoted(song) + " " + quoted(song), 1,
       "is the module", song, false},
      {"the module by another name (a hard link)",
       [&] { ::link(song.c_str(), (dir / "link.wav").c_str()); }, m + "-f -o " + quoted(dir / "link.wav") + " " + quoted(song), 1,
       "is the module", song, false},
      {"the module by a symbolic link",
       [&] { ::symlink(song.c_str(), (dir / "sym.wav").c_str()); }, m + "-f -o " + quoted(dir / "sym.wav") + " " + quoted(song), 1,
       "is the module", song, false},
      {"the module read from standard input", [] {}, m + "-f -o " + quoted(song) + " - < " + quoted(song), 1,
       "is the module standard input", song, false},
      {"the second of two modules", [&] { toolrun::write_file(dir / "other.mod", module); },
       m + "-f -o " + quoted(dir / "other.mod") + " " + quoted(song) + " " + quoted(dir / "other.mod"), 1,
       "is the module", dir / "other.mod", false},
      {"an existing file without --force", [&] { write_text(dir / "old.wav", old_wav); },
       m + "-o " + quoted(dir / "old.wav") + " " + quoted(song), 1, "exists; --force overwrites it", dir / "old.wav",
       false},
      {"an existing file with --force", [&] { write_text(dir / "old.wav", old_wav); },
       m + "--force -o " + quoted(dir / "old.wav") + " " + quoted(song), 0, "", dir / "old.wav", true},
      {"a new file", [] {}, m + "-o " + quoted(dir / "new.wav") + " " + quoted(song), 0, "", dir / "new.wav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toolrun::write_file(song, module);
    c.prepare();
    const std::string before = toolrun::read_file(c.output);
    const toolrun::ProcessResult r = run_shell(c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
      EXPECT_EQ(toolrun::count_lines(r.err), 1) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const std::string after = toolrun::read_file(c.output);
    if (c.written) {
      EXPECT_EQ(after.compare(0, 4, "RIFF"), 0) << "a WAV is written";
    } else {
      EXPECT_EQ(after, before) << "the file is left as it was";
    }
    EXPECT_EQ(toolrun::read_file(song), bytes) << "the module is left as it was";
  }
}

TEST(Modplay, PlaysSeveralModulesOneAfterAnotherAndOneFromStandardInput) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "a.mod", one_tick_rows({0}).build());     // 64 rows
  toolrun::write_file(dir / "b.mod", one_tick_rows({0, 1}).build());  // 128 rows
  toolrun::write_file(dir / "bad.mod", {1, 2, 3});
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    size_t rows;
    std::vector<std::string> said;  // in this order on standard error
  };
  const Case cases[] = {
      {"two files", quoted(dir / "a.mod") + " " + quoted(dir / "b.mod"), 0, 64 + 128,
       {dir / "a.mod" + ": \"module builder\"", dir / "b.mod" + ": \"module builder\""}},
      {"a file that cannot be played is named and the others play",
       quoted(dir / "a.mod") + " " + quoted(dir / "bad.mod") + " " + quoted(dir / "b.mod"), 1, 64 + 128,
       {dir / "a.mod" + ":", "modplay: " + dir / "bad.mod" + ": module image shorter", dir / "b.mod" + ":"}},
      {"standard input", "- < " + quoted(dir / "b.mod"), 0, 128, {"standard input: \"module builder\""}},
      {"standard input between two files",
       quoted(dir / "a.mod") + " - " + quoted(dir / "a.mod") + " < " + quoted(dir / "b.mod"), 0, 64 + 128 + 64,
       {dir / "a.mod" + ":", "standard input:", dir / "a.mod" + ":"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir / "out.wav").c_str());
    const toolrun::ProcessResult r = run_shell(quoted(Modplay) + DemoMixerWords + "-o " + quoted(dir / "out.wav") + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    const media::Wav wav = media::read_wav(dir / "out.wav");
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.samples.size(), c.rows * TrackerTick);
    size_t at = 0;
    for (const std::string& text : c.said) {
      at = r.err.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in:\n" << r.err;
    }
  }
}

TEST(Modplay, NamesTheFormatOfAFileThatIsNoMod) {
  auto image = [](std::vector<std::pair<size_t, std::string>> texts) {
    std::vector<uint8_t> bytes(2048, 0);
    for (const auto& text : texts) std::copy(text.second.begin(), text.second.end(), bytes.begin() + text.first);
    return bytes;
  };
  struct Case {
    const char* format;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"an XM module", image({{0, "Extended Module: tune"}})},
      {"an S3M module", image({{0, "tune"}, {44, "SCRM"}})},
      {"an IT module", image({{0, "IMPMtune"}})},
      {"a WAV file", image({{0, "RIFF"}, {8, "WAVEfmt "}})},
      {"an MTM module", image({{0, "MTM\x10"}})},
      {"a MED module", image({{0, "MMD0"}})},
      {"a FLAC file", image({{0, "fLaC"}})},
  };
  toolrun::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    toolrun::write_file(dir / "renamed.mod", c.bytes);
    const toolrun::ProcessResult r = toolrun::run_process({Modplay, "-o", dir / "out.wav", dir / "renamed.mod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "modplay: " + dir / "renamed.mod" + ": this is " + c.format +
                         "; modplay plays 31-sample MOD files\n");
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

}  // namespace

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
  }
  if (have_xmp()) {
    toolrun::write_file(dir / "song.mod", soundtracker(mod));
    const long xmp = xmp_samples(dir);
    const Render ours = render(dir, soundtracker(mod));
    EXPECT_NEAR(static_cast<double>(ours.wav.samples.size()), static_cast<double>(xmp), TrackerTick)
        << "xmp's length of the 15-sample module";
  }
}

// Renders `module` with exactly these options (no defaults added), read back.
Render render_as_is(const toolrun::ScratchDir& dir, const std::vector<uint8_t>& module,
                    const std::vector<std::string>& options) {
  std::vector<std::string> all = {"-q"};
  all.insert(all.end(), options.begin(), options.end());
  return render_into(dir, module, all, "as_is.wav");
}

// The sum of squares of one channel of an interleaved stereo render.
double channel_energy(const media::Wav& wav, size_t channel) {
  double sum = 0;
  for (size_t i = channel; i < wav.samples.size(); i += 2) sum += static_cast<double>(wav.samples[i]) * wav.samples[i];
  return sum;
}

// One channel of a 4-channel module plays a looped square wave; the pans come from the Amiga's
// channel order, the separation, and the module's own 8xx and E8x.
TEST(Modplay, StereoPlacesEachChannelBySeparationAndTheModulesPans) {
  toolrun::ScratchDir dir;
  struct Case {
    const char* name;
    int channel;
    const char* effect;  // on the note's cell, or ""
    std::vector<std::string> options;
    double left_share;  // of the energy, +- 0.02
  };
  const Case cases[] = {
      {"channel 1 hard left by default", 0, "", {"--stereo", "100"}, 1.0},
      {"channel 2 hard right", 1, "", {"--stereo", "100"}, 0.0},
      {"channel 3 hard right", 2, "", {"--stereo=100"}, 0.0},
      {"channel 4 hard left", 3, "", {"-s100"}, 1.0},
      // 50 %: gains 128 and 64 in 1/128, so 4/5 of the energy on the near side.
      {"half separation", 1, "", {"--stereo", "50"}, 0.2},
      {"the default separation, 70 %", 0, "", {}, (128.0 * 128) / (128.0 * 128 + 39.0 * 39)},
      {"8xx centre", 0, "880", {"--stereo", "100"}, 0.5},
      {"E8F puts a left channel right", 0, "E8F", {"--stereo", "100"}, 0.0},
      {"E80 puts a right channel left", 1, "E80", {"--stereo", "100"}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleBuilder b(4);
    b.sample(1, SampleHeader{256, 0, 64, 0, 256});
    if (c.effect[0] == 'E') {
      b.cell(0, 0, c.channel, effect(c.effect));
      b.cell(0, 1, c.channel, cell("C-2", 1));
    } else {
      b.cell(0, 1, c.channel, cell("C-2", 1, c.effect));
    }
    b.cell(0, 0, c.channel == 3 ? 2 : 3, effect("F01"));
    b.orders({0});
    std::vector<std::string> options = c.options;
    options.push_back("-inearest");
    const Render r = render_as_is(dir, b.build(), options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(r.wav.channels, 2);
    const double left = channel_energy(r.wav, 0), right = channel_energy(r.wav, 1);
    ASSERT_GT(left + right, 0);
    EXPECT_NEAR(left / (left + right), c.left_share, 0.02) << "left " << left << ", right " << right;
  }
}

// The mono and stereo outputs, rates and bits, as their WAV headers and lengths show; the
// demo's mixer exactly at --stereo 0 --interpolation nearest (the first case, against the
// default options given one by one).
TEST(Modplay, OutputFormatsFollowTheOptions) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = one_tick_rows({0}).build();  // 64 ticks of 882 frames
  struct Case {
    std::vector<std::string> options;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    size_t frames;
  };
  const Case cases[] = {
      {{"--stereo", "0", "--interpolation", "nearest"}, 1, 44100, 16, 64 * 882},
      {{}, 2, 44100, 16, 64 * 882},
      {{"--mono"}, 1, 44100, 16, 64 * 882},
      {{"-m", "-i", "linear"}, 1, 44100, 16, 64 * 882},
      {{"-r", "22050"}, 2, 22050, 16, 64 * 441},
      {{"--rate=96000", "--mono"}, 1, 96000, 16, 64 * 1920},
      {{"--rate", "8000", "--bits", "8"}, 2, 8000, 8, 64 * 160},
      {{"-b8", "-m"}, 1, 44100, 8, 64 * 882},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    const Render r = render_as_is(dir, module, c.options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_TRUE(r.wav.ok);
    EXPECT_EQ(r.wav.channels, c.channels);
    EXPECT_EQ(r.wav.rate, c.rate);
    EXPECT_EQ(r.wav.bits, c.bits);
    EXPECT_EQ(r.wav.declared_bytes, c.frames * c.channels * (c.bits / 8));
  }
  const Render demo = render(dir, module);
  const Render spelled = render_as_is(dir, module, {"--stereo", "0", "--interpolation", "nearest", "-r", "44100"});
  EXPECT_EQ(demo.wav.samples, spelled.wav.samples);
  const Render cubic = render_as_is(dir, module, {"--mono"});
  EXPECT_NE(cubic.wav.samples, demo.wav.samples) << "the default reads between the bytes";
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"-r", "7999"}, {"-r", "96001"}, {"--bits", "12"}, {"--stereo", "101"},
                                             {"--interpolation", "sinc"}, {"--start", "x"}, {"--start", "o128"}}) {
    std::vector<std::string> argv = {Modplay, "-o", dir / "never.wav"};
    argv.insert(argv.end(), wrong.begin(), wrong.end());
    argv.push_back(dir / "song.mod");
    const toolrun::ProcessResult r = toolrun::run_process(argv);
    EXPECT_EQ(r.status, 2) << wrong[0] << " " << wrong[1] << ": " << r.err;
  }
}

// The share of a 32-byte sine's energy above 12 kHz, played at B-3 through each interpolation
// (a plain DFT of a whole number of the note's periods).
TEST(Modplay, InterpolationKeepsTheSineBelow12kHz) {
  toolrun::ScratchDir dir;
  ModuleBuilder b(4);
  std::vector<int8_t> sine(64);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(100 * std::sin(i * M_PI / 16)));
  b.sample(1, SampleHeader{32, 0, 64, 0, 32}, sine);
  b.cell(0, 0, 0, cell("B-3", 1));
  b.orders({0});
  auto above_12k_db = [&](const char* interpolation) {
    const Render r = render_as_is(dir, b.build(), {"--mono", "--seconds", "0.5", "-i", interpolation});
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    const size_t n = 8192;
    double total = 0, high = 0;
    for (size_t k = 1; k < n / 2; ++k) {
      double re = 0, im = 0;
      for (size_t t = 0; t < n; ++t) {
        const double a = 2 * M_PI * static_cast<double>(k * t % n) / n;
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * t / n);  // Hann
        re += w * r.wav.samples[4096 + t] * std::cos(a);
        im -= w * r.wav.samples[4096 + t] * std::sin(a);
      }
      const double power = re * re + im * im;
      total += power;
      if (k * 44100.0 / n > 12000) high += power;
    }
    return 10 * std::log10(high / total);
  };
  const double nearest = above_12k_db("nearest"), linear = above_12k_db("linear"), cubic = above_12k_db("cubic");
  std::printf("energy above 12 kHz: nearest %.1f dB, linear %.1f dB, cubic %.1f dB\n", nearest, linear, cubic);
  EXPECT_GT(nearest, -35);
  EXPECT_LT(linear, nearest - 20);
  EXPECT_LT(cubic, nearest - 20);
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
  const Render past = render_as_is(dir, module, {"--start", "9:00"});
  EXPECT_EQ(past.run.status, 1);
  EXPECT_NE(past.run.err.find("past the end"), std::string::npos) << past.run.err;
}

// GNU-style command lines as people type them: the same render whichever way an option is
// written, grouped short options, options after the module, and -- before a module whose name
// starts with '-'.
TEST(Modplay, ParsesOptionsAsGetoptLongDoes) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "-dash.mod", one_tick_rows({0}).build());
  toolrun::write_file(dir / "song.mod", one_tick_rows({0}).build());
  const std::string out = dir / "out.wav";
  const std::string song = dir / "song.mod";
  auto wav_of = [&](const std::vector<std::string>& args) {
    ::unlink(out.c_str());
    std::vector<std::string> argv = {Modplay};
    argv.insert(argv.end(), args.begin(), args.end());
    const toolrun::ProcessResult r = toolrun::run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return media::read_wav(out).samples;
  };
  const std::vector<int16_t> reference = wav_of({"--quiet", "--output", out, "--volume", "50", song});
  ASSERT_FALSE(reference.empty());
  const std::vector<std::vector<std::string>> same = {
      {"-q", "-o", out, "-v", "50", song},       {"-q", "-o" + out, "-v50", song},
      {"--quiet", "--output=" + out, "--volume=50", song}, {song, "-q", "-v", "50", "-o", out},
      {"-qo", out, "-v50", song},
  };
  for (const auto& args : same) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(wav_of(args), reference) << shown;
  }
  ::unlink(out.c_str());
  const toolrun::ProcessResult dash =
      run_shell("cd " + quoted(std::string(dir.path)) + " && " + quoted(Modplay) + " -q -v50 -o out.wav -- -dash.mod");
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(media::read_wav(out).samples, reference) << "-- ends the options";
  struct Wrong {
    std::vector<std::string> args;
    const char* said;
  };
  const Wrong wrong[] = {
      {{"-x", song}, "unknown option \"-x\""},
      {{"--bogus", song}, "unknown option \"--bogus\""},
      {{song, "-v"}, "-v/--volume needs a value"},
      {{song, "--output"}, "--output needs a value"},
      {{"--volume=loud", song}, "-v/--volume needs a whole number"},
  };
  for (const Wrong& w : wrong) {
    std::vector<std::string> argv = {Modplay};
    argv.insert(argv.end(), w.args.begin(), w.args.end());
    const toolrun::ProcessResult r = toolrun::run_process(argv);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(w.said), std::string::npos) << r.err;
  }
}

// --info lists every sample with a name or a sound, and plays nothing.
TEST(Modplay, InfoListsTheSamples) {
  toolrun::ScratchDir dir;
  ModuleBuilder b(4);
  b.sample(1, SampleHeader{256, 0x0F, 64, 0, 256});
  b.sample(3, SampleHeader{200, 3, 48, 40, 100});
  b.cell(0, 0, 0, cell("C-2", 1));
  b.orders({0});
  toolrun::write_file(dir / "song.mod", b.build());
  const toolrun::ProcessResult r = toolrun::run_process({Modplay, "--info", "-o", dir / "out.wav", dir / "song.mod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(::access((dir / "out.wav").c_str(), F_OK), 0) << "--info writes no WAV";
  EXPECT_NE(r.err.find("4 channels, 1 order"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  1  "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("512  0-512"), std::string::npos) << "sample 1: 512 bytes, looped whole\n" << r.err;
  EXPECT_NE(r.err.find("400  80-280"), std::string::npos) << "sample 3\n" << r.err;
  EXPECT_NE(r.err.find("-1"), std::string::npos) << "finetune 15 is -1\n" << r.err;
  EXPECT_EQ(r.err.find("  2  "), std::string::npos) << "sample 2 is empty\n" << r.err;
}

// The sound card (SDL's disk driver, which writes what the card would play) gets exactly the
// frames of the WAV, after the silence it plays while the song is loaded, and then silence; a song that ends by itself ends the player. (The driver
// writes its own device format, 16-bit stereo 44100 Hz here, so only that output compares
// byte for byte.)
TEST(Modplay, TheSoundCardPlaysTheFramesOfTheWav) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "song.mod", one_tick_rows({0}).build());
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{}, {"--stereo", "100", "-i", "linear"}}) {
    SCOPED_TRACE(options.empty() ? "the defaults" : options[0]);
    std::vector<std::string> to_wav = {Modplay, "-q", "-f", "-o", dir / "song.wav"};
    std::vector<std::string> to_card = {Modplay, "-q"};
    to_wav.insert(to_wav.end(), options.begin(), options.end());
    to_card.insert(to_card.end(), options.begin(), options.end());
    to_wav.push_back(dir / "song.mod");
    to_card.push_back(dir / "song.mod");
    ASSERT_EQ(toolrun::run_process(to_wav).status, 0);
    const toolrun::ProcessResult card =
        toolrun::run_process(to_card, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir / "card.raw"});
    EXPECT_EQ(card.status, 0) << card.err;
    const std::string wav = toolrun::read_file(dir / "song.wav");
    const std::string raw = toolrun::read_file(dir / "card.raw");
    ASSERT_GT(wav.size(), 44u);
    const std::string frames = wav.substr(44);
    // The card plays silence from its opening until the song is loaded (SDL keeps a paused
    // device running on silence), longer on a loaded machine: the song is found after it.
    const size_t song_start = frames.find_first_not_of('\0');
    const size_t card_start = raw.find_first_not_of('\0');
    ASSERT_NE(song_start, std::string::npos);
    ASSERT_NE(card_start, std::string::npos);
    ASSERT_GE(card_start, song_start);
    const size_t lead = card_start - song_start;
    ASSERT_GE(raw.size(), lead + frames.size());
    EXPECT_EQ(raw.compare(lead, frames.size(), frames), 0);
    EXPECT_EQ(raw.find_first_not_of('\0', lead + frames.size()), std::string::npos) << "silence after the song";
  }
}

// 4 or 8 channels, each playing its own tone from row 0 to the end: one looped 32-byte sine
// at notes five semitones apart, channel 1 lowest (130 Hz, C-1) and up by about a third each.
std::vector<uint8_t> a_tone_a_channel(int channels, uint8_t volume = 64) {
  static const char* const Notes[8] = {"C-1", "F-1", "A#1", "D#2", "G#2", "C#3", "F#3", "B-3"};
  ModuleBuilder b(channels, channels == 4 ? "M.K." : "8CHN");
  std::vector<int8_t> sine(32);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(120 * std::sin(i * M_PI / 16)));
  b.sample(1, SampleHeader{16, 0, volume, 0, 16}, sine);
  for (int ch = 0; ch < channels; ++ch) b.cell(0, 0, ch, cell(Notes[ch % 8], 1));
  b.cell(0, 0, 0, cell(Notes[0], 1, "F03"));
  b.orders({0});
  return b.build();
}

// The frequency of a_tone_a_channel's channel `channel` (from 0) at 44100 Hz.
double tone_of(int channel) {
  static const int Periods[8] = {856, 640, 480, 360, 269, 202, 151, 113};
  return 3546836.0 / Periods[channel % 8] / 32;
}

// The power of a mono render near `frequency`: the Goertzel filter over tenth-second frames,
// each under a Hann window, so that a tone a few hertz off (players tune periods differently)
// still counts and tones 40 Hz apart do not leak into each other.
double power_at(const std::vector<int16_t>& samples, double frequency, double rate = 44100) {
  const size_t frame = static_cast<size_t>(rate / 10);
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
  double power = 0;
  size_t frames = 0;
  for (size_t start = 0; start + frame <= samples.size(); start += frame, ++frames) {
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frame; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / frame);
      const double s0 = hann * samples[start + i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    power += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  }
  return frames ? power / frames : 0;
}

// The mixers add their voices' terms and clamp only the sum, and four channels at 100 percent
// cannot reach full scale: so a muted channel's part of the sum is gone exactly and nothing
// else changes. The renders of each channel alone add up to the whole, and a mute equals the
// others' solos added up, sample for sample, in every output and interpolation.
TEST(Modplay, MutingLeavesExactlyTheOtherChannelsSound) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = a_tone_a_channel(4);
  const std::vector<std::vector<std::string>> outputs = {
      {"--stereo", "0", "-i", "nearest"},  // the demo's own mixer
      {"-m", "-i", "linear"},
      {"--stereo", "100", "-i", "cubic"},
      {"--stereo", "70", "-i", "nearest", "-r", "22050"},
  };
  for (const std::vector<std::string>& output : outputs) {
    std::string shown;
    for (const std::string& word : output) shown += word + " ";
    SCOPED_TRACE(shown);
    auto samples = [&](std::vector<std::string> options) {
      options.insert(options.end(), output.begin(), output.end());
      const Render r = render_as_is(dir, module, options);
      EXPECT_EQ(r.run.status, 0) << r.run.err;
      return r.wav.samples;
    };
    const std::vector<int16_t> whole = samples({});
    ASSERT_FALSE(whole.empty());
    std::vector<int16_t> solo[4];
    std::vector<int32_t> sum(whole.size()), others(whole.size());
    for (int ch = 0; ch < 4; ++ch) {
      solo[ch] = samples({"--solo", std::to_string(ch + 1)});
      ASSERT_EQ(solo[ch].size(), whole.size()) << "a solo lasts as long as the whole";
      EXPECT_TRUE(std::any_of(solo[ch].begin(), solo[ch].end(), [](int16_t v) { return v != 0; }))
          << "channel " << ch + 1 << " alone sounds";
      for (size_t i = 0; i < whole.size(); ++i) {
        sum[i] += solo[ch][i];
        if (ch != 1) others[i] += solo[ch][i];
      }
    }
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), whole.begin())) << "the solos add up to the whole";
    const std::vector<int16_t> muted = samples({"-M", "2"});
    ASSERT_EQ(muted.size(), whole.size());
    EXPECT_TRUE(std::equal(others.begin(), others.end(), muted.begin())) << "-M 2 is channels 1, 3 and 4";
    EXPECT_EQ(samples({"--solo", "1,3-4"}), muted);
    EXPECT_EQ(samples({"--mute=1", "--solo", "1-2", "-M", "3", "--solo=3"}), samples({"-M", "1,3-4"}))
        << "the lists add up, and -M takes channels out of --solo's";
    EXPECT_EQ(samples({"-M", "5,9-32"}), whole) << "numbers past the module's channels are left out";
  }
}

// The same lists as xmp's -M and -S (which count channels from 0) leave the same tones in an
// 8-channel module; and with every channel muted the song plays on in silence, saying so.
TEST(Modplay, MutesTheChannelsThatXmpMutesForTheSameList) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = a_tone_a_channel(8, 24);
  toolrun::write_file(dir / "song.mod", module);
  struct Case {
    std::vector<std::string> ours, xmps;
    uint32_t heard;  // bit c: channel c + 1 sounds
  };
  const Case cases[] = {
      {{"-M", "2,4-6"}, {"-M", "1,3-5"}, 0b11000101},
      {{"--solo", "3,8"}, {"-S", "2,7"}, 0b10000100},
      {{"-M", "1-7"}, {"-M", "0-6"}, 0b10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours[0] + " " + c.ours[1]);
    std::vector<std::string> options = c.ours;
    options.push_back("-m");
    const Render ours = render_as_is(dir, module, options);
    ASSERT_EQ(ours.run.status, 0) << ours.run.err;
    std::vector<const media::Wav*> renders = {&ours.wav};
    media::Wav xmp;
    if (have_xmp()) {
      std::vector<std::string> argv = {"/usr/bin/xmp", "--norc", "--nocmd", "-q", "-d", "wav", "-o", dir / "xmp.wav",
                                       "-f", "44100", "-m"};
      argv.insert(argv.end(), c.xmps.begin(), c.xmps.end());
      argv.push_back(dir / "song.mod");
      toolrun::run_process(argv);
      xmp = media::read_wav(dir / "xmp.wav");
      ASSERT_TRUE(xmp.ok) << "xmp wrote no WAV";
      renders.push_back(&xmp);
    }
    for (const media::Wav* wav : renders) {
      const char* player = wav == &xmp ? "xmp" : "modplay";
      ASSERT_GT(wav->samples.size(), 44100u) << player;
      double loudest = 0;
      for (int ch = 0; ch < 8; ++ch) loudest = std::max(loudest, power_at(wav->samples, tone_of(ch)));
      for (int ch = 0; ch < 8; ++ch) {
        const double share = power_at(wav->samples, tone_of(ch)) / loudest;
        if (c.heard >> ch & 1)
          EXPECT_GT(share, 0.1) << player << ": channel " << ch + 1 << " sounds";
        else
          EXPECT_LT(share, 0.001) << player << ": channel " << ch + 1 << " is muted";
      }
    }
  }
  const Render none = render(dir, module, {"--solo", "9"});
  EXPECT_EQ(none.run.status, 0) << none.run.err;
  ASSERT_FALSE(none.wav.samples.empty());
  EXPECT_TRUE(std::all_of(none.wav.samples.begin(), none.wav.samples.end(), [](int16_t v) { return v == 0; }));
  EXPECT_NE(none.run.err.find("every one of its channels is muted"), std::string::npos) << none.run.err;
}

// Channel lists as people type them: the status line names the channels a list mutes (as
// ranges, within the module's four), and a list that names no channels is refused with status
// 2 and the reason.
TEST(Modplay, ReadsChannelLists) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = a_tone_a_channel(4);
  struct Case {
    std::vector<std::string> options;
    const char* said;  // the status line's field, "" for none; or the reason it is refused
    int status;
  };
  const Case cases[] = {
      {{"-M", "2"}, "  muted 2\n", 0},
      {{"-M", "2,4"}, "  muted 2,4\n", 0},
      {{"--mute", "3-4"}, "  muted 3-4\n", 0},
      {{"-M4,1,1"}, "  muted 1,4\n", 0},
      {{"--mute=1-2,2-3"}, "  muted 1-3\n", 0},
      {{"-M", "2", "-M", "3"}, "  muted 2-3\n", 0},
      {{"-M", "1-999"}, "  muted 1-4\n", 0},
      {{"-M", "7"}, "", 0},
      {{"--solo", "2"}, "  muted 1,3-4\n", 0},
      {{"--solo=1,4", "-M", "4"}, "  muted 2-4\n", 0},
      {{"--solo", "3", "--solo", "4"}, "  muted 1-2\n", 0},
      {{"-M", ""}, "-M/--mute needs a list of channels", 2},
      {{"-M", "x"}, "-M/--mute takes channel numbers, not \"x\"", 2},
      {{"-M", "2,a-3"}, "takes channel numbers, not \"a-3\"", 2},
      {{"-M", "-2"}, "takes channel numbers, not \"-2\"", 2},
      {{"-M", "2-"}, "takes channel numbers, not \"2-\"", 2},
      {{"-M", "1-2-3"}, "takes channel numbers, not \"1-2-3\"", 2},
      {{"-M", "+2"}, "takes channel numbers, not \"+2\"", 2},
      {{"-M", " 2"}, "takes channel numbers, not \" 2\"", 2},
      {{"-M", "1.5"}, "takes channel numbers, not \"1.5\"", 2},
      {{"-M", "0"}, "counts channels from 1: \"0\" names channel 0", 2},
      {{"-M", "0-3"}, "counts channels from 1", 2},
      {{"-M", "6-4"}, "has the range \"6-4\" backwards (4-6 is the way round)", 2},
      {{"-M", "2,,3"}, "has an empty entry in \"2,,3\"", 2},
      {{"-M", "2,"}, "has an empty entry in \"2,\"", 2},
      {{"-M", ",2"}, "has an empty entry", 2},
      {{"--solo", "0"}, "--solo counts channels from 1", 2},
      {{"--solo="}, "--solo needs a list of channels", 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.options) shown += "[" + word + "] ";
    SCOPED_TRACE(shown);
    const Render r = render(dir, module, c.options);
    EXPECT_EQ(r.run.status, c.status) << r.run.err;
    if (c.status == 0) {
      EXPECT_EQ(r.run.err.find("  muted"), *c.said ? r.run.err.find(c.said) : std::string::npos) << r.run.err;
      EXPECT_NE(r.run.err.find(*c.said ? c.said : "row"), std::string::npos) << r.run.err;
    } else {
      EXPECT_NE(r.run.err.find("modplay: "), std::string::npos) << r.run.err;
      EXPECT_NE(r.run.err.find(c.said), std::string::npos) << r.run.err;
      EXPECT_NE(r.run.err.find("modplay --help"), std::string::npos) << r.run.err;
      EXPECT_FALSE(r.wav.ok) << "no WAV is begun";
    }
  }
}
