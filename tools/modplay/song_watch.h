// Watches the replayer from outside, tick by tick, for what a module player needs and the demo
// does not: which row a tick starts, where the song would start over, and the tempo command.
// It reads the replayer's state (Player, Channels, LoadedSong) and never changes it.
#pragma once
#include <cstdint>

constexpr int32_t DefaultTempo = 125;  // 50 ticks a second
constexpr int32_t LowestTempo = 32;    // Fxx below it sets the speed instead

// What the next pt_tick will do, read before it runs.
struct NextTick {
  bool starts_row;   // the tick counter wraps and no pattern delay holds the row
  int32_t order;     // the row it starts (when starts_row)
  int32_t row;
  bool starts_over;  // that row passes the last order entry, or was played before and no
                     // pattern loop is repeating it
};

// Forgets the rows played and sets the tempo back to 125; after pt_init.
void watch_reset();

NextTick watch_next_tick();

// After pt_tick has run `tick`: marks its row as played and takes the row's tempo command
// (the last channel's Fxx with xx >= 32 wins).
void watch_ticked(const NextTick& tick);

// The tempo in force, 32 to 255: 2 x tempo / 5 ticks a second.
int32_t watch_tempo();

// Output samples per tick at 44100 Hz: 44100 / (2 x tempo / 5), rounded down.
inline int32_t samples_per_tick_at_tempo(int32_t tempo) { return 44100 * 5 / (2 * tempo); }
