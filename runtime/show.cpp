/*
 * Turns a tick and a music position into one finished 8-bit canvas. The main loop takes the tick
 * from the clock, sleeps until the next frame is due, then calls draw_frame and presents the
 * canvas it returns. draw_frame looks up the scene and overlay for the position, derives fresh
 * settings, runs the scene's entry actions, lets pending events alter the settings, and only then
 * draws. Settings last one frame; what must outlive it is kept in Loop or inside the effects.
 */
#include "runtime/show.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "effects/animation.h"
#include "effects/blur.h"
#include "effects/overlay.h"
#include "effects/plane.h"
#include "effects/trails.h"
#include "runtime/film_passes.h"
#include "runtime/timeline.h"

// draw_frame returns a pointer to one of these two, so its picture holds only until the next call.
uint8_t Canvas[CanvasSize];
uint8_t ScratchCanvas[CanvasSize];

// Constant, so that FrameCalls too is filled before any code runs.
constexpr FrameCallTable DirectFrameCalls{
    fx_plane,           set_animation_speed, fx_animation,          fx_overlay,
    fx_blur,            fx_trails,           fx_brighten_blocks,    fx_film_damage,
    fx_roll_lines,      clear_trail_canvas,  reset_animation_phase, toggle_animation_direction,
};
// Entry actions, keys and drawing all call through this writable copy, so replacing an entry
// redirects each of them.
FrameCallTable FrameCalls = DirectFrameCalls;

static constexpr LoopState LoopStart{0, false, -1, -1, 0, 0};
static LoopState Loop = LoopStart;

// Resets the loop's state only; the canvases and the effects' own state stay as they are.
void show_reset() { Loop = LoopStart; }
const LoopState& show_state() { return Loop; }

// A row gives trails, blur and brightening only mode 0 or 1; the higher modes are reached by keys.
// The remainder keeps the animation index inside AnimationTable.
FrameSettings derive_frame_settings(const SceneRow& row) {
  FrameSettings s;
  s.speed = static_cast<float>(row.speed * 0.01);
  s.TrailMode = (row.post & PostTrails) ? 1 : 0;
  s.BlurMode = (row.post & PostBlur) ? 1 : 0;
  s.BrightenMode = (row.post & PostBrightenRamp) ? 1 : 0;
  s.RollMode = row.post & PostRoll;
  s.factor = static_cast<float>(row.param * 0.01);
  s.animation = (row.layers & LayerAnimation) % AnimationCount;
  s.plane_on = (row.layers & LayerPlane) != 0;
  s.animation_on = (row.layers & LayerNoAnimation) == 0;
  return s;
}

// Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps. A tick is
// 20 ms, rounded down: 59 ms gives tick 2.
int32_t demo_tick(uint32_t now_ms, int32_t start_ms) {
  const uint32_t elapsed = now_ms - static_cast<uint32_t>(start_ms);
  return static_cast<int32_t>(elapsed * 0.05);  // below 2^32 / 20, so it fits
}

int32_t animation_time_ms(int32_t tick) {
  return static_cast<int32_t>(static_cast<uint32_t>(tick) * 20u);
}

// Two ticks after the last frame: start 1000 and last tick 10 give 1240, where demo_tick first
// reaches 12.
uint32_t next_frame_ms(int32_t start_ms, int32_t last_frame_tick) {
  return static_cast<uint32_t>(start_ms) + (static_cast<uint32_t>(last_frame_tick) + 2u) * 20u;
}

// The signed difference survives a counter wrap and is zero or negative once the time has come.
int32_t ms_until(uint32_t due_ms, uint32_t now_ms) { return static_cast<int32_t>(due_ms - now_ms); }

// The first matching flag wins, so a row runs at most one action of the chain. A row without one
// leaves last_entry_row alone: going from a fired row to such a row and back does not fire again.
// The toggle has its own memory and can accompany another action.
void run_entry_actions(int row_index, const SceneRow& row, int32_t tick, int32_t animation) {
  if (row_index != Loop.last_entry_row) {
    bool fired = true;
    if (row.on_enter & EnterBrightenStart)
      Loop.BrightenStart = tick;
    else if (row.on_enter & EnterRollStart)
      Loop.RollStart = tick;
    else if (row.on_enter & EnterClearTrails)
      FrameCalls.clear_trail_canvas();
    else if (row.on_enter & EnterResetPhase)
      FrameCalls.reset_animation_phase(AnimationTable[animation]);
    else
      fired = false;
    if (fired) Loop.last_entry_row = row_index;
  }
  if ((row.on_enter & EnterToggle) && row_index != Loop.last_toggle_row) {
    FrameCalls.toggle_animation_direction();
    Loop.last_toggle_row = row_index;
  }
}

