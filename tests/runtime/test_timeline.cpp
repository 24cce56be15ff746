/*
 * Checks the two lookups that turn a show position into a row of SceneTable or OverlayTable, and
 * checks the tables' contents against values written out here. The scene lookup is probed on both
 * sides of row starts; the overlay lookup also where the starts run backwards, since a row later
 * in the table wins there over one with a nearer start. The remaining tests read the tables by
 * index or by flag, which also reaches overlay rows that the lookup does not return.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "runtime/timeline.h"

TEST(Timeline, SceneLookupByPosition) {
  struct Case { int32_t position; int row; };
  // Pairs such as 147 and 148 stand on both sides of a start: row 2 starts at 148, so 147 still
  // gives row 1. The last row has no end, so 1800 and 1234567 both give 76.
  const Case cases[] = {
      {0, 0},     {99, 0},    {100, 1},   {147, 1},    {148, 2},    {199, 2},    {200, 3},
      {1100, 34}, {1101, 35}, {1103, 37}, {1131, 37},  {1136, 42},  {1799, 75},  {1800, 76},
      {1840, 76}, {1841, 76}, {5000, 76}, {6399, 76},  {1234567, 76},
  };
  for (const Case& c : cases) EXPECT_EQ(find_scene_row(c.position), c.row) << "position " << c.position;
}

TEST(Timeline, OverlayLastRowWinsFrom1700On) {
  // Rows 34 to 39 start after 1700 but stand before the last row, which starts at 1700 again.
  struct Case { int32_t position; int row; };
  // 1702 is the exact start of row 35, yet row 40 wins, because it has also started by then and
  // stands later in the table.
  const Case cases[] = {
      {0, 0},     {100, 1},   {131, 1},   {132, 2},   {1642, 33}, {1699, 33},
      {1700, 40}, {1702, 40}, {1712, 40}, {1742, 40}, {1841, 40},
  };
  for (const Case& c : cases) EXPECT_EQ(find_overlay_row(c.position), c.row) << "position " << c.position;
  // 1750 lies past the start of row 39, whose band is 9, so 255 shows that row 40 was picked.
  EXPECT_EQ(OverlayTable[find_overlay_row(1750)].band, 255);
}

TEST(Timeline, EveryRowIsCurrentAtItsOwnStart) {
  for (int i = 0; i < SceneRowCount; ++i) EXPECT_EQ(find_scene_row(SceneTable[i].start), i);
  // Begins at 1 because row 0 has no row before it.
  for (int i = 1; i < SceneRowCount; ++i) EXPECT_EQ(find_scene_row(SceneTable[i].start - 1), i - 1);
  // Stops before row 34, whose own start, 1700, already gives row 40.
  for (int i = 0; i < 34; ++i) EXPECT_EQ(find_overlay_row(OverlayTable[i].start), i);
}

TEST(Timeline, TablesHoldTheScript) {
  EXPECT_EQ(SceneTable[0].start, 0);
  EXPECT_EQ(OverlayTable[0].start, 0);
  const SceneRow last = SceneTable[SceneRowCount - 1];
  EXPECT_EQ(last.start, 1800);
  // 9 is 8 + 1, two entry flags set by one row.
  EXPECT_EQ(last.on_enter, 9);
  EXPECT_EQ(last.post, 1);
  EXPECT_EQ(last.param, 10);
  // Starts must rise strictly: of two rows with the same start, one could never be current. The
  // overlay table gets no such check, as its starts go back from 1742 to 1700 at the end.
  for (int i = 1; i < SceneRowCount; ++i) EXPECT_LT(SceneTable[i - 1].start, SceneTable[i].start);
  for (const OverlayRow& row : OverlayTable) {
    EXPECT_TRUE(row.band == 255 || (row.band >= 0 && row.band <= 10));
  }
}

// One array per row lets a single EXPECT_EQ compare the fields and print both rows when they
// differ.
static std::array<int32_t, 6> fields(const SceneRow& r) {
  return {r.start, r.layers, r.speed, r.on_enter, r.post, r.param};
}
static std::array<int32_t, 4> fields(const OverlayRow& r) { return {r.start, r.band, r.x, r.y}; }

// The rows that the script's own examples name, field by field.
TEST(Timeline, NamedRows) {
  struct Case { int index; SceneRow row; };
  const Case scenes[] = {
      {0, {0, 7, 20, 0, 0, 0}},          {2, {148, 7, 20, 1, 0, 0}},
      {3, {200, 18, 100, 0, 0, 10}},     {10, {431, 8, 80, 4, 0, 0}},
      {11, {440, 8, 80, 0, 2, 0}},       {13, {502, 5, 100, 1, 0, 80}},
      {14, {516, 5, 50, 1, 0, 50}},      {24, {816, 7, 100, 1, 16, -100}},
      {31, {1032, 0, 200, 2, 0, 0}},     {45, {1200, 24, 80, 0, 0, 100}},
      {57, {1416, 9, 100, 0, 16, -100}}, {60, {1516, 9, 100, 0, 16, -100}},
      {62, {1600, 1, 80, 16, 8, 0}},     {76, {1800, 0, 150, 9, 1, 10}},
  };
  for (const Case& c : scenes) EXPECT_EQ(fields(SceneTable[c.index]), fields(c.row)) << "scene row " << c.index;
  // From 1700 on the last overlay row, which starts at 1700 again, draws no band.
  struct OverlayCase { int index; OverlayRow row; };
  // Rows 34 to 39 can be checked only by index, since the lookup passes over them.
  const OverlayCase overlays[] = {
      {2, {132, 1, 100, 5}},     {5, {431, 6, 15, 170}},    {33, {1642, 9, 100, 20}},
      {34, {1700, 0, 0, 0}},     {35, {1702, 0, 40, 40}},   {36, {1704, 0, 80, 0}},
      {37, {1712, 8, 100, 20}},  {38, {1732, 255, 100, 20}}, {39, {1742, 9, 100, 20}},
      {40, {1700, 255, 0, 0}},
  };
  for (const OverlayCase& c : overlays)
    EXPECT_EQ(fields(OverlayTable[c.index]), fields(c.row)) << "overlay row " << c.index;
}

// Where in the show each pass and each entry action comes: the starts of the rows whose
// field has the value set.
TEST(Timeline, TheRowsOfEachPassAndEntryAction) {
  struct Case {
    const char* what;
    // A pointer to member, so that one loop can test layers, on_enter or post.
    int32_t SceneRow::*field;
    // One bit of the field, tested with &: a row with on_enter 9 counts for both 8 and 1.
    int32_t value;
    std::vector<int32_t> starts;
  };
  const Case cases[] = {
      {"blur", &SceneRow::post, 16, {816, 916, 1416, 1516}},
      {"film roll", &SceneRow::post, 1, {332, 348, 360, 800, 832, 932, 1800}},
      {"trails", &SceneRow::post, 2, {440, 640}},
      {"brightening ramp", &SceneRow::post, 8,
       {1600, 1632, 1648, 1656, 1700, 1701, 1702, 1703, 1732, 1733, 1734, 1735, 1736, 1740}},
      {"brighten start", &SceneRow::on_enter, 16, {1600}},
      {"roll start", &SceneRow::on_enter, 8, {1800}},
      {"trail clear", &SceneRow::on_enter, 4, {431, 631}},
      {"phase reset", &SceneRow::on_enter, 2,
       {1032, 1101, 1102, 1103, 1132, 1133, 1134, 1135, 1136, 1632, 1701, 1702, 1703, 1732, 1733,
        1734, 1735, 1736}},
      {"direction toggle", &SceneRow::on_enter, 1,
       {148, 502, 516, 534, 560, 816, 832, 916, 1044, 1056, 1140, 1156, 1302, 1316, 1334, 1360,
        1648, 1656, 1740, 1800}},
      {"plane", &SceneRow::layers, 16,
       {200, 232, 300, 1200, 1231, 1240, 1242, 1244, 1300, 1302, 1316, 1332, 1334, 1360, 1400,
        1432, 1500, 1532}},
      {"no animation", &SceneRow::layers, 32, {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> starts;
    for (const SceneRow& row : SceneTable)
      if (row.*c.field & c.value) starts.push_back(row.start);
    // Comparing whole lists also catches a row too many. The empty list for 32 demands that no row
    // sets that bit.
    EXPECT_EQ(starts, c.starts) << c.what;
  }
}
