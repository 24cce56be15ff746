// The embedded song: its module is well formed for this replayer and for libxmp, and played
// through the project's own replayer and mixer over the whole show it neither clips nor falls
// silent, its loudness follows the arrangement, the scene changes on pattern starts and on
// row 31 land on accents, and its spectrum is balanced like that of game modules.
//
// DEMO_SONG_WAV=<file> also writes the render as a 44100 Hz mono WAV file, to listen to or to
// look at (sox song.wav -n spectrogram -o song.png).
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "music/mod_loader.h"
#include "runtime/timeline.h"
#include "music/replayer.h"
#include "sound/mixer.h"
#include "sound/sound_device.h"

namespace {

constexpr int32_t Rate = 44100;
constexpr int32_t TickSamples = 1075;  // 44100 / 41 ticks a second
constexpr int32_t ShowEnd = 1841;      // the show ends once the music passes 1840

// The image as the generator wrote it; every load works on a copy, since the loader converts
// the cells in place.
std::vector<uint8_t> module_copy() {
  return std::vector<uint8_t>(ModuleImage, ModuleImage + module_image_size());
}

uint32_t word_at(const std::vector<uint8_t>& m, size_t at) { return m[at] << 8 | m[at + 1]; }

struct Header {
  uint32_t length, volume, loop_start, loop_length;  // bytes
};

struct RawSong {
  std::vector<Header> samples;      // 31, sample 1 first
  std::vector<size_t> sample_data;  // image offset of each sample's first byte
  uint32_t song_length = 0, restart = 0, patterns = 0;
};

RawSong parse(const std::vector<uint8_t>& m) {
  RawSong song;
  for (int s = 0; s < 31; ++s) {
    size_t at = 20 + 30 * s;
    song.samples.push_back({2 * word_at(m, at + 22), m[at + 25], 2 * word_at(m, at + 26),
                            2 * word_at(m, at + 28)});
  }
  song.song_length = m[950];
  song.restart = m[951];
  for (int i = 0; i < 128; ++i) song.patterns = std::max<uint32_t>(song.patterns, m[952 + i] + 1u);
  size_t at = ModHeaderSize + song.patterns * 1024;
  for (const Header& h : song.samples) {
    song.sample_data.push_back(at);
    at += h.length;
  }
  return song;
}

// A cell of the unconverted image: sample number and period.
struct RawCell {
  uint32_t sample, period;
};

RawCell cell_at(const std::vector<uint8_t>& m, int pattern, int row, int channel) {
  const uint8_t* c = &m[ModHeaderSize + pattern * 1024 + (row * 4 + channel) * 4];
  return {static_cast<uint32_t>((c[0] & 0xF0) | c[2] >> 4), static_cast<uint32_t>((c[0] & 0x0F) << 8 | c[1])};
}

// A whole cell of the unconverted image at a position of the song (order x 100 + row).
struct SongCell {
  uint32_t sample, period, command, param;
};

SongCell song_cell(const std::vector<uint8_t>& m, int32_t position, int channel) {
  int pattern = m[952 + position / 100];
  const uint8_t* c = &m[ModHeaderSize + pattern * 1024 + ((position % 100) * 4 + channel) * 4];
  return {static_cast<uint32_t>((c[0] & 0xF0) | c[2] >> 4), static_cast<uint32_t>((c[0] & 0x0F) << 8 | c[1]),
          static_cast<uint32_t>(c[2] & 0x0F), c[3]};
}

// The number of the sample whose name is `name`, 0 if there is none.
uint32_t sample_named(const std::vector<uint8_t>& m, const std::string& name) {
  for (int s = 0; s < 31; ++s)
    if (std::string(reinterpret_cast<const char*>(&m[20 + 30 * s]), strnlen(reinterpret_cast<const char*>(&m[20 + 30 * s]), 22)) == name)
      return static_cast<uint32_t>(s + 1);
  return 0;
}

TEST(SongModule, HasTheShapeTheShowNeeds) {
  std::vector<uint8_t> m = module_copy();
  ASSERT_GT(m.size(), ModHeaderSize);
  RawSong song = parse(m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[1080]), 4), "M.K.");
  EXPECT_GE(song.song_length, 19u);
  EXPECT_TRUE(song.restart == 0 || song.restart == 127) << song.restart;
  size_t end = song.sample_data.back() + song.samples.back().length;
  EXPECT_EQ(end, m.size()) << "the samples end the image";

  int last = -1;
  for (int s = 0; s < 31; ++s) {
    const Header& h = song.samples[s];
    if (h.length == 0) continue;
    last = s;
    const uint8_t* data = &m[song.sample_data[s]];
    EXPECT_EQ(data[0], 0) << "sample " << s + 1;
    EXPECT_EQ(data[1], 0) << "sample " << s + 1;
    EXPECT_LE(h.volume, 64u) << "sample " << s + 1;
    if (h.loop_length > 2) {
      // The mixer reads the byte at the loop end: it must lie inside the sample and carry the
      // loop on, so the wrap joins without a step.
      uint32_t loop_end = h.loop_start + h.loop_length;
      ASSERT_LT(loop_end, h.length) << "sample " << s + 1;
      EXPECT_EQ(data[loop_end], data[h.loop_start]) << "sample " << s + 1;
    }
  }
  ASSERT_GE(last, 0);
  EXPECT_LE(song.samples[last].loop_length, 2u) << "the last sample must not loop";
}

