// One frame of the show: scene lookup, entry actions, controls, the renderers and passes in
// their fixed order, and the presentation. Also the frame clock of the main loop.
#pragma once
#include <cstdint>

#include "runtime/present.h"

union SDL_Event;
struct SceneRow;
struct Animation;

extern uint8_t Canvas[CanvasSize];
extern uint8_t ScratchCanvas[CanvasSize];

constexpr int32_t EndPosition = 1840;  // the show ends after the frame that sees a greater one

// The main loop's lasting state.
struct LoopState {
  int32_t last_frame_tick;
  bool quit;
  int32_t last_entry_row;
  int32_t last_toggle_row;
  int32_t BrightenStart;
  int32_t RollStart;
};

// Working values of one frame, derived from the scene row; keys change them for that frame only.
struct FrameSettings {
  float speed;  // the animation's speed factor: the row's speed / 100, Up and Down change it
  int32_t TrailMode;
  int32_t BlurMode;
  int32_t BrightenMode;
  int32_t RollMode;
  float factor;  // the roll's factor: the row's param / 100
  int32_t animation;
  bool plane_on;
  bool animation_on;
};

// The renderers, passes and animation controls that a frame calls. The frame reaches them only
// through FrameCalls, which holds the real functions (DirectFrameCalls) unless a test puts
// recorders in to read what a frame passes.
struct FrameCallTable {
  void (*fx_plane)(uint8_t* canvas, int32_t tick, int32_t level);
  void (*set_animation_speed)(float speed);
  void (*fx_animation)(uint8_t* canvas, Animation& animation, int32_t timeMs, int32_t mode);
  void (*fx_overlay)(uint8_t* canvas, int32_t x, int32_t y, int32_t band, int32_t tick);
  void (*fx_blur)(const uint8_t* source, uint8_t* destination, int32_t sourceX, int32_t sourceY,
                  int32_t destX, int32_t destY, int32_t width, int32_t height, int32_t stride,
                  int32_t window);
  void (*fx_trails)(uint8_t* canvas, int32_t zoom, int32_t angle, int32_t selector);
  void (*fx_brighten_blocks)(uint8_t* canvas, int32_t size, int32_t gain, int32_t offset);
  void (*fx_film_damage)(uint8_t* canvas, int32_t t);
  void (*fx_roll_lines)(uint8_t* destination, const uint8_t* source, float amount);
  void (*clear_trail_canvas)();
  void (*reset_animation_phase)(Animation& animation);
  void (*toggle_animation_direction)();
};
extern const FrameCallTable DirectFrameCalls;
extern FrameCallTable FrameCalls;

void show_reset();  // the state at program start
const LoopState& show_state();

FrameSettings derive_frame_settings(const SceneRow& row);

// Whole 20 ms steps since the start time: trunc((now - start) x 0.05), with now - start taken
// on SDL's unsigned millisecond clock, so that the clock passing 2^31 or wrapping at 2^32
// still counts on from the start.
int32_t demo_tick(uint32_t now_ms, int32_t start_ms);

// The animation player's time for a tick, tick x 20 ms, wrapping at 2^32 like the clock.
int32_t animation_time_ms(int32_t tick);

// The millisecond, on SDL's wrapping clock, at which the frame after the one begun at
// last_frame_tick falls due: start + (last_frame_tick + 2) x 20.
uint32_t next_frame_ms(int32_t start_ms, int32_t last_frame_tick);
// Milliseconds from now until due on the wrapping clock; 0 or below when due has come.
int32_t ms_until(uint32_t due_ms, uint32_t now_ms);

// A frame is begun only when two steps have passed since the last one.
inline bool frame_due(int32_t tick, int32_t last_frame_tick) { return tick > last_frame_tick + 1; }

// Draws the frame at `tick` for music position `position`, reading pending SDL events on the way.
// Returns the canvas to show (Canvas, or ScratchCanvas when the film roll ran).
const uint8_t* draw_frame(int32_t tick, int32_t position);

// The entry actions of scene row `row_index` for a frame at `tick` whose animation index is
// `animation`: of on_enter's values 16, 8, 4 and 2 the first one set fires, once per new row;
// value 1 toggles the direction, also once per new row, independently.
void run_entry_actions(int row_index, const SceneRow& row, int32_t tick, int32_t animation);

// Acts on one event for the frame being drawn.
void handle_event(const SDL_Event& event, FrameSettings& settings);
