// Animation player: cross-faded playback of the ten 1-bit animations into the canvas.
#pragma once
#include <cstdint>

// frames: frameCount frames of 8000 bytes (200 rows of 40 bytes, bit 0 of a byte is its
// leftmost pixel, a set bit is lit). phase counts frames and is never negative after a call.
struct Animation {
  float phase;
  const char* name;
  const uint8_t* frames;
  int32_t frameCount;
};

constexpr int32_t AnimationFrameBytes = 8000;

extern Animation AnimationTable[10];
extern const int32_t AnimationCount;  // 10, the number of AnimationTable records

// Draws the two stored frames around the phase, cross-faded, after advancing the phase by
// the time since the previous call of any record. mode 0 adds onto the canvas with
// saturation at 255; any other mode replaces the canvas.
void fx_animation(uint8_t* canvas, Animation& animation, int32_t timeMs, int32_t mode);

// The stored frame shown at whole phase step `value` (not negative): the steps visit the
// stored frames 0, 2, 4, ... up, then the odd ones down to 1, so the cycle closes without a jump.
int32_t fold_frame_index(double value, int32_t frameCount);
void set_animation_speed(float speed);
void toggle_animation_direction();
void reset_animation_phase(Animation& animation);

// Inspection and reset hooks for tests: the player state shared by all records.
float animation_speed();
float animation_direction();
int32_t animation_last_time();
void reset_animation_player();  // speed 1.0, direction 1.0, last time 0
