// Standard error as the capture writes it: on a terminal a progress bar redrawn in place and
// fitted to the terminal's width, elsewhere (a pipe, a log file) a plain line at every tenth
// of the way; messages always on a line of their own, the bar's line ended first.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class StatusLine {
 public:
  StatusLine();
  void set_quiet(bool quiet) { quiet_ = quiet; }
  // "demo-capture: MESSAGE" on a line of its own.
  void say(const std::string& message);
  // `fields` in order of importance: those that do not fit the terminal are left out.
  void progress(int percent, const std::vector<std::string>& fields, bool final);
  // The bar and the fields that fit in `columns`, one column short of them so that no
  // terminal wraps the line.
  static std::string bar_line(int percent, const std::vector<std::string>& fields, int columns);

 private:
  void end_line();
  static int terminal_columns();
  bool quiet_ = false;
  bool terminal_;
  bool on_line_ = false;
  size_t drawn_ = 0;
  int tenths_shown_ = 0;
  int percent_shown_ = 0;
  std::chrono::steady_clock::time_point shown_;
};
