// modplay's outputs: the WAV to a file or standard output in each format, the sound card, the
// files it refuses to write over, the modules it cannot play, and --info.
#include "test_modplay_run.h"

namespace {

using namespace modplay_run;
using modbuild::cell;
using modbuild::effect;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

// The file render gives the expected samples, and it leaves song.mod in the directory for the
// piped run to read. The headers are not compared, only the length and what follows byte 44.
TEST(Modplay, WavToStandardOutputHoldsTheSameSamples) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = one_tick_rows({0}).build();
  const Render file = render(dir, module);
  // These are the options of DemoMixer in other spellings, a long one with an equals sign and a
  // short one with its value joined on, so both runs must mix alike.
  const toolrun::ProcessResult piped = toolrun::run_process({Modplay, "--quiet", "--stereo=0", "-inearest", "-o", "-", dir / "song.mod"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The header takes 44 bytes and a 16-bit sample two: 64 ticks of 882 samples make 112,896 bytes,
  // 112,940 with the header. It is an ASSERT because substr(44) below throws on a shorter string.
  ASSERT_EQ(piped.out.size(), 44 + file.wav.samples.size() * 2);
  EXPECT_EQ(piped.out.substr(44), toolrun::read_file(dir / "song.wav").substr(44));
}

// One line naming the file and the reason, status 1, and nothing written.
TEST(Modplay, AFileThatCannotBePlayedGivesOneClearLineAndStatus1) {
  toolrun::ScratchDir dir;
  std::vector<uint8_t> good = one_tick_rows({0}).build();
  // The header of a 31-sample module is 1084 bytes long and a four-channel pattern takes 64 x 4 x
  // 4 = 1024, so 500 bytes more end about half-way through the first pattern.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 1084 + 500);  // inside the pattern
  std::vector<uint8_t> unknown_magic = good;
  // Only the four magic bytes change. The length stays right, so the type is the one thing to
  // complain of.
  std::copy_n("XXXX", 4, unknown_magic.begin() + 1080);
  // 600 bytes end among the 31 sample headers, which run from byte 20 to byte 950, and so before
  // the magic at 1080.
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 600);
  toolrun::write_file(dir / "truncated.mod", truncated);
  toolrun::write_file(dir / "magic.mod", unknown_magic);
  toolrun::write_file(dir / "short.mod", header_only);
  toolrun::write_file(dir / "empty.mod", {});

  struct Case {
    std::string file;
    // A part of the expected line, looked for anywhere in it; the prefix with the file's name is
    // checked apart.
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
    // The run has no -q, so the single line also shows that no title or status was printed for a
    // file that did not play.
    EXPECT_EQ(toolrun::count_lines(r.err), 1) << r.err;
    // rfind from position 0 can only match at the very start, so this is a test for a prefix.
    EXPECT_EQ(r.err.rfind("modplay: " + c.file + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pt_takemod"), std::string::npos) << "the loader's own prefix is not the user's: " << r.err;
    // All the cases share one out.wav that is never removed, so once one case has written it the
    // later ones fail here too.
    EXPECT_NE(::access((dir / "out.wav").c_str(), F_OK), 0) << "no WAV is begun";
  }
}

// Each case names the file at risk in output, which is read before and after the run. Where the
// output is a link to the module, the file at risk is the module itself, as writing through the
// link would change it.
TEST(Modplay, NeverWritesOverItsModuleNorAnExistingFileWithoutForce) {
  toolrun::ScratchDir dir;
  const std::vector<uint8_t> module = one_tick_rows({0}).build();
  const std::string song = dir / "song.mod";
  const std::string bytes(module.begin(), module.end());
  const std::string old_wav = "an older file";
  struct Case {
    const char* name;
    // Sets up the files of the case. It runs after song.mod is written anew, since the links are
    // made to that file.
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
  // The commands go through the shell because one case redirects standard input, so every path in
  // them is quoted. With -q the refusal is the only line expected on standard error.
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
    // Every case starts from an intact module, even if the one before damaged it. This must come
    // before prepare(), which may link to it.
    toolrun::write_file(song, module);
    c.prepare();
    // Read after prepare(), which may just have made the file. The value counts only in the cases
    // that must leave the file alone.
    const std::string before = toolrun::read_file(c.output);
    const toolrun::ProcessResult r = run_shell(c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty message marks a case that plays; its standard error is then not looked at.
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
    // Checked in every case, also where the output is another file and the module was only read.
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
    // The rows of all the modules that play, added up. At one tick a row in mono, two files of 64
    // and 128 rows give 192 x 882 = 169,344 samples.
    size_t rows;
    std::vector<std::string> said;  // in this order on standard error
  };
  const Case cases[] = {
      {"two files", quoted(dir / "a.mod") + " " + quoted(dir / "b.mod"), 0, 64 + 128,
       {dir / "a.mod" + ": \"module builder\"", dir / "b.mod" + ": \"module builder\""}},
      {"a file that cannot be played is named and the others play",
       quoted(dir / "a.mod") + " " + quoted(dir / "bad.mod") + " " + quoted(dir / "b.mod"), 1, 64 + 128,
       {dir / "a.mod" + ":", "modplay: " + dir / "bad.mod" + ": not a MOD file", dir / "b.mod" + ":"}},
      {"standard input", "- < " + quoted(dir / "b.mod"), 0, 128, {"standard input: \"module builder\""}},
      {"standard input between two files",
       quoted(dir / "a.mod") + " - " + quoted(dir / "a.mod") + " < " + quoted(dir / "b.mod"), 0, 64 + 128 + 64,
       {dir / "a.mod" + ":", "standard input:", dir / "a.mod" + ":"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir / "out.wav").c_str());
    // No --force is given, so the run depends on out.wav having been removed just above; otherwise
    // the second case would be refused.
    const toolrun::ProcessResult r = run_shell(quoted(Modplay) + DemoMixerWords + "-o " + quoted(dir / "out.wav") + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The WAV is read even where status 1 is expected: a bad module in the list must not cost the
    // others their rows.
    const media::Wav wav = media::read_wav(dir / "out.wav");
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.samples.size(), c.rows * TrackerTick);
    size_t at = 0;
    for (const std::string& text : c.said) {
      // Each search starts where the last text was found, which checks the order. With a.mod on
      // both sides of standard input, the third search starts past its first mention and so needs
      // a second one. After a miss the position is npos, and every later search misses too.
      at = r.err.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in:\n" << r.err;
    }
  }
}

TEST(Modplay, NamesTheFormatOfAFileThatIsNoMod) {
  // Builds 2048 zero bytes with each text laid at its offset. That is long enough to hold the
  // place of a MOD's magic, bytes 1080 to 1083, which stay zero. Nothing checks the bounds, so a
  // text must fit.
  auto image = [](std::vector<std::pair<size_t, std::string>> texts) {
    std::vector<uint8_t> bytes(2048, 0);
    for (const auto& text : texts) std::copy(text.second.begin(), text.second.end(), bytes.begin() + text.first);
    return bytes;
  };
  struct Case {
    const char* format;
    std::vector<uint8_t> bytes;
  };
  // A signature need not come first: S3M's stands at byte 44 behind the title, and a WAV file has
  // its second one at byte 8.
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
    // The whole of standard error is compared, so one line more or another wording fails.
    EXPECT_EQ(r.err, "modplay: " + dir / "renamed.mod" + ": this is " + c.format +
                         "; modplay plays 31-sample MOD files\n");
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
    // Frames, whatever the number of channels. The song has 64 ticks and a tick lasts a fiftieth
    // of a second: 44100 / 50 = 882 frames, 22050 / 50 = 441, 96000 / 50 = 1920 and 8000 / 50 =
    // 160.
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
    // At 8000 Hz in 8-bit stereo, 64 x 160 = 10,240 frames of 2 x 1 bytes make 20,480 bytes.
    EXPECT_EQ(r.wav.declared_bytes, c.frames * c.channels * (c.bits / 8));
  }
  const Render demo = render(dir, module);
  const Render spelled = render_as_is(dir, module, {"--stereo", "0", "--interpolation", "nearest", "-r", "44100"});
  EXPECT_EQ(demo.wav.samples, spelled.wav.samples);
  // One channel at the same rate, as in the demo's render, so the interpolation is what is left to
  // make the samples differ.
  const Render cubic = render_as_is(dir, module, {"--mono"});
  EXPECT_NE(cubic.wav.samples, demo.wav.samples) << "the default reads between the bytes";
  // Several of these lie one step outside what is taken: the cases above play at 8000 and 96000
  // Hz, and a module has 128 orders, numbered from 0 to 127.
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"-r", "7999"}, {"-r", "96001"}, {"--bits", "12"}, {"--stereo", "101"},
                                             {"--interpolation", "sinc"}, {"--start", "x"}, {"--start", "o128"}}) {
    std::vector<std::string> argv = {Modplay, "-o", dir / "never.wav"};
    argv.insert(argv.end(), wrong.begin(), wrong.end());
    // The song is the playable one that the renders above left behind, so status 2 can only come
    // from the option. A file that cannot be played gives 1.
    argv.push_back(dir / "song.mod");
    const toolrun::ProcessResult r = toolrun::run_process(argv);
    EXPECT_EQ(r.status, 2) << wrong[0] << " " << wrong[1] << ": " << r.err;
  }
}

