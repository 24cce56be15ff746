// A sound device for tests that logs every operation with the tick it came in, so a test
// reads like the tracker's rows: at tick 7, voice 0 got "period 428", "offset 0".
// It also keeps each voice's last period, volume, pan, sample and offset.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound/sound_device.h"

namespace recdev {

enum class Op : uint8_t {
  DefineSample,
  SetPeriod,
  SetVoiceCount,
  SetOffset,
  SelectVoice,
  SetPanning,
  Open,
  PlaySample,
  Start,
  SetMasterVolume,
  SetVolume,
};

struct SampleDefinition {
  const int8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  int32_t looped = 0;
};

struct Event {
  uint32_t tick;   // RecordingDevice::tick when the operation came
  int32_t voice;   // the voice selected then, -1 before any selection
  Op op;
  int64_t value;   // the single argument; the slot for DefineSample
  SampleDefinition sample;  // DefineSample only

  // "v0 period 428", "v2 volume 64", "v1 pan 112", "v0 sample 3", "v0 offset 256",
  // "select 2", "define 1 length 8 loop 0 4 looped 1", "voices 4", "master 64", "open", "start".
  std::string text() const {
    const std::string v = "v" + std::to_string(voice) + " ";
    const std::string n = std::to_string(value);
    switch (op) {
      case Op::DefineSample:
        return "define " + n + " length " + std::to_string(sample.length) + " loop " +
               std::to_string(sample.loop_start) + " " + std::to_string(sample.loop_end) +
               " looped " + std::to_string(sample.looped);
      case Op::SetPeriod: return v + "period " + n;
      case Op::SetVoiceCount: return "voices " + n;
      case Op::SetOffset: return v + "offset " + n;
      case Op::SelectVoice: return "select " + n;
      case Op::SetPanning: return v + "pan " + n;
      case Op::Open: return "open";
      case Op::PlaySample: return v + "sample " + n;
      case Op::Start: return "start";
      case Op::SetMasterVolume: return "master " + n;
      case Op::SetVolume: return v + "volume " + n;
    }
    return "?";
  }
};

struct VoiceState {
  int64_t period = -1;  // -1: never set
  int64_t volume = -1;
  int64_t pan = -1;
  int64_t sample = -1;
  int64_t offset = -1;
};

struct RecordingDevice {
  static inline std::vector<Event> events;
  static inline uint32_t tick = 0;
  static inline int32_t voice = -1;
  static inline VoiceState voices[32];
  // Called at every voice selection, after it is logged (the replayer selects voice 0 first
  // on each tick, after its row advance and before any effect of the tick).
  static inline void (*on_select)(int32_t voice) = nullptr;

  // Fills every entry of SoundDevice with a recorder and starts an empty log at tick 0.
  static void install() {
    SoundDevice.snd_define_sample = [](int32_t slot, const int8_t* data, uint32_t length,
                                       uint32_t loop_start, uint32_t loop_end, int32_t looped) {
      record(Op::DefineSample, slot, {data, length, loop_start, loop_end, looped});
    };
    SoundDevice.snd_set_period = [](int32_t period) {
      record(Op::SetPeriod, period);
      selected().period = period;
    };
    SoundDevice.snd_set_voice_count = [](int32_t count) { record(Op::SetVoiceCount, count); };
    SoundDevice.snd_set_offset = [](uint32_t offset) {
      record(Op::SetOffset, offset);
      selected().offset = offset;
    };
    SoundDevice.snd_select_voice = [](int32_t v) {
      voice = v;
      record(Op::SelectVoice, v);
      if (on_select != nullptr) on_select(v);
    };
    SoundDevice.snd_set_panning = [](int32_t pan) {
      record(Op::SetPanning, pan);
      selected().pan = pan;
    };
    SoundDevice.snd_open = [] { record(Op::Open, 0); };
    SoundDevice.snd_play_sample = [](int32_t slot) {
      record(Op::PlaySample, slot);
      selected().sample = slot;
    };
    SoundDevice.snd_start = [] { record(Op::Start, 0); };
    SoundDevice.snd_set_master_volume = [](int32_t level) { record(Op::SetMasterVolume, level); };
    SoundDevice.snd_set_volume = [](int32_t volume) {
      record(Op::SetVolume, volume);
      selected().volume = volume;
    };
    SoundDevice.name = "recording device";
    on_select = nullptr;
    clear();
  }

  static void clear() {
    events.clear();
    tick = 0;
    voice = -1;
    for (VoiceState& v : voices) v = VoiceState{};
  }

  // The texts of the operations at `at_tick`, voice selections left out.
  static std::vector<std::string> at(uint32_t at_tick) {
    std::vector<std::string> lines;
    for (const Event& e : events)
      if (e.tick == at_tick && e.op != Op::SelectVoice) lines.push_back(e.text());
    return lines;
  }
  // The same for one voice only.
  static std::vector<std::string> at(uint32_t at_tick, int32_t at_voice) {
    std::vector<std::string> lines;
    for (const Event& e : events)
      if (e.tick == at_tick && e.voice == at_voice && e.op != Op::SelectVoice)
        lines.push_back(e.text());
    return lines;
  }
  // Every operation at `at_tick`, selections included.
  static size_t count(uint32_t at_tick) {
    size_t n = 0;
    for (const Event& e : events) n += e.tick == at_tick ? 1 : 0;
    return n;
  }
  // All operations of the log, selections left out.
  static std::vector<std::string> all() {
    std::vector<std::string> lines;
    for (const Event& e : events)
      if (e.op != Op::SelectVoice) lines.push_back(e.text());
    return lines;
  }

 private:
  static void record(Op op, int64_t value, SampleDefinition sample = {}) {
    events.push_back(Event{tick, voice, op, value, sample});
  }
  static VoiceState& selected() {
    static VoiceState unselected;
    return voice >= 0 && voice < 32 ? voices[voice] : unselected;
  }
};

}  // namespace recdev