TEST(SongModule, PlaysStraightThroughAtSpeedSix) {
  std::vector<uint8_t> m = module_copy();
  RawSong song = parse(m);
  for (uint32_t p = 0; p < song.patterns; ++p)
    for (int cell = 0; cell < 64 * 4; ++cell) {
      const uint8_t* c = &m[ModHeaderSize + p * 1024 + cell * 4];
      int command = c[2] & 0x0F, param = c[3];
      std::string where = "pattern " + std::to_string(p) + " row " + std::to_string(cell / 4) +
                          " channel " + std::to_string(cell % 4);
      EXPECT_NE(command, 0xB) << where;
      EXPECT_NE(command, 0xD) << where;
      EXPECT_FALSE(command == 0xE && param >> 4 == 6) << where;
      // Fxx below 32 is the speed; 32 and above only set the tempo of outside players.
      if (command == 0xF) {
        EXPECT_TRUE(param == 6 || param >= 32) << where;
      }
    }
}

// Every crash has its channel to itself for at least eight rows, so it rings out; and the
// patterns where a new scene starts on row 0 (the timeline's 500, 600, 700, 1100, 1600 and
// 1800) start with one.
TEST(SongModule, CrashesRingAndMarkTheScenesOnPatternStarts) {
  std::vector<uint8_t> m = module_copy();
  RawSong song = parse(m);
  uint32_t crash = sample_named(m, "crash");
  ASSERT_NE(crash, 0u);
  const int Rows = static_cast<int>(song.song_length) * 64;  // orders play patterns 0, 1, ...
  auto cell = [&](int row, int ch) { return cell_at(m, m[952 + row / 64], row % 64, ch); };
  std::vector<bool> starts_with_crash(song.song_length, false);
  for (int row = 0; row < Rows; ++row)
    for (int ch = 0; ch < 4; ++ch) {
      if (cell(row, ch).sample != crash || cell(row, ch).period == 0) continue;
      if (row % 64 == 0) starts_with_crash[row / 64] = true;
      int next = row + 1;
      while (next < std::min(row + 8, Rows) && cell(next, ch).period == 0) ++next;
      EXPECT_EQ(next, std::min(row + 8, Rows))
          << "the crash at order " << row / 64 << " row " << row % 64 << " channel " << ch + 1
          << " is cut on row " << next % 64;
    }
  for (int order : {5, 6, 7, 11, 16, 18})
    EXPECT_TRUE(starts_with_crash[order]) << "order " << order << " starts a scene without a crash";
}

