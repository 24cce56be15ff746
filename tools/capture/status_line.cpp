/*
 * Whether stderr is a terminal is settled once, at construction, and splits progress() into two
 * paths. On a terminal it redraws one row built by bar_line() and leaves the cursor there;
 * on_line_ and drawn_ remember that row until end_line() closes it. Elsewhere the last printed
 * percentage decides whether another line is due. Quiet silences progress() but not say().
 */
#include "tools/capture/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

StatusLine::StatusLine() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void StatusLine::say(const std::string& message) {
  end_line();
  std::fprintf(stderr, "demo-capture: %s\n", message.c_str());
  std::fflush(stderr);
}

void StatusLine::progress(int percent, const std::vector<std::string>& fields, bool final) {
  if (quiet_) return;
  percent = std::max(0, std::min(100, percent));
  if (!terminal_) {
    // A line at each tenth reached, and at the end unless its tenth was just shown.
    if (percent / 10 <= tenths_shown_ && !(final && percent != percent_shown_)) return;
    // Both start at 0, so below 10% only a final call prints; a jump from 9 to 35 gives one line.
    tenths_shown_ = percent / 10;
    percent_shown_ = percent;
    std::string line = std::to_string(percent) + "%";
    for (const std::string& field : fields) line += "  " + field;
    std::fprintf(stderr, "demo-capture: %s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!final && on_line_ && now - shown_ < std::chrono::milliseconds(100)) return;
  shown_ = now;
  const std::string line = bar_line(percent, fields, terminal_columns());
  std::string padded = "\r" + line;
  // Blanks cover the tail of a longer previous row, which "\r" alone would leave visible.
  if (line.size() < drawn_) padded.append(drawn_ - line.size(), ' ');
  drawn_ = line.size();
  std::fputs(padded.c_str(), stderr);
  on_line_ = true;
  if (final) end_line();
  std::fflush(stderr);
}

std::string StatusLine::bar_line(int percent, const std::vector<std::string>& fields, int columns) {
  constexpr int LeastBar = 10;
  const int room = std::max(1, columns - 1);
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  std::string text = number;
  for (const std::string& field : fields) {
    // The 3 is for the brackets and a space. The first misfit ends the loop, even if a later field
    // is shorter.
    if (static_cast<int>(text.size() + 2 + field.size()) + LeastBar + 3 > room) break;
    text += "  " + field;
  }
  const int bar = room - static_cast<int>(text.size()) - 3;
  if (bar < LeastBar) return text.substr(0, static_cast<size_t>(room));
  // With 80 columns and no fields, 42% gives room 79, bar 72 and 30 filled.
  const int filled = percent * bar / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '.') +
         "] " + text;
}

void StatusLine::end_line() {
  if (!on_line_) return;
  std::fputc('\n', stderr);
  on_line_ = false;
  drawn_ = 0;
}
int StatusLine::terminal_columns() {
  winsize size{};
  // A reported width of 0 counts as unknown and falls through to COLUMNS, then 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const int given = columns ? std::atoi(columns) : 0;
  return given > 0 ? given : 80;
}
