// Writes the fuzzers' seed corpora into <directory>/module, /player, /renderers and /mixer:
// modules from the test suite's builder (every magic, every effect command, the awkward loops
// and sample numbers the loader must cope with), the embedded song whole and with its samples
// cut short, hostile variants of them (channel tags that are no MOD's, the 15-sample layout,
// loops outside their samples, cuts in every part), the player's inputs (those modules behind
// a few choices of its options),
// renderer call sequences with the arguments the show itself passes, and device and mixer
// calls around loops, sample swaps and long renders.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "fuzz/renderer_calls.h"
#include "music/mod_loader.h"
#include "tests/support/module_builder.h"

namespace {

namespace fs = std::filesystem;
using modbuild::ModuleBuilder;
using modbuild::SampleHeader;

bool write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

SampleHeader looped(uint16_t length_words, uint16_t loop_start_words, uint16_t loop_length_words) {
  SampleHeader h;
  h.length_words = length_words;
  h.loop_start_words = loop_start_words;
  h.loop_length_words = loop_length_words;
  return h;
}

SampleHeader one_shot(uint16_t length_words) { return looped(length_words, 0, 1); }

// A tune over two samples that names every effect command, one per row, with parameters
// that reach the awkward corners (zero speeds, breaks past row 63, loops, delays).
std::vector<uint8_t> every_command_module() {
  ModuleBuilder b;
  b.orders({0, 1, 0}).sample(1, looped(64, 16, 16)).sample(2, one_shot(200));
  const char* const Effects[] = {
      "037", "103", "203", "305", "300", "486", "400", "502", "602", "746", "700", "880",
      "9FF", "904", "A0F", "AF0", "C40", "CFF", "D00", "D99", "E01", "E12", "E22", "E31",
      "E44", "E50", "E60", "E63", "E74", "E8F", "E93", "EA2", "EB2", "EC1", "ED2", "EE2",
      "EF1", "F00", "F01", "F1F", "F20", "FFF", "B00", "B7F", "000", "E91", "EC0", "ED0"};
  const char* const Notes[] = {"C-1", "E-2", "G-3", "B-3", "C-0", "A#4"};
  int row = 0;
  for (const char* effect : Effects) {
    const int pattern = row / 64;
    b.cell(pattern, row % 64, row % 4, modbuild::cell(Notes[row % 6], 1 + row % 2, effect));
    ++row;
  }
  b.cell(1, 10, 0, modbuild::cell("C-2", 1, "E60"));
  b.cell(1, 12, 0, modbuild::cell("---", 0, "E62"));
  return b.build();
}

// A short tune for one magic: notes on every channel, so every voice of the mixer plays.
std::vector<uint8_t> magic_module(const ModMagic& m) {
  ModuleBuilder b(static_cast<int>(m.channels), m.magic);
  b.orders({0}).sample(1, looped(32, 0, 32)).sample(2, one_shot(100));
  for (int ch = 0; ch < b.channels(); ++ch) {
    b.cell(0, ch % 64, ch, modbuild::cell(ch % 2 ? "C-2" : "G-1", 1 + ch % 2, ch % 3 ? "" : "A01"));
  }
  return b.build();
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> module_seeds() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  seeds.emplace_back("every_command.mod", every_command_module());
  for (const ModMagic* m = ModMagicTable; m->channels != 0; ++m) {
    std::string magic = m->magic;
    for (char& c : magic) c = c == '.' || c == '!' ? '_' : c;
    seeds.emplace_back("magic_" + magic + ".mod", magic_module(*m));
  }

  // The last sample loops to its very end: the mixer reads the byte after it.
  seeds.emplace_back("loop_to_end.mod", ModuleBuilder()
                                            .orders({0})
                                            .sample(1, looped(8, 0, 8))
                                            .cell(0, 0, 0, modbuild::cell("C-2", 1))
                                            .build());
  // Loop points past the sample, a sample number above 31, an order above 127.
  {
    ModuleBuilder b;
    b.orders({0}).sample(1, looped(16, 40, 20)).sample(2, looped(16, 10, 200));
    b.cell(0, 0, 0, modbuild::cell("C-2", 1)).cell(0, 0, 1, modbuild::cell("D-2", 2));
    b.raw_cell(0, 1, 2, 0x20, 0xD6, 0x10, 0x00);
    seeds.emplace_back("bad_loops.mod", b.build());
  }
  seeds.emplace_back("order_past_127.mod",
                     ModuleBuilder().orders({0, 130}).sample(1, one_shot(8)).build());
  {
    std::vector<uint8_t> truncated = every_command_module();
    truncated.resize(truncated.size() - 100);
    seeds.emplace_back("truncated.mod", truncated);
  }
  {
    std::vector<uint8_t> unknown = magic_module(ModMagicTable[2]);
    std::memcpy(&unknown[1080], "STOP", 4);
    seeds.emplace_back("magic_STOP.mod", unknown);
  }
  return seeds;
}

uint32_t word_at(const uint8_t* at) { return static_cast<uint32_t>(at[0]) << 8 | at[1]; }

void put_word(uint8_t* at, uint32_t word) {
  at[0] = static_cast<uint8_t>(word >> 8);
  at[1] = static_cast<uint8_t>(word & 0xFF);
}

// The embedded song with every sample cut to at most `longest_words` words and its loop kept
// inside: the song's own patterns in a seed small enough to mutate quickly.
std::vector<uint8_t> shortened_song(uint32_t longest_words) {
  const uint8_t* song = ModuleImage;
  const size_t size = module_image_size();
  uint32_t channels = 0;
  for (const ModMagic* m = ModMagicTable; m->channels != 0; ++m)
    if (std::memcmp(m->magic, song + 1080, 4) == 0) channels = m->channels;
  uint32_t highest = 0;
  for (int i = 0; i < 128; ++i) highest = song[952 + i] > highest ? song[952 + i] : highest;
  size_t data_at = ModHeaderSize + (highest + 1) * channels * 256;
  if (channels == 0 || data_at > size) return {};

  std::vector<uint8_t> out(song, song + data_at);
  for (int s = 0; s < 31; ++s) {
    uint8_t* h = &out[static_cast<size_t>(20 + 30 * s)];
    const uint32_t length = word_at(h + 22);
    const uint32_t kept = length < longest_words ? length : longest_words;
    uint32_t loop_start = word_at(h + 26), loop_length = word_at(h + 28);
    if (loop_start >= kept) {
      loop_start = 0;
      loop_length = 1;
    } else if (loop_start + loop_length > kept) {
      loop_length = kept - loop_start;
    }
    put_word(h + 22, kept);
    put_word(h + 26, loop_start);
    put_word(h + 28, loop_length);
    const size_t available = data_at < size ? size - data_at : 0;
    const size_t take = std::min<size_t>(kept * 2, available);
    out.insert(out.end(), song + data_at, song + data_at + take);
    out.insert(out.end(), kept * 2 - take, 0);
    data_at += length * 2;
  }
  return out;
}

// The 31-sample `module` in the old Soundtracker layout: 15 sample headers, the song length,
// restart byte and orders at 470, the patterns from 600 and no magic. Its samples 16 to 31
// are empty (those of the builder's modules are).
std::vector<uint8_t> soundtracker_layout(const std::vector<uint8_t>& module, uint8_t restart) {
  if (module.size() < ModHeaderSize) return {};
  std::vector<uint8_t> old(module.begin(), module.begin() + 20 + 15 * 30);
  old.insert(old.end(), module.begin() + 950, module.begin() + 1080);
  old[471] = restart;
  old.insert(old.end(), module.begin() + ModHeaderSize, module.end());
  return old;
}

// Hostile variants of one of the project's own modules, `name` as their stem: channel tags that
// are no MOD's, the 15-sample layout, loops outside their samples, sample lengths past the
// file, and the file cut at each of its parts.
void add_hostile_variants(const std::string& name, const std::vector<uint8_t>& module,
                          std::vector<std::pair<std::string, std::vector<uint8_t>>>& seeds) {
  if (module.size() < ModHeaderSize) return;
  const char* const Tags[] = {"1CHN", "3CHN", "9CHN", "11CH", "33CH", "99CH", "00CH", "FLT9",
                              "TDZ0", "CD61", "M&K!", "N.T.", "OKTA", "\0\0\0\0"};
  for (const char* tag : Tags) {
    std::vector<uint8_t> tagged = module;
    std::memcpy(&tagged[1080], tag, 4);
    std::string shown = tag;
    for (char& c : shown) c = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ? c : '_';
    seeds.emplace_back(name + "_tag_" + shown + ".mod", tagged);
  }
  seeds.emplace_back(name + "_15_samples.mod", soundtracker_layout(module, 0));
  seeds.emplace_back(name + "_15_samples_restart_120.mod", soundtracker_layout(module, 120));
  {
    std::vector<uint8_t> cut = soundtracker_layout(module, 0);
    cut.resize(cut.size() > 700 ? cut.size() - 60 : cut.size());
    seeds.emplace_back(name + "_15_samples_cut.mod", cut);
  }
  // Sample 1's loop: past the sample, of length 0, running past its end; its length past the file.
  const struct Loop {
    const char* what;
    uint32_t start, length;
  } Loops[] = {{"loop_past", 0x7FFF, 4}, {"loop_empty", 2, 0}, {"loop_over", 4, 0xFFFF}};
  for (const Loop& loop : Loops) {
    std::vector<uint8_t> looping = module;
    put_word(&looping[20 + 26], loop.start);
    put_word(&looping[20 + 28], loop.length);
    seeds.emplace_back(name + "_" + loop.what + ".mod", looping);
  }
  {
    std::vector<uint8_t> longer = module;
    put_word(&longer[20 + 22], 0xFFFF);
    seeds.emplace_back(name + "_sample_past_the_file.mod", longer);
  }
  // Cut in the sample headers, just before the magic, in the patterns, and one byte short.
  for (size_t cut : {size_t{500}, size_t{1083}, size_t{ModHeaderSize + 512}, module.size() - 1}) {
    if (cut >= module.size()) continue;
    seeds.emplace_back(name + "_cut_" + std::to_string(cut) + ".mod",
                       std::vector<uint8_t>(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
}

// The module seeds with the player's option bytes in front (fuzz_player's first four bytes:
// stereo, interpolation, loop, timing, rules and rate; --start; separation; muted channels).
std::vector<std::pair<std::string, std::vector<uint8_t>>> player_seeds(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& modules) {
  const struct Options {
    const char* name;
    uint8_t bytes[4];
  } Choices[] = {
      {"mono_show", {0x00, 0xF0, 0, 0}},         // mono, nearest, 41 ticks, the show's rules
      {"stereo_pt", {0x33, 0x21, 0, 0x05}},      // stereo linear, tempo, ProTracker, --start 1 s order 2
      {"stereo_sep0", {0x05, 0xF0, 100, 0x02}},  // stereo cubic, separation 0 (100 % 101), a channel muted
      {"loop_8000", {0xC8, 0xF3, 60, 0}},        // looping at 8000 Hz, --start 3 s
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  for (const auto& module : modules) {
    for (const Options& choice : Choices) {
      std::vector<uint8_t> input(choice.bytes, choice.bytes + 4);
      input.insert(input.end(), module.second.begin(), module.second.end());
      seeds.emplace_back(std::string(choice.name) + "_" + module.first, input);
    }
  }
  return seeds;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> renderer_seeds() {
  using fuzzcalls::Call;
  using fuzzcalls::Writer;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  auto add = [&](const char* name, const Writer& w) { seeds.emplace_back(name, w.bytes()); };
  // fuzz_mixer maps the slot word onto -1..32, so word s + 1 names slot s.
  auto slot = [](int32_t s) { return s + 1; };

  // One frame of a busy scene, in the main loop's order, with the show's own arguments.
  add("frame.calls", Writer()
                         .call(Call::Plane).word(100).word(0)
                         .call(Call::Animation).word(3).real(0.0f).real(1.0f).word(2000).word(0).word(0)
                         .call(Call::Overlay).word(56).word(80).word(2).word(40)
                         .call(Call::Blur).word(320).word(0).word(0).word(0).word(0).word(320).word(200).word(35)
                         .call(Call::Trails).word(250).word(1).word(0)
                         .call(Call::Brighten).word(20).word(50).word(12)
                         .call(Call::FilmDamage).word(61)
                         .call(Call::RollLines).real(40000.5f));
  add("overlays.calls", Writer()
                            .call(Call::FillCanvas).word(0x0F)
                            .call(Call::Overlay).word(180).word(60).word(5).word(32)
                            .call(Call::Overlay).word(150).word(120).word(8).word(31)
                            .call(Call::OverlayPicture)
                            .word(0).word(33).word(60).word(88).word(124).word(148).word(178)
                            .word(203).word(230).word(264).word(302).word(335)
                            .word(-100).word(190).word(10).word(33));
  add("blur_windows.calls", Writer()
                                .call(Call::FillCanvas).word(255)
                                .call(Call::Blur).word(320).word(0).word(0).word(0).word(0).word(320).word(200).word(60)
                                .call(Call::Blur).word(320).word(10).word(5).word(0).word(0).word(300).word(190).word(639)
                                .call(Call::Blur).word(64).word(0).word(0).word(1).word(1).word(64).word(200).word(1));
  add("rotozoom.calls", Writer()
                            .call(Call::Rotozoom).word(320).word(200).word(256).word(256).word(0)
                            .call(Call::Rotozoom).word(320).word(200).word(245).word(245).word(0)
                            .call(Call::Rotozoom).word(100).word(50).word(-400).word(600).word(135)
                            .call(Call::Trails).word(245).word(0).word(0)
                            .call(Call::ClearTrails)
                            .call(Call::Trails).word(250).word(0).word(5));
  add("animations.calls", Writer()
                              .call(Call::Animation).word(2).real(9.5f).real(1.0f).word(5000).word(16).word(0)
                              .call(Call::Animation).word(9).real(-0.5f).real(2.5f).word(7000).word(0).word(1)
                              .call(Call::OwnAnimation).word(3).real(2.25f).word(100).word(16)
                              .call(Call::OwnAnimation).word(1).real(-1e9f).word(-100).word(0));
  add("passes.calls", Writer()
                          .call(Call::FillCanvas).word(250)
                          .call(Call::Brighten).word(32).word(244).word(0)
                          .call(Call::Brighten).word(7).word(-3).word(-300)
                          .call(Call::FilmDamage).word(0)
                          .call(Call::FilmDamage).word(123456)
                          .call(Call::Plane).word(-5).word(40)
                          .call(Call::RollLines).real(40000.0f)
                          .call(Call::RollLines).real(-3.7f));
  return seeds;
}

// Mixer calls: operation bytes as fuzz_mixer numbers them.
enum MixerOp : uint8_t { Define, Select, Play, Period, Offset, Volume, Master, Voices, Render, LongRender, Stereo, Pan };

std::vector<std::pair<std::string, std::vector<uint8_t>>> mixer_seeds() {
  using fuzzcalls::Writer;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  auto add = [&](const char* name, const Writer& w) { seeds.emplace_back(name, w.bytes()); };
  // fuzz_mixer maps the slot word onto -1..32, so word s + 1 names slot s.
  auto slot = [](int32_t s) { return s + 1; };
  auto note = [](Writer& w, int32_t voice, int32_t slot, int32_t period) {
    w.byte(Select).word(voice).byte(Play).word(slot).byte(Offset).word(0).byte(Period).word(period)
        .byte(Volume).word(64);
  };

  Writer loops;
  loops.byte(Define).word(slot(1)).word(64).word(16).word(64).word(1).word(3);
  note(loops, 0, 1, 428);
  loops.byte(Render).word(2048).word(1).byte(Render).word(2048).word(0);
  add("loop.calls", loops);

  // A loop closing at the sample's end, played 80 bytes a sample, then another sample swapped
  // in under the running voice, and an offset past its end.
  Writer swap;
  swap.byte(Define).word(slot(1)).word(8).word(0).word(8).word(1).word(100);
  swap.byte(Define).word(slot(2)).word(100).word(0).word(2).word(0).word(-50);
  note(swap, 0, 1, 1);
  swap.byte(Render).word(1000).word(1).byte(Select).word(0).byte(Play).word(2).byte(Render).word(500).word(1);
  swap.byte(Offset).word(200).byte(Render).word(10).word(0);
  add("swap.calls", swap);

  // Every voice sounding, louder than the module's scale, over a render longer than MixBuffer.
  Writer loud;
  loud.byte(Define).word(slot(3)).word(4000).word(100).word(104).word(1).word(127).byte(Voices).word(32);
  loud.byte(Master).word(300);
  for (int32_t v = 0; v < 32; ++v) {
    note(loud, v, 3, 113 + 50 * v);
    loud.byte(Volume).word(255);
  }
  loud.byte(LongRender).word(41060).word(1);
  add("loud.calls", loud);

  // Four voices at L R R L through the stereo render, each interpolation, a note's first bytes
  // and a loop that closes at the sample's end.
  Writer stereo;
  stereo.byte(Define).word(slot(1)).word(300).word(100).word(300).word(1).word(9);
  const int32_t pans[4] = {0, 255, 255, 0};
  for (int32_t v = 0; v < 4; ++v) {
    note(stereo, v, 1, 160 + 40 * v);
    stereo.byte(Pan).word(pans[v]);
  }
  for (int32_t interpolation = 0; interpolation < 3; ++interpolation)
    stereo.byte(Stereo).word(1075).word(70).word(interpolation);
  stereo.byte(Period).word(113).byte(Stereo).word(2048).word(100).word(2);
  add("stereo.calls", stereo);
  return seeds;
}

bool write_corpus(const fs::path& directory,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& seeds) {
  std::error_code error;
  fs::create_directories(directory, error);
  for (const auto& seed : seeds) {
    if (seed.second.empty()) continue;
    if (!write_file(directory / seed.first, seed.second)) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", (directory / seed.first).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
    return 2;
  }
  const fs::path root = argv[1];
  auto modules = module_seeds();
  modules.emplace_back("song.mod", std::vector<uint8_t>(ModuleImage, ModuleImage + module_image_size()));
  modules.emplace_back("song_short.mod", shortened_song(256));
  // The player reads the same modules, each behind a few choices of options.
  const auto played = player_seeds(modules);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> hostile;
  add_hostile_variants("every_command", every_command_module(), hostile);
  add_hostile_variants("magic_8CHN", magic_module(ModMagicTable[8]), hostile);
  add_hostile_variants("song_short", shortened_song(256), hostile);
  modules.insert(modules.end(), hostile.begin(), hostile.end());
  auto played_hostile = player_seeds(hostile);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> player = played;
  player.insert(player.end(), played_hostile.begin(), played_hostile.end());
  if (!write_corpus(root / "module", modules) || !write_corpus(root / "player", player) ||
      !write_corpus(root / "renderers", renderer_seeds()) || !write_corpus(root / "mixer", mixer_seeds()))
    return 1;
  return 0;
}
