#include "tools/modplay/sound_card.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "player/song_stream.h"
#include "sound/audio_output.h"
#include "tools/modplay/sdl_library.h"

namespace {

std::atomic<bool> SongActive{false};
int32_t CardChannels = 1;

void sound_card_callback(void*, uint8_t* stream, int length) {
  int16_t* samples = reinterpret_cast<int16_t*>(stream);
  const size_t frames = static_cast<size_t>(length) / 2 / static_cast<size_t>(CardChannels);
  const size_t n = SongActive.load(std::memory_order_acquire) ? stream_render(samples, frames) : 0;
  std::memset(samples + n * static_cast<size_t>(CardChannels), 0,
              (frames - n) * 2 * static_cast<size_t>(CardChannels));
}

// Threads take their creator's signal mask. Held while SDL starts its audio thread, the quit and
// stop signals always reach the main thread, whose handlers restore the terminal and take the
// player through Ctrl-Z and fg.
class SignalsHeldFromThreads {
 public:
  SignalsHeldFromThreads() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeldFromThreads() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

}  // namespace

std::string SoundCard::open(int32_t rate, int32_t channels) {
  if (open_) return "";
  const SignalsHeldFromThreads held;
  const std::string not_loaded = sdl_load();
  if (!not_loaded.empty()) return not_loaded + "; -o FILE writes a WAV instead";
  // SDL would turn SIGINT and SIGTERM into a quit event that nobody reads here.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  if (SDL_Init(SDL_INIT_AUDIO) < 0) return std::string("cannot start SDL audio: ") + SDL_GetError();
  CardChannels = channels;
  if (!open_audio_output(rate, sound_card_callback, channels, 1)) {
    const std::string reason = SDL_GetError();
    SDL_Quit();
    return "cannot open the sound card (" + reason + "); -o FILE writes a WAV instead";
  }
  open_ = true;
  SDL_PauseAudio(0);
  return "";
}

void SoundCard::hold() {
  locked_ = open_;
  if (locked_) SDL_LockAudio();
  SongActive.store(false, std::memory_order_release);
}

void SoundCard::release(bool song_loaded) {
  SongActive.store(song_loaded, std::memory_order_release);
  if (locked_) SDL_UnlockAudio();
  locked_ = false;
}

void SoundCard::pause(bool paused) { SDL_PauseAudio(paused ? 1 : 0); }

void SoundCard::close(bool drain) {
  if (!open_) return;
  if (locked_) SDL_UnlockAudio();
  locked_ = false;
  // The last buffers are still in the sound card.
  if (drain) SDL_Delay(250);
  SDL_CloseAudio();
  SDL_Quit();
  open_ = false;
}

void SoundCard::nap() {
  const timespec twenty_ms{0, 20 * 1000 * 1000};
  nanosleep(&twenty_ms, nullptr);
}