// Patterns may vary a tune but not repeat one: no two patterns play the same sequence of
// melody notes (channel 3) in their first half.
TEST(SongModule, NoTwoPatternsRepeatTheirMelody) {
  std::vector<uint8_t> m = module_copy();
  RawSong song = parse(m);
  std::vector<std::vector<uint32_t>> tunes;
  for (uint32_t p = 0; p < song.patterns; ++p) {
    std::vector<uint32_t> tune;
    for (int row = 0; row < 32; ++row)
      if (uint32_t period = cell_at(m, static_cast<int>(p), row, 2).period) tune.push_back(row << 16 | period);
    if (tune.size() < 6) continue;  // too few notes to be a tune
    for (size_t q = 0; q < tunes.size(); ++q) EXPECT_NE(tunes[q], tune) << "pattern " << p;
    tunes.push_back(tune);
  }
}

// Each verse (orders 4 to 7) has a tune to hum on its melody channel: the same note three
// times in a row, a note that starts off the eighths before the push on row 31 and is held
// across the beat, and the verse's highest note held for two beats or more. A note lasts until
// the next note or a cut (volume 0) on its channel.
TEST(SongModule, TheVersesHaveAHook) {
  std::vector<uint8_t> m = module_copy();
  for (int order = 4; order <= 7; ++order) {
    struct Note {
      int row, length;
      uint32_t period;
    };
    std::vector<Note> notes;
    for (int row = 0; row < 64; ++row) {
      SongCell c = song_cell(m, order * 100 + row, 2);
      bool cut = c.command == 0xC && c.param == 0;
      if ((c.period || cut) && !notes.empty() && notes.back().length == 0) notes.back().length = row - notes.back().row;
      if (c.period) notes.push_back({row, 0, c.period});
    }
    ASSERT_FALSE(notes.empty()) << "order " << order;
    if (notes.back().length == 0) notes.back().length = 64 - notes.back().row;
    bool repeated = false, syncopated = false, held_peak = false;
    uint32_t peak = notes[0].period;
    for (const Note& n : notes) peak = std::min(peak, n.period);  // the smallest period is the highest note
    for (size_t i = 0; i < notes.size(); ++i) {
      if (i >= 2 && notes[i].period == notes[i - 1].period && notes[i].period == notes[i - 2].period) repeated = true;
      if (notes[i].row % 2 == 1 && notes[i].row < 31 && notes[i].length >= 4) syncopated = true;
      if (notes[i].period == peak && notes[i].length >= 8) held_peak = true;
    }
    EXPECT_TRUE(repeated) << "order " << order << ": no note repeated three times";
    EXPECT_TRUE(syncopated) << "order " << order << ": no held note starts off the eighths";
    EXPECT_TRUE(held_peak) << "order " << order << ": the highest note is never held for two beats";
  }
}

// The breakdown in orders 12 to 15: kick and bass both stop for 16 to 32 rows (the bass is cut,
// not left ringing), and both come back together on a bar line.
TEST(SongModule, TheBreakdownDropsKickAndBassAndBringsThemBackOnABarLine) {
  std::vector<uint8_t> m = module_copy();
  const uint32_t kicks[] = {sample_named(m, "kick"), sample_named(m, "kick_hat")}, bass = sample_named(m, "bass");
  ASSERT_NE(kicks[0], 0u);
  ASSERT_NE(kicks[1], 0u);
  ASSERT_NE(bass, 0u);
  auto plays = [&](int32_t position, bool want_kick) {
    for (int ch = 0; ch < 4; ++ch) {
      SongCell c = song_cell(m, position, ch);
      if (!c.period) continue;
      if (want_kick ? (c.sample == kicks[0] || c.sample == kicks[1]) : c.sample == bass) return true;
    }
    return false;
  };
  auto bass_cut = [&](int32_t position) {
    for (int ch = 0; ch < 4; ++ch) {
      SongCell c = song_cell(m, position, ch);
      if (c.command == 0xC && c.param == 0) return true;
    }
    return false;
  };
  // From a row that cuts the bass, count the rows until kick or bass plays again.
  auto at = [](int32_t row) { return row / 64 * 100 + row % 64; };
  bool found = false;
  for (int32_t row = 12 * 64; row < 16 * 64 && !found; ++row) {
    if (!bass_cut(at(row)) || plays(at(row), true)) continue;
    int32_t end = row + 1;
    while (end < 16 * 64 && !plays(at(end), true) && !plays(at(end), false)) ++end;
    int32_t length = end - row;
    found = length >= 16 && length <= 32 && end % 16 == 0 && plays(at(end), true) && plays(at(end), false);
  }
  EXPECT_TRUE(found) << "no 16 to 32 rows without kick and bass in orders 12 to 15";
}

