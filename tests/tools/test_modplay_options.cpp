// modplay's command line and what it says: --help and --version, wrong options, GNU-style
// spellings, channel lists, and the lines about the module playing.
#include <sys/stat.h>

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
  for (const char* option : {"--rules show --ticks 41 -v 200 --stereo 0 --interpolation nearest", "--rules protracker|show", "-q, --quiet", "-v, --volume", "-l, --loop",
                             "-f, --force", "--version", "Space pauses", "-M, --mute LIST", "--solo LIST",
                             "1 to 9 and 0 mute and unmute channels 1 to 10", "! unmutes every channel",
                             "also called spline", "-t, --time N", "--playlist FILE", "-R, --random", "--loop-all",
                             "h or ? these keys", "xmp's -s is the start order", "xmp's -S is solo",
                             "xmp's -f is the rate", "count channels from 1 (xmp counts from 0)"})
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
      {"--loop", "-o", "x.wav", "x.mod"},
      {"--loop-all", "-o", "x.wav", "x.mod"},
      {"-t", "never", "x.mod"},
      {"-i", "sinc", "x.mod"}};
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

// The words of xmp and openmpt123 that mean the same as modplay's own give the same render.
TEST(Modplay, TakesThePeersWordsForTheSameThings) {
  ModuleBuilder b = one_tick_rows({0, 1, 2});
  b.cell(0, 16, 1, cell("G-2", 1, "806"));
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = b.build();
  struct Case {
    std::vector<std::string> peers;
    std::vector<std::string> own;
  };
  const Case cases[] = {
      {{"-i", "spline"}, {"-i", "cubic"}},
      {{"--interpolation=spline"}, {}},
      {{"-P", "30"}, {"-s", "30"}},
      {{"--pan", "30"}, {"--stereo", "30"}},
      {{"--frequency", "22050"}, {"-r", "22050"}},
      {{"--samplerate=22050"}, {"--rate", "22050"}},
      {{"--seek", "1.5"}, {"-S", "1.5"}},
      {{"-t", "1"}, {"--seconds", "1"}},
      {{"--randomize"}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.peers) shown += word + " ";
    SCOPED_TRACE(shown);
    const Render peers = render_as_is(dir, module, c.peers);
    const Render own = render_as_is(dir, module, c.own);
    ASSERT_EQ(peers.run.status, 0) << peers.run.err;
    ASSERT_TRUE(peers.wav.ok && own.wav.ok);
    EXPECT_EQ(peers.wav.channels, own.wav.channels);
    EXPECT_EQ(peers.wav.rate, own.wav.rate);
    EXPECT_EQ(peers.wav.samples, own.wav.samples);
  }
  const std::string out = dir / "file.wav";
  const toolrun::ProcessResult named =
      toolrun::run_process({Modplay, "-q", "--output-file", out, dir / "song.mod"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(media::read_wav(out).samples, render_as_is(dir, module, {}).wav.samples) << "--output-file is -o";
}

// A playlist names modules one a line, after those on the command line: M3U's comments, blank
// lines, spaces and CRs at the ends are left out; a relative path is taken from the playlist's
// folder, an absolute one as it is. A playlist that cannot be read is one line and status 1.
TEST(Modplay, PlaysThePlaylistsModules) {
  toolrun::ScratchDir dir;
  const std::string lists = dir / "lists";
  ASSERT_EQ(::mkdir(lists.c_str(), 0755), 0);
  const std::vector<uint8_t> a = one_tick_rows({0}).build(), b = one_tick_rows({0, 1}).build();
  toolrun::write_file(lists + "/a.mod", a);
  toolrun::write_file(dir / "b.mod", b);
  const std::string list = lists + "/list.m3u";
  const std::string text = "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:2,a\r\n a.mod \r\n\n" + (dir / "b.mod") + "\n#a.mod\na.mod";
  toolrun::write_file(list, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string out = dir / "out.wav";
  // From another folder, so that a path taken from there would not be found.
  const toolrun::ProcessResult r =
      run_shell("cd / && " + quoted(Modplay) + DemoMixerWords + "-o " + quoted(out) + " --playlist " + quoted(list) +
                " " + quoted(dir / "b.mod"));
  ASSERT_EQ(r.status, 0) << r.err;
  const media::Wav wav = media::read_wav(out);
  // b named, then a, b and a of the playlist.
  EXPECT_EQ(wav.samples.size(), (128 + 64 + 128 + 64) * TrackerTick) << r.err;
  EXPECT_EQ(r.err.rfind(dir / "b.mod: ", 0), 0u) << "the command line's module first: " << r.err;
  EXPECT_NE(r.err.find(lists + "/a.mod: "), std::string::npos) << r.err;

  const toolrun::ProcessResult missing = toolrun::run_process({Modplay, "--playlist", dir / "none.m3u"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "modplay: " + (dir / "none.m3u") + ": cannot read the playlist (No such file or directory)\n");
  toolrun::write_file(dir / "empty.m3u", std::vector<uint8_t>{'#', '\n'});
  const toolrun::ProcessResult empty = toolrun::run_process({Modplay, "--playlist", dir / "empty.m3u"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("no MODULE given"), std::string::npos) << empty.err;
}

// -R plays every module of the list once, in an order of its own each run: two modules come
// in both orders within a few runs (each run is one chance in two).
TEST(Modplay, RandomPlaysEachModuleOnceInAnyOrder) {
  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "a.mod", one_tick_rows({0}).build());
  toolrun::write_file(dir / "b.mod", one_tick_rows({0, 1}).build());
  const std::string out = dir / "out.wav";
  bool a_first = false, b_first = false;
  for (int run = 0; run < 40 && !(a_first && b_first); ++run) {
    const toolrun::ProcessResult r =
        toolrun::run_process({Modplay, "-R", "-f", "-o", out, "--stereo", "0", dir / "a.mod", dir / "b.mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(media::read_wav(out).samples.size(), (64 + 128) * TrackerTick);
    const size_t a = r.err.find(dir / "a.mod:"), b = r.err.find(dir / "b.mod:");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << r.err;
    (a < b ? a_first : b_first) = true;
  }
  EXPECT_TRUE(a_first && b_first) << "40 runs in the same order";
}

}  // namespace
