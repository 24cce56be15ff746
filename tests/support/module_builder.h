// Writes 31-sample MOD images byte by byte for tests, fuzzers and tools: header fields,
// orders, raw cells (note by name or period) and sample data, exactly as a tracker saves them.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace modbuild {

// The tracker's periods at finetune 0, C-1 to B-3.
inline constexpr uint16_t TrackerPeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// "C-2", "F#1", "A#3": octaves 1 to 3 are the tracker's own, octave 0 doubles octave 1 and
// octave 4 halves octave 3 (rounded down), as the extended period table does. "---" is 0;
// an unknown name gives 0xFFFF, stored as period 0xFFF.
inline uint16_t period_of(const std::string& name) {
  static const char* const Names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};
  if (name == "---") return 0;
  if (name.size() != 3 || name[2] < '0' || name[2] > '4') return 0xFFFF;
  for (int semitone = 0; semitone < 12; ++semitone) {
    if (name.compare(0, 2, Names[semitone]) != 0) continue;
    const int octave = name[2] - '0';
    if (octave == 0) return static_cast<uint16_t>(TrackerPeriods[semitone] * 2);
    if (octave == 4) return static_cast<uint16_t>(TrackerPeriods[24 + semitone] / 2);
    return TrackerPeriods[(octave - 1) * 12 + semitone];
  }
  return 0xFFFF;
}

// One raw cell. `period` is the 12-bit note period (0: no note), `sample` 0 to 255 (only
// 0 to 31 are meaningful; larger numbers test the loader), `command` 0 to 15.
struct Cell {
  uint16_t period = 0;
  uint8_t sample = 0;
  uint8_t command = 0;
  uint8_t param = 0;
};

// Cell from tracker notation: note ("C-2", "---"), sample, effect as 3 hex digits ("A05",
// "E93"; "" or "---" for none).
inline Cell cell(const std::string& note, int sample = 0, const std::string& effect = "") {
  Cell c;
  c.period = period_of(note);
  c.sample = static_cast<uint8_t>(sample);
  if (effect.size() == 3 && effect != "---") {
    const unsigned value = static_cast<unsigned>(std::stoul(effect, nullptr, 16));
    c.command = static_cast<uint8_t>(value >> 8);
    c.param = static_cast<uint8_t>(value & 0xFF);
  }
  return c;
}

inline Cell effect(const std::string& effect) { return cell("---", 0, effect); }

// A sample header as stored: lengths and loop points in 16-bit words.
struct SampleHeader {
  uint16_t length_words = 0;
  uint8_t finetune = 0;  // raw byte; the low nibble is the finetune
  uint8_t volume = 64;
  uint16_t loop_start_words = 0;
  uint16_t loop_length_words = 1;  // 1 word is how trackers save "no loop"
};

class ModuleBuilder {
 public:
  explicit ModuleBuilder(int channels = 4, const char* magic = "M.K.") : channels_(channels) {
    std::memcpy(magic_, magic, 4);
  }

  int channels() const { return channels_; }
  size_t pattern_size() const { return static_cast<size_t>(channels_) * 256; }

  ModuleBuilder& magic(const char* magic) {
    std::memcpy(magic_, magic, 4);
    return *this;
  }
  // Order entries from 0 on; the song length becomes their count.
  ModuleBuilder& orders(const std::vector<uint8_t>& patterns) {
    for (size_t i = 0; i < patterns.size() && i < orders_.size(); ++i) orders_[i] = patterns[i];
    song_length_ = static_cast<uint8_t>(patterns.size());
    return *this;
  }
  // One order entry, also past the song length; the song length is left alone.
  ModuleBuilder& order(int index, uint8_t pattern) {
    orders_[static_cast<size_t>(index)] = pattern;
    return *this;
  }
  ModuleBuilder& song_length(uint8_t length) {
    song_length_ = length;
    return *this;
  }
  ModuleBuilder& restart(uint8_t restart) {
    restart_ = restart;
    return *this;
  }