void handle_event(const SDL_Event& event, FrameSettings& s) {
  // A click and the window's close button end the show as Escape does.
  if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_QUIT) {
    Loop.quit = true;
    return;
  }
  if (event.type != SDL_KEYDOWN) return;
  switch (event.key.keysym.sym) {
    case SDLK_RETURN: FrameCalls.reset_animation_phase(AnimationTable[s.animation]); break;
    case SDLK_ESCAPE: Loop.quit = true; break;
    case SDLK_SPACE: FrameCalls.toggle_animation_direction(); break;
    case SDLK_UP: s.speed = static_cast<float>(s.speed + 0.05); break;
    case SDLK_DOWN:
      // Only while S is above 0, so one press may take it slightly below 0.
      if (s.speed > 0) s.speed = static_cast<float>(s.speed - 0.05);
      break;
    case SDLK_F1: s.TrailMode = (s.TrailMode + 1) % 4; break;
    case SDLK_F2: s.BlurMode = (s.BlurMode + 1) % 4; break;
    case SDLK_F3: s.BrightenMode = (s.BrightenMode + 1) % 3; break;
    case SDLK_F4: s.RollMode = (s.RollMode + 1) % 2; break;
    default: break;
  }
}

const uint8_t* draw_frame(int32_t tick, int32_t position) {
  // Set before drawing, so the next due time counts from this frame's tick, however long drawing
  // takes.
  Loop.last_frame_tick = tick;
  // The frame is still drawn and shown; the main loop tests quit after presenting.
  if (position > EndPosition) Loop.quit = true;

  const int scene_index = find_scene_row(position);
  const SceneRow& scene = SceneTable[scene_index];
  const OverlayRow& overlay = OverlayTable[find_overlay_row(position)];
  FrameSettings s = derive_frame_settings(scene);

  // Must precede the passes, which use the start ticks set here.
  run_entry_actions(scene_index, scene, tick, s.animation);

  SDL_Event event;
  while (SDL_PollEvent(&event)) handle_event(event, s);

  const FrameCallTable& call = FrameCalls;
  if (s.plane_on) call.fx_plane(Canvas, tick, static_cast<int32_t>(s.factor * 100.0f));
  // Follows the events, so an Up or Down press acts in this very frame.
  call.set_animation_speed(s.speed);
  if (s.animation_on) {
    call.fx_animation(Canvas, AnimationTable[s.animation], animation_time_ms(tick), s.plane_on ? 0 : 16);
  }
  if (overlay.band != 255) call.fx_overlay(Canvas, overlay.x, overlay.y, overlay.band, tick);

  if (s.BlurMode != 0) {
    // fx_blur reads and writes 200 rows of `stride` bytes of both buffers.
    static_assert(sizeof Canvas == BlurBufferRows * CanvasWidth && sizeof ScratchCanvas == sizeof Canvas,
                  "the blur's buffers are whole canvases");
    const int32_t window = static_cast<int32_t>(25 * std::sin(0.03 * tick) + 35);  // 10 to 60
    call.fx_blur(Canvas, ScratchCanvas, 0, 0, 0, 0, CanvasWidth, CanvasHeight, CanvasWidth, window);
    // The later passes work on Canvas, so the blurred picture is copied back.
    std::memcpy(Canvas, ScratchCanvas, CanvasSize);
  }

  switch (s.TrailMode) {
    case 1: call.fx_trails(Canvas, 250, 0, 0); break;
    case 2: call.fx_trails(Canvas, 245, 0, 0); break;
    case 3: call.fx_trails(Canvas, 250, 1, 0); break;
    default: break;
  }

  if (s.BrightenMode == 1) {
    // The ramp grows with time: after 100 ticks gain is 50 and offset 12, so a block averaging 102
    // is lifted by 20 + 12 = 32.
    const float d = static_cast<float>(tick - Loop.BrightenStart);
    call.fx_brighten_blocks(Canvas, 20, static_cast<int32_t>(0.5 * d), static_cast<int32_t>(0.12 * d));
  } else if (s.BrightenMode == 2) {
    call.fx_brighten_blocks(Canvas, 32, 244, 0);
  }

  // Damage comes before the roll, so it moves with the film and never marks the bars or holes.
  call.fx_film_damage(Canvas, tick);

  if (s.RollMode != 0) {
    // Rows that start the roll (EnterRollStart) accelerate it; the others roll with the clock.
    const float x = (scene.on_enter & EnterRollStart) ? static_cast<float>(std::pow(tick - Loop.RollStart, 1.7))
                                         : static_cast<float>(tick);
    // 40000 x 200 rows is a whole number of canvases and adds no shift. With x 100 and factor 1
    // the amount is 40001.5, a roll of 100 rows.
    const float amount = static_cast<float>(x * s.factor * 0.015 + 40000);
    call.fx_roll_lines(ScratchCanvas, Canvas, amount);
    return ScratchCanvas;
  }
  return Canvas;
}
