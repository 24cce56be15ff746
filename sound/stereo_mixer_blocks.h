// The stereo render's block kernels: one voice at a time, 16 frames a block, read from 16 bytes
// that a byte shuffle spreads over the block's outputs. Internal to the stereo render;
// stereo_mixer.cpp decides where a kernel applies and steps everything else exactly.
#pragma once
#include <cstdint>

constexpr int32_t StereoBlockFrames = 16;

// The kernels' modes, one per interpolation of the stereo render (which checks that they match).
constexpr int32_t StereoNearest = 0, StereoLinear = 1, StereoCubic = 2, StereoModes = 3;

// A voice as a kernel sees it. For output k of a block (k = 0 to 15) the voice stands on byte
// whole(P) + hi_k + carry_k, with P the position before the block, hi_k and lo_k the whole and
// fraction parts of (k + 1) x step, and carry_k the carry out of frac(P) + lo_k, which is
// (frac(P) ^ 0x80000000) > (lo_k ^ 0x7FFFFFFF) as signed 32-bit values.
//
// The 16 bytes loaded for a block start at whole(P) (nearest, linear) or whole(P) - 1 (cubic). A
// shuffle picks, per output, a pair of bytes into the high bytes of two 16-bit words (each word
// is then 256 x the byte): nearest (s(i), nothing), linear (s(i), s(i + 1)), cubic (s(i - 1),
// s(i)) and (s(i + 1), s(i + 2)). The carry adds 1 to both picked indices.
struct StereoLane {
  alignas(32) int32_t carry_bound[StereoBlockFrames];      // lo_k ^ 0x7FFFFFFF
  alignas(32) int32_t fraction_offset[StereoBlockFrames];  // lo_k
  alignas(32) uint8_t first_pair[4 * StereoBlockFrames];   // 0x80, hi_k, 0x80, hi_k + 1 (nearest: 0x80)
  alignas(32) uint8_t second_pair[4 * StereoBlockFrames];  // cubic only: 0x80, hi_k + 2, 0x80, hi_k + 3
  // The bytes a block reads: byte whole(P) - origin of `bytes` is the first one loaded. `bytes`
  // is the sample itself or a copy of the bytes around its start or its last byte; the offset
  // stays inside that object.
  const int8_t* bytes;
  int64_t origin;
  uint64_t position;    // 32.32 bytes
  uint64_t block_step;  // 16 steps
  int32_t left, right;  // the channel multipliers, at most 32767 (one 16-bit word of a multiply-add)
};

// Mixes `blocks` blocks of the lane into left and right (16 x blocks values each), adding
// floor(v x multiplier / 256) per channel, and advances the lane's position. Callers guarantee
// that the lane neither wraps nor ends within these blocks and that the 16 bytes loaded for each
// block lie in `bytes`.
using StereoBlockKernel = void (*)(StereoLane& lane, int32_t* left, int32_t* right, int32_t blocks);

// Both channels' sums, clamped to -32768..32767, into interleaved frames.
using StereoInterleave = void (*)(const int32_t* left, const int32_t* right, int16_t* out, int32_t count);

struct StereoKernels {
  StereoBlockKernel blocks[StereoModes];
  StereoInterleave interleave;
};

// The largest step (32.32) at which a block's reads stay within the 16 bytes loaded: 16 steps
// must be below 15 bytes for nearest, 14 for linear (one byte more is read) and 12 for cubic
// (three more, one of them before).
constexpr uint64_t StereoStepLimit[StereoModes] = {0xF0000000u, 0xE0000000u, 0xC0000000u};

extern const StereoKernels ScalarStereoBlocks;
#if defined(__x86_64__) || defined(__i386__)
extern const StereoKernels Ssse3StereoBlocks;
extern const StereoKernels Avx2StereoBlocks;
#endif
#if defined(__wasm_simd128__)
extern const StereoKernels WasmSimdStereoBlocks;
#endif
