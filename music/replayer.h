// The replayer's interface to the rest of the program.
#pragma once
#include <cstddef>
#include <cstdint>

// Loads the writable module image of `length` bytes (converted in place; it must stay alive
// for the whole run) and resets the replayer. 1 on success, 0 with pt_last_error() set.
int pt_init(uint8_t* image, size_t length);
const char* pt_last_error();

// Puts the player and all 32 channels into the start state (pt_init does this after a load).
void pt_reset();

// What pt_reset keeps for a song that starts over (every channel's panning and glissando, the
// pan table that E8x rewrites, and the pseudo-random generator behind the random waveform) put
// back as the program starts with them: for a player that loads another module. Before pt_init.
void pt_new_song();

// Advances the song by one tick. Called from the audio thread (or the silent timer).
void pt_tick();

// order x 100 + row; -37 between the load and the first tick. Safe from any thread.
int32_t pt_position();