// --info lists every sample with a name or a sound, and plays nothing.
TEST(Modplay, InfoListsTheSamples) {
  toolrun::ScratchDir dir;
  ModuleBuilder b(4);
  // Lengths and loops are given in words of two bytes, and --info shows bytes: 256 words are 512
  // bytes. The finetune is a signed four-bit number, so 0x0F is 15 - 16 = -1.
  b.sample(1, SampleHeader{256, 0x0F, 64, 0, 256});
  // 200 words are 400 bytes; the loop starts at word 40, byte 80, and its 100 words end it at byte
  // 280. No cell plays this sample, yet it must be listed.
  b.sample(3, SampleHeader{200, 3, 48, 40, 100});
  b.cell(0, 0, 0, cell("C-2", 1));
  b.orders({0});
  toolrun::write_file(dir / "song.mod", b.build());
  const toolrun::ProcessResult r = toolrun::run_process({Modplay, "--info", "-o", dir / "out.wav", dir / "song.mod"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An output was named with -o, so the missing file shows that --info overrides it.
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
    // -f is needed because the second set of options writes over the song.wav of the first. The
    // command for the card differs only in having no -f and no -o.
    std::vector<std::string> to_wav = {Modplay, "-q", "-f", "-o", dir / "song.wav"};
    std::vector<std::string> to_card = {Modplay, "-q"};
    to_wav.insert(to_wav.end(), options.begin(), options.end());
    to_card.insert(to_card.end(), options.begin(), options.end());
    to_wav.push_back(dir / "song.mod");
    to_card.push_back(dir / "song.mod");
    ASSERT_EQ(toolrun::run_process(to_wav).status, 0);
    // The two variables choose SDL's disk driver and name the file it writes, so the test needs no
    // sound hardware.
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
    // A render that is silent throughout would have no first sounding byte to line the two up by.
    ASSERT_NE(song_start, std::string::npos);
    ASSERT_NE(card_start, std::string::npos);
    // Keeps the unsigned subtraction below from wrapping round.
    ASSERT_GE(card_start, song_start);
    // The song may itself begin with zero bytes, so the card's first sounding byte is not yet
    // where the song starts. If the WAV first sounds at byte 6 and the card at byte 4102, the song
    // starts at byte 4096 of the card's file.
    const size_t lead = card_start - song_start;
    ASSERT_GE(raw.size(), lead + frames.size());
    EXPECT_EQ(raw.compare(lead, frames.size(), frames), 0);
    // npos means that only zero bytes follow, or nothing at all.
    EXPECT_EQ(raw.find_first_not_of('\0', lead + frames.size()), std::string::npos) << "silence after the song";
  }
}

// SDL is loaded only to play to the sound card: the program needs neither it nor libpng to
// start, and a WAV is written where SDL cannot be loaded, while the card then says why in one
// line (an SDL that is no library stands for one missing or broken).
TEST(Modplay, LoadsSdlOnlyForTheSoundCard) {
  const toolrun::ProcessResult needed = run_shell("readelf -d " + quoted(Modplay) + " | grep NEEDED");
  // The status is that of grep, the last command of the pipe: 0 means that at least one NEEDED
  // line was found. Without this and the check for libc, empty output would pass the two checks
  // that a name is absent.
  ASSERT_EQ(needed.status, 0) << needed.err;
  EXPECT_NE(needed.out.find("libc.so"), std::string::npos) << needed.out;
  EXPECT_EQ(needed.out.find("SDL"), std::string::npos) << needed.out;
  EXPECT_EQ(needed.out.find("png"), std::string::npos) << needed.out;

  toolrun::ScratchDir dir;
  toolrun::write_file(dir / "song.mod", one_tick_rows({0}).build());
  const std::string no_library = "not a library";
  // The file bears the library name of SDL 1.2, and LD_LIBRARY_PATH puts its directory ahead of
  // the system's, so it is found before an installed SDL.
  toolrun::write_file(dir / "libSDL-1.2.so.0", std::vector<uint8_t>(no_library.begin(), no_library.end()));
  // Both runs below get this same environment, so -o alone decides whether SDL matters. The disk
  // driver keeps the first run off a real device should an SDL load after all.
  const std::vector<std::string> broken_sdl = {"LD_LIBRARY_PATH=" + dir.path, "SDL_AUDIODRIVER=disk",
                                               "SDL_DISKAUDIOFILE=" + (dir / "card.raw")};
  const toolrun::ProcessResult card = toolrun::run_process({Modplay, "-q", dir / "song.mod"}, broken_sdl);
  EXPECT_EQ(card.status, 1);
  EXPECT_EQ(toolrun::count_lines(card.err), 1) << card.err;
  // The expected prefix stops at the bracket; the reason inside it is not compared.
  EXPECT_EQ(card.err.rfind("modplay: cannot load SDL 1.2 for the sound card (", 0), 0u) << card.err;
  EXPECT_NE(card.err.find("-o FILE writes a WAV instead"), std::string::npos) << card.err;
  const toolrun::ProcessResult wav =
      toolrun::run_process({Modplay, "-q", "-o", dir / "song.wav", dir / "song.mod"}, broken_sdl);
  EXPECT_EQ(wav.status, 0) << wav.err;
  // No --stereo is given, so the default two channels are written: 2 x 64 x 882 = 112,896 samples.
  EXPECT_EQ(media::read_wav(dir / "song.wav").samples.size(), 2 * 64 * TrackerTick);
}

}  // namespace
