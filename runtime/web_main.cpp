// The show in a web browser. Start-up and the frame code are the desktop program's; the main
// loop is the browser's animation-frame callback, with the same rule for beginning a frame.
// Two things differ because of where the sound is: the music position that a frame shows is
// the one the listener hears now (the audio output keeps several buffers queued ahead), and
// the start time is taken when the first row is heard.
#include <SDL.h>
#include <emscripten.h>

#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "music/replayer.h"
#include "runtime/demo.h"
#include "runtime/present.h"
#include "runtime/show.h"
#include "sound/audio_output.h"

extern "C" {
// web/browser_sdl.js
int web_audio_clock_install();
double web_audio_heard_sample();
}

namespace {

// The replayer's position after each of the latest ticks, by tick number. Tick k's samples
// are stream samples k x TickSamples on (each tick is followed by exactly that many), so the
// sample heard names its tick. 256 ticks are 6 s, far more than the output ever queues.
constexpr int32_t HistoryTicks = 256;
int32_t PositionAfterTick[HistoryTicks];
int32_t TicksRun = 0;
int32_t PositionBeforeFirstTick = 0;

constexpr uint32_t FirstRowTimeoutMs = 10000;

enum class Stage { WaitingForFirstRow, Running, Ended };
Stage ShowStage = Stage::WaitingForFirstRow;
SDL_Surface* Surface = nullptr;
int32_t StartMs = 0;
uint32_t WaitBeganMs = 0;

// What drawing and presenting the frames have cost so far, in milliseconds, for the figures.
double FrameCostSumMs = 0, PresentCostSumMs = 0;
int32_t FramesShown = 0;

bool TimerPending = false;
void show_frame();
void wake_when_due();
void timer_woke(void*);

// Runs on the audio callback, which the browser calls on this same thread between frames.
void tick_and_record() {
  pt_tick();
  PositionAfterTick[TicksRun % HistoryTicks] = pt_position();
  ++TicksRun;
}

// The tick being heard, or -1 before the first one is.
int32_t heard_tick() {
  const double sample = web_audio_heard_sample();
  if (sample < 0) return -1;
  const int32_t tick = static_cast<int32_t>(sample / tick_samples());
  if (tick >= TicksRun) return TicksRun - 1;
  if (tick < TicksRun - HistoryTicks) return TicksRun - HistoryTicks;
  return tick;
}

// The position heard now; without sound, the silent ticks are the clock.
int32_t heard_position(int32_t& tick) {
  tick = -1;
  if (SoundMode == 0) return pt_position();
  tick = heard_tick();
  return tick < 0 ? PositionBeforeFirstTick : PositionAfterTick[tick % HistoryTicks];
}

void end_show(const char* message) {
  ShowStage = Stage::Ended;
  emscripten_cancel_main_loop();
  // The browser's SDL_Quit leaves the audio running.
  SDL_PauseAudio(1);
  SDL_CloseAudio();
  SDL_Quit();
  EM_ASM({ if (Module['onShowEnded']) Module['onShowEnded'](UTF8ToString($0)); }, message);
}

void show_frame() {
  int32_t tick_heard = -1;
  if (ShowStage == Stage::WaitingForFirstRow) {
    if (static_cast<uint32_t>(heard_position(tick_heard)) > 100) {
      if (SDL_GetTicks() - WaitBeganMs > FirstRowTimeoutMs) end_show("The music did not start.");
      return;
    }
    StartMs = static_cast<int32_t>(SDL_GetTicks());
    ShowStage = Stage::Running;
  }

  const int32_t tick = demo_tick(SDL_GetTicks(), StartMs);
  if (!frame_due(tick, show_state().last_frame_tick)) {
    wake_when_due();
    return;
  }

  const int32_t position = heard_position(tick_heard);
  const double begun = emscripten_get_now();
  const uint8_t* shown = draw_frame(tick, position);
  const double drawn = emscripten_get_now();
  present_canvas(shown, Surface);
  const double presented = emscripten_get_now();
  FrameCostSumMs += drawn - begun;
  PresentCostSumMs += presented - drawn;
  ++FramesShown;
  // For the page's tests: what the frame showed, and which tick was heard as it was drawn.
  EM_ASM({ if (Module['onFrame']) Module['onFrame']($0, $1, $2, $3, $4); }, tick, position, tick_heard, TicksRun,
         shown);
  if (show_state().quit) {
    end_show("The show has ended.");
    return;
  }
  wake_when_due();
}

// Animation frames come every 16.7 ms, and one that runs a few milliseconds late can miss the
// 20 ms step at which a frame falls due; a timer set for that millisecond begins it on time.
// Whichever comes first draws, by the same frame rule.
void wake_when_due() {
  if (TimerPending || ShowStage != Stage::Running) return;
  const int32_t wait = ms_until(next_frame_ms(StartMs, show_state().last_frame_tick), SDL_GetTicks());
  TimerPending = true;
  emscripten_async_call(timer_woke, nullptr, wait > 0 ? wait : 0);
}

void timer_woke(void*) {
  TimerPending = false;
  if (ShowStage == Stage::Running) show_frame();
}

int fail(const char* what, const char* reason) {
  std::fprintf(stderr, "demo: %s: %s\n", what, reason);
  char message[256];
  std::snprintf(message, sizeof message, "The show cannot run: %s (%s).", what, reason);
  end_show(message);
  return 1;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE double web_show_frame_cost_ms() { return FramesShown ? FrameCostSumMs / FramesShown : 0; }
EMSCRIPTEN_KEEPALIVE double web_show_present_cost_ms() { return FramesShown ? PresentCostSumMs / FramesShown : 0; }
EMSCRIPTEN_KEEPALIVE int32_t web_show_ticks_run() { return TicksRun; }

}

// Called by the page's start button (a user gesture, so the browser lets the sound start).
int main() {
  build_effect_tables();
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) return fail("cannot start SDL", SDL_GetError());

  std::ungetc('\n', stdin);
  std::ungetc('2', stdin);
  audio_setup();
  audio_set_tick(pt_tick);
  if (SoundMode != 0) {
    web_audio_clock_install();
    audio_set_tick(tick_and_record);
  }

  if (!pt_init(ModuleImage, module_image_size())) return fail("cannot load the music", pt_last_error());

  Surface = SDL_SetVideoMode(DisplayWidth, DisplayHeight, 32, 0);
  if (!Surface) return fail("cannot open the 640x480 display", SDL_GetError());
  SDL_WM_SetCaption(ShowCaption, nullptr);
  // The browser's surface has pixels only while it is locked.
  SDL_LockSurface(Surface);
  std::memset(Surface->pixels, 0, static_cast<size_t>(Surface->pitch) * DisplayHeight);
  SDL_UnlockSurface(Surface);
  build_grey_palette(1, 0);

  PositionBeforeFirstTick = pt_position();
  music_start(ShowTicksPerSecond);
  WaitBeganMs = SDL_GetTicks();
  // 0: on every animation frame of the browser; the frame rule decides which ones draw.
  emscripten_set_main_loop(show_frame, 0, 0);
  return 0;
}
