// Audio set-up, the SDL audio callback and the silent timer that pace the replayer.
#pragma once
#include <cstdint>

// Writes an empty line, reads one word from standard input and sets up the sound mode of its
// first character ('0' silent, '1' 22050 Hz 8-bit, '2' 44100 Hz 16-bit). 1 on success.
// On failure (another character, or an audio output that cannot be opened) it returns 0 after
// falling back to silence (audio_fall_back_to_silence), so the show still runs in time.
int audio_setup();
// Sets up SoundMode SilentSound, Sound8Bit or Sound16Bit from its character '0', '1' or '2':
// installs the device, then snd_open, master volume 64, snd_start. 0 for another character (nothing installed, SoundMode kept) or
// when the output cannot be opened (SoundMode set, "SDL audio error" left in the table).
int audio_setup_mode(char mode_character);
// With true, audio_setup and audio_setup_mode leave the MixerDevice's audio output unopened
// and music_start opens it just before unpausing it: an output opened paused long before asks
// for its first buffer up to one buffer (46 ms) after the unpause, a fresh one at once. The
// demo asks for it; false (as at program start) opens the output in the set-up.
void audio_open_at_start(bool at_start);
// SoundMode Sound16Bit with the MixerDevice at 44100 Hz as audio_setup leaves it, but with no audio
// output opened: for tools that call audio_callback buffer after buffer themselves.
int audio_setup_offline();
// SoundMode SilentSound with the NoSoundDevice installed and opened, and one line on standard error
// naming the reason. music_start then runs the silent timer.
void audio_fall_back_to_silence(const char* reason);

// Keeps ALSA's library from writing its own lines on standard error when SDL's ALSA driver
// cannot open a device (the caller says why in its own words). Before SDL_OpenAudio.
void audio_quieten_alsa();

void audio_callback(void* userdata, uint8_t* stream, int length);

// What the sound card calls for each buffer it wants filled (SDL's audio callback).
using AudioCallback = void (*)(void* userdata, uint8_t* stream, int length);
// Records OutputRate and opens SDL audio paused, 2048 frames a buffer, filled by `callback`:
// `channels` interleaved (1 or 2), S16 in native byte order when `sixteen_bit`, else U8. The
// demo's own output is audio_callback, mono, 16-bit from 44100 Hz up. 1 on success.
// sixteen_bit -1: 16-bit from 44100 Hz up, else 8-bit.
int open_audio_output(int32_t rate, AudioCallback callback = audio_callback, int32_t channels = 1,
                      int32_t sixteen_bit = -1);

// The scheduler of ticks and frames behind every output: fills `frames` frames in stretches of
// one tick. `next_tick` runs a tick and gives its frame count (0: nothing more to play, and the
// call ends there); `render` renders `count` frames from frame `at` (0 frames too: the mixer
// then only takes over its pending settings). `carry` holds the frames of the current tick that
// are still owed: they come first. A buffer that ends exactly with a tick runs the next tick
// already and owes all of it, so each tick runs with the buffer it begins in. Returns the
// frames written: fewer than `frames` only once next_tick gave 0.
using NextTick = int32_t (*)(void* context);
using RenderFrames = void (*)(void* context, int32_t at, int32_t count);
int32_t schedule_ticks(int32_t frames, int32_t& carry, NextTick next_tick, RenderFrames render, void* context);
// The MixerDevice with an audio output: open_audio_output, then the table filled as
// install_offline_mixer_device fills it. 0 with "SDL audio error" in the table's error text
// and nothing installed when the output cannot be opened.
int install_mixer_device(int32_t rate);
// Unpauses the audio output (modes 1 and 2) or starts the silent timer (mode 0). An output
// owed since the set-up (audio_open_at_start) is opened first; if it cannot be, the music
// falls back to silence there as audio_setup would have (audio_fall_back_to_silence).

void music_start(int32_t ticks_per_second);
// The silent timer's callback: runs the ticks that are due. Returns interval unchanged.
uint32_t timer_tick(uint32_t interval);

// The record given to SDL_OpenAudio by open_audio_output (include <SDL.h> to read it).
struct SDL_AudioSpec;
extern SDL_AudioSpec AudioSpec;

// SoundMode's values.
constexpr int32_t SilentSound = 0;  // no output; a timer runs the ticks
constexpr int32_t Sound8Bit = 1;    // 22050 Hz, unsigned 8-bit mono
constexpr int32_t Sound16Bit = 2;   // 44100 Hz, signed 16-bit mono
extern int32_t SoundMode;
extern int32_t TicksPerSecond;  // set by music_start (41 in this system)
extern int32_t CarrySamples;    // samples of the current tick still owed to the next buffer

// Output samples per tick: 22050 / TicksPerSecond in mode 1, 44100 / TicksPerSecond in mode 2.
int32_t tick_samples();

// The tick that the callback and the timer run, given by whoever starts the output (the
// replayer's pt_tick in the programs). Until one is given, or after nullptr, no tick runs.
using TickFunction = void (*)();
void audio_set_tick(TickFunction tick);

// How the silent mode starts SDL's periodic timer: SDL_SetTimer unless a test puts in its own,
// to read the period asked for. Passing nullptr puts SDL_SetTimer back.
using TimerStart = int (*)(uint32_t period_ms, uint32_t (*callback)(uint32_t interval));
void audio_set_timer_start(TimerStart start);
