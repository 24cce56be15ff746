// The loop that every block kernel runs, written once over an instruction set's operations
// `Ops`. Included by the kernel files only, after they define KERNEL_TARGET, the function
// attribute that lets the compiler use their instruction set (empty where the whole build
// targets it). Everything here is in an unnamed namespace: each kernel file has its own copy.
//
// `Ops` provides, all inline:
//   Block      16 values, one per output sample of a block (the sums, or one lane's reads)
//   Splat      one 32-bit value in every element: a pair's multipliers, a lane's fraction
//              (frac(position) ^ 0x7FFFFFFF) or the fraction of its block step
//   read(bound, index, bytes, fraction)  a lane's reads of a block in the pair layout, from the
//              16 bytes at `bytes`, with its carry bounds and the shuffle indices of its word
//   splat(value), start(base), load(mix), store(mix, block)
//   store_16<Packed>(out, block)  the block as 16 clamped native-order 16-bit samples (32 bytes)
//   copy<Packed>(to, from)     16 values of a lane's constants, one per output
//              Packed: the block's values stand in the order in which the instruction set's
//              saturating pack puts them straight out (the 16-bit first pass, where the sums
//              are neither loaded nor stored); the constants are copied into that order.
//   merge(a, b)                the two lanes' reads of a pair in one block (their words differ)
//   multiply(reads, multiplier)          the pair's multiply-add
//   accumulate(terms, reads, multiplier) terms + the pair's multiply-add
//   unscale(terms)             terms >> 8 (the terms carry the reads' factor 256)
//   add(a, b)                  a + b
//   advance(fraction, step)    the fraction one block on: ~(f + s) = ~f - s, so it subtracts the step
#pragma once
#include <cstddef>
#include <cstdint>

#include "sound/mixer_blocks.h"

#ifndef KERNEL_TARGET
#error "KERNEL_TARGET must be defined before the block loop is included"
#endif

namespace {

// The lanes' compare bounds and shuffle indices, copied beside a call's other state so that its
// loop reaches them all from one register.
struct LaneConstants {
  alignas(32) int32_t carry_bound[BlockSamples];
  alignas(32) uint32_t index[BlockSamples];
};

// One block's sums: the lanes' reads from data + the whole part of their offsets, multiplied and
// added in pairs, on top of the base or of what `target` holds. `Based`: a base other than 0.
template <typename Ops, int Lanes, bool First, bool Based>
KERNEL_TARGET inline typename Ops::Block block_sums(const LaneConstants* constants, const int8_t* const* data,
                                                     const uint64_t* offset, const typename Ops::Splat* fraction,
                                                     const typename Ops::Splat* multiplier,
                                                     const typename Ops::Block& start, const int32_t* target) {
  using Block = typename Ops::Block;
  constexpr int Pairs = (Lanes + 1) / 2;
  Block terms;
  KERNEL_UNROLL
  for (int p = 0; p < Pairs; ++p) {
    Block reads = Ops::read(constants[2 * p].carry_bound, constants[2 * p].index, data[2 * p] + (offset[2 * p] >> 32),
                            fraction[2 * p]);
    if (2 * p + 1 < Lanes) {
      const int k = 2 * p + 1;
      reads = Ops::merge(reads, Ops::read(constants[k].carry_bound, constants[k].index, data[k] + (offset[k] >> 32),
                                          fraction[k]));
    }
    terms = p == 0 ? Ops::multiply(reads, multiplier[p]) : Ops::accumulate(terms, reads, multiplier[p]);
  }
  return First && !Based ? Ops::unscale(terms) : Ops::add(First ? start : Ops::load(target), Ops::unscale(terms));
}

// Inside the loop each lane's position is kept less its origin, so that a block reads from
// data + its whole part. With 16-bit output the sums go straight out and are not kept: nothing
// reads them after the last pass. After the whole blocks, the first `tail` samples of one more
// block (its 16 values are mixed, the rest dropped).
template <typename Ops, int Lanes, bool First, bool Sixteen, bool Based>
KERNEL_TARGET void mix_blocks_into(KernelLane* const* lanes, int32_t* mix, uint8_t* out, int32_t blocks,
                                   int32_t tail, int32_t base) {
  using Block = typename Ops::Block;
  using Splat = typename Ops::Splat;
  constexpr int Pairs = (Lanes + 1) / 2;
  constexpr bool Packed = First && Sixteen;
  Splat multiplier[Pairs];
  KERNEL_UNROLL
  for (int p = 0; p < Pairs; ++p) {
    const uint32_t high = 2 * p + 1 < Lanes ? static_cast<uint32_t>(lanes[2 * p + 1]->multiplier) : 0;
    multiplier[p] = Ops::splat((high << 16) | static_cast<uint32_t>(lanes[2 * p]->multiplier));
  }
  LaneConstants constants[Lanes];
  const int8_t* data[Lanes];
  uint64_t offset[Lanes], step[Lanes];
  Splat fraction[Lanes], fraction_step[Lanes];
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) {
    Ops::template copy<Packed>(constants[k].carry_bound, lanes[k]->constants->carry_bound);
    Ops::template copy<Packed>(constants[k].index, lanes[k]->constants->index_base[k % 2]);
    data[k] = lanes[k]->data;
    offset[k] = lanes[k]->position - lanes[k]->origin;
    step[k] = lanes[k]->block_step;
    fraction[k] = Ops::splat(static_cast<uint32_t>(offset[k]) ^ 0x7FFFFFFFu);
    fraction_step[k] = Ops::splat(static_cast<uint32_t>(step[k]));
  }
  const Block start = Ops::start(base);
  for (int32_t block = 0; block < blocks; ++block) {
    int32_t* target = mix + BlockSamples * block;
    const Block sums = block_sums<Ops, Lanes, First, Based>(constants, data, offset, fraction, multiplier, start, target);
    if (Sixteen)
      Ops::template store_16<Packed>(out + 2 * BlockSamples * block, sums);
    else
      Ops::store(target, sums);
    KERNEL_UNROLL
    for (int k = 0; k < Lanes; ++k) {
      offset[k] += step[k];
      fraction[k] = Ops::advance(fraction[k], fraction_step[k]);
    }
  }
  if (tail > 0) {
    // Read through a block of its own: the values beyond the tail stay there.
    int32_t* target = mix + BlockSamples * blocks;
    const Block sums = block_sums<Ops, Lanes, First, Based>(constants, data, offset, fraction, multiplier, start, target);
    alignas(32) int32_t values[BlockSamples];
    if (Sixteen) {
      Ops::template store_16<Packed>(reinterpret_cast<uint8_t*>(values), sums);
      __builtin_memcpy(out + 2 * BlockSamples * blocks, values, 2 * static_cast<std::size_t>(tail));
    } else {
      Ops::store(values, sums);
      __builtin_memcpy(target, values, 4 * static_cast<std::size_t>(tail));
    }
    KERNEL_UNROLL
    for (int k = 0; k < Lanes; ++k) offset[k] += (step[k] >> 4) * static_cast<uint32_t>(tail);  // a sixteenth: one step
  }
  KERNEL_UNROLL
  for (int k = 0; k < Lanes; ++k) lanes[k]->position = offset[k] + lanes[k]->origin;
}

