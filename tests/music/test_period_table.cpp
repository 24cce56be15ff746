/*
 * Checks the period table, a flat array with one row of notes for each finetune. Row 0 is compared
 * with a written-out list, and every row is held to the octave relation between its own notes. A
 * few single entries then pin other rows to fixed values, and the two limit constants must match
 * the table's extremes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "music/period_table.h"

namespace {

// Both arguments must lie inside the table. NoNote is a valid note here, as each row has an entry
// for it.
uint16_t period(int finetune, int note) { return PeriodTable[static_cast<size_t>(finetune * PeriodRowLength + note)]; }

TEST(PeriodTable, RowZeroInFull) {
  const uint16_t row0[85] = {
      3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812,
      1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,
      856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,
      428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,
      214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,
      107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,   56,
      53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,   28,
      28};
  for (int n = 0; n < 85; ++n) EXPECT_EQ(period(0, n), row0[n]) << "note " << n;
}

// Every row extends its tracker octaves (notes 24 to 59) by the octave relation.
TEST(PeriodTable, EveryRowFollowsTheOctaveRule) {
  for (int f = 0; f < PeriodRows; ++f) {
    for (int n = 0; n < 12; ++n) {
      // The lower octaves multiply exactly, while the upper ones round down: in row 0, note 71 is
      // 113 / 2 = 56 and note 83 is 113 / 4 = 28.
      EXPECT_EQ(period(f, n), 4 * period(f, 24 + n)) << f << "/" << n;
      EXPECT_EQ(period(f, 12 + n), 2 * period(f, 24 + n)) << f << "/" << n;
      EXPECT_EQ(period(f, 60 + n), period(f, 48 + n) / 2) << f << "/" << n;
      EXPECT_EQ(period(f, 72 + n), period(f, 48 + n) / 4) << f << "/" << n;
    }
    EXPECT_EQ(period(f, NoNote), period(f, LastNote)) << f;
    for (int n = 1; n <= LastNote; ++n) EXPECT_LE(period(f, n), period(f, n - 1)) << f << "/" << n;
  }
}

TEST(PeriodTable, SpotEntriesAndExtremes) {
  struct Case {
    int finetune, note;
    uint16_t period;
  };
  // Finetune 8 raises the period of note 24 (907 against 856 in row 0), and finetune 7 lowers that
  // of note 59 (108 against 113).
  const Case cases[] = {
      {8, 0, 3628}, {8, 24, 907}, {15, 24, 862}, {1, 59, 113}, {7, 59, 108},
      {3, 83, 27},  {4, 83, 27},  {5, 83, 27},   {6, 83, 27},  {7, 83, 27},
      {2, 83, 28},  {12, 59, 117}, {15, 49, 203},
  };
  for (const Case& c : cases) EXPECT_EQ(period(c.finetune, c.note), c.period) << c.finetune << "/" << c.note;
  EXPECT_EQ(*std::max_element(PeriodTable.begin(), PeriodTable.end()), HighestPeriod);
  EXPECT_EQ(*std::min_element(PeriodTable.begin(), PeriodTable.end()), LowestPeriod);
}

}  // namespace
