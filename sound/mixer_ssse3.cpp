// The block kernel with 128-bit registers: 4 output samples per register, 4 registers a block.
// Built for any x86 processor and run only on one that has SSSE3 (the mixer checks).
#include "sound/mixer_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define MIXER_SSSE3 __attribute__((target("ssse3")))

namespace {

constexpr int Quarters = BlockSamples / 4;

// One lane's read of a block in the pair layout: 4 outputs per register, each sample value + 128
// in the lane's 16-bit word (`word` 0 low, 1 high) of every 32-bit element, 0 in the other word.
struct Reads {
  __m128i quarter[Quarters];
};

MIXER_SSSE3 inline Reads read_block(const KernelLane& lane, int word, const int8_t* data, uint64_t position,
                                    __m128i fraction) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + (position >> 32)));
  const __m128i values = _mm_xor_si128(bytes, flip);
  const __m128i* bound = reinterpret_cast<const __m128i*>(lane.carry_bound);
  const __m128i* index = reinterpret_cast<const __m128i*>(lane.index_base[word]);
  Reads reads;
  KERNEL_UNROLL
  for (int q = 0; q < Quarters; ++q) {
    const __m128i carry = _mm_cmpgt_epi32(fraction, _mm_load_si128(bound + q));
    reads.quarter[q] = _mm_shuffle_epi8(values, _mm_sub_epi16(_mm_load_si128(index + q), carry));
  }
  return reads;
}

// frac(position) ^ 0x80000000 in every element; adding the block step's fraction keeps it so.
MIXER_SSSE3 inline __m128i signed_fraction(uint64_t position) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(position) ^ 0x80000000u));
}

template <int Lanes, bool First>
MIXER_SSSE3 void mix_blocks(KernelLane* const* lanes, int32_t* mix, int32_t blocks, int32_t base) {
  constexpr int Pairs = (Lanes + 1) / 2;
  __m128i multiplier[Pairs];
  KERNEL_UNROLL
  for (int p = 0; p < Pairs; ++p) {
    const uint32_t high = 2 * p + 1 < Lanes ? static_cast<uint32_t>(lanes[2 * p + 1]->multiplier) : 0;
    multiplier[p] = _mm_set1_epi32(static_cast<int32_t>((high << 16) | static_cast<uint32_t>(lanes[2 * p]->multiplier)));
  }
  const KernelLane* lane[Lanes];
  const int8_t* data[Lanes];
  uint64_t position[Lanes], step[Lanes];
  __m128i fraction[Lanes], fraction_step[Lanes];
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) {
    lane[k] = lanes[k];
    data[k] = lanes[k]->data;
    position[k] = lanes[k]->position;
    step[k] = lanes[k]->block_step;
    fraction[k] = signed_fraction(position[k]);
    fraction_step[k] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step[k])));
  }
  const __m128i start = _mm_set1_epi32(base);
  for (int32_t block = 0; block < blocks; ++block) {
    __m128i* target = reinterpret_cast<__m128i*>(mix + BlockSamples * block);
    __m128i sum[Quarters];
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) sum[q] = First ? start : _mm_loadu_si128(target + q);
    KERNEL_UNROLL
    for (int p = 0; p < Pairs; ++p) {
      Reads reads = read_block(*lane[2 * p], 0, data[2 * p], position[2 * p], fraction[2 * p]);
      if (2 * p + 1 < Lanes) {
        const int k = 2 * p + 1;
        const Reads other = read_block(*lane[k], 1, data[k], position[k], fraction[k]);
        KERNEL_UNROLL
        for (int q = 0; q < Quarters; ++q) reads.quarter[q] = _mm_or_si128(reads.quarter[q], other.quarter[q]);
      }
      KERNEL_UNROLL
      for (int q = 0; q < Quarters; ++q)
        sum[q] = _mm_add_epi32(sum[q], _mm_madd_epi16(reads.quarter[q], multiplier[p]));
    }
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) _mm_storeu_si128(target + q, sum[q]);
    KERNEL_UNROLL
    for (int k = 0; k < Lanes; ++k) {
      position[k] += step[k];
      fraction[k] = _mm_add_epi32(fraction[k], fraction_step[k]);
    }
  }
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) lanes[k]->position = position[k];
}

MIXER_SSSE3 void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 8 <= count; n += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + n));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + n + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), _mm_packs_epi32(low, high));
  }
  for (; n < count; ++n) {
    const int32_t value = mix[n] < -32768 ? -32768 : (mix[n] > 32767 ? 32767 : mix[n]);
    const int16_t sample = static_cast<int16_t>(value);
    __builtin_memcpy(out + 2 * n, &sample, sizeof sample);
  }
}

MIXER_SSSE3 void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  int32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m128i* from = reinterpret_cast<const __m128i*>(mix + n);
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(from), 9);
    const __m128i b = _mm_srai_epi32(_mm_loadu_si128(from + 1), 9);
    const __m128i c = _mm_srai_epi32(_mm_loadu_si128(from + 2), 9);
    const __m128i d = _mm_srai_epi32(_mm_loadu_si128(from + 3), 9);
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_xor_si128(bytes, flip));
  }
  for (; n < count; ++n) {
    const int32_t value = mix[n] >> 9;
    out[n] = static_cast<uint8_t>((value < -128 ? -128 : (value > 127 ? 127 : value)) + 128);
  }
}

}  // namespace

const BlockKernels Ssse3Blocks = {
    {mix_blocks<1, true>, mix_blocks<2, true>, mix_blocks<3, true>, mix_blocks<4, true>},
    {mix_blocks<1, false>, mix_blocks<2, false>, mix_blocks<3, false>, mix_blocks<4, false>},
    convert_16,
    convert_8};

#endif
