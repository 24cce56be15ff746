// The stereo block kernel with 256-bit registers: 8 frames per register, each 128-bit half
// shuffling its own copy of the 16 bytes. Built for any x86 processor and run only on one that
// has AVX2 (the mixer checks).
#include "sound/stereo_mixer_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KERNEL_TARGET __attribute__((target("avx2")))
#include "sound/stereo_mixer_block_loop.h"

namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int Width = 8;
  KERNEL_TARGET static V splat(int32_t value) { return _mm256_set1_epi32(value); }
  KERNEL_TARGET static V load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  KERNEL_TARGET static void store(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  KERNEL_TARGET static V bytes(const int8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  KERNEL_TARGET static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  KERNEL_TARGET static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  KERNEL_TARGET static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  KERNEL_TARGET static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  KERNEL_TARGET static V greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
  KERNEL_TARGET static V shuffle(V bytes, V index) { return _mm256_shuffle_epi8(bytes, index); }
  KERNEL_TARGET static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  template <int N>
  KERNEL_TARGET static V shift_left(V a) { return _mm256_slli_epi32(a, N); }
  template <int N>
  KERNEL_TARGET static V shift_right(V a) { return _mm256_srli_epi32(a, N); }
  template <int N>
  KERNEL_TARGET static V shift_right_signed(V a) { return _mm256_srai_epi32(a, N); }
  // The pack works within each 128-bit half, and the unpacks undo exactly that order.
  KERNEL_TARGET static void clamp16(V& a, V& b) {
    const V packed = _mm256_packs_epi32(a, b);
    a = _mm256_unpacklo_epi16(packed, _mm256_setzero_si256());
    b = _mm256_unpackhi_epi16(packed, _mm256_setzero_si256());
  }
};

// The in-lane pack puts frames 0-3 and 8-11 in the low half and 4-7 and 12-15 in the high half;
// the in-lane unpacks then give frames 0-7 and 8-15 in order.
KERNEL_TARGET void interleave(const int32_t* left, const int32_t* right, int16_t* out, int32_t count) {
  int32_t n = 0;
  for (; n + 16 <= count; n += 16) {
    const __m256i l = _mm256_packs_epi32(Avx2::load(left + n), Avx2::load(left + n + 8));
    const __m256i r = _mm256_packs_epi32(Avx2::load(right + n), Avx2::load(right + n + 8));
    const __m256i low = _mm256_unpacklo_epi16(l, r), high = _mm256_unpackhi_epi16(l, r);
    Avx2::store(out + 2 * n, low);
    Avx2::store(out + 2 * n + 16, high);
  }
  for (; n < count; ++n) {
    out[2 * n] = static_cast<int16_t>(left[n] < -32768 ? -32768 : (left[n] > 32767 ? 32767 : left[n]));
    out[2 * n + 1] = static_cast<int16_t>(right[n] < -32768 ? -32768 : (right[n] > 32767 ? 32767 : right[n]));
  }
}

}  // namespace

const StereoKernels Avx2StereoBlocks = stereo_kernels_of<Avx2, interleave>();

#endif
