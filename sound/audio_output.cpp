#include "sound/audio_output.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "sound/mixer.h"
#include "sound/sound_device.h"

int32_t SoundMode = SilentSound;
int32_t TicksPerSecond = 0;
int32_t CarrySamples = 0;
SDL_AudioSpec AudioSpec;

namespace {

constexpr uint16_t BufferSamples = 2048;
constexpr int32_t SetUpMasterVolume = 64;
// The samples-per-tick numerators are fixed per mode, not read from the opened rate.
constexpr int32_t Sound8BitNumerator = 22050;
constexpr int32_t Sound16BitNumerator = ShowRate;
// A stalled timer thread catches up at most this many ticks in one call.
constexpr uint32_t MaxCatchUpTicks = 64;

// Until the program that starts the output gives its tick, the callback renders the voices
// as they stand and advances nothing.
void no_tick() {}
TickFunction Tick = no_tick;

// Set by audio_open_at_start: the set-up leaves the output to music_start, and the rate that
// it is owed stands here until then (0: nothing owed).
bool OpenAtStart = false;
int32_t OwedOutputRate = 0;

int start_sdl_timer(uint32_t period_ms, uint32_t (*callback)(uint32_t)) {
  return SDL_SetTimer(period_ms, callback);
}
TimerStart StartTimer = start_sdl_timer;

uint32_t TickPeriodMs = 24;
uint32_t SilentStartMs = 0;
uint32_t SilentTicksRun = 0;

Uint32 silent_timer(Uint32 interval) { return timer_tick(interval); }

// Hands everything the main thread set up before music_start (the loaded song, the mixer's
// banks, the tick rate) to the ticking thread: stored with release before the output starts,
// loaded with acquire at the top of every callback and timer call. SDL's own unpause and
// timer start synchronise too, but inside SDL, where the thread sanitizer cannot see it.
std::atomic<bool> MusicStarted{false};

}  // namespace

void audio_set_tick(TickFunction tick) { Tick = tick ? tick : no_tick; }
void audio_open_at_start(bool at_start) { OpenAtStart = at_start; }
void audio_set_timer_start(TimerStart start) { StartTimer = start ? start : start_sdl_timer; }

int32_t tick_samples() {
  const int32_t numerator = SoundMode == Sound8Bit ? Sound8BitNumerator : Sound16BitNumerator;
  const int32_t samples = numerator / (TicksPerSecond > 0 ? TicksPerSecond : 1);
  return samples > 0 ? samples : 1;
}

void audio_fall_back_to_silence(const char* reason) {
  SoundMode = SilentSound;
  install_nosound_device();
  SoundDevice.snd_open();
  SoundDevice.snd_set_master_volume(SetUpMasterVolume);
  SoundDevice.snd_start();
  std::fprintf(stderr, "No sound: %s; the show runs without sound.\n", reason);
}

static int start_installed_device() {
  SoundDevice.snd_open();
  SoundDevice.snd_set_master_volume(SetUpMasterVolume);
  SoundDevice.snd_start();
  return 1;
}

// The MixerDevice at `rate`: with its output opened now, or, after audio_open_at_start, owed
// to music_start.
static int install_mixer_device_for_setup(int32_t rate) {
  if (!OpenAtStart) return install_mixer_device(rate);
  OwedOutputRate = rate;
  return install_offline_mixer_device(rate);
}

int audio_setup_mode(char mode_character) {
  OwedOutputRate = 0;
  switch (mode_character) {
    case '0':
      SoundMode = SilentSound;
      install_nosound_device();
      break;
    case '1':
      SoundMode = Sound8Bit;
      if (!install_mixer_device_for_setup(22050)) return 0;
      break;
    case '2':
      SoundMode = Sound16Bit;
      if (!install_mixer_device_for_setup(ShowRate)) return 0;
      break;
    default:
      return 0;
  }
  return start_installed_device();
}

int audio_setup_offline() {
  OwedOutputRate = 0;
  SoundMode = Sound16Bit;
  install_offline_mixer_device(ShowRate);
  return start_installed_device();
}

int audio_setup() {
  std::fputs("\n", stdout);
  std::fflush(stdout);
  char word[16] = "";
  if (std::scanf("%15s", word) != 1) word[0] = '\0';
  if (audio_setup_mode(word[0])) return 1;

  char reason[160];
  if (word[0] == '0' || word[0] == '1' || word[0] == '2')
    std::snprintf(reason, sizeof reason, "cannot open the audio output (%s)", SDL_GetError());
  else
    std::snprintf(reason, sizeof reason, "unknown sound mode \"%s\"", word);
  audio_fall_back_to_silence(reason);
  return 0;
}

// With no sound card ALSA's library writes its own lines on standard error before SDL gives
// up, where the program says in one line what it does without sound. ALSA lets a program put
// in its own error handler: this one says nothing. It goes into the library only when SDL has
// loaded it for its ALSA driver, so the handler reaches SDL's calls and nothing else is loaded.
extern "C" {
static void alsa_says_nothing(const char*, int, const char*, int, const char*, ...) {}
}
void audio_quieten_alsa() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!alsa) return;
  auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler) set_handler(alsa_says_nothing);
}

