// The operations of the kernels with 256-bit registers (8 output samples per register, each
// 128-bit half shuffling its own copy of the voice's 16 bytes) and their conversions, shared by
// the AVX2 kernel and the one with VNNI's multiply-add. Included by those kernel files only, with
// KERNEL_TARGET (and KERNEL_VNNI for the multiply-add) defined; each has its own copy in its
// unnamed namespace.
#pragma once
#include <immintrin.h>

#include "sound/mixer_block_loop.h"

namespace {

// A block in two registers: outputs 0-7 in `low`, 8-15 in `high`.
struct Avx2 {
  struct Block {
    __m256i low, high;
  };
  using Splat = __m256i;

  KERNEL_TARGET static Splat splat(uint32_t value) { return _mm256_set1_epi32(static_cast<int32_t>(value)); }
  KERNEL_TARGET static Block start(int32_t base) { return {_mm256_set1_epi32(base), _mm256_set1_epi32(base)}; }
  KERNEL_TARGET static Block load(const int32_t* mix) {
    const __m256i* from = reinterpret_cast<const __m256i*>(mix);
    return {_mm256_loadu_si256(from), _mm256_loadu_si256(from + 1)};
  }
  KERNEL_TARGET static void store(int32_t* mix, Block block) {
    __m256i* to = reinterpret_cast<__m256i*>(mix);
    _mm256_storeu_si256(to, block.low);
    _mm256_storeu_si256(to + 1, block.high);
  }
  // The in-lane pack interleaves the two registers' halves: in order when `low` holds outputs 0-3
  // and 8-11 and `high` 4-7 and 12-15 (Packed), else the permute puts them back in order.
  template <bool Packed>
  KERNEL_TARGET static void store_16(uint8_t* out, Block block) {
    const __m256i packed = _mm256_packs_epi32(block.low, block.high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Packed ? packed : _mm256_permute4x64_epi64(packed, 0xD8));
  }
  template <bool Packed, typename Value>
  KERNEL_TARGET static void copy(Value* to, const Value* from) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(from) + 1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), Packed ? _mm256_permute2x128_si256(a, b, 0x20) : a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(to) + 1, Packed ? _mm256_permute2x128_si256(a, b, 0x31) : b);
  }
  // Each 128-bit half shuffles its own copy of the lane's 16 bytes.
  KERNEL_TARGET static Block read(const int32_t* carry_bound, const uint32_t* index_base, const int8_t* bytes, Splat fraction) {
    const __m256i values = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    const __m256i* bound = reinterpret_cast<const __m256i*>(carry_bound);
    const __m256i* index = reinterpret_cast<const __m256i*>(index_base);
    const __m256i no_carry_low = _mm256_cmpgt_epi32(fraction, _mm256_load_si256(bound));
    const __m256i no_carry_high = _mm256_cmpgt_epi32(fraction, _mm256_load_si256(bound + 1));
    const __m256i index_low = _mm256_add_epi8(no_carry_low, _mm256_load_si256(index));
    const __m256i index_high = _mm256_add_epi8(no_carry_high, _mm256_load_si256(index + 1));
    return {_mm256_shuffle_epi8(values, index_low), _mm256_shuffle_epi8(values, index_high)};
  }
  KERNEL_TARGET static Block merge(Block a, Block b) {
    return {_mm256_or_si256(a.low, b.low), _mm256_or_si256(a.high, b.high)};
  }
  KERNEL_TARGET static Block multiply(Block reads, Splat multiplier) {
    return {_mm256_madd_epi16(reads.low, multiplier), _mm256_madd_epi16(reads.high, multiplier)};
  }
  // With VNNI one instruction multiplies, adds each pair and adds it to the terms.
  KERNEL_TARGET static Block accumulate(Block terms, Block reads, Splat multiplier) {
#if defined(KERNEL_VNNI)
    return {_mm256_dpwssd_epi32(terms.low, reads.low, multiplier),
            _mm256_dpwssd_epi32(terms.high, reads.high, multiplier)};
#else
    return {_mm256_add_epi32(terms.low, _mm256_madd_epi16(reads.low, multiplier)),
            _mm256_add_epi32(terms.high, _mm256_madd_epi16(reads.high, multiplier))};
#endif
  }
  KERNEL_TARGET static Block unscale(Block terms) {
    return {_mm256_srai_epi32(terms.low, 8), _mm256_srai_epi32(terms.high, 8)};
  }
  KERNEL_TARGET static Block add(Block a, Block b) {
    return {_mm256_add_epi32(a.low, b.low), _mm256_add_epi32(a.high, b.high)};
  }
  KERNEL_TARGET static Splat advance(Splat fraction, Splat step) { return _mm256_sub_epi32(fraction, step); }
};

// The in-lane packs interleave the two registers' halves; the permute puts them back in order.
KERNEL_TARGET void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mix + n));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mix + n + 8));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * n), packed);
  }
  convert_16_rest(mix, out, n, count);
}

KERNEL_TARGET void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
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
  convert_8_rest(mix, out, n, count);
}

}  // namespace
