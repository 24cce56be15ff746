// The score reader of the module generator: a well-formed score becomes cells, samples and
// orders; every fault, however large a number it holds, is an error that names its line.
#include <gtest/gtest.h>

#include <string>

#include "assets/module/score.h"

namespace {

const std::string Header =
    "title \"t\"\n"
    "sample 01 kick volume 50\n"
    "sample 02 bass volume 30 finetune 3\n"
    "order 00\n";

TEST(ScoreReader, ReadsCellsSamplesAndOrders) {
  const std::string text = Header +
                           "pattern 00   # a comment\n"
                           "00 | C-3 01 ... | A-1 02 C20 | --- .. 461 |\n"
                           "63 | --- .. ... | --- .. ... | --- .. ... | F#2 02 E93\n";
  Score score;
  std::string error;
  ASSERT_TRUE(read_score(text, score, error)) << error;
  EXPECT_EQ(score.title, "t");
  // Samples are indexed by the number written in the score, so entry 1 is sample 01.
  EXPECT_EQ(score.samples[1].recipe, "kick");
  EXPECT_EQ(score.samples[1].volume, 50);
  EXPECT_EQ(score.samples[2].finetune, 3);
  // Fatal, like the pattern count after it, because patterns[0] is indexed next.
  ASSERT_EQ(score.orders.size(), 1u);
  ASSERT_EQ(score.patterns.size(), 1u);
  const ScorePattern& p = score.patterns[0];
  // Notes count semitones from C-1 as 0: C-3 is 2 * 12 + 0 = 24, A-1 is 9 and F#2 is 12 + 6 = 18.
  // A cell without a note holds -1.
  EXPECT_EQ(p[0][0].note, 24);
  EXPECT_EQ(p[0][0].sample, 1);
  EXPECT_EQ(p[0][1].note, 9);
  EXPECT_EQ(p[0][1].command, 0xC);
  EXPECT_EQ(p[0][1].param, 0x20);
  EXPECT_EQ(p[0][2].note, -1);
  // The first hex digit of 461 is the command and the other two are the parameter, 0x61.
  EXPECT_EQ(p[0][2].command, 4);
  EXPECT_EQ(p[0][2].param, 0x61);
  EXPECT_EQ(p[0][3].note, -1) << "a cell left out is empty";
  EXPECT_EQ(p[63][3].note, 18);
  EXPECT_EQ(p[63][3].command, 0xE);
  EXPECT_EQ(p[63][3].param, 0x93);
  EXPECT_EQ(p[30][0].note, -1) << "an omitted row is empty";
}

TEST(ScoreReader, ReportsEveryFaultWithItsLine) {
  struct Case {
    std::string text;
    // Only the beginning of the expected message; whatever follows it is not compared.
    std::string error;
  };
  // Twenty digits, more than an unsigned 64-bit integer holds. The expected messages repeat it
  // digit for digit, so the reader has to quote the text of the score rather than a converted
  // value.
  const std::string Big = "99999999999999999999";
  // The one-line scores also lack an order line, yet the fault on the line must be the one
  // reported. The last two entries concern the score as a whole, so their messages carry no line
  // number.
  const Case cases[] = {
      // Numbers far beyond any integer are out of range, not a crash.
      {"sample 01 kick volume " + Big + "\n", "line 1: volume " + Big + " is outside 0 to 64"},
      {"sample " + Big + " kick\n", "line 1: sample " + Big + " is outside 1 to 31"},
      {"sample 01 kick finetune 16\n", "line 1: finetune 16 is outside 0 to 15"},
      {"order 00 " + Big + "\n", "line 1: pattern " + Big + " is outside 0 to 63"},
      {"restart " + Big + "\n", "line 1: restart position " + Big + " is outside 0 to 127"},
      {Header + "pattern " + Big + "\n", "line 5: pattern " + Big + " is outside 0 to 63"},
      {Header + "pattern 00\n" + Big + " | C-3 01 ...\n",
       "line 6: row " + Big + " is outside 0 to 63"},
      {Header + "pattern 00\n00 | C-3 " + Big + " ...\n",
       "line 6: sample " + Big + " is outside 1 to 31"},
      {"sample 01 kick volume -1\n", "line 1: volume \"-1\" is not a number"},
      {"sample 01 kick volume\n", "line 1: volume wants a value"},
      {"sample 01 gong\n", "line 1: no instrument \"gong\""},
      {Header + "pattern 00\n00 | C-3 03 ...\n", "line 6: sample 03 is not defined"},
      {Header + "pattern 00\n00 | H-2 01 ...\n", "line 6: note \"H-2\""},
      {Header + "pattern 00\n00 | C-3 01 D00\n", "line 6: effect D00: no position jump"},
      {Header + "pattern 00\n00 | C-3 01 E61\n", "line 6: effect E61: no position jump"},
      {Header + "pattern 00\n00 | C-3 01 G00\n", "line 6: effect \"G00\" is not three hex digits"},
      {Header + "pattern 00\n00 | C-3 01\n", "line 6: cell \"C-3 01\" is not note, sample, effect"},
      {Header + "pattern 00\n00 | | | | |\n", "line 6: more than four cells"},
      {Header + "pattern 00\npattern 00\n", "line 6: pattern 00 is written twice"},
      {"title \"t\"\n00 | C-3 01 ...\n", "line 2: a row before the first pattern line"},
      {"tempo 6\n", "line 1: unknown line \"tempo\""},
      {"title \"t\"\n", "no order line"},
      {Header, "pattern 0 is not written"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so nothing read or reported earlier can carry over.
    Score score;
    std::string error;
    EXPECT_FALSE(read_score(c.text, score, error)) << c.text;
    // Compares as many characters as the wanted text has; a shorter message, even an empty one,
    // does not match.
    EXPECT_EQ(error.compare(0, c.error.size(), c.error), 0)
        << "score:\n" << c.text << "error: " << error << "\nwanted: " << c.error;
  }
}

}  // namespace
