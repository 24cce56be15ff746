#include "sound/sound_device.h"

#include <cmath>
#include <cstring>

#include "sound/mixer.h"

SoundDeviceTable SoundDevice = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, "", ""};
SampleSlot SampleSlots[32];
int32_t OutputRate = ShowRate;

namespace {

constexpr int32_t SlotCount = 32;

constexpr int32_t MaxMasterVolume = 252;

// Operations before the first selection, or for an index outside 0-31, land here.
Voice Unselected;
Voice* Selected = &Unselected;

// The longest sample a MOD header can declare: 65535 words.
constexpr uint32_t LongestModSample = 131070;
// One copy per slot, with the byte that the loop's end reads after it.
int8_t LoopEndCopies[SlotCount][LongestModSample + 1];
const int8_t* SampleSources[SlotCount];  // the caller's bytes behind each slot
bool SlotUsesCopy[SlotCount];

bool another_sample_starts_at(int32_t slot, const int8_t* address) {
  for (int32_t other = 0; other < SlotCount; ++other) {
    if (other != slot && SampleSlots[other].length != 0 && SampleSources[other] == address) return true;
  }
  return false;
}

// A loop closing at the sample's end reads the byte at `length`. Inside a module image that is
// the next sample's first byte; where no defined sample follows, the slot plays from a copy.
void guard_loop_ends() {
  for (int32_t slot = 0; slot < SlotCount; ++slot) {
    SampleSlot& s = SampleSlots[slot];
    const int8_t* source = SampleSources[slot];
    const bool reads_past_end = s.looped && s.length != 0 && s.loop_end == s.length;
    const bool needs_copy = reads_past_end && !another_sample_starts_at(slot, source + s.length);
    if (needs_copy && !SlotUsesCopy[slot]) {
      if (s.length > LongestModSample) {
        // No room for a copy: close the loop one byte earlier instead.
        s.loop_end = s.length - 1;
        if (s.loop_start >= s.loop_end) s.looped = 0;
        continue;
      }
      std::memcpy(LoopEndCopies[slot], source, s.length);
      LoopEndCopies[slot][s.length] = source[s.loop_start];
      s.data = LoopEndCopies[slot];
      SlotUsesCopy[slot] = true;
    } else if (!needs_copy && SlotUsesCopy[slot]) {
      s.data = source;
      SlotUsesCopy[slot] = false;
    }
  }
}

void define_sample(int32_t slot, const int8_t* data, uint32_t length, uint32_t loop_start,
                   uint32_t loop_end, int32_t looped) {
  if (slot < 0 || slot >= SlotCount) return;
  if (data == nullptr) length = 0;
  // The mixer never reads past loop_end, so it must lie inside the sample, after loop_start.
  if (loop_end > length) loop_end = length;
  if (looped && loop_start >= loop_end) looped = 0;
  SampleSlots[slot] = SampleSlot{data, length, loop_start, loop_end, looped};
  SampleSources[slot] = data;
  SlotUsesCopy[slot] = false;
  guard_loop_ends();
  mixer_samples_changed();
}

// Steps already worked out, by period and rate (the period's low bits pick the entry): slides,
// vibratos and arpeggios come back to the same few periods, and a step costs two divisions, a
// third in floating point and a modf.
struct KnownStep {
  int32_t period, rate;  // period 0: none yet
  uint32_t step, step_frac;
};
KnownStep KnownSteps[256];

void set_period(int32_t period) {
  Voice& voice = *Selected;
  if (period <= 0 || MixRate <= 0) {
    voice.step = 0;
    voice.step_frac = 0;
  } else {
    KnownStep& known = KnownSteps[static_cast<uint32_t>(period) % 256];
    if (known.period != period || known.rate != MixRate) {
      known.period = period;
      known.rate = MixRate;
      known.step = static_cast<uint32_t>((PeriodClock / period) / MixRate);
      // 24 significant bits of fraction, shifted into the top of the 32-bit word.
      double whole;
      const double fraction =
          std::modf(static_cast<double>(PeriodClock) / (static_cast<double>(period) * MixRate), &whole);
      known.step_frac = static_cast<uint32_t>(fraction * 16777216.0) << 8;
    }
    voice.step = known.step;
    voice.step_frac = known.step_frac;
  }
  voice.step_changed = 1;
}

void set_voice_count(int32_t count) {
  VoiceCount = count < 0 ? 0 : (count > MixerVoices ? MixerVoices : count);
}

void set_offset(uint32_t offset) {
  Voice& voice = *Selected;
  if (offset > voice.loop_end) voice.looped = 0;
  if (offset < voice.length) {
    voice.pos = offset;
    voice.pos_frac = 0;
    voice.pos_changed = 1;
  }
}

void select_voice(int32_t voice) {
  Selected = voice >= 0 && voice < MixerVoices ? &PendingBank[voice] : &Unselected;
}

void set_panning(int32_t pan) { Selected->pan = pan; }

// Leaves position, step, volume, pan and both change flags alone.
void play_sample(int32_t slot) {
  static const SampleSlot Undefined{};
  const SampleSlot& s = slot >= 0 && slot < SlotCount ? SampleSlots[slot] : Undefined;
  Voice& voice = *Selected;
  voice.data = s.data;
  voice.length = s.length;
  voice.loop_start = s.loop_start;
  voice.loop_end = s.loop_end;
  voice.looped = s.looped;
}

void set_master_volume(int32_t level) { MasterVolume = level > MaxMasterVolume ? MaxMasterVolume : level; }

void set_volume(int32_t volume) { Selected->volume = volume; }

void clear_slots() {
  for (int32_t slot = 0; slot < SlotCount; ++slot) {
    SampleSlots[slot] = SampleSlot{};
    SampleSources[slot] = nullptr;
    SlotUsesCopy[slot] = false;
  }
}

void mixer_open() {
  mixer_reset(OutputRate);
  clear_slots();
}

void nothing() {}

}  // namespace

void install_voice_operations() {
  SoundDevice.snd_define_sample = define_sample;
  SoundDevice.snd_set_period = set_period;
  SoundDevice.snd_set_voice_count = set_voice_count;
  SoundDevice.snd_set_offset = set_offset;
  SoundDevice.snd_select_voice = select_voice;
  SoundDevice.snd_set_panning = set_panning;
  SoundDevice.snd_play_sample = play_sample;
  SoundDevice.snd_set_master_volume = set_master_volume;
  SoundDevice.snd_set_volume = set_volume;
}

int install_offline_mixer_device(int32_t rate) {
  OutputRate = rate;
  SoundDevice.snd_open = mixer_open;
  SoundDevice.snd_start = nothing;
  install_voice_operations();
  SoundDevice.name = "SDL audio";
  return 1;
}

int install_nosound_device() {
  SoundDevice.snd_open = nothing;
  SoundDevice.snd_start = nothing;
  install_voice_operations();
  SoundDevice.name = "Super Orv NoSound Device 2.0c";
  return 1;
}

void clear_sound_device() {
  SoundDevice = SoundDeviceTable{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, "", ""};
  clear_slots();
  Unselected = Voice{};
  Selected = &Unselected;
  OutputRate = ShowRate;
}
