// The 31-sample MOD loader: parses the header, converts the patterns in place and hands the
// samples to the sound device. The replayer reads what it leaves here directly.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t ModHeaderSize = 1084;  // title, 31 sample headers, song length, restart, orders, magic
constexpr int32_t MaxSamples = 32;      // sample numbers 1 to 31; entry 0 holds nothing
constexpr int32_t MaxPatterns = 128;
constexpr int32_t MaxChannels = 32;
constexpr int32_t RowsPerPattern = 64;

// A converted pattern cell, 4 bytes at these offsets.
constexpr int32_t CellSample = 0;   // 0 means no sample
constexpr int32_t CellNote = 1;     // note index 0 to 83, or NoNote
constexpr int32_t CellCommand = 2;  // effect command 0 to 15
constexpr int32_t CellParam = 3;
constexpr int32_t CellSize = 4;

struct SampleInfo {
  uint32_t length;       // bytes
  uint8_t finetune;      // PeriodTable row, 0 to 15
  uint8_t volume;        // 0 to 64
  uint32_t loop_start;   // bytes
  uint32_t loop_length;  // bytes; loop_start + loop_length never passes length
};

struct Song {
  uint8_t length;  // order entries played, at most 128
  uint32_t restart;
  uint8_t orders[MaxPatterns];
  uint32_t channel_count;
  uint8_t highest_pattern;  // over all 128 order entries; patterns stored = this + 1
  uint8_t* pattern_starts[MaxPatterns];
};

struct ModMagic {
  char magic[5];
  uint32_t channels;  // 0 in the closing "STOP" row
};
extern const ModMagic ModMagicTable[22];

// The loaded song; both keep their values until the next accepted load.
extern Song LoadedSong;
extern SampleInfo SampleInfoTable[MaxSamples];

// 1 when the image of `length` bytes is accepted: its patterns are then converted and its
// samples defined on the device. 0 with pt_last_error() set otherwise, before anything in the
// image is changed or handed to the device.
int pt_takemod(uint8_t* image, size_t length);

// Converts the channel_count x 64 raw cells at `pattern` into PatternCells, in place.
void pt_convert_pattern(uint8_t* pattern);
