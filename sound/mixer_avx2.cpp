// The block kernel with 256-bit registers. Built for any x86 processor and run only on one that
// has AVX2 (the mixer checks).
#include "sound/mixer_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#define KERNEL_TARGET __attribute__((target("avx2")))
#include "sound/mixer_avx2_ops.h"

const BlockKernels Avx2Blocks = block_kernels_of<Avx2, convert_16, convert_8>();

#endif
