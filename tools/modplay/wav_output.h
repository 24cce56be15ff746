// One WAV for all the songs, begun at the first song that loads. When writing fails, the file
// goes again if this run created it as a new regular file (the output rule of media_output);
// a device, a FIFO or a file that was there before is left as it is.
#pragma once
#include <string>

#include "tools/media/media_output.h"

class WavOutput {
 public:
  WavOutput(std::string path, const WavFormat& format) : path_(std::move(path)), format_(format) {}
  // "" or why the file cannot be opened.
  std::string begin();
  // "" or the one reason the WAV could not be finished.
  std::string close();
  // After a failed write: the file is closed and, if this run made it, removed; nothing more
  // is said about it.
  void abandon();
  WavWriter& wav() { return wav_; }

 private:
  std::string path_;
  WavFormat format_;
  WavWriter wav_;
  bool open_ = false;
};
