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

// Advances the song by one tick. Called from the audio thread (or the silent timer).
void pt_tick();

// order x 100 + row; -37 between the load and the first tick. Safe from any thread.
int32_t pt_position();
