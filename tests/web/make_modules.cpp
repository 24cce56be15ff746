// Writes the modules that the web player's test drops into the page: short songs of 2, 8 and
// 32 channels with looped and one-shot samples, slides, vibrato, arpeggio, a tempo change and
// a pattern break, and two files the loader refuses (junk and an empty one); a 15 s song with
// a different cell on every row (for seeking, the pattern view and the stalls); a 15-sample
// Soundtracker module; and a pair
// where the first turns glissando on and the second slides with tone portamento, which only
// sounds as it does alone when the second starts from a clean replayer. For the 15 s song it
// also writes long.rows: the stream sample at which each row starts, and its order and row, as
// the native replayer plays it once through at the tracker's tempo.
//   web_test_modules FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "music/player_state.h"
#include "music/replayer.h"
#include "sound/audio_output.h"
#include "tests/support/module_builder.h"
#include "player/song_watch.h"

using modbuild::cell;
using modbuild::effect;

namespace {

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

std::vector<int8_t> saw(size_t length, int period) {
  std::vector<int8_t> data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<int8_t>((static_cast<int>(i % period) * 200 / period) - 100);
  return data;
}

// Two orders: the first breaks off at row 12 into the second, which ends the song at row 16.
std::vector<uint8_t> song(int channels, const char* magic) {
  modbuild::ModuleBuilder m(channels, magic);
  m.orders({0, 1});
  modbuild::SampleHeader looped;
  looped.length_words = 400;
  looped.volume = 48;
  looped.loop_start_words = 100;
  looped.loop_length_words = 300;
  m.sample(1, looped, saw(800, 40));
  modbuild::SampleHeader one_shot;
  one_shot.length_words = 1500;
  one_shot.volume = 64;
  m.sample(2, one_shot, saw(3000, 17));
  const char* notes[] = {"C-2", "E-2", "G-2", "B-2", "D-3", "F-2", "A-1", "C-3"};
  for (int ch = 0; ch < channels; ++ch) {
    const int sample = ch % 2 ? 2 : 1;
    // E43: vibrato from the random waveform, which rand draws when the replayer starts.
    m.cell(0, 0, ch, cell(notes[ch % 8], sample, ch == 0 ? "F05" : ch == 1 ? "E43" : ""));
    m.cell(0, 4, ch, cell("---", 0, ch % 3 == 0 ? "A02" : ch % 3 == 1 ? "447" : "037"));
    m.cell(1, 0, ch, cell(notes[(ch + 3) % 8], sample, ch == 0 ? "F7D" : "C20"));
    m.cell(1, 8, ch, cell(notes[(ch + 5) % 8], 3 - sample, "E91"));
  }
  m.cell(0, 12, 1, effect("D00"));
  m.cell(1, 16, 0, effect("B02"));  // past the last order: the song ends there
  return m.build();
}

// Two orders of 64 rows at speed 6 (about 15 s): on every row each channel plays a note or
// changes its volume, so that every row of the pattern view reads differently.
std::vector<uint8_t> long_song() {
  modbuild::ModuleBuilder m(4, "M.K.");
  m.orders({0, 1});
  modbuild::SampleHeader looped;
  looped.length_words = 400;
  looped.volume = 40;
  looped.loop_start_words = 100;
  looped.loop_length_words = 300;
  m.sample(1, looped, saw(800, 40));
  modbuild::SampleHeader one_shot;
  one_shot.length_words = 1500;
  m.sample(2, one_shot, saw(3000, 17));
  const char* notes[] = {"C-1", "D#1", "G-1", "A#1", "C-2", "F-2", "G#2", "B-3", "C#3", "E-2", "F#1"};
  for (int pattern = 0; pattern < 2; ++pattern) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        const int k = pattern * 64 + row * 3 + ch * 5;
        char volume[4];
        std::snprintf(volume, sizeof volume, "C%02X", (k * 7) % 65);
        if ((row + ch) % 3 == 0) m.cell(pattern, row, ch, cell(notes[k % 11], 1 + (k % 2), volume));
        else m.cell(pattern, row, ch, effect(row % 2 ? "A01" : volume));
      }
    }
  }
  return m.build();
}

// The first song turns glissando on in channel 0 (E31); the second slides there with tone
// portamento (the slide steps by semitones only where glissando leaked in).
std::vector<uint8_t> glissando_song(bool turns_on) {
  modbuild::ModuleBuilder m(4, "M.K.");
  m.orders({0});
  modbuild::SampleHeader looped;
  looped.length_words = 200;
  looped.loop_start_words = 0;
  looped.loop_length_words = 200;
  m.sample(1, looped, saw(400, 50));
  if (turns_on) {
    m.cell(0, 0, 0, cell("C-2", 1, "E31"));
    m.cell(0, 8, 0, cell("G-2", 1, "E8F"));
    m.cell(0, 15, 0, effect("C00"));
  } else {
    m.cell(0, 0, 0, cell("C-1", 1, ""));
    m.cell(0, 4, 0, cell("C-3", 1, "304"));
    for (int row = 5; row < 24; ++row) m.cell(0, row, 0, effect("300"));
  }
  m.cell(0, 31, 1, effect("D00"));
  return m.build();
}

// The same song in the old Soundtracker layout: 15 sample headers, no magic, patterns from
// byte 600 (its samples are numbers 1 and 2 only).
std::vector<uint8_t> fifteen_samples(const std::vector<uint8_t>& modern) {
  std::vector<uint8_t> old(modern.begin(), modern.begin() + 20 + 15 * 30);
  old.insert(old.end(), modern.begin() + 950, modern.begin() + 1080);
  old.insert(old.end(), modern.begin() + 1084, modern.end());
  return old;
}

// "sample order row" for every row start of one pass through the song.
bool write_row_starts(const std::string& path, std::vector<uint8_t> image) {
  audio_setup_offline();
  pt_new_song();
  if (!pt_init(image.data(), image.size())) return false;
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  watch_reset();
  int64_t samples = 0;
  while (Player.speed != 0) {
    const TickSeen seen = watch_tick();
    if (seen.starts_over) break;
    if (seen.starts_row) std::fprintf(file, "%lld %d %d\n", static_cast<long long>(samples), seen.order, seen.row);
    samples += samples_per_tick_at_tempo(watch_tempo());
  }
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_test_modules FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<uint8_t> junk(2000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
  const bool ok = write(folder + "/eight.mod", song(8, "8CHN")) && write(folder + "/many.mod", song(32, "32CH")) &&
                  write(folder + "/two.mod", song(2, "2CHN")) && write(folder + "/junk.mod", junk) &&
                  write(folder + "/empty.mod", {}) && write(folder + "/long.mod", long_song()) &&
                  write(folder + "/gliss_on.mod", glissando_song(true)) &&
                  write(folder + "/portamento.mod", glissando_song(false)) &&
                  write(folder + "/old.mod", fifteen_samples(song(4, "M.K."))) &&
                  write_row_starts(folder + "/long.rows", long_song());
  if (!ok) std::perror("web_test_modules");
  return ok ? 0 : 1;
}