// The crash is lighter than full volume and struck only where the picture changes: the scene
// or the overlay row of the timeline starts there.
TEST(SongModule, TheCrashIsLightAndOnlyOnSceneChanges) {
  std::vector<uint8_t> m = module_copy();
  RawSong song = parse(m);
  uint32_t crash = sample_named(m, "crash");
  ASSERT_NE(crash, 0u);
  const uint32_t header_volume = song.samples[crash - 1].volume;
  EXPECT_GE(header_volume, 36u);
  EXPECT_LE(header_volume, 48u);
  int crashes = 0;
  for (int32_t row = 0; row < static_cast<int32_t>(song.song_length) * 64; ++row) {
    int32_t position = row / 64 * 100 + row % 64;
    if (position > ShowEnd) break;
    for (int ch = 0; ch < 4; ++ch) {
      SongCell c = song_cell(m, position, ch);
      if (c.sample != crash || !c.period) continue;
      ++crashes;
      uint32_t volume = c.command == 0xC ? c.param : header_volume;
      EXPECT_LE(volume, 48u) << "the crash at " << position;
      bool scene_change = position > 0 && (find_scene_row(position) != find_scene_row(position - 1) ||
                                           find_overlay_row(position) != find_overlay_row(position - 1));
      EXPECT_TRUE(scene_change) << "the crash at " << position << " is not on a scene change";
    }
  }
  EXPECT_GE(crashes, 12);
}

// The closing chord starts by position 1820: from there to the show's end no new note starts
// on the bass, melody or chord channel, and each of them holds a note that started in the
// last order.
TEST(SongModule, TheClosingChordStartsByPosition1820) {
  std::vector<uint8_t> m = module_copy();
  for (int ch = 1; ch < 4; ++ch) {
    int32_t last = -1;
    for (int32_t position = 1800; position <= ShowEnd; ++position) {
      SongCell c = song_cell(m, position, ch);
      if (c.period) last = position;
      EXPECT_FALSE(c.command == 0xC && c.param == 0) << "channel " << ch + 1 << " is cut at " << position;
    }
    EXPECT_GE(last, 1800) << "channel " << ch + 1;
    EXPECT_LE(last, 1820) << "channel " << ch + 1 << " starts a note at " << last;
  }
}

TEST(SongModule, LoadsWithTheProjectsLoader) {
  std::vector<uint8_t> m = module_copy();
  ASSERT_EQ(install_offline_mixer_device(Rate), 1);
  ASSERT_EQ(pt_takemod(m.data(), m.size()), 1) << pt_last_error();
  EXPECT_EQ(LoadedSong.channel_count, 4u);
  EXPECT_GE(LoadedSong.length, 19);
}

TEST(SongModule, LoadsWithLibxmp) {
  std::vector<uint8_t> m = module_copy();
  xmp_context context = xmp_create_context();
  ASSERT_EQ(xmp_load_module_from_memory(context, m.data(), static_cast<long>(m.size())), 0);
  xmp_module_info info;
  xmp_get_module_info(context, &info);
  EXPECT_EQ(info.mod->chn, 4);
  EXPECT_GE(info.mod->len, 19);
  EXPECT_EQ(info.mod->spd, 6);
  // At the tempo the first row sets, libxmp's clock is within 1 % of the demo's 41 ticks a
  // second: 19 patterns of 64 rows of 6 ticks.
  double seconds = info.seq_data[0].duration / 1000.0;
  EXPECT_NEAR(seconds, 19 * 64 * 6 / 41.0, 19 * 64 * 6 / 41.0 * 0.01);
  xmp_release_module(context);
  xmp_free_context(context);
}

