// ProTracker rules' channel state, shared by its tick routine and its effect commands.
#pragma once
#include <cstdint>

#include "music/mod_loader.h"

// ProTracker's own period table: 16 finetune rows of 36 notes (C-1 to B-3) and a 0, then
// zeros for the arpeggio's read past the last row's end.
constexpr int32_t Pt2RowLength = 37;
constexpr int32_t Pt2Notes = 36;
constexpr int32_t Pt2TableSize = 16 * Pt2RowLength + 15;
extern int16_t Pt2PeriodTable[Pt2TableSize];

constexpr int32_t Pt2LowestPeriod = 113;
constexpr int32_t Pt2HighestPeriod = 856;

struct Pt2Channel {
  // The row's cell.
  int32_t note;  // index 0 to 36 into a finetune row, -1: no note
  int32_t sample_number;  // 0: none
  uint32_t command;
  uint32_t param;
  bool cell_was_empty;  // no note, sample or command: tick 0 puts the period back
  // The sample a note starts: slot, first byte, bytes to play before the loop.
  int32_t slot;
  uint32_t start;
  uint32_t length;  // the byte the first play ends before
  bool past_end;    // 9xx went past it: the loop (or silence) plays
  uint32_t loop_start;  // 0 with loop_length 0: no loop (ends in silence)
  uint32_t loop_length;
  int32_t volume;  // 0 to 64
  int32_t finetune;  // 0 to 15
  int32_t period;
  int32_t wanted_period;  // 0: the tone portamento has arrived
  int32_t porta_speed;
  bool porta_down;  // towards a lower period
  uint32_t vibrato_command;  // speed nibble, depth nibble
  int32_t vibrato_position;  // a signed byte, stepped by 4 x speed
  uint32_t tremolo_command;
  int32_t tremolo_position;
  uint32_t wave_control;  // low nibble vibrato, high nibble tremolo; bit 2 keeps the position
  int32_t glissando;
  int32_t funk_speed;
  int32_t funk_count;
  uint32_t funk_position;  // byte of the loop the next inversion turns
  uint32_t sample_offset;  // the 9xx parameter remembered
  int32_t loop_row;
  int32_t loop_count;
  int32_t channel;  // its own index, for the voice and the watchers' mirror
  // The sample whose sound the voice plays (0: none), and the one a sample number without a
  // note swaps in where that sound next passes its loop end or its end (0: none queued).
  int32_t playing;
  int32_t swap_to;
};

struct Pt2Song {
  int32_t break_row;   // the row the next order starts at
  bool break_pending;  // a pattern loop's jump within the pattern
  bool jump_pending;   // Bxx or Dxx: the next order
  int32_t delay;       // EEx's count, taken at the row's end
  int32_t delay_left;  // rows still held
  int32_t next_row;    // the row the next row start plays
  bool wrapped;        // the order passed the song's end since the last row start
  bool led_filter;
};

extern Pt2Channel Pt2Channels[MaxChannels];
extern Pt2Song Pt2;

// Tick-0 commands of a row (with the note already started) and the commands of every other
// tick (and of a held row's tick 0), for one channel whose voice is selected.
void pt2_row_commands(Pt2Channel& channel);
void pt2_tick_commands(Pt2Channel& channel);
// Starts the channel's note from its sample start at its period (a note, retrigger, delay).
void pt2_trigger(Pt2Channel& channel);
// The period of finetune row `finetune` for note `index`.
int32_t pt2_note_period(int32_t finetune, int32_t index);
