// Amiga periods of every note on every finetune, the pitch table the loader and replayer share.
#pragma once
#include <array>
#include <cstdint>

// 85 entries a row: notes 0 to 83 (seven octaves, periods falling as the note rises) and
// entry 84, a copy of entry 83, which the glissando search starts from.
constexpr int32_t PeriodRowLength = 85;
constexpr int32_t PeriodRows = 16;  // the finetune nibble: 0 to 7 are 0..+7, 8 to 15 are -8..-1
constexpr int32_t NoNote = 84;      // a cell note index that starts nothing
constexpr int32_t LastNote = 83;

// The smallest and largest periods of the table; slides stop at them.
constexpr int32_t LowestPeriod = 27;
constexpr int32_t HighestPeriod = 3628;

// Flat: the period of note n on finetune f is PeriodTable[f * PeriodRowLength + n].
extern const std::array<uint16_t, PeriodRows * PeriodRowLength> PeriodTable;
