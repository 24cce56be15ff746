// Mixer voices drawn at random for the renders' tests, from a fixed seed: the replayer's voices
// and the ones it would never make, over one pool of sample bytes, and the two banks saved and
// put back around a render.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sound/mixer.h"

namespace voicedraw {

inline constexpr uint32_t PoolSize = 1u << 17;
inline int8_t SamplePool[PoolSize];

// A small fixed-seed generator, so every run draws the same cases.
struct Rng {
  uint64_t state;
  uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 2685821657736338717ull) >> 32);
  }
  uint32_t below(uint32_t bound) { return bound == 0 ? 0 : next() % bound; }
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

inline void fill_pool() {
  Rng rng{0x5EED5A3Bu};
  for (uint32_t i = 0; i < PoolSize; ++i) SamplePool[i] = static_cast<int8_t>(rng.next() >> 24);
}

// Voices as the replayer makes them and as it never would: short and degenerate loops, loops
// that close at the sample's end, positions beyond the end, steps from still to huge, volumes
// far outside the module's scale. Every byte a voice may read lies inside the pool.
struct VoiceDraw {
  Rng& rng;

  Voice voice() {
    Voice voice{};
    voice.length = rng.chance(10) ? rng.between(1, 40) : rng.between(41, 20000);
    voice.data = SamplePool + rng.below(PoolSize - voice.length - 2);
    voice.looped = rng.chance(60);
    if (voice.looped) {
      voice.loop_end = rng.chance(30) ? voice.length : rng.between(1, voice.length);
      const uint32_t loop = rng.chance(40) ? rng.between(0, 4) : rng.between(1, voice.loop_end);
      voice.loop_start = voice.loop_end - std::min(loop, voice.loop_end);
    }
    const uint32_t end = voice.looped ? voice.loop_end : voice.length;
    switch (rng.below(5)) {
      case 0: voice.pos = 0; break;
      case 1: voice.pos = end - std::min(end, rng.below(4)); break;
      case 2: voice.pos = end + rng.below(3); break;
      default: voice.pos = rng.below(voice.length); break;
    }
    voice.pos_frac = rng.next();
    switch (rng.below(6)) {
      case 0: voice.step = 0; voice.step_frac = rng.chance(50) ? 0 : rng.below(4096); break;
      case 1: voice.step = 1; voice.step_frac = 0; break;
      case 2: voice.step = rng.between(1, 7); voice.step_frac = rng.next(); break;
      case 3: voice.step = rng.next(); voice.step_frac = rng.next(); break;
      default: voice.step = 0; voice.step_frac = rng.next() | 0x08000000u; break;
    }
    voice.volume = rng.chance(8) ? 0 : (rng.chance(8) ? static_cast<int32_t>(rng.next() >> rng.below(32))
                                                      : static_cast<int32_t>(rng.between(1, 64)));
    voice.pan = rng.chance(20) ? (rng.chance(50) ? 0 : 255) : static_cast<int32_t>(rng.below(256));
    voice.pos_changed = rng.chance(70);
    voice.step_changed = rng.chance(70);
    return voice;
  }

  int32_t count() {
    switch (rng.below(6)) {
      case 0: return static_cast<int32_t>(rng.below(17));
      case 1: return 1075;
      case 2: return static_cast<int32_t>(rng.between(MixBufferSamples - 20, MixBufferSamples + 300));
      default: return static_cast<int32_t>(rng.between(17, 2100));
    }
  }
};

struct Banks {
  Voice pending[MixerVoices], active[MixerVoices];
  static Banks save() {
    Banks banks;
    std::memcpy(banks.pending, PendingBank, sizeof PendingBank);
    std::memcpy(banks.active, ActiveBank, sizeof ActiveBank);
    return banks;
  }
  void restore() const {
    std::memcpy(PendingBank, pending, sizeof PendingBank);
    std::memcpy(ActiveBank, active, sizeof ActiveBank);
  }
  bool operator==(const Banks& other) const {
    return std::memcmp(pending, other.pending, sizeof pending) == 0 && std::memcmp(active, other.active, sizeof active) == 0;
  }
};

}  // namespace voicedraw
