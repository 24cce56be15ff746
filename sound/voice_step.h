// How every render steps a voice, so that a stream may switch between them and the voices go on
// alike: 32.32 positions and steps as one 64-bit word (the whole part high, the fraction low),
// and the rule at a loop's end or a sample's end.
#pragma once
#include <cstdint>

#include "sound/mixer.h"

inline uint64_t fixed(uint32_t whole, uint32_t fraction) { return (static_cast<uint64_t>(whole) << 32) | fraction; }
inline uint32_t whole_part(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

// After a step to `position`: a looped voice that passed its loop end lands on loop start + 1
// with the fraction kept; a one-shot voice that passed its last byte sits on byte 0 with step 0
// (the fraction kept) and has ended.
inline void wrap_or_end(const Voice& voice, uint64_t& position, uint64_t& step, bool& ended) {
  if (voice.looped) {
    if (whole_part(position) > voice.loop_end) position = fixed(voice.loop_start + 1, static_cast<uint32_t>(position));
  } else if (whole_part(position) >= voice.length) {
    position = static_cast<uint32_t>(position);
    step = 0;
    ended = true;
  }
}

// Where a render leaves the voice: at `position`, and silent from then on once it has ended.
inline void store_voice_position(Voice& voice, uint64_t position, bool ended) {
  voice.pos = whole_part(position);
  voice.pos_frac = static_cast<uint32_t>(position);
  if (ended) {
    voice.step = 0;
    voice.step_frac = 0;
    voice.volume = 0;
  }
}