int open_audio_output(int32_t rate, AudioCallback callback, int32_t channels, int32_t sixteen_bit) {
  audio_quieten_alsa();
  OutputRate = rate;
  std::memset(&AudioSpec, 0, sizeof AudioSpec);
  AudioSpec.freq = rate;
  const bool wide = sixteen_bit < 0 ? rate > 44099 : sixteen_bit != 0;
  AudioSpec.format = wide ? AUDIO_S16SYS : AUDIO_U8;
  AudioSpec.channels = static_cast<uint8_t>(channels == 2 ? 2 : 1);
  AudioSpec.samples = BufferSamples;
  AudioSpec.callback = callback;
  AudioSpec.userdata = nullptr;
  // No record for an obtained format: SDL converts, so the callback always gets the format
  // asked for. SDL_OpenAudio fills in the record's derived fields (size, silence).
  return SDL_OpenAudio(&AudioSpec, nullptr) < 0 ? 0 : 1;
}

// The output is opened here and the table filled by the device's own set-up, so the table
// never calls up into the output.
int install_mixer_device(int32_t rate) {
  if (!open_audio_output(rate)) {
    SoundDevice.error = "SDL audio error";
    return 0;
  }
  return install_offline_mixer_device(rate);
}

void music_start(int32_t ticks_per_second) {
  if (OwedOutputRate != 0) {
    const int32_t rate = OwedOutputRate;
    OwedOutputRate = 0;
    if (!open_audio_output(rate)) {
      char reason[160];
      std::snprintf(reason, sizeof reason, "cannot open the audio output (%s)", SDL_GetError());
      audio_fall_back_to_silence(reason);
    }
  }
  TicksPerSecond = ticks_per_second > 0 ? ticks_per_second : 1;
  TickPeriodMs = static_cast<uint32_t>(1000 / TicksPerSecond);
  if (TickPeriodMs == 0) TickPeriodMs = 1;
  if (SoundMode == SilentSound) {
    SDL_Init(SDL_INIT_TIMER);
    SilentStartMs = SDL_GetTicks();
    SilentTicksRun = 0;
  }
  // Everything the ticking thread reads is written by now.
  MusicStarted.store(true, std::memory_order_release);
  if (SoundMode == SilentSound) {
    StartTimer(TickPeriodMs, silent_timer);
  } else {
    SDL_PauseAudio(0);
  }
}

// SDL rounds timer periods up to its 10 ms granularity (24 ms becomes 30), so each call runs
// the ticks that the clock says are due at one per tick period, not simply one.
uint32_t timer_tick(uint32_t interval) {
  MusicStarted.load(std::memory_order_acquire);
  if (SoundMode != SilentSound) return interval;
  const uint32_t due = (SDL_GetTicks() - SilentStartMs) / TickPeriodMs;
  uint32_t owed = due - SilentTicksRun;
  if (owed > MaxCatchUpTicks) {
    SilentTicksRun = due - MaxCatchUpTicks;
    owed = MaxCatchUpTicks;
  }
  for (; owed > 0; --owed) {
    Tick();
    ++SilentTicksRun;
  }
  return interval;
}

int32_t schedule_ticks(int32_t frames, int32_t& carry, NextTick next_tick, RenderFrames render, void* context) {
  int32_t done = 0;
  if (carry > 0) {
    // Finishes the tick that the previous buffer began (all of this buffer, for a tick longer
    // than a buffer).
    done = carry < frames ? carry : frames;
    render(context, 0, done);
    carry -= done;
    if (carry > 0) return done;
  }
  for (;;) {
    const int32_t tick = next_tick(context);
    if (tick <= 0) return done;
    const int32_t room = frames - done;
    const int32_t count = tick < room ? tick : room;
    render(context, done, count);
    done += count;
    // The next tick starts here even when this buffer has no room left for any of it.
    if (count < tick) {
      carry = tick - count;
      return done;
    }
  }
}

namespace {

struct DemoBuffer {
  uint8_t* stream;
  int32_t bytes_per_sample;
  int32_t sixteen_bit;
  int32_t tick_samples;
};

int32_t demo_tick(void* context) {
  Tick();
  return static_cast<DemoBuffer*>(context)->tick_samples;
}

void demo_render(void* context, int32_t at, int32_t count) {
  const DemoBuffer& buffer = *static_cast<DemoBuffer*>(context);
  mixer_render(buffer.stream + static_cast<size_t>(at) * buffer.bytes_per_sample, count, buffer.sixteen_bit);
}

}  // namespace

void audio_callback(void*, uint8_t* stream, int length) {
  MusicStarted.load(std::memory_order_acquire);
  int32_t samples;
  int32_t sixteen_bit;
  if (SoundMode == Sound8Bit) {
    samples = length;
    sixteen_bit = 0;
  } else if (SoundMode == Sound16Bit) {
    samples = length / 2;
    sixteen_bit = 1;
  } else {
    return;
  }
  DemoBuffer buffer{stream, sixteen_bit ? 2 : 1, sixteen_bit, tick_samples()};
  schedule_ticks(samples, CarrySamples, demo_tick, demo_render, &buffer);
}