// The whole show through the program's own path: the mixer device, the replayer, one render
// of one tick's samples after every tick.
struct ShowRender {
  std::vector<int16_t> samples;
  std::vector<int32_t> tick_position;  // MusicPosition of each tick's stretch
  int64_t clipped = 0;
};

const ShowRender& show_render() {
  static ShowRender render;
  if (!render.samples.empty()) return render;
  static std::vector<uint8_t> image = module_copy();  // referenced by the voices from now on
  install_offline_mixer_device(Rate);
  SoundDevice.snd_open();
  SoundDevice.snd_set_master_volume(64);
  if (pt_init(image.data(), image.size()) != 1) return render;
  std::vector<int16_t> tick(TickSamples);
  for (;;) {
    pt_tick();
    int32_t position = pt_position();
    if (position > ShowEnd) break;
    mixer_render(reinterpret_cast<uint8_t*>(tick.data()), TickSamples, 1);
    // The mixer sends 16-bit sums straight out: a sample at either limit counts as clipped.
    for (int32_t i = 0; i < TickSamples; ++i)
      if (tick[i] == 32767 || tick[i] == -32768) ++render.clipped;
    render.samples.insert(render.samples.end(), tick.begin(), tick.end());
    render.tick_position.push_back(position);
  }
  if (const char* path = std::getenv("DEMO_SONG_WAV")) {
    FILE* f = std::fopen(path, "wb");
    uint32_t bytes = static_cast<uint32_t>(render.samples.size() * 2);
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f); u32(36 + bytes); std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16); u16(1); u16(1); u32(Rate); u32(Rate * 2); u16(2); u16(16);
    std::fwrite("data", 1, 4, f); u32(bytes);
    std::fwrite(render.samples.data(), 2, render.samples.size(), f);
    std::fclose(f);
  }
  return render;
}

// Root mean square level over the ticks whose positions lie in [from, to).
double level(const ShowRender& r, int32_t from, int32_t to) {
  double sum = 0;
  int64_t count = 0;
  for (size_t t = 0; t < r.tick_position.size(); ++t) {
    if (r.tick_position[t] < from || r.tick_position[t] >= to) continue;
    for (int32_t i = 0; i < TickSamples; ++i) {
      double v = r.samples[t * TickSamples + i];
      sum += v * v;
    }
    count += TickSamples;
  }
  return count ? std::sqrt(sum / count) : 0.0;
}

// The first sample of the first tick at `position`.
int64_t sample_at(const ShowRender& r, int32_t position) {
  for (size_t t = 0; t < r.tick_position.size(); ++t)
    if (r.tick_position[t] == position) return static_cast<int64_t>(t) * TickSamples;
  return -1;
}

// Root mean square level of samples [from, to) in dB of full scale.
double level_db(const ShowRender& r, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(r.samples.size()));
  double sum = 0;
  for (int64_t i = from; i < to; ++i) sum += static_cast<double>(r.samples[i]) * r.samples[i];
  return 10 * std::log10(sum / std::max<int64_t>(to - from, 1) / (32768.0 * 32768.0) + 1e-12);
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * 3.14159265358979323846 / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t j = 0; j < len / 2; ++j, w *= step) {
        std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
      }
    }
  }
}

