// modplay's command line and what it says: --help and --version, wrong options, GNU-style
// spellings, channel lists, and the lines about the module playing.
#include "test_modplay_run.h"

namespace {

using namespace modplay_run;
using modbuild::cell;
using modbuild::effect;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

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

}  // namespace
