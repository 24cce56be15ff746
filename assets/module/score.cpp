/*
 * Parses the score text line by line into a Score, stopping at the first error. read_score strips
 * comments, picks a branch by the line's first word and hands sample and row lines to their own
 * readers. The helpers throw LineError, which read_score turns into a false result and a message.
 * Order matters in the text: a sample line comes before the cells that use it, and a pattern line
 * before its rows. Ordered patterns are checked after the last line, so an order line may name
 * patterns written further down.
 */
#include "assets/module/score.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "assets/module/synth.h"

namespace {

// Carries the message without a position; read_score knows the current line and puts its number in
// front.
struct LineError {
  std::string text;
};

// Dropping "\r" lets text with CRLF line ends parse alike. A string of blanks gives "", which
// read_score skips as an empty line.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The "#" of a sharp follows a letter, so "F#1" stays whole; one after a blank cuts the line
// there.
std::string strip_comment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
      return line.substr(0, i);
  return line;
}

// Accepts digits alone, so a sign or an empty word is an error, and "07" gives 7. Both bounds are
// inclusive. Callers use results as array indexes, so the range check here is what keeps those
// accesses in bounds.
int32_t number(const std::string& word, int32_t low, int32_t high, const char* what) {
  bool digits = !word.empty();
  for (char c : word) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits) throw LineError{std::string(what) + " \"" + word + "\" is not a number"};
  // Accumulated with a ceiling, so that a number of any length is only "outside" the range.
  int64_t v = 0;
  // The ceiling of 2^40 lies above every int32_t bound, and ten times it plus 9 still fits in 64
  // bits, so the sum cannot overflow.
  for (char c : word) v = std::min<int64_t>(v * 10 + (c - '0'), int64_t{1} << 40);
  if (v < low || v > high)
    throw LineError{std::string(what) + " " + word + " is outside " + std::to_string(low) +
                    " to " + std::to_string(high)};
  return static_cast<int32_t>(v);
}

int32_t hex_digit(char c, const std::string& word) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw LineError{"effect \"" + word + "\" is not three hex digits"};
}

// "C-2", "F#1", "---".
int32_t note(const std::string& word) {
  if (word == "---") return -1;
  static const char* Names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                  "F#", "G-", "G#", "A-", "A#", "B-"};
  // "F#2" matches index 6 and gives (2 - 1) * 12 + 6 = 18; the highest, "B-3", gives 2 * 12 + 11 =
  // 35.
  if (word.size() == 3 && word[2] >= '1' && word[2] <= '3')
    for (int k = 0; k < 12; ++k)
      if (word.compare(0, 2, Names[k]) == 0) return (word[2] - '1') * 12 + k;
  throw LineError{"note \"" + word + "\" is not one of C-1 to B-3 (or --- for none)"};
}

ScoreCell cell(const std::string& text, const Score& score) {
  ScoreCell c;
  std::istringstream in(text);
  std::string n, s, e, extra;
  // A blank cell keeps the ScoreCell defaults: no note, sample 0, no effect.
  if (!(in >> n)) return c;
  // Exactly three words pass; the extra read succeeds only when a fourth is there.
  if (!(in >> s >> e) || (in >> extra))
    throw LineError{"cell \"" + trim(text) + "\" is not note, sample, effect"};
  c.note = note(n);
  if (s != "..") {
    // The slot must already hold an instrument, which is why sample lines have to precede the rows
    // that use them.
    c.sample = number(s, 1, ScoreSampleSlots, "sample");
    if (score.samples[c.sample].recipe.empty())
      throw LineError{"sample " + s + " is not defined"};
  }
  if (e != "...") {
    if (e.size() != 3) throw LineError{"effect \"" + e + "\" is not three hex digits"};
    // "C30" becomes command 12 and parameter 3 * 16 + 0 = 48.
    c.command = hex_digit(e[0], e);
    c.param = hex_digit(e[1], e) * 16 + hex_digit(e[2], e);
    // The show keeps time by order and row, so the song has to play straight through.
    if (c.command == 0xB || c.command == 0xD || (c.command == 0xE && c.param >> 4 == 6))
      throw LineError{"effect " + e + ": no position jump, pattern break or pattern loop"};
  }
  return c;
}

