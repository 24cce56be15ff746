// rand and srand for the browser build, drawing the same sequence from the same seed as the
// GNU C library's (its default additive feedback generator: 31 words of state, taps at 3 and
// 31, seeded through the Park-Miller generator, 310 draws discarded). The show's pictures and
// its random vibrato waveform use rand, so with this the browser shows the very frames that
// the desktop program shows on Linux.
#include <cstdint>

namespace {

constexpr int StateWords = 31;
constexpr int Separation = 3;
constexpr int DiscardedDraws = 10 * StateWords;

int32_t State[StateWords];
int Front = Separation;  // the index the next sum is stored at
int Rear = 0;
bool Seeded = false;

uint32_t next_word() {
  const uint32_t sum = static_cast<uint32_t>(State[Front]) + static_cast<uint32_t>(State[Rear]);
  State[Front] = static_cast<int32_t>(sum);
  Front = (Front + 1) % StateWords;
  Rear = (Rear + 1) % StateWords;
  return sum >> 1;
}

void seed(uint32_t value) {
  // Seed 0 would leave the state all zero; the C library takes 1 instead.
  int32_t word = value == 0 ? 1 : static_cast<int32_t>(value);
  State[0] = word;
  for (int i = 1; i < StateWords; ++i) {
    // 16807 x word mod (2^31 - 1) without overflowing 31 bits (Schrage's method).
    const int32_t high = word / 127773;
    const int32_t low = word % 127773;
    word = 16807 * low - 2836 * high;
    if (word < 0) word += 2147483647;
    State[i] = word;
  }
  Front = Separation;
  Rear = 0;
  for (int i = 0; i < DiscardedDraws; ++i) next_word();
  Seeded = true;
}

}  // namespace

extern "C" {

void srand(unsigned value) { seed(value); }

int rand(void) {
  if (!Seeded) seed(1);  // as if srand(1) had been called
  return static_cast<int>(next_word());
}

}
