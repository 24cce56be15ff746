// The replayer's state, shared by the tick routine and the effect commands (and read by tests).
#pragma once
#include <atomic>
#include <cstdint>

#include "music/mod_loader.h"

struct PlayerState {
  uint32_t speed;  // ticks per row; 0 holds the song on its current tick
  uint32_t tick;   // 0 to speed - 1
  int32_t order;  // -1 after pt_reset
  int32_t row;    // 63 or loop row - 1 may stand here until the next row start
  // order x 100 + row as one word, for readers on other threads: publish_position stores it
  // once after every change of order or row. Within a row a command may publish where the
  // next row start goes from, not a row the song plays: after Bxx order xx - 1 and row 63 for
  // the rest of the row (-37 after B00, as after pt_reset), after Dxx row 63 of the order,
  // after a pattern loop's jump back row loop row - 1 (order x 100 - 1 for a loop on row 0).
  std::atomic<int32_t> position;
  int32_t break_row;
  uint32_t pattern;
  const uint8_t* row_cells;
  const int16_t* vibrato_waveform;  // one 64-entry row of WaveformTable, shared by all channels
  const int16_t* tremolo_waveform;
  // Kept for players that watch the song from outside (the demo reads none of them).
  uint32_t rows_started;   // row starts since pt_reset
  uint32_t song_restarts;  // times the order passed the last entry and went to the restart
  int32_t started_order;   // the row the last row start entered, before its cells ran (a jump
  int32_t started_row;     // or break on it changes order and row at once)
};

struct ChannelState {
  int32_t period;
  int32_t note;
  int32_t volume;  // 0 to 64, or up to 255 after Cxx
  int32_t sample;
  int32_t finetune;
  int32_t porta_speed;
  int32_t porta_target;
  int32_t vibrato_speed;
  int32_t vibrato_depth;
  int32_t vibrato_position;
  int32_t tremolo_speed;
  int32_t tremolo_depth;  // twice the command's depth nibble
  int32_t tremolo_position;
  int32_t delay;
  int32_t loop_count;
  int32_t loop_row;
  int32_t panning;
  int32_t glissando;
};

extern PlayerState Player;
extern ChannelState Channels[MaxChannels];

// One pan nibble a channel; E8x rewrites it for the rest of the run (pt_reset keeps it,
// pt_new_song puts the start values back).
extern uint8_t DefaultPanTable[MaxChannels];

// Every change of order or row ends with this one store.
inline void publish_position() {
  Player.position.store(Player.order * 100 + Player.row, std::memory_order_release);
}
