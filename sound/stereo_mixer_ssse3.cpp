// The stereo block kernel with 128-bit registers: 4 frames per register, 4 registers a block.
// Built for any x86 processor and run only on one that has SSSE3 (the mixer checks).
#include "sound/stereo_mixer_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Has to come before the loop header, which stops the build without it. The attribute lets these
// functions use SSSE3 while the rest of the file keeps the build's own target.
#define KERNEL_TARGET __attribute__((target("ssse3")))
#include "sound/stereo_mixer_block_loop.h"

namespace {

struct Ssse3 {
  using V = __m128i;
  // Sixteen frames over 4 make four registers a block, an even number, as the loop's pairwise
  // clamp16 needs.
  static constexpr int Width = 4;
  KERNEL_TARGET static V splat(int32_t value) { return _mm_set1_epi32(value); }
  KERNEL_TARGET static V load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  KERNEL_TARGET static void store(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  KERNEL_TARGET static V bytes(const int8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  KERNEL_TARGET static V add(V a, V b) { return _mm_add_epi32(a, b); }
  KERNEL_TARGET static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  KERNEL_TARGET static V and_(V a, V b) { return _mm_and_si128(a, b); }
  KERNEL_TARGET static V or_(V a, V b) { return _mm_or_si128(a, b); }
  KERNEL_TARGET static V greater(V a, V b) { return _mm_cmpgt_epi32(a, b); }
  // The one operation here beyond SSE2. An index byte of 0x80 gives 0, which keeps the low byte of
  // each 16-bit word clear.
  KERNEL_TARGET static V shuffle(V bytes, V index) { return _mm_shuffle_epi8(bytes, index); }
  KERNEL_TARGET static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
  template <int N>
  KERNEL_TARGET static V shift_left(V a) { return _mm_slli_epi32(a, N); }
  template <int N>
  KERNEL_TARGET static V shift_right(V a) { return _mm_srli_epi32(a, N); }
  template <int N>
  KERNEL_TARGET static V shift_right_signed(V a) { return _mm_srai_epi32(a, N); }
  // The pack saturates, so 40000 becomes 32767. Unpacking against zero leaves -5 as 0x0000FFFB:
  // the later madd reads the low word as -5, and the zero high word adds nothing.
  KERNEL_TARGET static void clamp16(V& a, V& b) {
    const V packed = _mm_packs_epi32(a, b);
    a = _mm_unpacklo_epi16(packed, _mm_setzero_si128());
    b = _mm_unpackhi_epi16(packed, _mm_setzero_si128());
  }
};

KERNEL_TARGET void interleave(const int32_t* left, const int32_t* right, int16_t* out, int32_t count) {
  int32_t n = 0;
  // Eight frames a pass, with the packs doing the clamping. For a count of 19, two passes write 16
  // frames and the scalar loop below writes the last three with the same limits.
  for (; n + 8 <= count; n += 8) {
    const __m128i l = _mm_packs_epi32(Ssse3::load(left + n), Ssse3::load(left + n + 4));
    const __m128i r = _mm_packs_epi32(Ssse3::load(right + n), Ssse3::load(right + n + 4));
    Ssse3::store(out + 2 * n, _mm_unpacklo_epi16(l, r));
    Ssse3::store(out + 2 * n + 8, _mm_unpackhi_epi16(l, r));
  }
  for (; n < count; ++n) {
    out[2 * n] = static_cast<int16_t>(left[n] < -32768 ? -32768 : (left[n] > 32767 ? 32767 : left[n]));
    out[2 * n + 1] = static_cast<int16_t>(right[n] < -32768 ? -32768 : (right[n] > 32767 ? 32767 : right[n]));
  }
}

}  // namespace

const StereoKernels Ssse3StereoBlocks = stereo_kernels_of<Ssse3, interleave>();

#endif
