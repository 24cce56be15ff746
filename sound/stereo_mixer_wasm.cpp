// The stereo block kernel with WebAssembly SIMD: 4 frames per register, 4 registers a block, as
// with SSSE3 (the byte swizzle gives 0 for an index of 16 or more, as the x86 shuffle does for
// one with its top bit set). Built when the build enables SIMD (-msimd128).
#include "sound/stereo_mixer_blocks.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#define KERNEL_TARGET
#include "sound/stereo_mixer_block_loop.h"

namespace {

struct WasmSimd {
  using V = v128_t;
  static constexpr int Width = 4;
  static V splat(int32_t value) { return wasm_i32x4_splat(value); }
  static V load(const void* p) { return wasm_v128_load(p); }
  static void store(void* p, V v) { wasm_v128_store(p, v); }
  static V bytes(const int8_t* p) { return wasm_v128_load(p); }
  static V add(V a, V b) { return wasm_i32x4_add(a, b); }
  static V sub(V a, V b) { return wasm_i32x4_sub(a, b); }
  static V and_(V a, V b) { return wasm_v128_and(a, b); }
  static V or_(V a, V b) { return wasm_v128_or(a, b); }
  static V greater(V a, V b) { return wasm_i32x4_gt(a, b); }
  static V shuffle(V bytes, V index) { return wasm_i8x16_swizzle(bytes, index); }
  static V madd(V a, V b) { return wasm_i32x4_dot_i16x8(a, b); }
  template <int N>
  static V shift_left(V a) { return wasm_i32x4_shl(a, N); }
  template <int N>
  static V shift_right(V a) { return wasm_u32x4_shr(a, N); }
  template <int N>
  static V shift_right_signed(V a) { return wasm_i32x4_shr(a, N); }
  static void clamp16(V& a, V& b) {
    const V packed = wasm_i16x8_narrow_i32x4(a, b);
    a = wasm_u32x4_extend_low_u16x8(packed);
    b = wasm_u32x4_extend_high_u16x8(packed);
  }
};

void interleave(const int32_t* left, const int32_t* right, int16_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 8 <= count; n += 8) {
    const v128_t l = wasm_i16x8_narrow_i32x4(wasm_v128_load(left + n), wasm_v128_load(left + n + 4));
    const v128_t r = wasm_i16x8_narrow_i32x4(wasm_v128_load(right + n), wasm_v128_load(right + n + 4));
    wasm_v128_store(out + 2 * n, wasm_i16x8_shuffle(l, r, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(out + 2 * n + 8, wasm_i16x8_shuffle(l, r, 4, 12, 5, 13, 6, 14, 7, 15));
  }
  for (; n < count; ++n) {
    out[2 * n] = static_cast<int16_t>(left[n] < -32768 ? -32768 : (left[n] > 32767 ? 32767 : left[n]));
    out[2 * n + 1] = static_cast<int16_t>(right[n] < -32768 ? -32768 : (right[n] > 32767 ? 32767 : right[n]));
  }
}

}  // namespace

const StereoKernels WasmSimdStereoBlocks = stereo_kernels_of<WasmSimd, interleave>();

#endif
