// The block kernel with 128-bit registers: 4 output samples per register, 4 registers a block.
// Built for any x86 processor and run only on one that has SSSE3 (the mixer checks).
#include "sound/mixer_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KERNEL_TARGET __attribute__((target("ssse3")))
#include "sound/mixer_block_loop.h"

namespace {

constexpr int Quarters = BlockSamples / 4;

// A block in four registers of 4 outputs each.
struct Ssse3 {
  // Element i of quarter[q] is output 4q + i. The operations below keep that order, so a lane's
  // reads, the start value and the sums line up without any shuffling.
  struct Block {
    __m128i quarter[Quarters];
  };
  using Splat = __m128i;

  KERNEL_TARGET static Splat splat(uint32_t value) { return _mm_set1_epi32(static_cast<int32_t>(value)); }
  KERNEL_TARGET static Block start(int32_t base) {
    Block block;
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) block.quarter[q] = _mm_set1_epi32(base);
    return block;
  }
  // mix comes with no alignment promise, hence the unaligned loads here and in store; out is
  // treated the same way.
  KERNEL_TARGET static Block load(const int32_t* mix) {
    Block block;
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) block.quarter[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix) + q);
    return block;
  }
  KERNEL_TARGET static void store(int32_t* mix, const Block& block) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) _mm_storeu_si128(reinterpret_cast<__m128i*>(mix) + q, block.quarter[q]);
  }
  // The pack keeps the order: Packed changes nothing.
  template <bool Packed, typename Value>
  KERNEL_TARGET static void copy(Value* to, const Value* from) {
    // Aligned moves are allowed at both ends: KernelConstants and the loop's LaneConstants declare
    // their arrays alignas(32).
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q)
      _mm_store_si128(reinterpret_cast<__m128i*>(to) + q, _mm_load_si128(reinterpret_cast<const __m128i*>(from) + q));
  }
  template <bool Packed>
  KERNEL_TARGET static void store_16(uint8_t* out, const Block& block) {
    // Two quarters make one register of eight samples, so q = 0 and 2 write bytes 0-15 and 16-31.
    // The pack saturates: a sum of 40000 goes out as 32767.
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; q += 2)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + q / 2, _mm_packs_epi32(block.quarter[q], block.quarter[q + 1]));
  }
  KERNEL_TARGET static Block read(const int32_t* carry_bound, const uint32_t* index_base, const int8_t* bytes, Splat fraction) {
    // Loads all 16 bytes however few the step reaches, so they must be readable even at the end of
    // the sample.
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i* bound = reinterpret_cast<const __m128i*>(carry_bound);
    const __m128i* index = reinterpret_cast<const __m128i*>(index_base);
    Block reads;
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) {
      // With a position fraction of 0.75 (0xC0000000) the splat holds 0xBFFFFFFF. For lo_k =
      // 0x40000000 the bound is 0xBFFFFFFF too: not greater, mask 0, a carry, as 0.75 + 0.25
      // reaches 1. At fraction 0.5 the splat is -1, which is greater: no carry.
      const __m128i no_carry = _mm_cmpgt_epi32(fraction, _mm_load_si128(bound + q));
      // The add must be per byte: 0x81 + 0xFF overflows, and in a 32-bit add it would spill into
      // the neighbouring index.
      reads.quarter[q] = _mm_shuffle_epi8(values, _mm_add_epi8(no_carry, _mm_load_si128(index + q)));
    }
    return reads;
  }
  // OR is enough because an even lane fills only byte 1 of each element and an odd lane only byte
  // 3.
  KERNEL_TARGET static Block merge(Block a, const Block& b) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) a.quarter[q] = _mm_or_si128(a.quarter[q], b.quarter[q]);
    return a;
  }
  // Bytes 10 and -3 with multipliers 100 and 200 give 2560 x 100 - 768 x 200 = 102400, which
  // unscale turns into 400.
  KERNEL_TARGET static Block multiply(Block reads, Splat multiplier) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) reads.quarter[q] = _mm_madd_epi16(reads.quarter[q], multiplier);
    return reads;
  }
  KERNEL_TARGET static Block accumulate(Block terms, const Block& reads, Splat multiplier) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q)
      terms.quarter[q] = _mm_add_epi32(terms.quarter[q], _mm_madd_epi16(reads.quarter[q], multiplier));
    return terms;
  }
  KERNEL_TARGET static Block unscale(Block terms) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) terms.quarter[q] = _mm_srai_epi32(terms.quarter[q], 8);
    return terms;
  }
  KERNEL_TARGET static Block add(Block a, const Block& b) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) a.quarter[q] = _mm_add_epi32(a.quarter[q], b.quarter[q]);
    return a;
  }
  // Wrapping modulo 2^32 is intended: the whole part is carried in the loop's 64-bit offset, and
  // only the fraction matters here.
  KERNEL_TARGET static Splat advance(Splat fraction, Splat step) { return _mm_sub_epi32(fraction, step); }
};

KERNEL_TARGET void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  // Whole groups of eight only; for count = 20 the loop converts 0 to 15 and convert_16_rest the
  // last four.
  for (; n + 8 <= count; n += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + n));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + n + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), _mm_packs_epi32(low, high));
  }
  convert_16_rest(mix, out, n, count);
}

KERNEL_TARGET void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  int32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m128i* from = reinterpret_cast<const __m128i*>(mix + n);
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(from), 9);
    const __m128i b = _mm_srai_epi32(_mm_loadu_si128(from + 1), 9);
    const __m128i c = _mm_srai_epi32(_mm_loadu_si128(from + 2), 9);
    const __m128i d = _mm_srai_epi32(_mm_loadu_si128(from + 3), 9);
    // Clamping to 16 bits first cannot alter the result, since the byte range lies inside it. A
    // sum of 70000 becomes 136 after the shift, then 127, and 255 once flipped.
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    // Flipping the top bit of a signed byte adds 128: -128 becomes 0, 0 becomes 128.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_xor_si128(bytes, flip));
  }
  convert_8_rest(mix, out, n, count);
}

}  // namespace

// A namespace-scope const is local to its file by default; the extern declaration in
// mixer_blocks.h is what lets the mixer link to this table.
const BlockKernels Ssse3Blocks = block_kernels_of<Ssse3, convert_16, convert_8>();

#endif
