// The sound card: opened at the first song, closed at the end. Its callback renders the
// current song while one is set, else silence.
#pragma once
#include <cstdint>
#include <string>

class SoundCard {
 public:
  // "" or why the card cannot play (for the user).
  std::string open(int32_t rate, int32_t channels);
  // The callback is held while the next song is loaded into the replayer and the mixer;
  // released, it plays that song, or silence when none was loaded.
  void hold();
  void release(bool song_loaded);
  void pause(bool paused);
  // After hold: the callback gives silence from now on, and is let go before the audio thread
  // is joined (which waits for it). `drain` waits for the last buffers to play.
  void close(bool drain);
  // Waits a little between looks at the keys while the card plays.
  static void nap();

 private:
  bool open_ = false;
  bool locked_ = false;
};
