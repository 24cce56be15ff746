// The block kernel with WebAssembly SIMD: 4 output samples per register, 4 registers a block, as
// with SSSE3 (the byte swizzle gives 0 for an index of 16 or more, as the x86 shuffle does for
// 0x80). WebAssembly has no run-time feature test: the kernel exists when the build enables
// SIMD (-msimd128), and the mixer then uses it.
#include "sound/mixer_blocks.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace {

constexpr int Quarters = BlockSamples / 4;

// One lane's read of a block in the pair layout: 4 outputs per register, each sample value + 128
// in the lane's 16-bit word (`word` 0 low, 1 high) of every 32-bit element, 0 in the other word.
struct Reads {
  v128_t quarter[Quarters];
};

inline Reads read_block(const KernelLane& lane, int word, const int8_t* data, uint64_t position, v128_t fraction) {
  const v128_t values = wasm_v128_xor(wasm_v128_load(data + (position >> 32)), wasm_i8x16_splat(-128));
  Reads reads;
  KERNEL_UNROLL
  for (int q = 0; q < Quarters; ++q) {
    const v128_t carry = wasm_i32x4_gt(fraction, wasm_v128_load(lane.carry_bound + 4 * q));
    const v128_t index = wasm_i16x8_sub(wasm_v128_load(lane.index_base[word] + 16 * q), carry);
    reads.quarter[q] = wasm_i8x16_swizzle(values, index);
  }
  return reads;
}

// frac(position) ^ 0x80000000 in every element; adding the block step's fraction keeps it so.
inline v128_t signed_fraction(uint64_t position) {
  return wasm_i32x4_splat(static_cast<int32_t>(static_cast<uint32_t>(position) ^ 0x80000000u));
}

template <int Lanes, bool First>
void mix_blocks(KernelLane* const* lanes, int32_t* mix, int32_t blocks, int32_t base) {
  constexpr int Pairs = (Lanes + 1) / 2;
  v128_t multiplier[Pairs];
  KERNEL_UNROLL
  for (int p = 0; p < Pairs; ++p) {
    const uint32_t high = 2 * p + 1 < Lanes ? static_cast<uint32_t>(lanes[2 * p + 1]->multiplier) : 0;
    multiplier[p] = wasm_i32x4_splat(static_cast<int32_t>((high << 16) | static_cast<uint32_t>(lanes[2 * p]->multiplier)));
  }
  const KernelLane* lane[Lanes];
  const int8_t* data[Lanes];
  uint64_t position[Lanes], step[Lanes];
  v128_t fraction[Lanes], fraction_step[Lanes];
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) {
    lane[k] = lanes[k];
    data[k] = lanes[k]->data;
    position[k] = lanes[k]->position;
    step[k] = lanes[k]->block_step;
    fraction[k] = signed_fraction(position[k]);
    fraction_step[k] = wasm_i32x4_splat(static_cast<int32_t>(static_cast<uint32_t>(step[k])));
  }
  const v128_t start = wasm_i32x4_splat(base);
  for (int32_t block = 0; block < blocks; ++block) {
    int32_t* target = mix + BlockSamples * block;
    v128_t sum[Quarters];
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) sum[q] = First ? start : wasm_v128_load(target + 4 * q);
    KERNEL_UNROLL
    for (int p = 0; p < Pairs; ++p) {
      Reads reads = read_block(*lane[2 * p], 0, data[2 * p], position[2 * p], fraction[2 * p]);
      if (2 * p + 1 < Lanes) {
        const int k = 2 * p + 1;
        const Reads other = read_block(*lane[k], 1, data[k], position[k], fraction[k]);
        KERNEL_UNROLL
        for (int q = 0; q < Quarters; ++q) reads.quarter[q] = wasm_v128_or(reads.quarter[q], other.quarter[q]);
      }
      KERNEL_UNROLL
      for (int q = 0; q < Quarters; ++q)
        sum[q] = wasm_i32x4_add(sum[q], wasm_i32x4_dot_i16x8(reads.quarter[q], multiplier[p]));
    }
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) wasm_v128_store(target + 4 * q, sum[q]);
    KERNEL_UNROLL
    for (int k = 0; k < Lanes; ++k) {
      position[k] += step[k];
      fraction[k] = wasm_i32x4_add(fraction[k], fraction_step[k]);
    }
  }
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) lanes[k]->position = position[k];
}

void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 8 <= count; n += 8)
    wasm_v128_store(out + 2 * n, wasm_i16x8_narrow_i32x4(wasm_v128_load(mix + n), wasm_v128_load(mix + n + 4)));
  for (; n < count; ++n) {
    const int32_t value = mix[n] < -32768 ? -32768 : (mix[n] > 32767 ? 32767 : mix[n]);
    const int16_t sample = static_cast<int16_t>(value);
    __builtin_memcpy(out + 2 * n, &sample, sizeof sample);
  }
}

void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const v128_t a = wasm_i32x4_shr(wasm_v128_load(mix + n), 9);
    const v128_t b = wasm_i32x4_shr(wasm_v128_load(mix + n + 4), 9);
    const v128_t c = wasm_i32x4_shr(wasm_v128_load(mix + n + 8), 9);
    const v128_t d = wasm_i32x4_shr(wasm_v128_load(mix + n + 12), 9);
    const v128_t bytes = wasm_i8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(a, b), wasm_i16x8_narrow_i32x4(c, d));
    wasm_v128_store(out + n, wasm_v128_xor(bytes, wasm_i8x16_splat(-128)));
  }
  for (; n < count; ++n) {
    const int32_t value = mix[n] >> 9;
    out[n] = static_cast<uint8_t>((value < -128 ? -128 : (value > 127 ? 127 : value)) + 128);
  }
}

}  // namespace

const BlockKernels WasmSimdBlocks = {
    {mix_blocks<1, true>, mix_blocks<2, true>, mix_blocks<3, true>, mix_blocks<4, true>},
    {mix_blocks<1, false>, mix_blocks<2, false>, mix_blocks<3, false>, mix_blocks<4, false>},
    convert_16,
    convert_8};

#endif
