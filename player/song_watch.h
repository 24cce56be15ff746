// Watches the replayer from outside, tick by tick, for what a module player needs and the demo
// does not: which row a tick started, where the song starts over, and the tempo command.
// Beyond running the tick, it only reads the replayer's state (Player, Channels, LoadedSong).
#pragma once
#include <cstdint>

#include "sound/sound_device.h"

constexpr int32_t DefaultTempo = 125;  // 50 ticks a second
constexpr int32_t LowestTempo = 32;    // Fxx below it sets the speed instead

// What the tick that has just run did.
struct TickSeen {
  bool starts_row;   // it started a row (no pattern delay held it)
  int32_t order;     // the row it started (when starts_row)
  int32_t row;
  bool starts_over;  // that row passed the last order entry, or was played before and no
                     // pattern loop is repeating it, or a loop repeats it as it did before
                     // (every channel's loop count and row alike: a loop that never ends);
                     // from there the rows of a new pass count
};

// Forgets the rows played and sets the tempo back to 125; after pt_init.
void watch_reset();

// Runs one tick of the song's rules (replay_tick) and says what it did; marks its row as played and takes the row's tempo
// command (the last channel's Fxx with xx >= 32 wins).
TickSeen watch_tick();

// The tempo in force, 32 to 255: 2 x tempo / 5 ticks a second.
int32_t watch_tempo();

// Output samples per tick at 44100 Hz: 44100 / (2 x tempo / 5), rounded down.
inline int32_t samples_per_tick_at_tempo(int32_t tempo) { return ShowRate * 5 / (2 * tempo); }
