// The block kernel with 256-bit registers: 8 output samples per register, each 128-bit half
// shuffling its own copy of the voice's 16 bytes. Built for any x86 processor and run only on
// one that has AVX2 (the mixer checks).
#include "sound/mixer_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define MIXER_AVX2 __attribute__((target("avx2")))

namespace {

// One lane's read of a block in the pair layout: outputs 0-7 in `low`, 8-15 in `high`, each
// sample value + 128 in the lane's 16-bit word (`word` 0 low, 1 high) of every 32-bit element, 0
// in the other word.
struct Reads {
  __m256i low, high;
};

MIXER_AVX2 inline Reads read_block(const KernelLane& lane, int word, const int8_t* data, uint64_t position,
                                   __m256i fraction) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + (position >> 32)));
  const __m256i values = _mm256_xor_si256(_mm256_broadcastsi128_si256(bytes), flip);
  const __m256i* bound = reinterpret_cast<const __m256i*>(lane.carry_bound);
  const __m256i* index = reinterpret_cast<const __m256i*>(lane.index_base[word]);
  const __m256i carry_low = _mm256_cmpgt_epi32(fraction, _mm256_load_si256(bound));
  const __m256i carry_high = _mm256_cmpgt_epi32(fraction, _mm256_load_si256(bound + 1));
  const __m256i index_low = _mm256_sub_epi16(_mm256_load_si256(index), carry_low);
  const __m256i index_high = _mm256_sub_epi16(_mm256_load_si256(index + 1), carry_high);
  return {_mm256_shuffle_epi8(values, index_low), _mm256_shuffle_epi8(values, index_high)};
}

// frac(position) ^ 0x80000000 in every element; adding the block step's fraction keeps it so.
MIXER_AVX2 inline __m256i signed_fraction(uint64_t position) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(position) ^ 0x80000000u));
}

template <int Lanes, bool First>
MIXER_AVX2 void mix_blocks(KernelLane* const* lanes, int32_t* mix, int32_t blocks, int32_t base) {
  constexpr int Pairs = (Lanes + 1) / 2;
  __m256i multiplier[Pairs];
  KERNEL_UNROLL
  for (int p = 0; p < Pairs; ++p) {
    const uint32_t high = 2 * p + 1 < Lanes ? static_cast<uint32_t>(lanes[2 * p + 1]->multiplier) : 0;
    multiplier[p] = _mm256_set1_epi32(static_cast<int32_t>((high << 16) | static_cast<uint32_t>(lanes[2 * p]->multiplier)));
  }
  const KernelLane* lane[Lanes];
  const int8_t* data[Lanes];
  uint64_t position[Lanes], step[Lanes];
  __m256i fraction[Lanes], fraction_step[Lanes];
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) {
    lane[k] = lanes[k];
    data[k] = lanes[k]->data;
    position[k] = lanes[k]->position;
    step[k] = lanes[k]->block_step;
    fraction[k] = signed_fraction(position[k]);
    fraction_step[k] = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step[k])));
  }
  const __m256i start = _mm256_set1_epi32(base);
  for (int32_t block = 0; block < blocks; ++block) {
    __m256i* target = reinterpret_cast<__m256i*>(mix + BlockSamples * block);
    __m256i sum_low = First ? start : _mm256_loadu_si256(target);
    __m256i sum_high = First ? start : _mm256_loadu_si256(target + 1);
    KERNEL_UNROLL
    for (int p = 0; p < Pairs; ++p) {
      Reads reads = read_block(*lane[2 * p], 0, data[2 * p], position[2 * p], fraction[2 * p]);
      if (2 * p + 1 < Lanes) {
        const int k = 2 * p + 1;
        const Reads other = read_block(*lane[k], 1, data[k], position[k], fraction[k]);
        reads.low = _mm256_or_si256(reads.low, other.low);
        reads.high = _mm256_or_si256(reads.high, other.high);
      }
      sum_low = _mm256_add_epi32(sum_low, _mm256_madd_epi16(reads.low, multiplier[p]));
      sum_high = _mm256_add_epi32(sum_high, _mm256_madd_epi16(reads.high, multiplier[p]));
    }
    _mm256_storeu_si256(target, sum_low);
    _mm256_storeu_si256(target + 1, sum_high);
    KERNEL_UNROLL
    for (int k = 0; k < Lanes; ++k) {
      position[k] += step[k];
      fraction[k] = _mm256_add_epi32(fraction[k], fraction_step[k]);
    }
  }
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) lanes[k]->position = position[k];
}

// The in-lane packs interleave the two registers' halves; the permute puts them back in order.
MIXER_AVX2 void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mix + n));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mix + n + 8));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * n), packed);
  }
  for (; n < count; ++n) {
    const int32_t value = mix[n] < -32768 ? -32768 : (mix[n] > 32767 ? 32767 : mix[n]);
    const int16_t sample = static_cast<int16_t>(value);
    __builtin_memcpy(out + 2 * n, &sample, sizeof sample);
  }
}

MIXER_AVX2 void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t n = 0;
  for (; n + 32 <= count; n += 32) {
    const __m256i* from = reinterpret_cast<const __m256i*>(mix + n);
    const __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(from), 9);
    const __m256i b = _mm256_srai_epi32(_mm256_loadu_si256(from + 1), 9);
    const __m256i c = _mm256_srai_epi32(_mm256_loadu_si256(from + 2), 9);
    const __m256i d = _mm256_srai_epi32(_mm256_loadu_si256(from + 3), 9);
    const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), _mm256_xor_si256(ordered, flip));
  }
  for (; n < count; ++n) {
    const int32_t value = mix[n] >> 9;
    out[n] = static_cast<uint8_t>((value < -128 ? -128 : (value > 127 ? 127 : value)) + 128);
  }
}

}  // namespace

const BlockKernels Avx2Blocks = {
    {mix_blocks<1, true>, mix_blocks<2, true>, mix_blocks<3, true>, mix_blocks<4, true>},
    {mix_blocks<1, false>, mix_blocks<2, false>, mix_blocks<3, false>, mix_blocks<4, false>},
    convert_16,
    convert_8};

#endif
