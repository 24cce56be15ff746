// The SDL library's own share of the demo's memory and CPU: the same window, the same audio
// output and the same 25 flips a second, with nothing drawn and nothing mixed. Runs until killed.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

static void silence(void*, Uint8* stream, int length) { std::memset(stream, 0, static_cast<size_t>(length)); }

int main() {
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) return 1;
  SDL_AudioSpec spec{};
  spec.freq = 44100;
  spec.format = AUDIO_S16SYS;
  spec.channels = 1;
  spec.samples = 2048;
  spec.callback = silence;
  if (SDL_OpenAudio(&spec, nullptr) == 0) SDL_PauseAudio(0);
  SDL_Surface* surface = SDL_SetVideoMode(640, 480, 32, 0);
  if (!surface) return 1;
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    SDL_LockSurface(surface);
    std::memset(surface->pixels, 0x40, static_cast<size_t>(surface->pitch) * 480);
    SDL_UnlockSurface(surface);
    SDL_Flip(surface);
    SDL_Delay(40);
  }
}
