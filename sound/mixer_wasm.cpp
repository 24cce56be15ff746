// The block kernel with WebAssembly SIMD: 4 output samples per register, 4 registers a block, as
// with SSSE3 (the byte swizzle gives 0 for an index of 16 or more, as the x86 shuffle does for
// 0x80). WebAssembly has no run-time feature test: the kernel exists when the build enables
// SIMD (-msimd128), and the mixer then uses it.
#include "sound/mixer_blocks.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#define KERNEL_TARGET
#include "sound/mixer_block_loop.h"

namespace {

constexpr int Quarters = BlockSamples / 4;

// A block in four registers of 4 outputs each.
struct WasmSimd {
  // Element i of quarter[q] is output 4q + i, in the sums as in the constants, so that each
  // operation can work on the quarters independently.
  struct Block {
    v128_t quarter[Quarters];
  };
  using Splat = v128_t;

  static Splat splat(uint32_t value) { return wasm_i32x4_splat(static_cast<int32_t>(value)); }
  static Block start(int32_t base) {
    Block block;
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) block.quarter[q] = wasm_i32x4_splat(base);
    return block;
  }
  static Block load(const int32_t* mix) {
    Block block;
    // The pointer counts 32-bit values, so 4 * q moves on by one 16-byte register. wasm_v128_load
    // accepts any alignment, which is why copy and read use it as well.
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) block.quarter[q] = wasm_v128_load(mix + 4 * q);
    return block;
  }
  static void store(int32_t* mix, const Block& block) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) wasm_v128_store(mix + 4 * q, block.quarter[q]);
  }
  // The narrowing keeps the order: Packed changes nothing.
  template <bool Packed, typename Value>
  static void copy(Value* to, const Value* from) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) wasm_v128_store(to + 4 * q, wasm_v128_load(from + 4 * q));
  }
  template <bool Packed>
  static void store_16(uint8_t* out, const Block& block) {
    // q takes the values 0 and 2, so 8 * q is byte 0, then byte 16. Each narrowing joins two
    // quarters into eight samples and saturates as signed: -40000 becomes -32768.
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; q += 2)
      wasm_v128_store(out + 8 * q, wasm_i16x8_narrow_i32x4(block.quarter[q], block.quarter[q + 1]));
  }
  static Block read(const int32_t* carry_bound, const uint32_t* index_base, const int8_t* bytes, Splat fraction) {
    const v128_t values = wasm_v128_load(bytes);
    Block reads;
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) {
      // All ones where output k needs no carry, 0 where it does; as bytes, the mask is -1 or 0 for
      // each index.
      const v128_t no_carry = wasm_i32x4_gt(fraction, wasm_v128_load(carry_bound + 4 * q));
      // For hi_k = 2 the stored index is 3: the mask makes it 2, or leaves 3 when the fraction
      // carries. A step's hi_k is at most 14, so a real index never passes 15.
      const v128_t index = wasm_i8x16_add(no_carry, wasm_v128_load(index_base + 4 * q));
      // Both 0x80 and 0x81 are above 15, so the unused bytes come out as zero with or without the
      // carry.
      reads.quarter[q] = wasm_i8x16_swizzle(values, index);
    }
    return reads;
  }
  // The two lanes occupy different 16-bit words and the other word is zero, so OR joins them
  // without loss.
  static Block merge(Block a, const Block& b) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) a.quarter[q] = wasm_v128_or(a.quarter[q], b.quarter[q]);
    return a;
  }
  // Each 32-bit element gets low word x low multiplier + high word x high multiplier. With an odd
  // number of lanes the last pair's high word is zero and adds nothing.
  static Block multiply(Block reads, Splat multiplier) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) reads.quarter[q] = wasm_i32x4_dot_i16x8(reads.quarter[q], multiplier);
    return reads;
  }
  static Block accumulate(Block terms, const Block& reads, Splat multiplier) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q)
      terms.quarter[q] = wasm_i32x4_add(terms.quarter[q], wasm_i32x4_dot_i16x8(reads.quarter[q], multiplier));
    return terms;
  }
  // The shift has to be the signed one: a term of -256000 must become -1000, and a logical shift
  // would turn it into a large positive value.
  static Block unscale(Block terms) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) terms.quarter[q] = wasm_i32x4_shr(terms.quarter[q], 8);
    return terms;
  }
  static Block add(Block a, const Block& b) {
    KERNEL_UNROLL
    for (int q = 0; q < Quarters; ++q) a.quarter[q] = wasm_i32x4_add(a.quarter[q], b.quarter[q]);
    return a;
  }
  // The fraction is stored complemented, so moving forward subtracts: 0xBFFFFFFF (0.75) less a
  // step of 0x80000000 gives 0x3FFFFFFF, which stands for 0.25.
  static Splat advance(Splat fraction, Splat step) { return wasm_i32x4_sub(fraction, step); }
};

void convert_16(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 8 <= count; n += 8)
    wasm_v128_store(out + 2 * n, wasm_i16x8_narrow_i32x4(wasm_v128_load(mix + n), wasm_v128_load(mix + n + 4)));
  convert_16_rest(mix, out, n, count);
}

void convert_8(const int32_t* mix, uint8_t* out, int32_t count) {
  int32_t n = 0;
  // Needs 16 sums for a full register of bytes; a shorter remainder, or a count below 16, is left
  // to convert_8_rest.
  for (; n + 16 <= count; n += 16) {
    const v128_t a = wasm_i32x4_shr(wasm_v128_load(mix + n), 9);
    const v128_t b = wasm_i32x4_shr(wasm_v128_load(mix + n + 4), 9);
    const v128_t c = wasm_i32x4_shr(wasm_v128_load(mix + n + 8), 9);
    const v128_t d = wasm_i32x4_shr(wasm_v128_load(mix + n + 12), 9);
    const v128_t bytes = wasm_i8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(a, b), wasm_i16x8_narrow_i32x4(c, d));
    // The byte -128 is 0x80, so the XOR moves the signed range -128..127 to 0..255, and silence
    // lands on 128.
    wasm_v128_store(out + n, wasm_v128_xor(bytes, wasm_i8x16_splat(-128)));
  }
  convert_8_rest(mix, out, n, count);
}

}  // namespace

// The extern declaration in mixer_blocks.h gives this const external linkage; without it the name
// would stay private to this file.
const BlockKernels WasmSimdBlocks = block_kernels_of<WasmSimd, convert_16, convert_8>();

#endif
