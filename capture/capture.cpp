#include "capture/capture.h"

#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/assets.h"
#include "music/replayer.h"
#include "runtime/demo.h"
#include "runtime/present.h"
#include "runtime/show.h"
#include "sound/audio_output.h"

namespace {

uint32_t DisplayPixels[DisplayWidth * DisplayHeight];  // black until the first frame, as the start-up clears it
uint8_t ShownCanvas[CanvasSize];
bool FramePresented = false;
std::vector<int16_t> AudioStream;
int16_t CallbackBuffer[CaptureBufferSamples];
int64_t ClockMs = 0;
int32_t FrameTick = 0;
int32_t LastFrameTick = 0;  // as the show's loop state starts and draw_frame records it
size_t InputsPressed = 0;

void render_buffer() {
  audio_callback(nullptr, reinterpret_cast<uint8_t*>(CallbackBuffer), sizeof CallbackBuffer);
  AudioStream.insert(AudioStream.end(), CallbackBuffer, CallbackBuffer + CaptureBufferSamples);
}

// A sound card asks for buffer k when the stream has played up to k x 2048 samples.
void render_buffers_due(int64_t now_ms) {
  while (static_cast<int64_t>(AudioStream.size()) * 1000 <= now_ms * ShowRate) render_buffer();
}

void press(int32_t key) {
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  if (key == 0) {
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = SDL_PRESSED;
  } else {
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = static_cast<SDLKey>(key);
  }
  SDL_PushEvent(&event);
}

}  // namespace

bool capture_input_named(const std::string& name, int32_t& key) {
  static const struct {
    const char* name;
    int32_t key;
  } Inputs[] = {
      {"Return", SDLK_RETURN}, {"Space", SDLK_SPACE}, {"Up", SDLK_UP}, {"Down", SDLK_DOWN},
      {"F1", SDLK_F1},         {"F2", SDLK_F2},       {"F3", SDLK_F3}, {"F4", SDLK_F4},
      {"Escape", SDLK_ESCAPE}, {"Click", 0},
  };
  for (const auto& input : Inputs) {
    if (SDL_strcasecmp(name.c_str(), input.name) == 0) {
      key = input.key;
      return true;
    }
  }
  return false;
}

bool capture_input_quits(int32_t key) { return key == 0 || key == SDLK_ESCAPE; }

int32_t capture_last_tick(int32_t music_end, const std::vector<CaptureInput>& inputs) {
  int32_t last = music_end;
  for (const CaptureInput& input : inputs) {
    if (!capture_input_quits(input.key)) continue;
    // Frames begin at every second DemoTick from 2 on; the first at or after the press reads it.
    const int32_t reads = std::max(TicksPerFrame, (input.tick + TicksPerFrame - 1) / TicksPerFrame * TicksPerFrame);
    last = std::min(last, reads);
  }
  return last;
}

std::string capture_start() {
  build_effect_tables();

  // The frame reads its keys from SDL's event queue, which needs the video subsystem; the
  // dummy driver gives it without a window.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Ctrl-C should stop a capture, not become an event that the show ignores.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  if (SDL_Init(SDL_INIT_VIDEO) < 0) return std::string("cannot start SDL: ") + SDL_GetError();

  audio_setup_offline();
  audio_set_tick(pt_tick);
  if (!pt_init(ModuleImage, module_image_size()))
    return std::string("cannot load the music: ") + pt_last_error();
  build_grey_palette(1, 0);

  // music_start's unpause has no output to act on; the first buffer is rendered at once, and
  // the show's start time is the moment the replayer reports its first row.
  LastFrameTick = show_state().last_frame_tick;
  music_start(ShowTicksPerSecond);
  render_buffers_due(0);
  if (static_cast<uint32_t>(pt_position()) > 100) return "the music did not start";
  return "";
}

int32_t capture_advance() {
  // The main loop polls the clock without end; stepping it by a millisecond begins every frame
  // at exactly the step at which a polling loop would see it due.
  for (;;) {
    ++ClockMs;
    render_buffers_due(ClockMs);
    FrameTick = demo_tick(static_cast<uint32_t>(ClockMs), 0);
    if (frame_due(FrameTick, LastFrameTick)) return FrameTick;
  }
}

CapturedFrame capture_frame(const std::vector<CaptureInput>& inputs) {
  while (InputsPressed < inputs.size() && inputs[InputsPressed].tick <= FrameTick)
    press(inputs[InputsPressed++].key);
  const int32_t position = pt_position();
  std::memcpy(ShownCanvas, draw_frame(FrameTick, position), CanvasSize);
  LastFrameTick = FrameTick;
  FramePresented = true;
  return CapturedFrame{FrameTick, position, show_state().quit};
}

const uint8_t* capture_canvas() { return FramePresented ? ShownCanvas : nullptr; }

const uint32_t* capture_pixels() {
  if (FramePresented) convert_canvas(ShownCanvas, reinterpret_cast<uint8_t*>(DisplayPixels), DisplayWidth * 4);
  return DisplayPixels;
}

int32_t capture_run_to_end() {
  for (;;) {
    const int32_t tick = capture_advance();
    if (pt_position() > EndPosition) return tick;
    LastFrameTick = tick;
  }
}

std::string capture_find_last_tick(const std::vector<CaptureInput>& inputs, int32_t& last) {
  int result[2];
  if (::pipe(result) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(result[0]);
    ::close(result[1]);
    return std::string("cannot start a process: ") + std::strerror(errno);
  }
  if (child == 0) {
    ::close(result[0]);
    const std::string error = capture_start();
    const std::string answer = error.empty() ? std::to_string(capture_run_to_end()) : "!" + error;
    const ssize_t written = ::write(result[1], answer.data(), answer.size());
    std::_Exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(result[1]);
  std::string answer;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(result[0], chunk, sizeof chunk)) != 0) {
    if (n > 0) answer.append(chunk, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(result[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answer.empty() && answer[0] == '!') return answer.substr(1);
  if (answer.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot find the end of the show";
  last = capture_last_tick(static_cast<int32_t>(std::atol(answer.c_str())), inputs);
  return "";
}

const std::vector<int16_t>& capture_audio() { return AudioStream; }

void capture_render_audio(size_t samples) {
  while (AudioStream.size() < samples) render_buffer();
}