// The share of the render's energy between `low` and `high` Hz, in dB, from Hann-windowed
// spectra of 8192 samples at half overlap.
double band_share_db(const ShowRender& r, double low, double high) {
  const size_t N = 8192;
  std::vector<std::complex<double>> a(N);
  double band = 0, total = 0;
  for (size_t at = 0; at + N <= r.samples.size(); at += N / 2) {
    for (size_t i = 0; i < N; ++i)
      a[i] = r.samples[at + i] * (0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * i / N));
    fft(a);
    for (size_t k = 1; k < N / 2; ++k) {
      double f = k * static_cast<double>(Rate) / N, power = std::norm(a[k]);
      total += power;
      if (f >= low && f < high) band += power;
    }
  }
  return 10 * std::log10(band / total);
}

TEST(SongRender, CoversTheWholeShow) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.tick_position.empty());
  EXPECT_EQ(r.tick_position.front(), 0);
  EXPECT_EQ(r.tick_position.back(), ShowEnd);
  // 18 patterns and 42 rows of 6 ticks
  EXPECT_EQ(r.tick_position.size(), (18 * 64 + 42) * 6u);
}

TEST(SongRender, ClipsRarely) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  double share = static_cast<double>(r.clipped) / r.samples.size();
  EXPECT_LT(share, 0.0001) << r.clipped << " of " << r.samples.size() << " samples clipped";
}

TEST(SongRender, NeverFallsSilentAfterTheFirstOrder) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  // A tick is quiet below -50 dB of full scale; no 2 seconds (82 ticks) in a row may be.
  const double Quiet = 32768 * std::pow(10.0, -50 / 20.0);
  int32_t quiet_run = 0, longest = 0, longest_at = 0;
  for (size_t t = 0; t < r.tick_position.size(); ++t) {
    if (r.tick_position[t] < 100) continue;
    double sum = 0;
    for (int32_t i = 0; i < TickSamples; ++i) {
      double v = r.samples[t * TickSamples + i];
      sum += v * v;
    }
    quiet_run = std::sqrt(sum / TickSamples) < Quiet ? quiet_run + 1 : 0;
    if (quiet_run > longest) { longest = quiet_run; longest_at = r.tick_position[t]; }
  }
  EXPECT_LT(longest, 2 * 41) << "quiet up to position " << longest_at;
}

TEST(SongRender, LoudnessFollowsTheArrangement) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  struct Case {
    const char* quieter;
    int32_t q_from, q_to;
    const char* louder;
    int32_t l_from, l_to;
    double ratio;  // louder / quieter at least
  };
  const Case cases[] = {
      {"intro", 0, 200, "drums entering", 200, 332, 1.4},
      {"breakdown", 332, 348, "groove before it", 300, 332, 1.4},
      {"slow-down", 348, 360, "main theme", 400, 800, 1.4},
      {"intro", 0, 200, "main theme", 400, 800, 1.6},
      {"main theme", 400, 800, "intense part", 800, 948, 1.1},
      {"melodic part", 1200, 1400, "intense part", 800, 948, 1.3},
      {"melodic part", 1200, 1400, "finale", 1600, 1800, 1.2},
      {"closing phrase", 1800, 1841, "finale", 1600, 1800, 1.2},
      {"first theme", 400, 500, "finale", 1600, 1700, 1.12},
      {"first theme", 400, 500, "finale a tone up", 1700, 1800, 1.12},
  };
  for (const Case& c : cases) {
    double q = level(r, c.q_from, c.q_to), l = level(r, c.l_from, c.l_to);
    EXPECT_GE(l, q * c.ratio) << c.louder << " (" << l << ") against " << c.quieter << " (" << q << ")";
  }
}

// Where a scene starts on a pattern start, the first 150 ms are clearly louder than the
// second before: a crash and a downbeat after a breath, not a hit lost in the bar before.
TEST(SongRender, SceneChangesOnPatternStartsLandOnAnAccent) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  for (int32_t position : {500, 600, 700, 1100, 1600, 1800}) {
    int64_t at = sample_at(r, position);
    ASSERT_GE(at, 0) << position;
    double after = level_db(r, at, at + Rate * 15 / 100), before = level_db(r, at - Rate, at);
    EXPECT_GE(after - before, 2.0) << "position " << position << ": " << after << " dB after, " << before << " before";
  }
}

