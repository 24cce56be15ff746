// Random sample bytes for the mixer tests, and the small fixed-seed generator that draws them and
// the tests' cases, so that every run and every standard library draws the same.
#pragma once
#include <cstdint>

namespace samplepool {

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

// Sample bytes for every voice. Voices start far enough before the end that every byte a voice
// may read (up to loop start + 1 when a loop is degenerate) lies inside.
constexpr uint32_t PoolSize = 1u << 17;
inline int8_t SamplePool[PoolSize];

inline void fill_pool() {
  Rng rng{0x5EED5A3Bu};
  for (uint32_t i = 0; i < PoolSize; ++i) SamplePool[i] = static_cast<int8_t>(rng.next() >> 24);
}

}  // namespace samplepool