// "sample N INSTRUMENT [volume V] [finetune F]", after its first word.
void read_sample_line(std::istringstream& words, Score& score) {
  std::string num, recipe, key, value;
  if (!(words >> num >> recipe)) throw LineError{"sample wants a number and an instrument"};
  // The reference writes straight into the score. A second line for the same number replaces the
  // instrument but keeps the earlier volume and finetune unless it sets them again.
  ScoreSample& s = score.samples[number(num, 1, ScoreSampleSlots, "sample")];
  if (!synth_has(recipe))
    throw LineError{"no instrument \"" + recipe + "\" (there are: " + synth_recipe_names() + ")"};
  s.recipe = recipe;
  // Settings are name and value pairs in any order; a repeated one takes its last value.
  while (words >> key) {
    if (!(words >> value)) throw LineError{key + " wants a value"};
    if (key == "volume") s.volume = number(value, 0, 64, "volume");
    else if (key == "finetune") s.finetune = number(value, 0, 15, "finetune");
    else throw LineError{"unknown sample setting \"" + key + "\""};
  }
}

// "ROW | cell | cell | cell | cell" into the pattern being written.
void read_row_line(const std::string& line, const Score& score, ScorePattern& pattern) {
  size_t bar = line.find('|');
  if (bar == std::string::npos) throw LineError{"a row wants four cells between bars"};
  int32_t row = number(trim(line.substr(0, bar)), 0, ScoreRows - 1, "row");
  std::string rest = line.substr(bar + 1);
  std::vector<std::string> cells;
  size_t from = 0;
  for (;;) {
    size_t next = rest.find('|', from);
    // For the last cell npos serves as the length, so substr takes everything that remains.
    cells.push_back(rest.substr(from, next == std::string::npos ? next : next - from));
    if (next == std::string::npos) break;
    from = next + 1;
  }
  // Must come before the loop below, which indexes the row by cell number. A bar after the fourth
  // cell opens a fifth, empty one and is refused too.
  if (cells.size() > ScoreChannels) throw LineError{"more than four cells"};
  for (size_t ch = 0; ch < cells.size(); ++ch) pattern[row][ch] = cell(cells[ch], score);
}

}  // namespace

bool read_score(const std::string& text, Score& score, std::string& error) {
  score = Score();
  std::vector<bool> defined;
  // Indexed by pattern number with room for every legal one, so patterns can be written in any
  // order; `have` records which were.
  std::vector<ScorePattern> patterns(ScoreMaxPatterns);
  std::vector<bool> have(ScoreMaxPatterns, false);
  int32_t current = -1;
  std::istringstream lines(text);
  std::string raw;
  int line_number = 0;
  try {
    while (std::getline(lines, raw)) {
      ++line_number;
      std::string line = trim(strip_comment(raw));
      if (line.empty()) continue;
      std::istringstream words(line);
      std::string head;
      words >> head;
      if (head == "title") {
        // The text runs from the first quote to the last, so quotes inside it are kept. Equal
        // positions mean a single quote mark.
        size_t a = line.find('"'), b = line.rfind('"');
        if (a == std::string::npos || b == a) throw LineError{"title wants a quoted text"};
        score.title = line.substr(a + 1, b - a - 1);
      } else if (head == "sample") {
        read_sample_line(words, score);
      } else if (head == "order") {
        std::string p;
        while (words >> p) score.orders.push_back(number(p, 0, ScoreMaxPatterns - 1, "pattern"));
        if (score.orders.size() > 128) throw LineError{"more than 128 orders"};
      } else if (head == "restart") {
        std::string r;
        words >> r;
        // With no word after "restart", r stays empty and number() rejects it.
        score.restart = number(r, 0, 127, "restart position");
      } else if (head == "pattern") {
        std::string p;
        words >> p;
        current = number(p, 0, ScoreMaxPatterns - 1, "pattern");
        if (have[current]) throw LineError{"pattern " + p + " is written twice"};
        have[current] = true;
      } else if (std::isdigit(static_cast<unsigned char>(head[0]))) {
        // Until a pattern line is read, current is -1 and must not be used as an index.
        if (current < 0) throw LineError{"a row before the first pattern line"};
        read_row_line(line, score, patterns[current]);
      } else {
        throw LineError{"unknown line \"" + head + "\""};
      }
    }
    // Zero tells the handler below that the error belongs to the whole score and gets no line
    // prefix.
    line_number = 0;
    if (score.orders.empty()) throw LineError{"no order line"};
    int32_t highest = 0;
    // Patterns are stored by number up to the highest ordered, so gaps are errors: orders 0 and 3
    // require 1 and 2 to be written as well.
    for (int32_t p : score.orders) highest = std::max(highest, p);
    for (int32_t p = 0; p <= highest; ++p)
      if (!have[p]) throw LineError{"pattern " + std::to_string(p) + " is not written"};
    // Written patterns above the highest ordered one are dropped here.
    patterns.resize(highest + 1);
    score.patterns = patterns;
  } catch (const LineError& e) {
    // On failure the score keeps whatever was read before the error, without its patterns, so
    // callers should use it only after a true result.
    error = (line_number ? "line " + std::to_string(line_number) + ": " : "") + e.text;
    return false;
  }
  return true;
}
