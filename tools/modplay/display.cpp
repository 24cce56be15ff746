/*
 * Builds the text shown on standard error. Display::show takes the stream's place and levels, lets
 * status_line fit them to the terminal and writes the result over the previous line. Whether
 * standard error is a terminal is checked once, at construction, and decides between redraws and a
 * single final line. The song's length comes from begin, so that call precedes show. list_samples
 * works apart from Display, from the image and the loaded song's sample table.
 */
#include "tools/modplay/display.h"

#include <unistd.h>

#include <cstdio>

#include "music/mod_loader.h"
#include "tools/modplay/options.h"
#include "tools/modplay/terminal.h"

std::string plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string title_or_none(const std::string& title) { return title.empty() ? "(no title)" : "\"" + title + "\""; }

std::string clock_text(int64_t frames, int32_t rate) {
  // Part seconds are dropped: 3725.9 seconds show as 1:02:05.
  const int64_t seconds = frames / rate;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
  return text;
}

Display::Display(bool quiet, int32_t ticks, int32_t rate)
    : quiet_(quiet), ticks_(ticks), rate_(rate), redraw_(isatty(STDERR_FILENO)) {}

void Display::show(bool final, bool paused) {
  if (quiet_ || (!final && !redraw_)) return;
  const bool resized = terminal_resized();
  const auto now = std::chrono::steady_clock::now();
  // Redraws are at least 50 ms apart, except for the final line and after a resize. begin resets
  // shown_, so a new song's line need not wait.
  if (!final && !resized && now - shown_ < std::chrono::milliseconds(50)) return;
  shown_ = now;
  // One column stays free so the line can't wrap; after a wrap, "\r" would return only to the
  // start of its last row.
  const int columns = redraw_ ? terminal_columns(STDERR_FILENO) : 0;
  const std::string line = status_line(stream_place(), redraw_ ? stream_levels() : "", paused, columns > 0 ? columns - 1 : 0);
  // The erase code after the text removes what is left of a longer earlier line.
  std::fprintf(stderr, "%s%s%s", redraw_ ? "\r" : "", line.c_str(), redraw_ ? "\033[K" : "");
  if (final) std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Display::clear() {
  if (!quiet_ && redraw_) std::fputs("\r\033[K", stderr);
}

// The fields in the order shown, each with the rank at which it goes for lack of room (1 goes
// first); `width` 0 keeps them all.
std::string Display::status_line(const StreamPlace& place, const std::string& levels, bool paused, int width) const {
  char text[64];
  struct Field {
    std::string text;
    int rank;
  };
  std::vector<Field> fields;
  fields.push_back({clock_text(place.pass_samples, rate_) + " / " + clock_text(total_, rate_), 99});
  std::snprintf(text, sizeof text, "speed %2d", static_cast<int>(place.speed));
  fields.push_back({text, 3});
  if (ticks_)
    std::snprintf(text, sizeof text, "%d ticks/s", static_cast<int>(ticks_));
  else
    std::snprintf(text, sizeof text, "tempo %3d", static_cast<int>(place.tempo));
  fields.push_back({text, 4});
  std::snprintf(text, sizeof text, "order %3d/%d", static_cast<int>(place.order), static_cast<int>(LoadedSong.length));
  fields.push_back({text, 6});
  // The mask keeps the index within 0 to 127.
  std::snprintf(text, sizeof text, "pattern %3d", static_cast<int>(LoadedSong.orders[place.order & 127]));
  fields.push_back({text, 2});
  std::snprintf(text, sizeof text, "row %2d", static_cast<int>(place.row));
  fields.push_back({text, 5});
  if (!levels.empty()) fields.push_back({"[" + levels + "]", 1});
  // What is muted stays after the place in the song has gone for lack of room.
  if (stream_muted()) fields.push_back({"muted " + channel_list_text(stream_muted()), 7});
  if (paused) fields.push_back({"(paused)", 98});
  // Each round leaves out one more rank until the line fits: at dropped = 2 the levels (1) and the
  // pattern (2) are gone. The time, at 99, goes last.
  for (int dropped = 0;; ++dropped) {
    std::string line;
    for (const Field& field : fields)
      if (field.rank > dropped) line += (line.empty() ? "" : "  ") + field.text;
    if (width <= 0 || static_cast<int>(line.size()) <= width || dropped > 100)
      return width > 0 && static_cast<int>(line.size()) > width ? line.substr(0, static_cast<size_t>(width)) : line;
  }
}

// The sample list of a module image in the 31-sample layout: number, name, length, loop,
// volume and finetune of every sample with a name or a sound (authors write messages there).
void list_samples(const std::vector<uint8_t>& image) {
  std::fprintf(stderr, "  #  %-22s  %6s  %-13s  %3s  %s\n", "name", "length", "loop", "vol", "finetune");
  for (int s = 1; s <= 31; ++s) {
    // The sample headers are 30 bytes each after a 20-byte title, so sample 31 starts at 920 and
    // the image must hold at least 950 bytes.
    const uint8_t* h = image.data() + 20 + (s - 1) * 30;
    std::string name;
    // Bytes outside printable ASCII become dots, so a name can't send control codes to the
    // terminal.
    for (int i = 0; i < 22 && h[i]; ++i) name += h[i] >= 32 && h[i] < 127 ? static_cast<char>(h[i]) : '.';
    // The numbers come from the loaded song, so the same module must be loaded before this runs.
    const SampleInfo& info = SampleInfoTable[s];
    if (name.empty() && info.length == 0) continue;
    char loop[32] = "-";
    if (info.loop_length > 2)
      std::snprintf(loop, sizeof loop, "%u-%u", info.loop_start, info.loop_start + info.loop_length);
    // Finetune is a signed 4-bit value: 7 stays +7, 8 becomes -8 and 15 becomes -1.
    const int finetune = info.finetune < 8 ? info.finetune : info.finetune - 16;
    std::fprintf(stderr, " %2d  %-22s  %6u  %-13s  %3u  %+d\n", s, name.c_str(), info.length, loop, info.volume,
                 finetune);
  }
}
