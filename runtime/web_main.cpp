// The show in a web browser. Start-up and the frame code are the desktop program's; the main
// loop is a timer set for the millisecond at which the next frame falls due, with the same rule
// for beginning a frame. Three things differ because of where the sound is and where the picture goes: the music
// position that a frame shows is the one the listener hears now (the audio output keeps
// several buffers queued ahead); the clock is the sound heard, so that a frozen page, a
// background tab or a held audio output stops picture and music together; and the picture
// goes to the page's canvas as 320 columns (the browser doubles them, as it scales the
// picture) without passing through SDL's surface.
#include <SDL.h>
#include <emscripten.h>

#include <cstdio>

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
void web_audio_close_context();
void web_audio_top_up();
void web_picture_show(const uint32_t* pixels, int width, int height, int top, int lines);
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

// The picture as the page's canvas takes it: 320 RGBA pixels a line, each canvas line followed
// by its half-bright line, 400 lines; the canvas has 480 lines, 40 black above and below.
constexpr int PictureWidth = CanvasWidth;
constexpr int PictureLines = 2 * CanvasHeight;
uint32_t Picture[PictureWidth * PictureLines];
const uint8_t* LastShown = nullptr;

// The clock of the show in milliseconds: the sound heard, or SDL's clock without sound. It
// never goes back (a new output timestamp may put the heard time a little before the last).
uint32_t HeardMs = 0;
uint32_t show_clock_ms();

constexpr int32_t FirstRowPollMs = 2;
constexpr int32_t StalledPollMs = 20;
uint32_t LastWakeMs = 0;
void show_frame();
void wake_in(int32_t wait_ms);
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
  if (SoundMode == SilentSound) return pt_position();
  tick = heard_tick();
  return tick < 0 ? PositionBeforeFirstTick : PositionAfterTick[tick % HistoryTicks];
}

uint32_t show_clock_ms() {
  if (SoundMode == SilentSound) return SDL_GetTicks();
  const double sample = web_audio_heard_sample();
  if (sample < 0) return HeardMs;
  const uint32_t heard = static_cast<uint32_t>(sample * 1000.0 / AudioSpec.freq);
  if (heard > HeardMs) HeardMs = heard;
  return HeardMs;
}