// Where a scene changes on row 31, the music pushes there: row 31 starts with a clear onset
// and row 32, the bar line, does not outdo it.
TEST(SongRender, RowThirtyOnePushesWhereTheSceneChanges) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  const int64_t Window = Rate * 7 / 100;
  auto onset = [&](int32_t position) {
    int64_t at = sample_at(r, position);
    return level_db(r, at, at + Window) - level_db(r, at - Window, at);
  };
  for (int32_t position : {431, 531, 631, 731, 1231}) {
    double push = onset(position), bar = onset(position + 1);
    EXPECT_GE(push, 3.0) << "row 31 at " << position;
    EXPECT_GE(push, bar + 3.0) << "row 31 at " << position << " (" << push << " dB) against row 32 (" << bar << " dB)";
  }
}

// The spectrum sits where game modules rendered through this mixer sit: the lowest octave
// (20-60 Hz) and the presence band (1-4 kHz) within 3 dB of the medians of a set of them
// (from Debian's freedroid-data and tecnoballz-data), -12.3 and -8.7 dB of the whole energy.
TEST(SongRender, BandsAreBalancedLikeGameModules) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  struct Case {
    double low, high, median;
  };
  for (const Case& c : {Case{20, 60, -12.3}, Case{1000, 4000, -8.7}}) {
    double share = band_share_db(r, c.low, c.high);
    EXPECT_NEAR(share, c.median, 3.0) << c.low << " to " << c.high << " Hz";
  }
}

// Not one sample of the show's render is past 16 bits.
TEST(SongRender, NoSampleClips) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  EXPECT_EQ(r.clipped, 0);
}

// Energy between `low` and `high` Hz of samples [from, to), from the same Hann-windowed
// spectra as band_share_db.
double band_energy(const ShowRender& r, size_t from, size_t to, double low, double high) {
  const size_t N = 8192;
  std::vector<std::complex<double>> a(N);
  double band = 0;
  for (size_t at = from; at + N <= to; at += N / 2) {
    for (size_t i = 0; i < N; ++i)
      a[i] = r.samples[at + i] * (0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * i / N));
    fft(a);
    for (size_t k = 1; k < N / 2; ++k) {
      double f = k * static_cast<double>(Rate) / N;
      if (f >= low && f < high) band += std::norm(a[k]);
    }
  }
  return band;
}

// The breakdown is heard: a bar of orders 12 to 15 holds at least 6 dB less between 20 and
// 150 Hz than the median bar of the show.
TEST(SongRender, TheBreakdownEmptiesTheLowEnd) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  const size_t Bar = 16 * 6 * TickSamples;
  std::vector<double> bars;
  for (size_t at = 0; at + Bar <= r.samples.size(); at += Bar) bars.push_back(band_energy(r, at, at + Bar, 20, 150));
  ASSERT_GE(bars.size(), 64u);
  std::vector<double> sorted = bars;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                    : 0.5 * (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]);
  double deepest = *std::min_element(bars.begin() + 12 * 4, bars.begin() + 16 * 4);
  double depth = 10 * std::log10(deepest / median + 1e-30);
  RecordProperty("deepest_bar_db", std::to_string(depth));
  EXPECT_LE(depth, -6.0) << "the deepest bar of orders 12 to 15 is " << depth << " dB against the median bar";
}

