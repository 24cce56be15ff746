// What modplay shows on standard error: the status line while a song plays, the sample list of
// --info and the i key, and the words of the lines about a module.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "player/song_stream.h"

// "1 channel", "4 channels".
std::string plural(uint32_t n, const char* one, const char* many);
// The title in quotes, or "(no title)".
std::string title_or_none(const std::string& title);
// MM:SS, or H:MM:SS from an hour on.
std::string clock_text(int64_t frames, int32_t rate);

// The status line: redrawn in place on a terminal, written once when the song ends elsewhere
// (a log is not filled with redraws). It keeps to the terminal's width, leaving out the fields
// that matter least first, and is drawn again at once when the terminal changes its size. The
// last one ends with a line end.
class Display {
 public:
  Display(bool quiet, int32_t ticks, int32_t rate);
  // A song of `total` frames starts.
  void begin(int64_t total) {
    total_ = total;
    shown_ = {};
  }
  void show(bool final, bool paused = false);
  int64_t total() const { return total_; }
  // Clears the status line for lines of other text.
  void clear();

 private:
  std::string status_line(const StreamPlace& place, const std::string& levels, bool paused, int width) const;

  bool quiet_;
  int32_t ticks_;
  int32_t rate_;
  bool redraw_;
  int64_t total_ = 0;
  std::chrono::steady_clock::time_point shown_;
};

// The sample list of a module image in the 31-sample layout: number, name, length, loop,
// volume and finetune of every sample with a name or a sound (authors write messages there).
void list_samples(const std::vector<uint8_t>& image);
