// Audio set-up, the SDL audio callback and the silent timer that pace the replayer.
#pragma once
#include <cstdint>

int audio_setup();
void music_start(int32_t ticks_per_second);
void audio_callback(void* userdata, uint8_t* stream, int length);
