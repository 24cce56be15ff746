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
