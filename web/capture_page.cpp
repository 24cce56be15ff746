// The deterministic capture of demo-capture, run inside the page: the audio callback buffer
// after buffer, the sound reached as the clock. The page reads each presented frame as a grey
// plane and the sound at the end, to compare them with the desktop capture of the same build.
#include <SDL.h>
#include <emscripten.h>
#include <strings.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "runtime/present.h"

namespace {

std::string StartError;
std::vector<CaptureInput> Inputs;
constexpr size_t DisplayPixels = static_cast<size_t>(DisplayWidth) * DisplayHeight;
uint8_t GreyPlane[DisplayPixels];
int32_t FramesTaken = 0;
int32_t NotGrey = 0;
int32_t LastTick = 0;

// The display's grey levels, one byte a pixel; a pixel whose three colours differ is counted.
void take_grey_plane() {
  const uint32_t* pixels = capture_pixels();
  for (size_t i = 0; i < DisplayPixels; ++i) {
    const uint32_t p = pixels[i];
    const uint32_t blue = p & 0xFF;
    if (((p >> 8) & 0xFF) != blue || ((p >> 16) & 0xFF) != blue) ++NotGrey;
    GreyPlane[i] = static_cast<uint8_t>(blue);
  }
  ++FramesTaken;
}

}  // namespace

extern "C" {

// The browser's SDL declares SDL_strcasecmp but has none; the capture's key names use it.
int SDL_strcasecmp(const char* a, const char* b) { return strcasecmp(a, b); }

// Presses `key` (an input name of demo-capture's --key) for the first frame begun at or after
// `tick`; before web_capture_start. 0 for an unknown name.
EMSCRIPTEN_KEEPALIVE int web_capture_key(const char* name, int32_t tick) {
  CaptureInput input{tick, 0};
  if (!capture_input_named(name, input.key)) return 0;
  Inputs.push_back(input);
  return 1;
}

// Starts the capture; the black display before the first frame is frame 0. 1 on success.
EMSCRIPTEN_KEEPALIVE int web_capture_start() {
  StartError = capture_start();
  if (!StartError.empty()) return 0;
  take_grey_plane();
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* web_capture_error() { return StartError.c_str(); }

// Draws the next frame into the grey plane. 1 while the show goes on, 0 after its last frame.
EMSCRIPTEN_KEEPALIVE int web_capture_next() {
  capture_advance();
  const CapturedFrame frame = capture_frame(Inputs);
  LastTick = frame.tick;
  take_grey_plane();
  return frame.last ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* web_capture_plane() { return GreyPlane; }
EMSCRIPTEN_KEEPALIVE int32_t web_capture_not_grey() { return NotGrey; }
EMSCRIPTEN_KEEPALIVE int32_t web_capture_last_tick() { return LastTick; }

// The sound up to the end of the last frame taken: frames x 1764 samples.
EMSCRIPTEN_KEEPALIVE const int16_t* web_capture_sound() {
  const size_t samples = static_cast<size_t>(FramesTaken) * SamplesPerFrame;
  capture_render_audio(samples);
  return capture_audio().data();
}
EMSCRIPTEN_KEEPALIVE int32_t web_capture_sound_samples() { return FramesTaken * SamplesPerFrame; }

}
