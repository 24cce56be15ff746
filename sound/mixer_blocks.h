// The mixer's vector kernels: up to four voices, in pairs, mixed 16 output samples at a time.
// Internal to the mixer; mixer.cpp decides where a kernel applies and steps everything else
// exactly.
#pragma once
#include <cstdint>

// The kernels' loops over lanes, pairs and register quarters have 4 turns at most; unrolled,
// everything they hold stays in registers (GCC unrolls them by itself only at -O3).
#if defined(__clang__)
#define KERNEL_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define KERNEL_UNROLL _Pragma("GCC unroll 4")
#else
#define KERNEL_UNROLL
#endif

// 16 output samples, the unit of every kernel.
constexpr int32_t BlockSamples = 16;

// A voice that steps less than 15/16 of a byte per output sample reads its 16 samples of a block
// from 16 bytes that start at the byte it stands on. For output k of the block (k = 0 to 15) it
// reads byte whole(position + (k + 1) x step) = whole(position) + hi_k + carry_k, with hi_k and lo_k
// the whole and fraction parts of (k + 1) x step_frac and carry_k the carry out of
// frac(position) + lo_k. There is no carry when ~frac(position) >= lo_k (unsigned): for lo_k of 1
// or more that is ~frac(position) > lo_k - 1, one signed compare per output of
// frac(position) ^ 0x7FFFFFFF against (lo_k - 1) ^ 0x80000000, which gives each read exactly; for
// lo_k = 0 there is never a carry, and the bound 0x7FFFFFFF that no value passes says so.
//
// The bytes are read through a byte shuffle into the high byte of a 16-bit word whose low byte the
// shuffle zeroes, which makes each word 256 x the signed sample; two voices sit side by side in
// each 32-bit lane for one multiply-add. The pairs' products, 256 x byte x multiplier each, are
// added up and shifted right by 8 (exactly: every term is a multiple of 256) before they join the
// sums. With multipliers up to 16383, four voices' terms stay inside 32 bits.
//
// What a step gives every block of a lane (made once per step, kept while it lasts):
struct KernelConstants {
  // Per output k: (lo_k - 1) ^ 0x80000000, or 0x7FFFFFFF where lo_k is 0.
  alignas(32) int32_t carry_bound[BlockSamples];
  // Per output k, four shuffle indices: hi_k + 1 (hi_k where lo_k is 0) in byte 1 (index_base[0],
  // for the low 16-bit word of the pair) or byte 3 (index_base[1], the high word), 0x81 elsewhere.
  // The compare's mask (-1 where there is no carry, else 0) is added to each byte, which gives
  // hi_k + carry_k; the 0x81 bytes become 0x80 or stay, and the shuffle turns both into zeros.
  // The mask is added, not subtracted, so that the indices need no load of their own.
  alignas(32) uint32_t index_base[2][BlockSamples];  // little-endian (x86, WebAssembly)
};

struct KernelLane {
  const KernelConstants* constants;  // for the lane's step
  // The voice's sample, or near its last readable byte a copy of its last bytes; a block reads
  // from byte whole(position - origin) of it, so the same position reads the same byte and the
  // offset stays inside the object.
  const int8_t* data;
  uint64_t origin;      // 32.32, fraction 0: the byte index in the sample of data[0]
  uint64_t position;    // 32.32 bytes: whole part high, fraction low
  uint64_t block_step;  // 16 steps, less than 15 bytes
  int32_t multiplier;   // at most KernelMultiplierLimit, one 16-bit word of the multiply-add
};

// The most lanes that one kernel call mixes: two pairs, one pass over the sums.
constexpr int32_t KernelLanes = 4;
// The largest multiplier that the kernels take: 4 x 32768 x 16383 < 2^31.
constexpr int32_t KernelMultiplierLimit = 16383;

// Mixes `blocks` blocks of lanes[0] to lanes[n - 1] (n = 1 to KernelLanes, the entry's index
// + 1) into mix, 16 x blocks values, then the first `tail` samples (0 to 15) of one block more;
// the `first` entries set each value to base + the lanes' contributions, the `add` entries add the
// contributions to it. Lanes 0 and 2 take the low word of their pair, 1 and 3 the high word.
// Advances the lanes' positions. Callers guarantee that no lane wraps or ends within these
// samples, that through each lane's data the 16 bytes from each block's starting byte are
// readable (the partial block's too), and that mix holds the partial block's 16 values.
using BlockKernel = void (*)(KernelLane* const* lanes, int32_t* mix, int32_t blocks, int32_t tail, int32_t base);

// The same mix for the last pass over the sums of 16-bit output: each block's sums go straight out
// as clamped native-order signed 16-bit samples, 32 bytes a block into out, and are not written
// to mix (nothing reads them after the last pass).
using OutputKernel = void (*)(KernelLane* const* lanes, int32_t* mix, uint8_t* out, int32_t blocks, int32_t tail,
                              int32_t base);

// The output conversions: count sums into native-order signed 16-bit samples clamped to
// -32768..32767, or into unsigned bytes (sum >> 9, clamped to -128..127, + 128). The saturating
// packs clamp exactly so.
using Conversion = void (*)(const int32_t* mix, uint8_t* out, int32_t count);

struct BlockKernels {
  BlockKernel first[KernelLanes], add[KernelLanes];
  OutputKernel first_16[KernelLanes], add_16[KernelLanes];
  Conversion convert_16, convert_8;
};

#if defined(__x86_64__) || defined(__i386__)
extern const BlockKernels Ssse3Blocks;
extern const BlockKernels Avx2Blocks;
extern const BlockKernels Avx512VnniBlocks;
#endif
#if defined(__wasm_simd128__)
extern const BlockKernels WasmSimdBlocks;
#endif