// The sound ends with the picture: from the closing chord (1816) to the show's end no half
// second is more than 8 dB under the half second before it (windows a quarter second apart,
// the last one ending with the render), and the last quarter second before the last frame
// (the frame that sees row 1841 begin) and that row itself are at -45 dBFS or under.
TEST(SongRender, TheSoundEndsWithThePicture) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  const int64_t Half = Rate / 2, Quarter = Rate / 4, End = static_cast<int64_t>(r.samples.size());
  const int64_t chord = sample_at(r, 1816), last_row = sample_at(r, ShowEnd);
  ASSERT_GE(chord, 0);
  ASSERT_GT(last_row, chord + 2 * Half);
  std::vector<int64_t> starts;
  for (int64_t at = chord + Half; at + Half < End; at += Quarter) starts.push_back(at);
  starts.push_back(End - Half);
  double steepest = 0, steepest_at = 0;
  std::printf("the ending's half seconds from 1816 (dBFS): %.1f", level_db(r, chord, chord + Half));
  for (int64_t at : starts) {
    double before = level_db(r, at - Half, at), now = level_db(r, at, at + Half);
    std::printf(" %.1f", now);
    if (before - now > steepest) {
      steepest = before - now;
      steepest_at = static_cast<double>(at - chord) / Rate;
    }
    EXPECT_GE(now, before - 8.0) << "the half second from " << (at - chord) / static_cast<double>(Rate)
                                 << " s after 1816: " << now << " dB after " << before;
  }
  double last = level_db(r, last_row - Quarter, End);
  std::printf("\nsteepest half-second fall %.1f dB (%.2f s after 1816), last quarter second %.1f dBFS\n", steepest,
              steepest_at, last);
  RecordProperty("steepest_half_second_fall_db", std::to_string(steepest));
  RecordProperty("last_quarter_second_dbfs", std::to_string(last));
  EXPECT_LE(last, -45.0) << "the last quarter second before the last frame";
}

// The top octave (12 kHz and up) holds no more of the energy than in the game modules of
// Debian's freedroid-data and tecnoballz-data rendered through this mixer (-16.7 to -25.9 dB,
// most of them under -19).
TEST(SongRender, TheTopOctaveSitsWithGameModules) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  double share = band_share_db(r, 12000, 22050);
  RecordProperty("top_octave_db", std::to_string(share));
  EXPECT_LE(share, -19.0);
}

// Little of the energy lies above 8 kHz, where the mixer's images of a sample played at a
// step under 1 land: at most 1.3 %, the median of the game modules of Debian's freedroid-data
// and tecnoballz-data rendered through this mixer (0.75 to 2.5 %).
TEST(SongRender, LittleOfTheEnergyLiesAbove8kHz) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  double share = 100 * std::pow(10.0, band_share_db(r, 8000, 22050) / 10);
  std::printf("energy above 8 kHz: %.2f %%\n", share);
  RecordProperty("above_8khz_percent", std::to_string(share));
  EXPECT_LE(share, 1.3);
}

// Taking the images out of the top keeps the balance below it: the lowest octave (20-60 Hz)
// and the presence band (1-4 kHz) hold their shares of the song as it was before, -11.7 and
// -8.4 dB, within 1 dB.
TEST(SongRender, TheLowOctaveAndThePresenceKeepTheirShares) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  struct Case {
    const char* band;
    double low, high, share_db;
  };
  for (const Case& c : {Case{"sub", 20, 60, -11.7}, Case{"presence", 1000, 4000, -8.4}}) {
    double share = band_share_db(r, c.low, c.high);
    std::printf("%s (%g-%g Hz): %.2f dB\n", c.band, c.low, c.high, share);
    RecordProperty(std::string(c.band) + "_db", std::to_string(share));
    EXPECT_NEAR(share, c.share_db, 1.0) << c.band;
  }
}

// Most pattern starts from order 2 on are heard as downbeats: the first 150 ms at least 3 dB
// louder than the second before.
TEST(SongRender, MostPatternStartsAreAccented) {
  const ShowRender& r = show_render();
  ASSERT_FALSE(r.samples.empty());
  int accented = 0;
  std::string weak;
  for (int32_t order = 2; order <= 18; ++order) {
    int64_t at = sample_at(r, order * 100);
    ASSERT_GE(at, 0) << order;
    double rise = level_db(r, at, at + Rate * 15 / 100) - level_db(r, at - Rate, at);
    if (rise >= 3.0) ++accented;
    else weak += " " + std::to_string(order) + " (" + std::to_string(rise) + " dB)";
  }
  RecordProperty("accented", accented);
  EXPECT_GE(accented, 12) << "not accented:" << weak;
}

}  // namespace
