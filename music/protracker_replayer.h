// ProTracker 2.3's replayer beside the show's. It plays the song the loader converted
// (LoadedSong, SampleInfoTable), drives the voices through the SoundDevice table only, and keeps
// the shared PlayerState (order, row, speed, tick, position, the row-start counts) that players
// watching the song read; the show's ChannelState is left alone but for loop_count and loop_row,
// which mirror this replayer's pattern loop for those watchers.
#pragma once
#include <cstdint>

// Gives every one-shot sample of the song just loaded a silent end: once played it rests on
// two zero bytes, where the mixer would hold its first byte. Once after pt_init.
void pt2_prepare_samples();

// Puts the player and every channel into ProTracker's start state. After pt2_prepare_samples.
void pt2_reset();

// One tick by ProTracker's rules.
void pt2_tick();

// The LED filter as E0x last set it: E00 on, E01 off; off at the start of a song.
bool pt2_led_filter_on();

// A sample number without a note, naming another sample than the one the voice plays, leaves
// the sound playing on to where it next reaches `swap_byte` (its loop end, or the end of a
// one-shot sample), and from there the voice plays the new sample's loop, or silence when it has
// none. The stream makes the swap at that frame.
struct Pt2Swap {
  int32_t slot;        // 0: none queued
  uint32_t swap_byte;  // the first byte the old sound no longer plays
  bool looped;         // the old sound loops (else it is a one-shot that may have ended)
};
// Whether any channel has a swap queued: most renders have none and go in one piece.
bool pt2_any_swap_queued();
Pt2Swap pt2_queued_swap(int32_t voice);
// Puts the queued sample on `voice` from its loop start (or its silent rest), through the device.
void pt2_make_swap(int32_t voice);
void pt2_drop_swap(int32_t voice);