  // Sample `number` (1 to 31): header and data. Without data, length_words * 2 bytes of a
  // small square wave are written; data of another size is written as given (bad images).
  ModuleBuilder& sample(int number, SampleHeader header, std::vector<int8_t> data = {}) {
    if (data.empty()) {
      data.resize(static_cast<size_t>(header.length_words) * 2);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int8_t>((i / 8) % 2 ? 64 : -64);
    }
    samples_[number] = {header, std::move(data)};
    return *this;
  }

  // The cell at pattern, row (0 to 63), channel. Patterns are created as they are named.
  ModuleBuilder& cell(int pattern, int row, int channel, Cell c) {
    return raw_cell(pattern, row, channel, static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)),
                    static_cast<uint8_t>(c.period & 0xFF),
                    static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.command & 0x0F)), c.param);
  }
  // The four stored bytes of a cell, as given.
  ModuleBuilder& raw_cell(int pattern, int row, int channel, uint8_t b0, uint8_t b1, uint8_t b2,
                          uint8_t b3) {
    uint8_t* raw = &pattern_data(pattern)[static_cast<size_t>((row * channels_ + channel) * 4)];
    raw[0] = b0;
    raw[1] = b1;
    raw[2] = b2;
    raw[3] = b3;
    return *this;
  }
  // The cells of one row, channel 0 first.
  ModuleBuilder& row(int pattern, int row, const std::vector<Cell>& cells) {
    for (size_t ch = 0; ch < cells.size(); ++ch) cell(pattern, row, static_cast<int>(ch), cells[ch]);
    return *this;
  }

  // Patterns stored: 0 up to the highest of all 128 order entries.
  int stored_patterns() const {
    int highest = 0;
    for (uint8_t p : orders_) highest = p > highest ? p : highest;
    return highest + 1;
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> image(1084, 0);
    std::memcpy(image.data(), "module builder", 14);
    for (int s = 1; s <= 31; ++s) {
      uint8_t* h = &image[static_cast<size_t>(20 + (s - 1) * 30)];
      SampleHeader header;
      header.volume = 0;
      auto found = samples_.find(s);
      if (found != samples_.end()) header = found->second.header;
      put_word(h + 22, header.length_words);
      h[24] = header.finetune;
      h[25] = header.volume;
      put_word(h + 26, header.loop_start_words);
      put_word(h + 28, header.loop_length_words);
    }
    image[950] = song_length_;
    image[951] = restart_;
    std::memcpy(&image[952], orders_.data(), orders_.size());
    std::memcpy(&image[1080], magic_, 4);
    for (int p = 0; p < stored_patterns(); ++p) {
      auto found = patterns_.find(p);
      if (found != patterns_.end()) {
        image.insert(image.end(), found->second.begin(), found->second.end());
      } else {
        image.insert(image.end(), pattern_size(), 0);
      }
    }
    for (const auto& numbered : samples_) {
      const std::vector<int8_t>& data = numbered.second.data;
      image.insert(image.end(), data.begin(), data.end());
    }
    return image;
  }

 private:
  struct StoredSample {
    SampleHeader header;
    std::vector<int8_t> data;
  };

  static void put_word(uint8_t* at, uint16_t word) {
    at[0] = static_cast<uint8_t>(word >> 8);
    at[1] = static_cast<uint8_t>(word & 0xFF);
  }
  std::vector<uint8_t>& pattern_data(int pattern) {
    auto found = patterns_.find(pattern);
    if (found == patterns_.end()) found = patterns_.emplace(pattern, std::vector<uint8_t>(pattern_size(), 0)).first;
    return found->second;
  }

  int channels_;
  char magic_[4];
  uint8_t song_length_ = 1;
  uint8_t restart_ = 127;  // what trackers save
  std::array<uint8_t, 128> orders_{};
  std::map<int, StoredSample> samples_;     // by sample number, written in that order
  std::map<int, std::vector<uint8_t>> patterns_;
};

}  // namespace modbuild