// Each canvas byte through the palette into an RGBA pixel (red in the lowest byte, as the
// canvas stores it, alpha opaque), then the half-bright pixel below it: the same values as the
// desktop's surface, in the browser's byte order.
inline uint32_t rgba_of(uint32_t colour) {
  return 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

void present_picture(const uint8_t* canvas) {
  uint32_t* line = Picture;
  for (int y = 0; y < CanvasHeight; ++y) {
    uint32_t* dim = line + PictureWidth;
    for (int x = 0; x < CanvasWidth; ++x) {
      const uint32_t p = Palette[canvas[x]];
      line[x] = rgba_of(p);
      dim[x] = rgba_of((p >> 1) & 0x7F7F7F);  // each colour byte halved
    }
    canvas += CanvasWidth;
    line += 2 * PictureWidth;
  }
  web_picture_show(Picture, PictureWidth, DisplayHeight, PictureTop, PictureLines);
}

void end_show(const char* message) {
  ShowStage = Stage::Ended;
  // The browser's SDL_Quit does nothing but say so on the console, and SDL_CloseAudio leaves
  // the audio context running: the context is closed here instead.
  SDL_PauseAudio(1);
  SDL_CloseAudio();
  web_audio_close_context();
  EM_ASM({ if (Module['onShowEnded']) Module['onShowEnded'](UTF8ToString($0)); }, message);
}

void show_frame() {
  int32_t tick_heard = -1;
  if (ShowStage == Stage::WaitingForFirstRow) {
    if (static_cast<uint32_t>(heard_position(tick_heard)) > 100) {
      if (SDL_GetTicks() - WaitBeganMs > FirstRowTimeoutMs) {
        end_show("The music did not start.");
        return;
      }
      wake_in(FirstRowPollMs);
      return;
    }
    StartMs = static_cast<int32_t>(show_clock_ms());
    ShowStage = Stage::Running;
  }

  const int32_t tick = demo_tick(show_clock_ms(), StartMs);
  if (!frame_due(tick, show_state().last_frame_tick)) {
    wake_when_due();
    return;
  }

  const int32_t position = heard_position(tick_heard);
  const double begun = emscripten_get_now();
  const uint8_t* shown = draw_frame(tick, position);
  const double drawn = emscripten_get_now();
  present_picture(shown);
  LastShown = shown;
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

// The loop sleeps on a timer until the millisecond at which the next frame falls due, and is
// woken for nothing in between (an animation-frame loop would run 60 times a second to draw
// 25 frames). While the sound stands still (held, or run dry) the clock is looked at again
// every StalledPollMs.
void wake_in(int32_t wait_ms) {
  emscripten_async_call(timer_woke, nullptr, wait_ms > 0 ? wait_ms : 0);
}

void wake_when_due() {
  const uint32_t now = show_clock_ms();
  int32_t wait = ms_until(next_frame_ms(StartMs, show_state().last_frame_tick), now);
  if (now == LastWakeMs && wait < StalledPollMs) wait = StalledPollMs;
  LastWakeMs = now;
  wake_in(wait);
}

void timer_woke(void*) {
  if (ShowStage == Stage::Ended) return;
  web_audio_top_up();
  show_frame();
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

// A key of the show pressed from the page's own buttons, named by its DOM key code (13 Return,
// 27 Escape, 32 Space, 38 Up, 40 Down, 112 to 115 F1 to F4), read by the next frame as a key
// from the keyboard is. Other codes are ignored.
EMSCRIPTEN_KEEPALIVE void web_show_key(int32_t dom_key_code) {
  struct KeyName { int32_t dom; SDLKey sym; };
  static const KeyName Keys[] = {{13, SDLK_RETURN}, {27, SDLK_ESCAPE}, {32, SDLK_SPACE}, {38, SDLK_UP},
                                 {40, SDLK_DOWN}, {112, SDLK_F1}, {113, SDLK_F2}, {114, SDLK_F3}, {115, SDLK_F4}};
  if (ShowStage != Stage::Running) return;
  for (const KeyName& key : Keys) {
    if (key.dom != dom_key_code) continue;
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key.sym;
    SDL_PushEvent(&event);
  }
}

// The last frame shown as the desktop presents it (640x480 pixels 0x00RRGGBB, the picture in
// rows 40 to 439), for the page's tests to compare with what the browser shows; null before
// the first frame.
EMSCRIPTEN_KEEPALIVE const uint32_t* web_show_desktop_picture() {
  static uint32_t Desktop[DisplayWidth * DisplayHeight];
  if (!LastShown) return nullptr;
  convert_canvas(LastShown, reinterpret_cast<uint8_t*>(Desktop), DisplayWidth * 4);
  return Desktop;
}

}

// Called by the page's start button (a user gesture, so the browser lets the sound start).
int main() {
  build_effect_tables();
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) return fail("cannot start SDL", SDL_GetError());

  std::ungetc('\n', stdin);
  std::ungetc('2', stdin);
  audio_setup();
  audio_set_tick(pt_tick);
  if (SoundMode != SilentSound) {
    web_audio_clock_install();
    audio_set_tick(tick_and_record);
  }

  if (!pt_init(ModuleImage, module_image_size())) return fail("cannot load the music", pt_last_error());

  // SDL's display takes the canvas's mouse events; the picture is put on the canvas directly.
  Surface = SDL_SetVideoMode(DisplayWidth, DisplayHeight, 32, 0);
  if (!Surface) return fail("cannot open the 640x480 display", SDL_GetError());
  SDL_WM_SetCaption(ShowCaption, nullptr);
  build_grey_palette(1, 0);
  // The whole canvas black, bands included, before the first frame.
  for (uint32_t& pixel : Picture) pixel = rgba_of(0);
  web_picture_show(Picture, PictureWidth, DisplayHeight, 0, PictureLines);
  web_picture_show(Picture, PictureWidth, DisplayHeight, DisplayHeight - PictureLines, PictureLines);

  PositionBeforeFirstTick = pt_position();
  music_start(ShowTicksPerSecond);
  WaitBeganMs = SDL_GetTicks();
  wake_in(0);
  return 0;
}
