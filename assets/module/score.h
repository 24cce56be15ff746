// The score: a tracker-like text that names the instruments, the order list and the patterns.
//
//   title "name of the song"
//   sample 07 bass volume 40          sample number, instrument (synth.cpp), header volume
//   order 00 01 02 02 03              pattern numbers in play order (several lines append)
//   pattern 02
//   00 | A-1 07 ... | --- .. ... | C-3 01 C30 | --- .. E93
//
// A row line is the row number (00-63) and four cells, one per channel: note (C-1 to B-3,
// "---" for none), sample number (decimal 01-31, ".." for none) and effect (command and
// parameter in hex, "..." for none). A blank cell and an omitted row are empty. "#" after a
// blank, or at the start of a line, begins a comment.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int ScoreChannels = 4;
constexpr int ScoreRows = 64;
constexpr int ScoreMaxPatterns = 64;
constexpr int ScoreSampleSlots = 31;

struct ScoreCell {
  int32_t note = -1;  // 0 (C-1) to 35 (B-3), -1 for none
  int32_t sample = 0;
  int32_t command = 0;
  int32_t param = 0;
};

struct ScoreSample {
  std::string recipe;  // empty: the slot is unused
  int32_t volume = 64;
  int32_t finetune = 0;
};

using ScorePattern = std::array<std::array<ScoreCell, ScoreChannels>, ScoreRows>;

struct Score {
  std::string title;
  std::array<ScoreSample, ScoreSampleSlots + 1> samples;  // by sample number; 0 unused
  std::vector<int32_t> orders;
  int32_t restart = 0;
  std::vector<ScorePattern> patterns;  // by pattern number: 0 to the highest in the order list
};

// Reads the score text. False with `error` ("line N: ...") when the text does not parse or
// names something that is not there.
bool read_score(const std::string& text, Score& score, std::string& error);
