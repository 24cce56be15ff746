// The voice-level sound device: one global table of operations that the replayer drives.
// The install routines fill it once at set-up; callers always go through the table.
#pragma once
#include <cstdint>

struct SoundDeviceTable {
  void (*snd_define_sample)(int32_t slot, const int8_t* data, uint32_t length,
                            uint32_t loop_start, uint32_t loop_end, int32_t looped);
  void (*snd_set_period)(int32_t period);
  void (*snd_set_voice_count)(int32_t count);
  void (*snd_set_offset)(uint32_t offset);
  void (*snd_select_voice)(int32_t voice);
  void (*snd_set_panning)(int32_t pan);
  void (*snd_open)();
  void (*snd_play_sample)(int32_t slot);
  void (*snd_start)();
  void (*snd_set_master_volume)(int32_t level);
  void (*snd_set_volume)(int32_t volume);
  const char* name;   // "" before installation
  const char* error;  // "" until an installation fails
};

// The installed device. Every entry is null before installation.
extern SoundDeviceTable SoundDevice;

// A looped sample whose loop closes at its very end makes the mixer read the byte after it.
// When no other defined sample starts there (the last sample of a module), the slot's data
// points to the device's own copy of the sample, followed by the byte at loop_start.
struct SampleSlot {
  const int8_t* data;
  uint32_t length;
  uint32_t loop_start;
  uint32_t loop_end;
  int32_t looped;
};
extern SampleSlot SampleSlots[32];

// A voice on period p steps through PeriodClock / p sample bytes a second. The clock is
// 3546836, not the 3546895 often given for the PAL Amiga; the module generator tunes its
// instruments by the same value.
constexpr int32_t PeriodClock = 3546836;

// The show's output rate in Hz (the 16-bit SoundMode), and the rate the tools write and play
// unless told otherwise.
constexpr int32_t ShowRate = 44100;

extern int32_t OutputRate;  // Hz, the rate the mixer device opened the output with

void install_voice_operations();
int install_nosound_device();
// The MixerDevice's table: records OutputRate and puts in its snd_open and snd_start and the
// voice operations. Opens no audio output: install_mixer_device (sound/audio_output.h) opens
// it first; tools that call audio_callback themselves use this alone.
int install_offline_mixer_device(int32_t rate);

// Back to the program-start state: every entry null, both texts "", every slot zero, no voice
// selected, OutputRate 44100. For tests; the program never empties the table.
void clear_sound_device();
