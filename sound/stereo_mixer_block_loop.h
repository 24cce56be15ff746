// The loop that every stereo block kernel runs, written once over an instruction set's
// operations `Ops`. Included by the kernel files only, after they define KERNEL_TARGET (the
// function attribute for their instruction set, empty where the whole build targets it).
// Everything here is in an unnamed namespace: each kernel file has its own copy.
//
// `Ops` provides, all inline, on V (Width 32-bit elements, one per output frame):
//   splat(value), load(p), store(p, v), bytes(p) (the 16 bytes at p, in every 128-bit half)
//   add, sub, and_, or_, greater (signed 32-bit), shuffle(bytes, index) (per 128-bit half, an
//   index with its top bit set gives 0), madd (16-bit multiply-add into 32 bits), shift_left<N>,
//   shift_right<N> (logical), shift_right_signed<N> (arithmetic), and clamp16(a, b): the low
//   16-bit word of each element of a and b, as a and b clamped to -32768..32767 (high words 0).
#pragma once
#include "sound/stereo_mixer_blocks.h"

#ifndef KERNEL_TARGET
#error "KERNEL_TARGET must be defined before the stereo block loop is included"
#endif

#if defined(__clang__)
#define STEREO_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define STEREO_UNROLL _Pragma("GCC unroll 4")
#else
#define STEREO_UNROLL
#endif

namespace {

template <typename Ops, int32_t Mode>
KERNEL_TARGET void stereo_blocks(StereoLane& lane, int32_t* left, int32_t* right, int32_t blocks) {
  using V = typename Ops::V;
  constexpr int Width = Ops::Width;
  constexpr int Registers = StereoBlockFrames / Width;
  constexpr bool Linear = Mode == StereoLinear;
  constexpr bool Cubic = Mode == StereoCubic;
  V carry_bound[Registers], fraction_offset[Registers], first_pair[Registers], second_pair[Registers];
  STEREO_UNROLL
  for (int r = 0; r < Registers; ++r) {
    carry_bound[r] = Ops::load(lane.carry_bound + Width * r);
    fraction_offset[r] = Ops::load(lane.fraction_offset + Width * r);
    first_pair[r] = Ops::load(lane.first_pair + 4 * Width * r);
    second_pair[r] = Ops::load(lane.second_pair + 4 * Width * r);
  }
  const V left_multiplier = Ops::splat(lane.left), right_multiplier = Ops::splat(lane.right);
  const V carry_step = Ops::splat(0x01000100), low_word = Ops::splat(0xFFFF);
  const V full = Ops::splat(256), unit = Ops::splat(16384);
  const int8_t* const bytes = lane.bytes;
  const int64_t origin = lane.origin;
  uint64_t position = lane.position;
  const uint64_t block_step = lane.block_step;
  for (int32_t block = 0; block < blocks; ++block) {
    const uint32_t fraction = static_cast<uint32_t>(position);
    const V loaded = Ops::bytes(bytes + (static_cast<int64_t>(position >> 32) - origin));
    const V flipped = Ops::splat(static_cast<int32_t>(fraction ^ 0x80000000u));
    const V fraction_here = Ops::splat(static_cast<int32_t>(fraction));
    V value[Registers];
    STEREO_UNROLL
    for (int r = 0; r < Registers; ++r) {
      const V carry = Ops::and_(Ops::greater(flipped, carry_bound[r]), carry_step);
      const V first = Ops::shuffle(loaded, Ops::add(first_pair[r], carry));
      if (Linear) {
        const V weight = Ops::template shift_right<24>(Ops::add(fraction_here, fraction_offset[r]));
        const V weights = Ops::or_(Ops::template shift_left<16>(weight), Ops::sub(full, weight));
        value[r] = Ops::template shift_right<8>(Ops::madd(first, weights));
      } else if (Cubic) {
        const V second = Ops::shuffle(loaded, Ops::add(second_pair[r], carry));
        const V x = Ops::template shift_right<19>(Ops::add(fraction_here, fraction_offset[r]));
        const V a = Ops::template shift_right<13>(Ops::madd(x, x));
        const V b = Ops::template shift_right<13>(Ops::madd(a, x));
        const V a2 = Ops::add(a, a), b3 = Ops::add(Ops::add(b, b), b);
        const V w0 = Ops::sub(Ops::sub(a2, x), b);
        const V w1 = Ops::add(Ops::sub(b3, Ops::add(Ops::add(a2, a2), a)), unit);
        const V w2 = Ops::sub(Ops::add(Ops::add(a2, a2), x), b3);
        const V w3 = Ops::sub(b, a);
        const V first_weights = Ops::or_(Ops::and_(w0, low_word), Ops::template shift_left<16>(w1));
        const V second_weights = Ops::or_(Ops::and_(w2, low_word), Ops::template shift_left<16>(w3));
        value[r] = Ops::template shift_right_signed<14>(
            Ops::add(Ops::madd(first, first_weights), Ops::madd(second, second_weights)));
      } else {
        value[r] = first;
      }
    }
    if (Cubic) {
      STEREO_UNROLL
      for (int r = 0; r < Registers; r += 2) Ops::clamp16(value[r], value[r + 1]);
    }
    int32_t* left_sums = left + StereoBlockFrames * block;
    int32_t* right_sums = right + StereoBlockFrames * block;
    STEREO_UNROLL
    for (int r = 0; r < Registers; ++r) {
      const V l = Ops::template shift_right_signed<8>(Ops::madd(value[r], left_multiplier));
      const V rr = Ops::template shift_right_signed<8>(Ops::madd(value[r], right_multiplier));
      Ops::store(left_sums + Width * r, Ops::add(Ops::load(left_sums + Width * r), l));
      Ops::store(right_sums + Width * r, Ops::add(Ops::load(right_sums + Width * r), rr));
    }
    position += block_step;
  }
  lane.position = position;
}

template <typename Ops, StereoInterleave Interleave>
constexpr StereoKernels stereo_kernels_of() {
  return {{stereo_blocks<Ops, StereoNearest>, stereo_blocks<Ops, StereoLinear>, stereo_blocks<Ops, StereoCubic>},
          Interleave};
}

}  // namespace
