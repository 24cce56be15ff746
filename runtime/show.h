// One frame of the show: scene lookup, entry actions, controls, the renderers and passes in
// their fixed order, and the presentation. Also the frame clock of the main loop.
#pragma once
#include <cstdint>

#include "runtime/present.h"

union SDL_Event;
struct SceneRow;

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
  float speed;  // S
  int32_t TrailMode;
  int32_t BlurMode;
  int32_t BrightenMode;
  int32_t RollMode;
  float factor;  // P
  int32_t animation;
  bool plane_on;
  bool animation_on;
};

void show_reset();  // the state at program start
const LoopState& show_state();

FrameSettings derive_frame_settings(const SceneRow& row);

// Whole 20 ms steps since the start time: trunc((now - start) x 0.05).
int32_t demo_tick(uint32_t now_ms, int32_t start_ms);

// A frame is begun only when two steps have passed since the last one.
inline bool frame_due(int32_t tick, int32_t last_frame_tick) { return tick > last_frame_tick + 1; }

// Draws the frame at `tick` for music position `position`, reading pending SDL events on the way.
// Returns the canvas to show (Canvas, or ScratchCanvas when the film roll ran).
const uint8_t* draw_frame(int32_t tick, int32_t position);

// Acts on one event for the frame being drawn.
void handle_event(const SDL_Event& event, FrameSettings& settings);
