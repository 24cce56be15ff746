/*
 * Guards one WAV writer with open_, so a repeated begin or close returns "" at once; a failure in
 * either removes the created output.
 */
#include "tools/modplay/wav_output.h"

std::string WavOutput::begin() {
  if (open_) return "";
  open_ = true;  // a failed open may still hold the file
  if (wav_.open(path_, format_)) return "";
  const std::string error = wav_.error();
  abandon();
  return error;
}

std::string WavOutput::close() {
  if (!open_) return "";
  open_ = false;
  if (wav_.close()) return "";
  remove_created_output(path_);
  return wav_.error();
}

// Unlike close(), this reaches the removal even when open_ is already false.
void WavOutput::abandon() {
  if (open_) wav_.close();
  open_ = false;
  remove_created_output(path_);
}