template <typename Ops, int Lanes, bool First>
KERNEL_TARGET void mix_blocks(KernelLane* const* lanes, int32_t* mix, int32_t blocks, int32_t tail, int32_t base) {
  if (First && base == 0)
    mix_blocks_into<Ops, Lanes, First, false, false>(lanes, mix, nullptr, blocks, tail, base);
  else
    mix_blocks_into<Ops, Lanes, First, false, true>(lanes, mix, nullptr, blocks, tail, base);
}

template <typename Ops, int Lanes, bool First>
KERNEL_TARGET void mix_blocks_16(KernelLane* const* lanes, int32_t* mix, uint8_t* out, int32_t blocks, int32_t tail,
                                 int32_t base) {
  if (First && base == 0)
    mix_blocks_into<Ops, Lanes, First, true, false>(lanes, mix, out, blocks, tail, base);
  else
    mix_blocks_into<Ops, Lanes, First, true, true>(lanes, mix, out, blocks, tail, base);
}

// The samples from `begin` that a conversion's vector loop leaves, converted one at a time.
inline void convert_16_rest(const int32_t* mix, uint8_t* out, int32_t begin, int32_t count) {
  for (int32_t n = begin; n < count; ++n) {
    const int16_t sample = static_cast<int16_t>(mix[n] < -32768 ? -32768 : (mix[n] > 32767 ? 32767 : mix[n]));
    __builtin_memcpy(out + 2 * n, &sample, sizeof sample);
  }
}

inline void convert_8_rest(const int32_t* mix, uint8_t* out, int32_t begin, int32_t count) {
  for (int32_t n = begin; n < count; ++n) {
    const int32_t value = mix[n] >> 9;
    out[n] = static_cast<uint8_t>((value < -128 ? -128 : (value > 127 ? 127 : value)) + 128);
  }
}

// The kernel table of an instruction set: its loop for 1 to 4 lanes, and its conversions. A
// constant expression, so the tables are ready before any code runs.
template <typename Ops, Conversion Convert16, Conversion Convert8>
constexpr BlockKernels block_kernels_of() {
  return {{mix_blocks<Ops, 1, true>, mix_blocks<Ops, 2, true>, mix_blocks<Ops, 3, true>, mix_blocks<Ops, 4, true>},
          {mix_blocks<Ops, 1, false>, mix_blocks<Ops, 2, false>, mix_blocks<Ops, 3, false>, mix_blocks<Ops, 4, false>},
          {mix_blocks_16<Ops, 1, true>, mix_blocks_16<Ops, 2, true>, mix_blocks_16<Ops, 3, true>,
           mix_blocks_16<Ops, 4, true>},
          {mix_blocks_16<Ops, 1, false>, mix_blocks_16<Ops, 2, false>, mix_blocks_16<Ops, 3, false>,
           mix_blocks_16<Ops, 4, false>},
          Convert16,
          Convert8};
}

}  // namespace
