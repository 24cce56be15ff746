#include <gtest/gtest.h>

#include "runtime/timeline.h"

TEST(Timeline, SceneLookupByPosition) {
  struct Case { int32_t position; int row; };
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
  const Case cases[] = {
      {0, 0},     {100, 1},   {131, 1},   {132, 2},   {1642, 33}, {1699, 33},
      {1700, 40}, {1702, 40}, {1712, 40}, {1742, 40}, {1841, 40},
  };
  for (const Case& c : cases) EXPECT_EQ(find_overlay_row(c.position), c.row) << "position " << c.position;
  EXPECT_EQ(OverlayTable[find_overlay_row(1750)].band, 255);
}

TEST(Timeline, EveryRowIsCurrentAtItsOwnStart) {
  for (int i = 0; i < SceneRowCount; ++i) EXPECT_EQ(find_scene_row(SceneTable[i].start), i);
  for (int i = 1; i < SceneRowCount; ++i) EXPECT_EQ(find_scene_row(SceneTable[i].start - 1), i - 1);
  for (int i = 0; i < 34; ++i) EXPECT_EQ(find_overlay_row(OverlayTable[i].start), i);
}

TEST(Timeline, TablesHoldTheScript) {
  EXPECT_EQ(SceneTable[0].start, 0);
  EXPECT_EQ(OverlayTable[0].start, 0);
  const SceneRow last = SceneTable[SceneRowCount - 1];
  EXPECT_EQ(last.start, 1800);
  EXPECT_EQ(last.on_enter, 9);
  EXPECT_EQ(last.post, 1);
  EXPECT_EQ(last.param, 10);
  for (int i = 1; i < SceneRowCount; ++i) EXPECT_LT(SceneTable[i - 1].start, SceneTable[i].start);
  for (const OverlayRow& row : OverlayTable) {
    EXPECT_TRUE(row.band == 255 || (row.band >= 0 && row.band <= 10));
  }
}
